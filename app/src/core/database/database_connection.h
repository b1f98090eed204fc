#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/database/database_error.h"
#include "core/database/sql_row.h"
#include "core/database/sql_statement.h"
#include "core/database/sql_value.h"

struct sqlite3;

namespace tobrin {

class DatabaseConnection;

// The statements one may run while holding the connection's lease. A session is handed to the callback
// of DatabaseConnection::withLease / ::transaction and is valid only inside it, on that thread: never keep
// it. Every method throws DatabaseError with SQLite's message when a statement fails.
class SqlSession {
public:
    SqlSession(const SqlSession&) = delete;
    SqlSession& operator=(const SqlSession&) = delete;

    // Runs one statement with positional parameters and returns the number of rows it changed.
    int execute(const QString& sql, const SqlParams& params = {});
    // Runs several statements without parameters (fixed schema text only, never outside input).
    void executeScript(const QString& sql);
    // All rows, copied.
    std::vector<SqlRow> query(const QString& sql, const SqlParams& params = {});
    // The first row, or none.
    std::optional<SqlRow> queryOne(const QString& sql, const SqlParams& params = {});
    // The first column of the first row; NULL when there is no row.
    SqlValue queryValue(const QString& sql, const SqlParams& params = {});
    // A prepared statement for stepping through a large result or running one statement many times.
    SqlStatement prepare(const QString& sql);
    // The statement of `sql` as the connection keeps it from one lease to the next, prepared at its first
    // use: for a step that runs the same statements in many short leases (a push of many batches), which
    // then parses each text once for the whole step. Use it only while this lease is held; the connection
    // resets every statement lent when its lease is given back (none holds a read open in between),
    // finalises them all before it closes (none keeps the file open after), and lets them go once the
    // schema changed (a statement SQLite prepares again would keep the column names of before) or they
    // have grown many.
    SqlStatement& kept(const QString& sql);

    qint64 lastInsertRowId() const;
    // The rows changed by the last INSERT, UPDATE or DELETE that ran (for statements run through prepare()).
    int changes() const;
    // How many rows the connection's statements have inserted, changed or deleted since it was opened,
    // triggers included: the same count at two times means nothing was written in between.
    qint64 totalChanges() const;
    DatabaseConnection& connection() const { return connection_; }

    // Throws StateError when a transaction is open on the connection but SQLite has already rolled it
    // back (the connection is in autocommit mode again). Every statement of the session checks it; code
    // that runs a prepared statement again calls it before each run.
    void requireLiveTransaction() const;

protected:
    explicit SqlSession(DatabaseConnection& connection) : connection_(connection) {}
    ~SqlSession() = default;

    DatabaseConnection& connection_;

private:
    // query, queryOne and queryValue run a SELECT on the connection's own prepared copy of its text (see
    // DatabaseConnection::reused_), or on one prepared for that read alone when the copy is in use.
    template <typename Read>
    auto read(const QString& sql, Read&& work) -> std::invoke_result_t<Read, SqlStatement&>;

    friend class DatabaseConnection;
};

// An open write transaction. The only way to get one is DatabaseConnection::transaction (BEGIN
// IMMEDIATE) or ::exclusiveTransaction (BEGIN EXCLUSIVE); the callback receives it, and writers that must
// run inside their caller's transaction (ChangeRecorder, read-modify-write helpers) take a Transaction&
// so they cannot be called outside one. It commits when the callback returns and rolls back when the
// callback throws (the exception then continues to the caller). When SQLite itself rolled the transaction
// back after a failed statement (SQLITE_FULL while spilling the cache, an I/O error), every later statement
// and the commit throw StateError, also when the callback caught the first failure: nothing runs in
// autocommit mode by accident.
class Transaction final : public SqlSession {
public:
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Runs `work` with the connection's triggers switched off: the statements it runs fire none, and
    // SQLite leaves them out of those statements altogether. Only for a writer that then does itself,
    // over all its rows at once, what the triggers would have done row by row
    // (PdfCurrencyQueue::insertInBulk). The switch is back on when `work` returns or throws; a statement
    // prepared meanwhile and run again later is prepared again, with the triggers.
    void withoutTriggers(const std::function<void()>& work);

private:
    Transaction(DatabaseConnection& connection, bool exclusive);
    ~Transaction();
    void commit();

