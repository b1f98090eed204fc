/*
 * Keeps the host's paired sessions and decides from a request's head whether it belongs to one of
 * them. A request goes through authorize(), which verifies it, takes its number and counts it as
 * in flight; endRequest() must follow once it is served, or takeIdle() will never drop the
 * session. The table's mutex guards the session map and the replay windows, while the file lists
 * of a session lock themselves. Sessions are shared pointers, so one removed from the table lives
 * on for whoever still holds it.
 */
#include "features/sync/peer/data/peer_session_table.h"

#include "features/sync/peer/domain/peer_pairing.h"
#include "features/sync/peer/domain/peer_protocol.h"

#include <algorithm>
#include <utility>

#include "core/storage/content_hash.h"

namespace tobrin {

// The range of `behind` is tested before the shift, which would be undefined for a repeat of the
// highest number (behind 0) or for one more than 64 back. Number 0 is never fresh: it equals the
// initial highest, and later counts as the previous highest already taken.
bool PeerReplayWindow::isFresh(quint64 sequence) const {
    if (sequence > highestSequence_) {
        return true;
    }
    const quint64 behind = highestSequence_ - sequence;
    return behind >= 1 && behind <= kPeerSignedWindow && (takenBelow_ & (quint64{1} << (behind - 1))) == 0;
}

// Call only after isFresh() said yes under the same lock: the else branch would shift by an
// invalid amount for the highest number itself. Example: with highest 10, taking 13 shifts the
// bits by 3 and sets bit 2, which stands for 10; taking 11 afterwards sets bit 1.
void PeerReplayWindow::take(quint64 sequence) {
    if (sequence > highestSequence_) {
        const quint64 ahead = sequence - highestSequence_;
        static_assert(kPeerSignedWindow == 64, "one bit of takenBelow per number");
        // Shifting a 64-bit value by 64 is undefined, so a jump that far empties the bits instead.
        // At exactly 64 the previous highest still fits, as bit 63.
        takenBelow_ = ahead >= 64 ? 0 : takenBelow_ << ahead;
        if (ahead <= 64) {
            takenBelow_ |= quint64{1} << (ahead - 1);  // the previous highest
        }
        highestSequence_ = sequence;
    } else {
        takenBelow_ |= quint64{1} << (highestSequence_ - sequence - 1);
    }
}

void PeerSessionTable::add(const QString& id, std::shared_ptr<PeerSession> session) {
    std::lock_guard lock(mutex_);
    sessions_[id] = std::move(session);
}

std::vector<std::shared_ptr<PeerSession>> PeerSessionTable::clear() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<PeerSession>> forgotten;
    for (auto& [id, session] : sessions_) {
        forgotten.push_back(std::move(session));
    }
    sessions_.clear();
    return forgotten;
}

std::vector<std::shared_ptr<PeerSession>> PeerSessionTable::takeIdle(std::chrono::steady_clock::time_point now,
                                                                     std::chrono::milliseconds idle) {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<PeerSession>> ended;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        const auto lastUsed = std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(it->second->lastUsed.load()));
        // Both conditions are needed: a long request may have begun more than `idle` ago and still
        // be running.
        if (it->second->inFlight.load() == 0 && now - lastUsed >= idle) {
            ended.push_back(std::move(it->second));
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}

// Runs without the table's mutex, as both members it changes are atomic. Idle time counts from
// here, since touch() replaces the time stored when the request was authorized.
void PeerSessionTable::endRequest(PeerSession& session) {
    session.touch();
    --session.inFlight;
}

std::optional<PeerSignedRequest> PeerSessionTable::check(const QByteArray& authorization,
                                                         const QByteArray& method, const QString& path,
                                                         const QString& blobPrefix) const {
    // "Peer" session sequence body-hash signature
    const QList<QByteArray> parts = authorization.split(' ');
    // A doubled space yields an empty part, so it changes the count and the header is refused.
    if (parts.size() != 5 || parts[0] != "Peer") {
        return std::nullopt;
    }
    bool ok = false;
    const quint64 sequence = parts[2].toULongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    if (method == "PUT" && path.startsWith(blobPrefix) && parts[3] != path.mid(blobPrefix.size()).toLatin1()) {
        return std::nullopt;  // a file is signed by its content hash
    }
    // The caller must hold mutex_, because the map and the session's window are read here and
    // authorize() changes the window.
    const auto found = sessions_.find(QString::fromLatin1(parts[1]));
    if (found == sessions_.end() || !found->second->window.isFresh(sequence)) {
        return std::nullopt;
    }
    // The number is written anew from its parsed value, so "007" is verified as "7". The body hash
    // is the one the header claims; no body is read here, and the hash is handed on in bodyHash.
    const QByteArray signedText = method + '\n' + path.toUtf8() + '\n' + QByteArray::number(sequence) + '\n' + parts[3];
    if (!constantTimeEquals(peerHmac(found->second->key, signedText).toHex(), parts[4])) {
        return std::nullopt;
    }
    return PeerSignedRequest{found->second, sequence, parts[3]};
}

