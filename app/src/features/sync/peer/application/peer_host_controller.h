#pragma once

#include <QObject>
#include <QString>

#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "features/sync/peer/application/peer_sync_service.h"
#include "features/sync/peer/data/peer_host.h"

namespace tobrin::engine {
class Messenger;
}

namespace tobrin {

class LocalDataRevision;
class PeerRepository;
class SyncConfigStore;

struct PeerHostState {
    bool running = false;
    std::optional<QString> code;
    std::vector<PeerHostAddress> addresses;
    std::optional<PeerFailure> error;
    int appliedCount = 0;  // rows peers wrote here since access was opened
    // Rows a device sent that wait for this user's answer (nothing of them written), and whether the user
    // allowed the last ones asked about (the device runs its exchange again).
    std::optional<PeerHostQuestion> question;
    bool allowed = false;
};

// The host role of the local sync screen: opens and closes access on this device and counts what peers
// wrote. Lives on the UI thread as long as the registry; destroying it stops the host (and waits for its
// listener), so the host never outlives the database it serves.
// This device's user as the server told it: the account and its role in the organisation.
PeerAccount peerAccountOf(const SyncConfigStore& config);

class PeerHostController : public QObject {
    Q_OBJECT
  public:
    PeerHostController(PeerRepository& repository, SyncConfigStore& config, engine::Messenger& messenger,
                       LocalDataRevision& revision, PeerHost::Options options = {});
    ~PeerHostController() override;

    const PeerHostState& state() const { return state_; }
    // Where the host listens (tests bind 127.0.0.1 and a free port); counts from the next start.
    void setOptions(PeerHost::Options options) { options_ = std::move(options); }

    // Reads the application's name and version from the host services, then opens access; nothing while
    // a host is held or being made. A failure leaves the connection text as the error.
    void start();
    void stop();
    // The user's answer to the question shown: yes lets that device's next exchange within what was asked
    // go on; either way the question goes.
    void answerQuestion(bool yes);

    // The running host, or null.
    PeerHost* host() const { return host_.get(); }

  signals:
    void stateChanged();

  private:
    void open(const QString& deviceName, const QString& appVersion);
    void applied(int count);
    void asked(const PeerHostQuestion& question);
    void showCurrentCode();
    void setState(PeerHostState state);

    PeerRepository& repository_;
    SyncConfigStore& config_;
    engine::Messenger& messenger_;
    LocalDataRevision& revision_;
    PeerHost::Options options_;
    std::unique_ptr<PeerHost> host_;
    bool starting_ = false;
    PeerHostState state_;
    // Hosts whose access is closed, their threads being joined in the background.
    struct Retired {
        std::future<void> reaper;
    };
    void reapRetired(bool wait);
    std::vector<Retired> retired_;
};

}  // namespace tobrin
