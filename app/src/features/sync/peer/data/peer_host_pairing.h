#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/json/json_text.h"
#include "features/sync/peer/data/peer_session_scope.h"
#include "features/sync/peer/data/peer_session_table.h"

namespace tobrin {

class PeerPairing;

// The host's half of pairing: the code shown on this device, the exchanges answered and not yet confirmed,
// and the lock-out. A code pairs one device: the first confirmed pairing spends it, and the host shows a
// new one for the next device. Every answered exchange lets the asker test one code, so it counts as a wrong
// code of its source (the address it spoke from) until the asker proves it knew; after kMaxFailedAttempts
// wrong codes a source is answered nothing more until the host starts afresh, while other sources pair as
// before. Wrong codes from every source together are bounded per code (kMaxFailedAttemptsInAll): when many
// addresses have made that many guesses, the code is replaced, so that their guesses are worth nothing,
// and nobody is refused for them (the user's own device pairs with the code the screen shows).
class PeerHostPairing {
  public:
    static constexpr int kMaxFailedAttempts = 5;
    static constexpr int kMaxFailedAttemptsInAll = 50;

    // What to answer: the status, its JSON body and, for a confirmed pairing, the signature of the answer
    // under the new session's key.
    struct Answer {
        int status = 200;
        Json body;
        QByteArray mac;
    };
    // A confirmed pairing: the session's id and the session.
    struct Confirmed {
        QString id;
        std::shared_ptr<PeerSession> session;
    };

    PeerHostPairing();
    ~PeerHostPairing();
    PeerHostPairing(const PeerHostPairing&) = delete;
    PeerHostPairing& operator=(const PeerHostPairing&) = delete;

    // A new code, nothing pending, no failed attempts.
    void restart();
    // Forgets the exchanges not yet confirmed.
    void forgetPending();

    QString code() const;
    // The most wrong codes one source has made since the start or its last pairing.
    int failedAttempts() const;
    // How many sources are refused pairing (until the host starts afresh).
    int lockedSources() const;
    // How often the code was replaced since the start because of wrong codes from many sources.
    int codeRenewals() const;
    // Whether pairing is refused to `source`.
    bool isLocked(const QString& source) const;

    // Answers a pairing request (POST /peer/pair) for the host's organisation `orgId`, its device name and
    // its user (`here`), all of which its proof covers. FormatError when the asker's message is not one
    // (not counted as an attempt).
    // `source`: the address the request came from.
    Answer pair(const Json& request, const std::optional<QString>& orgId, const QString& deviceName,
                const PeerAccount& here, const QString& source);
    // Checks a confirmation (POST /peer/confirm); on success `confirmed` holds the new session. Only the
    // proof of the exchange itself completes it: a confirmation with any other proof leaves the exchange
    // waiting for its own (nobody else can spoil it), and a pairing is confirmed once. A confirmed pairing
    // spends the code: a new one is made, and the other exchanges answered with the old one are forgotten.
    // The session is its device: whatever address it speaks from, it holds that device's one share.
    // `device`: the id this host names itself by, told in the signed answer.
    Answer confirm(const Json& request, std::optional<Confirmed>& confirmed, const QString& device = {});

  private:
    struct Pending {
        std::unique_ptr<PeerPairing> pairing;
        QString orgId;
        QByteArray clientContext;
        std::chrono::steady_clock::time_point made;
        PeerAccount other;  // what the connecting side said of itself (its proof covers it)
        PeerAccount here;
        bool signsConfirmation = false;  // the asker makes proofs of the current form
        QString source;                  // where it was asked from
    };
    bool lockedUnderLock(const QString& source) const;

    mutable std::mutex mutex_;
    QString code_;
    std::map<QString, std::shared_ptr<Pending>> pending_;
    std::map<QString, int> failedBySource_;
    int failedInAll_ = 0;
    int renewals_ = 0;
};

}  // namespace tobrin
