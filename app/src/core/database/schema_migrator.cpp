/*
 * Brings a SQLite database to the table layout this build expects. There are three ways in:
 * createSchema fills a new file, upgradeSchema runs the numbered steps an older file still needs,
 * and verifySchema checks a file and mends what is absent, or just repairs rows when the file
 * carries a valid check mark. They share the same building blocks, which look before they act, so
 * repeating one on a finished table changes nothing. Column names read from the file are cached
 * per table in columns_, and schema changes go through createTable and addColumn so that the cache
 * stays true. Tables come first, then added columns, then row repairs, indexes and triggers.
 */
#include "core/database/schema_migrator.h"

#include "core/app_error.h"
#include "core/database/database_connection.h"
#include "core/database/database_schema.h"
#include "core/database/pdf_currency_queue.h"
#include "schema_source_hash.h"

namespace tobrin {

// The given time is used by repairSyncRows, for generated_files rows when that table has no
// created_at column to take a time from.
SchemaMigrator::SchemaMigrator(SqlSession& session, QString now) : session_(session), now_(std::move(now)) {}

bool SchemaMigrator::tableExists(const QString& table) {
    return session_.queryOne(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?"),
                             {table})
        .has_value();
}

QStringList SchemaMigrator::columnNames(const QString& table) {
    const auto known = columns_.find(table);
    if (known != columns_.end()) {
        return known->second;
    }
    QStringList names;
    for (const SqlRow& row : session_.query(QStringLiteral("PRAGMA table_info(%1)").arg(DatabaseSchema::quoted(table)))) {
        names.append(row.text(QStringLiteral("name")));
    }
    columns_.emplace(table, names);
    return names;
}

// SQLite has no IF NOT EXISTS for ADD COLUMN, so the name is looked up first, with letter case
// counting. The table must exist: for an absent one the lookup finds no columns and SQLite rejects
// the ALTER TABLE. A definition with NOT NULL also needs a default other than null, or SQLite
// refuses it.
void SchemaMigrator::addColumn(const QString& table, const QString& definition) {
    const QString column = DatabaseSchema::columnNameOf(definition);
    if (columnNames(table).contains(column)) {
        return;
    }
    session_.execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(DatabaseSchema::quoted(table), definition));
    // Keeps the cache in step, so a later call for the same column in this run finds it and does
    // not alter the table twice.
    columns_[table].append(column);
}

void SchemaMigrator::addColumns(const QString& table, const QStringList& definitions) {
    for (const QString& definition : definitions) {
        addColumn(table, definition);
    }
}

// These columns have no default, so rows already in the table get null in them.
void SchemaMigrator::addTextColumns(const QString& table, const QStringList& names) {
    for (const QString& name : names) {
        addColumn(table, name + QStringLiteral(" TEXT"));
    }
}

// The look-up first means that a table with nothing to repair is only read: an UPDATE takes
// SQLite's write lock even when it matches no row. The assignment should make the condition false,
// otherwise the same rows are written again at each run. Both texts go into the SQL as they are,
// so pass fixed fragments and no user input.
void SchemaMigrator::repairWhere(const QString& table, const QString& assignments, const QString& condition) {
    const QString quoted = DatabaseSchema::quoted(table);
    if (!session_.queryOne(QStringLiteral("SELECT 1 FROM %1 WHERE %2 LIMIT 1").arg(quoted, condition))) {
        return;
    }
    session_.execute(QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(quoted, assignments, condition));
}

// A table that is there already keeps the columns it has, whatever the present definition says. A
// new column for existing files therefore needs an addColumn call as well as a change to the
// definition.
void SchemaMigrator::createTable(const QString& table, bool withForeignKeys) {
    session_.execute(DatabaseSchema::createTableSql(DatabaseSchema::table(table), withForeignKeys));
    columns_.erase(table);  // made now, or there already: read again when asked
}

void SchemaMigrator::createWorkOrderTables() {
    for (const char* table :
         {"work_order_operations", "work_order_cost_lines", "work_order_materials", "work_order_periods"}) {
        createTable(QString::fromLatin1(table));
    }
}

void SchemaMigrator::createPhotoAnnotationsTable() { createTable(QStringLiteral("photo_annotations")); }

void SchemaMigrator::createClosedTestingTables() {
    for (const char* table : {"error_logs", "test_scenario_progress", "test_ratings"}) {
        createTable(QString::fromLatin1(table));
    }
}

void SchemaMigrator::createEmployeesTable() { createTable(QStringLiteral("employees")); }

void SchemaMigrator::addEmployeeManagementColumns() {
    const QString table = QStringLiteral("employees");
    if (!tableExists(table)) {
        return;
    }
    // SQLite gives existing rows the default of an added column, so employees entered before this
    // count as active and not primary.
    addColumns(table, {"email TEXT", "comment TEXT", "registration_code TEXT", "is_active INTEGER NOT NULL DEFAULT 1",
                       "is_primary INTEGER NOT NULL DEFAULT 0", "revoked_at TEXT"});
}

