#pragma once

#include <QString>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>

#include "core/database/database_connection.h"

namespace tobrin {

class AppPaths;
class Clock;
class FileHashTable;

// The owner of the one connection to the database file "tobrin_v0_001.sqlite" in the documents
// directory. Repositories and services hold a reference to it and ask instance() for the connection on
// every call (never keep the connection across calls: a restore closes and reopens it).
//
// instance() opens the file on first use: the pre-migration copy when the file is older than version 30,
// foreign keys on, creation or upgrade to version 30 in one exclusive transaction, then the verification
// and repair of the schema. It may be called from any thread; callers that ask while an open runs wait
// for that same open, and all of them receive its connection or its error. After a failed open the next
// instance() starts over. The open blocks: call it from a background task when the UI must not wait.
//
// The paths and clock are the core's own (the registry owns them and outlives this object).
class AppDatabase {
public:
    AppDatabase(const AppPaths& paths, const Clock& clock);
    ~AppDatabase();

    AppDatabase(const AppDatabase&) = delete;
    AppDatabase& operator=(const AppDatabase&) = delete;

    // The documents directory joined with the file name; throws StateError while the paths are unset.
    QString databasePath() const;

    // The open connection, opening the file first when needed. Throws the open's error: DatabaseError
    // from SQLite, FormatError when the file is not a database, StateError when there is no documents
    // directory.
    std::shared_ptr<DatabaseConnection> instance();
    // True when a connection is open (does not open one).
    bool isOpen() const;
    // Forgets a pending open and closes the open connection; the next instance() opens the file again.
    void close();

    // Keeps the database closed while a maintenance task (a restore) replaces its files. Taking it closes
    // the connection (after a statement or transaction under way) and holds every open back: instance()
    // on any thread waits until the hold is dropped, then opens the file as it is then. Drop it on the
    // thread that took it, and never ask for instance() on that thread while holding it.
    class MaintenanceHold {
      public:
        explicit MaintenanceHold(AppDatabase& database);
        MaintenanceHold(const MaintenanceHold&) = delete;
        MaintenanceHold& operator=(const MaintenanceHold&) = delete;

        // The file now in place is one that prepareFile() made ready, and nothing changes it before the
        // hold drops: the next open applies the open's settings without its schema work (a file of
        // another version gets the whole open).
        void filePrepared();

      private:
        AppDatabase& database_;
        std::unique_lock<std::mutex> gate_;
    };

    // Makes the database file `path`, which is not the live one (a restore's unpacked file), ready to be
    // opened as the live file: what the open would do to it (the schema verified and repaired, the
    // write-ahead log), on a connection of its own that closes again. Only for a file of this schema
    // version: false, and the file untouched, when it is of another (its upgrade, with the pre-migration
    // copy, stays with the first open). Throws DatabaseError or StateError when the work fails.
    bool prepareFile(const QString& path) const;

    // True when the pre-migration copy exists; false also when the path cannot be built.
    bool hasPreMigrationBackup() const;
    // Waits for a running open, closes the database and puts the pre-migration copy in place of the live
    // file set (which stays beside it as ".before_restore"). False when there is no copy (the database
    // then stays open) or anything fails. Never throws.
    bool restorePreMigrationBackup();
    // The six-line health report, or the single line "db_open_failed: <error>" when the file cannot be
    // opened. Opens (and migrates) the database when needed. Never throws because of the database.
    QString diagnosticsReport();

    // How many opens were started since construction (tests of the shared open).
    int opensStarted() const { return opensStarted_.load(); }

private:
    using ConnectionPtr = std::shared_ptr<DatabaseConnection>;
    struct PendingOpen {
        std::shared_future<ConnectionPtr> result;
    };

    // `prepared`: the file is one prepareFile() made ready; its schema work is skipped at this version.
    ConnectionPtr openConnection(bool prepared = false);

    const AppPaths& paths_;
    const Clock& clock_;

    mutable std::mutex state_;              // guards connection_ and pending_
    ConnectionPtr connection_;
    std::shared_ptr<PendingOpen> pending_;
    std::mutex openGate_;                   // held by a running open and by a restore
    bool filePrepared_ = false;             // guarded by openGate_: see MaintenanceHold::filePrepared
    std::atomic<int> opensStarted_{0};
    // Where the documents directory's known content hashes outlive the process.
    std::shared_ptr<FileHashTable> fileHashTable_;
};

}  // namespace tobrin
