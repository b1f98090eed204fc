#include "features/sync/domain/synced_tables.h"

namespace tobrin {

const QStringList& syncedTables() {
    static const QStringList tables = {
        "companies",
        "clients",
        "equipment",
        "employees",
        "responsibles",
        "defect_templates",
        "defect_categories",
        "repair_object_types",
        "parts",
        "documents",
        "defects",
        "inspection_stages",
        "work_order_operations",
        "work_order_cost_lines",
        "work_order_materials",
        "work_order_periods",
        "document_photos",
        "signatures",
        "generated_files",
        "photo_annotations",
    };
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
    static const QStringList columns = {"is_active",   "pdf_path", "is_pdf_outdated",
                                        "blob_status", "blob_key", "last_synced_at"};
    return columns;
}

}  // namespace tobrin
