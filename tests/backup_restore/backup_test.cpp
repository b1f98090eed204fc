/*
 * Tests the making and checking of backup archives, and restoring one into a second installation.
 * `createBackup` packs a manifest, a snapshot of the database and the data folders into a zip; the
 * tests open that zip with `ZipReader` or libzip and compare names, bytes, order and compression.
 * Other tests run a backup while a second thread writes to the database, or cut off the disk space
 * through the fixture's `io`. The last one feeds whole, damaged and hand-made archives to
 * `validateBackup`.
 */
#include <gtest/gtest.h>

#include <QFile>

#include <zip.h>

#include <atomic>
#include <thread>

#include "core/database/database_schema.h"
#include "features/pilot/user_friendly_error_service.h"
#include "maintenance_fixture.h"
#include "platform/zip/zip_archive.h"

namespace tobrin::test {
namespace {

// Serves as the file name in the documents folder, as the entry name in the archive and as the
// manifest's `database` value.
const QString kDb = QStringLiteral("tobrin_v0_001.sqlite");

void addClient(DatabaseConnection& db, const QString& id, const QString& name) {
    db.execute(
        QStringLiteral("INSERT INTO clients (id, name, created_at, updated_at) VALUES (?, ?, ?, ?)"),
        {id, name, QStringLiteral("2026-03-01T10:00:00.000"), QStringLiteral("2026-03-01T10:00:00.000")});
}

// Sorted by name, so comparisons do not depend on the order of insertion.
QStringList clientNames(DatabaseConnection& db) {
    QStringList names;
    for (const SqlRow& row : db.query(QStringLiteral("SELECT name FROM clients ORDER BY name"))) {
        names.append(row.text(QStringLiteral("name")));
    }
    return names;
}

// The database entry of an archive, unpacked to `target` and opened there.
std::shared_ptr<DatabaseConnection> openArchivedDatabase(const QString& archive, const QString& target) {
    ZipReader reader(archive, 1LL << 32);
    QFile file(target);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(reader.readAll(kDb));
    // Closed before the database is opened, because `QFile` buffers writes and SQLite has to see
    // the complete file.
    file.close();
    return DatabaseConnection::open(target);
}

TEST(BackupTest, RoundTripKeepsEveryIncludedPathAndItsBytes) {
    MaintenanceFixture source;
    addClient(*source.db(), QStringLiteral("c1"), QStringLiteral("Kept client"));
    QByteArray photo(300 * 1024, Qt::Uninitialized);
    // Byte i is i * 7919 mod 251, which runs 0, 138, 25 and so on and repeats after 251 bytes.
    // That period does not line up with block sizes that are powers of two, so a lost or swapped
    // block changes the content.
    for (qsizetype i = 0; i < photo.size(); ++i) {
        photo[i] = static_cast<char>((i * 7919) % 251);
    }
    // Every file of the folders this application keeps its data in.
    const std::map<QString, QByteArray> included = {
        {QStringLiteral("documents/d1/photos/p1.jpg"), photo},
        {QStringLiteral("tobrin/documents/d1/photos/general/фото 1.jpg"),
         QByteArray("\xFF\xD8\xFF\xE0 cyrillic")},
        {QStringLiteral("generated/d1/empty.bin"), QByteArray()},
        {QStringLiteral("generated/d1/Report.pdf"), QByteArray("%PDF-1.7 a report")},
        {QStringLiteral("companies/c1/logo/logo.PNG"), QByteArray("\x89PNG\r\n\x1a\n a logo")},
        {QStringLiteral("excel/import.xlsx"), QByteArray(64 * 1024, 'x')},
        {QStringLiteral("sync_blobs/a/b/c/deep.txt"), QByteArray("deep")},
        {QStringLiteral("feedback/backups/kept.txt"), QByteArray("a deeper backups folder is data")},
        {QStringLiteral("excel/tmp/kept.txt"), QByteArray("so is a deeper tmp")},
        {QStringLiteral("set_aside/Tobrin_unsent_x.json"), QByteArray("{\"type\": \"unsent_work\"}")},
        {QStringLiteral("set_aside/Tobrin_unsent_x/1_photo/p.jpg"), QByteArray("\xFF\xD8\xFF\xE0 set aside")},
    };
    for (const auto& [name, bytes] : included) {
        source.write(name, bytes);
    }
    // The working folders, the database's side files and copies, and what lies outside the data folders
    // (the lock file, a folder the application never writes, a file beside the database).
    for (const QString& excluded :
         {QStringLiteral("backups/old.zip"), QStringLiteral("diagnostics/r.json"),
          QStringLiteral("cache/c.bin"), QStringLiteral("tmp/t.bin"),
          QStringLiteral("tobrin_v0_001.sqlite.pre_migration"),
          QStringLiteral("tobrin_v0_001.sqlite.before_restore"), QStringLiteral("tobrin.lock"),
          QStringLiteral("a/b/c/deep.txt"), QStringLiteral("notes.txt")}) {
        source.write(excluded, "left out");
    }

    const BackupResult result = source.backups.createBackup();
    // The name carries the fixture clock's time down to the minute, so two backups within the same
    // minute get the same name; the full disk test relies on that.
    EXPECT_EQ(result.path, source.path(QStringLiteral("backups/Tobrin_backup_2026-03-01_10-00.zip")));
    EXPECT_EQ(result.sizeBytes, QFileInfo(result.path).size());

    ZipReader reader(result.path);
    const QStringList names = reader.entryNames();
    // An assertion that ends the test, since the next checks index the first two entries.
    ASSERT_GE(names.size(), 2);
    EXPECT_EQ(names[0], QStringLiteral("manifest.json"));
    EXPECT_EQ(names[1], kDb);
    QStringList expected;
    for (const auto& [name, bytes] : included) {
        expected.append(name);
    }
    // Just the manifest and the database have a fixed place; the order of the other entries is
    // left open, so both lists are sorted before they are compared.
    QStringList rest = names.mid(2);
    rest.sort();
    expected.sort();
    EXPECT_EQ(rest, expected);
    // Compared as bytes, so the order of the keys and the absence of spaces are fixed as well. The
    // two raw strings are joined into one by the compiler.
    EXPECT_EQ(
        reader.readAll(QStringLiteral("manifest.json")),
        QByteArray(
            R"({"app":"Tobrin","type":"backup","version":"v0.010","created_at":"2026-03-01T10:00:00.000",)"
            R"("database":"tobrin_v0_001.sqlite"})"));

    // Regular files, mode 0644; what is compressed already (JPEG, PNG, PDF) stored, the rest deflated.
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(result.path).constData(), ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &system, &attributes);
        EXPECT_EQ(system, ZIP_OPSYS_UNIX);
        // For Unix entries the upper 16 bits hold the file mode: 0100000 marks a regular file and
        // 0644 gives the permissions.
        EXPECT_EQ(attributes >> 16, 0100644u);
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        const QString name = QString::fromUtf8(stat.name);
        // The suffixes are matched in the case this test uses, such as `.PNG` for the logo.
        // Everything else has to be deflated, including the manifest, the database and the empty
        // file.
        const bool compressedAlready = name.endsWith(QLatin1String(".jpg")) || name.endsWith(QLatin1String(".PNG")) ||
                                       name.endsWith(QLatin1String(".pdf"));
        EXPECT_EQ(stat.comp_method, compressedAlready ? ZIP_CM_STORE : ZIP_CM_DEFLATE) << stat.name;
    }
    // Closes the archive without writing anything back.
    zip_discard(archive);

