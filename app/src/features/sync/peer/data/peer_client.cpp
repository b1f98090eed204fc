/*
 * Speaks the connecting side of the peer protocol to one host. pair() must succeed first: it
 * proves the shared code both ways and only then stores the session and key, after which send()
 * numbers and signs each request and checks the signature of its answer. JSON calls go through
 * post() and decode(), while manifest() streams the body through a SAX reader and file transfers
 * call send() directly. The answers to rows() and blobsMissingThere() may name file sizes;
 * noteFileSizes() keeps them under a lock, and getBlobInto() spends one per download and holds the
 * transfer to it.
 */
#include "features/sync/peer/data/peer_client.h"

#include "features/sync/peer/domain/peer_exchange_guard.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <unordered_set>

#include "features/sync/peer/domain/peer_pairing.h"
#include "tobrin/shared/sync_tables.h"

namespace tobrin {

namespace {

// Reads {"manifest": {key: timestamp, ...}} straight into the map, in one pass and without building the
// JSON tree; other members are skipped. Stops at the first value that is no text, past `maxEntries` or
// nested deeper than `maxDepth`.
class ManifestReader final : public nlohmann::json_sax<Json> {
  public:
    // `knowledge` (when given) takes the member "knowledge" beside it: key to what the row's version knows.
    ManifestReader(PeerManifest& manifest, qint64 maxEntries, int maxDepth, PeerManifest* knowledge = nullptr)
        : manifest_(manifest), knowledge_(knowledge), maxEntries_(maxEntries), maxDepth_(maxDepth) {}

    // True once the "manifest" object has opened, even if it is empty. A "knowledge" object alone
    // does not count, so manifest() still reports that no manifest came.
    bool found() const { return found_; }
    const QString& failure() const { return failure_; }
    // The failure is a limit passed (depth, rows, a key's length), not a malformed manifest.
    bool beyondLimits() const { return beyondLimits_; }

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    // Stores a pair only directly inside the manifest or knowledge object; text elsewhere is
    // passed over. knowledge_ is dereferenced only when inKnowledge_ is set, which key() does only
    // for a non-null pointer.
    bool string(string_t& value) override {
        if (inManifest()) {
            PeerManifest& target = inKnowledge_ ? *knowledge_ : manifest_;
            // Checked before the insert and for each map by itself: with a limit of 3, the fourth
            // text in one map stops the parse, and a repeated key meets the same check.
            if (target.size() >= maxEntries_) {
                return beyond(QStringLiteral("The manifest holds more than %1 rows").arg(maxEntries_));
            }
            target.insert(QString::fromStdString(key_), QString::fromStdString(value));
        }
        return true;
    }
    bool start_object(std::size_t) override {
        if (++depth_ > maxDepth_) {
            return beyond(QStringLiteral("JSON nested deeper than %1 levels").arg(maxDepth_));
        }
        // depth_ counts open objects and arrays, so the top-level object is 1 and the value of one
        // of its members is 2. In {"manifest": {"a": "t"}} the inner brace brings depth_ to 2 with
        // manifestKey_ set, and the capture starts there.
        if (depth_ == 2 && manifestKey_) {
            found_ = found_ || !inKnowledge_;
            manifestDepth_ = 2;
        }
        return true;
    }
    bool key(string_t& key) override {
        // Both flags are worked out anew for each top-level key, so a member that follows the
        // manifest is not captured by a flag left over from it.
        if (depth_ == 1) {
            inKnowledge_ = knowledge_ != nullptr && key == "knowledge";
            manifestKey_ = key == "manifest" || inKnowledge_;
        } else if (manifestDepth_ == 2 && depth_ == 2) {
            // Counted in bytes of the decoded UTF-8 text, not in characters: 4096 bytes pass and
            // 4097 do not.
            if (key.size() > 4096) {
                return beyond(QStringLiteral("A manifest key is too long"));
            }
            // The parser hands the key over as a mutable string, so it can be moved. It waits here
            // for string(), which receives the value alone.
            key_ = std::move(key);
        }
        return true;
    }
    bool end_object() override {
        // Compared before depth_ goes down: the brace that closes the captured object is met at
        // depth 2, while a deeper one leaves the capture open.
        if (depth_ == manifestDepth_) {
            manifestDepth_ = 0;
        }
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        // Tested before depth_ is raised, while the array is still seen as the value of the
        // top-level member.
        if (depth_ == 1 && manifestKey_) {
            return fail(QStringLiteral("The manifest is not an object"));
        }
        if (++depth_ > maxDepth_) {
            return beyond(QStringLiteral("JSON nested deeper than %1 levels").arg(maxDepth_));
        }
        return !inManifest() || fail(QStringLiteral("A manifest timestamp is not a text"));
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    // Reached for malformed text only. When a handler returns false the parser stops without
    // calling this, so the reason that handler stored is kept.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        return fail(QStringLiteral("Invalid JSON: %1").arg(QString::fromUtf8(error.what())));
    }

