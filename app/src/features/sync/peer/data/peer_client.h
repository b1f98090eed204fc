#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "features/sync/peer/domain/peer_merge.h"
#include "platform/http/http_client.h"

namespace tobrin {

// How long one request to a peer may take, with the reading of its answer. A file has as long as its
// bytes take over the slowest link worth an exchange (kSlowestLinkBytesPerSecond) beside `blob`, and is
// given up on only when no byte of it moved for `blob`: a slow link is slow, a stopped one is cut.
struct PeerClientTimeouts {
    std::chrono::milliseconds json{30'000};   // info and every POST
    std::chrono::milliseconds blob{120'000};  // one file down or up
    static constexpr qint64 kSlowestLinkBytesPerSecond = 8 * 1024;
};

// A request that timed out after the other device had answered this client before: the link stopped
// moving (or the other device stopped answering), the address is not in doubt.
class PeerLinkStalled : public TimeoutError {
  public:
    using TimeoutError::TimeoutError;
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
    // Pairs by the code without sending it: the host must prove it knows the code too (else
    // PeerException 403, and nothing of this device is sent), then every later request and answer is
    // signed with the key both derived. `account` and `role` ("admin", "manager" or "employee") are what
    // the server told this device about its user; the host gives an employee only that employee's
    // documents. Gives the organisation id the host vouched for. The host's proof covers everything it
    // announces (its account and role among them, see host()); a host whose proof covers less (an older
    // version) is refused with PeerIncompatible.
    QString pair(const QString& code, const QString& account = {}, const QString& role = {});
    // What the paired host announced of itself and proved.
    const PeerHostAnnouncement& host() const { return host_; }
    // `knowledge` (when given) receives what the other device's versions know, by key, where it tells.
    PeerManifest manifest(PeerManifest* knowledge = nullptr);
    // Only rows of the keys asked for, each once.
    std::vector<PeerRow> rows(const std::vector<PeerKey>& keys);
    // Asks the host to count what these rows would change there before any of them is sent to be written
    // (`device`: the id this device names itself by). False when the host does not count ahead (an older
    // version): it guards the rows as they are written. PeerException 409 naming what it "asked" when its
    // user is asked first. `more`: further rows of the same exchange are counted after these; the host adds
    // them up and decides (asks its user) only once the last are counted, about the whole exchange.
    bool count(const std::vector<PeerRow>& rows, const QString& device, bool more = false);
    // `taken` (when given) receives the keys of the rows the host says it wrote (an older host says none).
    int apply(const std::vector<PeerRow>& rows, const QString& device = {}, std::vector<PeerKey>* taken = nullptr);
    // Tells the host which of the rows it gave were written here, so that it keeps those versions as the
    // ones both devices hold (and only those). An older host that does not listen is not asked again.
    // False when the host could not be told (it keeps no base for these rows then, which is sound).
    bool taken(const std::vector<PeerKey>& keys);
    // No request for an empty list; kHashesPerRequest hashes per request.
    static constexpr qsizetype kHashesPerRequest = 200;
    // With `sizes` (one per hash, in their order) the question announces the files this device will send:
    // the host takes only announced files, each once and no larger than announced.
    QSet<QString> blobsMissingThere(const QStringList& hashes, const QList<qint64>& sizes = {});
    QByteArray getBlob(const QString& hash);
    // The file's bytes handed to `write` piece by piece, never held whole. Several may run at once on
    // other threads (up to blobFetchesAtOnce()); every other call goes one at a time.
    // A host that names its files with their sizes (kPeerFileSizes, in its answers to rows() and
    // blobsMissingThere()) is asked only for a file it named, once for each time it named it, and no more
    // bytes are taken than it named: a file it did not name is one it does not have (PeerException 404,
    // nothing asked), one named larger than a file may be is refused before it is asked for
    // (PeerBeyondLimits), and one longer than named is cut off (PeerFileBeyondAnnounced). What one exchange
    // writes is so bounded by the sizes the host named. From a host that names none, each file is bounded
    // by the body limit alone.
    void getBlobInto(const QString& hash, const std::function<void(const char*, qint64)>& write);
    // How many file downloads may be in flight at once: 1 unless the paired host takes signed requests
    // out of order.
    static constexpr int kMaxBlobFetchesAtOnce = 4;
    int blobFetchesAtOnce() const { return blobFetchesAtOnce_; }
    void putBlob(const QString& hash, const QByteArray& bytes);
    // The file at `path` sent as the file of `hash`, read as it goes.
    void putBlobFile(const QString& hash, const QString& path);
    int finish();
    // Ends a request that is running and refuses every later one.
    void close();

  private:
    // Sends a request, signed once paired; every answer of a paired host must carry the signature of its
    // status and body for the request's own number (FormatError otherwise). A streamed answer
    // (`bodyWriter`) is signed as an empty body: its bytes are checked against their hash by the caller.
    // `fileBytes`: the size of a file going up or down (its time follows its bytes, see PeerClientTimeouts);
    // none for a JSON request, which has `timeout` in all.
    HttpResponse send(const QByteArray& method, const QString& path, const QByteArray& body,
                      const QByteArray& contentType, std::chrono::milliseconds timeout, qint64 maxBytes,
                      const QByteArray& bodyHash = {},
                      std::function<bool(const char*, qint64)> bodyWriter = {}, const QString& bodyFile = {},
                      std::optional<qint64> fileBytes = std::nullopt);
    HttpResponse postRaw(const QString& path, const Json& body, qint64 maxBytes);
    Json post(const QString& path, const Json& body);
    Json decode(const HttpResponse& response) const;
    void checkSigned(const HttpResponse& response, quint64 sequence, bool streamed) const;
    // Takes the sizes an answer names for the files of `hashes` (the others are dropped unread);
    // FormatError for a member that is no object of sizes.
    void noteFileSizes(const Json& answer, const QStringList& hashes);

    QString baseUrl_;
    Timeouts timeouts_;
    PeerBodyLimits limits_;
    // The session, once paired: its id, its key and the number of the last signed request.
    std::optional<QString> session_;
    QByteArray key_;
    quint64 sequence_ = 0;
    std::mutex signing_;  // the numbering of requests sent from several threads
    int blobFetchesAtOnce_ = 1;
    std::atomic_bool answered_{false};  // the other device has answered a request of this client
    PeerHostAnnouncement host_;
    // The files the host named with their sizes, each until it is asked for.
    std::mutex filesMutex_;
    bool hostNamesFiles_ = false;
    std::map<QString, qint64> namedFiles_;
    std::shared_ptr<std::atomic_bool> closed_ = std::make_shared<std::atomic_bool>(false);
    bool hostHearsTaken_ = true;  // false once the host answered that it does not know /peer/taken
    HttpClient http_{closed_};
};

}  // namespace tobrin