    // Into another installation: the same paths and bytes; its own other files stay.
    MaintenanceFixture target;
    // The database is replaced as a whole, so this client has to be gone after the restore, while
    // the folders are merged and `target_only.txt` stays.
    addClient(*target.db(), QStringLiteral("t1"), QStringLiteral("Replaced client"));
    target.write(QStringLiteral("excel/target_only.txt"), "mine");
    target.restorer.restore(result.path);
    for (const auto& [name, bytes] : included) {
        EXPECT_EQ(MaintenanceFixture::read(target.path(name)), bytes) << name.toStdString();
    }
    EXPECT_EQ(MaintenanceFixture::read(target.path(QStringLiteral("excel/target_only.txt"))), QByteArray("mine"));
    EXPECT_FALSE(QFileInfo::exists(target.path(QStringLiteral("backups/old.zip"))));
    EXPECT_EQ(clientNames(*target.db()), QStringList{QStringLiteral("Kept client")});
    EXPECT_TRUE(target.tmpEntries().isEmpty());
}

TEST(BackupTest, ALoneDatabaseGivesTwoEntriesInOrder) {
    MaintenanceFixture fixture;
    // Neither a row nor a file is added here, so the archive has nothing to hold beyond the
    // manifest and the database.
    fixture.db();
    const BackupResult result = fixture.backups.createBackup();
    EXPECT_EQ(ZipReader(result.path).entryNames(), (QStringList{QStringLiteral("manifest.json"), kDb}));
    EXPECT_TRUE(fixture.tmpEntries().isEmpty()) << "the snapshot is removed";
    EXPECT_TRUE(fixture.backups.validateBackup(result.path));
}

