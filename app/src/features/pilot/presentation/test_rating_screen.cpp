/*
 * Shows a form of four scores and three texts, fills it from the stored rating and writes it out
 * as a report. The constructor builds the widgets and calls load(), which fills them and remembers
 * the result in keptValues_. hasUnsavedInput() compares the form with those values, and a finished
 * write replaces them with what was exported. A failed load shows a message with a retry button
 * instead of the form.
 */
#include "features/pilot/presentation/test_rating_screen.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/l10n/app_localizations.h"
#include "core/widgets/leave_question.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/data/app_repositories.h"
#include "features/pilot/presentation/feedback_screen.h"
#include "features/pilot/test_rating_service.h"
#include "platform/background_task.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/segmented_button.h"
#include "platform/widgets/snack_bar_host.h"

namespace tobrin {

namespace {
constexpr int kDefaultScore = 3;
}  // namespace

TestRatingScreen::TestRatingScreen(AppRepositories& repositories, QWidget* parent)
    : PilotPage(AppLocalizations::of(parent)->text(QStringLiteral("test_rating")), true, parent),
      repositories_(repositories) {
    setObjectName(QStringLiteral("testRatingScreen"));
    const auto l10n = AppLocalizations::of(parent);
    const auto text = [&](const char* key) { return l10n->text(QString::fromLatin1(key)); };
    // The order of these keys fixes the indexes in scores_, from 0 for ui_convenience to 3 for
    // performance. load() and exportRating() rely on it, as they do on the order of the three
    // texts below, so a reordering must be made in all of them.
    for (const char* key : {"ui_convenience", "form_clarity", "pdf_quality", "performance"}) {
        auto* card = new QFrame(holder());
        card->setProperty("card", true);
        auto* column = new QVBoxLayout(card);
        column->setContentsMargins(16, 14, 16, 16);
        column->setSpacing(10);
        auto* title = new QLabel(text(key), card);
        title->setProperty("textStyle", QStringLiteral("titleMedium"));
        column->addWidget(title);
        auto* score = new SegmentedButton(QStringList{"1", "2", "3", "4", "5"}, card);
        score->setAccessibleName(title->text());
        column->addWidget(score);
        scores_.append(score);
        list()->addWidget(card);
    }
    for (const char* key : {"what_you_liked", "what_blocks_work", "what_to_add_or_fix_first"}) {
        FormTextField* field = pilotOptionalText(text(key), holder());
        texts_.append(field);
        list()->addWidget(field);
    }
    export_ = pilotButton(AppIcon::share, text("export_rating"), false, holder());
    connect(export_, &QPushButton::clicked, this, [this] { exportRating(); });
    list()->addWidget(export_);
    list()->addStretch(1);
    // Placed in the message body under the label, so it can be seen only while that body is shown.
    retry_ = new QPushButton(text("retry"), messageLabel()->parentWidget());
    retry_->hide();
    messageLabel()->parentWidget()->layout()->addWidget(retry_);
    connect(retry_, &QPushButton::clicked, this, [this] { load(); });
    // The rating is kept only by its export: Back asks before changes are dropped, and Save exports.
    askBeforeLeavingWithInput(appBar(), [this] { return hasUnsavedInput(); }, [this] { exportRating(true); });
    // Comes last because it uses the retry button and fills the fields made above.
    load();
}

// Gives the four segment indexes and then the trimmed texts, for example 2, 2, 2, 2 and three
// empty strings for an untouched new form. Because of the trimming, spaces added at the end of a
// text are no change.
QStringList TestRatingScreen::shownValues() const {
    QStringList values;
    for (const SegmentedButton* score : scores_) {
        values << QString::number(score->selectedIndex());
    }
    for (const FormTextField* text : texts_) {
        values << text->text().trimmed();
    }
    return values;
}

bool TestRatingScreen::hasUnsavedInput() const {
    // False until a load has succeeded, as the form holds nothing of the user's before that, and
    // false while an export is running.
    return loaded_ && !exporting_ && shownValues() != keptValues_;
}

void TestRatingScreen::load() {
    showLoading();
    retry_->hide();
    const TestRatingService* service = &repositories_.testRating();
    BackgroundTask::run<std::optional<TestRating>>(
        this, [service] { return service->load(); },
        [this](const std::optional<TestRating>& stored) {
            const TestRating rating = stored.value_or(TestRating{});
            const std::optional<int> values[] = {rating.uiConvenience, rating.formClarity, rating.pdfQuality,
                                                 rating.performance};
            for (int i = 0; i < scores_.size(); ++i) {
                // Scores start at 1 and segments at 0: a missing score gives 3 - 1 = 2, the middle
                // segment, and a stored 5 gives 4, the last one.
                scores_.at(i)->setSelectedIndex(values[i].value_or(kDefaultScore) - 1);
            }
            const std::optional<QString> texts[] = {rating.whatLiked, rating.whatBlocked, rating.topPriority};
            for (int i = 0; i < texts_.size(); ++i) {
                texts_.at(i)->setText(texts[i].value_or(QString()));
            }
            loaded_ = true;
            // Read back from the widgets once all are filled, so that later comparisons see both
            // sides in the same form. Taken earlier, it would make a freshly loaded rating look
            // edited.
            keptValues_ = shownValues();
            showList();
        },
        [this](std::exception_ptr error) {
            // loaded_ stays false here, so leaving after a failed load asks nothing.
            showMessage(AppLocalizations::of(this)->text(QStringLiteral("unexpected_error")));
            retry_->show();
            // Left to the uncaught-error handling: one entry, and the screen stays with Retry.
            std::rethrow_exception(error);
        });
}

void TestRatingScreen::exportRating(bool thenLeave) {
    // One export at a time: a call during a running one is dropped, together with its thenLeave.
    if (exporting_) {
        return;
    }
    TestRating rating;
    // The reverse of the step in load(): segment 0 is written as score 1 and segment 4 as score 5.
    rating.uiConvenience = scores_.at(0)->selectedIndex() + 1;
    rating.formClarity = scores_.at(1)->selectedIndex() + 1;
    rating.pdfQuality = scores_.at(2)->selectedIndex() + 1;
    rating.performance = scores_.at(3)->selectedIndex() + 1;
    rating.whatLiked = texts_.at(0)->text().trimmed();
    rating.whatBlocked = texts_.at(1)->text().trimmed();
    rating.topPriority = texts_.at(2)->text().trimmed();
    const QString exported = AppLocalizations::of(this)->text(QStringLiteral("rating_exported"));
    const TestRatingService* service = &repositories_.testRating();
    // Captured together with the rating, since the form can change while the file is written. Text
    // typed in that time still differs from these values and counts as unsaved.
    const QStringList values = shownValues();
    const QPointer<TestRatingScreen> screen(this);
    exporting_ = true;
    exportJsonReport(
        this, repositories_.messenger(), [service, rating] { return service->exportRating(rating); },
        exported,
        [screen] {
            if (screen != nullptr) {
                // Reached after a failure too, so the export can be started again. If the write
                // failed, keptValues_ is unchanged and the input still counts as unsaved.
                screen->exporting_ = false;
            }
        },
        [screen, values, thenLeave] {
            if (screen == nullptr) {
                return;
            }
            screen->keptValues_ = values;
            if (thenLeave) {
                // Cleared here because the end callback comes only after the share. From now on
                // hasUnsavedInput() compares again, and is true only if the form changed during
                // the write.
                screen->exporting_ = false;
                goBackOrFallback(screen, screen->appBar()->fallbackLocation());
            }
        });
}

}  // namespace tobrin
