/*
 * Kills a restore or a backup at chosen moments and checks that the next start finds consistent
 * data. Each run copies a prepared live folder, starts the helper program on the copy and lets it
 * die by SIGKILL at a numbered rename, clock reading or byte count. The test then calls
 * `RestoreService::finishInterruptedWork`, as a start would, and compares the folder with the old
 * and, for restores, the restored data. The last test covers a swap journal that cannot be used:
 * the start has to stop and leave the files alone.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "maintenance_fixture.h"
#include "support/killed_process.h"
#include "support/manual_clock.h"

namespace tobrin::test {
namespace {

const QString kDb = QStringLiteral("tobrin_v0_001.sqlite");

void addClient(DatabaseConnection& db, const QString& id, const QString& name) {
    db.execute(QStringLiteral("INSERT INTO clients (id, name, created_at, updated_at) VALUES (?, ?, '', '')"),
               {id, name});
}

QStringList clientNamesIn(const QString& file) {
    const std::shared_ptr<DatabaseConnection> db = DatabaseConnection::open(file);
    QStringList names;
    for (const SqlRow& row : db->query(QStringLiteral("SELECT name FROM clients ORDER BY name"))) {
        names.append(row.text(QStringLiteral("name")));
    }
    // Closed before returning, so no connection from this process is left on a file that is copied
    // or opened again afterwards.
    db->close();
    return names;
}

// Runs the helper program; true when it was killed, false when it ended by itself (with code 0).
bool runKilled(const QStringList& arguments) {
    // The `test::` qualifier is needed: an unqualified name would find this one-argument function,
    // which hides the one from the support header.
    return test::runKilled(QStringLiteral(TOBRIN_KILLED_RUN), arguments);
}

// The data a user sees: every file but the working folder, the database's own files and the safety
// copies (those are compared by their meaning), plus the database's clients.
struct DataSet {
    // Keyed by the path relative to the root, so folders at different places can be compared.
    std::map<QString, QByteArray> files;
    QStringList clients;
};

DataSet dataIn(const QString& root) {
    DataSet set;
    // The function returns true for what is left out. The prefix `kDb` covers the database itself
    // and every file whose name continues it, such as `-wal`.
    set.files = MaintenanceFixture::filesBelow(root, [](const QString& relative) {
        return relative.startsWith(QLatin1String("tmp/")) || relative.startsWith(kDb);
    });
    set.clients = clientNamesIn(root + QLatin1Char('/') + kDb);
    return set;
}

TEST(InterruptedMaintenance, ARestoreKilledAtAnyStepIsTheOldOrTheRestoredDataAtTheNextStart) {
    // The archive: another client and a few files, some of which replace live ones.
    MaintenanceFixture source;
    addClient(*source.db(), QStringLiteral("archived"), QStringLiteral("Restored client"));
    for (int i = 0; i < 4; ++i) {
        source.write(QStringLiteral("generated/p/p%1.jpg").arg(i), QByteArray("archived ") + QByteArray::number(i));
    }
    source.write(QStringLiteral("excel/new/deep/n.txt"), "new file");
    const QString archive = source.outer.path() + QStringLiteral("/backup.zip");
    // Copied out of the source's documents folder, so the archive lies outside all the folders
    // that the runs work on.
    ASSERT_TRUE(QFile::copy(source.backups.createBackup().path, archive));

    // The live folder as every run starts from it.
    MaintenanceFixture live;
    addClient(*live.db(), QStringLiteral("live"), QStringLiteral("Live client"));
    live.write(QStringLiteral("generated/p/p0.jpg"), "live 0");
    live.write(QStringLiteral("generated/p/p1.jpg"), "live 1");
    live.write(QStringLiteral("excel/only_live.txt"), "stays");
    live.write(RestoreService::safetyCopyName(), "an earlier safety copy");
    // Closed before the folder is copied, so each copy starts from a database that nothing is
    // writing to.
    live.database->close();
    const DataSet before = dataIn(live.root);

    // One run to the end gives the restored set.
    const QString finished = live.outer.path() + QStringLiteral("/finished");
    copyTree(live.root, finished);
    // Steps are counted from 1, so 0 matches no rename and the restore runs to its end. This gives
    // the reference for the restored state.
    ASSERT_FALSE(runKilled({QStringLiteral("restore"), finished, archive, QStringLiteral("0")}));
    const DataSet restored = dataIn(finished);
    ASSERT_EQ(restored.clients, QStringList{QStringLiteral("Restored client")});
    // If the two file sets were equal, the checks below could not tell an old state from a
    // restored one.
    ASSERT_NE(MaintenanceFixture::differences(restored.files, before.files), "");

    int kills = 0;
    int endedOld = 0;
    int endedRestored = 0;
    // 60 is just an upper bound; the loop ends at the first step number that the restore does not
    // reach.
    for (int step = 1; step <= 60; ++step) {
        SCOPED_TRACE(step);
        const QString root = live.outer.path() + QStringLiteral("/run%1").arg(step);
        // A fresh copy for each step, so the effects of one kill do not carry over into the next.
        copyTree(live.root, root);
        if (!runKilled({QStringLiteral("restore"), root, archive, QString::number(step)})) {
            break;  // no step left to die at
        }
        ++kills;
        const AppPaths paths(root);
        RestoreService::finishInterruptedWork(paths);

        const DataSet after = dataIn(root);
        const QString safety = root + QLatin1Char('/') + RestoreService::safetyCopyName();
        const QStringList earlier = QDir(root).entryList({RestoreService::safetyCopyName() + QStringLiteral(".*")},
                                                         QDir::Files);
        // The clients decide which of the two states this is, and the files then have to match the
        // same one. Old clients with restored files, or the reverse, fail here.
        if (after.clients == before.clients) {
            ++endedOld;
            EXPECT_EQ(MaintenanceFixture::differences(after.files, before.files), "");
            EXPECT_EQ(MaintenanceFixture::read(safety), QByteArray("an earlier safety copy"));
            EXPECT_TRUE(earlier.isEmpty()) << earlier.join(QLatin1Char(' ')).toStdString();
            EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/new")));
        } else {
            ++endedRestored;
            EXPECT_EQ(after.clients, restored.clients);
            EXPECT_EQ(MaintenanceFixture::differences(after.files, restored.files), "");
            EXPECT_EQ(clientNamesIn(safety), QStringList{QStringLiteral("Live client")});
            // The earlier safety copy has been moved aside under a name with a suffix, and the
            // plain name now holds the replaced live database. This has to stop the test on
            // failure because `first()` below needs an entry.
            ASSERT_EQ(earlier.size(), 1);
            EXPECT_EQ(MaintenanceFixture::read(root + QLatin1Char('/') + earlier.first()),
                      QByteArray("an earlier safety copy"));
        }
        for (const QString& side : {QStringLiteral("-journal"), QStringLiteral(".restoring")}) {
            EXPECT_FALSE(QFileInfo::exists(root + QLatin1Char('/') + kDb + side)) << side.toStdString();
        }
        // The journal and every staging or rollback folder are gone.
        EXPECT_EQ(QDir(root + QStringLiteral("/tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList());
        // A start after that finds nothing to do.
        EXPECT_FALSE(RestoreService::finishInterruptedWork(paths));
    }
    // Without these minimums the test would pass even if the helper had not been killed once, or
    // if every kill had led to the same outcome.
    EXPECT_GE(kills, 10) << "the swap has a rename per file and more";
    EXPECT_GT(endedOld, 0);
    EXPECT_GT(endedRestored, 0);
}

TEST(InterruptedMaintenance, ARestoreKilledWhilePreparingOrOpeningTheRestoredFileLosesNothing) {
    // Killed where the clock is read: the live database's open, the mark of the unpacked file, its
    // preparation for the open, the swap, and the first open of the restored file.
    MaintenanceFixture source;
    addClient(*source.db(), QStringLiteral("archived"), QStringLiteral("Restored client"));
    source.write(QStringLiteral("generated/p/p0.jpg"), "archived 0");
    const QString archive = source.outer.path() + QStringLiteral("/backup.zip");
    ASSERT_TRUE(QFile::copy(source.backups.createBackup().path, archive));
    MaintenanceFixture live;
    addClient(*live.db(), QStringLiteral("live"), QStringLiteral("Live client"));
    live.write(QStringLiteral("generated/p/p0.jpg"), "live 0");
    live.write(RestoreService::safetyCopyName(), "an earlier safety copy");
    live.database->close();
    const DataSet before = dataIn(live.root);

    int kills = 0;
    // Stays true once set. A later reading kills the restore further along the same sequence, so
    // after one run has ended with the restored data, no later run may end with the old.
    bool endedRestored = false;
    for (int reading = 1; reading <= 20; ++reading) {
        SCOPED_TRACE(reading);
        const QString root = live.outer.path() + QStringLiteral("/clock%1").arg(reading);
        copyTree(live.root, root);
        // A run that was not killed is checked like the others, and the loop ends after that, so
        // the finished restore is covered as well.
        const bool killed =
            runKilled({QStringLiteral("restore-at-clock"), root, archive, QString::number(reading)});
        const AppPaths paths(root);
        RestoreService::finishInterruptedWork(paths);
        // The next start opens the live file whole (its schema verified) and finds the one or the other.
        ManualClock clock;
        {
            // Opened through `AppDatabase`, as the application does, and not through the bare
            // connection that `clientNamesIn` uses, so the preparation of the restored file is put
            // to the test too.
            AppDatabase database(paths, clock);
            const QStringList clients = [&] {
                QStringList names;
                for (const SqlRow& row :
                     database.instance()->query(QStringLiteral("SELECT name FROM clients ORDER BY name"))) {
                    names.append(row.text(QStringLiteral("name")));
                }
                return names;
            }();
            // `addClient` sets no `org_id`, so a count of 0 means the column has been filled for
            // every client by the time the database is open.
            EXPECT_EQ(database.instance()
                          ->queryValue(QStringLiteral("SELECT COUNT(*) FROM clients WHERE org_id IS NULL"))
                          .toInt64(),
                      0);
            // Closed before `dataIn` opens the same file through a connection of its own.
            database.close();
            const DataSet after = dataIn(root);
            if (clients == before.clients) {
                EXPECT_FALSE(endedRestored) << "the old data came back after the restored data was in place";
                EXPECT_EQ(MaintenanceFixture::differences(after.files, before.files), "");
            } else {
                endedRestored = true;
                EXPECT_EQ(clients, QStringList{QStringLiteral("Restored client")});
                EXPECT_EQ(MaintenanceFixture::read(root + QStringLiteral("/generated/p/p0.jpg")),
                          QByteArray("archived 0"));
            }
        }
        EXPECT_EQ(QDir(root + QStringLiteral("/tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList());
        if (!killed) {
            break;
        }
        // Counted after the break, so the run that reached its end is not included.
        ++kills;
    }
    EXPECT_GE(kills, 4) << "the open before, the mark, the preparation, the swap, the open after";
    EXPECT_TRUE(endedRestored);
}

TEST(InterruptedMaintenance, ABackupKilledPartWayLeavesNothingAfterTheNextStart) {
    MaintenanceFixture live;
    addClient(*live.db(), QStringLiteral("live"), QStringLiteral("Live client"));
    QByteArray photo(300 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < photo.size(); ++i) {
        photo[i] = static_cast<char>((i * 7919) % 251);
    }
    live.write(QStringLiteral("generated/p/a.jpg"), photo);
    // Both photos are stored uncompressed because of their suffix, 307200 and 307201 bytes. The
    // archive is thus larger than 614401 bytes, and even the limit of 600000 is reached before it
    // is complete.
    live.write(QStringLiteral("generated/p/b.jpg"), photo + "b");
    live.database->close();
    const DataSet before = dataIn(live.root);

    // Killed while the archive is written: at its first bytes, in the middle, near its end.
    for (const qint64 bytes : {1LL, 200'000LL, 600'000LL}) {
        SCOPED_TRACE(bytes);
        const QString root = live.outer.path() + QStringLiteral("/run%1").arg(bytes);
        copyTree(live.root, root);
        // A run that ended by itself would have cleaned up, and the checks for leftovers would
        // mean nothing.
        ASSERT_TRUE(runKilled({QStringLiteral("backup"), root, QString::number(bytes)}));
        // What the killed backup left: its unfinished archive and its snapshot of the database.
        EXPECT_FALSE(QDir(root + QStringLiteral("/backups")).entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden).isEmpty());
        EXPECT_FALSE(QDir(root + QStringLiteral("/tmp")).entryList({QStringLiteral("tobrin_snapshot_*")}, QDir::Files).isEmpty());

        // Returns false although it removes the leftovers: a killed backup leaves no swap to
        // settle.
        EXPECT_FALSE(RestoreService::finishInterruptedWork(AppPaths(root)));
        // The list has to be empty, so neither the unfinished archive nor one under its final name
        // may remain.
        EXPECT_EQ(QDir(root + QStringLiteral("/backups")).entryList(QDir::Files | QDir::Hidden), QStringList());
        EXPECT_EQ(QDir(root + QStringLiteral("/tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList());
        const DataSet after = dataIn(root);
        EXPECT_EQ(MaintenanceFixture::differences(after.files, before.files), "");
        EXPECT_EQ(after.clients, before.clients);
    }
}

TEST(InterruptedMaintenance, AJournalThatCannotBeReadStopsTheStartAndTouchesNothing) {
    MaintenanceFixture live;
    addClient(*live.db(), QStringLiteral("live"), QStringLiteral("Live client"));
    live.database->close();
    // Stands for files that an interrupted restore had staged; it has to survive both attempts
    // below.
    live.write(QStringLiteral("tmp/tobrin_restore_1/photos/a.jpg"), "staged");
    // The first journal breaks off in the middle of its JSON. The second one parses, but its path
    // `../x` leads out of the folder. Both have to end in a `StateError`.
    for (const QByteArray& journal : {QByteArray("{\"moves\": [[\"a\""), QByteArray(R"({"moves":[["../x","y","target"]],"folders":[]})")}) {
        SCOPED_TRACE(journal.toStdString());
        live.write(QStringLiteral("tmp/tobrin_swap_journal.json"), journal);
        EXPECT_THROW(RestoreService::finishInterruptedWork(live.paths), StateError);
        // The journal stays in place, so the next start meets it again and does not carry on as if
        // no swap had been under way.
        EXPECT_TRUE(QFileInfo::exists(live.path(QStringLiteral("tmp/tobrin_swap_journal.json"))));
        EXPECT_TRUE(QFileInfo::exists(live.path(QStringLiteral("tmp/tobrin_restore_1/photos/a.jpg"))))
            << "nothing is cleared while a swap is not settled";
    }
}

}  // namespace
}  // namespace tobrin::test
