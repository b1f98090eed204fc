#include "features/sync/application/demo_rows.h"

#include <QHash>
#include <QStringList>

#include "core/database/database_connection.h"
#include "features/sync/application/sync_engine_support.h"
#include "features/sync/domain/synced_tables.h"

namespace tobrin {

namespace {

constexpr int kIdsPerStatement = 400;

bool hasDemoColumn(SqlSession& session, const QString& table) {
    for (const SqlRow& column :
         session.query(QStringLiteral("PRAGMA table_info(%1)").arg(quotedSyncedTable(table)))) {
        if (column.text(QStringLiteral("name")) == QLatin1String("is_demo")) {
            return true;
        }
    }
    return false;
}

}  // namespace

QSet<QString> demoRowKeys(SqlSession& session) {
    QSet<QString> keys;
    QHash<QString, QStringList> idsOf;
    // Parents come before their children in the synchronised order, so a child reads its parents' ids.
    for (const QString& table : syncedTables()) {
        QStringList& ids = idsOf[table];
        if (hasDemoColumn(session, table)) {
            for (const SqlRow& row : session.query(
                     QStringLiteral("SELECT id FROM %1 WHERE is_demo = 1").arg(quotedSyncedTable(table)))) {
                ids.append(row.text(QStringLiteral("id")));
            }
        }
        if (const SyncParentLink* link = syncParentLinkOf(table)) {
            const QStringList parents = idsOf.value(link->table);
            for (qsizetype start = 0; start < parents.size(); start += kIdsPerStatement) {
                const QStringList chunk = parents.mid(start, kIdsPerStatement);
                SqlParams params;
                QStringList marks;
                for (const QString& id : chunk) {
                    params.push_back(id);
                    marks.append(QStringLiteral("?"));
                }
                for (const SqlRow& row : session.query(QStringLiteral("SELECT id FROM %1 WHERE %2 IN (%3)")
                                                           .arg(quotedSyncedTable(table),
                                                                quotedColumn(link->column),
                                                                marks.join(QLatin1Char(','))),
                                                       params)) {
                    ids.append(row.text(QStringLiteral("id")));
                }
            }
        }
        for (const QString& id : ids) {
            keys.insert(table + QLatin1Char('|') + id);
        }
    }
    return keys;
}

}  // namespace tobrin
