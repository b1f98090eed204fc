/*
 * Builds the feedback form, checks it, and hands a draft to a write-then-share run whose callbacks
 * bring the result back to the screen. Two pieces of state steer it: exporting_ blocks a second
 * export and a reset while one runs, and keptTexts_ holds the texts that count as saved, against
 * which the question on leaving compares the fields. Fields and switches are kept in lists and
 * addressed by position, so their build order is part of the logic.
 */
#include "features/pilot/presentation/feedback_screen.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <span>

#include "core/app_error.h"
#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/leave_question.h"
#include "core/widgets/text_input_profile.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/data/app_repositories.h"
#include "features/pilot/error_log_service.h"
#include "features/pilot/feedback_export_service.h"
#include "platform/widgets/drop_down_box.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/snack_bar_host.h"
#include "platform/widgets/toggle_switch.h"

namespace tobrin {

namespace {

// Each string serves twice: as the localisation key of the choice and as the value that goes into
// the draft.
const char* const kTypes[] = {
    "bug", "suggestion", "document_problem", "photo_problem", "import_problem", "backup_problem", "other"};
const char* const kSeverities[] = {"low", "medium", "high", "critical"};

QComboBox* choiceBox(std::span<const char* const> values, const QString& initial,
                     const AppLocalizations& l10n, QWidget* parent) {
    auto* box = new DropDownBox(parent);
    for (const char* value : values) {
        // The untranslated value is stored as item data, so the selection and the export do not
        // depend on the language shown.
        box->addItem(l10n.text(QString::fromLatin1(value)), QString::fromLatin1(value));
    }
    // findData() gives -1 for a value not in the list, which would leave the box with nothing
    // selected.
    box->setCurrentIndex(box->findData(initial));
    return box;
}

QWidget* labelled(const QString& label, QWidget* field, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* title = new QLabel(label, holder);
    title->setProperty("textStyle", QStringLiteral("labelLarge"));
    column->addWidget(title);
    // The field was created under another parent; from here on it belongs to the holder and is
    // destroyed with it.
    field->setParent(holder);
    column->addWidget(field);
    return holder;
}

FormTextField* sentenceField(const QString& label, int lines, QWidget* parent) {
    auto* field = new FormTextField(label, lines, parent);
    // More than one line also switches the input profile to multi-line, so the height and the
    // behaviour of the field stay in step.
    field->applyConfig(TobrinTextInputConfig::forProfile(TobrinTextInputProfile::sentence, lines > 1));
    return field;
}

}  // namespace

// Has external linkage, unlike the helpers above, and fixes the height of an optional field at
// three lines.
FormTextField* pilotOptionalText(const QString& label, QWidget* parent) {
    return sentenceField(label, 3, parent);
}

FeedbackScreen::FeedbackScreen(AppRepositories& repositories, QWidget* parent)
    : PilotPage(AppLocalizations::of(parent)->text(QStringLiteral("send_feedback")), true, parent),
      repositories_(repositories) {
    setObjectName(QStringLiteral("feedbackScreen"));
    const auto l10n = AppLocalizations::of(parent);
    const auto text = [&](const char* key) { return l10n->text(QString::fromLatin1(key)); };
    const AppTheme& theme = AppTheme::of(parent);
    list()->addWidget(new PilotInfoCard(AppIcon::privacyTip, theme.scheme().primary, text("privacy_warning"),
                                        {}, {}, holder()));
    type_ = choiceBox(kTypes, QStringLiteral("bug"), *l10n, holder());
    list()->addWidget(labelled(text("feedback_type"), type_, holder()));
    severity_ = choiceBox(kSeverities, QStringLiteral("medium"), *l10n, holder());
    list()->addWidget(labelled(text("severity"), severity_, holder()));
    // validate() and exportFeedback() rely on this order: title 0, description 1, steps 2,
    // expected result 3, actual result 4. A field inserted in between would shift the texts in the
    // draft.
    fields_ = {sentenceField(text("short_title"), 1, holder()),
               sentenceField(text("feedback_description"), 4, holder()),
               pilotOptionalText(text("steps_before_issue"), holder()),
               pilotOptionalText(text("expected_result"), holder()),
               pilotOptionalText(text("actual_result"), holder())};
    for (FormTextField* field : fields_) {
        list()->addWidget(field);
    }
    // The order fixes the switch positions used later: diagnostics 0, recent errors 1, personal
    // data 2.
    for (const char* key : {"attach_diagnostics", "attach_recent_errors", "allow_personal_data_inclusion"}) {
        auto* row = new QWidget(holder());
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(4, 0, 4, 0);
        auto* label = new QLabel(text(key), row);
        label->setWordWrap(true);
        label->setProperty("textStyle", QStringLiteral("bodyLarge"));
        line->addWidget(label, 1);
        auto* toggle = new ToggleSwitch(row);
        toggle->setAccessibleName(label->text());
        line->addWidget(toggle);
        switches_.append(toggle);
        list()->addWidget(row);
    }
    export_ = pilotButton(AppIcon::share, text("export_feedback"), false, holder());
    clear_ = pilotButton(text("clear_form"), true, holder());
    rating_ = pilotButton(AppIcon::star, text("test_rating"), true, holder());
    for (QPushButton* button : {export_, clear_, rating_}) {
        list()->addWidget(button);
    }
    list()->addStretch(1);
    connect(export_, &QPushButton::clicked, this, [this] { exportFeedback(); });
    connect(clear_, &QPushButton::clicked, this, [this] { clearForm(); });
    connect(rating_, &QPushButton::clicked, this,
            [this] { pushPilotRoute(this, QStringLiteral("/settings/test-rating")); });
    // Sets the default choices and the first keptTexts_. It has to follow the building of all
    // fields, boxes and switches, because it reaches them by position.
    clearForm();
    // The report is kept only by its export: Back asks before typed texts are dropped, and Save exports.
    askBeforeLeavingWithInput(appBar(), [this] { return hasUnsavedInput(); }, [this] { exportFeedback(true); });
}

// Trimmed, so that spaces or line breaks typed around a text do not count as input worth asking
// about.
QStringList FeedbackScreen::shownTexts() const {
    QStringList texts;
    for (const FormTextField* field : fields_) {
        texts << field->text().trimmed();
    }
    return texts;
}

bool FeedbackScreen::hasUnsavedInput() const {
    // Only the texts are compared: a changed type, severity or switch does not raise the question.
    // While an export runs there is nothing to ask, as the texts are already on their way out.
    return !exporting_ && shownTexts() != keptTexts_;
}

void FeedbackScreen::clearForm() {
    // A reset in the middle of an export would empty the fields and replace keptTexts_ while the
    // callbacks still have to report on the old texts.
    if (exporting_) {
        return;
    }
    for (FormTextField* field : fields_) {
        field->setText(QString());
        field->setErrorText(QString());
    }
    type_->setCurrentIndex(type_->findData(QStringLiteral("bug")));
    severity_->setCurrentIndex(severity_->findData(QStringLiteral("medium")));
    // Diagnostics and recent errors are included by default; personal data goes in only when the
    // user switches it on.
    switches_.at(0)->setChecked(true);
    switches_.at(1)->setChecked(true);
    switches_.at(2)->setChecked(false);
    // Taken after the fields were emptied, so a freshly cleared form has no unsaved input.
    keptTexts_ = shownTexts();
}

bool FeedbackScreen::validate() {
    const QString required = AppLocalizations::of(this)->text(QStringLiteral("requiredField"));
    bool valid = true;
    // Both required fields are visited even when the first is empty, so each gets its mark in one
    // go. A text of blanks counts as empty, and a field that has been filled loses its earlier
    // error.
    for (FormTextField* field : {fields_.at(0), fields_.at(1)}) {
        const bool empty = field->text().trimmed().isEmpty();
        field->setErrorText(empty ? required : QString());
        valid = valid && !empty;
    }
    return valid;
}

void FeedbackScreen::setExporting(bool exporting) {
    exporting_ = exporting;
    // The text fields are not in this list and can still be edited during an export.
    for (QWidget* control : {static_cast<QWidget*>(type_), static_cast<QWidget*>(severity_),
                             static_cast<QWidget*>(export_), static_cast<QWidget*>(clear_)}) {
        control->setEnabled(!exporting);
    }
    for (ToggleSwitch* toggle : switches_) {
        toggle->setEnabled(!exporting);
    }
}

void FeedbackScreen::exportFeedback(bool thenLeave) {
    const auto l10n = AppLocalizations::of(this);
    if (exporting_) {
        return;
    }
    // An incomplete form never reaches the export, so choosing Save in the question on leaving
    // keeps the user here with the missing fields marked.
    if (!validate()) {
        SnackBarHost::show(this, l10n->text(QStringLiteral("validationFailed")));
        return;
    }
    setExporting(true);
    // The draft is a plain copy of the form, taken before the background work starts; that work
    // then reads no widgets, and later edits do not get into the file.
    FeedbackDraft draft;
    draft.feedbackType = type_->currentData().toString();
    draft.severity = severity_->currentData().toString();
    draft.title = fields_.at(0)->text();
    draft.description = fields_.at(1)->text();
    draft.stepsToReproduce = fields_.at(2)->text();
    draft.expectedResult = fields_.at(3)->text();
    draft.actualResult = fields_.at(4)->text();
    draft.includeDiagnostics = switches_.at(0)->isChecked();
    draft.includeRecentErrors = switches_.at(1)->isChecked();
    draft.includePersonalData = switches_.at(2)->isChecked();
    // Both texts are fetched now because the callbacks may run when the screen, through which they
    // are looked up, no longer exists.
    const QString prepared = l10n->text(QStringLiteral("feedback_prepared"));
    const QString failure = l10n->text(QStringLiteral("unexpected_error"));
    const FeedbackExportService* service = &repositories_.feedbackExport();
    ErrorLogService* log = &repositories_.errorLog();
    const QPointer<FeedbackScreen> screen(this);
    // Remembers what is being exported and not what the fields hold at the end. If the title was
    // "Crash" at the start and reads "Crash on save" when the export is done, the form still
    // counts as changed.
    const QStringList exported = shownTexts();
    writeThenShare(
        repositories_.messenger(), [service, draft] { return service->exportFeedback(draft); },
        QStringLiteral("application/json"), prepared,
        [screen, prepared, exported, thenLeave](const QString&) {
            if (screen != nullptr) {
                SnackBarHost::show(screen, prepared);
                screen->keptTexts_ = exported;
                // Leaving happens only on this path; after a failure the screen stays, with the
                // typed texts in place.
                if (thenLeave) {
                    goBackOrFallback(screen, screen->appBar()->fallbackLocation());
                }
            }
        },
        [screen] {
            if (screen != nullptr) {
                screen->setExporting(false);
            }
        },
        [screen, log, failure](std::exception_ptr error) {
            // Logged whether or not the screen is still there; a failing log write goes on uncaught.
            std::exception_ptr logFailure;
            // A failing log write is held back until the user has been told and the controls work
            // again. Thrown at once, it would skip both and leave the form disabled.
            try {
                ErrorLogService::Details details;
                details.screen = QStringLiteral("FeedbackScreen");
                details.userMessage = failure;
                log->log(QStringLiteral("export_feedback"), QStringLiteral("export"), errorText(error),
                         std::nullopt, details);
            } catch (...) {
                logFailure = std::current_exception();
            }
            if (screen != nullptr) {
                SnackBarHost::show(screen, failure);
                screen->setExporting(false);
            }
            if (logFailure) {
                std::rethrow_exception(logFailure);
            }
        },
        [screen, host = &repositories_.messenger(), prepared](const QString& path) {
            // The path is passed on even when the screen is gone, in which case the guarded
            // pointer is null.
            tellWhereWritten(screen, *host, prepared, path);
        });
}

}  // namespace tobrin
