#pragma once

#include <QObject>
#include <QString>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "features/sync/application/sync_engine_support.h"
#include "features/sync/peer/application/peer_sync_service.h"
#include "features/sync/peer/data/peer_client.h"

namespace tobrin {

class LocalDataRevision;
class PeerRepository;
class SyncConfigStore;

struct PeerLinkState {
    bool busy = false;
    std::optional<PeerSyncStage> stage;
    int done = 0;
    int total = 0;
    std::optional<PeerSyncSummary> summary;
    std::optional<PeerFailure> error;
};

// The short text the user reads for a failure of peer sync, in the interface language.
QString peerReadableError(const std::exception_ptr& error);

// The connecting role of the local sync screen: one exchange at a time with the device at a typed
// address, on the background helper, its progress on the UI thread.
class PeerLinkController : public QObject {
    Q_OBJECT
  public:
    PeerLinkController(PeerRepository& repository, SyncConfigStore& config, LocalDataRevision& revision,
                       SyncLogger logger = {}, PeerClient::Timeouts timeouts = {});
    // Ends a running exchange's request; its outcome is no longer reported.
    ~PeerLinkController() override;

    const PeerLinkState& state() const { return state_; }
    void setTimeouts(PeerClient::Timeouts timeouts) { timeouts_ = timeouts; }

    // Nothing while an exchange runs.
    void connectAndSync(const QString& address, const QString& code);

    // For a maintenance that replaces the database: a running exchange's request is closed (UI thread)
    // and waitUntilIdle() (any thread) returns once its worker has ended; an exchange started before
    // releaseMaintenance() (any thread) fails at once, before it reads or writes anything.
    void holdForMaintenance();
    void waitUntilIdle() const;
    void releaseMaintenance();

  signals:
    void stateChanged();

  private:
    // Lets the worker post progress to the controller only while it lives.
    struct Relay {
        std::mutex mutex;
        PeerLinkController* target = nullptr;
    };

    void setState(PeerLinkState state);

    PeerRepository& repository_;
    SyncConfigStore& config_;
    LocalDataRevision& revision_;
    SyncLogger logger_;
    PeerClient::Timeouts timeouts_;
    // Whether a worker runs and whether a maintenance holds exchanges back.
    struct Activity {
        std::mutex mutex;
        std::condition_variable idle;
        bool held = false;
        int running = 0;
    };

    std::shared_ptr<Relay> relay_ = std::make_shared<Relay>();
    std::shared_ptr<Activity> activity_ = std::make_shared<Activity>();
    std::shared_ptr<PeerClient> client_;
    PeerLinkState state_;
};

}  // namespace tobrin