std::optional<PeerSignedRequest> PeerSessionTable::authorize(const QByteArray& authorization,
                                                             const QByteArray& method, const QString& path,
                                                             const QString& blobPrefix) {
    std::lock_guard lock(mutex_);
    std::optional<PeerSignedRequest> checked = check(authorization, method, path, blobPrefix);
    if (checked) {
        // Checking and taking happen under one lock, so of two copies of the same request arriving
        // together only one finds the number fresh.
        checked->session->window.take(checked->sequence);
        // Counted under the lock: a session that is being served never ends for being idle.
        ++checked->session->inFlight;
        checked->session->touch();
    }
    return checked;
}

// Leaves inFlight and lastUsed alone as well, so the same head can still pass authorize()
// afterwards and needs no endRequest() for this call.
std::optional<QString> PeerSessionTable::deviceOf(const QByteArray& authorization, const QByteArray& method,
                                                  const QString& path, const QString& blobPrefix) {
    std::lock_guard lock(mutex_);
    const std::optional<PeerSignedRequest> checked = check(authorization, method, path, blobPrefix);
    return checked ? std::optional<QString>(checked->session->device) : std::nullopt;
}

// The request's number ties the answer to that one request, and the leading word keeps its text
// apart from a request's, which begins with the method.
QByteArray PeerSessionTable::answerMac(const PeerSignedRequest& request, int status, const QByteArray& body) {
    const QByteArray signedText = "answer\n" + QByteArray::number(request.sequence) + '\n' +
                                  QByteArray::number(status) + '\n' + peerSha256Hex(body);
    return peerHmac(request.session->key, signedText).toHex();
}

std::optional<PeerAnnouncedFiles::Key> PeerAnnouncedFiles::keyOf(const QString& hash) {
    if (!isContentHash(hash)) {
        return std::nullopt;
    }
    const QByteArray bytes = QByteArray::fromHex(hash.toLatin1());
    Key key{};
    // Copies at most 32 bytes into a zeroed key, so neither a shorter nor a longer result can
    // overrun a buffer.
    std::copy_n(bytes.constData(), std::min<qsizetype>(bytes.size(), 32), key.begin());
    return key;
}

bool PeerAnnouncedFiles::announce(const QString& hash, qint64 size) {
    const std::optional<Key> key = keyOf(hash);
    if (!key) {
        return false;
    }
    std::lock_guard lock(mutex_);
    const auto found = sizes_.find(*key);
    // Looked up before the limit is tested, so a known file can change its size even when the
    // table is full.
    if (found != sizes_.end()) {
        found->second = size;
        return true;
    }
    if (sizes_.size() >= kMaxFiles) {
        return false;
    }
    sizes_.emplace(*key, size);
    return true;
}

std::optional<qint64> PeerAnnouncedFiles::sizeOf(const QString& hash) const {
    const std::optional<Key> key = keyOf(hash);
    std::lock_guard lock(mutex_);
    // A text that is no content hash ends up at end(), the same result as a file never announced.
    const auto found = key ? sizes_.find(*key) : sizes_.end();
    return found == sizes_.end() ? std::nullopt : std::optional<qint64>(found->second);
}

std::optional<qint64> PeerAnnouncedFiles::take(const QString& hash) {
    const std::optional<Key> key = keyOf(hash);
    // Lookup and removal share one lock, so two uploads of the same file cannot both get the size.
    std::lock_guard lock(mutex_);
    const auto found = key ? sizes_.find(*key) : sizes_.end();
    if (found == sizes_.end()) {
        return std::nullopt;
    }
    const qint64 size = found->second;
    sizes_.erase(found);
    return size;
}

void PeerAnnouncedFiles::clear() {
    std::lock_guard lock(mutex_);
    sizes_.clear();
}

size_t PeerAnnouncedFiles::count() const {
    std::lock_guard lock(mutex_);
    return sizes_.size();
}

// Shares its lock with take(): a hash is either in the list take() returns or refused here, never
// lost between the two.
bool PeerStoredFiles::add(const QString& hash) {
    std::lock_guard lock(mutex_);
    if (ended_) {
        return false;
    }
    hashes_.append(hash);
    return true;
}

QStringList PeerStoredFiles::take() {
    std::lock_guard lock(mutex_);
    // Nothing resets this flag, so a second take() returns an empty list.
    ended_ = true;
    return std::exchange(hashes_, QStringList());
}

}  // namespace tobrin
