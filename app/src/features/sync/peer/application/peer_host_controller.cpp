/*
 * Keeps at most one open host for other devices and turns its events into a state the screen can
 * watch. start asks the platform for the application's name and version, and the reply leads to
 * open, which builds the host. The host's callbacks are queued to the UI thread, where each
 * changes a copy of the state and setState publishes it. stop closes access and leaves the joining
 * of threads to a future in retired_.
 */
#include "features/sync/peer/application/peer_host_controller.h"

#include <QVariantMap>

#include "features/sync/application/local_data_revision.h"
#include "features/sync/data/sync_config_store.h"
#include "features/sync/peer/application/peer_link_controller.h"
#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"

namespace tobrin {

PeerAccount peerAccountOf(const SyncConfigStore& config) {
    // Admin is tested first, so a user who is both admin and manager counts as admin; a missing
    // user id becomes an empty account.
    return PeerAccount{config.userId().value_or(QString()), config.isAdmin()     ? QStringLiteral("admin")
                                                            : config.isManager() ? QStringLiteral("manager")
                                                                                 : QStringLiteral("employee")};
}

PeerHostController::PeerHostController(PeerRepository& repository, SyncConfigStore& config,
                                       engine::Messenger& messenger, LocalDataRevision& revision,
                                       PeerHost::Options options)
    : repository_(repository),
      config_(config),
      messenger_(messenger),
      revision_(revision),
      options_(std::move(options)) {}

PeerHostController::~PeerHostController() {
    if (host_) {
        host_->stop();
    }
    // Every connection was cut when access closed, so the threads end at once: no request runs on once
    // the registry goes on.
    reapRetired(true);
}

void PeerHostController::reapRetired(bool wait) {
    for (auto it = retired_.begin(); it != retired_.end();) {
        // A zero timeout only polls. An unfinished future must stay in the list, because the
        // destructor of a std::async future blocks until its task ends and would stall the UI
        // thread.
        if (wait || it->reaper.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            it->reaper.wait();
            it = retired_.erase(it);
        } else {
            ++it;
        }
    }
}

void PeerHostController::setState(PeerHostState state) {
    state_ = std::move(state);
    emit stateChanged();
}

void PeerHostController::start() {
    if (host_ || starting_) {
        return;
    }
    // Covers the gap until the reply, while host_ is still null; without it a second start would
    // send a second request.
    starting_ = true;
    messenger_.invokeMethod(host_channels::kAppMetadata, host_channels::kAppMetadataGetInfo, {}, this,
                            [this](const engine::ChannelReply& reply) {
                                starting_ = false;
                                // A failed reply does not stop the opening: the name is then empty
                                // and the version is just "+". With version 1.4.0 and build 27 it
                                // is "1.4.0+27".
                                const QVariantMap info = reply.ok() ? reply.value.toMap() : QVariantMap();
                                open(info.value(QStringLiteral("appName")).toString(),
                                     info.value(QStringLiteral("version")).toString() + QLatin1Char('+') +
                                         info.value(QStringLiteral("buildNumber")).toString());
                            });
}

void PeerHostController::open(const QString& deviceName, const QString& appVersion) {
    if (host_) {
        return;
    }
    SyncConfigStore* config = &config_;
    // Works on a copy, so the callbacks added below never end up in options_. The account and
    // organisation callbacks read the config at each call, not once here.
    PeerHost::Options options = options_;
    options.ownAccount = [config] { return peerAccountOf(*config); };
    // A pairing spends the code: the screen shows the new one for the next device.
    options.onPaired = [this] {
        QMetaObject::invokeMethod(
            this, [this] { showCurrentCode(); }, Qt::QueuedConnection);
    };
    // Rows held back for this device's user: the question goes to the UI thread, where the screen shows it.
    options.onQuestion = [this](const PeerHostQuestion& question) {
        QMetaObject::invokeMethod(
            this, [this, question] { asked(question); }, Qt::QueuedConnection);
    };
    try {
        auto host = std::make_unique<PeerHost>(
            deviceName, appVersion,
            // Called on the host's pool threads: the count is handed to the UI thread.
            [this](int count) {
                QMetaObject::invokeMethod(
                    this, [this, count] { applied(count); }, Qt::QueuedConnection);
            },
            [config] { return config->orgId(); }, repository_, options);
        host->start();
        // Stored only after start has returned: if it throws, host_ stays null and a later start
        // can try again.
        host_ = std::move(host);
    } catch (...) {
        setState(PeerHostState{false, std::nullopt, {}, PeerFailure{std::current_exception(), std::nullopt}, 0});
        return;
    }
    setState(PeerHostState{true, host_->code(), host_->addresses(), std::nullopt, 0});
}

void PeerHostController::showCurrentCode() {
    if (!host_) {
        return;
    }
    PeerHostState next = state_;
    next.code = host_->code();
    setState(std::move(next));
}

void PeerHostController::applied(int count) {
    // A queued call can arrive after stop; without this check it would mark a closed host as
    // running.
    if (!host_) {
        return;
    }
    PeerHostState next = state_;
    next.running = true;
    next.error.reset();
    // Counts add up while access is open: 3 rows and then 5 show as 8.
    next.appliedCount += count;
    setState(std::move(next));
    revision_.bump();
}

void PeerHostController::asked(const PeerHostQuestion& question) {
    if (!host_) {
        return;
    }
    PeerHostState next = state_;
    next.question = question;
    next.allowed = false;
    setState(std::move(next));
}

void PeerHostController::answerQuestion(bool yes) {
    // The first answer clears the question, so a second press changes nothing.
    if (!state_.question) {
        return;
    }
    PeerHostState next = state_;
    if (yes && host_) {
        host_->allowChanges(*next.question);
    }
    next.allowed = yes && host_ != nullptr;
    next.question.reset();
    setState(std::move(next));
}

void PeerHostController::stop() {
    // Access closes at once (no new connection, every open one cut); waiting for the host's threads is
    // done off the UI thread.
    if (host_) {
        host_->close();
        // Moving out of host_ makes it null at once, so callbacks already queued are dropped. The
        // task's copy keeps the host alive until stop has returned.
        std::shared_ptr<PeerHost> host(std::move(host_));
        retired_.push_back(Retired{std::async(std::launch::async, [host] { host->stop(); })});
    }
    reapRetired(false);
    setState(PeerHostState{});
}

}  // namespace tobrin
