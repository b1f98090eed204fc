/*
 * Turns the records two devices exchange into JSON and back, builds the texts their pairing proofs
 * cover, and makes codes and tokens. Incoming text goes through parsePeerJson, which builds a tree
 * within set limits; the fromJson readers check such a tree field by field and take its numbers
 * through peerInteger. A reader returns a whole record or throws, so no half-read record reaches
 * its caller. A missing or mistyped field is mostly a StateError, a number out of range a
 * FormatError. The functions keep no state of their own between calls.
 */
#include "features/sync/peer/domain/peer_protocol.h"

#include <QRandomGenerator>
#include <QStringDecoder>

#include <cmath>
#include <limits>

#include "core/l10n/app_localizations.h"
#include "tobrin/shared/bounded_json.h"

namespace tobrin {

namespace {

// Null is refused like a missing field, unlike in optionalText, since only a JSON string passes.
// An empty string does pass.
QString requiredText(const Json& json, const char* key) {
    const auto found = json.find(key);
    if (found == json.end() || !found->is_string()) {
        throw StateError(QStringLiteral("Peer row: \"%1\" must be a text").arg(QLatin1String(key)));
    }
    return QString::fromStdString(found->get<std::string>());
}

// A text field that may be missing or null (then `fallback`); any other type is a fault of the sender.
std::optional<QString> optionalText(const Json& json, const char* key) {
    // Missing and null both give nullopt, so the caller picks the default: value_or(QString()) for
    // names and times, while org_id keeps the nullopt to tell "none" from an empty text.
    const auto found = json.find(key);
    if (found == json.end() || found->is_null()) {
        return std::nullopt;
    }
    if (!found->is_string()) {
        throw StateError(QStringLiteral("\"%1\" must be a text").arg(QLatin1String(key)));
    }
    return QString::fromStdString(found->get<std::string>());
}

void requireValidUtf8(std::string_view text) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    if (decoder.hasError()) {
        throw FormatError("The body is not valid UTF-8");
    }
}

}  // namespace

// Both devices must build this text byte for byte alike, or the keyed hashes over it differ; the
// order of the values is therefore part of the format. The quoting keeps the borders: "ab" and "c"
// give ["ab","c"], while "a" and "bc" give ["a","bc"]. The first line keeps the text apart from
// the connecting side's.
QByteArray peerHostProofContext(const PeerHostAnnouncement& announced) {
    const Json values = Json::array({announced.session.toStdString(), announced.orgId.toStdString(),
                                     announced.deviceName.toStdString(), announced.account.toStdString(),
                                     announced.role.toStdString(), announced.signedWindow, kPeerProofVersion});
    return "host\n" + QByteArray::fromStdString(values.dump());
}

// The order differs from the host's text: the organisation comes last, just before the version.
// Moving or adding a value changes the proof, so both devices have to agree on it through
// kPeerProofVersion.
QByteArray peerClientProofContext(const QString& session, const QString& account, const QString& role,
                                  const QString& orgId) {
    const Json values = Json::array({session.toStdString(), account.toStdString(), role.toStdString(),
                                     orgId.toStdString(), kPeerProofVersion});
    return "client\n" + QByteArray::fromStdString(values.dump());
}

// These bytes have to stay as they are, because a device of the first form computes the same ones.
// For the ASCII characters of a token from generatePeerToken, Latin-1 and UTF-8 give the same
// bytes.
QByteArray peerHostProofContextV1(const QString& session, const QString& orgId) {
    return "host\n" + session.toLatin1() + '\n' + orgId.toUtf8();
}

QByteArray peerClientProofContextV1(const QString& session, const QString& account, const QString& role) {
    return "client\n" + session.toLatin1() + '\n' + account.toUtf8() + '\n' + role.toUtf8();
}

// A missing organisation is written as null instead of being left out; fromJson reads both as
// none.
Json PeerInfo::toJson() const {
    return Json{{"protocol", protocol},
                {"device_name", deviceName.toStdString()},
                {"org_id", orgId ? Json(orgId->toStdString()) : Json(nullptr)},
                {"app_version", appVersion.toStdString()}};
}