    bool done_ = false;

    friend class DatabaseConnection;
};

// The one connection to the SQLite file, owned by AppDatabase (reach it with AppDatabase::instance(),
// never open the file yourself). Thread-safe: every statement runs under the connection's lease, and a
// transaction holds the lease from BEGIN to COMMIT, so no other thread's statement can slip into it. The
// lease is fair: threads get it in the order they asked for it, so a thread that takes it again and again
// in a loop lets every thread that asked meanwhile go first, and a read waits at most for the holds
// already asked for. The lease is re-entrant on the thread that holds it; a transaction started inside
// another transaction on the same thread is refused with StateError (pass the Transaction& down instead).
// Beside it, the application's connection keeps one more handle on the file, which runs no statement of
// the application: it only copies the write-ahead log into the file and starts the log again, on a thread
// of its own (checkpointInBackground).
//
//   auto db = database.instance();                       // std::shared_ptr<DatabaseConnection>
//   auto rows = db->query("SELECT id, name FROM clients WHERE deleted_at IS NULL ORDER BY name");
//   db->transaction([&](Transaction& tx) {
//       tx.execute("INSERT INTO clients(...) VALUES (...) ON CONFLICT(id) DO UPDATE SET ...", {...});
//       recorder.markUpsert(tx, "clients", id);
//   });
//
// Keep leases short: a long read holds every other thread's statement. Work over many rows goes in
// several transactions and asks sliceDue() after each row whether to commit the one under way and let the
// lease go. After close() every call throws StateError("The database is closed").
class DatabaseConnection {
public:
    // Opens (creating when missing) the file at `path` with foreign keys not yet switched on. Throws
    // DatabaseError when SQLite cannot open it.
    static std::shared_ptr<DatabaseConnection> open(const QString& path);
    ~DatabaseConnection();

    DatabaseConnection(const DatabaseConnection&) = delete;
    DatabaseConnection& operator=(const DatabaseConnection&) = delete;

    QString path() const { return path_; }
    // Does not wait for the lease.
    bool isClosed() const { return closed_.load(); }

    // Single statements, each under its own lease.
    int execute(const QString& sql, const SqlParams& params = {});
    std::vector<SqlRow> query(const QString& sql, const SqlParams& params = {});
    std::optional<SqlRow> queryOne(const QString& sql, const SqlParams& params = {});
    SqlValue queryValue(const QString& sql, const SqlParams& params = {});

    // Several statements under one lease, without a transaction (consistent reads of several tables).
    template <typename F>
    auto withLease(F&& work) -> std::invoke_result_t<F, SqlSession&>;

    // A write transaction (BEGIN IMMEDIATE ... COMMIT) under one lease; returns what `work` returns.
    template <typename F>
    auto transaction(F&& work) -> std::invoke_result_t<F, Transaction&>;
    // The same with BEGIN EXCLUSIVE (schema creation and upgrade).
    template <typename F>
    auto exclusiveTransaction(F&& work) -> std::invoke_result_t<F, Transaction&>;

    // Writes a consistent copy of the database (every commit, the write-ahead log's included) to the new
    // file `targetPath` with SQLite's online backup: `pagesPerStep` pages at a time under the lease, which
    // is released between steps so other threads' statements go on; their commits through this connection
    // reach the copy as well. The copy is a plain rollback-journal file, flushed to disk. Throws
    // DatabaseError with SQLite's message ("database or disk is full") and leaves a partial target for the
    // caller to remove.
    void copyTo(const QString& targetPath, int pagesPerStep = kCopyPagesPerStep);
    static constexpr int kCopyPagesPerStep = 256;

