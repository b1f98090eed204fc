#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <barrier>
#include <future>
#include <thread>
#include <vector>

#include "core/database/database_error.h"
#include "core/database/write_turns.h"
#include "support/test_database.h"

namespace tobrin::test {
namespace {

TEST(DatabaseConnection, BindsAndReadsEveryKindOfValue) {
    TestDatabase t;
    auto db = t.connection();
    db->execute("CREATE TABLE kinds (t TEXT, i INTEGER, r REAL, b BLOB, n TEXT)");
    const std::optional<qint64> none;
    db->execute("INSERT INTO kinds VALUES (?, ?, ?, ?, ?)",
                {QStringLiteral("привет"), qint64(1) << 40, 2.5, QByteArray("\x00\x01", 2), none});
    const auto row = db->queryOne("SELECT * FROM kinds");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text("t"), QStringLiteral("привет"));
    EXPECT_EQ(row->int64("i"), qint64(1) << 40);
    EXPECT_DOUBLE_EQ(row->real("r"), 2.5);
    EXPECT_EQ(row->bytes("b"), QByteArray("\x00\x01", 2));
    EXPECT_FALSE(row->optionalText("n").has_value());
    EXPECT_EQ(row->textOr("n", "fallback"), "fallback");
    EXPECT_THROW(row->text("n"), FormatError);
    EXPECT_THROW(row->text("missing"), StateError);
    EXPECT_THROW(row->int64("t"), FormatError);

    EXPECT_THROW(db->execute("INSERT INTO kinds (t) VALUES (?)", {}), ArgumentError);
    EXPECT_THROW(db->execute("INSERT INTO nowhere VALUES (1)"), DatabaseError);
    EXPECT_FALSE(db->queryOne("SELECT * FROM kinds WHERE t = ?", {QStringLiteral("x'; DROP TABLE kinds; --")}));
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM kinds").toInt64(), 1);
}

TEST(DatabaseConnection, TransactionCommitsOrRollsBackAsAWhole) {
    TestDatabase t;
    auto db = t.connection();
    db->execute("CREATE TABLE items (id TEXT PRIMARY KEY)");
    db->transaction([](Transaction& tx) {
        tx.execute("INSERT INTO items VALUES ('a')");
        tx.execute("INSERT INTO items VALUES ('b')");
    });
    EXPECT_THROW(db->transaction([](Transaction& tx) {
        tx.execute("INSERT INTO items VALUES ('c')");
        tx.execute("INSERT INTO items VALUES ('a')");  // primary key conflict
    }),
                 DatabaseError);
    EXPECT_EQ(db->queryValue("SELECT group_concat(id) FROM (SELECT id FROM items ORDER BY id)").toText(), "a,b");

    // A transaction inside a transaction on the same thread is refused, and the outer one still works.
    EXPECT_THROW(db->transaction([&](Transaction& tx) {
        tx.execute("INSERT INTO items VALUES ('d')");
        db->transaction([](Transaction&) {});
    }),
                 StateError);
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM items").toInt64(), 2);
    EXPECT_EQ(db->transaction([](Transaction& tx) { return tx.execute("INSERT INTO items VALUES ('e')"); }), 1);
}

TEST(DatabaseConnection, EightThreadsShareOneOpen) {
    TestDatabase t;
    constexpr int kThreads = 8;
    std::barrier start(kThreads);
    std::vector<std::shared_ptr<DatabaseConnection>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            seen[i] = t.database->instance();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(t.database->opensStarted(), 1);
    for (const auto& connection : seen) {
        EXPECT_EQ(connection, seen[0]);
    }
    EXPECT_EQ(seen[0]->queryValue("PRAGMA user_version").toInt64(), 30);
}

TEST(DatabaseConnection, AStatementOfAnotherThreadNeverLandsInsideATransaction) {
    TestDatabase t;
    auto db = t.connection();
    db->execute("CREATE TABLE marks (who TEXT)");
    std::atomic<bool> insideTransaction{false};
    std::atomic<bool> otherStarted{false};
    std::thread other;
    EXPECT_THROW(db->transaction([&](Transaction& tx) {
        tx.execute("INSERT INTO marks VALUES ('tx')");
        insideTransaction = true;
        other = std::thread([&] {
            otherStarted = true;
            db->execute("INSERT INTO marks VALUES ('other')");
        });
        // Give the other thread every chance to run its statement now; it must wait for the lease.
        for (int i = 0; i < 50 && !otherStarted; ++i) {
            QThread::msleep(2);
        }
        QThread::msleep(30);
        throw StateError("roll back");
    }),
                 StateError);
    other.join();
    // The rollback removed only the transaction's own row; the other thread's row ran after it.
    EXPECT_EQ(db->queryValue("SELECT group_concat(who) FROM marks").toText(), "other");
    EXPECT_TRUE(insideTransaction);
}

TEST(DatabaseConnection, ClosedConnectionRefusesWorkAndTheNextInstanceReopens) {
    TestDatabase t;
    auto first = t.connection();
    t.database->close();
    EXPECT_TRUE(first->isClosed());
    EXPECT_THROW(first->execute("SELECT 1"), StateError);
    EXPECT_FALSE(t.database->isOpen());
    auto second = t.connection();
    EXPECT_NE(first, second);
    EXPECT_EQ(second->queryValue("SELECT 1").toInt64(), 1);
}

TEST(DatabaseConnection, TwoDatabasesInSeparateFoldersLiveSideBySide) {
    TestDatabase a;
    TestDatabase b;
    a.connection()->execute("INSERT INTO app_settings (key, value, updated_at) VALUES ('k', 'a', 'x')");
    EXPECT_EQ(b.connection()->queryValue("SELECT COUNT(*) FROM app_settings").toInt64(), 0);
    EXPECT_NE(a.databasePath(), b.databasePath());
}

}  // namespace
}  // namespace tobrin::test