void SchemaMigrator::createResponsiblesTable() { createTable(QStringLiteral("responsibles")); }

void SchemaMigrator::createDefectCategoriesTable() {
    const QString table = QStringLiteral("defect_categories");
    // Must be asked before createTable, after which the answer would be yes in each case. Seeding
    // only a table made just now keeps a category that was deleted later from coming back at the
    // next open.
    const bool existed = tableExists(table);
    createTable(table);
    if (existed) {
        return;
    }
    QStringList rows;
    SqlParams params;
    const auto& seeds = DatabaseSchema::defectCategorySeeds();
    const QString time = DatabaseSchema::builtinRowTime();
    // The id comes from the position in the list, so reordering the seeds would give a name
    // another id in new files than in existing ones. All rows go in with one statement: 3 seeds
    // make 3 groups and 12 parameters. The list must not be empty, since VALUES without a row is
    // not valid SQL.
    for (size_t i = 0; i < seeds.size(); ++i) {
        rows.append(QStringLiteral("(?, ?, ?, ?)"));
        params.insert(params.end(),
                      {DatabaseSchema::defectCategorySeedId(static_cast<int>(i)), seeds[i].name, time, time});
    }
    session_.execute(
        QStringLiteral("INSERT INTO defect_categories (id, name, created_at, updated_at) VALUES ") + rows.join(", "),
        params);
}

void SchemaMigrator::createRepairObjectTypesTable() { createTable(QStringLiteral("repair_object_types")); }

void SchemaMigrator::createPartsTable() { createTable(QStringLiteral("parts")); }

