/*
 * Keeps one process-wide table of which thread holds which connection, keyed by the connection's
 * address. A Hold waits until its connection has no other holder and then claims it; waitTurn
 * waits on the same condition but claims nothing, so a new Hold may start right after it returns.
 */
#include "core/database/write_turns.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/database/database_connection.h"

namespace tobrin {

namespace {

struct Holder {
    std::thread::id thread;
    // Counts nested holds of one thread: two give 1, 2, then 1, 0, and the entry goes only at 0.
    int depth = 0;
};

// The holds of every connection (few at a time: an entry goes with its last hold).
std::mutex turnsState;
std::condition_variable turnsChanged;
std::unordered_map<const DatabaseConnection*, Holder> holders;  // guarded by turnsState

}  // namespace

WriteTurns::Hold::Hold(const DatabaseConnection& connection) : connection_(connection) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(turnsState);
    turnsChanged.wait(lock, [&] {
        const auto held = holders.find(&connection_);
        return held == holders.end() || held->second.thread == self;
    });
    Holder& holder = holders[&connection_];
    holder.thread = self;
    ++holder.depth;
}

WriteTurns::Hold::~Hold() {
    {
        std::lock_guard lock(turnsState);
        const auto held = holders.find(&connection_);
        if (held == holders.end() || --held->second.depth > 0) {
            return;
        }
        holders.erase(held);
    }
    // Waiters for different connections share this condition, so waking just one could pick a
    // thread whose connection is still held.
    turnsChanged.notify_all();
}

void WriteTurns::waitTurn(const DatabaseConnection& connection) {
    const std::thread::id self = std::this_thread::get_id();
    {
        std::unique_lock lock(turnsState);
        turnsChanged.wait(lock, [&] {
            const auto held = holders.find(&connection);
            return held == holders.end() || held->second.thread == self;
        });
    }
    // Runs after the mutex is released, so a long wait here does not block holds on other
    // connections.
    connection.waitForCheckpoint();
}

}  // namespace tobrin
