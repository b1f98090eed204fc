#include "core/database/database_connection.h"

#include <QFile>
#include <QScopeGuard>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <sqlite3.h>

#include "core/database/database_error.h"

namespace tobrin {

// --- SqlSession -------------------------------------------------------------------------------------

void SqlSession::requireLiveTransaction() const {
    // SQLite rolls a transaction back by itself after some failures (a full disk while spilling the
    // cache, an I/O error, an interrupt). A caller that caught such a failure and went on would run its
    // next statements one by one in autocommit mode, half a change made for good: refuse them instead.
    if (connection_.inTransaction_ && sqlite3_get_autocommit(connection_.handle()) != 0) {
        throw StateError(
            "The transaction was rolled back after a failed statement; nothing more can run in it");
    }
}

int SqlSession::execute(const QString& sql, const SqlParams& params) {
    SqlStatement statement = prepare(sql);
    statement.bindAll(params);
    statement.run();
    return sqlite3_changes(connection_.handle());
}

void SqlSession::executeScript(const QString& sql) {
    requireLiveTransaction();
    char* message = nullptr;
    const int code = sqlite3_exec(connection_.handle(), sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (code != SQLITE_OK) {
        const QString text = message != nullptr ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errstr(code));
        sqlite3_free(message);
        throw DatabaseError(text, sqlite3_extended_errcode(connection_.handle()));
    }
}

template <typename Read>
auto SqlSession::read(const QString& sql, Read&& work) -> std::invoke_result_t<Read, SqlStatement&> {
    DatabaseConnection& c = connection_;
    const bool select = QStringView(sql).trimmed().startsWith(u"SELECT", Qt::CaseInsensitive);
    auto found = select ? c.reused_.find(sql) : c.reused_.end();
    if (select && found == c.reused_.end()) {
        requireLiveTransaction();
        auto statement = std::make_unique<SqlStatement>(c.handle(), sql);
        if (c.reused_.size() >= DatabaseConnection::kReusedStatements) {
            c.dropReusedStatements();
        }
        found = c.reused_.emplace(sql, DatabaseConnection::ReusedStatement{std::move(statement)}).first;
    }
    if (found == c.reused_.end() || found->second.inUse) {
        // Not a SELECT, or the same text read again inside a read of it: a statement of its own.
        SqlStatement statement = prepare(sql);
        return work(statement);
    }
    requireLiveTransaction();
    DatabaseConnection::ReusedStatement& reused = found->second;
    SqlStatement& statement = *reused.statement;
    statement.forgetColumnNames();
    reused.inUse = true;
    const auto done = qScopeGuard([&] {
        statement.reset();
        statement.clearBindings();
        reused.inUse = false;
    });
    return work(statement);
}

std::vector<SqlRow> SqlSession::query(const QString& sql, const SqlParams& params) {
    return read(sql, [&](SqlStatement& statement) {
        statement.bindAll(params);
        std::vector<SqlRow> rows;
        while (statement.step()) {
            rows.push_back(statement.row());
        }
        return rows;
    });
}

std::optional<SqlRow> SqlSession::queryOne(const QString& sql, const SqlParams& params) {
    return read(sql, [&](SqlStatement& statement) -> std::optional<SqlRow> {
        statement.bindAll(params);
        if (!statement.step()) {
            return std::nullopt;
        }
        SqlRow row = statement.row();
        statement.reset();
        return row;
    });
}

SqlValue SqlSession::queryValue(const QString& sql, const SqlParams& params) {
    return read(sql, [&](SqlStatement& statement) {
        statement.bindAll(params);
        if (!statement.step() || statement.columnCount() == 0) {
            return SqlValue();
        }
        SqlValue value = statement.value(0);
        statement.reset();
        return value;
    });
}

SqlStatement SqlSession::prepare(const QString& sql) {
    requireLiveTransaction();
    return SqlStatement(connection_.handle(), sql);
}

qint64 SqlSession::lastInsertRowId() const { return sqlite3_last_insert_rowid(connection_.handle()); }

int SqlSession::changes() const { return sqlite3_changes(connection_.handle()); }

qint64 SqlSession::totalChanges() const {
    return sqlite3_total_changes64(connection_.handle());
}

// --- Transaction ------------------------------------------------------------------------------------

Transaction::Transaction(DatabaseConnection& connection, bool exclusive) : SqlSession(connection) {
    if (connection_.inTransaction_) {
        throw StateError("A transaction is already open on this thread; pass its Transaction on instead");
    }
    executeScript(exclusive ? QStringLiteral("BEGIN EXCLUSIVE") : QStringLiteral("BEGIN IMMEDIATE"));
    connection_.inTransaction_ = true;
}

Transaction::~Transaction() {
    if (!done_) {
        // The work threw (or COMMIT failed): undo everything. A failing ROLLBACK leaves nothing to undo.
        sqlite3_exec(connection_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    connection_.inTransaction_ = false;
}

SqlStatement& SqlSession::kept(const QString& sql) {
    DatabaseConnection& c = connection_;
    if (c.keptLent_.empty()) {
        // The first use in this hold: the statements of an earlier schema, or too many, go.
        const qint64 schema = queryValue(QStringLiteral("PRAGMA schema_version")).toInt64();
        if (schema != c.keptSchema_ || c.kept_.size() > DatabaseConnection::kKeptStatements) {
            c.dropKeptStatements();
            c.keptSchema_ = schema;
        }
    }
    auto found = c.kept_.find(sql);
    if (found == c.kept_.end()) {
        found = c.kept_.emplace(sql, std::make_unique<SqlStatement>(prepare(sql))).first;
    }
    SqlStatement* statement = found->second.get();
    if (std::find(c.keptLent_.begin(), c.keptLent_.end(), statement) == c.keptLent_.end()) {
        c.keptLent_.push_back(statement);
    }
    return *statement;
}

void Transaction::withoutTriggers(const std::function<void()>& work) {
    requireLiveTransaction();
    sqlite3* db = connection_.handle();
    // -1 reads the switch; the state after the call comes back in `now`.
    const auto switchTriggers = [db](int on) {
        int now = -1;
        return sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, on, &now) == SQLITE_OK ? now : -1;
    };
    if (switchTriggers(0) != 0) {
        switchTriggers(1);
        throw DatabaseError(QStringLiteral("The triggers could not be switched off"), SQLITE_ERROR);
    }
    {
        const auto restore = qScopeGuard([&] { switchTriggers(1); });
        work();
    }
    if (switchTriggers(-1) != 1) {
        throw DatabaseError(QStringLiteral("The triggers could not be switched on again"), SQLITE_ERROR);
    }
}

void Transaction::commit() {
    executeScript(QStringLiteral("COMMIT"));
    done_ = true;
}

// --- DatabaseConnection::CheckpointProgress -----------------------------------------------------------

// What the connection's commits (through the hook, under the lease), the checkpoint thread and the writers
// that wait for it between their slices share.
struct DatabaseConnection::CheckpointProgress {
    std::mutex state;
    std::condition_variable roundAsked;  // the thread waits on it
    std::condition_variable roundEnded;  // the writers in slices wait on it
    // Everything below is guarded by `state`.
    bool running = false;  // a checkpoint thread is there
    bool stopping = false;
    bool due = false;           // a checkpoint is asked of the thread
    int waitPages = 0;          // from this length of the log on, the writers in slices wait
    int logPages = 0;           // the log's length after the last commit
    quint64 commits = 0;        // the commits seen so far
    quint64 copiedThrough = 0;  // the pages of every commit up to this one are in the file
    quint64 roundsEnded = 0;    // the checkpoints ended so far
    bool lastRoundWhole = true;  // the last checkpoint copied the whole log
    bool givenUp = false;        // a wait ran out since the whole log was last copied
    bool restarting = false;     // the thread starts the log again (it holds SQLite's write lock)
    int copies = 0;              // copies of the file under way (copyTo)

    // A checkpoint that saw every commit up to `through` copied `copied` of the log's `log` pages.
    void ended(quint64 through, bool ran, int log, int copied) {
        {
            std::lock_guard lock(state);
            ++roundsEnded;
            lastRoundWhole = ran && copied >= log;
            if (lastRoundWhole) {
                copiedThrough = std::max(copiedThrough, through);
                givenUp = false;
            }
        }
        roundEnded.notify_all();
    }
};

// --- DatabaseConnection::Checkpointer -----------------------------------------------------------------

// The thread that checkpoints the write-ahead log on a handle of its own, and the hook through which the
// connection's commits tell it how long the log is.
class DatabaseConnection::Checkpointer {
  public:
    Checkpointer(DatabaseConnection& connection, sqlite3* handle, int wakePages, int leasePages)
        : connection_(connection),
          progress_(*connection.checkpointProgress_),
          handle_(handle),
          wakePages_(wakePages),
          leasePages_(leasePages) {
        {
            std::lock_guard lock(progress_.state);
            progress_.running = true;
            progress_.waitPages = std::max(1, leasePages / 2);
        }
        thread_ = std::thread([this] { run(); });
    }

    ~Checkpointer() {
        {
            std::lock_guard lock(progress_.state);
            progress_.stopping = true;
            progress_.running = false;
        }
        progress_.roundAsked.notify_all();
        progress_.roundEnded.notify_all();  // the writers waiting for a checkpoint go on
        thread_.join();
        sqlite3_close_v2(handle_);
    }

    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    // SQLite calls it after every commit in write-ahead-log mode, on the committing thread (which holds
    // the lease), with the number of pages in the log.
    static int committed(void* self, sqlite3* main, const char* name, int pages) {
        static_cast<Checkpointer*>(self)->committed(main, name, pages);
        return SQLITE_OK;  // the commit has happened whatever the checkpoint does
    }

  private:
    void committed(sqlite3* main, const char* name, int pages) {
        quint64 commit = 0;
        {
            std::lock_guard lock(progress_.state);
            commit = ++progress_.commits;
            progress_.logPages = pages;
            if (pages >= wakePages_ && pages < leasePages_) {
                progress_.due = true;
            }
        }
        if (pages >= leasePages_) {
            // The thread has fallen behind: wait for its checkpoint under way, then copy the rest here.
            // Nothing else reads the file meanwhile, so the whole log is copied and the next write
            // transaction starts the log again from its beginning.
            std::lock_guard copying(copying_);
            int log = 0;
            int copied = 0;
            const bool ran =
                sqlite3_wal_checkpoint_v2(main, name, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) == SQLITE_OK;
            if (ran) {
                connection_.leaseCheckpoints_.fetch_add(1, std::memory_order_relaxed);
            }
            progress_.ended(commit, ran, log, copied);
        } else if (pages >= wakePages_) {
            progress_.roundAsked.notify_one();
        }
    }

    void run() {
        std::unique_lock lock(progress_.state);
        while (true) {
            progress_.roundAsked.wait(lock, [this] { return progress_.due || progress_.stopping; });
            if (progress_.stopping) {
                return;
            }
            progress_.due = false;
            // Every commit seen so far has its pages in the log before this checkpoint begins.
            const quint64 through = progress_.commits;
            lock.unlock();
            int log = 0;
            int copied = 0;
            bool ran = false;
            {
                std::lock_guard copying(copying_);
                ran = sqlite3_wal_checkpoint_v2(handle_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) == SQLITE_OK;
                if (ran) {
                    connection_.backgroundCheckpoints_.fetch_add(1, std::memory_order_relaxed);
                    connection_.backgroundCheckpointPages_.fetch_add(std::max(copied, 0),
                                                                     std::memory_order_relaxed);
                }
            }
            if (ran && log > 0 && copied >= log) {
                restartLog();
            }
            progress_.ended(through, ran, log, copied);
            lock.lock();
        }
    }

    // The whole log is in the file, so the next write starts the log again from its beginning with a new
    // header, which SQLite syncs before anything follows it. Left to the connection, that sync would come
    // in one of its commits, under the lease: once per checkpoint, and on a busy disk it takes as long as a
    // checkpoint's own syncs (tens to hundreds of milliseconds). Here a write that changes nothing (the
    // user version written back as it is) starts the log again on this handle, off the lease, when no one
    // holds or waits for the lease at that moment (otherwise the connection starts the log itself, as
    // before: looking again would keep the writers in slices waiting). The writers in slices wait for the
    // restart before they take the lease (waitForCheckpoint); another writer that begins during it waits
    // for SQLite's write lock as it would have waited for the sync.
    void restartLog() {
        {
            std::lock_guard state(progress_.state);
            progress_.restarting = true;
        }
        const auto restarted = qScopeGuard([this] {
            {
                std::lock_guard state(progress_.state);
                progress_.restarting = false;
            }
            progress_.roundEnded.notify_all();
        });
        bool free = false;
        {
            std::lock_guard lease(connection_.leaseState_);
            free = connection_.leaseDepth_ == 0 && !connection_.leaseWanted();
        }
        {
            // A write from this handle would make a copy under way start again from its first page.
            std::lock_guard state(progress_.state);
            free = free && progress_.copies == 0;
        }
        if (free && sqlite3_exec(handle_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
            sqlite3_stmt* read = nullptr;
            int version = -1;
            if (sqlite3_prepare_v2(handle_, "PRAGMA user_version", -1, &read, nullptr) == SQLITE_OK &&
                sqlite3_step(read) == SQLITE_ROW) {
                version = sqlite3_column_int(read, 0);
            }
            sqlite3_finalize(read);
            const QByteArray write = QByteArrayLiteral("PRAGMA user_version = ") + QByteArray::number(version);
            const bool written =
                version >= 0 && sqlite3_exec(handle_, write.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
            if (!written || sqlite3_exec(handle_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
                sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
            } else {
                connection_.logRestarts_.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }

    DatabaseConnection& connection_;
    CheckpointProgress& progress_;
    sqlite3* const handle_;  // used by the thread only, closed after it has ended
    const int wakePages_;
    const int leasePages_;
    std::mutex copying_;  // held while a checkpoint copies pages
    std::thread thread_;
};

// --- DatabaseConnection -----------------------------------------------------------------------------

DatabaseConnection::DatabaseConnection(sqlite3* handle, QString path)
    : handle_(handle), checkpointProgress_(std::make_unique<CheckpointProgress>()), path_(std::move(path)) {}

std::shared_ptr<DatabaseConnection> DatabaseConnection::open(const QString& path) {
    sqlite3* handle = nullptr;
    const int code = sqlite3_open_v2(path.toUtf8().constData(), &handle,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (code != SQLITE_OK) {
        const QString message =
            handle != nullptr ? QString::fromUtf8(sqlite3_errmsg(handle)) : QString::fromUtf8(sqlite3_errstr(code));
        const int extended = handle != nullptr ? sqlite3_extended_errcode(handle) : code;
        sqlite3_close_v2(handle);
        throw DatabaseError(QStringLiteral("%1: %2").arg(message, path), extended);
    }
    sqlite3_extended_result_codes(handle, 1);
    sqlite3_busy_timeout(handle, 5000);
    return std::shared_ptr<DatabaseConnection>(new DatabaseConnection(handle, path));
}

DatabaseConnection::~DatabaseConnection() {
    if (handle_ != nullptr) {
        stopCheckpoints();
        dropKeptStatements();
        dropReusedStatements();
        sqlite3_close_v2(handle_);
    }
}

void DatabaseConnection::checkpointInBackground(int wakePages, int leasePages) {
    Lease lease(*this);
    if (checkpointer_ != nullptr) {
        throw StateError("The checkpoints already run in the background");
    }
    sqlite3* checkpoints = nullptr;
    if (sqlite3_open_v2(path_.toUtf8().constData(), &checkpoints,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK ||
        // A handle that has not read the file yet does not know it is in write-ahead-log mode and
        // would checkpoint nothing: one read of the header tells it.
        sqlite3_exec(checkpoints, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const QString message = checkpoints != nullptr ? QString::fromUtf8(sqlite3_errmsg(checkpoints))
                                                       : QStringLiteral("Cannot open the database");
        const int code = checkpoints != nullptr ? sqlite3_extended_errcode(checkpoints) : SQLITE_CANTOPEN;
        sqlite3_close_v2(checkpoints);
        throw DatabaseError(QStringLiteral("%1: %2").arg(message, path_), code);
    }
    sqlite3_extended_result_codes(checkpoints, 1);
    checkpointer_ = std::make_unique<Checkpointer>(*this, checkpoints, wakePages, leasePages);
    // Replaces SQLite's own checkpoint at commit (the automatic checkpoint is this same hook).
    sqlite3_wal_hook(handle(), &Checkpointer::committed, checkpointer_.get());
}

void DatabaseConnection::stopCheckpoints() {
    if (checkpointer_ != nullptr) {
        sqlite3_wal_hook(handle_, nullptr, nullptr);
        checkpointer_.reset();
    }
}

DatabaseConnection::CheckpointStatistics DatabaseConnection::checkpointStatistics() const {
    return CheckpointStatistics{backgroundCheckpoints_.load(), backgroundCheckpointPages_.load(),
                                leaseCheckpoints_.load(), writerWaits_.load(), writerWaitsGivenUp_.load(),
                                logRestarts_.load()};
}

void DatabaseConnection::waitForCheckpoint(std::chrono::milliseconds limit) const {
    {
        std::lock_guard lease(leaseState_);
        if (leaseDepth_ > 0 && leaseOwner_ == std::this_thread::get_id()) {
            return;  // every other thread would wait as well
        }
    }
    CheckpointProgress& progress = *checkpointProgress_;
    std::unique_lock lock(progress.state);
    // The thread starting the log again holds SQLite's write lock for the sync of its header.
    progress.roundEnded.wait_until(lock, std::chrono::steady_clock::now() + limit,
                                   [&] { return !progress.restarting; });
    // The commits made so far, this writer's last one among them, are what must be copied.
    const quint64 target = progress.commits;
    if (!progress.running || progress.givenUp || progress.logPages < progress.waitPages ||
        progress.copiedThrough >= target) {
        return;
    }
    writerWaits_.fetch_add(1, std::memory_order_relaxed);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto copied = [&] { return !progress.running || progress.copiedThrough >= target; };
    while (!copied()) {
        // A checkpoint under way may have begun before the last commit: ask for one more.
        const quint64 ended = progress.roundsEnded;
        progress.due = true;
        progress.roundAsked.notify_one();
        progress.roundEnded.wait_until(lock, deadline, [&] { return copied() || progress.roundsEnded != ended; });
        if (copied()) {
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // Waits go on again once a checkpoint has copied the whole log.
            progress.givenUp = true;
            writerWaitsGivenUp_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        if (!progress.lastRoundWhole) {
            // A reader's snapshot (another handle's) keeps pages from being copied: try again in a moment.
            progress.roundEnded.wait_until(
                lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(2)), copied);
        }
    }
}

sqlite3* DatabaseConnection::handle() const {
    if (handle_ == nullptr) {
        throw StateError("The database is closed");
    }
    return handle_;
}

void DatabaseConnection::takeLease() {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(leaseState_);
    if (leaseDepth_ > 0 && leaseOwner_ == self) {
        ++leaseDepth_;
        return;
    }
    const quint64 ticket = nextTicket_++;
    if (ticket != servedTicket_) {
        leaseWaiters_.fetch_add(1, std::memory_order_relaxed);
        leaseTurn_.wait(lock, [&] { return servedTicket_ == ticket; });
        leaseWaiters_.fetch_sub(1, std::memory_order_relaxed);
    }
    leaseOwner_ = self;
    leaseDepth_ = 1;
    leaseTakenAt_ = std::chrono::steady_clock::now();
}

void DatabaseConnection::dropReusedStatements() {
    for (auto it = reused_.begin(); it != reused_.end();) {
        it = it->second.inUse ? std::next(it) : reused_.erase(it);
    }
}

void DatabaseConnection::dropKeptStatements() {
    keptLent_.clear();
    kept_.clear();
    keptSchema_ = -1;
}

void DatabaseConnection::giveLeaseBack() {
    std::unique_lock lock(leaseState_);
    if (--leaseDepth_ > 0) {
        return;
    }
    // Still this thread's: nothing kept stays stepped (holding a read open) until the next hold.
    for (SqlStatement* statement : keptLent_) {
        statement->reset();
    }
    keptLent_.clear();
    const qint64 held =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - leaseTakenAt_)
            .count();
    holds_.fetch_add(1, std::memory_order_relaxed);
    qint64 longest = longestHoldNs_.load(std::memory_order_relaxed);
    while (held > longest &&
           !longestHoldNs_.compare_exchange_weak(longest, held, std::memory_order_relaxed)) {
    }
    leaseOwner_ = std::thread::id();
    ++servedTicket_;
    const bool waiting = nextTicket_ != servedTicket_;
    lock.unlock();
    if (waiting) {
        // Every waiter checks whether its ticket is served; only that one goes on.
        leaseTurn_.notify_all();
    }
}

bool DatabaseConnection::sliceDue() const {
    return leaseWanted() || std::chrono::steady_clock::now() - leaseTakenAt_ >= kSliceHold;
}

DatabaseConnection::Lease::Lease(DatabaseConnection& connection) : connection_(connection) {
    connection_.takeLease();
    if (connection_.handle_ == nullptr) {
        connection_.giveLeaseBack();
        throw StateError("The database is closed");
    }
}

DatabaseConnection::Lease::~Lease() {
    connection_.giveLeaseBack();
}

int DatabaseConnection::execute(const QString& sql, const SqlParams& params) {
    return withLease([&](SqlSession& session) { return session.execute(sql, params); });
}

std::vector<SqlRow> DatabaseConnection::query(const QString& sql, const SqlParams& params) {
    return withLease([&](SqlSession& session) { return session.query(sql, params); });
}

std::optional<SqlRow> DatabaseConnection::queryOne(const QString& sql, const SqlParams& params) {
    return withLease([&](SqlSession& session) { return session.queryOne(sql, params); });
}

SqlValue DatabaseConnection::queryValue(const QString& sql, const SqlParams& params) {
    return withLease([&](SqlSession& session) { return session.queryValue(sql, params); });
}

void DatabaseConnection::copyTo(const QString& targetPath, int pagesPerStep) {
    sqlite3* target = nullptr;
    const auto fail = [&](const QString& what) {
        const QString message = target != nullptr ? QString::fromUtf8(sqlite3_errmsg(target)) : what;
        const int code = target != nullptr ? sqlite3_extended_errcode(target) : SQLITE_CANTOPEN;
        sqlite3_close_v2(target);
        throw DatabaseError(QStringLiteral("%1: %2").arg(message, targetPath), code);
    };
    if (sqlite3_open_v2(targetPath.toUtf8().constData(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        fail(QStringLiteral("Cannot create the copy"));
    }
    sqlite3_extended_result_codes(target, 1);
    // The copy is a new file nobody else reads: no journal and no flush per step (a step runs under the
    // lease and must stay short); the whole file is flushed once at the end.
    if (sqlite3_exec(target, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
        fail(QStringLiteral("Cannot prepare the copy"));
    }
    // The checkpoint thread does not start the log again meanwhile: a write from its handle would make the
    // copy start again from its first page.
    {
        std::lock_guard state(checkpointProgress_->state);
        ++checkpointProgress_->copies;
    }
    const auto copied = qScopeGuard([this] {
        std::lock_guard state(checkpointProgress_->state);
        --checkpointProgress_->copies;
    });
    sqlite3_backup* backup = nullptr;
    {
        Lease lease(*this);
        backup = sqlite3_backup_init(target, "main", handle(), "main");
    }
    if (backup == nullptr) {
        fail(QStringLiteral("Cannot start the copy"));
    }
    // Another process writing the file makes a step busy; a bounded number of short waits, then failure.
    constexpr int kBusyRetries = 2000;
    int step = SQLITE_OK;
    for (int busy = 0; busy <= kBusyRetries;) {
        {
            Lease lease(*this);
            step = sqlite3_backup_step(backup, pagesPerStep);
        }
        if (step == SQLITE_DONE) {
            break;
        }
        if (step == SQLITE_BUSY || step == SQLITE_LOCKED) {
            ++busy;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else if (step != SQLITE_OK) {
            break;
        }
    }
    {
        Lease lease(*this);
        sqlite3_backup_finish(backup);
    }
    if (step != SQLITE_DONE) {
        fail(QString::fromUtf8(sqlite3_errstr(step)));
    }
    // The source's header may say write-ahead log; the copy stands alone without one.
    if (sqlite3_exec(target, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail(QStringLiteral("Cannot finish the copy"));
    }
    if (sqlite3_close(target) != SQLITE_OK) {
        fail(QStringLiteral("Cannot close the copy"));
    }
    target = nullptr;
    const int fd = ::open(QFile::encodeName(targetPath).constData(), O_RDONLY | O_CLOEXEC);
    const bool flushed = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!flushed) {
        fail(QStringLiteral("Cannot flush the copy"));
    }
}

void DatabaseConnection::close() {
    takeLease();
    if (handle_ != nullptr && inTransaction_) {
        giveLeaseBack();
        throw StateError("The database cannot be closed inside a transaction");
    }
    if (handle_ != nullptr) {
        // The checkpoint handle goes first: the connection's close, the last on the file, then copies
        // the whole log into the file and removes it.
        stopCheckpoints();
        // Kept and reused statements would keep the file open past the close.
        dropKeptStatements();
        dropReusedStatements();
        sqlite3_close_v2(handle_);
        handle_ = nullptr;
        closed_ = true;
    }
    giveLeaseBack();
}

DatabaseConnection::LeaseStatistics DatabaseConnection::leaseStatistics() const {
    return LeaseStatistics{std::chrono::nanoseconds(longestHoldNs_.load()), holds_.load()};
}

void DatabaseConnection::resetLeaseStatistics() {
    longestHoldNs_.store(0);
    holds_.store(0);
}

}  // namespace tobrin
