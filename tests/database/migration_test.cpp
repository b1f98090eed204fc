/*
 * Opens database files in older, damaged or oddly stamped states and checks what the open makes of
 * them. A test first puts a file at the TestDatabase path, with writeLegacyFile or by opening and
 * closing a new one, then changes it over a separate plain connection. The next connection() does
 * the work under test: it copies a file of an older version aside, runs the upgrade steps and
 * verifies the schema. The order matters, because changes made after that open would not pass
 * through it. Results are compared with the schema of a new file, with literal rows, or with the
 * file's bytes read beforehand.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "core/database/pre_migration_backup.h"
#include "legacy_files.h"
#include "schema_expectations.h"
#include "file_bytes.h"
#include "support/test_database.h"

namespace tobrin::test {
namespace {

// The schema of a new file, read once, to compare upgraded files with.
struct FreshShapes {
    QStringList tables;
    // Keyed by table name, with one columnShapes result for each entry of tables.
    QMap<QString, QStringList> columns;
    // Keyed by index name; the value spells out table and columns, with a suffix where it applies,
    // such as "signatures(content_hash)" or "sync_outbox(entity_table,entity_id) unique".
    QMap<QString, QString> indexes;
};

// The lambda runs on the first call only, so the many comparisons in the loops share one temporary
// database. That database is gone afterwards, and the returned reference stays valid because the
// shapes are held in a static.
const FreshShapes& freshShapes() {
    static const FreshShapes shapes = [] {
        TestDatabase t;
        auto db = t.connection();
        // The columns start empty because reading them needs the table names, which this same
        // initialiser fetches.
        FreshShapes result{tableNames(*db), {}, test::indexes(*db)};
        for (const QString& table : result.tables) {
            result.columns.insert(table, columnShapes(*db, table));
        }
        return result;
    }();
    return shapes;
}

TEST(Migration, EveryOlderVersionEndsWithTheSchemaOfANewFile) {
    // Each start version runs a different tail of the upgrade steps, so a step that relies on
    // something a later version introduced fails for some start. Raising the current version from
    // 30 means moving this bound and the literal 30s in these tests.
    for (int version = 1; version <= 29; ++version) {
        SCOPED_TRACE(version);
        TestDatabase t;
        // The legacy file has to be in place before the first connection(): with nothing at the
        // path, the open would create a new file and no upgrade would run.
        writeLegacyFile(t.databasePath(), version);
        auto db = t.connection();
        EXPECT_EQ(db->queryValue("PRAGMA user_version").toInt64(), 30);
        // Whole lists are compared, so a table left over from an old version fails the test just
        // as a missing one does.
        EXPECT_EQ(tableNames(*db), freshShapes().tables);
        for (const QString& table : freshShapes().tables) {
            EXPECT_EQ(columnShapes(*db, table), freshShapes().columns.value(table)) << table.toStdString();
        }
        EXPECT_EQ(indexes(*db), freshShapes().indexes);
        // Nothing of the user's data is lost, and the upgrade filled what it must.
        EXPECT_EQ(db->queryValue("SELECT description FROM defects WHERE id = 'f1'").toText(), "leak");
        EXPECT_EQ(db->queryValue("SELECT person_name FROM signatures WHERE id = 'g1'").toText(), "Person");
        EXPECT_EQ(db->queryValue("SELECT brand_primary_color FROM companies").toText(), "#112233");
        EXPECT_EQ(db->queryValue("SELECT brand_accent_color FROM companies").toText(), "#1E88E5");
        EXPECT_EQ(db->queryValue("SELECT logo_type FROM companies").toText(), "unknown");
        EXPECT_EQ(db->queryValue("SELECT inn FROM companies").toText(), "7701");
        EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM repair_object_types").toInt64(), 6);
        EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM documents WHERE org_id = 'local-default'").toInt64(), 1);
        if (version < 2) {
            EXPECT_EQ(db->queryValue("SELECT sort_order FROM defects").toInt64(), 3);
        }
        // Every start version here is below 30, so each of these opens must have left a copy.
        EXPECT_EQ(t.database->hasPreMigrationBackup(), true);
    }
}

TEST(Migration, NewerAndOddVersionsOpenWithoutSchemaStepsAndBecome30) {
    // 31 and the unsigned maximum (FF FF FF FF, which SQLite reports as -1): no upgrade or downgrade.
    for (const int stored : {31, -1}) {
        TestDatabase t;
        t.connection();
        // Closing makes the next connection() a real open, which is where versions are compared
        // and the schema is verified.
        t.database->close();
        dropPdfCurrencyTriggers(t.databasePath());
        executeOnFile(t.databasePath(), QStringLiteral("PRAGMA user_version = %1; DROP TABLE parts; "
                                                       "ALTER TABLE defects DROP COLUMN sort_order;")
                                            .arg(stored));
        auto db = t.connection();
        EXPECT_EQ(db->queryValue("PRAGMA user_version").toInt64(), 30);
        EXPECT_TRUE(tableNames(*db).contains("parts"));           // the verification re-created it
        EXPECT_FALSE(columnNames(*db, "defects").contains("sort_order"));  // no upgrade step ran
        // Neither 31 nor -1, which is 4294967295 when read unsigned, is below 30, so no copy is
        // due.
        EXPECT_FALSE(t.database->hasPreMigrationBackup());
    }
}

TEST(Migration, Version29GetsAByteIdenticalCopyAndVersion30None) {
    TestDatabase t;
    writeLegacyFile(t.databasePath(), 29);
    // Read before the open, since the migration rewrites this file in place.
    const QByteArray before = readAll(t.databasePath());
    t.connection();
    EXPECT_EQ(readAll(PreMigrationBackup::backupPath(t.databasePath())), before);
    // Shows that the migration did change the live file, so the match above means the copy was
    // taken before the first write.
    EXPECT_NE(readAll(t.databasePath()), before);

    // A later open of the now current file leaves the copy alone.
    t.database->close();
    t.connection();
    EXPECT_EQ(readAll(PreMigrationBackup::backupPath(t.databasePath())), before);
}

TEST(Migration, WriteAheadLogFileHasItsNewVersionOnDiskRightAfterTheMigration) {
    TestDatabase t;
    writeLegacyFile(t.databasePath(), 20);
    // SQLite keeps WAL mode in the file itself, so the connection opened below uses it too.
    // Commits then go to the log first and reach the main file at a checkpoint.
    executeOnFile(t.databasePath(), "PRAGMA journal_mode = WAL");
    // Taken after the switch to WAL, because the switch itself changes bytes in the header.
    const QByteArray before = readAll(t.databasePath());
    auto db = t.connection();
    EXPECT_EQ(db->queryValue("PRAGMA journal_mode").toText(), "wal");
    // While the connection is still open, the header in the main file already says 30: a copy taken by a
    // later open (after a crash) can never replace the genuine pre-migration set with a migrated one.
    EXPECT_EQ(PreMigrationBackup::onDiskUserVersion(t.databasePath()), 30u);
    t.database->close();
    t.connection();
    EXPECT_EQ(readAll(PreMigrationBackup::backupPath(t.databasePath())), before);
}

TEST(Migration, AFailedUpgradeKeepsTheOldFileAndTheNextOpenTriesAgain) {
    TestDatabase t;
    writeLegacyFile(t.databasePath(), 11);
    // The upgrade step for versions below 13 adds columns to documents; without the table it fails.
    executeOnFile(t.databasePath(), "DROP TABLE documents");
    // Includes the dropped table, so the comparison below covers just what the failed open did.
    const QByteArray before = readAll(t.databasePath());

    EXPECT_THROW(t.database->instance(), DatabaseError);
    // Whatever the upgrade had done before the failing step must be undone as well, down to the
    // last byte.
    EXPECT_EQ(readAll(t.databasePath()), before);
    EXPECT_EQ(PreMigrationBackup::onDiskUserVersion(t.databasePath()), 11u);
    // The copy is made before the steps run, so it exists even though they failed.
    EXPECT_TRUE(t.database->hasPreMigrationBackup());
    EXPECT_FALSE(t.database->isOpen());

    // A failure is not remembered as the result: instance() starts another open and meets the same
    // missing table. Failed opens count too, so the counter goes 2 here and 3 after the repair.
    EXPECT_THROW(t.database->instance(), DatabaseError);
    EXPECT_EQ(t.database->opensStarted(), 2);

    // The file still says version 11, so once the table is back the third open runs the same steps
    // again and gets through.
    executeOnFile(t.databasePath(),
                  "CREATE TABLE documents (id TEXT PRIMARY KEY, document_type TEXT NOT NULL, document_number TEXT "
                  "NOT NULL, status TEXT NOT NULL, language TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT "
                  "NOT NULL, general_photo_comment TEXT)");
    auto db = t.database->instance();
    EXPECT_EQ(db->queryValue("PRAGMA user_version").toInt64(), 30);
    EXPECT_EQ(t.database->opensStarted(), 3);
}

TEST(Migration, Version24MovesTheFirstGeneralPhotoCommentToItsDocument) {
    TestDatabase t;
    writeLegacyFile(t.databasePath(), 24);
    // For d1, p3 is deleted, p4 belongs to a defect and p5 is blank, so all three are passed over
    // despite sort_order 0; p2 (1) then wins over p1 (2). For d2, the document's own comment is
    // just spaces and counts as empty; p6 and p7 tie at 5, and the earlier created_at, 'a', picks
    // p7. d3 already has a comment, which p8 must not replace.
    executeOnFile(t.databasePath(), R"sql(
        INSERT INTO documents (id, document_type, document_number, status, language, created_at, updated_at, general_photo_comment)
          VALUES ('d2', 'defectReport', 'DR-2', 'draft', 'ru', 'x', 'x', '  '),
                 ('d3', 'defectReport', 'DR-3', 'draft', 'ru', 'x', 'x', 'kept');
        INSERT INTO document_photos (id, document_id, defect_id, inspection_stage_id, comment, sort_order, created_at, updated_at, deleted_at) VALUES
          ('p1', 'd1', NULL, NULL, 'second', 2, 'a', 'a', NULL),
          ('p2', 'd1', NULL, NULL, 'first', 1, 'b', 'b', NULL),
          ('p3', 'd1', NULL, NULL, 'deleted', 0, 'a', 'a', 'gone'),
          ('p4', 'd1', 'f1', NULL, 'of a defect', 0, 'a', 'a', NULL),
          ('p5', 'd1', NULL, NULL, '   ', 0, 'a', 'a', NULL),
          ('p6', 'd2', NULL, NULL, 'late', 5, 'b', 'b', NULL),
          ('p7', 'd2', NULL, NULL, 'early', 5, 'a', 'a', NULL),
          ('p8', 'd3', NULL, NULL, 'other', 0, 'a', 'a', NULL);
    )sql");
    auto db = t.connection();
    EXPECT_EQ(db->queryValue("SELECT general_photo_comment FROM documents WHERE id = 'd1'").toText(), "first");
    EXPECT_EQ(db->queryValue("SELECT general_photo_comment FROM documents WHERE id = 'd2'").toText(), "early");
    EXPECT_EQ(db->queryValue("SELECT general_photo_comment FROM documents WHERE id = 'd3'").toText(), "kept");
    // The text is copied rather than taken away: the photo it came from keeps its comment.
    EXPECT_EQ(db->queryValue("SELECT comment FROM document_photos WHERE id = 'p2'").toText(), "first");
}

// Received files are matched to their rows by content hash, and the sync cycle reads only the rows whose file
// waits for a transfer: every file table has both indexes, on a new file, on an upgraded one and on one of
// this version written before the indexes existed.
TEST(Verification, EveryFileTableLooksUpContentHashesThroughAnIndex) {
    // Checks both that the indexes are defined as expected and that SQLite's planner really picks
    // one for a lookup by hash.
    const auto expectIndexed = [](DatabaseConnection& db) {
        const QMap<QString, QString> found = indexes(db);
        EXPECT_EQ(found.value("idx_photos_content_hash"), "document_photos(content_hash)");
        EXPECT_EQ(found.value("idx_signatures_content_hash"), "signatures(content_hash)");
        EXPECT_EQ(found.value("idx_generated_files_content_hash"), "generated_files(content_hash)");
        for (const char* table : {"document_photos", "signatures", "generated_files"}) {
            EXPECT_EQ(found.value(QStringLiteral("idx_%1_file_transfer").arg(table)),
                      QStringLiteral("%1(id) partial").arg(table));
            QStringList plan;
            // EXPLAIN QUERY PLAN describes the lookup without running it, so no row has to match
            // the bound value.
            for (const SqlRow& row : db.query(
                     QStringLiteral("EXPLAIN QUERY PLAN SELECT id FROM %1 WHERE content_hash = ?").arg(table),
                     {QString(64, QLatin1Char('a'))})) {
                plan.append(row.text("detail"));
            }
            // A full table scan has no such text in its plan, and the indexes SQLite makes by
            // itself do not start with idx_.
            EXPECT_TRUE(plan.join(' ').contains("USING INDEX idx_"))
                << table << ": " << plan.join(' ').toStdString();
        }
    };
    {
        TestDatabase fresh;
        expectIndexed(*fresh.connection());
    }
    for (const int version : {1, 24, 29}) {
        SCOPED_TRACE(version);
        TestDatabase t;
        writeLegacyFile(t.databasePath(), version);
        expectIndexed(*t.connection());
    }
    // This file already says version 30, so no upgrade step runs on the second open; the indexes
    // can only come back through the verification.
    TestDatabase current;
    current.connection();
    current.database->close();
    executeOnFile(current.databasePath(), R"sql(
        DROP INDEX idx_photos_content_hash; DROP INDEX idx_signatures_content_hash;
        DROP INDEX idx_generated_files_content_hash; DROP INDEX idx_document_photos_file_transfer;
        DROP INDEX idx_signatures_file_transfer; DROP INDEX idx_generated_files_file_transfer;
    )sql");
    auto db = current.connection();
    expectIndexed(*db);
    EXPECT_EQ(db->queryValue("PRAGMA user_version").toInt64(), 30);
}

TEST(Verification, RepairsMissingTablesColumnsAndIndexesOnEveryOpen) {
    TestDatabase t;
    t.connection();
    t.database->close();
    const int triggers = dropPdfCurrencyTriggers(t.databasePath());
    // Guards the last check of this test: with no triggers at the start, comparing the counts
    // would prove nothing.
    EXPECT_GT(triggers, 0);
    executeOnFile(t.databasePath(), R"sql(
        DROP TABLE parts; DROP TABLE sync_outbox; DROP TABLE defect_categories;
        ALTER TABLE documents DROP COLUMN work_order_note;
        DROP INDEX idx_documents_type;
        ALTER TABLE documents DROP COLUMN general_photo_comment;
        UPDATE companies SET org_id = NULL;
        INSERT INTO companies (id, name, created_at, updated_at, brand_primary_color, primary_color)
          VALUES ('c', 'C', 'x', 'x', NULL, NULL);
    )sql");
    auto db = t.connection();
    EXPECT_TRUE(tableNames(*db).contains("parts"));
    EXPECT_TRUE(tableNames(*db).contains("sync_outbox"));
    // The rows went with the dropped table, so the verification has to fill in the 12 categories
    // as well as create the table.
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM defect_categories").toInt64(), 12);
    EXPECT_TRUE(columnNames(*db, "documents").contains("work_order_note"));
    // Not every missing column is added back: work_order_note returns, while this one stays away
    // when the file already says version 30.
    EXPECT_FALSE(columnNames(*db, "documents").contains("general_photo_comment"));
    EXPECT_EQ(indexes(*db).value("idx_documents_type"), "documents(document_type)");
    // Dropping a table drops its indexes too, so this one and idx_parts_article depend on their
    // tables being re-created first.
    EXPECT_EQ(indexes(*db).value("idx_sync_outbox_entity"), "sync_outbox(entity_table,entity_id) unique");
    EXPECT_EQ(indexes(*db).value("idx_parts_article"), "parts(article_number)");
    EXPECT_EQ(db->queryValue("SELECT brand_primary_color FROM companies WHERE id = 'c'").toText(), "#071B3A");
    EXPECT_EQ(db->queryValue("SELECT org_id FROM companies WHERE id = 'c'").toText(), "local-default");
    EXPECT_EQ(db->queryValue("PRAGMA user_version").toInt64(), 30);
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                             "'pdf_currency_%'")
                  .toInt64(),
              triggers);
}

}  // namespace
}  // namespace tobrin::test
