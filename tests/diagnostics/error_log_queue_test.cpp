/*
 * Checks that the error log queue takes reports without making the caller wait for the database,
 * and that it shuts down within a bounded time. A helper thread keeps a write transaction open
 * while the test posts entries, so a write made on the calling thread would be stuck behind it.
 * The entries are read back by rowid, which shows the order in which they were written. Each test
 * has to let the queue finish before it reads the table.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core/diagnostics/crash_reporter.h"
#include "core/diagnostics/error_log_queue.h"
#include "core/diagnostics/error_reporting.h"
#include "features/pilot/error_log_service.h"
#include "features/pilot/user_friendly_error_service.h"
#include "support/test_database.h"

namespace tobrin::test {
namespace {

using namespace std::chrono_literals;

// Another thread holds a write transaction (and with it the connection's lease) until released, or at the
// latest after `fallback`, so a test whose caller does wait cannot hang.
class LongTransaction {
public:
    // Returns only when the transaction is really open: the thread fulfils the promise inside the
    // callback, and the constructor waits for that. Without the wait a test could post its entries
    // before the database was held.
    LongTransaction(DatabaseConnection& db, std::chrono::milliseconds fallback) {
        std::promise<void> holding;
        auto held = holding.get_future();
        thread_ = std::thread([&db, fallback, this, holding = std::move(holding)]() mutable {
            db.transaction([&](Transaction&) {
                holding.set_value();
                std::unique_lock lock(mutex_);
                // Waiting gives up the mutex, so release() and released() can get in meanwhile.
                // The predicate also covers a release() that came before the wait began.
                changed_.wait_for(lock, fallback, [this] { return release_; });
                // Set after a timeout as well as after release(), so a caller that was blocked
                // until the fallback ran out finds true here.
                released_ = true;
            });
        });
        held.wait();
    }
    ~LongTransaction() {
        release();
        thread_.join();
    }
    void release() {
        std::lock_guard lock(mutex_);
        release_ = true;
        changed_.notify_all();
    }
    bool released() {
        std::lock_guard lock(mutex_);
        return released_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool release_ = false;
    bool released_ = false;
    // Started in the constructor body, when the members above already exist, because the thread
    // uses them at once.
    std::thread thread_;
};

QStringList messagesInWriteOrder(DatabaseConnection& db) {
    QStringList messages;
    for (const SqlRow& row : db.query("SELECT technical_message FROM error_logs ORDER BY rowid")) {
        messages.append(row.text("technical_message"));
    }
    return messages;
}

TEST(ErrorLogQueue, ReportersReturnWhileATransactionHoldsTheDatabaseAndEntriesLandInOrder) {
    TestDatabase t;
    auto db = t.connection();
    ErrorLogService log(*t.database, t.clock, t.paths);
    ErrorLogQueue queue(log);
    const UserFriendlyErrorService messages;
    const ErrorReporting reporting(&queue, messages);
    const CrashReporter reporter(queue);
    bool returnedWhileHeld = false;
    {
        LongTransaction busy(*db, 2s);
        reporting.logError("first", std::nullopt, "save", "document_edit");
        reporter.report("second", std::nullopt, "zone");
        EXPECT_EQ(reporting.reportSaveError("third: disk full", std::nullopt, "save", "fallback", "photos"),
                  "not_enough_storage");
        // Read inside the scope, before the destructor lets the transaction go. Had a reporter
        // waited for the database, it would have come back only after the 2 s fallback, and
        // released() would be true.
        returnedWhileHeld = !busy.released();
    }
    EXPECT_TRUE(returnedWhileHeld);
    queue.waitForIdle();
    EXPECT_EQ(messagesInWriteOrder(*db), (QStringList{"first", "second", "third: disk full"}));
}

TEST(ErrorLogQueue, DrainingIsBoundedDropsWhatDidNotStartAndLetsTheRunningWriteFinish) {
    TestDatabase t;
    auto db = t.connection();
    ErrorLogService log(*t.database, t.clock, t.paths);
    auto queue = std::make_unique<ErrorLogQueue>(log);
    bool complete = true;
    {
        LongTransaction busy(*db, 1s);  // longer than the drain waits
        for (const char* message : {"a", "b", "c"}) {
            queue->post("x", "ui", message, std::nullopt, {});
        }
        // The write of "a" is stuck behind the transaction, so after 50 ms the drain gives up and
        // returns false, and "b" and "c" are dropped.
        complete = queue->drain(50ms);
        queue->post("x", "ui", "after", std::nullopt, {});  // dropped: the queue is closed
    }
    EXPECT_FALSE(complete);
    // Destroying the queue waits for the write of "a", so the read below cannot come too early.
    queue.reset();
    EXPECT_EQ(messagesInWriteOrder(*db), QStringList{"a"});
}

}  // namespace
}  // namespace tobrin::test
