/*
 * Finds demo rows in two ways that must agree on what counts as demo. One walks the synchronised
 * tables from parents to children and gathers the whole set of keys; the other starts at a single
 * row and climbs through its parents until one settles the answer. Both build keys as table, a bar
 * and the id, and both take the parent column from syncParentLinkOf, so a change to the rule in
 * one belongs in the other too.
 */
#include "features/sync/application/demo_rows.h"

#include <QHash>
#include <QStringList>

#include "core/database/database_connection.h"
#include "features/sync/application/sync_engine_support.h"
#include "features/sync/domain/synced_tables.h"

namespace tobrin {

namespace {

// Bounds the placeholders bound in one IN list, since SQLite limits the parameters of a statement:
// 900 parents are read as 400, 400 and 100.
constexpr int kIdsPerStatement = 400;

// Asked first because selecting is_demo from a table without that column would fail the whole
// statement.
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
            // Read with value(), which never inserts: a new entry could rehash idsOf and leave the
            // reference `ids` dangling. A table with no demo parents gives an empty list and runs
            // no query.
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
        // A row both marked and under a demo parent is in the list twice; the set keeps one key.
        for (const QString& id : ids) {
            keys.insert(table + QLatin1Char('|') + id);
        }
    }
    return keys;
}

DemoRowCheck::DemoRowCheck(StatementCache& statements, SyncColumnCache& columns)
    : statements_(statements), columns_(columns) {}

bool DemoRowCheck::isDemo(const QString& table, const QString& id) {
    if (const auto found = known_.constFind(table + QLatin1Char('|') + id); found != known_.cend()) {
        return *found;
    }
    // A table may lack the mark, the parent column or both; NULL stands in for a missing one, so
    // the query keeps its two result names.
    const bool marked =
        columns_.columns(statements_.session(), table).names.contains(QStringLiteral("is_demo"));
    const SyncParentLink* link = syncParentLinkOf(table);
    std::optional<SqlRow> row;
    if (marked || link != nullptr) {
        row = statements_.queryOne(
            QStringLiteral("SELECT %1 AS marked, %2 AS parent FROM %3 WHERE id = ? LIMIT 1")
                .arg(marked ? QStringLiteral("is_demo") : QStringLiteral("NULL"),
                     link != nullptr ? quotedColumn(link->column) : QStringLiteral("NULL"),
                     quotedSyncedTable(table)),
            {id});
    }
    // Also reached without a query when the table has neither column, as nothing could make its
    // rows demo.
    if (!row) {
        known_.insert(table + QLatin1Char('|') + id, false);
        return false;
    }
    return isDemoRow(table, id, row->value(QStringLiteral("marked")), row->value(QStringLiteral("parent")));
}

bool DemoRowCheck::isDemoRow(const QString& table, const QString& id, const SqlValue& marked,
                             const SqlValue& parent) {
    // The same tests as demoRowKeys: "is_demo = 1" on the row (an INTEGER column), else the row its
    // parent column names.
    const SyncParentLink* link = syncParentLinkOf(table);
    // A marked row skips the parent lookup. Otherwise isDemo climbs one level, and each ancestor
    // visited leaves its answer in known_ for its other children.
    const bool demo = (marked.isInteger() && marked.toInt64() == 1) ||
                      (link != nullptr && !parent.isNull() && isDemo(link->table, parent.toText()));
    known_.insert(table + QLatin1Char('|') + id, demo);
    return demo;
}

}  // namespace tobrin
