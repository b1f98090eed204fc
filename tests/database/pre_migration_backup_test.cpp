/*
 * Checks the copy taken before a migration, the way back from it, and the diagnostics report. The
 * backup tests call PreMigrationBackup directly on handmade bytes, which need not be a real
 * database because the decision rests on the version field in the header and on the files beside
 * it. The restore tests go through TestDatabase instead: write a legacy file, open it so that it
 * is copied and migrated, then restore. Throughout, the main file and its companions count as one
 * set, which is replaced whole or left as it was.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "core/database/pre_migration_backup.h"
#include "legacy_files.h"
#include "file_bytes.h"
#include "support/test_database.h"

namespace tobrin::test {
namespace {

// 100 bytes whose header field at 60..63 holds the given bytes.
QByteArray headerWithVersionBytes(const QByteArray& versionBytes, int size = 100) {
    QByteArray bytes(size, '\0');
    // A shorter array cannot hold the field, which ends at byte 64, so the version bytes are
    // ignored for it.
    if (size >= 64) {
        // Keeps the size only when versionBytes is exactly four bytes long; other lengths would
        // shift what follows.
        bytes.replace(60, 4, versionBytes);
    }
    return bytes;
}

TEST(PreMigrationBackup, ReadsTheVersionFromTheHeader) {
    TempDocumentsDir dir;
    const QString path = dir.filePath("db.sqlite");
    // A copy is expected when the field is complete and below 30: 29 and 5 are copied, 30 and
    // 4294967295 are not, so the comparison must be unsigned. The bytes 01 02 03 04 must read as
    // 0x01020304, not 0x04030201. The 40 bytes of 01 give version 0 because the field is cut off,
    // while 64 bytes are just enough.
    const struct {
        const char* name;
        QByteArray bytes;
        std::optional<quint32> version;
        bool copied;
    } cases[] = {
        {"1D", headerWithVersionBytes(QByteArray::fromHex("0000001D")), 29u, true},
        {"1E", headerWithVersionBytes(QByteArray::fromHex("0000001E")), 30u, false},
        {"FFFFFFFF", headerWithVersionBytes(QByteArray::fromHex("FFFFFFFF")), 4294967295u, false},
        {"big-endian", headerWithVersionBytes(QByteArray::fromHex("01020304")), 0x01020304u, false},
        {"40 bytes", QByteArray(40, '\x01'), 0u, false},
        {"64 bytes", headerWithVersionBytes(QByteArray::fromHex("00000005"), 64), 5u, true},
        {"empty", QByteArray(), 0u, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeAll(path, c.bytes));
        // Clears the copy of the case before; otherwise the one made for 1D would make hasBackup
        // true for 1E.
        QFile::remove(PreMigrationBackup::backupPath(path));
        EXPECT_EQ(PreMigrationBackup::onDiskUserVersion(path), c.version);
        PreMigrationBackup::backupBeforeMigration(path);
        EXPECT_EQ(PreMigrationBackup::hasBackup(path), c.copied);
        if (c.copied) {
            EXPECT_EQ(readAll(PreMigrationBackup::backupPath(path)), c.bytes);
        }
    }
    QFile::remove(path);
    // A missing file gives no version at all, unlike an empty or short one, which gives 0.
    EXPECT_EQ(PreMigrationBackup::onDiskUserVersion(path), std::nullopt);
}

TEST(PreMigrationBackup, CopiesTheCompanionsThatExistAndDropsStaleOnes) {
    TempDocumentsDir dir;
    const QString path = dir.filePath("db.sqlite");
    const QString copy = PreMigrationBackup::backupPath(path);
    // 0x1D is 29, one below the current version, so a copy is due.
    ASSERT_TRUE(writeAll(path, headerWithVersionBytes(QByteArray::fromHex("0000001D"))));
    ASSERT_TRUE(writeAll(path + "-wal", "fresh wal"));
    ASSERT_TRUE(writeAll(copy + "-wal", "old wal"));
    ASSERT_TRUE(writeAll(copy + "-shm", "old shm"));
    PreMigrationBackup::backupBeforeMigration(path);
    EXPECT_EQ(readAll(copy), readAll(path));
    EXPECT_EQ(readAll(copy + "-wal"), "fresh wal");
    // The live file has no -shm, so the old one must go: left behind, it would sit beside a copy
    // it does not belong to.
    EXPECT_FALSE(QFile::exists(copy + "-shm"));
    // The copies are first written under .partial names; none may remain once the set is in place.
    EXPECT_FALSE(QFile::exists(copy + ".partial"));
    EXPECT_FALSE(QFile::exists(copy + "-wal.partial"));
}

TEST(PreMigrationBackup, CurrentMissingOrShortFilesLeaveAnEarlierCopyAlone) {
    TempDocumentsDir dir;
    const QString path = dir.filePath("db.sqlite");
    const QString copy = PreMigrationBackup::backupPath(path);
    ASSERT_TRUE(writeAll(copy, "earlier copy"));
    ASSERT_TRUE(writeAll(copy + "-shm", "earlier shm"));
    // Version 30 needs no migration, and 63 bytes are one short of a complete version field. The
    // missing file is the third case, after the loop.
    for (const QByteArray& live : {headerWithVersionBytes(QByteArray::fromHex("0000001E")), QByteArray(63, 'x')}) {
        ASSERT_TRUE(writeAll(path, live));
        PreMigrationBackup::backupBeforeMigration(path);
    }
    QFile::remove(path);
    PreMigrationBackup::backupBeforeMigration(path);
    EXPECT_EQ(readAll(copy), "earlier copy");
    EXPECT_EQ(readAll(copy + "-shm"), "earlier shm");
}

TEST(PreMigrationBackup, AnInterruptedWriteKeepsTheEarlierCopy) {
    TempDocumentsDir dir;
    const QString path = dir.filePath("db.sqlite");
    const QString copy = PreMigrationBackup::backupPath(path);
    ASSERT_TRUE(writeAll(path, headerWithVersionBytes(QByteArray::fromHex("0000000A"))));
    ASSERT_TRUE(writeAll(copy, "genuine earlier copy"));
    // A rollback journal with content means the main file may hold half-written pages. Version 10
    // would otherwise call for a copy, and that copy would replace a good one.
    ASSERT_TRUE(writeAll(path + "-journal", "pages of a write that did not finish"));
    PreMigrationBackup::backupBeforeMigration(path);
    EXPECT_EQ(readAll(copy), "genuine earlier copy");
    // With the journal gone the same file is copied, which shows that the journal alone held the
    // copy back.
    QFile::remove(path + "-journal");
    PreMigrationBackup::backupBeforeMigration(path);
    EXPECT_EQ(readAll(copy), readAll(path));
}

TEST(PreMigrationBackup, AFailedCopyKeepsTheEarlierSetWhole) {
    TempDocumentsDir dir;
    const QString path = dir.filePath("db.sqlite");
    const QString copy = PreMigrationBackup::backupPath(path);
    ASSERT_TRUE(writeAll(path, headerWithVersionBytes(QByteArray::fromHex("0000000A"))));
    ASSERT_TRUE(writeAll(copy, "earlier copy"));
    // The companion cannot be copied: a folder stands where its temporary copy would be written.
    ASSERT_TRUE(writeAll(path + "-wal", "wal"));
    // The folder has another one inside it, so it can neither be written as a file nor be removed
    // as an empty folder.
    ASSERT_TRUE(QDir().mkpath(copy + "-wal.partial/blocked"));
    PreMigrationBackup::backupBeforeMigration(path);
    EXPECT_EQ(readAll(copy), "earlier copy");
    EXPECT_FALSE(QFile::exists(copy + ".partial"));
    // The new log belongs to the live file; beside the earlier copy it would make a mixed set.
    EXPECT_FALSE(QFile::exists(copy + "-wal"));
}

TEST(PreMigrationRestore, PutsTheCopyBackAndTheNextOpenMigratesAgain) {
    TestDatabase t;
    writeLegacyFile(t.databasePath(), 18);
    const QByteArray old = readAll(t.databasePath());
    auto db = t.connection();
    // Exists only in the migrated file, so its absence after the restore shows that the old
    // content is back.
    db->execute("INSERT INTO app_settings (key, value, updated_at) VALUES ('after', 'migration', 'x')");
    ASSERT_TRUE(writeAll(t.databasePath() + "-wal", "a newer log that must not be combined with the old file"));

    EXPECT_TRUE(t.database->hasPreMigrationBackup());
    EXPECT_TRUE(t.database->restorePreMigrationBackup());
    // The restore closes the database itself, so handles obtained earlier are unusable afterwards
    // and callers must ask for a new connection.
    EXPECT_TRUE(db->isClosed());
    EXPECT_EQ(readAll(t.databasePath()), old);
    EXPECT_FALSE(QFile::exists(t.databasePath() + "-wal"));
    // The replaced live set stays beside it.
    EXPECT_EQ(readAll(PreMigrationBackup::asidePath(t.databasePath()) + "-wal"),
              "a newer log that must not be combined with the old file");
    EXPECT_TRUE(QFile::exists(PreMigrationBackup::asidePath(t.databasePath())));
    // Restoring does not use up the copy, so it can be done again.
    EXPECT_TRUE(t.database->hasPreMigrationBackup());

    auto reopened = t.connection();
    EXPECT_EQ(reopened->queryValue("PRAGMA user_version").toInt64(), 30);
    EXPECT_FALSE(reopened->queryOne("SELECT * FROM app_settings WHERE key = 'after'"));
    // The restored file is at version 18 again and is migrated once more; the copy must still hold
    // the same old bytes.
    EXPECT_EQ(readAll(PreMigrationBackup::backupPath(t.databasePath())), old);
}

TEST(PreMigrationRestore, WithoutACopyNothingHappensAndTheDatabaseStaysOpen) {
    TestDatabase t;
    auto db = t.connection();
    // A new file starts at the current version, so opening it never made a copy.
    EXPECT_FALSE(t.database->hasPreMigrationBackup());
    EXPECT_FALSE(t.database->restorePreMigrationBackup());
    EXPECT_FALSE(db->isClosed());
    EXPECT_TRUE(t.database->isOpen());
}

TEST(PreMigrationRestore, AFailedRestorePutsTheLiveSetBack) {
    TestDatabase t;
    writeLegacyFile(t.databasePath(), 25);
    t.connection();
    t.database->close();
    const QByteArray live = readAll(t.databasePath());
    // The copy of the log cannot be put in place: a folder stands where it would be staged.
    ASSERT_TRUE(writeAll(PreMigrationBackup::backupPath(t.databasePath()) + "-wal", "wal"));
    ASSERT_TRUE(QDir().mkpath(t.databasePath() + "-wal.restoring/blocked"));
    EXPECT_FALSE(t.database->restorePreMigrationBackup());
    // This comparison proves that the live file came back. The version check below could not do so
    // alone, since a restored version 25 file would also reach 30 on opening.
    EXPECT_EQ(readAll(t.databasePath()), live);
    EXPECT_EQ(t.connection()->queryValue("PRAGMA user_version").toInt64(), 30);
}

TEST(DiagnosticsReport, SixLinesForAHealthyNewDatabase) {
    TestDatabase t;
    const QString report = t.database->diagnosticsReport();
    const QStringList lines = report.split('\n');
    // Six lines, each ended by a newline, split into seven parts, the last of them empty.
    ASSERT_EQ(lines.size(), 7) << report.toStdString();
    EXPECT_EQ(lines[0], "integrity: ok");
    EXPECT_EQ(lines[1], "user_version: 30");
    EXPECT_EQ(lines[2], "foreign_keys: 1");
    // The names are in alphabetical order, so a table added to the schema has to be entered at its
    // place here.
    EXPECT_EQ(
        lines[3],
        "tables: app_settings,approvals_over_changed_rows,clients,companies,defect_categories,defect_templates,defects,deletions_made_here,"
        "document_counters,"
        "document_photos,documents,drafts_made_here,employees,equipment,error_logs,file_hashes,"
        "generated_files,import_logs,inspection_stages,parts,pdf_currency_queue,peer_received_documents,"
        "photo_annotations,"
        "repair_object_types,"
        "responsibles,schema_check_mark,signatures,sync_deferred_rows,sync_lost_fields,sync_outbox,sync_received_values,"
        "sync_row_bases,"
        "test_ratings,test_scenario_progress,work_order_cost_lines,work_order_materials,work_order_"
        "operations,"
        "work_order_periods");
    // Just the two ends of the column list are pinned; a column appended to documents changes the
    // end checked next.
    EXPECT_TRUE(lines[4].startsWith("documents_columns: id,document_type,document_number,company_id,"));
    EXPECT_TRUE(lines[4].endsWith(
        ",created_by_user_id,server_document_number,change_knowledge,created_at_offset,updated_at_offset"));
    EXPECT_EQ(lines[5], "write_probe: ok");
    EXPECT_EQ(lines[6], "");
    // The write probe uses this table and must leave no row behind.
    EXPECT_EQ(t.connection()->queryValue("SELECT COUNT(*) FROM app_settings").toInt64(), 0);
}

TEST(DiagnosticsReport, AFailingProbeGivesItsErrorLineAndTheOthersStillRun) {
    TestDatabase t;
    // Dropped through the open connection, with no reopening before the report, because an open
    // verifies the schema and re-creates missing tables.
    t.connection()->execute("DROP TABLE app_settings");
    const QStringList lines = t.database->diagnosticsReport().split('\n');
    // A failed probe still takes exactly one line, so the positions of the others do not move.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_TRUE(lines[5].startsWith("write_probe ERROR: no such table: app_settings")) << lines[5].toStdString();
    EXPECT_EQ(lines[0], "integrity: ok");
}

}  // namespace
}  // namespace tobrin::test
