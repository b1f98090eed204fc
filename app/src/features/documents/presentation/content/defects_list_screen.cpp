#include "features/documents/presentation/content/defects_list_screen.h"

#include <QPointer>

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
                      parent) {
    setObjectName(QStringLiteral("defectsListScreen"));
    reload();
}

QList<DefectCard*> DefectsListScreen::cards() const {
    return body() != nullptr ? body()->findChildren<DefectCard*>() : QList<DefectCard*>();
}

QString DefectsListScreen::addRoute() const {
    return QStringLiteral("/documents/") + documentId_ + QStringLiteral("/defects/new") +
           previewSuffix(fromPreview_);
}

QString DefectsListScreen::editRoute(const QString& defectId) const {
    return QStringLiteral("/documents/") + documentId_ + QStringLiteral("/defects/") + defectId +
           QStringLiteral("/edit") + previewSuffix(fromPreview_);
}

QString DefectsListScreen::photosRoute(const QString& defectId) const {
    return routeWithQuery(
        QStringLiteral("/documents/") + documentId_ + QStringLiteral("/photos"),
        {{QStringLiteral("defectId"), defectId},
         {QStringLiteral("from"),
          fromPreview_ ? std::optional<QString>(QStringLiteral("preview")) : std::nullopt}});
}

std::function<ContentListPage::CardBuilder()> DefectsListScreen::loader() {
    const AppRepositories* repos = &repositories_;
    const QString id = documentId_;
    QPointer<DefectsListScreen> self(this);
    return [repos, id, self]() -> CardBuilder {
        const QList<Defect> defects = repos->defects().list(id);
        const QHash<QString, qint64> counts = repos->photos().countsByDefect(id);
        return [self, defects, counts](QWidget* parent) {
            QList<QWidget*> cards;
            if (!self) {
                return cards;
            }
            const int n = static_cast<int>(defects.size());
            for (int i = 0; i < n; ++i) {
                const QString defectId = defects[i].id;
                const QString edit = self->editRoute(defectId);
                const QString photos = self->photosRoute(defectId);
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
                actions.onMoveUp = [self, defectId] {
                    if (self) {
                        self->move(defectId, -1);
                    }
                };
                actions.onMoveDown = [self, defectId] {
                    if (self) {
                        self->move(defectId, 1);
                    }
                };
                actions.onDelete = [self, defectId] {
                    if (self) {
                        self->remove(defectId);
                    }
                };
                actions.canMoveUp = i > 0;
                actions.canMoveDown = i < n - 1;
                cards.append(
                    new DefectCard(*self->l10n_, defects[i], i, counts.value(defectId, 0), actions, parent));
            }
            return cards;
        };
    };
}

void DefectsListScreen::move(const QString& defectId, int offset) {
    try {
        repositories_.defects().move(documentId_, defectId, offset);
    } catch (...) {
        showSnack(this,
                  reportSaveFailure(repositories_, std::current_exception(), QStringLiteral("move_defect"),
                                    QStringLiteral("saveError"), kScreen));
    }
    reload();
}

void DefectsListScreen::remove(const QString& defectId) {
    const AppLocalizations& l10n = *l10n_;
    if (!Dialogs::confirm(this, l10n.text(QStringLiteral("delete_defect")),
                          l10n.text(QStringLiteral("delete_defect_confirm")),
                          l10n.text(QStringLiteral("delete")), l10n.text(QStringLiteral("cancel")), true)) {
        return;
    }
    try {
        repositories_.defects().removeWithPhotos(documentId_, defectId, repositories_.photos());
    } catch (...) {
        showSnack(this,
                  reportSaveFailure(repositories_, std::current_exception(), QStringLiteral("delete_defect"),
                                    QStringLiteral("saveError"), kScreen));
    }
    reload();
}

}  // namespace tobrin
