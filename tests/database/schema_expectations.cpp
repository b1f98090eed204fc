#include "schema_expectations.h"

namespace tobrin::test {

namespace {

// Runs of spaces and spaces at either end yield no empty names, so column lists can be glued
// together from padded pieces without trimming. A tab or a line break would not split, as the
// separator is the space character alone.
QStringList words(const char* text) { return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts); }

// The space at each end matters: withSync puts this text directly between two lists, and without
// the padding the neighbours would fuse, as in "updated_atorg_id".
const char* kSync = " org_id rev server_rev dirty deleted_at last_synced_at ";
// Appended to "created_by_user_id" by the tables that have these columns, so the leading space
// keeps the two names apart.
const char* kBlob = " content_hash blob_status blob_key ";

// A synchronised table: its columns, the sync columns, its own later columns, and last what its rows know of
// their changes (added to every synchronised table by the schema's verification).
QStringList withSync(const char* base, const char* after = "") {
    // With base "id name" and after "builtin_key" the result is id, name, the six sync columns,
    // builtin_key, change_knowledge. An empty after leaves two spaces in a row, which words()
    // skips. The temporary byte array behind constData() lives until the end of this full
    // expression, and words() has copied the text into QStrings by then.
    return words((QString::fromUtf8(base) + QString::fromUtf8(kSync) + QString::fromUtf8(after) +
                  QStringLiteral(" change_knowledge"))
                     .toUtf8()
                     .constData());
}

}  // namespace