void SchemaMigrator::createSyncTables() {
    createTable(QStringLiteral("sync_outbox"));
    // Made here because createIndexes builds plain indexes, while this one must be unique.
    const IndexSchema& index = DatabaseSchema::outboxEntityIndex();
    session_.execute(
        QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1 ON %2(%3)").arg(index.name, index.table, index.columns));
    for (const char* table :
         {"sync_row_bases", "sync_deferred_rows", "sync_lost_fields", "sync_received_values",
          "drafts_made_here", "peer_received_documents", "deletions_made_here"}) {
        createTable(QString::fromLatin1(table));
    }
    // Without a declared type SQLite converts nothing on storing: the text '5' stays text and the
    // number 5 stays a number.
    addColumn(QStringLiteral("sync_lost_fields"), QStringLiteral("lost_value"));
    // The assignment below runs only in the run that adds the column; afterwards, a loss stored
    // without an account is left as it is. If app_settings has no owner entry, the subquery gives
    // null and the rows stay without an account.
    if (!columnNames(QStringLiteral("sync_lost_fields")).contains(QStringLiteral("account"))) {
        addColumn(QStringLiteral("sync_lost_fields"), QStringLiteral("account TEXT"));
        // What was kept before losses knew their account belongs to the account that owns the device.
        session_.execute(QStringLiteral(
            "UPDATE sync_lost_fields SET account = (SELECT value FROM app_settings WHERE key = "
            "'device_owner_account')"));
    }
    // Comes after the loop above, since it writes into sync_row_bases and sync_deferred_rows. It
    // also reads app_settings, which step 5 or createSchema must have made.
    moveSyncBookkeepingOutOfSettings();
}

void SchemaMigrator::moveSyncBookkeepingOutOfSettings() {
    // Bases and waiting pulled rows were once kept as settings ("sync_base:" / "sync_deferred:" + table + "|"
    // + id, the entry as JSON). They move once into their own tables; an entry that cannot be read is
    // dropped (a row without a base is merged as such; a waiting row comes again with the next full pull).
    // The key range is read through the settings' key, so an open without such entries costs one look-up.
    const auto moved = [&](const QString& prefix) {
        // The character ';' follows ':' directly, so the range from 'sync_base:' up to
        // 'sync_base;' holds exactly the keys that begin with 'sync_base:'. SQL counts text
        // positions from 1, hence the size plus 2: 'sync_base' has 9 characters, the colon is the
        // 10th and the table name starts at 11. An instr result above 1 demands a table name that
        // is not empty. The json_valid test stands ahead of json_type, which raises an error on
        // malformed text.
        return QStringLiteral("FROM app_settings WHERE key >= '%1:' AND key < '%1;' AND instr(substr(key, %2), '|') > 1 "
                              "AND json_valid(value) AND json_type(value, '$.server_rev') = 'integer' AND "
                              "json_type(value, '$.data') = 'object'")
            .arg(prefix)
            .arg(prefix.size() + 2);
    };
    const QString bases = QStringLiteral("sync_base");
    const QString deferred = QStringLiteral("sync_deferred");
    if (session_.queryOne(QStringLiteral("SELECT key FROM app_settings WHERE key >= 'sync_base:' AND key < "
                                         "'sync_base;' LIMIT 1"))) {
        // For the key 'sync_base:parts|p1', start is 11 and the rest is 'parts|p1' with the bar at
        // 6. The table is the 5 characters from 11, 'parts', and the id begins at 11 + 6 = 17,
        // 'p1'. Only the first bar separates, so an id may itself contain one.
        const int start = static_cast<int>(bases.size()) + 2;
        session_.execute(
            QStringLiteral("INSERT OR REPLACE INTO sync_row_bases (table_name, row_id, server_rev, data) SELECT "
                           "substr(key, %1, instr(substr(key, %1), '|') - 1), "
                           "substr(key, %1 + instr(substr(key, %1), '|')), json_extract(value, '$.server_rev'), "
                           "json_extract(value, '$.data') %2")
                .arg(start)
                .arg(moved(bases)));
        // Has to follow the insert, which reads the same rows. It covers the whole key range
        // without the JSON tests, and that is how unreadable entries are dropped and why the next
        // open finds nothing to move.
        session_.execute(
            QStringLiteral("DELETE FROM app_settings WHERE key >= 'sync_base:' AND key < 'sync_base;'"));
    }
    if (session_.queryOne(QStringLiteral("SELECT key FROM app_settings WHERE key >= 'sync_deferred:' AND key < "
                                         "'sync_deferred;' LIMIT 1"))) {
        // 'sync_deferred' has 13 characters, so the table name starts at 15. Unlike the bases, a
        // waiting row also keeps the updated_at of its setting.
        const int start = static_cast<int>(deferred.size()) + 2;
        session_.execute(
            QStringLiteral("INSERT OR REPLACE INTO sync_deferred_rows (table_name, row_id, server_rev, data, "
                           "updated_at) SELECT substr(key, %1, instr(substr(key, %1), '|') - 1), "
                           "substr(key, %1 + instr(substr(key, %1), '|')), json_extract(value, '$.server_rev'), "
                           "json_extract(value, '$.data'), updated_at %2")
                .arg(start)
                .arg(moved(deferred)));
        session_.execute(
            QStringLiteral("DELETE FROM app_settings WHERE key >= 'sync_deferred:' AND key < 'sync_deferred;'"));
    }
}

void SchemaMigrator::addPartyReferenceDocumentColumns() {
    addTextColumns(QStringLiteral("documents"),
                   {"responsible_id", "employee_id", "external_employee_name", "external_employee_position",
                    "external_employee_phone", "external_employee_comment"});
}

void SchemaMigrator::addDocumentLineageColumn() {
    addTextColumns(QStringLiteral("documents"), {"parent_document_id"});
}

// The documents table must exist. verifySchema checks that before it calls this and the other
// methods that add document columns; the upgrade steps do not check.
void SchemaMigrator::addWorkOrderDocumentColumns() {
    addTextColumns(QStringLiteral("documents"),
                   {"work_order_request_date", "work_order_customer_id", "work_order_customer_contact",
                    "work_order_owner_id", "work_order_owner_contact", "work_order_executor_contact",
                    "work_order_brand", "work_order_machine_type_model_article",
                    "work_order_chassis_or_serial_number", "work_order_operating_hours",
                    "work_order_client_reported_issue", "work_order_note"});
}

void SchemaMigrator::addWorkOrderContactPhoneColumns() {
    addTextColumns(QStringLiteral("documents"), {"work_order_customer_phone", "work_order_owner_phone"});
}

void SchemaMigrator::addWorkOrderServiceMechanicColumns() {
    addTextColumns(QStringLiteral("documents"),
                   {"work_order_service_mechanic_id", "work_order_service_mechanic_name",
                    "work_order_service_mechanic_position", "work_order_service_mechanic_phone"});
}

void SchemaMigrator::addWorkCompletionDocumentColumns() {
    addTextColumns(QStringLiteral("documents"), {"completion_works", "completion_cost", "completion_period"});
}

void SchemaMigrator::addActDocumentColumns() {
    addTextColumns(QStringLiteral("documents"),
                   {"act_warranty_work", "act_paid_work", "act_start_date", "act_end_date", "act_commissioning_date",
                    "act_warranty_period_from", "act_warranty_period_to"});
}

// Callers run createWorkOrderTables first, because adding a column to an absent
// work_order_materials would fail.
void SchemaMigrator::addMaterialPartLinkColumn() {
    addTextColumns(QStringLiteral("work_order_materials"), {"part_id"});
}

void SchemaMigrator::addCompanyBrandingColumns() {
    const QString table = QStringLiteral("companies");
    // Companies already in the file start with is_active 0, the opposite of the employees'
    // default. The repair that follows reads the columns added here, so the two cannot change
    // places.
    addColumns(table, {"inn TEXT", "logo_original_path TEXT", "logo_optimized_path TEXT", "logo_type TEXT",
                       "brand_primary_color TEXT", "brand_accent_color TEXT", "is_active INTEGER NOT NULL DEFAULT 0"});
    repairCompanyBrandingRows();
}

// Fills the newer columns from the older ones and touches only nulls, so a value set since then is
// kept; an empty text counts as set. With brand_primary_color and primary_color both null, the
// result is '#071B3A'; with primary_color '#112233' it is that colour. The other copies have no
// fallback, so a null source leaves the target null.
void SchemaMigrator::repairCompanyBrandingRows() {
    const QString table = QStringLiteral("companies");
    repairWhere(table, QStringLiteral("inn = registration_number"), QStringLiteral("inn IS NULL"));
    repairWhere(table, QStringLiteral("logo_optimized_path = logo_path"), QStringLiteral("logo_optimized_path IS NULL"));
    repairWhere(table, QStringLiteral("logo_type = 'unknown'"), QStringLiteral("logo_type IS NULL"));
    repairWhere(table, QStringLiteral("brand_primary_color = COALESCE(primary_color, '#071B3A')"),
                QStringLiteral("brand_primary_color IS NULL"));
    repairWhere(table, QStringLiteral("brand_accent_color = COALESCE(secondary_color, '#1E88E5')"),
                QStringLiteral("brand_accent_color IS NULL"));
}

// Runs in several upgrade steps, some of which come before later tables are made, so absent tables
// are passed over and the steps that make a table call this again. The blocks after the loop look
// only in the list of synchronised tables found here; a table outside that list gets none of their
// columns.
void SchemaMigrator::addSyncColumns() {
    QStringList existing;
    for (const QString& table : DatabaseSchema::synchronisedTables()) {
        if (tableExists(table)) {
            existing.append(table);
            addColumns(table, DatabaseSchema::syncColumns());
            // What the row's version knows of the changes made to it, device by device (see ChangeRecorder).
            addColumn(table, QStringLiteral("change_knowledge TEXT"));
        }
    }
    if (existing.contains(QStringLiteral("generated_files"))) {
        // An added column cannot take its default from another column, so existing rows hold null
        // here until repairSyncRows fills them at the end.
        addColumn(QStringLiteral("generated_files"), QStringLiteral("updated_at TEXT"));
        addColumn(QStringLiteral("generated_files"), QStringLiteral("printed_state TEXT"));
    }
    if (existing.contains(QStringLiteral("employees"))) {
        addColumn(QStringLiteral("employees"), QStringLiteral("account_user_id TEXT"));
    }
    for (const QString& table : DatabaseSchema::documentFamilyTables()) {
        if (existing.contains(table)) {
            addColumn(table, DatabaseSchema::authorColumn());
        }
    }
    if (existing.contains(QStringLiteral("documents"))) {
        addColumn(QStringLiteral("documents"), QStringLiteral("server_document_number TEXT"));
        // The zones (minutes east of UTC) the creation and the last change were written in; none for a
        // time written before they were kept.
        addColumn(QStringLiteral("documents"), QStringLiteral("created_at_offset INTEGER"));
        addColumn(QStringLiteral("documents"), QStringLiteral("updated_at_offset INTEGER"));
    }
    for (const QString& table : DatabaseSchema::blobTables()) {
        if (existing.contains(table)) {
            addColumns(table, DatabaseSchema::blobColumns());
        }
    }
    repairSyncRows(existing);
}

// Expects tables that have their sync columns already, since it reads org_id without checking for
// it. addSyncColumns has just added them; repairRows relies on the full check recorded by the
// mark.
void SchemaMigrator::repairSyncRows(const QStringList& existing) {
    for (const QString& table : existing) {
        repairWhere(table, QStringLiteral("org_id = 'local-default'"), QStringLiteral("org_id IS NULL"));
    }
    if (existing.contains(QStringLiteral("generated_files")) &&
        session_.queryOne(QStringLiteral("SELECT 1 FROM generated_files WHERE updated_at IS NULL LIMIT 1"))) {
        // The row's own creation time is preferred; the time of this run is the stand-by for a
        // table without that column.
        if (columnNames(QStringLiteral("generated_files")).contains(QStringLiteral("created_at"))) {
            session_.execute(QStringLiteral("UPDATE generated_files SET updated_at = created_at WHERE updated_at IS NULL"));
        } else {
            session_.execute(QStringLiteral("UPDATE generated_files SET updated_at = ? WHERE updated_at IS NULL"), {now_});
        }
    }
}

// Adds builtin_key itself, but the insert also names rev, dirty and deleted_at; createSchema and
// verifySchema therefore run addSyncColumns beforehand.
void SchemaMigrator::seedBuiltinRepairObjectTypes() {
    const QString table = QStringLiteral("repair_object_types");
    if (!tableExists(table)) {
        return;
    }
    addColumn(table, QStringLiteral("builtin_key TEXT"));
    insertBuiltinRepairObjectTypes();
}

// OR IGNORE passes over a row that would clash with a unique key, so a built-in type already in
// the file keeps its name and its deletion mark. Rows go in with dirty 0, as there is no local
// change to send.
void SchemaMigrator::insertBuiltinRepairObjectTypes() {
    const QString time = DatabaseSchema::builtinRowTime();
    SqlStatement insert = session_.prepare(QStringLiteral(
        "INSERT OR IGNORE INTO repair_object_types (id, name, builtin_key, created_at, updated_at, rev, dirty, "
        "deleted_at) VALUES (?, ?, ?, ?, ?, 0, 0, NULL)"));
    for (const SeedRow& seed : DatabaseSchema::builtinRepairObjectTypes()) {
        // SQLite does not accept new bindings on a statement that has run until it is reset.
        insert.reset();
        insert.bindAll({DatabaseSchema::builtinRepairObjectTypeId(seed.key), seed.name, seed.key, time, time});
        insert.run();
    }
}

// Without the outbox there is no telling an edited seed from an untouched one, and the query below
// would fail on the absent table.
void SchemaMigrator::markUntouchedSeedsClean() {
    if (!tableExists(QStringLiteral("sync_outbox"))) {
        return;
    }
    const struct {
        QString table;
        // The prefix is cut from a sample id: for the categories the last character of seed 0's id
        // is taken off, for the object types the key is left empty. This relies on the index or
        // key standing at the end of the id, with index 0 written as one character.
        QString idPrefix;
    } seeded[] = {
        {QStringLiteral("defect_categories"), DatabaseSchema::defectCategorySeedId(0).chopped(1)},
        {QStringLiteral("repair_object_types"), DatabaseSchema::builtinRepairObjectTypeId(QString())},
    };
    for (const auto& [table, prefix] : seeded) {
        if (!tableExists(table) || !columnNames(table).contains(QStringLiteral("dirty"))) {
            // The id is compared through substr because LIKE would read an underscore in the
            // prefix as a wildcard.
            continue;
        }
        // Changed with nothing queued is what seeding leaves; an edit always queues its row.
        session_.execute(QStringLiteral("UPDATE %1 SET dirty = 0 WHERE dirty = 1 AND substr(id, 1, ?) = ? AND "
                                        "NOT EXISTS (SELECT 1 FROM sync_outbox o WHERE o.entity_table = ? "
                                        "AND o.entity_id = %1.id)")
                             .arg(DatabaseSchema::quoted(table)),
                         {prefix.size(), prefix, table});
        // A row never edited here nor received (revision 0, no server revision) carries the built-in time,
        // also when an earlier version seeded it with the time of seeding.
        const QString time = DatabaseSchema::builtinRowTime();
        session_.execute(
            QStringLiteral("UPDATE %1 SET created_at = ?1, updated_at = ?1 WHERE substr(id, 1, ?2) = ?3 "
                           "AND COALESCE(rev, 0) = 0 AND server_rev IS NULL AND "
                           "(created_at IS NOT ?1 OR updated_at IS NOT ?1)")
                .arg(DatabaseSchema::quoted(table)),
            {time, prefix.size(), prefix});
    }
}

// Gives a document without a general comment the first one found on its general photos, those tied
// to neither a defect nor an inspection stage. The photo keeps its own comment. Blank comments are
// passed over: with '  ' at sort_order 0 and 'Rust' at 1, the document gets 'Rust'.
void SchemaMigrator::moveGeneralPhotoCommentToDocument() {
    if (!tableExists(QStringLiteral("document_photos"))) {
        return;
    }
    const QStringList photoColumns = columnNames(QStringLiteral("document_photos"));
    // The query names these columns, so with one of them absent nothing is copied.
    for (const char* needed : {"comment", "defect_id", "inspection_stage_id"}) {
        if (!photoColumns.contains(QLatin1String(needed))) {
            return;
        }
    }
    const QString notDeleted = photoColumns.contains(QStringLiteral("deleted_at"))
                                   ? QStringLiteral(" AND p.deleted_at IS NULL")
                                   : QString();
    const QString generalPhoto =
        QStringLiteral("p.document_id = documents.id AND p.defect_id IS NULL AND p.inspection_stage_id IS NULL") +
        notDeleted + QStringLiteral(" AND p.comment IS NOT NULL AND TRIM(p.comment) <> ''");
    // The EXISTS test keeps documents without a suitable photo out of the update; without it the
    // subquery would give null and their rows would be rewritten for nothing.
    session_.execute(QStringLiteral("UPDATE documents SET general_photo_comment = "
                                    "(SELECT p.comment FROM document_photos p WHERE %1 "
                                    "ORDER BY p.sort_order, p.created_at LIMIT 1) "
                                    "WHERE (general_photo_comment IS NULL OR TRIM(general_photo_comment) = '') "
                                    "AND EXISTS (SELECT 1 FROM document_photos p WHERE %1)")
                         .arg(generalPhoto));
}

// Can be called after any step: an index whose table or columns are not there yet is skipped, and
// a later call makes it. IF NOT EXISTS goes by name alone, so a changed definition under an old
// name does not reach files that have the index.
void SchemaMigrator::createIndexes() {
    QSet<QString> tables;
    for (const SqlRow& row : session_.query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"))) {
        tables.insert(row.text(QStringLiteral("name")));
    }
    QHash<QString, QStringList> columnsByTable;
    for (const IndexSchema& index : DatabaseSchema::indexes()) {
        if (!tables.contains(index.table)) {
            continue;
        }
        auto found = columnsByTable.find(index.table);
        if (found == columnsByTable.end()) {
            found = columnsByTable.insert(index.table, columnNames(index.table));
        }
        bool complete = true;
        // The columns used in the WHERE part of a partial index are checked along with the indexed
        // ones. The entries must be plain column names: 'created_at DESC' would match no column
        // and the index would be left out without notice.
        for (const QString& part : index.columns.split(QLatin1Char(',')) + index.whereColumns) {
            if (!found->contains(part.trimmed())) {
                complete = false;
                break;
            }
        }
        if (complete) {
            QString sql =
                QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2(%3)").arg(index.name, index.table, index.columns);
            if (!index.where.isEmpty()) {
                sql += QStringLiteral(" WHERE ") + index.where;
            }
            session_.execute(sql);
        }
    }
}

// The order matters. addSyncColumns sees only tables that exist by then, createSyncTables reads
// app_settings, seeding needs the sync columns, and the indexes need both tables and columns. The
// triggers are installed last, so the rows seeded before do not fire them. No check mark is
// written here, so the first verifySchema on the file does the full check.
void SchemaMigrator::createSchema() {
    for (const char* table : {"companies", "clients", "equipment", "defect_templates", "documents",
                              "document_counters", "defects", "inspection_stages"}) {
        createTable(QString::fromLatin1(table));
    }
    createWorkOrderTables();
    createTable(QStringLiteral("document_photos"));
    createPhotoAnnotationsTable();
    for (const char* table : {"signatures", "generated_files", "import_logs", "app_settings", "file_hashes"}) {
        createTable(QString::fromLatin1(table));
    }
    createClosedTestingTables();
    createEmployeesTable();
    addEmployeeManagementColumns();
    createResponsiblesTable();
    createDefectCategoriesTable();
    createRepairObjectTypesTable();
    createPartsTable();
    addPartyReferenceDocumentColumns();
    addDocumentLineageColumn();
    addSyncColumns();
    createSyncTables();
    seedBuiltinRepairObjectTypes();
    createIndexes();
    createTable(PdfCurrencyQueue::tableName());
    createTable(PdfCurrencyQueue::approvalsTableName());
    PdfCurrencyQueue::installTriggers(session_);
}

// Ascending up to 24, then descending from 30 to 25. For a file from before version 26 this means
// that steps 29 and 27 can come before step 26 makes repair_object_types, and then do nothing;
// verifySchema seeds the built-in types in that case. A new step needs an entry here and a case in
// runUpgradeStep.
const std::vector<int>& SchemaMigrator::upgradeOrder() {
    static const std::vector<int> order = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                           17, 18, 19, 20, 21, 22, 23, 24, 30, 29, 28, 27, 26, 25};
    return order;
}