    // Takes the checkpoints of the write-ahead log off the lease. By default SQLite checkpoints inside the
    // commit that takes the log past 1,000 pages, under the lease, and a checkpoint flushes the log and the
    // file (hundreds of milliseconds on a busy disk). Instead, a commit that leaves `wakePages` or more in
    // the log wakes a thread of this connection that runs a passive checkpoint (which never blocks the
    // writer or a reader) on a handle of its own; a commit that leaves `leasePages` or more (the thread
    // has fallen behind) checkpoints at once, under the lease, after waiting for the thread's checkpoint
    // under way, so the log stays bounded. The handle runs no statement of the application: it reads the
    // database header once when opened (so that it knows the file is in write-ahead-log mode), copies the
    // log's pages into the file and, once it has copied the whole log while nobody holds or waits for the
    // lease, starts the log again with a write that changes nothing (the user version written back), so
    // that the sync of the new log's header comes on the thread and not in a commit under the lease;
    // every statement of the application still runs on this connection under its lease.
    // close() stops the thread and closes the handle before the connection, whose close then checkpoints
    // the whole log and removes it. Call once, on a file in write-ahead-log mode; `PRAGMA
    // wal_autocheckpoint` run later replaces it. Throws DatabaseError when the handle cannot be opened.
    void checkpointInBackground(int wakePages = kCheckpointWakePages, int leasePages = kCheckpointLeasePages);
    static constexpr int kCheckpointWakePages = 1000;
    static constexpr int kCheckpointLeasePages = 8000;

    // Asked by a writer that goes on in slices, between two of them, without the lease (WriteTurns::waitTurn
    // asks it for the writers that wait for their turn there). A writer that commits back to back never lets
    // the log start again from its beginning (SQLite does so only when a write transaction begins after
    // the whole log was copied), so the log would grow to the lease's bound and a commit would checkpoint
    // under the lease. Instead, once a commit has left half that bound or more in the log and pages in it
    // are not yet copied, this waits until the checkpoint thread has copied the whole log, so that the
    // next transaction starts it again; the lease is free meanwhile. The wait ends after `limit` whatever
    // the thread did (a reader of another handle holds an old snapshot, another writer keeps adding to
    // the log), and the waits that follow do not wait until a checkpoint has copied the whole log again.
    // While the thread starts the log again (holding SQLite's write lock), this waits for that first.
    // Returns at once when the log is short, when the checkpoints do not run in the background, and on the
    // thread that holds the lease (whose wait would hold every other thread). The window's own writes
    // never ask it.
    void waitForCheckpoint(std::chrono::milliseconds limit = kCheckpointWait) const;
    static constexpr std::chrono::milliseconds kCheckpointWait{1000};

    // How many checkpoints ran on the thread and under the lease, how many pages the thread copied, and how
    // often a writer in slices waited for the thread (waitForCheckpoint) and gave up waiting after its limit.
    struct CheckpointStatistics {
        qint64 background = 0;
        qint64 backgroundPages = 0;
        qint64 underLease = 0;
        qint64 writerWaits = 0;
        qint64 writerWaitsGivenUp = 0;
        qint64 logRestarts = 0;  // the log started again by the thread, off the lease
    };
    CheckpointStatistics checkpointStatistics() const;

    // Waits for the lease, then stops the checkpoints and closes the file. Refused (StateError) inside a
    // transaction.
    void close();

    // For work split into several transactions, asked by the thread that holds the lease: true when the
    // transaction under way should be committed at the next point where the work can stop, and the lease
    // given up, because another thread waits for it or this hold has lasted kSliceHold.
    bool sliceDue() const;
    static constexpr std::chrono::milliseconds kSliceHold{20};
    // True when another thread waits for the lease.
    bool leaseWanted() const { return leaseWaiters_.load(std::memory_order_relaxed) > 0; }

    // How long the lease was held at most, and how often it was taken, since the last reset (benchmarks).
    struct LeaseStatistics {
        std::chrono::nanoseconds longestHold{0};
        qint64 holds = 0;
    };
    LeaseStatistics leaseStatistics() const;
    void resetLeaseStatistics();

private:
    DatabaseConnection(sqlite3* handle, QString path);

    // Holds the lease for its lifetime (taking it in turn, or again on the thread that holds it); throws
    // StateError when the connection is closed.
    class Lease {
    public:
        explicit Lease(DatabaseConnection& connection);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

    private:
        DatabaseConnection& connection_;
    };

    template <typename F>
    auto runTransaction(bool exclusive, F&& work) -> std::invoke_result_t<F, Transaction&>;