// Maps a table name to its column names. Tables built with withSync carry the sync columns and
// change_knowledge; tables built with words() have exactly the names written out. A new
// synchronised table needs an entry here and, as the existing ones have, an
// idx_<table>_without_org row in expectedIndexes().
QMap<QString, QStringList> expectedFreshColumns() {
    QMap<QString, QStringList> tables;
    tables["companies"] = withSync(
        "id name inn registration_number address phone email website logo_path logo_original_path "
        "logo_optimized_path logo_type primary_color secondary_color brand_primary_color brand_accent_color "
        "header_color table_line_color footer_text document_number_template is_active is_demo created_at updated_at");
    tables["clients"] = withSync(
        "id client_type name inn address phone email contact_person contact_position comment is_demo created_at "
        "updated_at");
    tables["equipment"] = withSync(
        "id client_id equipment_type brand model vin chassis_number serial_number state_number inventory_number "
        "operating_hours comment is_demo created_at updated_at");
    tables["defect_templates"] = withSync(
        "id category defect_name defect_description default_recommendation severity object_group is_active is_demo "
        "comment created_at updated_at");
    tables["documents"] = withSync(
        "id document_type document_number company_id client_id equipment_id status language inspection_basis "
        "inspection_location responsible_person_name responsible_person_position responsible_person_phone "
        "responsible_person_email responsible_person_comment employee_name employee_position employee_phone "
        "employee_email employee_comment general_photo_comment conclusion agreement_status agreement_comment "
        "repair_object_type repair_object_custom_type repair_object_name repair_object_comment "
        "work_order_request_date work_order_customer_id work_order_customer_contact work_order_owner_id "
        "work_order_owner_contact work_order_customer_phone work_order_owner_phone work_order_executor_contact "
        "work_order_service_mechanic_id work_order_service_mechanic_name work_order_service_mechanic_position "
        "work_order_service_mechanic_phone work_order_brand work_order_machine_type_model_article "
        "work_order_chassis_or_serial_number work_order_operating_hours work_order_client_reported_issue "
        "work_order_note completion_works completion_cost completion_period act_warranty_work act_paid_work "
        "act_start_date act_end_date act_commissioning_date act_warranty_period_from act_warranty_period_to "
        "created_at updated_at pdf_generated_at pdf_path is_pdf_outdated is_demo responsible_id employee_id "
        "external_employee_name external_employee_position external_employee_phone external_employee_comment "
        "parent_document_id",
        "created_by_user_id server_document_number");
    // Appended after withSync has returned, so these two names come behind change_knowledge.
    // Passing them in the after argument would put them in front of it.
    tables["documents"] << QStringLiteral("created_at_offset") << QStringLiteral("updated_at_offset");
    // Built with words(), so no sync columns are expected here: a counter is described by its
    // type, year, last number and time of update alone.
    tables["document_counters"] = words("document_type year last_number updated_at");
    tables["defects"] = withSync(
        "id document_id number object_group category description severity recommendation comment sort_order "
        "created_at updated_at",
        "created_by_user_id");
    tables["inspection_stages"] = withSync(
        "id document_id number title comment conclusion sort_order created_at updated_at", "created_by_user_id");
    tables["work_order_operations"] = withSync(
        "id document_id sort_order defect_reason operation_name labor_hours created_at updated_at",
        "created_by_user_id");
    tables["work_order_cost_lines"] = withSync(
        "id document_id sort_order name unit quantity unit_price total_price created_at updated_at",
        "created_by_user_id");
    tables["work_order_materials"] = withSync(
        "id document_id sort_order article_or_name unit quantity unit_price total_price created_at updated_at",
        "created_by_user_id part_id");
    tables["work_order_periods"] = withSync(
        "id document_id sort_order work_date start_time end_time comment created_at updated_at",
        "created_by_user_id");
    // The joined QByteArray is a temporary that lasts until the whole statement ends, long enough
    // for withSync to copy the text. Keeping the pointer in a variable for a later statement would
    // leave it dangling.
    tables["document_photos"] = withSync(
        "id document_id defect_id inspection_stage_id photo_type original_path optimized_path annotated_path "
        "comment width height file_size sort_order created_at updated_at",
        (QByteArray("created_by_user_id") + kBlob).constData());
    tables["photo_annotations"] =
        withSync("id photo_id annotation_type json_data created_at updated_at", "created_by_user_id");
    tables["signatures"] = withSync(
        "id document_id signature_type person_name person_position signature_image_path signed_at created_at "
        "updated_at",
        (QByteArray("created_by_user_id") + kBlob).constData());
    // Unlike the other synchronised tables, updated_at is not in the base list here but follows
    // the sync columns, so the tail reads updated_at, printed_state, created_by_user_id, the three
    // kBlob names, change_knowledge.
    tables["generated_files"] =
        withSync("id document_id file_type file_path created_at is_actual",
                 (QByteArray("updated_at printed_state created_by_user_id") + kBlob).constData());
    tables["import_logs"] = words(
        "id import_type file_path file_name rows_total rows_success rows_updated rows_skipped rows_failed "
        "duplicate_mode error_report_path created_at");
    tables["app_settings"] = words("key value updated_at");
    tables["file_hashes"] = words("path size modified_ns inode content_hash");
    // One row is addressed by table and row id. The repair test moves the setting
    // "sync_base:clients|c8" into this table as table_name clients, row_id c8 and server_rev 4.
    tables["sync_row_bases"] = words("table_name row_id server_rev data");
    tables["sync_deferred_rows"] = words("table_name row_id server_rev data updated_at");
    tables["sync_lost_fields"] = words(
        "id kind table_name row_id column_name document_id document_number recorded_at seen lost_value account");
    tables["sync_received_values"] = words("table_name row_id data");
    tables["drafts_made_here"] = words("document_id user_id created_at");
    tables["peer_received_documents"] = words("document_id received_at");
    tables["pdf_currency_queue"] = words("document_id");
    tables["approvals_over_changed_rows"] = words("row_table row_id document_id");
    tables["deletions_made_here"] = words("table_name row_id deleted_at");
    tables["error_logs"] = words(
        "id created_at level category screen action user_message technical_message stack_trace document_id "
        "extra_json");
    tables["test_scenario_progress"] = words("step_key is_completed updated_at");
    tables["test_ratings"] = words(
        "id ui_convenience form_clarity pdf_quality performance what_liked what_blocked top_priority created_at "
        "updated_at");
    // Here email to revoked_at stand behind updated_at but before the sync columns, while
    // account_user_id comes after them.
    tables["employees"] = withSync(
        "id company_id full_name position phone is_demo created_at updated_at email comment registration_code "
        "is_active is_primary revoked_at",
        "account_user_id");
    tables["responsibles"] =
        withSync("id client_id full_name position phone email comment is_demo created_at updated_at");
    tables["defect_categories"] = withSync("id name created_at updated_at");
    tables["repair_object_types"] = withSync("id name created_at updated_at", "builtin_key");
    tables["parts"] = withSync(
        "id article_number name unit unit_price stock_quantity supplier comment is_demo created_at updated_at");
    tables["sync_outbox"] =
        words("id entity_table entity_id operation base_rev created_at attempts last_error");
    tables["schema_check_mark"] = words("id source_hash schema_version");
    return tables;
}

