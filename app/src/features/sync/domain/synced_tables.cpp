/*
 * Turns the constant lists of core/sync into Qt containers that are looked up by table name. Each
 * container is built on the first call and never changed afterwards, so the references and
 * pointers handed out stay valid.
 */
#include "features/sync/domain/synced_tables.h"

#include <QHash>

#include "core/sync/sync_table_lists.h"

namespace tobrin {

const QStringList& syncedTables() {
    static const QStringList tables = toQStringList(sync_tables::kSyncedTables);
    return tables;
}

bool isSyncedTable(const QString& table) {
    return syncedTables().contains(table);
}

int syncedTablePosition(const QString& table) {
    // indexOf gives -1 for an unknown table, which becomes the list's size: one past the last
    // position, the extra group orderedByDependency reserves.
    const qsizetype position = syncedTables().indexOf(table);
    return position < 0 ? static_cast<int>(syncedTables().size()) : static_cast<int>(position);
}

const SyncParentLink* syncParentLinkOf(const QString& table) {
    static const QHash<QString, SyncParentLink> links = [] {
        QHash<QString, SyncParentLink> map;
        for (const sync_tables::ParentLink& link : sync_tables::kParentLinks) {
            map.insert(toQString(link.table), {toQString(link.column), toQString(link.parentTable)});
        }
        return map;
    }();
    const auto found = links.find(table);
    return found == links.end() ? nullptr : &found.value();
}

const QStringList& serverLocalOnlyColumns() {
    static const QStringList columns = [] {
        QStringList names = toQStringList(sync_tables::kDeviceStateColumns);
        // Inserting at 1 needs at least one device state column already in the list.
        names.insert(1, QStringLiteral("pdf_path"));
        // The logo files of a company profile are named on each device; the logo travels by its hash.
        for (const sync_tables::DevicePathColumn& entry : sync_tables::kDevicePathColumns) {
            if (entry.table == "companies") {
                names.append(toQString(entry.column));
            }
        }
        return names;
    }();
    return columns;
}

}  // namespace tobrin
