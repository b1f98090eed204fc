#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "features/sync/peer/data/peer_host_pairing.h"
#include "features/sync/peer/data/peer_session_table.h"
#include "features/sync/peer/domain/peer_exchange_guard.h"
#include "features/sync/peer/domain/peer_protocol.h"

namespace tobrin {

class PeerHttpReader;
class PeerHttpRequest;
class PeerHttpResponse;
class PeerHttpServer;
class PeerRepository;
struct PeerScope;

// A device's rows that this host's user is asked about before any of them is written: the device by
// the id it named itself with and the name of its user, and what they would change here.
struct PeerHostQuestion {
    QString device;
    QString account;
    PeerLosses losses;
};

// One address at which the host can be reached.
struct PeerHostAddress {
    QString address;
    int port = 0;
};

// The listening side of peer synchronisation. It pairs devices by the six-digit code without the code
// travelling (PeerHostPairing), then answers the peer routes from the repository, limited to the scope of
// the pairing (peerSessionScope): this device's organisation and, for a connecting employee, that
// employee's own documents. The routes are here; the rows and the files they serve are in
// peer_host_rows.cpp and peer_host_files.cpp.
//
// Nobody on the network can hold it up: its own listener thread (Front, peer_host_front) accepts every
// connection and collects the request head (and a small body) itself, against a deadline and a limit of
// connections per address, and hands only complete requests to the workers; every read has the request's
// deadline. A paired device's signed request whose answer was written whole (its body read whole, nobody
// asking to close it) leaves its connection to go back to the listener for the next request, which is read,
// checked and shared out as any other. A request whose head carries a signature that holds is served within
// the share of its device (the one that paired, from whatever address): half the workers and one large body
// at most; a head without one takes nothing of any device's share, is served within the strangers' own
// third of the workers, answered without reading a body, and its connection ends with the answer. A write
// that the other side does not take within writeTimeout ends the connection, so a peer that never reads
// its answers holds a worker no longer than that. A whole request waits for a worker no longer than
// queueTimeout, and a device waits with a few requests at most (the oldest beyond goes), so that nobody's
// waiting connections take the host's open files; a body has as long as the bytes that arrive earn it,
// whatever length it declares. An answered connection that is not kept is shut for writing and what still
// comes on it is dropped for a moment, so that the answer arrives whole. Closing access stops accepting at once
// and cuts every open connection; only the waiting for the threads (short, as nothing they wait on is left
// open) is done by stop().
//
// Everything read from the network is untrusted: the signature of a request is checked from its head
// before any body is read (PeerSessionTable), bodies are capped and parsed within a budget, and files are
// kept only when their bytes hash to their name. Its own files it names with their sizes where a device
// asks about them (kPeerFileSizes), so that the device takes no more of them.
class PeerHost {
  public:
    struct Options {
        QString bindAddress = QStringLiteral("0.0.0.0");
        int port = kPeerDefaultPort;  // 0: a free port (tests)
        PeerBodyLimits limits;
        std::chrono::milliseconds headTimeout{10'000};  // a request head (and a pairing body) in full
        // How long one write of an answer may wait for the other side to take bytes: a peer that does not
        // read its answers loses its connection after that, and the worker goes on to the next request.
        std::chrono::milliseconds writeTimeout{5'000};
        // How long a whole request may wait for a worker before its connection is dropped (a device's
        // requests wait only for its own others, each as long as its files take).
        std::chrono::milliseconds queueTimeout{60'000};
        // A body has this long, and one more second for every 256 KiB of it that arrived.
        std::chrono::milliseconds bodyBaseTime{30'000};
        // A paired session none of whose requests began or ended for this long ends: the files its
        // uploads kept that no row names go with it, as at its finish.
        std::chrono::milliseconds sessionIdleTime{10 * 60'000};
        int workers = 6;                                // a paired device holds half of them at most
        int connectionsPerAddress = 16;  // beyond: the oldest unfinished head of that address is dropped
        int openHeads = 512;             // unfinished heads in all
        // This device's user: what its proof announces, and which documents this device may receive (none
        // set: a device that sees every document of its organisation).
        std::function<PeerAccount()> ownAccount;
        // Called (on a worker thread) after a device paired, or after many wrong codes replaced the code:
        // code() is new.
        std::function<void()> onPaired;
        // Called (on a worker thread) when rows a device sent are held back until this device's user
        // answers (allowChanges): the device is told so, and nothing of them is written.
        std::function<void(const PeerHostQuestion&)> onQuestion;
    };
    static constexpr int kMaxFailedAttempts = PeerHostPairing::kMaxFailedAttempts;
    // The most files one question which of them the host lacks may name (a device asks about
    // PeerClient::kHashesPerRequest at a time), and the body such a question may have: what one question
    // takes of the host's memory is bounded by it, not by the request limit.
    static constexpr int kMaxHashesPerQuestion = 10'000;
    static constexpr qint64 kQuestionBodyLimit = 1024 * 1024;

    PeerHost(QString deviceName, QString appVersion, std::function<void(int)> onApplied,
             std::function<std::optional<QString>()> orgIdProvider, PeerRepository& repository,
             Options options);
    PeerHost(QString deviceName, QString appVersion, std::function<void(int)> onApplied,
             std::function<std::optional<QString>()> orgIdProvider, PeerRepository& repository);
    // Stops and waits for the threads.
    ~PeerHost();

    PeerHost(const PeerHost&) = delete;
    PeerHost& operator=(const PeerHost&) = delete;

    // New code, no sessions, no failed attempts, then listens. StateError when the port cannot be had.
    // Nothing while running.
    void start();
    // Closes access without waiting: the listener is closed, every session forgotten and every open
    // connection cut; the threads end on their own. Nothing when closed.
    void close();
    // close(), then waits for the threads (briefly: nothing they wait on is left open).
    void stop();

    bool isRunning() const;
    QString code() const;
    int failedAttempts() const;
    // How many addresses are refused pairing after kMaxFailedAttempts wrong codes each (until access opens
    // again), and how often the code was replaced after many wrong codes from many addresses.
    int lockedSources() const;
    int codeRenewals() const;
    // The port listened on (the configured one while stopped).
    int port() const;
    // The files paired devices sent that this host refused since access last opened, by reason: not
    // announced before (or sent a second time), larger than announced, or bytes that are not the file of
    // their hash. Nothing of them is kept.
    struct RefusedFiles {
        int notAnnounced = 0;
        int tooLarge = 0;
        int mismatched = 0;

        friend bool operator==(const RefusedFiles&, const RefusedFiles&) = default;
    };
    RefusedFiles refusedFiles() const;
    // This device's user said yes to `question`: the next exchange of that device (while access stays
    // open) whose changes are within what was asked goes on without asking again, once.
    void allowChanges(const PeerHostQuestion& question);

    // The machine's IPv4 addresses (no loopback, no link-local), each with the port.
    std::vector<PeerHostAddress> addresses() const;

    class Front;

  private:
    using BodyReader = std::function<QByteArray(qint64 limit)>;
    void route(const PeerHttpRequest& request, PeerHttpResponse& response,
               const BodyReader& readBody, const std::function<void(const QString& hash)>& receiveBlob);
    void pair(PeerHttpResponse& response, const BodyReader& readBody);
    void confirm(PeerHttpResponse& response, const BodyReader& readBody);
    // Checks the signature of a request from its head; on success the session is the request's.
    bool authorize(const PeerHttpRequest& request);
    // `limit`: the body's bound (none: the request limit).
    Json readJson(const BodyReader& readBody, std::optional<qint64> limit = std::nullopt) const;

    // Rows (peer_host_rows.cpp).
    void manifest(PeerHttpResponse& response, const PeerScope& scope);
    void rows(PeerHttpResponse& response, const BodyReader& readBody, const PeerScope& scope);
    // Counts what a device's rows would change here (`write`: and writes them when the rule lets them
    // pass): held back with 409 and a question to this device's user (Options::onQuestion) when what the
    // session changed so far is unusual for the pair, unless the user allowed it (allowChanges). Counted
    // rows that the device says more of the exchange follows ("more") are only added up: the question is
    // about the whole exchange, asked at its last counted rows.
    void takeRows(PeerHttpResponse& response, const BodyReader& readBody, const PeerScope& scope, bool write);
    // The device says which of the rows given to it it wrote (see PeerSession::given).
    void taken(PeerHttpResponse& response, const BodyReader& readBody);
    void finish(PeerHttpResponse& response);

    // Files (peer_host_files.cpp).
    void blobsMissing(PeerHttpResponse& response, const BodyReader& readBody, const PeerScope& scope);
    // Of these hashes, those whose file can be fetched here in `scope`, with its size ({hash: size}).
    Json fileSizes(const QStringList& hashes, const PeerScope& scope);
    void blob(const QString& method, const QString& hash, PeerHttpResponse& response,
              const std::function<void(const QString&)>& receiveBlob);
    // Takes the body of a file upload straight to disk, kept only when its bytes hash to `hash` and it was
    // announced (PeerAnnouncedFiles) no larger than it is; the announcement is spent.
    void storeBlob(const PeerHttpReader& reader, const QString& hash);
    // The HTTP server of one opening of access, with the routes (opens the HTTP module on first use).
    std::unique_ptr<PeerHttpServer> makeServer();
    // The refusal (status and reason) of a file upload its session did not announce or announced smaller
    // than its declared length, before any byte of it is read; none when it may come.
    std::optional<std::pair<int, QString>> uploadRefusal(const PeerHttpRequest& request, const QString& hash);
    // Whatever needs no body, answered before any byte of a body is read; false: the body is needed.
    bool answerBeforeBody(const PeerHttpRequest& request, PeerHttpResponse& response);
    void answerWithBody(const PeerHttpRequest& request, PeerHttpResponse& response, const PeerHttpReader& reader);
    void sign(PeerHttpResponse& response) const;
    void joinThreads();
    // Ends the sessions that were idle too long, until access closes (its own thread).
    void sweepIdleSessions();
    // What an ended session leaves: its announcements are spent, the files it sent that no row names go.
    void endSessions(const std::vector<std::shared_ptr<PeerSession>>& sessions);

    QString deviceName_;
    QString appVersion_;
    std::function<void(int)> onApplied_;
    std::function<std::optional<QString>()> orgIdProvider_;
    PeerRepository& repository_;
    Options options_;

    QString ownDevice_;  // the id this device names itself by, read at the start

    std::mutex allowedMutex_;
    std::map<QString, PeerLosses> allowed_;  // by the device's id: what this device's user said yes to

    PeerHostPairing pairing_;
    PeerSessionTable sessions_;
    std::atomic<int> refusedNotAnnounced_{0};
    std::atomic<int> refusedTooLarge_{0};
    std::atomic<int> refusedMismatch_{0};

    mutable std::mutex mutex_;  // the listener's life
    int boundPort_ = 0;
    std::shared_ptr<Front> front_;
    std::vector<std::shared_ptr<Front>> closing_;  // closed, their threads not yet joined
    std::vector<std::shared_ptr<PeerSession>> ended_;  // forgotten at a close, their files not yet looked at

    std::mutex sweepMutex_;
    std::condition_variable sweepWake_;
    bool sweepStop_ = false;
    std::thread sweeper_;
};

}  // namespace tobrin
