/*
 * Shows one document's defects as cards and carries out moves and deletions on them. The base page
 * holds the list and its reload cycle, while this class supplies the texts, the card loader and
 * the repository calls. Both changes go through changeThenReload, so the cards are built again
 * from the repositories and not patched in place.
 */
#include "features/documents/presentation/content/defects_list_screen.h"

#include "core/l10n/app_localizations.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/presentation/content/content_cards.h"
#include "platform/dialogs/dialogs.h"

namespace tobrin {

namespace {

const QString kScreen = QStringLiteral("defects");

}  // namespace

DefectsListScreen::DefectsListScreen(AppRepositories& repositories, QString documentId, bool fromPreview,
                                     QWidget* parent)
    : ContentListPage(repositories, std::move(documentId), fromPreview, QStringLiteral("blockDefects"),
                      QStringLiteral("addDefect"), QStringLiteral("noDefects"), DocumentBlock::defects,
                      QStringLiteral("defects"), QStringLiteral("defectId"), parent) {
    setObjectName(QStringLiteral("defectsListScreen"));
    // Called here because loader() is virtual: while the base constructor runs, the override in
    // this class cannot be reached yet.
    reload();
}

QList<DefectCard*> DefectsListScreen::cards() const {
    // With no body there is nothing to search, so callers get an empty list.
    return body() != nullptr ? body()->findChildren<DefectCard*>() : QList<DefectCard*>();
}

std::function<ContentListPage::CardBuilder()> DefectsListScreen::loader() {
    return cardLoader<DefectCard>(
        [](const AppRepositories& repos, const QString& id) { return repos.defects().list(id); },
        [](const AppRepositories& repos, const QString& id) { return repos.photos().countsByDefect(id); });
}

void DefectsListScreen::move(const QString& defectId, int offset) {
    // The closure holds copies and the repositories' address, not this, so it can run without
    // touching the widget.
    AppRepositories* repos = &repositories_;
    const QString document = documentId_;
    changeThenReload(
        [repos, document, defectId, offset] { repos->defects().move(document, defectId, offset); },
        QStringLiteral("move_defect"), kScreen);
}

void DefectsListScreen::remove(const QString& defectId) {
    const AppLocalizations& l10n = *l10n_;
    // A refusal returns before any work is started, so neither the defect nor its photos change.
    if (!Dialogs::confirm(this, l10n.text(QStringLiteral("delete_defect")),
                          l10n.text(QStringLiteral("delete_defect_confirm")),
                          l10n.text(QStringLiteral("delete")), l10n.text(QStringLiteral("cancel")), true)) {
        return;
    }
    AppRepositories* repos = &repositories_;
    const QString document = documentId_;
    // The photos' files go with the defect: off the UI thread, behind the list's spinner.
    changeThenReload([repos, document,
                      defectId] { repos->defects().removeWithPhotos(document, defectId, repos->photos()); },
                     QStringLiteral("delete_defect"), kScreen);
}

}  // namespace tobrin
