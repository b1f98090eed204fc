#include "features/sync/peer/data/peer_host_pairing.h"

#include <algorithm>

#include "features/sync/peer/data/peer_host_http.h"
#include "features/sync/peer/data/peer_session_scope.h"
#include "features/sync/peer/domain/peer_pairing.h"
#include "features/sync/peer/domain/peer_protocol.h"

namespace tobrin {

namespace {

Json error(const QString& text) {
    return Json{{"error", text.toStdString()}};
}

const QString kLocked = QStringLiteral("too many attempts, restart local sync on the host");

}  // namespace

PeerHostPairing::PeerHostPairing() : code_(generatePairingCode()) {}

PeerHostPairing::~PeerHostPairing() = default;

void PeerHostPairing::restart() {
    std::lock_guard lock(mutex_);
    code_ = generatePairingCode();
    pending_.clear();
    failedBySource_.clear();
    failedInAll_ = 0;
    renewals_ = 0;
}

void PeerHostPairing::forgetPending() {
    std::lock_guard lock(mutex_);
    pending_.clear();
}

QString PeerHostPairing::code() const {
    std::lock_guard lock(mutex_);
    return code_;
}

int PeerHostPairing::failedAttempts() const {
    std::lock_guard lock(mutex_);
    int most = 0;
    for (const auto& [source, count] : failedBySource_) {
        most = std::max(most, count);
    }
    return most;
}

int PeerHostPairing::lockedSources() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(failedBySource_.begin(), failedBySource_.end(), [](const auto& entry) {
        return entry.second >= kMaxFailedAttempts;
    }));
}

int PeerHostPairing::codeRenewals() const {
    std::lock_guard lock(mutex_);
    return renewals_;
}

bool PeerHostPairing::isLocked(const QString& source) const {
    std::lock_guard lock(mutex_);
    return lockedUnderLock(source);
}

bool PeerHostPairing::lockedUnderLock(const QString& source) const {
    const auto found = failedBySource_.find(source);
    return found != failedBySource_.end() && found->second >= kMaxFailedAttempts;
}

PeerHostPairing::Answer PeerHostPairing::pair(const Json& request, const std::optional<QString>& orgId,
                                              const QString& deviceName, const PeerAccount& here,
                                              const QString& source) {
    const QByteArray message = request.is_object() ? hexOf(request, "pake") : QByteArray();
    if (message.isEmpty()) {
        // An older program sends its code in the clear; it is never read.
        return {403, error(QStringLiteral("protocol %1 required: update the application").arg(peerProtocolVersion))};
    }
    const QString account = textOf(request, "account").value_or(QString());
    const QString role = textOf(request, "role").value_or(QString());
    // A device of the current form says so; one that does not makes the first form's proofs (its own
    // announced account and role are covered all the same).
    const auto proofs = request.find("proofs");
    const bool current = proofs != request.end() && proofs->is_number_integer() && proofs->get<qint64>() == kPeerProofVersion;

    // Check, answer and count as one step: parallel guesses cannot slip past the limit.
    std::lock_guard lock(mutex_);
    if (lockedUnderLock(source)) {
        return {403, error(kLocked)};
    }
    if (!orgId) {
        return {403, error(QStringLiteral("host has no company"))};
    }
    auto pairing = std::make_unique<PeerPairing>(PeerPairing::Side::host, code_);
    pairing->complete(message);  // FormatError: 400, not an attempt
    // Every answer lets the asker test one code: it counts as a wrong code until the asker proves it knew.
    ++failedBySource_[source];
    if (++failedInAll_ >= kMaxFailedAttemptsInAll) {
        // Many guesses at this code from many places: it is replaced, and what was guessed is worth nothing.
        // The exchanges already answered keep their own (each still needs the proof of the code it was
        // answered with), so a device in the middle of pairing completes.
        code_ = generatePairingCode();
        failedInAll_ = 0;
        ++renewals_;
    }
    const QString session = generatePeerToken();
    const PeerHostAnnouncement announced{session, *orgId, deviceName, here.account, here.role, kPeerSignedWindow};
    const QByteArray proof = pairing->proofOf(
        PeerPairing::Side::host, current ? peerHostProofContext(announced) : peerHostProofContextV1(session, *orgId));
    const QByteArray own = pairing->message();
    const auto now = std::chrono::steady_clock::now();
    for (auto it = pending_.begin(); it != pending_.end();) {
        it = now - it->second->made > std::chrono::minutes(2) ? pending_.erase(it) : std::next(it);
    }
    pending_[session] =
        std::make_shared<Pending>(Pending{std::move(pairing), *orgId,
                                          current ? peerClientProofContext(session, account, role, *orgId)
                                                  : peerClientProofContextV1(session, account, role),
                                          now, PeerAccount{account, role}, here, current, source});
    Json answer{{"session", session.toStdString()},
                {"pake", own.toHex().toStdString()},
                {"proof", proof.toHex().toStdString()},
                {"protocol", peerProtocolVersion},
                {"signed_window", kPeerSignedWindow},
                {"device_name", deviceName.toStdString()},
                {"org_id", orgId->toStdString()}};
    if (current) {
        answer["proofs"] = kPeerProofVersion;
        answer["account"] = here.account.toStdString();
        answer["role"] = here.role.toStdString();
    }
    return {200, std::move(answer), {}};
}

PeerHostPairing::Answer PeerHostPairing::confirm(const Json& request, std::optional<Confirmed>& confirmed,
                                                 const QString& device) {
    const QString session = request.is_object() ? textOf(request, "session").value_or(QString()) : QString();
    const QByteArray proof = request.is_object() ? hexOf(request, "proof") : QByteArray();
    std::lock_guard lock(mutex_);
    const auto found = pending_.find(session);
    if (found == pending_.end()) {
        return {403, error(QStringLiteral("wrong code")), {}};
    }
    const std::shared_ptr<Pending> pending = found->second;
    if (!constantTimeEquals(proof, pending->pairing->proofOf(PeerPairing::Side::client, pending->clientContext))) {
        // Counted when the pairing was answered. The exchange stays for its own proof: anyone who saw
        // the session's id could otherwise spoil the pairing of the user who typed the right code.
        return {403, error(QStringLiteral("wrong code")), {}};
    }
    // The code is spent: the next device pairs with a new one, and what else was answered with this one
    // can no longer be confirmed.
    pending_.clear();
    code_ = generatePairingCode();
    failedBySource_.erase(pending->source);
    failedInAll_ = 0;
    auto made = std::make_shared<PeerSession>();
    made->key = pending->pairing->sessionKey();
    made->orgId = pending->orgId;
    // The device is the one that proved this pairing, known by its session whatever address it uses.
    made->device = session;
    made->scope = peerSessionScope(pending->orgId, pending->other, pending->here);
    Answer answer{200, Json{{"paired", true}}, {}};
    if (!device.isEmpty()) {
        answer.body["device"] = device.toStdString();
    }
    if (pending->signsConfirmation) {
        // Signed with the new key, as every later answer: nobody between the two can say "paired".
        const QByteArray body = QByteArray::fromStdString(toJsonText(answer.body));
        answer.mac = peerHmac(made->key, "answer\n" + QByteArray::number(kPeerConfirmSequence) + "\n200\n" +
                                             peerSha256Hex(body))
                         .toHex();
    }
    confirmed = Confirmed{session, std::move(made)};
    return answer;
}

}  // namespace tobrin
