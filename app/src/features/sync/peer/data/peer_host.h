#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "features/sync/peer/domain/peer_protocol.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tobrin {

class PeerRepository;

// One address at which the host can be reached.
struct PeerHostAddress {
    QString address;
    int port = 0;
};

// The listening side of peer synchronisation: an HTTP server on its own listener thread that pairs
// devices with a six-digit code, issues bearer tokens and answers the peer routes from the repository.
// Requests are answered on the server's pool threads; the pairing state sits behind one mutex, so
// pairing (check, compare, count) is whole and five wrong codes from any clients lock it until the next
// start. Everything read from the network is untrusted: the token is checked before any body is read,
// bodies are capped, and files are kept only when their bytes hash to their name.
class PeerHost {
  public:
    struct Options {
        QString bindAddress = QStringLiteral("0.0.0.0");
        int port = kPeerDefaultPort;  // 0: a free port (tests)
        PeerBodyLimits limits;
    };
    static constexpr int kMaxFailedAttempts = 5;

    PeerHost(QString deviceName, QString appVersion, std::function<void(int)> onApplied,
             std::function<std::optional<QString>()> orgIdProvider, PeerRepository& repository,
             Options options);
    PeerHost(QString deviceName, QString appVersion, std::function<void(int)> onApplied,
             std::function<std::optional<QString>()> orgIdProvider, PeerRepository& repository);
    // Stops the listener and waits for it.
    ~PeerHost();

    PeerHost(const PeerHost&) = delete;
    PeerHost& operator=(const PeerHost&) = delete;

    // New code, no tokens, no failed attempts, then listens. StateError when the port cannot be had.
    // Nothing while running.
    void start();
    // Drops the tokens and closes the listener, waiting for its thread. Nothing when stopped.
    void stop();

    bool isRunning() const;
    QString code() const;
    int failedAttempts() const;
    // The port listened on (the configured one while stopped).
    int port() const;
    // The machine's IPv4 addresses (no loopback, no link-local), each with the port.
    std::vector<PeerHostAddress> addresses() const;

  private:
    enum class Body { none, json, blob };
    void route(const httplib::Request& request, httplib::Response& response,
               const std::function<QByteArray(qint64 limit)>& readBody,
               const std::function<void(const QString& hash)>& receiveBlob);
    void pair(httplib::Response& response, const std::function<QByteArray(qint64)>& readBody);
    void blob(const QString& method, const QString& hash, httplib::Response& response,
              const std::function<void(const QString&)>& receiveBlob);
    bool isAuthorized(const httplib::Request& request) const;
    Json readJson(const std::function<QByteArray(qint64)>& readBody) const;
    void installRoutes(httplib::Server& server);

    QString deviceName_;
    QString appVersion_;
    std::function<void(int)> onApplied_;
    std::function<std::optional<QString>()> orgIdProvider_;
    PeerRepository& repository_;
    Options options_;

    mutable std::mutex mutex_;  // the pairing state below and the listener's life
    QString code_;
    QSet<QString> tokens_;
    int failedAttempts_ = 0;
    int boundPort_ = 0;
    std::unique_ptr<httplib::Server> server_;
    std::thread listener_;
};

}  // namespace tobrin
