#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "features/sync/peer/domain/peer_merge.h"
#include "platform/http/http_client.h"

namespace tobrin {

// How long one request to a peer may take, with the reading of its answer.
struct PeerClientTimeouts {
    std::chrono::milliseconds json{30'000};   // info and every POST
    std::chrono::milliseconds blob{120'000};  // one file down or up
};

// The connecting side's speaker of the peer protocol, for one host and one exchange. Blocking: call it
// on the background helper. What the host answers is untrusted and read only up to the body limits.
// A non-success status raises PeerException; a time-out TimeoutError and an unreachable host
// TransportError.
class PeerClient {
  public:
    using Timeouts = PeerClientTimeouts;

    explicit PeerClient(const QString& baseUrl, Timeouts timeouts = {}, PeerBodyLimits limits = {});

    const QString& baseUrl() const { return baseUrl_; }

    PeerInfo info();
    // Keeps the token the host gives.
    QString pair(const QString& code);
    PeerManifest manifest();
    std::vector<PeerRow> rows(const std::vector<PeerKey>& keys);
    int apply(const std::vector<PeerRow>& rows);
    // No request for an empty list; kHashesPerRequest hashes per request.
    static constexpr qsizetype kHashesPerRequest = 200;
    QSet<QString> blobsMissingThere(const QStringList& hashes);
    QByteArray getBlob(const QString& hash);
    void putBlob(const QString& hash, const QByteArray& bytes);
    int finish();
    // Ends a request that is running and refuses every later one.
    void close();

  private:
    HttpResponse send(const QByteArray& method, const QString& path, const QByteArray& body,
                      const QByteArray& contentType, std::chrono::milliseconds timeout,
                      qint64 maxBytes) const;
    Json post(const QString& path, const Json& body) const;
    Json decode(const HttpResponse& response) const;

    QString baseUrl_;
    Timeouts timeouts_;
    PeerBodyLimits limits_;
    std::optional<QString> token_;
    std::shared_ptr<std::atomic_bool> closed_ = std::make_shared<std::atomic_bool>(false);
    HttpClient http_{closed_};
};

}  // namespace tobrin