PeerInfo PeerInfo::fromJson(const Json& json) {
    if (!json.is_object()) {
        throw FormatError("Peer info: expected a JSON object");
    }
    PeerInfo info;
    const auto protocol = json.find("protocol");
    if (protocol != json.end() && !protocol->is_null()) {
        const qint64 value = peerInteger(*protocol, "protocol");
        // A number outside int becomes -1 instead of being cut to 32 bits: 4294967298 would
        // otherwise turn into 2 and pass for the current peerProtocolVersion. A missing or null
        // protocol leaves the default 0.
        info.protocol = value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()
                            ? -1
                            : static_cast<int>(value);
    }
    info.deviceName = optionalText(json, "device_name").value_or(QString());
    info.orgId = optionalText(json, "org_id");
    info.appVersion = optionalText(json, "app_version").value_or(QString());
    return info;
}

PeerKey PeerKey::parse(const QString& text) {
    const qsizetype bar = text.indexOf(QLatin1Char('|'));
    // A bar at position 0 would mean an empty table name, so it is refused like a missing bar. An
    // empty id, as in "clients|", is let through. The message quotes at most 200 characters of the
    // text.
    if (bar <= 0) {
        throw FormatError(QStringLiteral("malformed peer key: %1").arg(text.left(200)));
    }
    // Only the first bar separates, so "clients|a|b" gives the table "clients" and the id "a|b",
    // and text() joins them to the same string again.
    return PeerKey{text.left(bar), text.mid(bar + 1)};
}

Json PeerRow::toJson() const {
    Json json{{"table", table.toStdString()},
              {"id", id.toStdString()},
              {"updated_at", updatedAt.toStdString()},
              {"rev", rev},
              {"server_rev", serverRev ? Json(*serverRev) : Json(nullptr)},
              {"dirty", dirty},
              {"data", data}};
    // baseRev alone decides whether a base is sent; the columns in `base` are ignored without it.
    // A baseRev of 0 is a value like any other and is sent.
    if (baseRev) {
        json["base"] = Json{{"server_rev", *baseRev}, {"data", base}};
    }
    return json;
}

PeerRow PeerRow::fromJson(const Json& json) {
    if (!json.is_object()) {
        throw StateError("Peer row: expected a JSON object");
    }
    PeerRow row;
    row.table = requiredText(json, "table");
    row.id = requiredText(json, "id");
    row.updatedAt = optionalText(json, "updated_at").value_or(QString());
    // Missing and null leave the defaults: rev stays 0 and serverRev stays unset, which toJson
    // writes as null.
    if (const auto rev = json.find("rev"); rev != json.end() && !rev->is_null()) {
        row.rev = peerInteger(*rev, "rev");
    }
    if (const auto serverRev = json.find("server_rev"); serverRev != json.end() && !serverRev->is_null()) {
        row.serverRev = peerInteger(*serverRev, "server_rev");
    }
    if (const auto dirty = json.find("dirty"); dirty != json.end()) {
        // Both true and the number 1 mean dirty. Anything else, such as 2, null or the text "1",
        // reads as not dirty and raises no error.
        row.dirty = (dirty->is_boolean() && dirty->get<bool>()) ||
                    (dirty->is_number() && dirty->get<double>() == 1.0);
    }
    const auto data = json.find("data");
    if (data == json.end() || !data->is_object()) {
        throw StateError("Peer row: \"data\" must be an object");
    }
    row.data = *data;
    // Older devices send no base; a base that is sent must be whole.
    if (const auto base = json.find("base"); base != json.end() && !base->is_null()) {
        if (!base->is_object()) {
            throw StateError("Peer row: \"base\" must be an object");
        }
        const auto baseRev = base->find("server_rev");
        const auto baseData = base->find("data");
        if (baseRev == base->end() || baseData == base->end() || !baseData->is_object()) {
            throw StateError("Peer row: \"base\" needs \"server_rev\" and a \"data\" object");
        }
        // A null server_rev gets past the check above, which only asks that the member exists;
        // peerInteger then refuses it with a StateError. baseRev and base are set together, as
        // toJson expects.
        row.baseRev = peerInteger(*baseRev, "base.server_rev");
        row.base = *baseData;
    }
    return row;
}

// The body is put in last, so a "%1" inside it stays plain text and is not taken for a
// placeholder.
PeerException::PeerException(int statusCode, const QString& body)
    : AppError(QStringLiteral("PeerException(%1): %2").arg(statusCode).arg(body)),
      statusCode_(statusCode),
      body_(body) {}

namespace {

// The refusals are told in the interface language.
QString refusalText(const char* key) {
    // The text is looked up when the exception is made, so it keeps that language even if the
    // interface language changes before it is shown.
    return AppLocalizations::currentOrDefault()->text(QLatin1String(key));
}

}  // namespace

