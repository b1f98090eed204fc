#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string_view>

#include "core/app_error.h"
#include "core/json/json_text.h"
#include "tobrin/shared/bounded_json.h"

namespace tobrin {

// What travels between two devices that synchronise directly over the local network: the records, their
// JSON forms, the pairing code and the token. Everything read here comes from another machine.
// 2: pairing by a key exchange over the code, every later request and answer signed with its key.
inline constexpr int peerProtocolVersion = 2;
inline constexpr int kPeerDefaultPort = 47615;
// How far behind the newest number a signed request may arrive and still be taken (once): requests sent at
// the same time over several connections reach the host in any order. A host says so when it pairs
// ("signed_window"); one that does not say takes only rising numbers, and gets one request at a time.
inline constexpr int kPeerSignedWindow = 64;
// How the pairing proofs are made. 2: each side's proof covers every value it announces (the host: session,
// organisation, device name, account, role, signed window; the connecting side: session, account, role
// and the organisation it pairs into), and the host signs the confirmation. A pairing request or answer
// without "proofs" is of the first form, whose proofs cover only the session, the organisation (host) and
// the account and role (connecting side): a host still pairs such a device (what it may write and read is
// decided here), a connecting device refuses such a host (its announced role would be unchecked).
inline constexpr int kPeerProofVersion = 2;

// The member of a host's answers to "rows" and "blobs-missing" that names, of the files asked about (by the
// rows' content hashes, or the hashes asked), each the host holds with its size in bytes: {hash: size}.
// The connecting side takes no more bytes of such a file, and asks for no file the host did not name. A
// host without it (an older version) leaves each file bounded by the body limit alone.
inline constexpr const char* kPeerFileSizes = "file_sizes";

// How much of another device's input is read at most.
struct PeerBodyLimits {
    qint64 unpaired = 4 * 1024;              // a request before pairing
    qint64 json = 64LL * 1024 * 1024;        // a JSON answer
    qint64 request = 16LL * 1024 * 1024;     // a JSON request to the host
    qint64 blob = 1024LL * 1024 * 1024;      // one file
    qint64 parseBudget = 64LL * 1024 * 1024;  // memory a parsed JSON body may take
    qint64 manifestEntries = 4'000'000;      // rows of another device's manifest
    int jsonDepth = bounded_json::kMaxDepth;  // nesting of arrays and objects, as the server reads them
};

// The identity of the host.
struct PeerInfo {
    int protocol = 0;
    QString deviceName;
    std::optional<QString> orgId;
    QString appVersion;

    Json toJson() const;
    static PeerInfo fromJson(const Json& json);
};

// One row across devices: table and id; its text form is "table|id".
struct PeerKey {
    QString table;
    QString id;

    QString text() const { return table + QLatin1Char('|') + id; }
    // Splits at the first "|"; FormatError "malformed peer key: <text>" when there is none or it is first.
    static PeerKey parse(const QString& text);

    friend bool operator==(const PeerKey&, const PeerKey&) = default;
};

// One row on the wire. `data` is a JSON object of column name to stored value.
struct PeerRow {
    QString table;
    QString id;
    QString updatedAt;
    qint64 rev = 0;
    std::optional<qint64> serverRev;
    bool dirty = false;
    Json data = Json::object();
    // The version the row's unsent changes were made on (its base, as the sending device keeps it): the
    // server revision it had (0: a version two devices exchanged that the server has not seen) and its
    // columns. None when the sending device holds none.
    std::optional<qint64> baseRev;
    Json base;  // an object of columns when baseRev is set

    Json toJson() const;
    // FormatError for numbers out of range; StateError for a missing or mistyped field.
    static PeerRow fromJson(const Json& json);
};

// What the host announces when it pairs a device; its proof covers every value.
struct PeerHostAnnouncement {
    QString session;
    QString orgId;
    QString deviceName;
    QString account;
    QString role;
    int signedWindow = 0;
    // The id the host names itself by to paired devices, told in its signed confirmation (no proof covers
    // it; "" from a host that tells none): what is usual for the pair is kept by it.
    QString device;
};
// The texts the two pairing proofs cover: every announced value, each as a JSON text so that no value can
// run into the next.
QByteArray peerHostProofContext(const PeerHostAnnouncement& announced);
QByteArray peerClientProofContext(const QString& session, const QString& account, const QString& role,
                                  const QString& orgId);
// The same texts in the first form (see kPeerProofVersion), for a device that does not announce "proofs".
QByteArray peerHostProofContextV1(const QString& session, const QString& orgId);
QByteArray peerClientProofContextV1(const QString& session, const QString& account, const QString& role);
// What the host signs its answer to a confirmation with (the answer's number: no request has it).
inline constexpr quint64 kPeerConfirmSequence = 0;

// A non-success answer of the other device.
class PeerException : public AppError {
  public:
    PeerException(int statusCode, const QString& body);
    int statusCode() const { return statusCode_; }
    const QString& body() const { return body_; }

  private:
    int statusCode_;
    QString body_;
};

// An answer of the paired device whose signature does not hold (changed on the way, or not the paired
// device's own): nothing of it is taken. Its text is what the user reads.
class PeerAnswerRefused : public FormatError {
  public:
    PeerAnswerRefused();
};

// JSON from another device past what this device takes: nested deeper, an object of more keys or a value
// larger than its limits, or an answer longer than allowed. Its text says which, for the log; the user
// reads that the other device sent more than this one takes (peerReadableError).
class PeerBeyondLimits : public FormatError {
  public:
    using FormatError::FormatError;
};

// A file the other device sent longer than it announced: nothing of it is kept.
class PeerFileBeyondAnnounced : public PeerBeyondLimits {
  public:
    using PeerBeyondLimits::PeerBeyondLimits;
};

// A refusal whose answer did not carry the session's signature: its status is all that is known of it, and
// never taken as the other device's statement (a file it names missing is not missing).
class PeerUnsignedAnswer : public PeerException {
  public:
    explicit PeerUnsignedAnswer(int statusCode)
        : PeerException(statusCode, QStringLiteral("the answer was not signed")) {}
};

// Refusals raised before pairing; their text is what the user reads.
class PeerIncompatible : public AppError {
  public:
    PeerIncompatible();
};
class PeerNoCompanyHere : public AppError {
  public:
    PeerNoCompanyHere();
};
class PeerNoCompanyThere : public AppError {
  public:
    PeerNoCompanyThere();
};
class PeerDifferentCompany : public AppError {
  public:
    PeerDifferentCompany();
};

// Six decimal digits from the system's secure random source.
QString generatePairingCode();
// 24 secure random bytes as base64url (32 characters).
QString generatePeerToken();
// True when both texts are equal; the time taken does not depend on where they differ.
bool constantTimeEquals(const QByteArray& left, const QByteArray& right);

// Another device's JSON text: valid UTF-8, nested at most `maxDepth` deep, numbers in range; an empty text
// is an empty object. FormatError otherwise. The value need not be an object.
// It is refused (FormatError) as soon as its parsed form would take more than `budget` bytes.
Json parsePeerJson(std::string_view text, int maxDepth, qint64 budget = 64LL * 1024 * 1024);
// The value as an integer: any JSON number, truncated; FormatError when it does not fit in 64 bits.
qint64 peerInteger(const Json& value, const char* what);

}  // namespace tobrin
