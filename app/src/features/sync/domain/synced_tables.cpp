#include "features/sync/domain/synced_tables.h"

#include <QHash>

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

const SyncParentLink* syncParentLinkOf(const QString& table) {
    static const QHash<QString, SyncParentLink> links = [] {
        QHash<QString, SyncParentLink> map;
        for (const char* child : {"defects", "inspection_stages", "document_photos", "signatures",
                                  "generated_files", "work_order_operations", "work_order_cost_lines",
                                  "work_order_materials", "work_order_periods"}) {
            map.insert(QString::fromLatin1(child),
                       {QStringLiteral("document_id"), QStringLiteral("documents")});
        }
        map.insert(QStringLiteral("photo_annotations"),
                   {QStringLiteral("photo_id"), QStringLiteral("document_photos")});
        return map;
    }();
    const auto found = links.find(table);
    return found == links.end() ? nullptr : &found.value();
}

const QStringList& serverLocalOnlyColumns() {
    // The logo files of a company profile are named on each device; the logo travels by its hash.
    static const QStringList columns = {"is_active",   "pdf_path",           "is_pdf_outdated",
                                        "blob_status", "blob_key",           "last_synced_at",
                                        "logo_path",   "logo_original_path", "logo_optimized_path"};
    return columns;
}

}  // namespace tobrin