PeerIncompatible::PeerIncompatible() : AppError(refusalText("peerIncompatible")) {}
PeerNoCompanyHere::PeerNoCompanyHere() : AppError(refusalText("peerNoCompanyHere")) {}
PeerNoCompanyThere::PeerNoCompanyThere() : AppError(refusalText("peerNoCompanyThere")) {}
PeerDifferentCompany::PeerDifferentCompany() : AppError(refusalText("peerDifferentCompany")) {}
PeerAnswerRefused::PeerAnswerRefused() : FormatError(refusalText("peerAnswerRefused")) {}

QString generatePairingCode() {
    QString code;
    for (int i = 0; i < 6; ++i) {
        // Digits are drawn one by one and kept as text, so leading zeros survive: 0, 0, 4, 2, 1, 7
        // gives "004217".
        code.append(QChar(u'0' + static_cast<char16_t>(QRandomGenerator::system()->bounded(10))));
    }
    return code;
}

QString generatePeerToken() {
    QByteArray bytes(24, Qt::Uninitialized);
    for (char& byte : bytes) {
        byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
    }
    // 24 bytes are eight groups of three, and each group gives four characters, hence 32. The URL
    // alphabet has no "+" or "/".
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool constantTimeEquals(const QByteArray& left, const QByteArray& right) {
    // Every byte of the longer text is looked at, whatever the inputs.
    const qsizetype length = std::max(left.size(), right.size());
    // Unequal lengths must count from the start: the shorter text is read as if followed by zero
    // bytes, so "ab" and "ab" plus a zero byte would otherwise show no difference.
    unsigned difference = left.size() == right.size() ? 0U : 1U;
    for (qsizetype i = 0; i < length; ++i) {
        const auto a = static_cast<unsigned char>(i < left.size() ? left[i] : 0);
        const auto b = static_cast<unsigned char>(i < right.size() ? right[i] : 0);
        // Differences are gathered with OR and judged after the loop; returning at the first one
        // would let the time taken tell how far the texts agree.
        difference |= static_cast<unsigned>(a ^ b);
    }
    return difference == 0;
}

Json parsePeerJson(std::string_view text, int maxDepth, qint64 budget) {
    requireValidUtf8(text);
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        // A body of nothing but JSON white space counts as empty and gives an empty object, where
        // the parser would report an error.
        return Json::object();
    }
    // Nesting and the memory of the tree are checked as the value is built, before the value that would
    // pass them is made.
    const bounded_json::Limits limits{bounded_json::kMaxKeysPerObject, maxDepth,
                                      static_cast<std::size_t>(std::max<qint64>(0, budget))};
    Json result;
    try {
        bounded_json::Builder builder(result, limits);
        if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
            throw FormatError("Invalid JSON");
        }
        return result;
    } catch (const bounded_json::TooLarge&) {
        // The partly built tree is dropped before the message is put together, so its memory is
        // free again by then. The same holds in the handlers below.
        result = Json();
        throw PeerBeyondLimits(QStringLiteral("The JSON body would take more than %1 bytes").arg(budget));
    } catch (const bounded_json::LimitExceeded& error) {
        result = Json();
        throw PeerBeyondLimits(error.what());
    } catch (const nlohmann::json::exception& error) {
        result = Json();
        throw FormatError(std::string("Invalid JSON: ") + error.what());
    }
}

qint64 peerInteger(const Json& value, const char* what) {
    const QString name = QLatin1String(what);
    // The library counts unsigned values as integers too, so they are excluded here and get their
    // own range check below; a value above the signed maximum must not be converted.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<qint64>();
    }
    if (value.is_number_unsigned()) {
        if (value.get<Json::number_unsigned_t>() >
            static_cast<Json::number_unsigned_t>(std::numeric_limits<qint64>::max())) {
            throw FormatError(QStringLiteral("\"%1\" is out of range").arg(name));
        }
        return value.get<qint64>();
    }
    if (value.is_number_float()) {
        // The fraction is cut towards zero: 3.9 gives 3 and -3.9 gives -3. The check has to come
        // before the cast, which is undefined for a value that does not fit. The lower bound
        // itself, -2^63, is allowed because it fits exactly.
        const double number = std::trunc(value.get<double>());
        // 2^63 is the first value that no longer fits.
        if (!std::isfinite(number) || number >= 9223372036854775808.0 || number < -9223372036854775808.0) {
            throw FormatError(QStringLiteral("\"%1\" is out of range").arg(name));
        }
        return static_cast<qint64>(number);
    }
    throw StateError(QStringLiteral("\"%1\" must be a number").arg(name));
}

}  // namespace tobrin