// A step runs when the file's version is below its bound. Version 22 runs 23, 24 and then 30 down
// to 25; version 28 runs 30 and 29; version 30 runs none.
void SchemaMigrator::upgradeSchema(int oldVersion) {
    for (const int bound : upgradeOrder()) {
        if (oldVersion < bound) {
            runUpgradeStep(bound);
        }
    }
}

// The steps build tables from the present definitions, not from those of their time, so a table
// made by an early step may already hold what a later step wants to add. This works because
// addColumn passes over columns that are there, and each new step must tolerate the same.
void SchemaMigrator::runUpgradeStep(int bound) {
    const QString documents = QStringLiteral("documents");
    switch (bound) {
        case 2:
            addTextColumns(documents, {"responsible_person_email", "responsible_person_comment", "employee_email",
                                       "employee_comment", "general_photo_comment"});
            addColumn(QStringLiteral("defects"), QStringLiteral("sort_order INTEGER NOT NULL DEFAULT 0"));
            addColumn(QStringLiteral("inspection_stages"), QStringLiteral("sort_order INTEGER NOT NULL DEFAULT 0"));
            createTable(QStringLiteral("document_counters"));
            // The columns added above start at 0 in existing rows, so defect number 7 gets
            // sort_order 7 and the order shown by number is kept. An order other than 0 is left
            // alone.
            session_.execute(QStringLiteral("UPDATE defects SET sort_order = number WHERE sort_order = 0"));
            session_.execute(QStringLiteral("UPDATE inspection_stages SET sort_order = number WHERE sort_order = 0"));
            createIndexes();
            break;
        case 3:
            // A table made here stays without its foreign keys, since a later createTable leaves
            // an existing table as it is.
            createTable(QStringLiteral("document_photos"), false);
            createTable(QStringLiteral("generated_files"), false);
            createPhotoAnnotationsTable();
            createIndexes();
            break;
        case 4:
            createTable(QStringLiteral("import_logs"));
            addColumns(QStringLiteral("import_logs"),
                       {"file_name TEXT", "rows_updated INTEGER NOT NULL DEFAULT 0",
                        "rows_skipped INTEGER NOT NULL DEFAULT 0", "duplicate_mode TEXT", "error_report_path TEXT"});
            createIndexes();
            break;
        case 5:
            createTable(QStringLiteral("app_settings"));
            break;
        case 6:
            addColumns(QStringLiteral("document_photos"),
                       {"optimized_path TEXT", "width INTEGER", "height INTEGER", "file_size INTEGER"});
            createIndexes();
            break;
        case 7:
            createPhotoAnnotationsTable();
            createIndexes();
            break;
        case 8:
            addColumn(QStringLiteral("signatures"), QStringLiteral("signed_at TEXT"));
            createIndexes();
            break;
        case 9:
            for (const char* table : {"companies", "clients", "equipment", "defect_templates", "documents"}) {
                // Rows from before this step count as not being demo data.
                addColumn(QString::fromLatin1(table), QStringLiteral("is_demo INTEGER NOT NULL DEFAULT 0"));
            }
            createIndexes();
            break;
        case 10:
            addTextColumns(documents, {"repair_object_type", "repair_object_custom_type", "repair_object_name",
                                       "repair_object_comment"});
            createIndexes();
            break;
        case 11:
            createClosedTestingTables();
            createIndexes();
            break;
        case 12:
            addCompanyBrandingColumns();
            createIndexes();
            break;
        case 13:
            addWorkOrderDocumentColumns();
            createWorkOrderTables();
            createIndexes();
            break;
        case 14:
            addWorkCompletionDocumentColumns();
            break;
        case 15:
            addWorkOrderContactPhoneColumns();
            break;
        case 16:
            createEmployeesTable();
            createIndexes();
            break;
        case 17:
            addWorkOrderServiceMechanicColumns();
            break;
        case 18:
            addActDocumentColumns();
            break;
        case 19:
            // createSyncTables moves old entries out of app_settings, which step 5 provides for
            // the oldest files.
            addSyncColumns();
            createSyncTables();
            createIndexes();
            break;
        case 20:
            createResponsiblesTable();
            addEmployeeManagementColumns();
            addPartyReferenceDocumentColumns();
            addSyncColumns();
            createIndexes();
            break;
        case 21:
            // The new table has to come before addSyncColumns, which would otherwise pass it over,
            // and the indexes come last because they may cover the columns just added. Steps 23
            // and 26 keep the same order.
            createDefectCategoriesTable();
            addSyncColumns();
            createIndexes();
            break;
        case 22:
            addDocumentLineageColumn();
            createIndexes();
            break;
        case 23:
            createPartsTable();
            addSyncColumns();
            createIndexes();
            break;
        case 24:
            // Repeats the work of step 13, so that work_order_materials is there for the column
            // added next.
            createWorkOrderTables();
            addMaterialPartLinkColumn();
            createIndexes();
            break;
        case 30:
            if (tableExists(QStringLiteral("employees"))) {
                addColumn(QStringLiteral("employees"), QStringLiteral("account_user_id TEXT"));
            }
            break;
        case 29:
            seedBuiltinRepairObjectTypes();
            break;
        case 28:
            addSyncColumns();
            break;
        case 27:
            if (tableExists(QStringLiteral("repair_object_types"))) {
                // Goes by the id alone, so a row with this prefix is deleted even if it was
                // edited; types stored under other ids stay.
                session_.execute(
                    QStringLiteral("DELETE FROM repair_object_types WHERE id LIKE 'seed_repair_object_type_%'"));
            }
            break;
        case 26:
            createRepairObjectTypesTable();
            addSyncColumns();
            createIndexes();
            break;
        case 25:
            moveGeneralPhotoCommentToDocument();
            break;
        default:
            // Reached when upgradeOrder names a bound that has no case here, so an incomplete new
            // step fails loudly instead of being skipped.
            throw ArgumentError(QStringLiteral("No upgrade step has the bound %1").arg(bound));
    }
}

