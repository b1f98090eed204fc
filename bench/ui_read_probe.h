#pragma once

// A stand-in for the window while background work writes: a thread of its own that, once a frame, reads
// from the database for about 5 ms under one lease (what a screen's short read costs), and records how
// long each read waited for the lease. The benchmarks report the longest wait and the 99th percentile.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/app_error.h"
#include "core/database/app_database.h"

namespace tobrin::bench {

// The hold benchmarks run twice: with Arg 0 the log is checkpointed by SQLite inside the commit that takes
// it past 1,000 pages, under the lease (`PRAGMA wal_autocheckpoint = 1000` takes the place of the
// connection's own hook: how it was before the checkpoints moved to a thread), with Arg 1 by the
// connection's thread.
inline void checkpointAtCommitWhenAsked(DatabaseConnection& connection, bool atCommit) {
    if (atCommit) {
        connection.execute(QStringLiteral("PRAGMA wal_autocheckpoint = 1000"));
    }
}

// The checkpoints the connection's thread ran and those it left to a commit under the lease since
// `before`, how often a writer in slices waited for the thread (and gave up waiting), and how often the
// thread started the log again.
template <typename State>
void reportCheckpoints(State& state, const DatabaseConnection& connection,
                       const DatabaseConnection::CheckpointStatistics& before = {}) {
    const DatabaseConnection::CheckpointStatistics checkpoints = connection.checkpointStatistics();
    state.counters["checkpoints_thread"] = static_cast<double>(checkpoints.background - before.background);
    state.counters["checkpoints_under_lease"] = static_cast<double>(checkpoints.underLease - before.underLease);
    state.counters["checkpoint_waits"] = static_cast<double>(checkpoints.writerWaits - before.writerWaits);
    state.counters["checkpoint_waits_given_up"] =
        static_cast<double>(checkpoints.writerWaitsGivenUp - before.writerWaitsGivenUp);
    state.counters["log_restarts_thread"] = static_cast<double>(checkpoints.logRestarts - before.logRestarts);
}

class UiReadProbe {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kReadLength = std::chrono::milliseconds(5);
    static constexpr auto kFrame = std::chrono::milliseconds(16);

    // Starts reading at once from `database` (already open). With `askEachRead` every read asks the
    // database for its connection first, as the repositories do (a restore closes and reopens it), and
    // the wait counts from that question.
    explicit UiReadProbe(AppDatabase& database, bool askEachRead = false)
        : database_(database), askEachRead_(askEachRead) {
        thread_ = std::thread([this] { run(); });
    }
    ~UiReadProbe() { stop(); }
    UiReadProbe(const UiReadProbe&) = delete;
    UiReadProbe& operator=(const UiReadProbe&) = delete;

    void stop() {
        stopping_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // After stop(): the waits, in milliseconds, sorted.
    std::vector<double> waitsMs() const {
        std::vector<double> sorted = waits_;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
    double longestMs() const { return waits_.empty() ? 0 : *std::max_element(waits_.begin(), waits_.end()); }
    double percentileMs(double fraction) const {
        const std::vector<double> sorted = waitsMs();
        if (sorted.empty()) {
            return 0;
        }
        const auto index = static_cast<size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
        return sorted[std::min(index, sorted.size() - 1)];
    }
    // The share of reads that waited longer than a frame.
    double overFrameShare() const {
        if (waits_.empty()) {
            return 0;
        }
        const double frameMs = std::chrono::duration<double, std::milli>(kFrame).count();
        return static_cast<double>(
                   std::count_if(waits_.begin(), waits_.end(), [&](double wait) { return wait > frameMs; })) /
               static_cast<double>(waits_.size());
    }
    size_t reads() const { return waits_.size(); }

    // Adds the probe's figures to the benchmark's counters (the highest of the iterations).
    template <typename State>
    void report(State& state) const {
        const auto keepHighest = [&](const char* name, double value) {
            const auto found = state.counters.find(name);
            state.counters[name] =
                found == state.counters.end() ? value : std::max(value, double(found->second));
        };
        keepHighest("ui_wait_longest_ms", longestMs());
        keepHighest("ui_wait_p99_ms", percentileMs(0.99));
        keepHighest("ui_wait_median_ms", percentileMs(0.5));
        keepHighest("ui_reads_over_frame_pct", 100.0 * overFrameShare());
        keepHighest("ui_reads", static_cast<double>(reads()));
    }

  private:
    void run() {
        std::shared_ptr<DatabaseConnection> connection = database_.instance();
        while (!stopping_) {
            const auto asked = Clock::now();
            Clock::time_point taken;
            // A connection closed between the question and the lease (a restore closing it) is asked
            // for again, as a screen's next read would.
            for (bool read = false; !read;) {
                try {
                    if (askEachRead_) {
                        connection = database_.instance();
                    }
                    connection->withLease([&](SqlSession& session) {
                        taken = Clock::now();
                        while (Clock::now() - taken < kReadLength) {
                            session.queryValue(QStringLiteral("SELECT COUNT(*) FROM app_settings"));
                        }
                    });
                    read = true;
                } catch (const StateError&) {
                    if (!askEachRead_) {
                        throw;
                    }
                }
            }
            waits_.push_back(std::chrono::duration<double, std::milli>(taken - asked).count());
            const auto next = asked + kFrame;
            while (!stopping_ && Clock::now() < next) {
                std::this_thread::sleep_until(std::min(next, Clock::now() + std::chrono::milliseconds(2)));
            }
        }
    }

    AppDatabase& database_;
    const bool askEachRead_;
    std::atomic<bool> stopping_{false};
    std::vector<double> waits_;
    std::thread thread_;
};

}  // namespace tobrin::bench