// Maps an index name to the text indexes() composes for it: table(column,column), then " unique",
// then " partial". The match is literal, so a space after a comma or the two suffixes in reverse
// order would make an equal index look different.
QMap<QString, QString> expectedIndexes() {
    const char* rows[][2] = {
        {"idx_documents_type", "documents(document_type)"},
        {"idx_documents_demo", "documents(is_demo)"},
        {"idx_documents_company", "documents(company_id)"},
        {"idx_documents_client", "documents(client_id)"},
        {"idx_documents_equipment", "documents(equipment_id)"},
        {"idx_defects_document", "defects(document_id)"},
        {"idx_stages_document", "inspection_stages(document_id)"},
        {"idx_work_order_operations_document", "work_order_operations(document_id)"},
        {"idx_work_order_cost_lines_document", "work_order_cost_lines(document_id)"},
        {"idx_work_order_materials_document", "work_order_materials(document_id)"},
        {"idx_work_order_periods_document", "work_order_periods(document_id)"},
        {"idx_signatures_document", "signatures(document_id)"},
        {"idx_photos_document", "document_photos(document_id)"},
        {"idx_photos_defect", "document_photos(defect_id)"},
        {"idx_photos_stage", "document_photos(inspection_stage_id)"},
        {"idx_photos_type", "document_photos(photo_type)"},
        {"idx_photo_annotations_photo", "photo_annotations(photo_id)"},
        {"idx_generated_files_document", "generated_files(document_id)"},
        {"idx_clients_inn", "clients(inn)"},
        {"idx_clients_demo", "clients(is_demo)"},
        {"idx_equipment_demo", "equipment(is_demo)"},
        {"idx_companies_demo", "companies(is_demo)"},
        {"idx_companies_active", "companies(is_active)"},
        {"idx_defect_templates_demo", "defect_templates(is_demo)"},
        {"idx_parts_article", "parts(article_number)"},
        {"idx_parts_demo", "parts(is_demo)"},
        {"idx_wom_part", "work_order_materials(part_id)"},
        {"idx_clients_name", "clients(name)"},
        {"idx_equipment_vin", "equipment(vin)"},
        {"idx_equipment_chassis", "equipment(chassis_number)"},
        {"idx_equipment_serial", "equipment(serial_number)"},
        {"idx_defect_templates_duplicate", "defect_templates(category,defect_name,object_group)"},
        {"idx_employees_company", "employees(company_id)"},
        {"idx_employees_demo", "employees(is_demo)"},
        {"idx_employees_primary", "employees(is_primary)"},
        {"idx_responsibles_client", "responsibles(client_id)"},
        {"idx_responsibles_demo", "responsibles(is_demo)"},
        {"idx_documents_responsible", "documents(responsible_id)"},
        {"idx_documents_employee", "documents(employee_id)"},
        {"idx_documents_parent", "documents(parent_document_id)"},
        {"idx_documents_customer", "documents(work_order_customer_id)"},
        {"idx_documents_owner", "documents(work_order_owner_id)"},
        {"idx_import_logs_type", "import_logs(import_type)"},
        {"idx_error_logs_created", "error_logs(created_at)"},
        {"idx_error_logs_category", "error_logs(category)"},
        {"idx_sync_outbox_created", "sync_outbox(created_at)"},
        {"idx_documents_dirty", "documents(dirty)"},
        {"idx_defects_dirty", "defects(dirty)"},
        {"idx_photos_dirty", "document_photos(dirty)"},
        {"idx_photos_content_hash", "document_photos(content_hash)"},
        {"idx_signatures_content_hash", "signatures(content_hash)"},
        {"idx_generated_files_content_hash", "generated_files(content_hash)"},
        {"idx_document_photos_file_transfer", "document_photos(id) partial"},
        {"idx_signatures_file_transfer", "signatures(id) partial"},
        {"idx_generated_files_file_transfer", "generated_files(id) partial"},
        {"idx_sync_outbox_entity", "sync_outbox(entity_table,entity_id) unique"},
        {"idx_companies_without_org", "companies(org_id) partial"},
        {"idx_clients_without_org", "clients(org_id) partial"},
        {"idx_equipment_without_org", "equipment(org_id) partial"},
        {"idx_employees_without_org", "employees(org_id) partial"},
        {"idx_responsibles_without_org", "responsibles(org_id) partial"},
        {"idx_defect_templates_without_org", "defect_templates(org_id) partial"},
        {"idx_defect_categories_without_org", "defect_categories(org_id) partial"},
        {"idx_repair_object_types_without_org", "repair_object_types(org_id) partial"},
        {"idx_parts_without_org", "parts(org_id) partial"},
        {"idx_documents_without_org", "documents(org_id) partial"},
        {"idx_defects_without_org", "defects(org_id) partial"},
        {"idx_inspection_stages_without_org", "inspection_stages(org_id) partial"},
        {"idx_work_order_operations_without_org", "work_order_operations(org_id) partial"},
        {"idx_work_order_cost_lines_without_org", "work_order_cost_lines(org_id) partial"},
        {"idx_work_order_materials_without_org", "work_order_materials(org_id) partial"},
        {"idx_work_order_periods_without_org", "work_order_periods(org_id) partial"},
        {"idx_document_photos_without_org", "document_photos(org_id) partial"},
        {"idx_signatures_without_org", "signatures(org_id) partial"},
        {"idx_generated_files_without_org", "generated_files(org_id) partial"},
        {"idx_photo_annotations_without_org", "photo_annotations(org_id) partial"},
    };
    // Insert replaces the value of an existing key, so a name listed twice above would keep its
    // last row without any notice.
    QMap<QString, QString> result;
    for (const auto& row : rows) {
        result.insert(QString::fromUtf8(row[0]), QString::fromUtf8(row[1]));
    }
    return result;
}