  private:
    bool inManifest() const { return manifestDepth_ == 2 && depth_ == 2; }
    // Shared by every value that is not text: refused as the manifest itself or as one of its
    // timestamps, ignored anywhere else.
    bool scalar() {
        if (depth_ == 1 && manifestKey_) {
            return fail(QStringLiteral("The manifest is not an object"));
        }
        return !inManifest() || fail(QStringLiteral("A manifest timestamp is not a text"));
    }
    bool fail(const QString& why) {
        failure_ = why;
        return false;
    }
    // Sets the flag that makes manifest() raise PeerBeyondLimits instead of FormatError.
    bool beyond(const QString& why) {
        beyondLimits_ = true;
        return fail(why);
    }

    PeerManifest& manifest_;
    PeerManifest* knowledge_;
    bool inKnowledge_ = false;
    qint64 maxEntries_;
    int maxDepth_;
    int depth_ = 0;
    // 2 while the manifest or knowledge object is open, otherwise 0.
    int manifestDepth_ = 0;
    bool manifestKey_ = false;
    bool found_ = false;
    bool beyondLimits_ = false;
    std::string key_;
    QString failure_;
};

// The MAC as lower-case hex text, the form in which it is sent and in which the host's x-peer-mac
// header is compared.
QByteArray signatureOf(const QByteArray& key, const QByteArray& text) {
    return peerHmac(key, text).toHex();
}

}  // namespace

// One trailing slash is dropped because each request path begins with its own; send() simply joins
// the two.
PeerClient::PeerClient(const QString& baseUrl, Timeouts timeouts, PeerBodyLimits limits)
    : baseUrl_(baseUrl.endsWith(QLatin1Char('/')) ? baseUrl.chopped(1) : baseUrl),
      timeouts_(timeouts),
      limits_(limits) {}

HttpResponse PeerClient::send(const QByteArray& method, const QString& path, const QByteArray& body,
                              const QByteArray& contentType, std::chrono::milliseconds timeout, qint64 maxBytes,
                              const QByteArray& bodyHash, std::function<bool(const char*, qint64)> bodyWriter,
                              const QString& bodyFile, std::optional<qint64> fileBytes) {
    HttpRequest request;
    request.method = method;
    request.url = QUrl(baseUrl_ + path, QUrl::StrictMode);
    if (!contentType.isEmpty()) {
        request.headers.emplace_back("Content-Type", contentType);
    }
    // Stays 0 for an unsigned request; signed ones start at 1, because the counter is raised
    // before it is read.
    quint64 sequence = 0;
    if (session_) {
        // Signed, never the key itself: method, path, a number never used before, and the body's hash.
        const QByteArray hash = bodyHash.isEmpty() ? peerSha256Hex(body) : bodyHash;
        {
            // The lock covers the numbering only, not the sending. With several downloads running,
            // number 6 may reach the host before number 5, which is why pair() allows parallel
            // downloads only to a host with a wide enough window.
            std::lock_guard lock(signing_);
            sequence = ++sequence_;
        }
        // Four lines joined by newlines: method, path, number, body hash. The path is signed as
        // the caller wrote it, without the base URL, so the host has to check against that same
        // text.
        const QByteArray signedText = method + '\n' + path.toUtf8() + '\n' + QByteArray::number(sequence) + '\n' + hash;
        request.headers.emplace_back("Authorization", "Peer " + session_->toLatin1() + ' ' +
                                                          QByteArray::number(sequence) + ' ' + hash + ' ' +
                                                          signatureOf(key_, signedText));
    }
    request.body = body;
    request.timeout = timeout;
    if (fileBytes) {
        // A file moves as fast as the link: it is cut when its bytes stop, not when a fast link would
        // have carried it.
        request.stallTimeout = timeout;
        // The total grows with the size at 8192 bytes a second: a file of 8 MiB gets 8388608 *
        // 1000 / 8192 = 1024000 ms on top of the default 120000 ms. A negative size counts as 0
        // and leaves the base time.
        request.timeout = timeout + std::chrono::milliseconds(std::max<qint64>(0, *fileBytes) * 1000 /
                                                              Timeouts::kSlowestLinkBytesPerSecond);
    }
    request.plainHttpOnNetwork = true;
    request.maxBodyBytes = maxBytes;
    // Noted before the move below, after which bodyWriter can no longer be asked whether it holds
    // a function.
    const bool streamed = static_cast<bool>(bodyWriter);
    request.bodyWriter = std::move(bodyWriter);
    request.bodyFile = bodyFile;
    HttpResponse response;
    try {
        response = http_.send(request);
    } catch (const AnswerTooLong& error) {
        throw PeerBeyondLimits(error.message());
    } catch (const TimeoutError& error) {
        // PeerLinkStalled is itself a TimeoutError, so a caller that catches only the base type
        // still gets both cases.
        if (answered_) {
            // The other device answered before: the link (or the device) stopped, the address is right.
            throw PeerLinkStalled(error.message());
        }
        throw;
    }
    // Set for any answer, refusals included, and before the signature is looked at: it says only
    // that something answered at this address.
    answered_ = true;
    if (session_) {
        checkSigned(response, sequence, streamed);
    }
    return response;
}

// Rebuilds the text the host must have signed. The request's number ties the answer to this one
// request, so the answer to number 5 does not pass for number 6, and the leading "answer" keeps it
// distinct from a request's text, which starts with a method.
void PeerClient::checkSigned(const HttpResponse& response, quint64 sequence, bool streamed) const {
    const QByteArray signedText =
        "answer\n" + QByteArray::number(sequence) + '\n' + QByteArray::number(response.status) + '\n' +
        // A file is signed as empty; a refusal of one with its body.
        peerSha256Hex(streamed && response.status == 200 ? QByteArray() : response.body);
    if (!constantTimeEquals(response.header("x-peer-mac"), signatureOf(key_, signedText))) {
        if (response.status < 200 || response.status > 299) {
            // A refusal all the same (a host that was closed and opened again no longer knows the session
            // and cannot sign), but nothing it says is taken.
            throw PeerUnsignedAnswer(response.status);
        }
        // A success whose signature does not hold: nothing of it is taken, and the user is told so.
        throw PeerAnswerRefused();
    }
}

// Turns an answer into a JSON object or an exception. Any status from 200 to 299 counts as
// success; for others at most 4096 bytes of the body go into the PeerException. Depth and parse
// budget bound the tree that is built.
Json PeerClient::decode(const HttpResponse& response) const {
    if (response.status < 200 || response.status > 299) {
        throw PeerException(response.status, QString::fromUtf8(response.body.left(4096)));
    }
    Json json =
        parsePeerJson(std::string_view(response.body.constData(), static_cast<size_t>(response.body.size())),
                      limits_.jsonDepth, limits_.parseBudget);
    if (!json.is_object()) {
        throw FormatError("The other device answered something that is not a JSON object");
    }
    return json;
}

HttpResponse PeerClient::postRaw(const QString& path, const Json& body, qint64 maxBytes) {
    return send("POST", path, QByteArray::fromStdString(toJsonText(body)), "application/json", timeouts_.json,
                maxBytes);
}

Json PeerClient::post(const QString& path, const Json& body) {
    return decode(postRaw(path, body, limits_.json));
}

PeerInfo PeerClient::info() {
    return PeerInfo::fromJson(
        decode(send("GET", QStringLiteral("/peer/info"), {}, {}, timeouts_.json, limits_.json)));
}

QString PeerClient::pair(const QString& code, const QString& account, const QString& role) {
    // Without a session send() neither signs nor checks, which the pairing requests rely on.
    // Pairing again also forgets the former host's announcement and the file sizes it named.
    session_.reset();
    host_ = PeerHostAnnouncement{};
    blobFetchesAtOnce_ = 1;
    {
        std::lock_guard lock(filesMutex_);
        hostNamesFiles_ = false;
        namedFiles_.clear();
    }
    PeerPairing pairing(PeerPairing::Side::client, code);
    const Json answer = post(QStringLiteral("/peer/pair"),
                             Json{{"protocol", peerProtocolVersion},
                                  {"proofs", kPeerProofVersion},
                                  {"pake", pairing.message().toHex().toStdString()},
                                  {"account", account.toStdString()},
                                  {"role", role.toStdString()}});
    // A missing member and one that is not text both read as empty, so the checks below treat them
    // alike.
    const auto text = [&](const char* key) {
        const auto found = answer.find(key);
        return found != answer.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                           : QString();
    };
    const auto proofs = answer.find("proofs");
    if (proofs == answer.end() || !proofs->is_number_integer() || proofs->get<qint64>() != kPeerProofVersion) {
        // A host whose proof would not cover its role: what it may receive could not be told.
        throw PeerIncompatible();
    }
    PeerHostAnnouncement announced;
    announced.session = text("session");
    announced.orgId = text("org_id");
    announced.deviceName = text("device_name");
    announced.account = text("account");
    announced.role = text("role");
    const auto window = answer.find("signed_window");
    // A window that is missing, negative, no integer or above kPeerSignedWindow becomes 0, which
    // further down means one download at a time.
    announced.signedWindow = window != answer.end() && window->is_number_integer() &&
                                     window->get<qint64>() >= 0 && window->get<qint64>() <= kPeerSignedWindow
                                 ? static_cast<int>(window->get<qint64>())
                                 : 0;
    const QByteArray hostProof = QByteArray::fromHex(text("proof").toLatin1());
    // A host that cannot prove it knows the code is refused like a wrong code: nothing more is sent.
    const auto refuse = [] { return PeerException(403, QStringLiteral("the other device did not prove the code")); };
    const QByteArray session = announced.session.toLatin1();
    // The id travels in the Authorization header, where spaces separate the fields, so it may hold
    // none. Comparing it with its Latin-1 round trip refuses an id with characters that toLatin1()
    // would replace, since the header would then carry a different id from the one announced.
    if (session.isEmpty() || session.size() > 200 || session.contains(' ') || announced.orgId.isEmpty() ||
        announced.session != QString::fromLatin1(session)) {
        throw refuse();
    }
    try {
        // Has to come before proofOf() and sessionKey(), which work on the completed exchange. A
        // host message that cannot be used is reported like a wrong code.
        pairing.complete(QByteArray::fromHex(text("pake").toLatin1()));
    } catch (const FormatError&) {
        throw refuse();
    }
    // The proof is recomputed over the fields as they were read into `announced`, so they must all
    // be filled in before this point.
    if (!constantTimeEquals(hostProof, pairing.proofOf(PeerPairing::Side::host, peerHostProofContext(announced)))) {
        throw refuse();
    }
    // Ties this device's proof to the session, its account and role, and the organisation the host
    // has just proved.
    const QByteArray clientContext = peerClientProofContext(announced.session, account, role, announced.orgId);
    const QByteArray key = pairing.sessionKey();
    // Sent while session_ is still unset, so send() adds no signature and checks none. The answer
    // is checked by hand below, with the new key and the fixed kPeerConfirmSequence in place of a
    // counted number.
    const HttpResponse confirmed =
        send("POST", QStringLiteral("/peer/confirm"),
             QByteArray::fromStdString(toJsonText(
                 Json{{"session", session.toStdString()},
                      {"proof", pairing.proofOf(PeerPairing::Side::client, clientContext).toHex().toStdString()}})),
             "application/json", timeouts_.json, limits_.unpaired * 4);
    // The host confirms with the session's key: nobody between the two can say "paired" for it.
    const QByteArray signedText = "answer\n" + QByteArray::number(kPeerConfirmSequence) + '\n' +
                                  QByteArray::number(confirmed.status) + '\n' + peerSha256Hex(confirmed.body);
    if (!constantTimeEquals(confirmed.header("x-peer-mac"), signatureOf(key, signedText))) {
        if (confirmed.status < 200 || confirmed.status > 299) {
            throw PeerException(confirmed.status, QString::fromUtf8(confirmed.body.left(4096)));
        }
        throw PeerAnswerRefused();
    }
    const Json paired = decode(confirmed);
    // Only the JSON value true is accepted; a missing member, 1 or "true" is refused.
    if (paired.value("paired", Json()) != Json(true)) {
        throw refuse();
    }
    // The device id comes with the confirmation, after the host's proof was checked, so it is the
    // signature of this answer that covers it. Without one, the announcement keeps its default.
    if (const auto device = paired.find("device"); device != paired.end() && device->is_string()) {
        announced.device = peerSafeDeviceId(QString::fromStdString(device->get<std::string>()));
    }
    // The session is stored only after every check has passed: an exception anywhere above leaves
    // the client unpaired. The counter restarts with the new key, so the first signed request is
    // number 1.
    session_ = announced.session;
    key_ = key;
    sequence_ = 0;
    host_ = announced;
    // A host that takes requests out of order gets a few file downloads at once.
    blobFetchesAtOnce_ = announced.signedWindow >= kMaxBlobFetchesAtOnce * 2 ? kMaxBlobFetchesAtOnce : 1;
    return announced.orgId;
}

// Uses postRaw() instead of post() so that no JSON tree is built for a long manifest; the status
// check of decode() is therefore repeated here. `knowledge` is filled while parsing, so it may
// hold part of the rows when this raises.
PeerManifest PeerClient::manifest(PeerManifest* knowledge) {
    const HttpResponse response = postRaw(QStringLiteral("/peer/manifest"), Json::object(), limits_.json);
    if (response.status < 200 || response.status > 299) {
        throw PeerException(response.status, QString::fromUtf8(response.body.left(4096)));
    }
    PeerManifest manifest;
    ManifestReader reader(manifest, limits_.manifestEntries, limits_.jsonDepth, knowledge);
    const bool parsed = Json::sax_parse(response.body.constData(), response.body.constData() + response.body.size(),
                                        &reader);
    if (!parsed && reader.beyondLimits()) {
        throw PeerBeyondLimits(reader.failure());
    }
    // Well-formed JSON without a "manifest" object leaves failure() empty and gets the general
    // message; otherwise the reader's own reason is reported.
    if (!parsed || !reader.found()) {
        throw FormatError(reader.failure().isEmpty() ? QStringLiteral("The other device sent no manifest")
                                                     : reader.failure());
    }
    return manifest;
}

// Returns the rows in the host's order, not in the order of `keys`, and possibly fewer than were
// asked for.
std::vector<PeerRow> PeerClient::rows(const std::vector<PeerKey>& keys) {
    Json list = Json::array();
    for (const PeerKey& key : keys) {
        list.push_back(key.text().toStdString());
    }
    const Json answer = post(QStringLiteral("/peer/rows"), Json{{"keys", std::move(list)}});
    std::vector<PeerRow> rows;
    const auto found = answer.find("rows");
    if (found == answer.end() || !found->is_array()) {
        throw FormatError("The other device sent no rows");
    }
    // Only what was asked for, once: anything else the host sends is dropped unread.
    std::unordered_set<std::string> asked;
    for (const PeerKey& key : keys) {
        asked.insert(key.text().toStdString());
    }
    QStringList files;
    for (const Json& item : *found) {
        PeerRow row = PeerRow::fromJson(item);
        // The text "table|id" must match what PeerKey::text() gives. erase() returns 1 for the
        // first row of a key and 0 for a repeated or unrequested one, so one set does both checks.
        if (asked.erase(row.table.toStdString() + '|' + row.id.toStdString()) == 1) {
            if (sync_tables::fileTable(row.table.toStdString()) != nullptr) {
                // Only the hashes of rows that are kept are collected, and they are read before
                // the row is moved into the result.
                const auto hash = row.data.find(std::string(sync_tables::kContentHashColumn));
                if (hash != row.data.end() && hash->is_string()) {
                    files.append(QString::fromStdString(hash->get<std::string>()));
                }
            }
            rows.push_back(std::move(row));
        }
    }
    // The sizes of the files of these rows, as far as the host names them.
    noteFileSizes(answer, files);
    return rows;
}

// Only the status matters to the result; nothing is read from the answer's members. Any failure
// other than a 404 goes on to the caller.
bool PeerClient::count(const std::vector<PeerRow>& rows, const QString& device, bool more) {
    Json list = Json::array();
    for (const PeerRow& row : rows) {
        list.push_back(row.toJson());
    }
    try {
        post(QStringLiteral("/peer/count"),
             Json{{"rows", std::move(list)}, {"device", device.toStdString()}, {"more", more}});
    } catch (const PeerException& answer) {
        if (answer.statusCode() == 404) {
            return false;  // a host that does not count ahead
        }
        throw;
    }
    return true;
}

// Returns the host's "applied" number, or 0 when it is missing or null. An empty `device` is left
// out of the request altogether.
int PeerClient::apply(const std::vector<PeerRow>& rows, const QString& device, std::vector<PeerKey>* taken) {
    Json list = Json::array();
    for (const PeerRow& row : rows) {
        list.push_back(row.toJson());
    }
    Json body{{"rows", std::move(list)}};
    if (!device.isEmpty()) {
        body["device"] = device.toStdString();
    }
    const Json answer = post(QStringLiteral("/peer/apply"), body);
    if (taken != nullptr) {
        // Only keys of the rows sent count: the host can name no other version of this device's.
        QSet<QString> sent;
        for (const PeerRow& row : rows) {
            sent.insert(row.table + QLatin1Char('|') + row.id);
        }
        const auto list = answer.find("taken");
        if (list != answer.end() && list->is_array()) {
            for (const Json& item : *list) {
                if (item.is_string()) {
                    const QString text = QString::fromStdString(item.get<std::string>());
                    // remove() succeeds once per key, so a key the host repeats is added once, and
                    // only text equal to a key sent here reaches PeerKey::parse().
                    if (sent.remove(text)) {
                        taken->push_back(PeerKey::parse(text));
                    }
                }
            }
        }
    }
    const auto applied = answer.find("applied");
    return applied == answer.end() || applied->is_null() ? 0
                                                         : static_cast<int>(peerInteger(*applied, "applied"));
}

bool PeerClient::taken(const std::vector<PeerKey>& keys) {
    // Also true for a host already found not to listen: there is nothing left to tell it, which is
    // not a failure.
    if (keys.empty() || !hostHearsTaken_) {
        return true;
    }
    Json list = Json::array();
    for (const PeerKey& key : keys) {
        list.push_back(key.text().toStdString());
    }
    // The request's failures become the return value, so this call does not break off an exchange
    // whose rows are already written here. PeerException is caught first to tell a 404 from other
    // refusals.
    try {
        post(QStringLiteral("/peer/taken"), Json{{"keys", std::move(list)}});
    } catch (const PeerException& answer) {
        if (answer.statusCode() != 404) {
            return false;
        }
        hostHearsTaken_ = false;  // an older host, which keeps its bases by a rule of its own
    } catch (const std::exception&) {
        return false;  // not told: nothing of the answer is used, and the rows here stand as written
    }
    return true;
}

QSet<QString> PeerClient::blobsMissingThere(const QStringList& hashes, const QList<qint64>& sizes) {
    QSet<QString> missing;
    // The sizes are sent only if there is exactly one for each hash; with any other count the
    // question goes out without them.
    const bool announcing = !sizes.isEmpty() && sizes.size() == hashes.size();
    // Asked in chunks: each answer looks at a bounded number of files, whatever the number of photos.
    for (qsizetype start = 0; start < hashes.size(); start += kHashesPerRequest) {
        Json list = Json::array();
        for (const QString& hash : hashes.mid(start, kHashesPerRequest)) {
            list.push_back(hash.toStdString());
        }
        Json question{{"hashes", std::move(list)}};
        if (announcing) {
            Json told = Json::array();
            for (const qint64 size : sizes.mid(start, kHashesPerRequest)) {
                told.push_back(size);
            }
            question["sizes"] = std::move(told);
        }
        const Json answer = post(QStringLiteral("/peer/blobs-missing"), question);
        noteFileSizes(answer, hashes.mid(start, kHashesPerRequest));
        const auto found = answer.find("missing");
        if (found != answer.end() && found->is_array()) {
            for (const Json& item : *found) {
                if (item.is_string()) {
                    missing.insert(QString::fromStdString(item.get<std::string>()));
                }
            }
        }
    }
    return missing;
}

// Holds the whole file in memory and, like getBlobInto(), uses up the size the host named for it.
QByteArray PeerClient::getBlob(const QString& hash) {
    QByteArray bytes;
    getBlobInto(hash, [&](const char* data, qint64 size) { bytes.append(data, static_cast<qsizetype>(size)); });
    return bytes;
}

void PeerClient::noteFileSizes(const Json& answer, const QStringList& hashes) {
    const auto named = answer.find(kPeerFileSizes);
    if (named == answer.end()) {
        return;  // a host that names no sizes
    }
    if (!named->is_object()) {
        throw FormatError(QStringLiteral("The other device named the sizes of its files in no object"));
    }
    // One pass over what the host named (the object's look-ups would each go through it all).
    const QSet<QString> asked(hashes.begin(), hashes.end());
    // Gathered apart first: a bad size anywhere in the answer raises before namedFiles_ is
    // touched, so no half of an answer is kept.
    std::map<QString, qint64> sizes;
    for (const auto& [key, size] : named->items()) {
        if (!size.is_number_integer() || size.get<qint64>() < 0) {
            throw FormatError(
                QStringLiteral("The other device named no size for the file %1").arg(QString::fromStdString(key)));
        }
        const QString hash = QString::fromStdString(key);
        if (asked.contains(hash)) {
            sizes.emplace(hash, size.get<qint64>());
        }
    }
    std::lock_guard lock(filesMutex_);
    // Set even when the host named none of these files. From here until the next pair(), a file
    // without a named size is refused in getBlobInto() without a request.
    hostNamesFiles_ = true;
    for (const auto& [hash, size] : sizes) {
        // Named again (with another row), the smaller size stands.
        const auto [entry, added] = namedFiles_.emplace(hash, size);
        if (!added) {
            entry->second = std::min(entry->second, size);
        }
    }
}

void PeerClient::getBlobInto(const QString& hash, const std::function<void(const char*, qint64)>& write) {
    // The host's word on this file, spent by this download.
    std::optional<qint64> named;
    {
        // Look-up and removal share one lock, so two threads wanting the same file cannot both
        // spend one entry. It is spent before the request, so after a failed download the host
        // must name the file again.
        std::lock_guard lock(filesMutex_);
        if (hostNamesFiles_) {
            const auto found = namedFiles_.find(hash);
            if (found == namedFiles_.end()) {
                throw PeerException(404, QStringLiteral("the other device did not name the file %1").arg(hash));
            }
            named = found->second;
            namedFiles_.erase(found);
        }
    }
    if (named && *named > limits_.blob) {
        throw PeerBeyondLimits(
            QStringLiteral("The other device named the file %1 larger than %2 bytes").arg(hash).arg(limits_.blob));
    }
    // A named size was checked against the limit above, so the bound never exceeds limits_.blob.
    const qint64 bound = named.value_or(limits_.blob);
    const auto refuseLonger = [&] {
        if (named) {
            throw PeerFileBeyondAnnounced(
                QStringLiteral("The file %1 is longer than the %2 bytes named").arg(hash).arg(*named));
        }
        throw PeerBeyondLimits(QStringLiteral("The file %1 is longer than %2 bytes").arg(hash).arg(limits_.blob));
    };
    // Keeps an exception thrown by `write` while the transfer is being stopped, so that the caller
    // gets that error and not the one the stopped transfer raises.
    std::exception_ptr failure;
    qint64 received = 0;
    bool tooLong = false;
    HttpResponse response;
    try {
        // An empty file is read with a limit of one byte: no limit at all is none.
        response = send("GET", QStringLiteral("/peer/blobs/") + hash, {}, {}, timeouts_.blob,
                        std::max<qint64>(bound, 1), {}, [&](const char* data, qint64 size) {
                            // Counted before writing: with 1000 bytes named and two pieces of 600,
                            // the first is written and the second brings the count to 1200 and is
                            // dropped whole. `write` may thus have received part of a file when
                            // this raises, and the caller has to discard it.
                            received += size;
                            if (received > bound) {
                                tooLong = true;  // not one byte past the bound is written
                                return false;
                            }
                            try {
                                write(data, size);
                                return true;
                            } catch (...) {
                                failure = std::current_exception();
                                return false;
                            }
                        },
                        {}, bound);
    } catch (const PeerBeyondLimits&) {
        refuseLonger();
    } catch (...) {
        if (failure) {
            std::rethrow_exception(failure);
        }
        if (tooLong) {
            refuseLonger();
        }
        throw;
    }
    // Exactly 200, the one status for which checkSigned() takes a streamed body as signed empty.
    if (response.status != 200) {
        throw PeerException(response.status, QString::fromUtf8(response.body.left(4096)));
    }
}

void PeerClient::putBlob(const QString& hash, const QByteArray& bytes) {
    // The signature names `hash` as the hash of the body without computing it, so `bytes` must be
    // the content of that hash. 200 and 201 both count as stored.
    const HttpResponse response = send("PUT", QStringLiteral("/peer/blobs/") + hash, bytes,
                                       "application/octet-stream", timeouts_.blob, limits_.json, hash.toLatin1(), {},
                                       {}, bytes.size());
    if (response.status != 200 && response.status != 201) {
        throw PeerException(response.status, QString::fromUtf8(response.body.left(4096)));
    }
}

void PeerClient::putBlobFile(const QString& hash, const QString& path) {
    // The body argument is empty because the content comes from `path`, so the hash has to be
    // passed along or the signature would cover zero bytes. The size read here only sets the time
    // allowed; one of 0 leaves the base time.
    const HttpResponse response = send("PUT", QStringLiteral("/peer/blobs/") + hash, {}, "application/octet-stream",
                                       timeouts_.blob, limits_.json, hash.toLatin1(), {}, path, QFileInfo(path).size());
    if (response.status != 200 && response.status != 201) {
        throw PeerException(response.status, QString::fromUtf8(response.body.left(4096)));
    }
}

// Tells the host the exchange is over and returns its "linked_pdfs" number, 0 when it is missing
// or null.
int PeerClient::finish() {
    const Json answer = post(QStringLiteral("/peer/finish"), Json::object());
    const auto linked = answer.find("linked_pdfs");
    return linked == answer.end() || linked->is_null()
               ? 0
               : static_cast<int>(peerInteger(*linked, "linked_pdfs"));
}

// The flag is atomic and shared with http_, so another thread can set it while a request blocks.
// It is not cleared again here, not even by pair(), so going on needs a new client.
void PeerClient::close() {
    closed_->store(true);
}

}  // namespace tobrin
