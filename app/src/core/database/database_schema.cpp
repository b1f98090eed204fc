#include "core/database/database_schema.h"

#include <QRegularExpression>

#include "core/app_error.h"
#include "core/sync/sync_table_lists.h"

namespace tobrin {

namespace {

// Column definitions are written as one text, separated by ", " (no definition holds a comma).
QStringList columns(const char* text) { return QString::fromUtf8(text).split(QStringLiteral(", ")); }

QString cascadeTo(const char* column, const char* table) {
    return QStringLiteral("FOREIGN KEY (%1) REFERENCES %2(id) ON DELETE CASCADE")
        .arg(QLatin1String(column), QLatin1String(table));
}

// The columns the passes append to a table, in the order the passes run (sync columns, then the sync
// pass's table-specific columns, the author and blob columns, then the built-in key and the part link).
void appendPassColumns(TableSchema& table);

std::vector<TableSchema> buildTables() {
    const QString toDocuments = cascadeTo("document_id", "documents");
    std::vector<TableSchema> tables = {
        {"companies",
         columns("id TEXT PRIMARY KEY, name TEXT NOT NULL, inn TEXT, registration_number TEXT, address TEXT, "
                 "phone TEXT, email TEXT, website TEXT, logo_path TEXT, logo_original_path TEXT, "
                 "logo_optimized_path TEXT, logo_type TEXT, primary_color TEXT, secondary_color TEXT, "
                 "brand_primary_color TEXT, brand_accent_color TEXT, header_color TEXT, table_line_color TEXT, "
                 "footer_text TEXT, document_number_template TEXT, is_active INTEGER NOT NULL DEFAULT 0, "
                 "is_demo INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL"),
         {}},
        {"clients",
         columns("id TEXT PRIMARY KEY, client_type TEXT, name TEXT NOT NULL, inn TEXT, address TEXT, phone TEXT, "
                 "email TEXT, contact_person TEXT, contact_position TEXT, comment TEXT, "
                 "is_demo INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL"),
         {}},
        {"equipment",
         columns("id TEXT PRIMARY KEY, client_id TEXT, equipment_type TEXT, brand TEXT, model TEXT, vin TEXT, "
                 "chassis_number TEXT, serial_number TEXT, state_number TEXT, inventory_number TEXT, "
                 "operating_hours TEXT, comment TEXT, is_demo INTEGER NOT NULL DEFAULT 0, "
                 "created_at TEXT NOT NULL, updated_at TEXT NOT NULL"),
         {}},
        {"defect_templates",
         columns("id TEXT PRIMARY KEY, category TEXT, defect_name TEXT NOT NULL, defect_description TEXT, "
                 "default_recommendation TEXT, severity TEXT, object_group TEXT, "
                 "is_active INTEGER NOT NULL DEFAULT 1, is_demo INTEGER NOT NULL DEFAULT 0, comment TEXT, "
                 "created_at TEXT NOT NULL, updated_at TEXT NOT NULL"),
         {}},
        {"documents",
         columns("id TEXT PRIMARY KEY, document_type TEXT NOT NULL, document_number TEXT NOT NULL, "
                 "company_id TEXT, client_id TEXT, equipment_id TEXT, status TEXT NOT NULL, "
                 "language TEXT NOT NULL, inspection_basis TEXT, inspection_location TEXT, "
                 "responsible_person_name TEXT, responsible_person_position TEXT, "
                 "responsible_person_phone TEXT, responsible_person_email TEXT, "
                 "responsible_person_comment TEXT, employee_name TEXT, employee_position TEXT, "
                 "employee_phone TEXT, employee_email TEXT, employee_comment TEXT, "
                 "general_photo_comment TEXT, conclusion TEXT, agreement_status TEXT, agreement_comment TEXT, "
                 "repair_object_type TEXT, repair_object_custom_type TEXT, repair_object_name TEXT, "
                 "repair_object_comment TEXT, work_order_request_date TEXT, work_order_customer_id TEXT, "
                 "work_order_customer_contact TEXT, work_order_owner_id TEXT, work_order_owner_contact TEXT, "
                 "work_order_customer_phone TEXT, work_order_owner_phone TEXT, "
                 "work_order_executor_contact TEXT, work_order_service_mechanic_id TEXT, "
                 "work_order_service_mechanic_name TEXT, work_order_service_mechanic_position TEXT, "
                 "work_order_service_mechanic_phone TEXT, work_order_brand TEXT, "
                 "work_order_machine_type_model_article TEXT, work_order_chassis_or_serial_number TEXT, "
                 "work_order_operating_hours TEXT, work_order_client_reported_issue TEXT, "
                 "work_order_note TEXT, completion_works TEXT, completion_cost TEXT, completion_period TEXT, "
                 "act_warranty_work TEXT, act_paid_work TEXT, act_start_date TEXT, act_end_date TEXT, "
                 "act_commissioning_date TEXT, act_warranty_period_from TEXT, act_warranty_period_to TEXT, "
                 "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, pdf_generated_at TEXT, pdf_path TEXT, "
                 "is_pdf_outdated INTEGER NOT NULL DEFAULT 0, is_demo INTEGER NOT NULL DEFAULT 0, responsible_id TEXT, "
                 "employee_id TEXT, external_employee_name TEXT, external_employee_position TEXT, "
                 "external_employee_phone TEXT, external_employee_comment TEXT, parent_document_id TEXT"),
         {}},
        {"document_counters",
         columns("document_type TEXT NOT NULL, year INTEGER NOT NULL, last_number INTEGER NOT NULL, "
                 "updated_at TEXT NOT NULL"),
         {"PRIMARY KEY (document_type, year)"}},
        {"defects",
         columns("id TEXT PRIMARY KEY, document_id TEXT NOT NULL, number INTEGER NOT NULL, object_group TEXT, "
                 "category TEXT, description TEXT NOT NULL, severity TEXT, recommendation TEXT, comment TEXT, "
                 "sort_order INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL"),
         {toDocuments}},
        {"inspection_stages",
         columns("id TEXT PRIMARY KEY, document_id TEXT NOT NULL, number INTEGER NOT NULL, title TEXT NOT NULL, "
                 "comment TEXT, conclusion TEXT, sort_order INTEGER NOT NULL DEFAULT 0, "
                 "created_at TEXT NOT NULL, updated_at TEXT NOT NULL"),
         {toDocuments}},
        {"work_order_operations",
         columns("id TEXT PRIMARY KEY, document_id TEXT NOT NULL, sort_order INTEGER NOT NULL DEFAULT 0, "
                 "defect_reason TEXT, operation_name TEXT NOT NULL, labor_hours TEXT, created_at TEXT NOT NULL, "
                 "updated_at TEXT NOT NULL"),
         {toDocuments}},
        {"work_order_cost_lines",
         columns("id TEXT PRIMARY KEY, document_id TEXT NOT NULL, sort_order INTEGER NOT NULL DEFAULT 0, "
                 "name TEXT NOT NULL, unit TEXT, quantity TEXT, unit_price TEXT, total_price TEXT, "
                 "created_at TEXT NOT NULL, updated_at TEXT NOT NULL"),
         {toDocuments}},
        {"work_order_materials",
         columns("id TEXT PRIMARY KEY, document_id TEXT NOT NULL, sort_order INTEGER NOT NULL DEFAULT 0, "
                 "article_or_name TEXT NOT NULL, unit TEXT, quantity TEXT, unit_price TEXT, total_price TEXT, "
                 "created_at TEXT NOT NULL, updated_at TEXT NOT NULL"),
         {toDocuments}},
        {"work_order_periods",
         columns("id TEXT PRIMARY KEY, document_id TEXT NOT NULL, sort_order INTEGER NOT NULL DEFAULT 0, "
                 "work_date TEXT, start_time TEXT, end_time TEXT, comment TEXT, created_at TEXT NOT NULL, "
                 "updated_at TEXT NOT NULL"),
         {toDocuments}},
        {"document_photos",
         columns("id TEXT PRIMARY KEY, document_id TEXT NOT NULL, defect_id TEXT, inspection_stage_id TEXT, "
                 "photo_type TEXT, original_path TEXT, optimized_path TEXT, annotated_path TEXT, comment TEXT, "
                 "width INTEGER, height INTEGER, file_size INTEGER, sort_order INTEGER NOT NULL DEFAULT 0, "
                 "created_at TEXT NOT NULL, updated_at TEXT NOT NULL"),
         {toDocuments}},
        {"photo_annotations",
         columns("id TEXT PRIMARY KEY, photo_id TEXT NOT NULL, annotation_type TEXT, json_data TEXT, "
                 "created_at TEXT NOT NULL, updated_at TEXT NOT NULL"),
         {cascadeTo("photo_id", "document_photos")}},
        {"signatures",
         columns("id TEXT PRIMARY KEY, document_id TEXT NOT NULL, signature_type TEXT, person_name TEXT NOT NULL, "
                 "person_position TEXT, signature_image_path TEXT, signed_at TEXT, created_at TEXT NOT NULL, "
                 "updated_at TEXT NOT NULL"),
         {toDocuments}},
        {"generated_files",
         columns("id TEXT PRIMARY KEY, document_id TEXT NOT NULL, file_type TEXT NOT NULL, "
                 "file_path TEXT NOT NULL, created_at TEXT NOT NULL, is_actual INTEGER NOT NULL DEFAULT 1"),
         {toDocuments}},
        {"import_logs",
         columns("id TEXT PRIMARY KEY, import_type TEXT NOT NULL, file_path TEXT, file_name TEXT, "
                 "rows_total INTEGER NOT NULL DEFAULT 0, rows_success INTEGER NOT NULL DEFAULT 0, "
                 "rows_updated INTEGER NOT NULL DEFAULT 0, rows_skipped INTEGER NOT NULL DEFAULT 0, "
                 "rows_failed INTEGER NOT NULL DEFAULT 0, duplicate_mode TEXT, error_report_path TEXT, "
                 "created_at TEXT NOT NULL"),
         {}},
        {"app_settings", columns("key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at TEXT NOT NULL"), {}},
        // Device-local: the content hash of a file in the documents directory (path relative to it) while
        // its size, modification time and inode stay those seen when it was hashed.
        {"file_hashes",
         columns("path TEXT PRIMARY KEY, size INTEGER NOT NULL, modified_ns INTEGER NOT NULL, "
                 "inode INTEGER NOT NULL, content_hash TEXT NOT NULL"),
         {}},
        // The mark of the last full schema check, one row: the hash of the build's schema sources that ran
        // it and SQLite's schema cookie (PRAGMA schema_version) once it was done. It lives in the file so
        // that it goes wherever the file goes; see SchemaMigrator::verifySchema.
        {"schema_check_mark",
         columns("id INTEGER PRIMARY KEY CHECK (id = 1), source_hash TEXT NOT NULL, "
                 "schema_version INTEGER NOT NULL"),
         {}},
        // Device-local: the version of each synchronised row this device last received from the server or had
        // accepted by it (its base), the columns as JSON.
        {"sync_row_bases",
         columns("table_name TEXT NOT NULL, row_id TEXT NOT NULL, server_rev INTEGER NOT NULL, data TEXT NOT NULL"),
         {"PRIMARY KEY (table_name, row_id)"}},
        // Device-local: pulled rows that wait for their parent, the server's row as JSON.
        {"sync_deferred_rows",
         columns("table_name TEXT NOT NULL, row_id TEXT NOT NULL, server_rev INTEGER NOT NULL, data TEXT NOT NULL, "
                 "updated_at TEXT NOT NULL"),
         {"PRIMARY KEY (table_name, row_id)"}},
        // Device-local: what an exchange with another device replaced or refused of this device's work, kept
        // until the user has seen it; `account` is the account that owned the device's work then.
        {"sync_lost_fields",
         columns("id INTEGER PRIMARY KEY, kind TEXT NOT NULL, table_name TEXT NOT NULL, "
                 "row_id TEXT NOT NULL, column_name TEXT, document_id TEXT, document_number TEXT, "
                 "recorded_at TEXT NOT NULL, seen INTEGER NOT NULL DEFAULT 0, lost_value, account TEXT"),
         {}},
        // Device-local: the values of rows that came from another device over the local network and differed
        // from what this device held, column by column (the columns as JSON): a field that still holds such a
        // value was not typed here.
        {"sync_received_values",
         columns("table_name TEXT NOT NULL, row_id TEXT NOT NULL, data TEXT NOT NULL"),
         {"PRIMARY KEY (table_name, row_id)"}},
        // Device-local: the drafts made on this device, with the account signed in when each was made (none
        // without one), while they are untouched.
        {"drafts_made_here",
         columns("document_id TEXT PRIMARY KEY, user_id TEXT, created_at TEXT NOT NULL"),
         {}},
        // Device-local: the deletions the user made on this device (a document, or a row deleted on its own),
        // each with its deletion time, so that when one is undone by a later change elsewhere only this
        // device is told.
        {"deletions_made_here",
         columns("table_name TEXT NOT NULL, row_id TEXT NOT NULL, deleted_at TEXT NOT NULL"),
         {"PRIMARY KEY (table_name, row_id)"}},
        // Device-local: the documents that arrived from another device over the local network; they never
        // count in what an exchange may delete or replace here without asking.
        {"peer_received_documents", columns("document_id TEXT PRIMARY KEY, received_at TEXT NOT NULL"), {}},
        // Device-local: the documents whose PDF the next PDF pass judges again (filled by triggers, see
        // PdfCurrencyQueue).
        {"pdf_currency_queue", columns("document_id TEXT PRIMARY KEY NOT NULL"), {}},
        // Device-local: approved documents whose PDF prints a directory row that a change of a printed
        // column reached in the running transaction (filled by triggers, see PdfCurrencyQueue); taken out
        // in that transaction by whoever wrote the row (ChangeRecorder, the sync apply).
        {"approvals_over_changed_rows",
         columns("row_table TEXT NOT NULL, row_id TEXT NOT NULL, document_id TEXT NOT NULL"), {}},
        {"error_logs",
         columns("id TEXT PRIMARY KEY, created_at TEXT NOT NULL, level TEXT NOT NULL, category TEXT NOT NULL, "
                 "screen TEXT, action TEXT, user_message TEXT, technical_message TEXT, stack_trace TEXT, "
                 "document_id TEXT, extra_json TEXT"),
         {}},
        {"test_scenario_progress",
         columns("step_key TEXT PRIMARY KEY, is_completed INTEGER NOT NULL DEFAULT 0, updated_at TEXT NOT NULL"),
         {}},
        {"test_ratings",
         columns("id TEXT PRIMARY KEY, ui_convenience INTEGER, form_clarity INTEGER, pdf_quality INTEGER, "
                 "performance INTEGER, what_liked TEXT, what_blocked TEXT, top_priority TEXT, "
                 "created_at TEXT NOT NULL, updated_at TEXT NOT NULL"),
         {}},
        {"employees",
         columns("id TEXT PRIMARY KEY, company_id TEXT, full_name TEXT NOT NULL, position TEXT, phone TEXT, "
                 "is_demo INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, email TEXT, "
                 "comment TEXT, registration_code TEXT, is_active INTEGER NOT NULL DEFAULT 1, "
                 "is_primary INTEGER NOT NULL DEFAULT 0, revoked_at TEXT"),
         {}},
        {"responsibles",
         columns("id TEXT PRIMARY KEY, client_id TEXT, full_name TEXT NOT NULL, position TEXT, phone TEXT, "
                 "email TEXT, comment TEXT, is_demo INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, "
                 "updated_at TEXT NOT NULL"),
         {}},
        {"defect_categories",
         columns("id TEXT PRIMARY KEY, name TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL"),
         {}},
        {"repair_object_types",
         columns("id TEXT PRIMARY KEY, name TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL"),
         {}},
        {"parts",
         columns("id TEXT PRIMARY KEY, article_number TEXT NOT NULL, name TEXT NOT NULL, unit TEXT, "
                 "unit_price TEXT, stock_quantity TEXT, supplier TEXT, comment TEXT, "
                 "is_demo INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL"),
         {}},
        {"sync_outbox",
         columns("id TEXT PRIMARY KEY, entity_table TEXT NOT NULL, entity_id TEXT NOT NULL, "
                 "operation TEXT NOT NULL, base_rev INTEGER, created_at TEXT NOT NULL, "
                 "attempts INTEGER NOT NULL DEFAULT 0, last_error TEXT"),
         {}},
    };
    for (TableSchema& table : tables) {
        appendPassColumns(table);
    }
    return tables;
}

void appendPassColumns(TableSchema& table) {
    const QString& name = table.name;
    if (!DatabaseSchema::isSynchronisedTable(name)) {
        return;
    }
    table.columns += DatabaseSchema::syncColumns();
    if (name == QLatin1String("generated_files")) {
        table.columns.append(QStringLiteral("updated_at TEXT"));
        // What the PDF was made from (the document's printed state): whether it is current is decided by it.
        table.columns.append(QStringLiteral("printed_state TEXT"));
    }
    if (name == QLatin1String("employees")) {
        table.columns.append(QStringLiteral("account_user_id TEXT"));
    }
    if (DatabaseSchema::isDocumentFamilyTable(name)) {
        table.columns.append(DatabaseSchema::authorColumn());
    }
    if (name == QLatin1String("documents")) {
        table.columns.append(QStringLiteral("server_document_number TEXT"));
    }
    if (DatabaseSchema::blobTables().contains(name)) {
        table.columns += DatabaseSchema::blobColumns();
    }
    if (name == QLatin1String("repair_object_types")) {
        table.columns.append(QStringLiteral("builtin_key TEXT"));
    }
    if (name == QLatin1String("work_order_materials")) {
        table.columns.append(QStringLiteral("part_id TEXT"));
    }
}

std::vector<IndexSchema> buildIndexes() {
    const char* rows[][3] = {
        {"idx_documents_type", "documents", "document_type"},
        {"idx_documents_demo", "documents", "is_demo"},
        {"idx_documents_company", "documents", "company_id"},
        {"idx_documents_client", "documents", "client_id"},
        {"idx_documents_equipment", "documents", "equipment_id"},
        {"idx_defects_document", "defects", "document_id"},
        {"idx_stages_document", "inspection_stages", "document_id"},
        {"idx_work_order_operations_document", "work_order_operations", "document_id"},
        {"idx_work_order_cost_lines_document", "work_order_cost_lines", "document_id"},
        {"idx_work_order_materials_document", "work_order_materials", "document_id"},
        {"idx_work_order_periods_document", "work_order_periods", "document_id"},
        {"idx_signatures_document", "signatures", "document_id"},
        {"idx_photos_document", "document_photos", "document_id"},
        {"idx_photos_defect", "document_photos", "defect_id"},
        {"idx_photos_stage", "document_photos", "inspection_stage_id"},
        {"idx_photos_type", "document_photos", "photo_type"},
        {"idx_photo_annotations_photo", "photo_annotations", "photo_id"},
        {"idx_generated_files_document", "generated_files", "document_id"},
        {"idx_clients_inn", "clients", "inn"},
        {"idx_clients_demo", "clients", "is_demo"},
        {"idx_equipment_demo", "equipment", "is_demo"},
        {"idx_companies_demo", "companies", "is_demo"},
        {"idx_companies_active", "companies", "is_active"},
        {"idx_defect_templates_demo", "defect_templates", "is_demo"},
        {"idx_parts_article", "parts", "article_number"},
        {"idx_parts_demo", "parts", "is_demo"},
        {"idx_wom_part", "work_order_materials", "part_id"},
        {"idx_clients_name", "clients", "name"},
        {"idx_equipment_vin", "equipment", "vin"},
        {"idx_equipment_chassis", "equipment", "chassis_number"},
        {"idx_equipment_serial", "equipment", "serial_number"},
        {"idx_defect_templates_duplicate", "defect_templates", "category, defect_name, object_group"},
        {"idx_employees_company", "employees", "company_id"},
        {"idx_employees_demo", "employees", "is_demo"},
        {"idx_employees_primary", "employees", "is_primary"},
        {"idx_responsibles_client", "responsibles", "client_id"},
        {"idx_responsibles_demo", "responsibles", "is_demo"},
        {"idx_documents_responsible", "documents", "responsible_id"},
        {"idx_documents_employee", "documents", "employee_id"},
        {"idx_documents_parent", "documents", "parent_document_id"},
        // The documents that print a client as its work-order customer or machine owner.
        {"idx_documents_customer", "documents", "work_order_customer_id"},
        {"idx_documents_owner", "documents", "work_order_owner_id"},
        {"idx_import_logs_type", "import_logs", "import_type"},
        {"idx_error_logs_created", "error_logs", "created_at"},
        {"idx_error_logs_category", "error_logs", "category"},
        {"idx_sync_outbox_created", "sync_outbox", "created_at"},
        {"idx_documents_dirty", "documents", "dirty"},
        {"idx_defects_dirty", "defects", "dirty"},
        {"idx_photos_dirty", "document_photos", "dirty"},
        // A received file is matched to its rows by content hash, and a host answers by it.
        {"idx_photos_content_hash", "document_photos", "content_hash"},
        {"idx_signatures_content_hash", "signatures", "content_hash"},
        {"idx_generated_files_content_hash", "generated_files", "content_hash"},
    };
    std::vector<IndexSchema> indexes;
    for (const auto& row : rows) {
        indexes.push_back({QString::fromUtf8(row[0]), QString::fromUtf8(row[1]), QString::fromUtf8(row[2]), false});
    }
    // The rows whose file waits for an upload or a download: the sync cycle reads these, not every file row.
    const QStringList transferColumns = {QStringLiteral("content_hash"), QStringLiteral("deleted_at"),
                                         QStringLiteral("blob_status"), QStringLiteral("blob_key")};
    for (const QString& table : DatabaseSchema::blobTables()) {
        indexes.push_back({DatabaseSchema::fileTransferIndex(table), table, QStringLiteral("id"), false,
                           DatabaseSchema::fileTransferPending(), transferColumns});
    }
    // The synchronised rows without an organisation, which the open gives 'local-default': it looks for
    // them at every open, and without these (empty) indexes each look read the whole table.
    for (const QString& table : DatabaseSchema::synchronisedTables()) {
        indexes.push_back({QStringLiteral("idx_%1_without_org").arg(table), table, QStringLiteral("org_id"), false,
                           QStringLiteral("org_id IS NULL"), {QStringLiteral("org_id")}});
    }
    return indexes;
}

}  // namespace

QString DatabaseSchema::fileName() { return QStringLiteral("tobrin_v0_001.sqlite"); }

const std::vector<TableSchema>& DatabaseSchema::tables() {
    static const std::vector<TableSchema> tables = buildTables();
    return tables;
}

bool DatabaseSchema::hasTable(const QString& name) {
    for (const TableSchema& table : tables()) {
        if (table.name == name) {
            return true;
        }
    }
    return false;
}

const TableSchema& DatabaseSchema::table(const QString& name) {
    for (const TableSchema& table : tables()) {
        if (table.name == name) {
            return table;
        }
    }
    throw ArgumentError(QStringLiteral("Unknown table: %1").arg(name));
}

QString DatabaseSchema::createTableSql(const TableSchema& table, bool withForeignKeys) {
    QStringList parts = table.columns;
    for (const QString& constraint : table.constraints) {
        if (withForeignKeys || !constraint.startsWith(QLatin1String("FOREIGN KEY"))) {
            parts.append(constraint);
        }
    }
    return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(table.name, parts.join(QStringLiteral(", ")));
}

const QStringList& DatabaseSchema::synchronisedTables() {
    static const QStringList tables = toQStringList(sync_tables::kSyncedTables);
    return tables;
}

bool DatabaseSchema::isSynchronisedTable(const QString& name) { return synchronisedTables().contains(name); }

const QStringList& DatabaseSchema::documentFamilyTables() {
    static const QStringList tables = toQStringList(sync_tables::kDocumentFamilyTables);
    return tables;
}

bool DatabaseSchema::isDocumentFamilyTable(const QString& name) { return documentFamilyTables().contains(name); }

const QStringList& DatabaseSchema::blobTables() {
    static const QStringList tables = [] {
        QStringList names;
        for (const sync_tables::FileTable& entry : sync_tables::kFileTables) {
            names.append(toQString(entry.table));
        }
        return names;
    }();
    return tables;
}

const QStringList& DatabaseSchema::syncColumns() {
    static const QStringList group = columns(
        "org_id TEXT, rev INTEGER NOT NULL DEFAULT 0, server_rev INTEGER, dirty INTEGER NOT NULL DEFAULT 1, "
        "deleted_at TEXT, last_synced_at TEXT");
    return group;
}

const QStringList& DatabaseSchema::blobColumns() {
    static const QStringList group = columns("content_hash TEXT, blob_status TEXT NOT NULL DEFAULT 'local', blob_key TEXT");
    return group;
}

QString DatabaseSchema::authorColumn() { return QStringLiteral("created_by_user_id TEXT"); }

const std::vector<IndexSchema>& DatabaseSchema::indexes() {
    static const std::vector<IndexSchema> indexes = buildIndexes();
    return indexes;
}

QString DatabaseSchema::fileTransferPending() {
    return QStringLiteral(
        "content_hash IS NOT NULL AND deleted_at IS NULL AND (blob_status <> 'uploaded' OR blob_key IS NOT "
        "content_hash)");
}

QString DatabaseSchema::fileTransferIndex(const QString& table) {
    if (!blobTables().contains(table)) {
        throw ArgumentError(QStringLiteral("Not a file table: %1").arg(table));
    }
    return QStringLiteral("idx_%1_file_transfer").arg(table);
}

const IndexSchema& DatabaseSchema::outboxEntityIndex() {
    static const IndexSchema index{"idx_sync_outbox_entity", "sync_outbox", "entity_table, entity_id", true};
    return index;
}

const std::vector<SeedRow>& DatabaseSchema::defectCategorySeeds() {
    static const std::vector<SeedRow> seeds = {
        {"0", QStringLiteral("Механические повреждения")},
        {"1", QStringLiteral("Гидравлическая система")},
        {"2", QStringLiteral("Электрооборудование")},
        {"3", QStringLiteral("Двигатель")},
        {"4", QStringLiteral("Трансмиссия")},
        {"5", QStringLiteral("Тормозная система")},
        {"6", QStringLiteral("Ходовая часть")},
        {"7", QStringLiteral("Износ деталей")},
        {"8", QStringLiteral("Коррозия")},
        {"9", QStringLiteral("Трещины")},
        {"10", QStringLiteral("Течь / негерметичность")},
        {"11", QStringLiteral("Крепёж и соединения")},
    };
    return seeds;
}

QString DatabaseSchema::defectCategorySeedId(int index) {
    return QStringLiteral("seed_defect_category_%1").arg(index);
}

const std::vector<SeedRow>& DatabaseSchema::builtinRepairObjectTypes() {
    static const std::vector<SeedRow> seeds = {
        {"hydraulic_cylinder", QStringLiteral("Гидроцилиндр")},
        {"hydraulic_distributor", QStringLiteral("Гидрораспределитель")},
        {"hydraulic_motor", QStringLiteral("Гидромотор")},
        {"hydraulic_pump", QStringLiteral("Гидронасос")},
        {"gearbox", QStringLiteral("Редуктор")},
        {"transfer_case", QStringLiteral("Раздаточная коробка")},
    };
    return seeds;
}

QString DatabaseSchema::builtinRepairObjectTypeId(const QString& key) {
    return QStringLiteral("builtin_repair_object_") + key;
}

QString DatabaseSchema::builtinRowTime() { return QStringLiteral("2020-01-01T00:00:00.000Z"); }

QString DatabaseSchema::columnNameOf(const QString& definition) {
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    return definition.trimmed().split(whitespace, Qt::SkipEmptyParts).value(0);
}

QString DatabaseSchema::quoted(const QString& identifier) {
    // A letter or '_' first, then letters, digits and '_' only (ASCII), checked by hand: this runs for
    // every column of every row a sync step writes.
    const auto letter = [](char16_t c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    bool plain = !identifier.isEmpty() && letter(identifier.front().unicode());
    for (qsizetype i = 1; plain && i < identifier.size(); ++i) {
        const char16_t c = identifier[i].unicode();
        plain = letter(c) || (c >= '0' && c <= '9');
    }
    if (!plain) {
        throw ArgumentError(QStringLiteral("Not a plain identifier: %1").arg(identifier));
    }
    return QLatin1Char('"') + identifier + QLatin1Char('"');
}

}  // namespace tobrin
