#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <chrono>
#include <vector>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "features/sync/peer/data/peer_repository.h"
#include "features/sync/peer/domain/peer_exchange_guard.h"

namespace tobrin {

// The numbers of the signed requests a session has taken: the highest, and of the kPeerSignedWindow below
// it, bit i for highest - 1 - i. A number is taken once; one further behind is refused.
class PeerReplayWindow {
  public:
    bool isFresh(quint64 sequence) const;
    void take(quint64 sequence);

  private:
    quint64 highestSequence_ = 0;
    quint64 takenBelow_ = 0;
};

// The files a paired device said it will send, each by its content hash with its size (told with the
// question which of them the host lacks): the only uploads its session takes, each once and never larger
// than told, so what one exchange may write to disk here is bounded by what it announced.
class PeerAnnouncedFiles {
  public:
    // Files one session may have announced and not yet sent: each takes a few dozen bytes here.
    static constexpr size_t kMaxFiles = 100'000;
    // A later announcement of the same file replaces the earlier one. False (nothing kept) for a text that
    // is no content hash, or a new file beyond kMaxFiles.
    bool announce(const QString& hash, qint64 size);
    // The size told for `hash`; none when it was not announced or was taken already.
    std::optional<qint64> sizeOf(const QString& hash) const;
    // The same, and the announcement is spent: the file is not taken again.
    std::optional<qint64> take(const QString& hash);
    // Every announcement is spent (the exchange ended).
    void clear();
    size_t count() const;

  private:
    using Key = std::array<char, 32>;  // the hash's bytes
    static std::optional<Key> keyOf(const QString& hash);
    mutable std::mutex mutex_;
    std::map<Key, qint64> sizes_;
};

// The files a session's uploads kept here: at the end of its exchange, those no row names go.
class PeerStoredFiles {
  public:
    // False when the exchange has ended (take() was called): the caller removes the file unless a row
    // names it, as the end did with the others.
    bool add(const QString& hash);
    // Gives the files kept so far and ends the exchange.
    QStringList take();

  private:
    std::mutex mutex_;
    QStringList hashes_;
    bool ended_ = false;
};

// One paired session: the key its requests are signed with, the device it belongs to and what it may read
// and write.
struct PeerSession {
    QByteArray key;
    // The device that paired (one code pairs one device, so its session names it): every request of that
    // device, from whatever address, shares that device's part of the host.
    QString device;
    QString orgId;
    PeerScope scope;
    PeerReplayWindow window;
    PeerAnnouncedFiles announcedFiles;
    PeerStoredFiles storedFiles;
    // What the session's rows changed here (counted ahead and as written), under its own lock: one look
    // and its writing at a time. `peerDevice`: the id the device named itself by in its first rows.
    std::mutex exchangeMutex;
    PeerExchangeTally exchange;
    QString peerDevice;
    bool exchangeWrote = false;
    bool exchangeRefused = false;  // held back for this device's user
    bool exchangeLearnt = false;
    // The versions of rows the server has not seen given to the device (/peer/rows), kept as the two
    // devices' common base only for what the device says it wrote (/peer/taken); gone when the exchange
    // finishes. A digest per row this device holds, however often it is asked.
    std::mutex givenMutex;
    PeerGivenVersions given;
    // Requests of the session being served, and when the last one began or ended (steady clock): a
    // session without requests for the host's idle time ends.
    std::atomic<int> inFlight{0};
    std::atomic<std::chrono::steady_clock::rep> lastUsed{std::chrono::steady_clock::now().time_since_epoch().count()};
    void touch() { lastUsed = std::chrono::steady_clock::now().time_since_epoch().count(); }
};

// A request whose signature checked out: its session and the numbers it was signed with.
struct PeerSignedRequest {
    std::shared_ptr<PeerSession> session;
    quint64 sequence = 0;
    QByteArray bodyHash;
};

// The host's paired sessions, by their id. Every signed request is checked here from its head: the
// session, the signature over method, path, number and body hash, and the number not taken before.
class PeerSessionTable {
  public:
    void add(const QString& id, std::shared_ptr<PeerSession> session);
    // Forgets every session; gives them.
    std::vector<std::shared_ptr<PeerSession>> clear();
    // Forgets the sessions no request of which is being served and none began or ended for `idle`;
    // gives them.
    std::vector<std::shared_ptr<PeerSession>> takeIdle(std::chrono::steady_clock::time_point now,
                                                       std::chrono::milliseconds idle);

    // `authorization`: "Peer" session sequence body-hash signature. A file (PUT under `blobPrefix`) is
    // signed by its content hash. None when anything does not check out; the number is then not taken.
    // A request taken counts in its session's inFlight until the caller ends it (endRequest).
    std::optional<PeerSignedRequest> authorize(const QByteArray& authorization, const QByteArray& method,
                                               const QString& path, const QString& blobPrefix);
    // The device of the session whose signature a request head carries, checked as authorize() checks it
    // but without taking the number; none when it does not check out.
    std::optional<QString> deviceOf(const QByteArray& authorization, const QByteArray& method,
                                    const QString& path, const QString& blobPrefix);

    // A request authorize() took was served.
    static void endRequest(PeerSession& session);

    // The signature of an answer to a signed request.
    static QByteArray answerMac(const PeerSignedRequest& request, int status, const QByteArray& body);

  private:
    // The request's signature checked against its session (under mutex_); none when it does not hold.
    std::optional<PeerSignedRequest> check(const QByteArray& authorization, const QByteArray& method,
                                           const QString& path, const QString& blobPrefix) const;

    mutable std::mutex mutex_;
    std::map<QString, std::shared_ptr<PeerSession>> sessions_;
};

}  // namespace tobrin