// Takes in whatever sqlite_master calls a table, with no filter on names, so SQLite's own
// sqlite_sequence would appear if a table used AUTOINCREMENT. For plain ASCII names the SQL order
// equals the key order of a QMap.
QStringList tableNames(DatabaseConnection& db) {
    QStringList names;
    for (const SqlRow& row : db.query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        names.append(row.text("name"));
    }
    return names;
}

QStringList columnNames(DatabaseConnection& db, const QString& table) {
    QStringList names;
    for (const SqlRow& row : db.query(QStringLiteral("PRAGMA table_info(\"%1\")").arg(table))) {
        names.append(row.text("name"));
    }
    return names;
}

// Describes each column as name, type, notnull, default and pk. A column declared "id TEXT PRIMARY
// KEY" becomes "id TEXT 0 - 1": SQLite reports notnull 0 unless NOT NULL is written, and pk is the
// position within the key, 0 for other columns.
QStringList columnShapes(DatabaseConnection& db, const QString& table) {
    QStringList shapes;
    for (const SqlRow& row : db.query(QStringLiteral("PRAGMA table_info(\"%1\")").arg(table))) {
        // A column without a default has NULL in dflt_value, shown as "-". A real default of that
        // character stays distinct, since SQLite returns the default as SQL text with its quotes.
        shapes.append(QStringList{row.text("name"), row.text("type"), row.text("notnull"),
                                  row.textOr("dflt_value", "-"), row.text("pk")}
                          .join(' '));
    }
    // Sorting removes the column order, so a table created whole and one extended column by column
    // give equal lists when their columns agree.
    shapes.sort();
    return shapes;
}

// Describes the indexes in the form expectedIndexes() uses. The name filter leaves out the
// sqlite_autoindex_ entries SQLite makes for PRIMARY KEY and UNIQUE constraints, which no CREATE
// INDEX statement names.
QMap<QString, QString> indexes(DatabaseConnection& db) {
    QMap<QString, QString> result;
    for (const SqlRow& row :
         db.query("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%'")) {
        const QString name = row.text("name");
        QStringList columns;
        // index_info lists the key columns in their order within the index, and that order is kept
        // because (a,b) and (b,a) serve different lookups.
        for (const SqlRow& column : db.query(QStringLiteral("PRAGMA index_info(\"%1\")").arg(name))) {
            columns.append(column.text("name"));
        }
        const auto unique =
            db.queryOne(QStringLiteral("SELECT \"unique\", partial FROM pragma_index_list(?) WHERE name = ?"),
                        {row.text("tbl_name"), name});
        // For idx_sync_outbox_entity this gives "sync_outbox(entity_table,entity_id)", and the
        // unique flag then adds " unique".
        QString text = row.text("tbl_name") + "(" + columns.join(',') + ")";
        if (unique && unique->int64("unique") != 0) {
            text += " unique";
        }
        // Records that a WHERE clause exists, not what it says: two partial indexes on the same
        // columns with different conditions give the same text.
        if (unique && unique->int64("partial") != 0) {
            text += " partial";
        }
        result.insert(name, text);
    }
    return result;
}

}  // namespace tobrin::test
