#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace tobrin {

// One table as a database at version 30 holds it: every column definition in order (the base columns
// followed by those that the sync, author and blob passes and a few other passes append), and its table
// constraints (composite primary key, foreign keys). A missing table is created with all its columns at
// once; the passes that follow then find their columns present, which gives the same table as creating
// the base and appending, without rewriting the schema once per column.
struct TableSchema {
    QString name;
    QStringList columns;      // "name TYPE constraints", in order
    QStringList constraints;  // "PRIMARY KEY (...)", "FOREIGN KEY (...) REFERENCES ..."
};

struct IndexSchema {
    QString name;
    QString table;
    QString columns;  // comma-separated, as written in CREATE INDEX
    bool unique = false;
    QString where;              // a partial index: the condition its rows meet ("" for every row)
    QStringList whereColumns;   // the columns `where` names
};

struct SeedRow {
    QString key;  // the id suffix or built-in key
    QString name;
};

// The schema of the one database file at version 30, as data that creation, verification, the
// diagnostics and the tests share. Table and column names that reach SQL text come from here only.
class DatabaseSchema {
public:
    static constexpr int kVersion = 30;
    static QString fileName();  // "tobrin_v0_001.sqlite"

    // The 28 tables in the order a new database creates them.
    static const std::vector<TableSchema>& tables();
    // The schema of `name`; throws ArgumentError for a table that is not part of the schema.
    static const TableSchema& table(const QString& name);
    static bool hasTable(const QString& name);
    // CREATE TABLE IF NOT EXISTS with all columns; without the FOREIGN KEY constraints when asked.
    static QString createTableSql(const TableSchema& table, bool withForeignKeys = true);

    // The 20 synchronised tables in dependency order (parents first).
    static const QStringList& synchronisedTables();
    static bool isSynchronisedTable(const QString& name);
    // The 11 tables whose rows carry created_by_user_id.
    static const QStringList& documentFamilyTables();
    static bool isDocumentFamilyTable(const QString& name);
    // The three tables that refer to a file (content_hash, blob_status, blob_key).
    static const QStringList& blobTables();

    // Column groups appended as a whole.
    static const QStringList& syncColumns();    // org_id ... last_synced_at
    static const QStringList& blobColumns();    // content_hash, blob_status, blob_key
    static QString authorColumn();              // created_by_user_id TEXT

    // The 47 plain indexes and the 3 partial ones in creation order, and the unique outbox index.
    static const std::vector<IndexSchema>& indexes();
    // The rows of a file table whose file waits for a transfer: not yet confirmed on the server ("local"),
    // still to be fetched ("remote"), or whose content changed since its file was stored. Written as the
    // partial indexes of the file tables are, so that a query naming it reads only those rows.
    static QString fileTransferPending();
    // The partial index of a file table over those rows ("idx_<table>_file_transfer").
    static QString fileTransferIndex(const QString& table);
    static const IndexSchema& outboxEntityIndex();

    // Seeds.
    static const std::vector<SeedRow>& defectCategorySeeds();        // key = "0".."11"
    static QString defectCategorySeedId(int index);                  // "seed_defect_category_<index>"
    static const std::vector<SeedRow>& builtinRepairObjectTypes();   // key = builtin_key
    static QString builtinRepairObjectTypeId(const QString& key);    // "builtin_repair_object_<key>"
    // The created_at and updated_at of every built-in row until it is edited, the same on every device so
    // that the built-in rows of two devices are equal: "2020-01-01T00:00:00.000Z".
    static QString builtinRowTime();

    // The column name of a definition: its first word.
    static QString columnNameOf(const QString& definition);
    // An identifier from this schema, double-quoted for SQL text. Throws ArgumentError for anything that
    // is not a plain identifier.
    static QString quoted(const QString& identifier);
};

}  // namespace tobrin
