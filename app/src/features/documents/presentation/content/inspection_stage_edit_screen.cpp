/*
 * Lets the user create or edit one inspection stage: three texts and a photo group. The
 * constructor reads the stage in a background task and show() then builds either the form or a
 * not-found page. stored_ holds the trimmed texts as last read or saved, and both the
 * unsaved-input check and the merging of outside changes compare the form against it. Saving, from
 * the button or for the photo group, goes through saveStage(), which also gives a new stage its
 * id.
 */
#include "features/documents/presentation/content/inspection_stage_edit_screen.h"

#include <QDebug>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/app_error.h"
#include "core/l10n/app_localizations.h"
#include "core/widgets/deleted_elsewhere_banner.h"
#include "core/widgets/empty_state.h"
#include "core/widgets/leave_question.h"
#include "core/widgets/text_input_profile.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/inspection_stage_repository.h"
#include "features/documents/presentation/content/content_screen_parts.h"
#include "features/documents/presentation/content/photo_group_section.h"
#include "features/sync/application/local_data_revision.h"
#include "platform/background_task.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/snack_bar_host.h"

namespace tobrin {

namespace {

const QString kScreen = QStringLiteral("stage_edit");

// The line count also picks the input profile: a title with 1 line is configured as single-line, a
// comment with 3 as multi-line.
FormTextField* sentenceField(const QString& label, const QString& key, int lines, QWidget* parent) {
    auto* field = new FormTextField(label, lines, parent);
    field->setObjectName(key);
    field->applyConfig(TobrinTextInputConfig::forProfile(TobrinTextInputProfile::sentence, lines > 1));
    return field;
}

// Three outcomes: a stage to edit, missing for an id that has no row, or neither of them for a new
// stage, which opens an empty form.
struct LoadedStage {
    std::optional<InspectionStage> stage;
    bool missing = false;
};

// A key added here also needs a branch in field(), whose result is used without a null test, and
// an entry in stageTexts() and in the map saveStage() builds.
const QStringList kStageFields = {QStringLiteral("title"), QStringLiteral("comment"), QStringLiteral("conclusion")};

// Trimmed and with none turned into empty text, so that stored values compare equal to what the
// form yields for the same content.
QHash<QString, QString> stageTexts(const InspectionStage& stage) {
    return {{QStringLiteral("title"), stage.title.trimmed()},
            {QStringLiteral("comment"), stage.comment.value_or(QString()).trimmed()},
            {QStringLiteral("conclusion"), stage.conclusion.value_or(QString()).trimmed()}};
}

}  // namespace

InspectionStageEditScreen::InspectionStageEditScreen(AppRepositories& repositories, QString documentId,
                                                     std::optional<QString> stageId, bool fromPreview,
                                                     QWidget* parent)
    : QWidget(parent),
      repositories_(repositories),
      documentId_(std::move(documentId)),
      stageId_(stageId && !stageId->isEmpty() ? stageId : std::nullopt),
      fromPreview_(fromPreview),
      l10n_(AppLocalizations::of(parent)) {
    setObjectName(QStringLiteral("inspectionStageEditScreen"));
    appBar_ =
        new TobrinAppBar(l10n_->text(stageId_ ? QStringLiteral("editStage") : QStringLiteral("addStage")),
                         listRoute(), {}, true, true, this);
    // Back asks before the typed text is dropped; Save stores it and goes to the list.
    askBeforeLeavingWithInput(appBar_, [this] { return hasUnsavedInput(); }, [this] { save(); });
    layout_ = startLoadingFrame(this, appBar_);
    const AppRepositories* repos = &repositories_;
    const std::optional<QString> id = stageId_;
    // The work captures the repositories' address and a copy of the id, not this, so it reads no
    // widget state while the UI may be changing it.
    std::function<LoadedStage()> work = [repos, id] {
        LoadedStage loaded;
        if (id) {
            loaded.stage = repos->inspectionStages().byId(*id);
            loaded.missing = !loaded.stage;
        }
        return loaded;
    };
    BackgroundTask::run<LoadedStage>(
        this, work, [this](LoadedStage loaded) { show(loaded.stage, loaded.missing); },
        [this](std::exception_ptr error) {
            logFailure(repositories_, error, QStringLiteral("load"), kScreen);
            // A failed read ends on the same not-found page as a missing row; no form is built
            // that could be saved over the stage.
            show(std::nullopt, true);
        });
    // Rows written here from elsewhere (a pull, a peer exchange) reach the open stage.
    connect(&repositories_.localDataRevision(), &LocalDataRevision::changed, this,
            [this] { followChangesFromElsewhere(); });
}

// Reads the stage and its document again, then hands both to takeChangesFromElsewhere(). A
// not-found page stays as it is, since loaded_ is set only once the form exists.
void InspectionStageEditScreen::followChangesFromElsewhere() {
    if (!loaded_ || goneElsewhere_) {
        return;
    }
    // Only the newest read counts: if a change starts read 5 while read 4 is still running, the
    // result of 4 is dropped when it arrives.
    const int serial = ++followSerial_;
    const AppRepositories* repos = &repositories_;
    const QString documentId = documentId_;
    const std::optional<QString> id = stageId_;
    using Fresh = std::pair<std::optional<InspectionStage>, bool>;
    BackgroundTask::run<Fresh>(
        this,
        [repos, documentId, id] {
            const bool documentLive = repos->documents().byId(documentId).has_value();
            return Fresh{id ? repos->inspectionStages().byId(*id) : std::nullopt, documentLive};
        },
        [this, serial, id](Fresh fresh) {
            // The id must match too. A new stage saved during the read has an id by now, while the
            // read was made with none and brings no stage; without this test that would look like
            // a deletion.
            if (serial == followSerial_ && id == stageId_) {
                takeChangesFromElsewhere(fresh.first, fresh.second);
            }
        },
        [](std::exception_ptr error) {
            // The form and stored_ stay as they were, so the next change signal simply tries
            // again.
            qWarning().noquote() << "Stage editor could not read its stage again:" << errorText(error);
        });
}

void InspectionStageEditScreen::takeChangesFromElsewhere(const std::optional<InspectionStage>& stage,
                                                         bool documentLive) {
    if (!loaded_ || goneElsewhere_) {
        return;
    }
    // A missing stage means deletion only when this screen has an id. A deleted document ends
    // editing in either case, and its notice takes precedence.
    if (!documentLive || (stageId_ && !stage)) {
        // The typed text stays on screen to be copied; nothing is saved any more.
        goneElsewhere_ = true;
        notice_ = announceGoneElsewhere(this, documentLive ? QStringLiteral("editorEntryDeletedElsewhere")
                                                           : QStringLiteral("editorDocumentDeletedElsewhere"));
        return;
    }
    if (!stage) {
        return;  // a new stage: only the document's fate matters
    }
    const QHash<QString, QString> after = stageTexts(*stage);
    ElsewhereChanges changes;
    for (const QString& key : kStageFields) {
        FormTextField* edited = field(key);
        const QString was = stored_.value(key);
        const QString now = after.value(key);
        const QString onScreen = edited->text().trimmed();
        // Say stored_ has "A" and "B" comes in. When take() answers with the text already on
        // screen there is nothing to write; otherwise the field is set to the incoming text.
        if (was == now || changes.take(was, now, onScreen) == onScreen) {
            continue;  // unchanged, or changed here and kept
        }
        edited->setText(now);
    }
    // Moves on for kept fields as well. Their text then differs from stored_ and counts as
    // unsaved, and the same incoming value is not handled a second time.
    stored_ = after;
    if (changes.changed()) {
        notice_ = announceElsewhere(this, changes.noticeKey());
    }
}

// For document "d1" this gives "/documents/d1/stages" plus whatever suffix the preview flag adds.
QString InspectionStageEditScreen::listRoute() const {
    return QStringLiteral("/documents/") + documentId_ + QStringLiteral("/stages") +
           previewSuffix(fromPreview_);
}

FormTextField* InspectionStageEditScreen::field(const QString& key) const {
    if (key == QLatin1String("title")) {
        return title_;
    }
    if (key == QLatin1String("comment")) {
        return comment_;
    }
    if (key == QLatin1String("conclusion")) {
        return conclusion_;
    }
    return nullptr;
}

void InspectionStageEditScreen::show(const std::optional<InspectionStage>& stage, bool missing) {
    // Index 1 holds the loading placeholder below the app bar. takeAt() only detaches the layout
    // item, so the widget has to be deleted separately.
    if (QLayoutItem* item = layout_->takeAt(1)) {
        delete item->widget();
        delete item;
    }
    if (missing) {
        notFound_ = true;
        layout_->addWidget(notFoundView(*l10n_, QStringLiteral("stageNotFound"), listRoute(), this), 1);
        return;
    }
    const AppLocalizations& l10n = *l10n_;
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(12);
    title_ = sentenceField(l10n.text(QStringLiteral("stageTitle")), QStringLiteral("title"), 1, content);
    comment_ = sentenceField(l10n.text(QStringLiteral("comment")), QStringLiteral("comment"), 3, content);
    conclusion_ =
        sentenceField(l10n.text(QStringLiteral("stageConclusion")), QStringLiteral("conclusion"), 3, content);
    column->addWidget(title_);
    column->addWidget(comment_);
    column->addWidget(conclusion_);
    // For a new stage stored_ stays empty. Its lookups give null strings, which compare equal to
    // empty fields, so an untouched form has no unsaved input.
    if (stage) {
        stored_ = stageTexts(*stage);
        title_->setText(stage->title);
        comment_->setText(stage->comment.value_or(QString()));
        conclusion_->setText(stage->conclusion.value_or(QString()));
    }
    PhotoGroupParams params;
    params.documentId = documentId_;
    params.ownerType = PhotoOwnerType::inspectionStage;
    params.stageId = stageId_;
    QPointer<InspectionStageEditScreen> self(this);
    // Lets the photo group obtain an owner id by saving the stage. The QPointer turns null once
    // the screen is destroyed, and the callback then answers none, as it does for an invalid form
    // or a failed save.
    params.onSaveOwner = [self]() -> std::optional<QString> {
        return self ? self->saveStage() : std::nullopt;
    };
    params.fromPreview = fromPreview_;
    params.showHeader = true;
    params.titleKey = QStringLiteral("stagePhotos");
    params.showComment = false;
    photos_ = new PhotoGroupSection(repositories_, params, content);
    column->addWidget(photos_);
    column->addStretch(1);
    scroll->setWidget(content);
    layout_->addWidget(scroll, 1);

    save_ = addSaveBar(this, layout_, l10n, [this] { save(); });
    // Set last, because following changes, saving and the unsaved check all rely on the fields
    // being there.
    loaded_ = true;
}

bool InspectionStageEditScreen::hasUnsavedInput() const {
    // Once the stage or document is gone nothing can be saved, so leaving raises no question even
    // if text was typed.
    if (!loaded_ || goneElsewhere_ || title_ == nullptr) {
        return false;
    }
    for (const QString& key : kStageFields) {
        if (field(key)->text().trimmed() != stored_.value(key)) {
            return true;
        }
    }
    return false;
}

// Returns the id only after a successful save. Every refusal or failure gives none and leaves
// stageId_ and stored_ untouched, so the typed text still counts as unsaved.
std::optional<QString> InspectionStageEditScreen::saveStage() {
    if (!loaded_ || title_ == nullptr) {
        return std::nullopt;
    }
    if (goneElsewhere_) {
        SnackBarHost::show(this, notice_);  // stays, so the typed text can be copied
        return std::nullopt;
    }
    if (title_->text().trimmed().isEmpty()) {
        title_->setErrorText(l10n_->text(QStringLiteral("requiredField")));
        return std::nullopt;
    }
    // Clears the error of an earlier attempt before the title is accepted.
    title_->setErrorText(QString());
    try {
        const QString id = repositories_.inspectionStages().save(documentId_, title_->text().trimmed(),
                                                                 comment_->text().trimmed(),
                                                                 conclusion_->text().trimmed(), stageId_);
        // Kept so that the next save passes this id; a first save by the photo group followed by
        // the Save button then concerns one stage, not two.
        stageId_ = id;
        // Must mirror the values just saved, or Back would ask about text that is already stored.
        stored_ = {{QStringLiteral("title"), title_->text().trimmed()},
                   {QStringLiteral("comment"), comment_->text().trimmed()},
                   {QStringLiteral("conclusion"), conclusion_->text().trimmed()}};
        appBar_->setTitle(l10n_->text(QStringLiteral("editStage")));
        return id;
    } catch (...) {
        showSnack(this, reportSaveFailure(repositories_, std::current_exception(), QStringLiteral("save"),
                                          QStringLiteral("saveError"), kScreen));
        return std::nullopt;
    }
}

void InspectionStageEditScreen::save() {
    // Leaves for the list only on success; otherwise the form stays open with the error or notice
    // that saveStage() has shown.
    if (saveStage()) {
        goTo(this, listRoute());
    }
}

}  // namespace tobrin