// The structural checks below read every table's columns, its indexes and the triggers' texts: most of
// the cost of an open, to find nothing to do in nearly every open. After a full check the file keeps a
// mark (table schema_check_mark, one row): the hash of the source texts this check is made of
// (kSchemaSourceHash, worked out at build time from the schema's code, the project headers it includes
// and the sources behind them) and SQLite's schema cookie once the check was done. SQLite adds one to
// that cookie at every change of the schema (a table, a column, an index, a trigger made, changed or
// dropped, by this program or by hand), a copy made with the backup interface (every backup of this
// program) gets a cookie of its own, and the mark goes wherever the file goes. So when the stored hash is
// this build's and the stored cookie is the file's, the schema is exactly what this build's check left,
// and the structural checks are skipped. Anything else (no mark: a file of an older build; another
// build's hash; another cookie: a restored copy, a change by hand, another program's change) gets the
// full check, which then writes the mark. The repairs of rows run at every open either way: an older
// build may have written rows that need them into a file whose schema it did not change.
bool SchemaMigrator::checkedBefore() {
    // The query below would fail on an absent table. An existing but empty table gives no row,
    // which counts as not checked.
    if (!tableExists(QStringLiteral("schema_check_mark"))) {
        return false;
    }
    // The mark and the cookie in one statement: one reading of the file.
    const auto mark = session_.queryOne(
        QStringLiteral("SELECT source_hash = ? AND schema_version = (SELECT schema_version FROM "
                       "pragma_schema_version) AS same FROM schema_check_mark WHERE id = 1"),
        {QString::fromLatin1(kSchemaSourceHash)});
    return mark.has_value() && mark->int64(QStringLiteral("same")) == 1;
}

