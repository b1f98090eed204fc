#include "features/documents/presentation/content/inspection_stages_list_screen.h"

#include <QPointer>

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
                      QStringLiteral("addStage"), QStringLiteral("noStages"), DocumentBlock::stages, parent) {
    setObjectName(QStringLiteral("inspectionStagesListScreen"));
    reload();
}

QList<StageCard*> InspectionStagesListScreen::cards() const {
    return body() != nullptr ? body()->findChildren<StageCard*>() : QList<StageCard*>();
}

QString InspectionStagesListScreen::addRoute() const {
    return QStringLiteral("/documents/") + documentId_ + QStringLiteral("/stages/new") +
           previewSuffix(fromPreview_);
}

QString InspectionStagesListScreen::editRoute(const QString& stageId) const {
    return QStringLiteral("/documents/") + documentId_ + QStringLiteral("/stages/") + stageId +
           QStringLiteral("/edit") + previewSuffix(fromPreview_);
}

QString InspectionStagesListScreen::photosRoute(const QString& stageId) const {
    return routeWithQuery(
        QStringLiteral("/documents/") + documentId_ + QStringLiteral("/photos"),
        {{QStringLiteral("stageId"), stageId},
         {QStringLiteral("from"),
          fromPreview_ ? std::optional<QString>(QStringLiteral("preview")) : std::nullopt}});
}

std::function<ContentListPage::CardBuilder()> InspectionStagesListScreen::loader() {
    const AppRepositories* repos = &repositories_;
    const QString id = documentId_;
    QPointer<InspectionStagesListScreen> self(this);
    return [repos, id, self]() -> CardBuilder {
        const QList<InspectionStage> stages = repos->inspectionStages().list(id);
        const QHash<QString, qint64> counts = repos->photos().countsByStage(id);
        return [self, stages, counts](QWidget* parent) {
            QList<QWidget*> cards;
            if (!self) {
                return cards;
            }
            const int n = static_cast<int>(stages.size());
            for (int i = 0; i < n; ++i) {
                const QString stageId = stages[i].id;
                const QString edit = self->editRoute(stageId);
                const QString photos = self->photosRoute(stageId);
                const auto go = [self](const QString& route) {
                    return [self, route] {
                        if (self) {
                            goTo(self, route);
                        }
                    };
                };
                ContentCardActions actions;
                actions.onTap = go(edit);
                actions.onEdit = go(edit);
                actions.onPhotos = go(photos);
                actions.onMoveUp = [self, stageId] {
                    if (self) {
                        self->move(stageId, -1);
                    }
                };
                actions.onMoveDown = [self, stageId] {
                    if (self) {
                        self->move(stageId, 1);
                    }
                };
                actions.onDelete = [self, stageId] {
                    if (self) {
                        self->remove(stageId);
                    }
                };
                actions.canMoveUp = i > 0;
                actions.canMoveDown = i < n - 1;
                cards.append(
                    new StageCard(*self->l10n_, stages[i], i, counts.value(stageId, 0), actions, parent));
            }
            return cards;
        };
    };
}

void InspectionStagesListScreen::move(const QString& stageId, int offset) {
    try {
        repositories_.inspectionStages().move(documentId_, stageId, offset);
    } catch (...) {
        showSnack(this,
                  reportSaveFailure(repositories_, std::current_exception(), QStringLiteral("move_stage"),
                                    QStringLiteral("saveError"), kScreen));
    }
    reload();
}

void InspectionStagesListScreen::remove(const QString& stageId) {
    const AppLocalizations& l10n = *l10n_;
    if (!Dialogs::confirm(this, l10n.text(QStringLiteral("confirmDelete")), QString(),
                          l10n.text(QStringLiteral("delete")), l10n.text(QStringLiteral("cancel")), true)) {
        return;
    }
    try {
        repositories_.inspectionStages().removeWithPhotos(documentId_, stageId, repositories_.photos());
    } catch (...) {
        showSnack(this,
                  reportSaveFailure(repositories_, std::current_exception(), QStringLiteral("delete_stage"),
                                    QStringLiteral("saveError"), kScreen));
    }
    reload();
}

}  // namespace tobrin
