#pragma once

// The synchronised tables, the tables that belong to a document, and the file columns of each: one list
// that the schema, the sync client and the sync server read. Plain C++ only.

#include <array>
#include <string_view>

namespace tobrin::sync_tables {

// The synchronised tables in dependency order: a parent always comes before the rows that refer to it.
inline constexpr std::array<std::string_view, 20> kSyncedTables = {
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

// The tables whose rows belong to one document (the document itself first).
inline constexpr std::array<std::string_view, 11> kDocumentFamilyTables = {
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

// A row's parent: the column that names it and the parent's table.
struct ParentLink {
    std::string_view table;
    std::string_view column;
    std::string_view parentTable;
};

inline constexpr std::array<ParentLink, 10> kParentLinks = {{
    {"defects", "document_id", "documents"},
    {"inspection_stages", "document_id", "documents"},
    {"work_order_operations", "document_id", "documents"},
    {"work_order_cost_lines", "document_id", "documents"},
    {"work_order_materials", "document_id", "documents"},
    {"work_order_periods", "document_id", "documents"},
    {"document_photos", "document_id", "documents"},
    {"signatures", "document_id", "documents"},
    {"generated_files", "document_id", "documents"},
    {"photo_annotations", "photo_id", "document_photos"},
}};

// The column whose value travels for a file: the SHA-256 of its content (64 lowercase hex digits).
inline constexpr std::string_view kContentHashColumn = "content_hash";

// A table whose rows each carry one file: the file travels by its content hash, and `pathColumn` names
// where this device keeps it.
struct FileTable {
    std::string_view table;
    std::string_view pathColumn;
};

inline constexpr std::array<FileTable, 3> kFileTables = {{
    {"document_photos", "original_path"},
    {"signatures", "signature_image_path"},
    {"generated_files", "file_path"},
}};

// File path columns: paths on one device's disk. They belong to that device: never sent, never taken
// from another device's row (a file travels by its content hash; a logo by the organisation's logo hash).
struct DevicePathColumn {
    std::string_view table;
    std::string_view column;
};

inline constexpr std::array<DevicePathColumn, 9> kDevicePathColumns = {{
    {"companies", "logo_path"},
    {"companies", "logo_original_path"},
    {"companies", "logo_optimized_path"},
    {"documents", "pdf_path"},
    {"document_photos", "original_path"},
    {"document_photos", "optimized_path"},
    {"document_photos", "annotated_path"},
    {"signatures", "signature_image_path"},
    {"generated_files", "file_path"},
}};

// The other columns whose values belong to this device and never travel (which profile is active, whether
// the PDF is outdated, the upload state of a file, the time of the last sync).
inline constexpr std::array<std::string_view, 5> kDeviceStateColumns = {
    "is_active", "is_pdf_outdated", "blob_status", "blob_key", "last_synced_at",
};

template <typename List>
constexpr bool contains(const List& list, std::string_view name) {
    for (const auto& entry : list) {
        if (entry == name) {
            return true;
        }
    }
    return false;
}

constexpr bool isSyncedTable(std::string_view table) {
    return contains(kSyncedTables, table);
}

constexpr bool isDocumentFamilyTable(std::string_view table) {
    return contains(kDocumentFamilyTables, table);
}

constexpr bool isDevicePathColumn(std::string_view table, std::string_view column) {
    for (const DevicePathColumn& entry : kDevicePathColumns) {
        if (entry.table == table && entry.column == column) {
            return true;
        }
    }
    return false;
}

// True for a column of `table` that never travels: a device path or a device state column.
constexpr bool isDeviceLocalColumn(std::string_view table, std::string_view column) {
    return isDevicePathColumn(table, column) || contains(kDeviceStateColumns, column);
}

// The file table entry of `table`, or null.
constexpr const FileTable* fileTable(std::string_view table) {
    for (const FileTable& entry : kFileTables) {
        if (entry.table == table) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace tobrin::sync_tables
