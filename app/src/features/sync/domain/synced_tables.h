#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace tobrin {

// The 20 synchronised tables in dependency order: a parent always comes before the rows that refer to
// it. This is the order of every sync step (and of peer sync).
const QStringList& syncedTables();
bool isSyncedTable(const QString& table);
// The position of `table` in syncedTables(), or 20 for a table outside the list.
int syncedTablePosition(const QString& table);

// The row a child row of the document family hangs on: its column and the parent's table.
struct SyncParentLink {
    QString column;
    QString table;
};
// The parent link of `table`, or none for a table whose rows hang on no synchronised row.
const SyncParentLink* syncParentLinkOf(const QString& table);

// The columns whose values belong to this device and are never taken from a server row.
const QStringList& serverLocalOnlyColumns();

// A new list of `items` sorted by the position of their table, stable: rows of one table keep their
// order, rows of tables outside the list come last.
template <typename Item, typename TableOf>
std::vector<Item> orderedByDependency(const std::vector<Item>& items, TableOf tableOf) {
    std::vector<std::vector<const Item*>> groups(static_cast<size_t>(syncedTables().size()) + 1);
    for (const Item& item : items) {
        groups[static_cast<size_t>(syncedTablePosition(tableOf(item)))].push_back(&item);
    }
    std::vector<Item> ordered;
    ordered.reserve(items.size());
    for (const auto& group : groups) {
        for (const Item* item : group) {
            ordered.push_back(*item);
        }
    }
    return ordered;
}

}  // namespace tobrin
