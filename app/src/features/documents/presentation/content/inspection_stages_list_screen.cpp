/*
 * Shows the stages of one document as a list of cards and carries out moves and deletions on them.
 * The base page does the loading and rebuilding: it gets its data through the loader given here.
 * Each change is handed to changeThenReload as a piece of work. That work holds its own copies of
 * the ids and a pointer to the repositories, not the screen itself.
 */
#include "features/documents/presentation/content/inspection_stages_list_screen.h"

#include "core/l10n/app_localizations.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/inspection_stage_repository.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/presentation/content/content_cards.h"
#include "platform/dialogs/dialogs.h"

namespace tobrin {

namespace {

const QString kScreen = QStringLiteral("stages");

}  // namespace

InspectionStagesListScreen::InspectionStagesListScreen(AppRepositories& repositories, QString documentId,
                                                       bool fromPreview, QWidget* parent)
    : ContentListPage(repositories, std::move(documentId), fromPreview, QStringLiteral("blockStages"),
                      QStringLiteral("addStage"), QStringLiteral("noStages"), DocumentBlock::stages,
                      QStringLiteral("stages"), QStringLiteral("stageId"), parent) {
    setObjectName(QStringLiteral("inspectionStagesListScreen"));
    // Virtual calls made inside a base constructor do not reach this class's overrides, so the
    // first load starts here, where loader() is this class's own.
    reload();
}

QList<StageCard*> InspectionStagesListScreen::cards() const {
    return body() != nullptr ? body()->findChildren<StageCard*>() : QList<StageCard*>();
}

// Pairs two queries for the same document id, the stages and the photo counts by stage. Neither
// lambda captures anything, so they depend only on their arguments.
std::function<ContentListPage::CardBuilder()> InspectionStagesListScreen::loader() {
    return cardLoader<StageCard>(
        [](const AppRepositories& repos, const QString& id) { return repos.inspectionStages().list(id); },
        [](const AppRepositories& repos, const QString& id) { return repos.photos().countsByStage(id); });
}

void InspectionStagesListScreen::move(const QString& stageId, int offset) {
    AppRepositories* repos = &repositories_;
    const QString document = documentId_;
    changeThenReload(
        [repos, document, stageId, offset] { repos->inspectionStages().move(document, stageId, offset); },
        QStringLiteral("move_stage"), kScreen);
}

// A declined question ends the method before any work is queued, so the list is not reloaded
// either.
void InspectionStagesListScreen::remove(const QString& stageId) {
    const AppLocalizations& l10n = *l10n_;
    if (!Dialogs::confirm(this, l10n.text(QStringLiteral("confirmDelete")), QString(),
                          l10n.text(QStringLiteral("delete")), l10n.text(QStringLiteral("cancel")), true)) {
        return;
    }
    AppRepositories* repos = &repositories_;
    const QString document = documentId_;
    // The photos' files go with the stage: off the UI thread, behind the list's spinner.
    changeThenReload(
        [repos, document, stageId] {
            // The photo repository is passed along so that one call covers both the stage and its
            // photos.
            repos->inspectionStages().removeWithPhotos(document, stageId, repos->photos());
        },
        QStringLiteral("delete_stage"), kScreen);
}

}  // namespace tobrin
