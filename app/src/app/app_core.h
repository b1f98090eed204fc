#pragma once

#include <QString>

#include <chrono>
#include <memory>
#include <thread>

namespace tobrin::engine {
class Messenger;
}

namespace tobrin {

class AppDatabase;
class AppPaths;
class AppRepositories;
class Clock;
class CrashReporter;
class MonotonicClock;

// One application core: the documents folder, the clock, the database (not opened yet), the registry
// over it and the crash reporter over the registry's error log, made in this order. The process has
// one, owned by the application's root view (it goes when the window goes, before the process's static
// objects); tests make several, each over a folder of its own.
//
// Destroying a core settles everything that still uses it, in this order: the crash reporter puts the
// earlier error hooks back; the start-up check stops waiting; background work ends; the error-log queue
// is drained (at most ErrorLogQueue::kDrainLimit); the registry goes, waiting for a database open that
// still runs; then the database is closed.
class AppCore {
public:
    struct Options {
        // Empty: the platform's application data folder (made when missing).
        QString documentsRoot;
        engine::Messenger* messenger = nullptr;  // null: the process's messenger
        const Clock* clock = nullptr;            // null: the system clock
        std::chrono::milliseconds startupWait{25'000};
        std::chrono::milliseconds keyStoreReadLimit{5'000};
        const MonotonicClock* monotonicClock = nullptr;  // null: the steady clock
        // The product web site the update check reads.
        QString websiteUrl = QStringLiteral(TOBRIN_WEBSITE_URL);
    };

    // Throws StateError when the documents folder cannot be had; nothing else touches the disk.
    explicit AppCore(const Options& options);
    ~AppCore();

    AppCore(const AppCore&) = delete;
    AppCore& operator=(const AppCore&) = delete;

    AppPaths& paths() const { return *paths_; }
    AppDatabase& database() const { return *database_; }
    AppRepositories& repositories() const { return *repositories_; }
    CrashReporter& crashReporter() const { return *crashReporter_; }

private:
    std::jthread fontDatabaseReader_;  // reads the font database once at the start (joined first when the core goes)
    std::unique_ptr<Clock> ownClock_;
    std::unique_ptr<AppPaths> paths_;
    std::unique_ptr<AppDatabase> database_;
    std::unique_ptr<AppRepositories> repositories_;
    std::unique_ptr<CrashReporter> crashReporter_;
};

}  // namespace tobrin
