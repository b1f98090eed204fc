/*
 * Runs restores over real SQLite files in temporary folders: a refused or failed restore must
 * leave the live files as they were, a completed one puts the archived database in place and keeps
 * the previous one as a safety copy. Archives come from a second fixture's backup or are built
 * entry by entry. Most refusal tests write live data, close the database, picture the files,
 * restore, compare, and only then query through the fixture, since that query reopens the file and
 * may change its bytes. Some tests then run the orphan cleanup, because photos named only by an
 * older database must outlive the restore.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <zlib.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "core/database/database_schema.h"
#include "core/database/pending_saves.h"
#include "features/documents/data/orphan_file_cleanup.h"
#include "features/pilot/user_friendly_error_service.h"
#include "maintenance_fixture.h"
#include "support/raw_zip.h"
#include "support/test_wait.h"

namespace tobrin::test {
namespace {

// Both the live database's file name under the documents folder and the name of its entry in the
// hand-built archives. The manifest below spells the same name out, so the two have to change
// together.
const QString kDb = QStringLiteral("tobrin_v0_001.sqlite");

// Leaves org_id unset on purpose or not, but with an effect: the tests of the prepared file rely
// on such a row being given "local-default" later.
void addClient(DatabaseConnection& db, const QString& id, const QString& name) {
    db.execute(QStringLiteral("INSERT INTO clients (id, name, created_at, updated_at) VALUES (?, ?, '', '')"),
               {id, name});
}

// Sorted by name, so expected lists have to be written in that order: "In the log" comes before
// "Live client" whichever was inserted first.
QStringList clientNames(DatabaseConnection& db) {
    QStringList names;
    for (const SqlRow& row : db.query(QStringLiteral("SELECT name FROM clients ORDER BY name"))) {
        names.append(row.text(QStringLiteral("name")));
    }
    return names;
}

// Opens the file directly instead of through AppDatabase, so it also works for safety copies and
// for a live file the fixture has closed. The connection is closed before returning, so no handle
// of the helper stays on a file that a later step moves or replaces.
QStringList clientNamesIn(const QString& file) {
    const std::shared_ptr<DatabaseConnection> db = DatabaseConnection::open(file);
    QStringList names = clientNames(*db);
    db->close();
    return names;
}

// A backup made by another installation holding one client and a few files.
QString makeArchive(MaintenanceFixture& into, const QString& client,
                    const std::map<QString, QByteArray>& files) {
    // This second installation lives only as long as the function: its temporary folder is deleted
    // on return, so the archive has to be copied out first.
    MaintenanceFixture source;
    addClient(*source.db(), QStringLiteral("archived"), client);
    for (const auto& [name, bytes] : files) {
        source.write(name, bytes);
    }
    // Placed beside the documents folder, not in it, so the archive never counts as a live file.
    // The name comes from the client, and QFile::copy does not overwrite, so a client name can be
    // used once per fixture.
    const QString archive = into.outer.path() + QStringLiteral("/") + client + QStringLiteral(".zip");
    QFile::copy(source.backups.createBackup().path, archive);
    return archive;
}

// Database bytes: a real schema with one client, optionally changed after the copy.
QByteArray databaseBytes(const std::function<void(DatabaseConnection&)>& change = {}) {
    // The change is applied to a copy, through a connection of its own, so it can set things such
    // as user_version without passing through AppDatabase. Closing that connection before the read
    // lets its writes reach the file whose bytes are returned.
    MaintenanceFixture source;
    addClient(*source.db(), QStringLiteral("c"), QStringLiteral("From the archive"));
    const QString copy = source.outer.path() + QStringLiteral("/copy.sqlite");
    source.db()->copyTo(copy);
    if (change) {
        const std::shared_ptr<DatabaseConnection> db = DatabaseConnection::open(copy);
        change(*db);
        db->close();
    }
    return MaintenanceFixture::read(copy);
}

// Manifest for the archives built by hand. It is valid by itself, so a refusal in those tests
// comes from the other entries.
const QByteArray kManifest =
    R"({"app":"Tobrin","type":"backup","version":"v0.010","created_at":"x","database":"tobrin_v0_001.sqlite"})";

// Live files other than the database's own working files, which only SQLite writes.
std::map<QString, QByteArray> stableLiveFiles(const MaintenanceFixture& fixture) {
    // The main database file stays in the picture and is compared byte for byte. This is why most
    // tests close the database first: the close moves logged rows into the main file, which would
    // otherwise show up as a change the restore did not make.
    std::map<QString, QByteArray> files = fixture.liveFiles();
    std::erase_if(files, [](const auto& file) {
        return file.first.endsWith(QLatin1String("-shm")) || file.first.endsWith(QLatin1String("-wal"));
    });
    return files;
}

// Each case adds one bad thing to an otherwise valid archive and restores it over a fresh
// installation. The refusal must come as the expected exception type, and afterwards the live
// files, the rows, the tmp folder and the parent folder must look untouched.
TEST(RestoreTest, HostileArchivesAreRefusedBeforeAnythingLiveChanges) {
    const QByteArray database = databaseBytes();
    const auto honest = [](const char* name, const QByteArray& data) {
        return honestEntry(QByteArray(name), data);
    };
    RawZipEntry link = honest("generated/p/link", "/");
    // Octal file mode: 0120000 marks a symbolic link and 0777 its permissions. The entry's
    // content, "/", is then the link's target, so following it while unpacking would lead out of
    // the documents folder.
    link.unixMode = 0120777;
    // The fields are name, compressed bytes, checksum and declared size, as in zeros() below. The
    // header claims 1024 bytes while the data unpacks to 2048 MiB, so a check that trusts only
    // declared sizes would let it through.
    RawZipEntry bomb{QByteArray("generated/p/bomb.bin"), deflateBomb({}, 2048, {}, QByteArray("0")), 0, 1024};
    // The b-tree headers of pages 2 to 6 overwritten.
    QByteArray corrupt = database;
    // Page index 1 starts at byte 4096 and index 5 at 20480, taking 4096-byte pages. Page 1 is
    // left alone, so the file still begins with a valid SQLite header and the damage only shows
    // when the pages behind it are read.
    for (int page = 1; page < 6; ++page) {
        for (int i = 0; i < 12; ++i) {
            corrupt[page * 4096 + i] = static_cast<char>(0xA5);
        }
    }

    // Unless a case says otherwise, it expects InvalidBackupArchive. With storageError set, it
    // expects a StateError that maps to the storage message instead.
    struct Case {
        const char* what;
        std::vector<RawZipEntry> entries;
        qint64 freeBytes = FaultyDiskIo::kReal;
        bool storageError = false;
    };
    // Puts a valid manifest and the database first and the extra entries after them. For the
    // duplicate case this yields two entries of the same name, the second one from the extras.
    const auto withDatabase = [&](std::vector<RawZipEntry> extra, const QByteArray& db) {
        std::vector<RawZipEntry> entries = {honest("manifest.json", kManifest),
                                            honestEntry(kDb.toUtf8(), db)};
        entries.insert(entries.end(), extra.begin(), extra.end());
        return entries;
    };
    // The names cover different ways out of the folder: "a/../../x" begins harmlessly but resolves
    // to "../x", and a backslash is a separator on Windows though an ordinary character elsewhere.
    // For the space case, the 4096-byte photo alone already exceeds the 1000 bytes reported as
    // free.
    const std::vector<Case> cases = {
        {"../x", withDatabase({honest("../x", "escape")}, database)},
        {"a/../../x", withDatabase({honest("a/../../x", "escape")}, database)},
        {"/etc/x", withDatabase({honest("/etc/x", "escape")}, database)},
        {"a backslash", withDatabase({honest("..\\x", "escape")}, database)},
        {"a link to /", withDatabase({link}, database)},
        {"two database entries", withDatabase({honestEntry(kDb.toUtf8(), database)}, database)},
        {"a 2 GB bomb", withDatabase({bomb}, database)},
        {"more than the free space", withDatabase({honest("generated/p/p.bin", QByteArray(4096, 'p'))}, database),
         1000, true},
        {"a text file as database", withDatabase({}, "just text, not a database")},
        {"user_version 31", withDatabase({}, databaseBytes([](DatabaseConnection& db) {
                                             db.execute(QStringLiteral("PRAGMA user_version = 31"));
                                         }))},
        {"a corrupt page", withDatabase({}, corrupt)},
    };

    // A new fixture per case, so a leftover of one archive can neither hide nor cause a failure in
    // the next.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        MaintenanceFixture fixture;
        addClient(*fixture.db(), QStringLiteral("live"), QStringLiteral("Live client"));
        fixture.write(QStringLiteral("generated/p/live.jpg"), "live photo");
        // Closing before the picture is taken gives the main file its final bytes; with the
        // connection open, part of the data could still sit in the log, which the picture leaves
        // out.
        fixture.database->close();
        const std::map<QString, QByteArray> before = stableLiveFiles(fixture);
        const QString archive = fixture.outer.path() + QStringLiteral("/hostile.zip");
        {
            // The inner block ends the QFile's life, which flushes and closes the archive before
            // the restore reads it.
            QFile file(archive);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(rawZip(test.entries));
        }
        fixture.io.freeBytes = test.freeBytes;
        try {
            fixture.restorer.restore(archive);
            ADD_FAILURE() << "the archive was restored";
        } catch (const InvalidBackupArchive& error) {
            // Reaching this handler in the free-space case is itself a failure: too little space
            // says nothing about the archive being invalid.
            EXPECT_FALSE(test.storageError) << error.reason().toStdString();
            EXPECT_FALSE(error.reason().isEmpty());
            EXPECT_EQ(QString::fromUtf8(error.what()),
                      QStringLiteral("Invalid Tobrin backup archive: ") + error.reason());
        } catch (const StateError& error) {
            EXPECT_TRUE(test.storageError) << error.what();
            EXPECT_EQ(UserFriendlyErrorService().messageKey(error, QStringLiteral("restore")),
                      QStringLiteral("not_enough_storage"));
        }
        // Compared before the next line queries the client names, because that query reopens the
        // database.
        EXPECT_EQ(MaintenanceFixture::differences(stableLiveFiles(fixture), before), "");
        EXPECT_EQ(clientNames(*fixture.db()), QStringList{QStringLiteral("Live client")});
        EXPECT_TRUE(fixture.tmpEntries().isEmpty()) << "staging removed";
        // An entry "../x" resolved against the documents folder would appear here as "x", next to
        // "docs" and the archive.
        EXPECT_EQ(
            QDir(fixture.outer.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            (QStringList{QStringLiteral("docs"), QStringLiteral("hostile.zip")}))
            << "nothing written beside the documents directory";
        // Depends on the machine having no /etc/x of its own.
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/etc/x")));
    }
}

// Fails the first rename of a restore, then the second, and so on, until a restore has no rename
// left to fail. Each failed attempt must undo what it had already moved, since the next attempt
// starts from the same folder without any repair by the test.
TEST(RestoreTest, AFailureAtEachStepLeavesTheLiveFilesAsTheyWere) {
    MaintenanceFixture fixture;
    // The two archived files take different paths on rollback: a.jpg replaces a live file that
    // must come back, while n.txt needs new folders and must disappear again.
    const QString archive = makeArchive(
        fixture, QStringLiteral("Restored client"),
        {{QStringLiteral("generated/p/a.jpg"), "archived a"}, {QStringLiteral("excel/new/deep/n.txt"), "new file"}});
    addClient(*fixture.db(), QStringLiteral("live"), QStringLiteral("Live client"));
    fixture.write(QStringLiteral("generated/p/a.jpg"), "live a");
    fixture.write(QStringLiteral("excel/only_live.txt"), "stays");
    // With the plain name already taken, the restore has to move this file aside before the live
    // database can take its place, which adds a step that can fail. Its content is no database, so
    // it is later compared as bytes.
    fixture.write(RestoreService::safetyCopyName(), "an earlier safety copy");
    fixture.database->close();
    std::map<QString, QByteArray> before = stableLiveFiles(fixture);

    // Declared outside the loop because its final value is checked afterwards. The limit of 40
    // ends the loop if the restore never gets through.
    int step = 1;
    for (; step <= 40; ++step) {
        SCOPED_TRACE(step);
        // The counter is reset for every attempt, so the failing number counts from this restore's
        // own first rename and not from renames of earlier attempts.
        fixture.io.renames = 0;
        fixture.io.failRenameNumber = step;
        try {
            fixture.restorer.restore(archive);
            break;  // no rename left to fail
        } catch (const StateError& error) {
            // The text is the system's message for EIO, which shows that the cause of the failed
            // rename reaches the caller instead of being replaced by a general error.
            EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QStringLiteral("Input/output error")))
                << error.what();
        }
        EXPECT_EQ(MaintenanceFixture::differences(stableLiveFiles(fixture), before), "");
        EXPECT_EQ(clientNames(*fixture.db()), QStringList{QStringLiteral("Live client")});
        // Closed again so that the next attempt starts from the same state as the first, with a
        // closed database.
        fixture.database->close();
        before = stableLiveFiles(fixture);  // the open above is the test's own
        EXPECT_TRUE(fixture.tmpEntries().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(fixture.path(QStringLiteral("new"))));
    }
    // If a restore makes six renames, attempts 1 to 6 fail and attempt 7 goes through, which is
    // the smallest value accepted here. A smaller one would mean that the fault hardly reached the
    // restore.
    EXPECT_GT(step, 6) << "every step was tried";
    // If the loop runs out without a successful restore, step is 41, and the checks below would
    // make no sense.
    ASSERT_LE(step, 40);
    // The last run went through: restored, the earlier copy kept under a time suffix.
    EXPECT_EQ(clientNames(*fixture.db()), QStringList{QStringLiteral("Restored client")});
    EXPECT_EQ(MaintenanceFixture::read(fixture.path(QStringLiteral("generated/p/a.jpg"))),
              QByteArray("archived a"));
    // A live file the archive does not mention is neither removed nor changed: the restore adds
    // and replaces but does not empty the folders.
    EXPECT_EQ(MaintenanceFixture::read(fixture.path(QStringLiteral("excel/only_live.txt"))), QByteArray("stays"));
    EXPECT_EQ(clientNamesIn(fixture.path(RestoreService::safetyCopyName())),
              QStringList{QStringLiteral("Live client")});
    // The suffix is the fixture clock's time, which this test never advances, so the name can be
    // written out in full.
    EXPECT_EQ(MaintenanceFixture::read(
                  fixture.path(RestoreService::safetyCopyName() + QStringLiteral(".2026-03-01_10-00-00"))),
              QByteArray("an earlier safety copy"));
}

// Follows the naming of safety copies over five restores. The newest copy has the plain name; when
// the next restore needs that name, the copy there moves to a name with the time of that restore.
TEST(RestoreTest, ASecondRestoreKeepsTheFirstSafetyCopyAndOnlyTheThreeNewest) {
    MaintenanceFixture fixture;
    const QString archive = makeArchive(fixture, QStringLiteral("Restored client"), {});
    addClient(*fixture.db(), QStringLiteral("live"), QStringLiteral("Live client"));
    // The live WAL holds the newest row: the safety copy must have it.
    fixture.db()->queryValue(QStringLiteral("PRAGMA wal_autocheckpoint = 0"));
    // With automatic checkpoints off, this row stays in the -wal file, so a safety copy taken from
    // the main file alone would lack it.
    addClient(*fixture.db(), QStringLiteral("wal"), QStringLiteral("In the log"));

    fixture.restorer.restore(archive);
    EXPECT_EQ(clientNamesIn(fixture.path(RestoreService::safetyCopyName())),
              (QStringList{QStringLiteral("In the log"), QStringLiteral("Live client")}));
    // No side file of the previous database remains beside the restored one.
    for (const QString& suffix :
         {QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")}) {
        // SQLite looks for these files by name when it opens a database, so a log or journal left
        // by the previous file would be taken as belonging to the restored one.
        EXPECT_FALSE(QFileInfo::exists(fixture.path(kDb + suffix))) << suffix.toStdString();
    }

    // The first restore, at 10:00:00, left only the plain name. These four move it aside at 10:01,
    // 10:02, 10:03 and 10:04, and the one of 10:01 is then the oldest of four and is dropped. The
    // minute between them keeps the suffixes distinct.
    for (int i = 1; i <= 4; ++i) {
        fixture.clock.advanceSeconds(60);
        fixture.restorer.restore(archive);
    }
    // The pattern asks for a dot after the plain name, so the newest copy is not in the list. The
    // suffix runs from year to second, so sorting by name puts the oldest first.
    const QStringList earlier =
        QDir(fixture.root)
            .entryList({RestoreService::safetyCopyName() + QStringLiteral(".*")}, QDir::Files, QDir::Name);
    ASSERT_EQ(earlier.size(), RestoreService::kKeptEarlierCopies);
    EXPECT_TRUE(earlier.first().endsWith(QStringLiteral("10-02-00"))) << earlier.first().toStdString();
    // The plain name now holds what the fourth of these restores replaced, which was itself a
    // restored database.
    EXPECT_EQ(clientNamesIn(fixture.path(RestoreService::safetyCopyName())),
              QStringList{QStringLiteral("Restored client")});
}

// The file's inode, 0 when it cannot be read.
ino_t inodeOf(const QString& path) {
    // Goes to the system's stat because the inode number tells whether two names over time meant
    // the same file: a rename keeps it, a copy gets a new one.
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Checks that the previous database is moved to its safety name instead of copied, and that the
// result stands alone: the logged row is inside it, and it can be read without write access or
// side files.
TEST(RestoreTest, TheClosedLiveDatabaseBecomesTheSafetyCopyWithoutAByteCopied) {
    MaintenanceFixture fixture;
    const QString archive = makeArchive(fixture, QStringLiteral("Restored client"), {});
    addClient(*fixture.db(), QStringLiteral("live"), QStringLiteral("Live client"));
    // The newest row only in the log: the close moves it into the file, which then moves over.
    fixture.db()->queryValue(QStringLiteral("PRAGMA wal_autocheckpoint = 0"));
    addClient(*fixture.db(), QStringLiteral("wal"), QStringLiteral("In the log"));
    const ino_t live = inodeOf(fixture.path(kDb));
    // Guards the comparison below: if both lookups failed, two zeros would match and the test
    // would pass without proving a move.
    ASSERT_NE(live, 0u);

    fixture.restorer.restore(archive);
    const QString safety = fixture.path(RestoreService::safetyCopyName());
    EXPECT_EQ(inodeOf(safety), live) << "the live file was copied instead of moved";
    // A file of its own: a rollback journal in its header, so a reader without write access opens it
    // and leaves nothing beside it.
    EXPECT_EQ(MaintenanceFixture::read(safety).mid(18, 2), QByteArray("\x01\x01", 2));
    // Uses the SQLite C interface to ask for a read-only connection, so this reader cannot itself
    // convert the file or write to it.
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(safety).constData(), &reader, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    // The count is 2 only if both rows are in the file: "live" from the ordinary insert and "wal"
    // from the one made with checkpoints off.
    ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT COUNT(*) FROM clients WHERE id IN ('live', 'wal')", -1, &count,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 2);
    // The statement goes first: sqlite3_close_v2 keeps a connection open in the background while a
    // statement of it remains.
    sqlite3_finalize(count);
    sqlite3_close_v2(reader);
    for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")}) {
        EXPECT_FALSE(QFileInfo::exists(safety + suffix)) << suffix.toStdString();
        EXPECT_FALSE(QFileInfo::exists(fixture.path(kDb + suffix))) << suffix.toStdString();
    }
    EXPECT_EQ(clientNames(*fixture.db()), QStringList{QStringLiteral("Restored client")});
}

// Here the space runs out during the unpacking, not in the check before it, so staging files
// already exist and have to be removed again.
TEST(RestoreTest, AFullDiskWhileUnpackingLeavesTheLiveDataAlone) {
    MaintenanceFixture fixture;
    const QString archive = makeArchive(fixture, QStringLiteral("Restored client"),
                                        {{QStringLiteral("generated/p/a.jpg"), QByteArray(100000, 'a')}});
    addClient(*fixture.db(), QStringLiteral("live"), QStringLiteral("Live client"));
    fixture.write(QStringLiteral("generated/p/a.jpg"), "live a");
    fixture.database->close();
    const std::map<QString, QByteArray> before = stableLiveFiles(fixture);
    // Half of the 100000-byte photo, so the budget runs out however little the database itself
    // takes. It is set after the archive and the live files are written, so it limits only the
    // restore.
    fixture.io.writableBytes = 50000;
    try {
        fixture.restorer.restore(archive);
        FAIL() << "a full disk must fail the restore";
    } catch (const StateError& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QStringLiteral("No space left on device")))
            << error.what();
        // The user gets the same message as when the lack of space is noticed before unpacking
        // begins.
        EXPECT_EQ(UserFriendlyErrorService().messageKey(error, QStringLiteral("restore")),
                  QStringLiteral("not_enough_storage"));
    }
    EXPECT_EQ(MaintenanceFixture::differences(stableLiveFiles(fixture), before), "");
    EXPECT_TRUE(fixture.tmpEntries().isEmpty());
    EXPECT_EQ(clientNames(*fixture.db()), QStringList{QStringLiteral("Live client")});
}

// Restores on another thread while this one still uses the database in three ways: an unsaved
// edit, an open read transaction and a timer that keeps querying. Whatever was written before the
// switch must end up in the safety copy, and what is written afterwards in the restored file.
TEST(RestoreTest, NothingFromBeforeLandsInTheRestoredFileWhileOthersUseTheDatabase) {
    MaintenanceFixture fixture;
    const QString archive = makeArchive(fixture, QStringLiteral("Restored client"), {});
    addClient(*fixture.db(), QStringLiteral("live"), QStringLiteral("Live client"));

    // An editor with an autosave pending: its debounce has not fired yet.
    PendingSaves pending;
    QObject editor;
    QTimer debounce;
    debounce.setSingleShot(true);
    // Long enough that the timer should not fire by itself during the restore, so the edit gets
    // saved only if the gate asks for it.
    debounce.setInterval(60'000);
    // Stops the timer before writing, so the edit is not saved a second time. Qt allows a timer to
    // be stopped only from its own thread, so this function belongs on the test's thread even
    // though the restore runs on another.
    const auto save = [&] {
        debounce.stop();
        addClient(*fixture.db(), QStringLiteral("edit"), QStringLiteral("Pending edit"));
    };
    QObject::connect(&debounce, &QTimer::timeout, save);
    debounce.start();
    pending.add(&editor, save);
    // The fixture creates its gate without parts, so the pending saves have to be handed in here.
    // The other parts stay null because the test has none.
    fixture.gate.setParts(MaintenanceGate::Parts{nullptr, nullptr, &pending, nullptr});

    // A second connection inside a read transaction.
    const std::shared_ptr<DatabaseConnection> reader = DatabaseConnection::open(fixture.path(kDb));
    // A plain BEGIN takes no lock yet; the SELECT after it starts the read transaction. It sees
    // one client, as the edit is still unsaved. While this connection is open, closing the
    // application's own is not the last close, so SQLite does not fold the log in by itself.
    reader->execute(QStringLiteral("BEGIN"));
    EXPECT_EQ(reader->queryValue(QStringLiteral("SELECT COUNT(*) FROM clients")).toInt64(), 1);

    // A timer that keeps asking for the database.
    int reads = 0;
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Errors are caught inside the handler because Qt does not support exceptions leaving a
        // slot.
        try {
            fixture.database->instance()->queryValue(QStringLiteral("SELECT COUNT(*) FROM clients"));
            ++reads;
        } catch (...) {
            // A read that met the closing connection; the next one opens the restored file.
        }
    });
    poll.start();

    // Runs on a pool thread so that this thread stays free to serve the poll timer and the pending
    // save while it waits.
    QFuture<void> restore = QtConcurrent::run([&] { fixture.restorer.restore(archive); });
    ASSERT_TRUE(waitForFuture(restore, 60'000));
    poll.stop();
    restore.waitForFinished();  // rethrows a failure

    // The save function stops the timer, so an inactive timer together with the "Pending edit" row
    // below shows that the edit was saved during the restore.
    EXPECT_FALSE(debounce.isActive());
    // Without at least one successful read the timer would have put no load on the restore, and
    // the test would show little.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(clientNames(*fixture.db()), QStringList{QStringLiteral("Restored client")});
    // The pending edit was saved into the database being replaced. It therefore shows up in the
    // copy and not in the restored file, whose list above holds just one client.
    EXPECT_EQ(clientNamesIn(fixture.path(RestoreService::safetyCopyName())),
              (QStringList{QStringLiteral("Live client"), QStringLiteral("Pending edit")}));
    // The read transaction stayed open across the whole restore, which therefore could not have
    // waited for it to end.
    reader->execute(QStringLiteral("ROLLBACK"));
    reader->close();
    // A write after the restore lands in the restored file.
    addClient(*fixture.db(), QStringLiteral("after"), QStringLiteral("After"));
    fixture.database->close();
    EXPECT_EQ(clientNamesIn(fixture.path(kDb)),
              (QStringList{QStringLiteral("After"), QStringLiteral("Restored client")}));
}

// The archive has a valid manifest but no database entry. Unlike most refusal tests, this one
// leaves the database open, to see that the refusal comes before the restore closes it.
TEST(RestoreTest, AnArchiveThatIsNoBackupChangesNothing) {
    MaintenanceFixture fixture;
    addClient(*fixture.db(), QStringLiteral("live"), QStringLiteral("Live client"));
    const QString archive = fixture.outer.path() + QStringLiteral("/other.zip");
    {
        QFile file(archive);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(rawZip({honestEntry("manifest.json", kManifest)}));
    }
    EXPECT_THROW(fixture.restorer.restore(archive), InvalidBackupArchive);
    // Asks isOpen() instead of querying through db(), which would open a closed database and so
    // hide the difference.
    EXPECT_TRUE(fixture.database->isOpen()) << "the connection is untouched";
    EXPECT_TRUE(fixture.tmpEntries().isEmpty());
}

// A database of another program: SQLite, but not this application's schema.
QByteArray foreignDatabaseBytes(const QString& folder, const QStringList& statements) {
    // Calls in one folder share this name, so the previous file is removed first; otherwise the
    // next CREATE TABLE would run in the old database.
    const QString path = folder + QStringLiteral("/foreign.sqlite");
    QFile::remove(path);
    {
        const std::shared_ptr<DatabaseConnection> db = DatabaseConnection::open(path);
        for (const QString& statement : statements) {
            db->execute(statement);
        }
        db->close();
    }
    return MaintenanceFixture::read(path);
}

// An honest entry of `mebibytes` MiB of zero bytes: right size and checksum, a few KiB compressed.
RawZipEntry zeros(const char* name, int mebibytes) {
    // Computes the checksum without building the data: the CRC of one block is joined to the
    // running one by length, starting from 0, the CRC of nothing. For 3072 MiB this needs one
    // block of memory instead of 3 GiB.
    const QByteArray block(1024 * 1024, '\0');
    const uLong blockCrc = crc32(0, reinterpret_cast<const Bytef*>(block.constData()), block.size());
    uLong crc = 0;
    for (int i = 0; i < mebibytes; ++i) {
        crc = crc32_combine(crc, blockCrc, block.size());
    }
    // The product is formed in 64 bits because 3072 * 1048576 = 3221225472 is too large for an
    // int, though it still fits the unsigned 32-bit size field. From 4096 MiB on the field would
    // wrap.
    return {QByteArray(name), deflateBomb({}, mebibytes, {}, QByteArray(1, '\0')),
            static_cast<std::uint32_t>(crc), static_cast<std::uint32_t>(qint64(mebibytes) * 1024 * 1024)};
}

// Here the entries are well formed, with correct sizes and checksums, but their content is not
// what a backup holds. Each case also fixes which message key the user gets and what the logged
// reason says, so a refusal for a different cause does not pass.
TEST(RestoreTest, AnArchiveThatIsNotWhatABackupWritesIsRefusedWithItsReason) {
    QTemporaryDir scratch;
    const QByteArray database = databaseBytes();
    const auto entry = [](const char* name, const QByteArray& data) { return honestEntry(QByteArray(name), data); };
    const QByteArray jpeg("\xFF\xD8\xFF\xE0 a photo", 14);
    struct Case {
        const char* what;
        std::vector<RawZipEntry> extra;
        QByteArray database;
        const char* key;
        const char* reason;  // a part of the logged reason
    };
    // The clash cases depend on the live files written in the loop: excel/notes is a file there,
    // so an entry excel/notes/x.txt would need a folder of that name. In the case with missing
    // columns, clients and equipment have the columns to get past, so the check reaches documents
    // and stops at document_type.
    const std::vector<Case> cases = {
        // A file entry where the live data has a folder, and a folder needed where it has a file.
        {"a file over the folder generated/p", {entry("generated/p", "x")}, database, InvalidBackupArchive::kFolderClash,
         "would replace a folder"},
        {"a file over the folder documents/d1", {entry("documents/d1", "x")}, database,
         InvalidBackupArchive::kFolderClash, "would replace a folder"},
        {"a folder over the file excel/notes", {entry("excel/notes/x.txt", "x")}, database,
         InvalidBackupArchive::kFolderClash, "where the file excel/notes is"},
        {"a folder over the file generated/p/a.jpg", {entry("generated/p/a.jpg/deep.jpg", jpeg)}, database,
         InvalidBackupArchive::kFolderClash, "where the file generated/p/a.jpg is"},
        {"a file and a folder of one name inside the archive", {entry("excel/x", "1"), entry("excel/x/y", "2")}, database,
         InvalidBackupArchive::kFolderClash, "is a file and a folder"},
        {"the same, the folder first", {entry("excel/z/y", "2"), entry("excel/z", "1")}, database,
         InvalidBackupArchive::kFolderClash, "is a file and a folder"},
        // Another program's database.
        {"an unrelated table, user_version 0", {},
         foreignDatabaseBytes(scratch.path(), {QStringLiteral("CREATE TABLE notes (x TEXT)"),
                                               QStringLiteral("INSERT INTO notes VALUES ('n')")}),
         InvalidBackupArchive::kForeignDatabase, "user_version 0"},
        {"an unrelated table, user_version 30", {},
         foreignDatabaseBytes(scratch.path(), {QStringLiteral("CREATE TABLE notes (x TEXT)"),
                                               QStringLiteral("PRAGMA user_version = 30")}),
         InvalidBackupArchive::kForeignDatabase, "no table clients"},
        {"documents without their columns", {},
         foreignDatabaseBytes(
             scratch.path(),
             {QStringLiteral("CREATE TABLE clients (id, name, created_at, updated_at)"),
              QStringLiteral("CREATE TABLE equipment (id, client_id, created_at, updated_at)"),
              QStringLiteral("CREATE TABLE documents (id, title)"), QStringLiteral("PRAGMA user_version = 12")}),
         InvalidBackupArchive::kForeignDatabase, "no column document_type"},
        // Past what a backup holds.
        {"3 GiB of zeros under generated", {zeros("generated/p/zeros.jpg", 3072)}, database,
         InvalidBackupArchive::kUnexpectedEntry, "more than a backup holds"},
        {"64 MiB of zeros", {zeros("excel/zeros.xlsx", 64)}, database, InvalidBackupArchive::kUnexpectedEntry,
         "the ratio of a bomb"},
        {"a photo that is no image", {entry("tobrin/documents/d/photos/general/p.jpg", "just text")}, database,
         InvalidBackupArchive::kUnexpectedEntry, "is not an image"},
    };

    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        MaintenanceFixture fixture;
        addClient(*fixture.db(), QStringLiteral("live"), QStringLiteral("Live client"));
        // These three files create what the clash cases run into: the folders generated/p and
        // documents/d1, and the files generated/p/a.jpg and excel/notes.
        fixture.write(QStringLiteral("generated/p/a.jpg"), "live photo");
        fixture.write(QStringLiteral("documents/d1/p.jpg"), "live document photo");
        fixture.write(QStringLiteral("excel/notes"), "live notes");
        fixture.database->close();
        const std::map<QString, QByteArray> before = stableLiveFiles(fixture);
        std::vector<RawZipEntry> entries = {entry("manifest.json", kManifest), honestEntry(kDb.toUtf8(), test.database)};
        entries.insert(entries.end(), test.extra.begin(), test.extra.end());
        const QString archive = fixture.outer.path() + QStringLiteral("/refused.zip");
        {
            QFile file(archive);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(rawZip(entries));
        }
        try {
            fixture.restorer.restore(archive);
            ADD_FAILURE() << "the archive was restored";
        } catch (const InvalidBackupArchive& error) {
            // The key selects the message for the user, while the detail, such as the name of the
            // clashing file, is only in the reason. Both are checked because several cases share a
            // key.
            EXPECT_EQ(error.messageKey(), QString::fromLatin1(test.key)) << error.reason().toStdString();
            EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QString::fromUtf8(test.reason)))
                << error.what();
            EXPECT_EQ(UserFriendlyErrorService().messageKey(error, QStringLiteral("restore")),
                      QString::fromLatin1(test.key));
        }
        EXPECT_EQ(MaintenanceFixture::differences(stableLiveFiles(fixture), before), "");
        EXPECT_EQ(clientNames(*fixture.db()), QStringList{QStringLiteral("Live client")});
        EXPECT_TRUE(fixture.tmpEntries().isEmpty());
    }
}

// Ties the restore to the orphan cleanup. A database that knows nothing of a document is no proof
// that its files are unwanted, so the cleanup may only remove unnamed files of documents it does
// know.
TEST(RestoreTest, ARefusedForeignDatabaseAndLostRowsNeverCostAPhotoFile) {
    MaintenanceFixture fixture;
    const auto addDocument = [&](const QString& id) {
        fixture.db()->execute(
            QStringLiteral("INSERT INTO documents (id, document_type, document_number, status, language, "
                           "created_at, updated_at) VALUES (?, 'defect_report', ?, 'draft', 'ru', '', '')"),
            {id, id});
    };
    addDocument(QStringLiteral("lost"));
    addDocument(QStringLiteral("kept"));
    QStringList photos;
    // Neither these photos nor the signature get a row of their own. What protects them below is
    // that their document is unknown to the database. They lie under both folders that hold
    // document files, tobrin/documents and documents.
    for (int i = 0; i < 6; ++i) {
        photos << fixture.write(QStringLiteral("tobrin/documents/lost/photos/general/photo_%1.jpg").arg(i), "photo");
    }
    photos << fixture.write(QStringLiteral("documents/lost/signatures/executor_s1_signature.png"), "signature");
    // Its document, "kept", has a row, but nothing names this file, which makes it an orphan.
    const QString orphan = fixture.write(QStringLiteral("tobrin/documents/kept/photos/general/photo_x.jpg"), "x");

    // A foreign SQLite archive is refused: nothing changes.
    const QString archive = fixture.outer.path() + QStringLiteral("/foreign.zip");
    {
        QFile file(archive);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(rawZip({honestEntry("manifest.json", kManifest),
                           honestEntry(kDb.toUtf8(), foreignDatabaseBytes(fixture.outer.path(),
                                                                          {QStringLiteral("CREATE TABLE t (x)")}))}));
    }
    EXPECT_THROW(fixture.restorer.restore(archive), InvalidBackupArchive);

    // The database loses the rows of one document, then of all: a start later, every file of a document it
    // does not know is still there; an unnamed file of a document it knows is an orphan and goes.
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(2 * 3600);
    // From here on the folder "lost" belongs to no document in the database, as after a restore of
    // a backup older than that document.
    fixture.db()->execute(QStringLiteral("DELETE FROM documents WHERE id = 'lost'"));
    OrphanFileCleanup(*fixture.database, fixture.paths).run(later);
    for (const QString& photo : photos) {
        EXPECT_TRUE(QFileInfo::exists(photo)) << photo.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(orphan));
    const QString blob = fixture.write(QStringLiteral("sync_blobs/") + QString(64, QLatin1Char('a')), "blob");
    // Now even "kept" is unknown, so no file counts as an orphan any more and the run below has to
    // report 0 removed.
    fixture.db()->execute(QStringLiteral("DELETE FROM documents"));
    fixture.database->close();
    // A second AppDatabase over the same folder stands for the next start of the application; the
    // fixture's own was closed first.
    AppDatabase reopened(fixture.paths, fixture.clock);
    EXPECT_EQ(OrphanFileCleanup(reopened, fixture.paths).run(later), 0);
    for (const QString& photo : photos) {
        EXPECT_TRUE(QFileInfo::exists(photo)) << photo.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(blob)) << "an emptied database says nothing about received files";
}

}  // namespace
}  // namespace tobrin::test

namespace tobrin::test {
namespace {

// Thirty photos exist, but the restored backup knows ten. The files of the other twenty must
// survive the cleanup because the safety copy still names them, so going back to that copy would
// find its photos.
TEST(RestoreTest, PhotosAddedSinceAnOlderBackupStayOnDiskWhileTheSafetyCopyNamesThem) {
    MaintenanceFixture fixture;
    const QByteArray jpeg("\xFF\xD8\xFF\xE0 a photo", 14);
    fixture.db()->execute(
        QStringLiteral("INSERT INTO documents (id, document_type, document_number, status, language, created_at, "
                       "updated_at) VALUES ('report', 'defect_report', 'R-1', 'draft', 'ru', '', '')"));
    // Creates the file and the row that names it, so the photo is no orphan at first. The row
    // stores the path relative to the documents folder; the returned path is absolute, for checks
    // on disk.
    const auto addPhoto = [&](int n) {
        const QString relative = QStringLiteral("tobrin/documents/report/photos/general/photo_%1.jpg").arg(n);
        fixture.write(relative, jpeg + QByteArray::number(n));
        fixture.db()->execute(
            QStringLiteral("INSERT INTO document_photos (id, document_id, original_path, created_at, updated_at) "
                           "VALUES (?, 'report', ?, '', '')"),
            {QStringLiteral("p%1").arg(n), relative});
        return fixture.path(relative);
    };
    for (int n = 0; n < 10; ++n) {
        addPhoto(n);
    }
    const QString archive = fixture.outer.path() + QStringLiteral("/older.zip");
    ASSERT_TRUE(QFile::copy(fixture.backups.createBackup().path, archive));
    QStringList newer;
    for (int n = 10; n < 30; ++n) {
        newer << addPhoto(n);
    }
    fixture.restorer.restore(archive);
    // Shows that the restored database really has forgotten photos 10 to 29; otherwise their
    // survival would prove nothing about the safety copy.
    ASSERT_EQ(fixture.db()->queryValue(QStringLiteral("SELECT COUNT(*) FROM document_photos")).toInt64(), 10);

    // The next starts, long after: the restored database names none of the newer photos, the copy from
    // before the restore names every one, and every one stays.
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(3 * 3600);
    // Run twice, the second time two days on, so the photos are not kept merely because too little
    // time has passed.
    OrphanFileCleanup(*fixture.database, fixture.paths).run(later);
    OrphanFileCleanup(*fixture.database, fixture.paths).run(later.addDays(2));
    for (const QString& photo : newer) {
        EXPECT_TRUE(QFileInfo::exists(photo)) << photo.toStdString();
    }
    const QString safety = fixture.path(RestoreService::safetyCopyName());
    {
        const std::shared_ptr<DatabaseConnection> copy = DatabaseConnection::open(safety);
        EXPECT_EQ(copy->queryValue(QStringLiteral("SELECT COUNT(*) FROM document_photos")).toInt64(), 30);
        copy->close();
    }

    // A file nobody names, the copy included, is still an orphan; a copy that cannot be read keeps all.
    const QString orphan = fixture.write(QStringLiteral("tobrin/documents/report/photos/general/stray.jpg"), jpeg);
    // The result is the number of files removed: just the stray one, although the twenty newer
    // photos are also missing from the live database.
    EXPECT_EQ(OrphanFileCleanup(*fixture.database, fixture.paths).run(later), 1);
    EXPECT_FALSE(QFileInfo::exists(orphan));
    fixture.write(QStringLiteral("tobrin/documents/report/photos/general/stray.jpg"), jpeg);
    // An unreadable copy might have named any file, so the cleanup removes nothing at all, not
    // even the stray file it removed a moment ago.
    fixture.write(RestoreService::safetyCopyName(), "not a database at all, but longer than a header is");
    EXPECT_EQ(OrphanFileCleanup(*fixture.database, fixture.paths).run(later), 0);
    EXPECT_TRUE(QFileInfo::exists(orphan));
    for (const QString& photo : newer) {
        EXPECT_TRUE(QFileInfo::exists(photo)) << photo.toStdString();
    }
}

// Each entry is small enough to pass by itself, so the refusal has to come from their sum or from
// the folder they are in.
TEST(RestoreTest, ManySmallEntriesThatAddUpAreRefusedBeforeAnythingIsWritten) {
    const QByteArray database = databaseBytes();
    struct Case {
        const char* what;
        std::vector<RawZipEntry> extra;
        const char* reason;
    };
    std::vector<RawZipEntry> manyInAKnownFolder;
    std::vector<RawZipEntry> elsewhere;
    // Together 300 MiB once unpacked, from entries that each compress to very little, in a folder
    // that a backup does use.
    for (int i = 0; i < 300; ++i) {
        const QByteArray name = "excel/zeros/" + QByteArray::number(i) + ".bin";
        manyInAKnownFolder.push_back(zeros(name.constData(), 1));
        manyInAKnownFolder.back().name = name;
    }
    elsewhere.push_back(honestEntry("unused_folder/a.bin", QByteArray(10, 'a')));
    const std::vector<Case> cases = {
        {"300 entries of 1 MiB of zeros", manyInAKnownFolder, "the ratio of a bomb"},
        {"a folder the application never uses", elsewhere, "outside the folders a backup writes"},
        {"a file beside the database", {honestEntry("notes.txt", "n")}, "outside the folders a backup writes"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        MaintenanceFixture fixture;
        addClient(*fixture.db(), QStringLiteral("live"), QStringLiteral("Live client"));
        fixture.database->close();
        const std::map<QString, QByteArray> before = stableLiveFiles(fixture);
        std::vector<RawZipEntry> entries = {honestEntry("manifest.json", kManifest), honestEntry(kDb.toUtf8(), database)};
        entries.insert(entries.end(), test.extra.begin(), test.extra.end());
        const QString archive = fixture.outer.path() + QStringLiteral("/small.zip");
        {
            QFile file(archive);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(rawZip(entries));
        }
        try {
            fixture.restorer.restore(archive);
            ADD_FAILURE() << "the archive was restored";
        } catch (const InvalidBackupArchive& error) {
            // The three cases share this key, so only the reason tells whether the ratio or the
            // folder led to the refusal.
            EXPECT_EQ(error.messageKey(), QString::fromLatin1(InvalidBackupArchive::kUnexpectedEntry));
            EXPECT_TRUE(error.reason().contains(QString::fromLatin1(test.reason))) << error.what();
        }
        EXPECT_EQ(MaintenanceFixture::differences(stableLiveFiles(fixture), before), "");
        EXPECT_TRUE(fixture.tmpEntries().isEmpty()) << "nothing unpacked";
        EXPECT_EQ(clientNames(*fixture.db()), QStringList{QStringLiteral("Live client")});
    }
}

// The restore needs room for the unpacked files and also for a copy of the live database. The free
// space is set between the two amounts, so a check that counts only the unpacked files would
// wrongly go ahead.
TEST(RestoreTest, TooLittleSpaceForTheCopyOfTheLiveDatabaseSaysHowMuchIsNeeded) {
    MaintenanceFixture fixture;
    addClient(*fixture.db(), QStringLiteral("live"), QStringLiteral("Live client"));
    // The live database grows past what the archive holds.
    fixture.db()->execute(QStringLiteral("CREATE TABLE padding (x BLOB)"));
    // Two million bytes make the live database clearly larger than the archived one, so its share
    // of the needed space cannot be overlooked.
    fixture.db()->execute(QStringLiteral("INSERT INTO padding VALUES (randomblob(2000000))"));
    const QString archive = makeArchive(fixture, QStringLiteral("Archived"), {});
    // The database is still open, so part of the blob may be in the log; both files count towards
    // the size. A missing -wal file adds 0.
    const qint64 live = QFileInfo(fixture.path(kDb)).size() +
                        QFileInfo(fixture.path(kDb + QStringLiteral("-wal"))).size();
    ZipReader reader(archive, BackupService::kManifestLimit);
    qint64 unpacked = 0;
    for (const ZipReader::EntryInfo& entry : reader.entries()) {
        // The manifest is left out of the sum, so the expected amount below is exact only if the
        // restore leaves it out too.
        if (entry.name != QLatin1String("manifest.json")) {
            unpacked += entry.declaredSize;
        }
    }
    // Room for the unpacked files, not for them and the copy of the live database.
    fixture.io.freeBytes = unpacked + live / 2;
    // Pictured with the connection open. If the restore closed the database before refusing, the
    // log could be folded into the main file and would show up as a difference.
    const std::map<QString, QByteArray> before = stableLiveFiles(fixture);
    try {
        fixture.restorer.restore(archive);
        ADD_FAILURE() << "restored without the space for the copy";
    } catch (const NotEnoughSpaceForRestore& error) {
        // With, say, 200000 bytes to unpack and a live database of 2200000, the error must report
        // 2400000 needed and 1300000 free.
        EXPECT_EQ(error.neededBytes(), unpacked + live);
        EXPECT_EQ(error.freeBytes(), unpacked + live / 2);
        EXPECT_EQ(UserFriendlyErrorService().messageKey(error, QStringLiteral("restore")),
                  QStringLiteral("not_enough_storage"));
    }
    EXPECT_EQ(MaintenanceFixture::differences(stableLiveFiles(fixture), before), "");
    EXPECT_EQ(clientNames(*fixture.db()), QStringList{QStringLiteral("Live client")});
}

}  // namespace
}  // namespace tobrin::test

namespace tobrin::test {
namespace {

// The photo files rows of a database file name, relative to the documents directory.
QStringList photoPathsIn(const QString& file) {
    const std::shared_ptr<DatabaseConnection> db = DatabaseConnection::open(file);
    QStringList paths;
    for (const SqlRow& row : db->query(QStringLiteral("SELECT original_path FROM document_photos"))) {
        paths.append(row.text(QStringLiteral("original_path")));
    }
    db->close();
    return paths;
}

// The copies of the database from before a restore on disk, newest first, then the earlier ones.
QStringList copiesOnDisk(const QString& root) {
    QStringList copies;
    // Sorting by name puts the plain name first, as it is the beginning of all the others, and
    // then the copies with a time suffix, oldest first. With more than one earlier copy, the
    // second element is therefore the oldest and not the next newest.
    for (const QString& name : QDir(root).entryList({RestoreService::safetyCopyName() + QStringLiteral("*")},
                                                    QDir::Files, QDir::Name)) {
        // Drops the side files SQLite may put next to a copy that was opened, and the .json list
        // of paths from pruned copies, as neither is a database.
        if (!name.endsWith(QLatin1String("-wal")) && !name.endsWith(QLatin1String("-shm")) &&
            !name.endsWith(QLatin1String(".json"))) {
            copies.append(root + QLatin1Char('/') + name);
        }
    }
    return copies;
}

// Follows 297 photos through repeated restores of a backup that knows only 100. Their names move
// from the live database to the safety copy, then to an earlier copy and finally to a list, and at
// each stage the cleanup has to find them there.
TEST(RestoreTest, TwoRestoresThenAStartKeepEveryPhotoFileItsRowNames) {
    MaintenanceFixture fixture;
    const QByteArray jpeg("\xFF\xD8\xFF\xE0 a photo", 14);
    fixture.db()->execute(QStringLiteral(
        "INSERT INTO documents (id, document_type, document_number, status, language, created_at, "
        "updated_at) VALUES ('report', 'defect_report', 'R-1', 'draft', 'ru', '', '')"));
    QStringList all;
    const auto addPhoto = [&](int n) {
        const QString relative = QStringLiteral("tobrin/documents/report/photos/general/photo_%1.jpg").arg(n);
        fixture.write(relative, jpeg + QByteArray::number(n));
        fixture.db()->execute(
            QStringLiteral(
                "INSERT INTO document_photos (id, document_id, original_path, created_at, updated_at) "
                "VALUES (?, 'report', ?, '', '')"),
            {QStringLiteral("p%1").arg(n), relative});
        all.append(relative);
    };
    for (int n = 0; n < 100; ++n) {
        addPhoto(n);
    }
    const QString archive = fixture.outer.path() + QStringLiteral("/report.zip");
    ASSERT_TRUE(QFile::copy(fixture.backups.createBackup().path, archive));
    // Adds photos 100 to 296, which makes 197 on top of the 100 in the backup.
    for (int n = 100; n < 297; ++n) {
        addPhoto(n);
    }

    // Restored, then restored again a minute later: the first copy from before a restore (297 photos)
    // now lies under a time suffix, the newest names the 100 of the backup.
    fixture.restorer.restore(archive);
    // The time suffix has whole seconds and the fixture's clock only moves when told to, so each
    // further restore gets a minute of its own.
    fixture.clock.advanceSeconds(60);
    fixture.restorer.restore(archive);
    const QStringList copies = copiesOnDisk(fixture.root);
    ASSERT_EQ(copies.size(), 2);
    // The cleanup depends on finding every copy, so the service's own list is held against the
    // folder's content, order included.
    EXPECT_EQ(copies, RestoreService::safetyCopies(fixture.root));

    // The next starts, long after.
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(3 * 3600);
    OrphanFileCleanup(*fixture.database, fixture.paths).run(later);
    OrphanFileCleanup(*fixture.database, fixture.paths).run(later.addDays(2));
    QSet<QString> named;
    for (const SqlRow& row :
         fixture.db()->query(QStringLiteral("SELECT original_path FROM document_photos"))) {
        named.insert(row.text(QStringLiteral("original_path")));
    }
    EXPECT_EQ(named.size(), 100);
    // The live database and the newest copy both name the same 100 photos. The other 197 can only
    // come from the earlier copy.
    for (const QString& copy : copies) {
        const QStringList rows = photoPathsIn(copy);
        named.unite(QSet<QString>(rows.begin(), rows.end()));
    }
    EXPECT_EQ(named, QSet<QString>(all.begin(), all.end()))
        << "every photo has its row in the data or a copy";
    int missing = 0;
    // Counts the missing files so that a failure gives one number instead of up to 297 messages.
    for (const QString& photo : all) {
        missing += QFileInfo::exists(fixture.path(photo)) ? 0 : 1;
    }
    EXPECT_EQ(missing, 0) << "of " << all.size() << " photo files";

    // An earlier copy that cannot be read keeps every file, a stray one too; readable again, only the
    // stray one goes.
    const QString stray =
        fixture.write(QStringLiteral("tobrin/documents/report/photos/general/stray.jpg"), jpeg);
    // With two copies the last one is the earlier one, which holds all 297 rows. Its bytes are
    // kept so that it can be put back after being spoiled.
    const QString earlier = copies.last();
    const QByteArray bytes = MaintenanceFixture::read(earlier);
    fixture.write(QFileInfo(earlier).fileName(), "not a database at all, but longer than a header is");
    EXPECT_EQ(OrphanFileCleanup(*fixture.database, fixture.paths).run(later), 0);
    EXPECT_TRUE(QFileInfo::exists(stray));
    fixture.write(QFileInfo(earlier).fileName(), bytes);
    EXPECT_EQ(OrphanFileCleanup(*fixture.database, fixture.paths).run(later), 1);
    EXPECT_FALSE(QFileInfo::exists(stray));

    // The copy from before an update is put back: the newest copy from before a restore stays under a
    // time suffix instead of being overwritten.
    fixture.database->close();
    // The closed live file stands in for the copy made before an update. Only its name matters to
    // the call below.
    ASSERT_TRUE(QFile::copy(fixture.path(kDb), fixture.path(kDb + QStringLiteral(".pre_migration"))));
    fixture.clock.advanceSeconds(60);
    ASSERT_TRUE(fixture.database->restorePreMigrationBackup());
    // The plain name was moved aside once more: one newest copy and two with a suffix, which is
    // still within the limit.
    EXPECT_EQ(copiesOnDisk(fixture.root).size(), 3);

    // Three more restores: the oldest copies make room, what they named is kept in a list.
    for (int i = 0; i < 3; ++i) {
        // The suffixes now run from 10:01 to 10:05. The limit of three keeps 10:03, 10:04 and
        // 10:05, so the copy of 10:01, the one with 297 photos, is dropped along with that of
        // 10:02.
        fixture.clock.advanceSeconds(60);
        fixture.restorer.restore(archive);
    }
    EXPECT_EQ(copiesOnDisk(fixture.root).size(), 1 + RestoreService::kKeptEarlierCopies);
    EXPECT_FALSE(QFileInfo::exists(earlier)) << "the copy naming all 297 photos was pruned";
    const QString list = QStringLiteral("tobrin_v0_001.sqlite.before_restore_files.json");
    EXPECT_TRUE(QFileInfo::exists(fixture.path(list)));
    fixture.write(QStringLiteral("tobrin/documents/report/photos/general/stray.jpg"), jpeg);
    // The stray file goes and the 197 photos stay, although no database on disk names them any
    // more. This works only because the list is read as well.
    EXPECT_EQ(OrphanFileCleanup(*fixture.database, fixture.paths).run(later.addDays(3)), 1);
    EXPECT_FALSE(QFileInfo::exists(stray));
    for (const QString& photo : all) {
        EXPECT_TRUE(QFileInfo::exists(fixture.path(photo))) << photo.toStdString();
    }
    // A list that cannot be read keeps every file.
    fixture.write(QStringLiteral("tobrin/documents/report/photos/general/stray.jpg"), jpeg);
    // JSON cut off in the middle. As with an unreadable copy, it might have named any file, so
    // nothing is removed.
    fixture.write(list, "{\"paths\": [");
    EXPECT_EQ(OrphanFileCleanup(*fixture.database, fixture.paths).run(later.addDays(3)), 0);
    EXPECT_TRUE(QFileInfo::exists(stray));
}

// The zeros lie in different folders and depths, next to a real photo that makes the archive as a
// whole look ordinary. The ratio check must therefore not be satisfied with the total, and must
// still accept a few files that shrink well.
TEST(RestoreTest, ZeroFilledEntriesAreBoundedAtAnyDepthBeforeAnythingIsWritten) {
    const QByteArray database = databaseBytes();
    // A photo that does not shrink: it makes the archive large enough that the zeros stay below a
    // hundred times the archive's own size.
    QByteArray photo("\xFF\xD8\xFF\xE0", 4);
    // A xorshift generator with a fixed start value gives bytes that deflate cannot shrink, the
    // same in every run. At 320 KiB the photo alone allows 100 * 327680 = 32768000 bytes, more
    // than the 24 * 1048576 = 25165824 bytes of zeros.
    for (std::uint32_t state = 2463534242u; photo.size() < 320 * 1024;) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        photo.append(static_cast<char>(state >> 24));
    }
    // Numbers the files from 0, so six of them end at 5.bin, which the accepted case looks for.
    const auto zerosIn = [](const QString& folder, int count) {
        std::vector<RawZipEntry> entries;
        for (int i = 0; i < count; ++i) {
            const QByteArray name = QString(folder + QString::number(i) + QStringLiteral(".bin")).toUtf8();
            entries.push_back(zeros(name.constData(), 1));
        }
        return entries;
    };
    struct Case {
        const char* what;
        std::vector<RawZipEntry> zeros;
        bool refused;
    };
    // The same kind of file appears in both outcomes: 24 MiB of zeros is refused and 6 MiB is
    // accepted, so the rule has to weigh the amount and not just how well a file shrinks.
    const std::vector<Case> cases = {
        {"one folder down", zerosIn(QStringLiteral("documents/zzz/"), 24), true},
        {"deeper down", zerosIn(QStringLiteral("generated/zzz/a/b/"), 24), true},
        {"among the received files", zerosIn(QStringLiteral("sync_blobs/"), 24), true},
        {"a few that shrink well", zerosIn(QStringLiteral("documents/zzz/"), 6), false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        MaintenanceFixture fixture;
        addClient(*fixture.db(), QStringLiteral("live"), QStringLiteral("Live client"));
        // Has the same name as the first archived file in documents/zzz, so a refused archive must
        // not have replaced it.
        fixture.write(QStringLiteral("documents/zzz/0.bin"), "live file");
        fixture.database->close();
        const std::map<QString, QByteArray> before = stableLiveFiles(fixture);
        std::vector<RawZipEntry> entries = {honestEntry("manifest.json", kManifest),
                                            honestEntry(kDb.toUtf8(), database),
                                            honestEntry("tobrin/documents/d/photos/general/p.jpg", photo)};
        entries.insert(entries.end(), test.zeros.begin(), test.zeros.end());
        const QString archive = fixture.outer.path() + QStringLiteral("/zeros.zip");
        {
            QFile file(archive);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(rawZip(entries));
        }
        // Confirms that the zeros really did compress. In the refused cases 24 MiB from under 512
        // KiB is more than 48 times the archive's size.
        ASSERT_LT(QFileInfo(archive).size(), 512 * 1024);
        if (!test.refused) {
            fixture.restorer.restore(archive);
            EXPECT_EQ(clientNames(*fixture.db()), QStringList{QStringLiteral("From the archive")});
            EXPECT_EQ(QFileInfo(fixture.path(QStringLiteral("documents/zzz/5.bin"))).size(), 1024 * 1024);
            continue;
        }
        try {
            fixture.restorer.restore(archive);
            ADD_FAILURE() << "the archive was restored";
        } catch (const InvalidBackupArchive& error) {
            EXPECT_EQ(error.messageKey(), QString::fromLatin1(InvalidBackupArchive::kUnexpectedEntry));
            EXPECT_TRUE(error.reason().contains(QStringLiteral("the ratio of a bomb"))) << error.what();
        }
        // Stricter than an empty tmp folder, which would also be found if files had been unpacked
        // and then removed.
        EXPECT_EQ(fixture.io.written.load(), 0) << "nothing unpacked";
        EXPECT_TRUE(fixture.tmpEntries().isEmpty());
        EXPECT_EQ(MaintenanceFixture::differences(stableLiveFiles(fixture), before), "");
        EXPECT_EQ(clientNames(*fixture.db()), QStringList{QStringLiteral("Live client")});
    }
}

// The restore does the work of a first open on the unpacked file before moving it in. The test
// looks at the file before the application opens it, then checks that the open adds only
// connection settings, and last that later opens still verify.
TEST(RestoreTest, TheRestoredFileMovesInReadyForItsOpenWhichThenOnlyOpensIt) {
    MaintenanceFixture fixture;
    // The archived client was written without an organisation: the open's verification gives it one.
    const QString archive = makeArchive(fixture, QStringLiteral("Restored client"), {});
    addClient(*fixture.db(), QStringLiteral("live"), QStringLiteral("Live client"));

    fixture.restorer.restore(archive);
    // The restore leaves the database closed, so the file can be examined before AppDatabase has
    // done anything to it.
    ASSERT_FALSE(fixture.database->isOpen());
    EXPECT_EQ(QDir(fixture.path(QStringLiteral("tmp"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
    // Before anything opens it, the file in place had what its open would have done to it.
    {
        // Opened directly, because db() would go through AppDatabase, whose verification could
        // fill in org_id and hide that the restore had not.
        const std::shared_ptr<DatabaseConnection> file = DatabaseConnection::open(fixture.path(kDb));
        EXPECT_EQ(file->queryValue(QStringLiteral("SELECT org_id FROM clients WHERE id = 'archived'")).toText(),
                  QStringLiteral("local-default"));
        EXPECT_EQ(file->queryValue(QStringLiteral("PRAGMA journal_mode")).toText(), QStringLiteral("wal"));
        file->close();
    }
    // Its first open applies the connection's settings and finds the restored data.
    const int opens = fixture.database->opensStarted();
    EXPECT_EQ(clientNames(*fixture.db()), QStringList{QStringLiteral("Restored client")});
    // One open in total for the query above: neither a retry nor a second pass was needed on the
    // prepared file.
    EXPECT_EQ(fixture.database->opensStarted(), opens + 1);
    // SQLite does not store this setting in the file, so it shows that the connection was set up
    // even though the file itself needed no work.
    EXPECT_EQ(fixture.db()->queryValue(QStringLiteral("PRAGMA foreign_keys")).toInt64(), 1);
    EXPECT_EQ(fixture.db()->queryValue(QStringLiteral("PRAGMA synchronous")).toInt64(), 1);  // NORMAL
    // A later open (a start) verifies the file again as always.
    fixture.database->close();
    // Undoes the repair through the open connection. The close after it forces the next db() call
    // to open the file anew, which has to fill in org_id again.
    fixture.db()->execute(QStringLiteral("UPDATE clients SET org_id = NULL"));
    fixture.database->close();
    EXPECT_EQ(fixture.db()->queryValue(QStringLiteral("SELECT COUNT(*) FROM clients WHERE org_id IS NULL")).toInt64(),
              0);
}

// Calls prepareFile directly on three copies that differ only in user_version. A file from another
// version must come back unprepared and byte for byte the same, so that the usual open can deal
// with it.
TEST(RestoreTest, OnlyAFileOfThisSchemaVersionIsPreparedAndAPreparedOneKeepsNoSideFiles) {
    const struct {
        const char* name;
        int versionOffset;  // from this version
        bool prepared;
    } cases[] = {
        {"this version", 0, true},
        {"an older version", -1, false},
        {"a newer version", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MaintenanceFixture fixture;
        const QString file = fixture.outer.path() + QStringLiteral("/unpacked.sqlite");
        {
            // Offsets from kVersion keep the three cases right when the schema version is raised.
            const QByteArray bytes = databaseBytes([&](DatabaseConnection& db) {
                db.execute(QStringLiteral("PRAGMA user_version = %1").arg(DatabaseSchema::kVersion + c.versionOffset));
            });
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(bytes);
        }
        const QByteArray before = MaintenanceFixture::read(file);
        EXPECT_EQ(fixture.database->prepareFile(file), c.prepared);
        for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")}) {
            // Expected of unprepared files too. A prepared file is moved by its own name, so data
            // left in a side file would be lost to it.
            EXPECT_FALSE(QFileInfo::exists(file + suffix)) << suffix.toStdString();
        }
        if (!c.prepared) {
            // Compared with == inside EXPECT_TRUE, so a failure prints the message and not two
            // whole databases.
            EXPECT_TRUE(MaintenanceFixture::read(file) == before) << "a file of another version is left as it was";
            continue;
        }
        const std::shared_ptr<DatabaseConnection> db = DatabaseConnection::open(file);
        EXPECT_EQ(db->queryValue(QStringLiteral("SELECT org_id FROM clients")).toText(), QStringLiteral("local-default"));
        // The journal mode is stored in the file's header, so it remains WAL even though no -wal
        // file was there before this open.
        EXPECT_EQ(db->queryValue(QStringLiteral("PRAGMA journal_mode")).toText(), QStringLiteral("wal"));
        db->close();
    }
}

}  // namespace
}  // namespace tobrin::test
