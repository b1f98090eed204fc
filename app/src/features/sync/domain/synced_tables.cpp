#include "features/sync/domain/synced_tables.h"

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
    const qsizetype position = syncedTables().indexOf(table);
    return position < 0 ? static_cast<int>(syncedTables().size()) : static_cast<int>(position);
}

const QStringList& serverLocalOnlyColumns() {
    static const QStringList columns = [] {
        QStringList names = toQStringList(sync_tables::kDeviceStateColumns);
        names.insert(1, QStringLiteral("pdf_path"));
        return names;
    }();
    return columns;
}

}  // namespace tobrin