// The WHERE true in the statement changes no result: SQLite needs it to tell the ON CONFLICT
// clause from a join condition after a SELECT.
void SchemaMigrator::recordFullCheck() {
    // Making this table changes the schema cookie, so it must happen before the cookie is read;
    // writing the row does not change it. With the two swapped, the first mark would already be
    // out of date and the next open would check in full again.
    createTable(QStringLiteral("schema_check_mark"));
    // Written only when it differs: an open that changed nothing and finds its mark writes nothing.
    session_.execute(
        QStringLiteral("INSERT INTO schema_check_mark (id, source_hash, schema_version) SELECT 1, ?1, "
                       "schema_version FROM pragma_schema_version WHERE true ON CONFLICT (id) DO UPDATE SET "
                       "source_hash = excluded.source_hash, schema_version = excluded.schema_version WHERE "
                       "source_hash IS NOT excluded.source_hash OR schema_version IS NOT excluded.schema_version"),
        {QString::fromLatin1(kSchemaSourceHash)});
}

// The short path of verifySchema. It may change rows but no table, column, index or trigger, since
// that would move the cookie and make the mark worthless. It can name columns such as org_id and
// builtin_key without looking for them, because a matching mark means that the full check has left
// them in place.
void SchemaMigrator::repairRows() {
    // One query for the table names replaces a separate look-up for each synchronised table.
    QStringList tables;
    for (const SqlRow& row : session_.query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"))) {
        tables.append(row.text(QStringLiteral("name")));
    }
    if (tables.contains(QStringLiteral("companies"))) {
        repairCompanyBrandingRows();
    }
    QStringList existing;
    for (const QString& table : DatabaseSchema::synchronisedTables()) {
        if (tables.contains(table)) {
            existing.append(table);
        }
    }
    repairSyncRows(existing);
    moveSyncBookkeepingOutOfSettings();
    if (tables.contains(QStringLiteral("repair_object_types"))) {
        // The insert is called directly, without the step that adds builtin_key, as that column is
        // part of the checked schema.
        insertBuiltinRepairObjectTypes();
    }
    markUntouchedSeedsClean();
}