namespace tobrin::test {
namespace {

TEST(DatabaseConnection, AskingForTheDatabaseInsideATransactionNeverWaitsForThatTransaction) {
    TestDatabase t;
    auto db = t.connection();
    std::atomic<bool> otherAsking{false};
    std::thread other;
    auto inside = std::async(std::launch::async, [&] {
        db->transaction([&](Transaction& tx) {
            tx.execute("INSERT INTO app_settings (key, value, updated_at) VALUES ('a', 'b', 'c')");
            other = std::thread([&] {
                otherAsking = true;
                t.database->instance()->queryValue("SELECT COUNT(*) FROM app_settings");
            });
            for (int i = 0; i < 100 && !otherAsking; ++i) {
                QThread::msleep(2);
            }
            QThread::msleep(20);
            // Repositories ask for the connection on every call, also inside their own transactions.
            EXPECT_EQ(t.database->instance(), db);
        });
    });
    if (inside.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the transaction waited for a thread that waited for it";
        std::abort();
    }
    inside.get();
    other.join();
}

}  // namespace
}  // namespace tobrin::test

namespace tobrin::test {
namespace {

// A writer that takes the lease again and again in a tight loop (each hold taking it once more inside,
// as repositories do) and a reader that asks meanwhile: the lease goes in the order it was asked for, so
// each read waits for the writer's hold under way and no more. The writer counts the holds it ended while
// another thread waited; a lease that lets the writer take it back first counts many per read.
TEST(DatabaseConnection, AReaderQueuedBehindAWriterInALoopGetsTheLeaseAfterOneHold) {
    TestDatabase t;
    auto db = t.connection();
    db->execute("CREATE TABLE counter (n INTEGER)");
    db->execute("INSERT INTO counter VALUES (0)");
    constexpr int kMaxWriterHolds = 200000;
    constexpr int kReads = 40;
    std::atomic<bool> readerDone{false};
    std::atomic<int> writerHolds{0};
    std::atomic<int> holdsWithAWaiter{0};
    std::thread writer([&] {
        for (int i = 0; i < kMaxWriterHolds && !readerDone; ++i) {
            db->withLease([&](SqlSession& session) {
                session.execute("UPDATE counter SET n = n + 1");
                db->queryValue("SELECT n FROM counter");  // the lease taken again on the same thread
                ++writerHolds;
                if (db->leaseWanted()) {
                    ++holdsWithAWaiter;
                }
            });
        }
    });
    for (int i = 0; i < 2000 && writerHolds < 100; ++i) {
        QThread::msleep(1);
    }
    std::vector<int> aheadOfRead;
    for (int read = 0; read < kReads; ++read) {
        const int before = holdsWithAWaiter;
        db->queryValue("SELECT n FROM counter");
        aheadOfRead.push_back(holdsWithAWaiter - before);
    }
    readerDone = true;
    writer.join();
    ASSERT_GE(writerHolds, 100);
    for (size_t read = 0; read < aheadOfRead.size(); ++read) {
        EXPECT_LE(aheadOfRead[read], 1) << "read " << read << " waited for that many of the writer's holds";
    }
    EXPECT_EQ(db->queryValue("SELECT n FROM counter").toInt64(), writerHolds.load());
}

// Work split into transactions asks sliceDue() after each step: due at once when another thread waits
// for the lease, and otherwise once the hold has lasted kSliceHold, never before.
TEST(DatabaseConnection, ASliceIsDueWhenAnotherThreadWaitsOrTheHoldHasLastedItsTime) {
    TestDatabase t;
    auto db = t.connection();
    std::thread other;
    db->transaction([&](Transaction&) {
        EXPECT_FALSE(db->leaseWanted());
        other = std::thread([&] { db->queryValue("SELECT 1"); });
        for (int i = 0; i < 5000 && !db->leaseWanted(); ++i) {
            QThread::usleep(200);
        }
        EXPECT_TRUE(db->leaseWanted());
        EXPECT_TRUE(db->sliceDue());
    });
    other.join();
    EXPECT_FALSE(db->leaseWanted());

    const auto asked = std::chrono::steady_clock::now();
    db->withLease([&](SqlSession&) {
        while (!db->sliceDue() && std::chrono::steady_clock::now() - asked < std::chrono::seconds(5)) {
            QThread::usleep(500);
        }
        EXPECT_TRUE(db->sliceDue());
        EXPECT_GE(std::chrono::steady_clock::now() - asked, DatabaseConnection::kSliceHold);
    });
}

// While one thread holds the turns of a connection, a writer in slices of another thread waits at its
// next turn (its row lands after the holder's, whenever it asked), while the holder's own writes and the
// turns of another connection go on; a second hold of another thread waits for the first.
TEST(DatabaseConnection, AWriteTurnHeldKeepsTheOtherWritersInSlicesWaiting) {
    TestDatabase t;
    auto db = t.connection();
    TestDatabase other;
    db->execute("CREATE TABLE written (who TEXT)");
    std::promise<void> asked;
    std::future<void> writer;
    std::future<void> secondHold;
    {
        WriteTurns::Hold hold(*db);
        WriteTurns::Hold again(*db);  // the same thread may hold again
        writer = std::async(std::launch::async, [&] {
            asked.set_value();
            WriteTurns::waitTurn(*db);
            db->execute("INSERT INTO written VALUES ('writer in slices')");
        });
        asked.get_future().wait();
        secondHold = std::async(std::launch::async, [&] {
            WriteTurns::Hold later(*db);
            db->execute("INSERT INTO written VALUES ('second hold')");
        });
        // Another connection's writers are not held up, nor is the holder's thread.
        std::async(std::launch::async, [&] { WriteTurns::waitTurn(*other.connection()); }).get();
        WriteTurns::waitTurn(*db);
        EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        EXPECT_EQ(secondHold.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
        db->execute("INSERT INTO written VALUES ('holder')");
    }
    writer.get();
    secondHold.get();
    QStringList order;
    for (const SqlRow& row : db->query("SELECT who FROM written ORDER BY rowid")) {
        order.append(row.at(0).toText());
    }
    ASSERT_EQ(order.size(), 3);
    EXPECT_EQ(order.front(), "holder");
}

// Rows of about 1 KB each, numbered from 1, written `perCommit` to a transaction.
void writeRows(DatabaseConnection& db, int from, int count, int perCommit) {
    for (int first = from; first < from + count; first += perCommit) {
        db.transaction([&](Transaction& tx) {
            SqlStatement insert = tx.prepare(
                "INSERT INTO rows (id, payload) VALUES (?, replace(hex(zeroblob(500)), '0', 'x') || ?)");
            for (int id = first; id < first + perCommit && id < from + count; ++id) {
                insert.bindAll({id, QString::number(id)});
                insert.run();
                insert.reset();
            }
        });
    }
}

// Whether the rows 1..count are there, each whole, and no other.
bool holdsRows(DatabaseConnection& db, qint64 count) {
    return db.queryValue(
                 "SELECT COUNT(*) FROM rows WHERE length(payload) = 1000 + length(id) "
                 "AND substr(payload, 1001) = CAST(id AS TEXT)")
                   .toInt64() == count &&
           db.queryValue("SELECT COUNT(*) FROM rows").toInt64() == count &&
           db.queryValue("SELECT COALESCE(MAX(id), 0) FROM rows").toInt64() == count;
}

qint64 fileSize(const QString& path) {
    return QFileInfo(path).exists() ? QFileInfo(path).size() : 0;
}

// The log's checkpoints run on the connection's own thread while the writer goes on; when the thread
// cannot keep up (here: it is never woken) the commit that takes the log past its bound checkpoints under
// the lease. Either way the log never grows much past that bound, and the file closed afterwards holds
// every row with no log left beside it.
TEST(DatabaseConnection, CheckpointsOffTheLeaseKeepTheLogBoundedAndCloseWithEveryRow) {
    struct Case {
        const char* name;
        int wakePages;
        int leasePages;
        bool threadCheckpoints;
    };
    const Case cases[] = {{"thread", 40, 400, true}, {"under the lease only", 1 << 30, 400, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDocumentsDir dir;
        const QString file = dir.filePath("log.sqlite");
        auto db = DatabaseConnection::open(file);
        ASSERT_EQ(db->queryValue("PRAGMA journal_mode = WAL").toText(), "wal");
        db->execute("PRAGMA synchronous = NORMAL");
        db->execute("CREATE TABLE rows (id INTEGER PRIMARY KEY, payload TEXT)");
        db->checkpointInBackground(c.wakePages, c.leasePages);
        EXPECT_THROW(db->checkpointInBackground(c.wakePages, c.leasePages), StateError);
        constexpr int kRows = 8000;  // about 2,000 pages of 4 KiB in 400 commits
        writeRows(*db, 1, kRows, 20);
        const qint64 page = db->queryValue("PRAGMA page_size").toInt64();
        // A commit adds at most a few dozen pages past the bound (a frame is a page and 24 bytes).
        EXPECT_LE(fileSize(file + "-wal"), 32 + (c.leasePages + 64) * (page + 24));
        if (c.threadCheckpoints) {
            for (int i = 0; i < 1000 && db->checkpointStatistics().backgroundPages == 0; ++i) {
                QThread::msleep(10);
            }
            EXPECT_GT(db->checkpointStatistics().background, 0);
            EXPECT_GT(db->checkpointStatistics().backgroundPages, 0);
        } else {
            EXPECT_EQ(db->checkpointStatistics().background, 0);
            EXPECT_GT(db->checkpointStatistics().underLease, 0);
        }
        EXPECT_TRUE(holdsRows(*db, kRows));
        db->close();
        EXPECT_FALSE(QFileInfo::exists(file + "-wal"));
        auto again = DatabaseConnection::open(file);
        EXPECT_EQ(again->queryValue("PRAGMA integrity_check").toText(), "ok");
        EXPECT_TRUE(holdsRows(*again, kRows));
        again->close();
    }
}

// The frames in the log beside `file`: its length, which only grows until the log starts again from its
// beginning (SQLite then writes over it), tells how far the log went.
qint64 logFrames(const QString& file, qint64 page) {
    return std::max<qint64>(0, fileSize(file + "-wal") - 32) / (page + 24);
}

// The frames in the log now and how many of them are in the file (a passive checkpoint that finds
// nothing more to copy changes nothing).
std::pair<qint64, qint64> logAndCopied(DatabaseConnection& db) {
    const auto row = db.queryOne("PRAGMA wal_checkpoint(PASSIVE)");
    return {row->at(1).toInt64(), row->at(2).toInt64()};
}

// A file in write-ahead-log mode with its checkpoints on the connection's thread: woken at 40 pages, under
// the lease at 400, writers in slices waiting from 200.
struct CheckpointedFile {
    TempDocumentsDir dir;
    QString file = dir.filePath("log.sqlite");
    std::shared_ptr<DatabaseConnection> db = DatabaseConnection::open(file);
    qint64 page = 0;
    static constexpr int kWakePages = 40;
    static constexpr int kLeasePages = 400;
    static constexpr int kWaitPages = kLeasePages / 2;

    CheckpointedFile() {
        EXPECT_EQ(db->queryValue("PRAGMA journal_mode = WAL").toText(), "wal");
        db->execute("PRAGMA synchronous = NORMAL");
        db->execute("CREATE TABLE rows (id INTEGER PRIMARY KEY, payload TEXT)");
        db->checkpointInBackground(kWakePages, kLeasePages);
        page = db->queryValue("PRAGMA page_size").toInt64();
    }
};

// A file in write-ahead-log mode holding table t with the rows 1, 2 and 3.
std::shared_ptr<DatabaseConnection> openLoggedFileOfThreeRows(const QString& file) {
    auto db = DatabaseConnection::open(file);
    EXPECT_EQ(db->queryValue("PRAGMA journal_mode = WAL").toText(), "wal");
    db->execute("CREATE TABLE t (x INTEGER)");
    db->execute("INSERT INTO t VALUES (1), (2), (3)");
    return db;
}

// Another handle on `file` adds row 4, copies the whole log into the file and starts it again (which a
// read held by the first handle would refuse), then adds column y (default 'new') and closes.
void writeCopyTheLogAndAddAColumnElsewhere(const QString& file) {
    auto other = DatabaseConnection::open(file);
    other->execute("INSERT INTO t VALUES (4)");
    const std::optional<SqlRow> checkpoint = other->queryOne("PRAGMA wal_checkpoint(TRUNCATE)");
    ASSERT_TRUE(checkpoint);
    EXPECT_EQ(checkpoint->at(0).toInt64(), 0);  // not busy: no reader holds an older snapshot
    EXPECT_EQ(QFileInfo(file + "-wal").size(), 0);
    other->execute("ALTER TABLE t ADD COLUMN y TEXT DEFAULT 'new'");
    other->close();
}

// A statement the connection keeps from one lease to the next holds no read between them (another
// handle's checkpoint copies the whole log and truncates it meanwhile), follows a change of the schema
// made elsewhere (its rows name the new column), and goes with the close: the connection, the last on
// the file, then removes the log, which a statement left unfinalised would keep open.
TEST(DatabaseConnection, AStatementKeptAcrossLeasesHoldsNoReadFollowsTheSchemaAndGoesWithTheClose) {
    TempDocumentsDir dir;
    const QString file = dir.filePath("kept.sqlite");
    auto db = openLoggedFileOfThreeRows(file);
    const QString select = "SELECT * FROM t ORDER BY x";
    db->withLease([&](SqlSession& s) {
        SqlStatement& kept = s.kept(select);
        ASSERT_TRUE(kept.step());  // left on its first row
        EXPECT_EQ(kept.row().int64("x"), 1);
        EXPECT_EQ(&s.kept(select), &kept);
    });
    writeCopyTheLogAndAddAColumnElsewhere(file);
    db->withLease([&](SqlSession& s) {
        SqlStatement& kept = s.kept(select);
        kept.reset();
        ASSERT_TRUE(kept.step());
        const SqlRow row = kept.row();
        EXPECT_EQ(row.int64("x"), 1);
        EXPECT_EQ(row.text("y"), "new");
    });
    db->close();
    EXPECT_FALSE(QFile::exists(file + "-wal"));
    EXPECT_THROW(db->withLease([&](SqlSession& s) { s.kept(select); }), StateError);
}

// A SELECT read through query, queryOne or queryValue is prepared once and run again at the next read of
// the same text: between reads it holds no read (another handle's checkpoint copies the whole log and
// truncates it), each read binds its own parameters, a change of the schema made elsewhere shows in its
// rows (the new column is named), a read that fails leaves the next one whole, and it goes with the close
// (the connection, the last on the file, then removes the log, which a statement left unfinalised would
// keep open).
TEST(DatabaseConnection, AReadRunAgainHoldsNoReadFollowsTheSchemaAndGoesWithTheClose) {
    TempDocumentsDir dir;
    const QString file = dir.filePath("reused.sqlite");
    auto db = openLoggedFileOfThreeRows(file);
    const QString select = "SELECT * FROM t WHERE x >= ? ORDER BY x";
    EXPECT_EQ(db->query(select, {2}).size(), 2u);
    ASSERT_TRUE(db->queryOne(select, {3}));
    EXPECT_EQ(db->queryOne(select, {3})->int64("x"), 3);
    EXPECT_FALSE(db->queryOne(select, {9}));
    EXPECT_EQ(db->queryValue(select, {2}).toInt64(), 2);
    EXPECT_THROW(db->queryOne(select, {}), ArgumentError);
    EXPECT_THROW(db->queryOne(select, {1, 2}), ArgumentError);
    EXPECT_EQ(db->query(select, {1}).size(), 3u);

    writeCopyTheLogAndAddAColumnElsewhere(file);

    const std::optional<SqlRow> first = db->queryOne(select, {1});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->int64("x"), 1);
    EXPECT_EQ(first->text("y"), "new");
    const std::vector<SqlRow> last = db->query(select, {4});
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].int64("x"), 4);
    EXPECT_EQ(last[0].text("y"), "new");

