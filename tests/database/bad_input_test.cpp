/*
 * Opens the application database over files and folders that are not a usable database. Each test
 * puts the bad state in place first and then calls instance(), which does the opening and must
 * throw. Afterwards the tests look at what is left: the original bytes or folder untouched, and a
 * diagnostics report that starts with db_open_failed.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "core/database/pre_migration_backup.h"
#include "file_bytes.h"
#include "support/test_database.h"

namespace tobrin::test {
namespace {

// A real database file of the current version with some rows, as bytes.
QByteArray currentDatabaseBytes() {
    // The 400 messages of 200 characters come to 80,000 characters, well past the 40,000 bytes the
    // test below asks for. The database is closed before its file is read, so the bytes are those
    // of a file no longer in use.
    TestDatabase t;
    auto db = t.connection();
    db->transaction([](Transaction& tx) {
        for (int i = 0; i < 400; ++i) {
            tx.execute("INSERT INTO error_logs (id, created_at, level, category, technical_message) "
                       "VALUES (?, 'x', 'error', 'ui', ?)",
                       {QString::number(i), QString(200, QChar('m'))});
        }
    });
    t.database->close();
    return readAll(t.databasePath());
}

TEST(BadDatabaseFile, FailsWithAClearErrorAndIsNeverOverwritten) {
    const QByteArray real = currentDatabaseBytes();
    // Keeps the cuts meaningful: half of more than 40,000 bytes is over 20,000, so the middle cut
    // falls well past the first 4,096 bytes.
    ASSERT_GT(real.size(), 40000);
    QByteArray headerOf29 = real.left(4096);
    // SQLite keeps user_version big-endian in header bytes 60 to 63, so setting the last one to 29
    // makes the cut file claim schema version 29.
    headerOf29[63] = 29;
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"text file", QByteArray("this is a note, not a database\n").repeated(20)},
        {"random bytes of 40", QByteArray(40, '\x7f')},
        {"40-byte start of a real file", real.left(40)},
        {"first page only", real.left(4096)},
        {"truncated in the middle", real.left(real.size() / 2)},
        {"truncated, old version in the header", headerOf29},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestDatabase t;
        ASSERT_TRUE(writeAll(t.databasePath(), c.bytes));
        try {
            t.database->instance();
            ADD_FAILURE() << "the open succeeded";
        } catch (const AppError& error) {
            EXPECT_FALSE(error.message().isEmpty());
        }
        // The comparison is byte for byte, so a repair, a migration step or a fresh database
        // written over the file would fail here.
        EXPECT_EQ(readAll(t.databasePath()), c.bytes);
        EXPECT_FALSE(t.database->isOpen());
        EXPECT_TRUE(t.database->diagnosticsReport().startsWith("db_open_failed: "));
    }
}

TEST(BadDatabaseFile, AFolderInPlaceOfTheFileIsAnError) {
    TestDatabase t;
    ASSERT_TRUE(QDir().mkpath(t.databasePath()));
    // A file inside the folder shows that the folder was neither removed nor replaced to make room
    // for a database.
    QFile marker(t.databasePath() + "/keep.txt");
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    EXPECT_THROW(t.database->instance(), FormatError);
    EXPECT_TRUE(QFile::exists(t.databasePath() + "/keep.txt"));
    EXPECT_FALSE(t.database->hasPreMigrationBackup());
    const QString report = t.database->diagnosticsReport();
    EXPECT_TRUE(report.startsWith("db_open_failed: ")) << report.toStdString();
    EXPECT_FALSE(report.contains('\n'));
}

TEST(BadDatabaseFile, NoDocumentsDirectoryIsAStateError) {
    // These paths are never initialised, so the open has no location to work with and fails with
    // StateError rather than FormatError.
    AppPaths unset;
    ManualClock clock;
    AppDatabase database(unset, clock);
    EXPECT_THROW(database.instance(), StateError);
    EXPECT_EQ(database.diagnosticsReport(), "db_open_failed: AppPaths.init() has not run yet");
    EXPECT_FALSE(database.hasPreMigrationBackup());
    EXPECT_FALSE(database.restorePreMigrationBackup());
}

}  // namespace
}  // namespace tobrin::test
