#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace tobrin {

// Pairing by a six-digit code without the code ever travelling: a password-authenticated key exchange
// (SPAKE2 over the P-256 curve) in which each side sends one curve point masked by the code, both derive
// the same secret only when they used the same code, and each proves it with a keyed hash (HMAC-SHA256)
// of what was exchanged. Someone who listens learns nothing that lets them test codes offline; someone
// who takes part gets one guess per exchange, which the host counts.
class PeerPairing {
  public:
    enum class Side { client, host };

    // A fresh secret scalar from the system's secure random source.
    PeerPairing(Side side, const QString& code);
    ~PeerPairing();
    PeerPairing(const PeerPairing&) = delete;
    PeerPairing& operator=(const PeerPairing&) = delete;

    // This side's message: a compressed curve point (33 bytes).
    QByteArray message() const;
    // Takes the other side's message; FormatError when it is not a point of the curve (or is the
    // neutral point). Afterwards the keys below are set.
    void complete(const QByteArray& theirs);

    // The key that signs every later request and answer of the session (32 bytes).
    QByteArray sessionKey() const;
    // The proof of `side` over the exchange and `context` (what that side also vouches for).
    QByteArray proofOf(Side side, const QByteArray& context = {}) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// HMAC-SHA256 of `data` under `key`.
QByteArray peerHmac(const QByteArray& key, const QByteArray& data);
// Lowercase hexadecimal SHA-256 of `data`.
QByteArray peerSha256Hex(const QByteArray& data);

}  // namespace tobrin
