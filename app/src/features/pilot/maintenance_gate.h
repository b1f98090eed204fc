#pragma once

#include <functional>
#include <memory>

#include "core/database/app_database.h"
#include "features/sync/application/sync_executor.h"

namespace tobrin {

class AutoSyncCoordinator;
class PeerHostController;
class PeerLinkController;
class PendingSaves;
class SyncService;

// What must be quiet while a restore replaces the live files, and the order in which it is quieted:
// the automatic sync stops, the sync cycle under way ends (later syncs wait on the sync thread), the
// peer host stops, an exchange this device started with a peer ends (new ones are refused until the hold
// ends), the editors write their pending saves, and then the database closes with every open
// held back (AppDatabase::instance on any thread waits until the hold ends and then opens the new file).
// Dropping the hold undoes it in reverse: opens go on, syncs run and the automatic sync starts again; the
// peer host stays closed until the user opens it.
//
// enter() may be called from any thread but the UI thread must keep running its event loop meanwhile:
// the automatic sync and the editors are asked on their own (UI) thread. Parts left null are skipped.
class MaintenanceGate {
  public:
    struct Parts {
        AutoSyncCoordinator* autoSync = nullptr;
        SyncService* sync = nullptr;
        PendingSaves* pendingSaves = nullptr;
        // An open local access closes while the files change; the user opens it again (with a new code)
        // on the restored data.
        PeerHostController* peerHost = nullptr;
        // The connecting side of a peer exchange: its writes must not land in the restored file.
        PeerLinkController* peerLink = nullptr;
    };

    class Hold {
      public:
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        // The database file now in place was made ready for its open (AppDatabase::MaintenanceHold::filePrepared).
        void filePrepared();

      private:
        friend class MaintenanceGate;
        explicit Hold(const MaintenanceGate& gate) : gate_(gate) {}
        void enter(const std::function<std::unique_ptr<AppDatabase::MaintenanceHold>()>& beforeClosing);

        const MaintenanceGate& gate_;
        bool autoSyncWasStarted_ = false;
        bool peerLinkHeld_ = false;
        std::unique_ptr<SyncExecutor::Pause> syncPause_;
        std::unique_ptr<AppDatabase::MaintenanceHold> database_;
    };

    explicit MaintenanceGate(AppDatabase& database) : database_(database) {}
    MaintenanceGate(AppDatabase& database, Parts parts);

    void setParts(Parts parts) { parts_ = std::move(parts); }

    // Quiets everything above; the returned hold keeps it so until it is dropped (on the same thread).
    // `beforeClosing` runs once everything else is quiet and the pending saves are written, while the
    // database is still open for the window's reads (a copy of it made in slices of the lease); it may
    // close the database itself, returning its hold (taken under the connection's lease, so that nothing
    // is written between what it looked at and the close), or return none to leave the close to the gate.
    using BeforeClosing = std::function<std::unique_ptr<AppDatabase::MaintenanceHold>()>;
    std::unique_ptr<Hold> enter(const BeforeClosing& beforeClosing = {}) const;

  private:
    AppDatabase& database_;
    Parts parts_;
};

}  // namespace tobrin
