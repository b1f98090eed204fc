#pragma once

#include <QContextMenuEvent>
#include <QListView>

#include "core/database/app_database.h"
#include "features/directories/presentation/directory_list_screen.h"
#include "features/documents/data/directory_repository.h"
#include "features/sync/data/sync_config_store.h"
#include "platform/widgets/card_list_view.h"
#include "workflow_screens/workflow_app.h"

namespace tobrin::test {

// The application with helpers of the directory screens: rows written through the repository, the
// administrator flag, and the list screen opened and loaded.
struct DirectoryApp : WorkflowApp {
    explicit DirectoryApp(int width = 1280, int height = 800) : WorkflowApp(width, height) {}

    QString save(const QString& table, const RowMap& values) {
        return repos().directories().save(table, values);
    }
    void setAdmin(bool admin) { repos().syncConfigStore().setIsAdmin(admin); }

    DirectoryListScreen* openList(const QString& table) {
        auto* screen = open<DirectoryListScreen>(QStringLiteral("/directory/") + table);
        if (screen == nullptr || !waitUntil([&] { return screen->isLoaded() && screen->adminKnown(); })) {
            return nullptr;
        }
        return screen;
    }

    qint64 count(const QString& sql, const SqlParams& params = {}) const {
        return db()->queryValue(sql, params).toInt64();
    }
};

// The centre of the card in `row` of the list's viewport.
inline QPoint cardCentre(CardListView* list, int row) {
    return list->visualRect(list->model()->index(row, 0)).center();
}

inline void contextMenuOn(CardListView* list, int row) {
    const QPoint at = cardCentre(list, row);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(list->viewport(), &event);
}

}  // namespace tobrin::test
