/*
 * Lets two devices that were given the same short code agree on a key over P-256, in the manner of
 * SPAKE2, with one message each way. The constructor draws a secret and builds the own message,
 * complete() takes the other side's message and derives the key material, and sessionKey() and
 * proofOf() work only after that. Different codes raise no error in complete(): the two sides just
 * end up with different keys, which shows when the proofs are compared. All values of one pairing
 * live in State.
 */
#include "features/sync/peer/domain/peer_pairing.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "core/app_error.h"
#include "platform/runtime/openssl_crypto.h"

namespace tobrin {

namespace {

struct BnDeleter {
    // Wipes the number before its memory is released, since the code's scalar and the own secret
    // are both held in this type.
    void operator()(BIGNUM* number) const { openSsl().BN_clear_free(number); }
};
struct PointDeleter {
    void operator()(EC_POINT* point) const { openSsl().EC_POINT_clear_free(point); }
};
struct CtxDeleter {
    void operator()(BN_CTX* ctx) const { openSsl().BN_CTX_free(ctx); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;
using Point = std::unique_ptr<EC_POINT, PointDeleter>;
using Ctx = std::unique_ptr<BN_CTX, CtxDeleter>;

// Turns a failed library call into a StateError. What the other device sent wrongly is reported as
// FormatError in complete() instead, so the two can be told apart.
void require(bool ok, const char* what) {
    if (!ok) {
        throw StateError(QStringLiteral("Pairing arithmetic failed: %1").arg(QLatin1String(what)));
    }
}

// The curve, shared and never freed (it is immutable).
const EC_GROUP* curve() {
    // Built once, on first use. If require throws, the static stays unset and the next call tries
    // again.
    static const EC_GROUP* group = [] {
        EC_GROUP* made = openSsl().EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
        require(made != nullptr, "curve");
        return made;
    }();
    return group;
}

// A point nobody knows the discrete logarithm of: the first x = SHA-256(label, counter) that lies on the
// curve, with the even y.
EC_POINT* fixedPoint(const char* label) {
    Ctx ctx(openSsl().BN_CTX_new());
    for (quint32 counter = 0;; ++counter) {
        QByteArray seed(label);
        seed.append(reinterpret_cast<const char*>(&counter), sizeof counter);
        // A compressed point is one byte, 02 for an even y, followed by 32 bytes of x, so a
        // SHA-256 digest fits as x unchanged. About half of all x values lie on the curve, so a
        // few rounds usually suffice.
        QByteArray encoded(1, '\x02');
        encoded += QCryptographicHash::hash(seed, QCryptographicHash::Sha256);
        EC_POINT* point = openSsl().EC_POINT_new(curve());
        if (openSsl().EC_POINT_oct2point(curve(), point,
                               reinterpret_cast<const unsigned char*>(encoded.constData()),
                               static_cast<size_t>(encoded.size()), ctx.get()) == 1) {
            return point;
        }
        openSsl().EC_POINT_free(point);
    }
}

// Held in a static for the life of the process. Both devices have to derive the same point from
// the same label: with another label the mask would not cancel out and the keys would differ.
const EC_POINT* pointM() {
    static const EC_POINT* point = fixedPoint("tobrin peer pairing M");
    return point;
}
const EC_POINT* pointN() {
    static const EC_POINT* point = fixedPoint("tobrin peer pairing N");
    return point;
}

QByteArray encode(const EC_POINT* point, BN_CTX* ctx) {
    QByteArray bytes(33, '\0');
    const size_t written =
        openSsl().EC_POINT_point2oct(curve(), point, POINT_CONVERSION_COMPRESSED,
                           reinterpret_cast<unsigned char*>(bytes.data()), 33, ctx);
    // The point at infinity encodes to a single byte, so it fails here too and never becomes a
    // message.
    require(written == 33, "encode");
    return bytes;
}

// The length in front keeps the borders between fields: without it "ab" and "c" would give the
// same bytes as "a" and "bc".
void appendField(QByteArray& to, const QByteArray& field) {
    const quint32 size = static_cast<quint32>(field.size());
    to.append(reinterpret_cast<const char*>(&size), sizeof size);
    to.append(field);
}

}  // namespace

struct PeerPairing::State {
    Side side;
    Ctx ctx{openSsl().BN_CTX_new()};
    // The code as a number below the curve's order, equal on both devices when the codes are
    // equal.
    Bn w;
    Bn secret;
    QByteArray mine;
    QByteArray theirs;
    QByteArray keyMaterial;  // set once complete
};

PeerPairing::PeerPairing(Side side, const QString& code) : state_(std::make_unique<State>()) {
    state_->side = side;
    BN_CTX* ctx = state_->ctx.get();
    require(ctx != nullptr, "context");
    const EC_GROUP* group = curve();
    const BIGNUM* order = openSsl().EC_GROUP_get0_order(group);
    const QByteArray digest =
        QCryptographicHash::hash(QByteArrayLiteral("tobrin peer code\n") + code.toUtf8(), QCryptographicHash::Sha256);
    Bn hashed(openSsl().BN_bin2bn(reinterpret_cast<const unsigned char*>(digest.constData()),
                        static_cast<int>(digest.size()), nullptr));
    state_->w.reset(openSsl().BN_new());
    // The digest may exceed the order of the curve, so it is reduced to a remainder that is never
    // negative.
    require(hashed && state_->w && openSsl().BN_nnmod(state_->w.get(), hashed.get(), order, ctx) == 1, "code");
    state_->secret.reset(openSsl().BN_new());
    require(state_->secret != nullptr, "scalar");
    // The range includes 0, which is drawn again: with a secret of 0 the message would be w times
    // the fixed point alone, and the shared point would be at infinity.
    do {
        require(openSsl().BN_priv_rand_range(state_->secret.get(), order) == 1, "random");
    } while (openSsl().BN_is_zero(state_->secret.get()));
    // Own point: secret·G + w·(M for the client, N for the host).
    Point own(openSsl().EC_POINT_new(group));
    require(own && openSsl().EC_POINT_mul(group, own.get(), state_->secret.get(),
                                side == Side::client ? pointM() : pointN(), state_->w.get(), ctx) == 1,
            "own point");
    state_->mine = encode(own.get(), ctx);
}

PeerPairing::~PeerPairing() = default;

QByteArray PeerPairing::message() const {
    return state_->mine;
}

void PeerPairing::complete(const QByteArray& theirs) {
    const EC_GROUP* group = curve();
    BN_CTX* ctx = state_->ctx.get();
    Point other(openSsl().EC_POINT_new(group));
    require(other != nullptr, "point");
    // The length is checked first, so that only the 33-byte compressed form is read; decoding then
    // refuses an x that is not on the curve.
    if (theirs.size() != 33 ||
        openSsl().EC_POINT_oct2point(group, other.get(), reinterpret_cast<const unsigned char*>(theirs.constData()),
                           static_cast<size_t>(theirs.size()), ctx) != 1 ||
        openSsl().EC_POINT_is_at_infinity(group, other.get()) == 1) {
        throw FormatError("The other device's pairing message is not a point of the curve");
    }
    // Unmask: other − w·(the other side's fixed point), then multiply by the own secret.
    Bn negW(openSsl().BN_new());
    // The order times any point of the curve is the point at infinity, so multiplying by order - w
    // gives the same as multiplying by -w.
    require(negW && openSsl().BN_sub(negW.get(), openSsl().EC_GROUP_get0_order(group), state_->w.get()) == 1, "negate");
    Point mask(openSsl().EC_POINT_new(group));
    // The null scalar leaves out the generator's share, so the result is only the fixed point of
    // the other side times -w.
    require(mask && openSsl().EC_POINT_mul(group, mask.get(), nullptr,
                                 state_->side == Side::client ? pointN() : pointM(), negW.get(), ctx) == 1,
            "mask");
    Point unmasked(openSsl().EC_POINT_new(group));
    require(unmasked && openSsl().EC_POINT_add(group, unmasked.get(), other.get(), mask.get(), ctx) == 1, "unmask");
    Point shared(openSsl().EC_POINT_new(group));
    // With a as the client's secret and b as the host's, the host has a·G left after unmasking and
    // the client b·G. Each multiplies by its own secret, so both reach a·b·G: secrets 3 and 5 give
    // 15·G on either side.
    require(shared && openSsl().EC_POINT_mul(group, shared.get(), nullptr, unmasked.get(), state_->secret.get(), ctx) == 1,
            "shared");
    // Happens when the message was nothing but the mask, so that unmasking leaves no point. The
    // shared value would then no longer depend on the own secret.
    if (openSsl().EC_POINT_is_at_infinity(group, shared.get()) == 1) {
        throw FormatError("The other device's pairing message is not usable");
    }
    state_->theirs = theirs;
    // Ordered by role and not by own and other, so that both devices hash the same bytes.
    const QByteArray& clientMessage = state_->side == Side::client ? state_->mine : theirs;
    const QByteArray& hostMessage = state_->side == Side::client ? theirs : state_->mine;
    QByteArray transcript("tobrin peer pairing 2");
    appendField(transcript, clientMessage);
    appendField(transcript, hostMessage);
    appendField(transcript, encode(shared.get(), ctx));
    QByteArray w(32, '\0');
    // Padded with leading zeros to 32 bytes, so that the field has one fixed width however small w
    // is.
    require(openSsl().BN_bn2binpad(state_->w.get(), reinterpret_cast<unsigned char*>(w.data()), 32) == 32, "w");
    appendField(transcript, w);
    state_->keyMaterial = QCryptographicHash::hash(transcript, QCryptographicHash::Sha256);
}

QByteArray PeerPairing::sessionKey() const {
    if (state_->keyMaterial.isEmpty()) {
        throw StateError("Pairing is not complete");
    }
    // The label keeps this key apart from those of the proofs, so that a proof sent to the other
    // side is not the session key.
    return peerHmac(state_->keyMaterial, "session");
}

// `side` says whose proof is wanted, not which side this device is. Each device can compute both:
// its own to send, and the other's to compare with what arrives. The context has to be the same
// bytes on both devices.
QByteArray PeerPairing::proofOf(Side side, const QByteArray& context) const {
    if (state_->keyMaterial.isEmpty()) {
        throw StateError("Pairing is not complete");
    }
    const QByteArray& clientMessage = state_->side == Side::client ? state_->mine : state_->theirs;
    const QByteArray& hostMessage = state_->side == Side::client ? state_->theirs : state_->mine;
    QByteArray data;
    appendField(data, clientMessage);
    appendField(data, hostMessage);
    appendField(data, context);
    // The inner HMAC derives a separate key for each role, so the client's proof does not pass as
    // the host's, even over the same messages and context.
    return peerHmac(peerHmac(state_->keyMaterial, side == Side::client ? "proof client" : "proof host"), data);
}

QByteArray peerHmac(const QByteArray& key, const QByteArray& data) {
    // Qt takes the message first and the key second, the reverse of this function's parameters.
    return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Sha256);
}

// Gives 64 lower-case hex digits, not the 32 raw bytes that peerHmac returns.
QByteArray peerSha256Hex(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

}  // namespace tobrin