    class Checkpointer;
    struct CheckpointProgress;

    sqlite3* handle() const;
    void stopCheckpoints();
    void takeLease();
    void giveLeaseBack();

    sqlite3* handle_ = nullptr;  // guarded by the lease
    // SqlSession::kept's statements (guarded by the lease): by text, the schema version they were prepared
    // under (read at the first use in a hold), and the ones lent in the hold under way.
    std::map<QString, std::unique_ptr<SqlStatement>> kept_;
    qint64 keptSchema_ = -1;
    std::vector<SqlStatement*> keptLent_;
    static constexpr std::size_t kKeptStatements = 512;
    void dropKeptStatements();
    // The SELECT statements of SqlSession::query, ::queryOne and ::queryValue (guarded by the lease), by
    // text: each is prepared at its first read and run again at the next read of the same text, which
    // then does not parse and plan it again. Each read binds all its parameters, and the statement is
    // reset and its bindings cleared when the read ends (none keeps a read open or a value bound). SQLite
    // prepares a statement again by itself when the schema changed since (the read then takes the column
    // names of its first row afresh) or when the triggers were switched. Bounded; all finalised before the
    // connection closes.
    struct ReusedStatement {
        std::unique_ptr<SqlStatement> statement;
        bool inUse = false;
    };
    std::map<QString, ReusedStatement> reused_;
    static constexpr std::size_t kReusedStatements = 96;
    // Lets go every reused statement that no read is running.
    void dropReusedStatements();
    // What the commits, the checkpoint thread and the writers that wait for it share (it guards itself);
    // lives as long as the connection.
    const std::unique_ptr<CheckpointProgress> checkpointProgress_;
    std::unique_ptr<Checkpointer> checkpointer_;  // guarded by the lease
    std::atomic<bool> closed_{false};
    QString path_;
    // The lease, a ticket lock: each thread that asks draws the next ticket and waits until that ticket
    // is served; the holder may take it again without a ticket.
    mutable std::mutex leaseState_;
    std::condition_variable leaseTurn_;
    quint64 nextTicket_ = 0;      // guarded by leaseState_
    quint64 servedTicket_ = 0;    // guarded by leaseState_
    std::thread::id leaseOwner_;  // guarded by leaseState_
    int leaseDepth_ = 0;          // guarded by leaseState_
    std::atomic<int> leaseWaiters_{0};
    bool inTransaction_ = false;                          // guarded by the lease
    std::chrono::steady_clock::time_point leaseTakenAt_;  // guarded by the lease
    std::atomic<qint64> longestHoldNs_{0};
    std::atomic<qint64> holds_{0};
    std::atomic<qint64> backgroundCheckpoints_{0};
    std::atomic<qint64> backgroundCheckpointPages_{0};
    std::atomic<qint64> leaseCheckpoints_{0};
    mutable std::atomic<qint64> writerWaits_{0};
    mutable std::atomic<qint64> writerWaitsGivenUp_{0};
    std::atomic<qint64> logRestarts_{0};

    friend class SqlSession;
    friend class Transaction;
};

template <typename F>
auto DatabaseConnection::withLease(F&& work) -> std::invoke_result_t<F, SqlSession&> {
    Lease lease(*this);
    SqlSession session(*this);
    return std::forward<F>(work)(session);
}

template <typename F>
auto DatabaseConnection::transaction(F&& work) -> std::invoke_result_t<F, Transaction&> {
    return runTransaction(false, std::forward<F>(work));
}

template <typename F>
auto DatabaseConnection::exclusiveTransaction(F&& work) -> std::invoke_result_t<F, Transaction&> {
    return runTransaction(true, std::forward<F>(work));
}

template <typename F>
auto DatabaseConnection::runTransaction(bool exclusive, F&& work) -> std::invoke_result_t<F, Transaction&> {
    Lease lease(*this);
    Transaction transaction(*this, exclusive);
    if constexpr (std::is_void_v<std::invoke_result_t<F, Transaction&>>) {
        std::forward<F>(work)(transaction);
        transaction.commit();
    } else {
        auto result = std::forward<F>(work)(transaction);
        transaction.commit();
        return result;
    }
}

}  // namespace tobrin