    db->close();
    EXPECT_FALSE(QFile::exists(file + "-wal"));
    EXPECT_THROW(db->queryOne(select, {1}), StateError);
}

// A writer in slices that commits back to back asks for its turn before each slice: once a commit has
// left half the lease's bound in the log, it waits until the thread has copied the log, and its next
// transaction starts the log again. The log stays near that mark instead of growing to the lease's bound,
// no checkpoint runs under the lease, and every row is there.
TEST(DatabaseConnection, AWriterInSlicesWaitsForTheLogToBeCopiedAndTheLogStartsAgain) {
    CheckpointedFile f;
    DatabaseConnection& db = *f.db;
    constexpr int kRows = 8000;  // about 2,000 pages of 4 KiB in 400 commits
    qint64 longest = 0;
    for (int from = 1; from <= kRows; from += 20) {
        WriteTurns::waitTurn(db);
        writeRows(db, from, 20, 20);
        longest = std::max(longest, logFrames(f.file, f.page));
    }
    const DatabaseConnection::CheckpointStatistics statistics = db.checkpointStatistics();
    EXPECT_GT(statistics.writerWaits, 0);
    EXPECT_EQ(statistics.writerWaitsGivenUp, 0);
    EXPECT_EQ(statistics.underLease, 0);
    // A slice adds a few pages, so a log that starts again after each wait ends well below the lease's bound.
    EXPECT_LT(longest, CheckpointedFile::kWaitPages + 64);
    EXPECT_TRUE(holdsRows(db, kRows));
}

// The log's checkpoint sequence number (bytes 12 to 15 of its header, big-endian): SQLite counts it up
// each time the log starts again from its beginning.
quint32 logSequence(const QString& file) {
    QFile log(file + "-wal");
    if (!log.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray header = log.read(32);
    if (header.size() < 16) {
        return 0;
    }
    return qFromBigEndian<quint32>(header.constData() + 12);
}

// Once the thread has copied the whole log it starts the log again itself, while the lease is free: the
// new header (and its sync) is written before the connection writes again, not by the connection's next
// commit under the lease. The rows are all there, and the writes that follow go into the new log.
TEST(DatabaseConnection, TheThreadStartsTheLogAgainOnceItHasCopiedItWhole) {
    CheckpointedFile f;
    DatabaseConnection& db = *f.db;
    const quint32 before = logSequence(f.file);
    writeRows(db, 1, 400, 400);  // about 100 pages in one commit: the thread wakes
    for (int i = 0; i < 1000 && db.checkpointStatistics().logRestarts == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(db.checkpointStatistics().logRestarts, 1);
    EXPECT_EQ(logSequence(f.file), before + 1);
    EXPECT_EQ(db.checkpointStatistics().underLease, 0);
    EXPECT_EQ(db.queryValue("PRAGMA user_version").toInt64(), 0);
    // The next commit goes on in the log the thread started: the log is not started a second time.
    writeRows(db, 401, 20, 20);
    EXPECT_EQ(logSequence(f.file), before + 1);
    EXPECT_TRUE(holdsRows(db, 420));
}

// The wait for a log that cannot be copied whole (another handle reads an old snapshot) ends after its
// limit, leaves the lease free for the readers meanwhile, and the waits after it do not wait until the
// log was copied whole again; a writer on the thread that holds the lease never waits. Once the reader
// has gone, a wait sees the log copied and the log starts again.
TEST(DatabaseConnection, AWaitForTheLogIsBoundedLeavesTheLeaseFreeAndNeverHoldsTheLeaseHolder) {
    CheckpointedFile f;
    DatabaseConnection& db = *f.db;
    writeRows(db, 1, 20, 20);
    auto reader = DatabaseConnection::open(f.file);
    reader->execute("BEGIN");
    EXPECT_EQ(reader->queryValue("SELECT COUNT(*) FROM rows").toInt64(), 20);  // the snapshot stays open
    int rows = 20;
    while (logFrames(f.file, f.page) < CheckpointedFile::kWaitPages + 10) {
        writeRows(db, rows + 1, 20, 20);
        rows += 20;
    }
    ASSERT_LT(logFrames(f.file, f.page), CheckpointedFile::kLeasePages);

    // On the thread that holds the lease (inside a read or a transaction), it returns at once.
    db.withLease([&](SqlSession&) { db.waitForCheckpoint(std::chrono::seconds(5)); });
    db.transaction([&](Transaction&) { db.waitForCheckpoint(std::chrono::seconds(5)); });
    EXPECT_EQ(db.checkpointStatistics().writerWaits, 0);

    constexpr auto kLimit = std::chrono::milliseconds(2000);
    std::atomic<bool> returned{false};
    const auto began = std::chrono::steady_clock::now();
    auto writer = std::async(std::launch::async, [&] {
        db.waitForCheckpoint(kLimit);
        returned = true;
        return std::chrono::steady_clock::now() - began;
    });
    while (db.checkpointStatistics().writerWaits == 0 && !returned.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The writer waits off the lease: a read and a small write of another thread go on meanwhile.
    EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM rows").toInt64(), rows);
    writeRows(db, rows + 1, 1, 1);
    ++rows;
    EXPECT_FALSE(returned.load());
    EXPECT_GE(writer.get(), kLimit);
    EXPECT_EQ(db.checkpointStatistics().writerWaitsGivenUp, 1);
    // Given up: the next slices go on at once while the log cannot be copied whole.
    writeRows(db, rows + 1, 20, 20);
    rows += 20;
    db.waitForCheckpoint(kLimit);
    EXPECT_EQ(db.checkpointStatistics().writerWaits, 1);

    reader->execute("COMMIT");
    reader->close();
    // The next commits wake the thread, which now copies the whole log: the writers in slices wait again
    // once the log is long, and the transaction after a wait starts the log again.
    for (int slice = 0; slice < 1000 && db.checkpointStatistics().writerWaits < 2; ++slice) {
        WriteTurns::waitTurn(db);
        writeRows(db, rows + 1, 20, 20);
        rows += 20;
    }
    EXPECT_EQ(db.checkpointStatistics().writerWaits, 2);
    EXPECT_EQ(db.checkpointStatistics().writerWaitsGivenUp, 1);
    EXPECT_LT(logAndCopied(db).first, 64);
    EXPECT_TRUE(holdsRows(db, rows));
}

// The application's connection checkpoints in the background. A copy taken while a writer adds rows holds
// every row committed before it began and each row whole; the database closed after the writes and
// opened again holds all of them.
TEST(DatabaseConnection, ACopyTakenDuringHeavyWritesIsWholeAndTheReopenedFileHoldsEveryRow) {
    TestDatabase t;
    auto db = t.connection();
    db->execute("CREATE TABLE rows (id INTEGER PRIMARY KEY, payload TEXT)");
    constexpr int kBefore = 4000;  // past a thousand pages of log: the thread has been woken
    constexpr int kDuring = 8000;
    writeRows(*db, 1, kBefore, 50);
    std::atomic<bool> copying{true};
    std::atomic<int> written{kBefore};
    std::thread writer([&] {
        for (int from = kBefore + 1; from <= kBefore + kDuring; from += 20) {
            writeRows(*db, from, 20, 20);
            written = from + 19;
        }
    });
    const int committedBeforeCopy = written;
    const QString copy = t.dir.filePath("copy.sqlite");
    db->copyTo(copy, 64);
    writer.join();
    for (int i = 0; i < 1000 && db->checkpointStatistics().backgroundPages == 0; ++i) {
        QThread::msleep(10);
    }
    EXPECT_GT(db->checkpointStatistics().backgroundPages, 0);

    auto copied = DatabaseConnection::open(copy);
    EXPECT_EQ(copied->queryValue("PRAGMA integrity_check").toText(), "ok");
    const qint64 inCopy = copied->queryValue("SELECT COUNT(*) FROM rows").toInt64();
    EXPECT_GE(inCopy, committedBeforeCopy);
    EXPECT_TRUE(holdsRows(*copied, inCopy));
    copied->close();

    t.database->close();
    EXPECT_FALSE(QFileInfo::exists(t.databasePath() + "-wal"));
    auto reopened = t.connection();
    EXPECT_EQ(reopened->queryValue("PRAGMA integrity_check").toText(), "ok");
    EXPECT_TRUE(holdsRows(*reopened, kBefore + kDuring));
}

}  // namespace
}  // namespace tobrin::test