// Returns true when the full check ran and false when the mark allowed it to be skipped; the row
// repairs happen in both cases.
bool SchemaMigrator::verifySchema() {
    // The full path below does its row repairs inside addCompanyBrandingColumns, addSyncColumns
    // and createSyncTables. A new repair must be reachable from there and from repairRows, or
    // files on one of the two paths will not get it.
    if (checkedBefore()) {
        repairRows();
        return false;
    }
    if (tableExists(QStringLiteral("companies"))) {
        addCompanyBrandingColumns();
    }
    if (tableExists(QStringLiteral("documents"))) {
        addWorkOrderDocumentColumns();
        addWorkOrderContactPhoneColumns();
        addWorkOrderServiceMechanicColumns();
        addWorkCompletionDocumentColumns();
        addActDocumentColumns();
        addPartyReferenceDocumentColumns();
        addDocumentLineageColumn();
    }
    createWorkOrderTables();
    addMaterialPartLinkColumn();
    createClosedTestingTables();
    createPhotoAnnotationsTable();
    createEmployeesTable();
    addEmployeeManagementColumns();
    createResponsiblesTable();
    createDefectCategoriesTable();
    createRepairObjectTypesTable();
    createPartsTable();
    addSyncColumns();
    createSyncTables();
    createTable(QStringLiteral("file_hashes"));
    seedBuiltinRepairObjectTypes();
    // Needs the dirty column from addSyncColumns, the outbox from createSyncTables and the rows
    // seeded just before, so it cannot move further up.
    markUntouchedSeedsClean();
    createIndexes();
    createTable(PdfCurrencyQueue::tableName());
    createTable(PdfCurrencyQueue::approvalsTableName());
    PdfCurrencyQueue::installTriggers(session_);
    // Must stay the last step: a schema change made after it would alter the cookie, and the next
    // open would run the full check again.
    recordFullCheck();
    return true;
}

}  // namespace tobrin