TEST(BackupTest, TheArchivedDatabaseIsOneConsistentStateWhileAnotherThreadInserts) {
    MaintenanceFixture fixture;
    const std::shared_ptr<DatabaseConnection> db = fixture.db();
    // Enough pages for many copy steps.
    db->transaction([&](Transaction& tx) {
        // 3000 names of 400 characters come to at least 1.2 million bytes, written in a single
        // transaction.
        for (int i = 0; i < 3000; ++i) {
            tx.execute(QStringLiteral(
                           "INSERT INTO clients (id, name, created_at, updated_at) VALUES (?, ?, '', '')"),
                       {QStringLiteral("fill-%1").arg(i), QString(400, QLatin1Char('x'))});
        }
    });
    // Committed but left in the write-ahead log.
    db->queryValue(QStringLiteral("PRAGMA wal_autocheckpoint = 0"));
    // With automatic checkpoints off, this commit stays in the `-wal` file. A backup that copied
    // just the main file would lose the row, which the `wal-only` count below would show.
    addClient(*db, QStringLiteral("wal-only"), QStringLiteral("in the log"));
    ASSERT_GT(QFileInfo(fixture.path(kDb + QStringLiteral("-wal"))).size(), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> inserted{0};
    std::thread writer([&] {
        // The upper bound ends the thread even if `stop` is not set in time, and keeps the numbers
        // within five digits.
        for (int i = 0; i < 20000 && !stop.load(); ++i) {
            // Padding with zeros makes text order equal number order, so `MAX(id)` finds the
            // latest row. Without it, `live-9` would sort after `live-10`.
            addClient(*db, QStringLiteral("live-%1").arg(i, 5, 10, QLatin1Char('0')), QStringLiteral("live"));
            // Raised after the insert has returned, so it may lag behind the database by one row
            // while the thread runs; it is exact once the thread has been joined.
            ++inserted;
        }
    });
    BackupResult result;
    try {
        result = fixture.backups.createBackup();
    } catch (...) {
        // The thread has to be joined before the exception leaves, since destroying a
        // `std::thread` that is still joinable ends the program.
        stop = true;
        writer.join();
        throw;
    }
    stop = true;
    writer.join();

    const std::shared_ptr<DatabaseConnection> archived =
        openArchivedDatabase(result.path, fixture.outer.path() + QStringLiteral("/archived.sqlite"));
    EXPECT_EQ(archived->queryValue(QStringLiteral("PRAGMA integrity_check")).toText(), QStringLiteral("ok"));
    EXPECT_EQ(
        archived->queryValue(QStringLiteral("SELECT COUNT(*) FROM clients WHERE id = 'wal-only'")).toInt64(),
        1);
    // The live rows form a prefix: live-00000 .. live-(n-1), no gap.
    const qint64 live =
        archived->queryValue(QStringLiteral("SELECT COUNT(*) FROM clients WHERE id LIKE 'live-%'")).toInt64();
    // With 3 live rows the highest id has to be `live-00002`; a higher one would mean an earlier
    // row is missing. No live rows at all is a valid outcome, and then there is no highest id to
    // compare.
    if (live > 0) {
        EXPECT_EQ(archived->queryValue(QStringLiteral("SELECT MAX(id) FROM clients WHERE id LIKE 'live-%'"))
                      .toText(),
                  QStringLiteral("live-%1").arg(live - 1, 5, 10, QLatin1Char('0')));
    }
    EXPECT_LE(live, inserted.load());
    EXPECT_EQ(
        archived->queryValue(QStringLiteral("SELECT COUNT(*) FROM clients WHERE id LIKE 'fill-%'")).toInt64(),
        3000);
}

TEST(BackupTest, AFullDiskLeavesNoFileAndTheEarlierArchiveOfTheSameName) {
    MaintenanceFixture fixture;
    addClient(*fixture.db(), QStringLiteral("c1"), QStringLiteral("First"));
    // The `.jpg` suffix matters: such entries are stored uncompressed, so 204800 equal bytes keep
    // their size. Deflated, they would shrink so far that the limit of 4096 below might not be
    // reached.
    fixture.write(QStringLiteral("generated/p/p.jpg"), QByteArray(200 * 1024, 'p'));
    const BackupResult first = fixture.backups.createBackup();
    const QByteArray firstBytes = MaintenanceFixture::read(first.path);

    fixture.write(QStringLiteral("generated/p/q.jpg"), QByteArray(200 * 1024, 'q'));
    // The first backup has already written through this `io`, so the count starts again at 0 for
    // the limit to apply to the second backup alone.
    fixture.io.written = 0;
    fixture.io.writableBytes = 4096;
    try {
        // The clock has not moved, so this backup aims at the name of the first archive, which has
        // to survive the failure.
        fixture.backups.createBackup();
        FAIL() << "a full disk must fail the backup";
    } catch (const std::exception& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QStringLiteral("No space left on device")))
            << error.what();
        EXPECT_EQ(UserFriendlyErrorService().messageKey(error, QStringLiteral("backup")),
                  QStringLiteral("not_enough_storage"));
    }
    EXPECT_EQ(MaintenanceFixture::read(first.path), firstBytes);
    // Hidden files are included, because an unfinished archive has a name with a leading dot.
    EXPECT_EQ(QDir(fixture.path(QStringLiteral("backups"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QFileInfo(first.path).fileName()});
    EXPECT_TRUE(fixture.tmpEntries().isEmpty());
}

TEST(BackupTest, ValidationAcceptsOnlyWholeArchivesWithTheRightManifest) {
    MaintenanceFixture fixture;
    addClient(*fixture.db(), QStringLiteral("c1"), QStringLiteral("Client"));
    fixture.write(QStringLiteral("generated/p/p.bin"), QByteArray(64 * 1024, 'z') + QByteArray("tail"));
    const QByteArray good = MaintenanceFixture::read(fixture.backups.createBackup().path);
    const QString scratch = fixture.outer.path() + QStringLiteral("/case.zip");

    struct Case {
        const char* what;
        QByteArray bytes;
        bool valid;
    };
    QByteArray flipped = good;
    // XOR with a value other than zero is certain to change the byte, and the length stays the
    // same, so the damage shows in the content alone.
    flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x5a);
    // These six cases hold finished archive bytes, and the loop further down skips them by
    // starting at `begin() + 6`; adding a case here means changing that number. Cutting 30 bytes
    // reaches past the 22-byte end record of a zip into the central directory before it.
    std::vector<Case> cases = {
        {"the archive itself", good, true},
        {"0 bytes", QByteArray(), false},
        {"cut at half", good.left(good.size() / 2), false},
        {"cut in the central directory", good.left(good.size() - 30), false},
        {"a flipped byte", flipped, false},
        {"not a zip", QByteArray("just some text, not an archive"), false},
    };
    // Builds a small archive at `scratch` and returns its bytes. The database entry is merely the
    // text `db`, and cases made this way are expected to be valid, so validation looks at the
    // manifest and the presence of the entry, not at SQLite content.
    const auto archive = [&](const QByteArray& manifest, bool withDatabase, bool withManifest = true) {
        ZipWriter writer(scratch);
        if (withManifest) {
            writer.addBytes(QStringLiteral("manifest.json"), manifest);
        }
        if (withDatabase) {
            writer.addBytes(kDb, "db");
        }
        if (!withManifest && !withDatabase) {
            writer.addBytes(QStringLiteral("other"), "x");
        }
        writer.commit();
        return MaintenanceFixture::read(scratch);
    };
    const QByteArray manifest =
        R"({"app":"Tobrin","type":"backup","version":"v0.010","created_at":"x","database":"tobrin_v0_001.sqlite"})";
    // `replace` changes the array in place, so each case works on its own copy of `manifest`.
    cases.push_back({"another version", QByteArray(manifest).replace("v0.010", "v9.999"), true});
    cases.push_back({"no version or time",
                     R"({"app":"Tobrin","type":"backup","database":"tobrin_v0_001.sqlite"})", true});
    cases.push_back({"another app", QByteArray(manifest).replace("\"Tobrin\"", "\"Other\""), false});
    cases.push_back({"another type", QByteArray(manifest).replace("\"backup\"", "\"export\""), false});
    cases.push_back(
        {"another database", QByteArray(manifest).replace("tobrin_v0_001.sqlite", "x.sqlite"), false});
    cases.push_back({"app not text", QByteArray(manifest).replace("\"Tobrin\"", "1"), false});
    cases.push_back({"manifest not JSON", "{\"app\":", false});
    cases.push_back({"manifest a list", "[]", false});
    cases.push_back({"manifest empty", "", false});
    // The manifest cases so far are manifest texts; each goes into an archive with a database entry.
    for (auto it = cases.begin() + 6; it != cases.end(); ++it) {
        it->bytes = archive(it->bytes, true);
    }
    cases.push_back({"no database entry", archive(manifest, false), false});
    cases.push_back({"no manifest", archive({}, true, false), false});

    for (const Case& test : cases) {
        QFile::remove(scratch);
        QFile file(scratch);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(test.bytes);
        file.close();
        EXPECT_EQ(fixture.backups.validateBackup(scratch), test.valid) << test.what;
    }
    // A path without a file gives false, not an exception.
    EXPECT_FALSE(fixture.backups.validateBackup(fixture.outer.path() + QStringLiteral("/missing.zip")));
}

}  // namespace
}  // namespace tobrin::test
