#pragma once

#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "server_store.h"
#include "sync_server.h"

namespace tobrin::test {

// The project's own sync server (server/), run in-process on 127.0.0.1 with a free port and a temporary
// data folder. Every request is recorded (method, target, headers, body, status) and faults can be injected
// by route and call. The console commands of a person run here directly, never over HTTP.
class LocalSyncServer {
  public:
    struct Options {
        int passwordIterations = 1000;  // cheap hashing keeps sign-in heavy tests quick
        std::size_t maxJsonBytes = std::size_t{16} << 20;
        std::size_t maxBlobBytes = std::size_t{256} << 20;
        std::chrono::milliseconds readTimeout{20000};
        int workers = 32;
        std::function<void(const std::string&)> log;                 // the server's request lines
        std::function<std::chrono::steady_clock::time_point()> now;  // the sign-in throttle's clock
        std::chrono::milliseconds throttledAnswerHold{0};            // throttled sign-ins answered at once
        std::chrono::milliseconds headTimeout{10000};
        int headsPerAddress = 16;
        std::size_t maxBodyBytesInFlight = std::size_t{128} << 20;
        std::string trustedProxy;
        std::size_t throttleEntries = 50000;
    };

    struct Account {
        QString email;
        QString password;
        QString token;
        QString orgId;
        QString userId;
    };

    LocalSyncServer();
    explicit LocalSyncServer(Options options);
    ~LocalSyncServer();

    QString baseUrl() const;
    int port() const;
    QString dataDir() const { return dir_.path(); }
    server::SyncServer& server() { return *server_; }
    server::ServerStore& store() { return server_->store(); }

    // Stops the server and starts a new one on the same folder (and port when it is still free).
    void restart();
    void stop();

    std::vector<server::RecordedRequest> requests() const { return server_->requests(); }
    void clearRequests() { server_->clearRequests(); }
    void addFault(server::Fault fault) { server_->addFault(std::move(fault)); }
    void clearFaults() { server_->clearFaults(); }
    void releaseHeld() { server_->releaseHeld(); }
    int heldCount() const { return server_->heldCount(); }

    // Console commands.
    QString registrationCode();
    QString invite(const QString& organisation, bool manager = false);
    void approve(const QString& email, const QString& organisation);

    // An organisation with its administrator, registered and signed in over HTTP.
    Account registerOrganisation(const QString& orgName, const QString& email,
                                 const QString& password = QStringLiteral("secret-pass-1"));

  private:
    void startServer(int port);

    Options options_;
    QTemporaryDir dir_;
    std::unique_ptr<server::SyncServer> server_;
};

}  // namespace tobrin::test
