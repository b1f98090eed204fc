/*
 * Speaks the sync server's HTTP interface, one method per request. A method builds its path and
 * body, send adds the headers, limits and timeouts, and decode turns a 2xx answer into a JSON
 * object that the result types read. The blob methods skip decode and judge the status themselves,
 * because their bodies are not JSON. Errors leave as exceptions: SyncApiException for a status,
 * FormatError for an unreadable answer. The token is the state that changes between calls, and a
 * caller who gets a new one must set it before the next request.
 */
#include "features/sync/data/sync_api_client.h"

#include "features/sync/data/wire_json.h"

namespace tobrin {

namespace {

QString stripOneTrailingSlash(const QString& url) {
    return url.endsWith(QLatin1Char('/')) ? url.chopped(1) : url;
}

Json text(const QString& value) {
    return Json(value.toStdString());
}

// The server's sign-in cookie as "name=value": the one name, and a value of letters, digits and dots only
// (nothing else is stored or sent back).
bool isDeviceCookie(const QString& cookie) {
    static const QString prefix = QStringLiteral("tobrin_device=");
    // The prefix has 14 characters, so the value may have 1 to 498 of them. Because a semicolon, a
    // space or a line break fails the loop below, the text can be placed in a Cookie header as a
    // single pair.
    if (!cookie.startsWith(prefix) || cookie.size() <= prefix.size() || cookie.size() > 512) {
        return false;
    }
    for (qsizetype i = prefix.size(); i < cookie.size(); ++i) {
        const QChar c = cookie[i];
        if (!(c.isDigit() || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'.')) {
            return false;
        }
    }
    return true;
}

// The platform word of device registrations.
constexpr const char* kPlatform = "linux";

}  // namespace

// The status and the body are kept beside the message, because callers decide by them: SyncService
// treats 409 as a conflict and 422 as a refused INN.
SyncApiException::SyncApiException(int statusCode, const QString& body)
    : AppError(QStringLiteral("SyncApiException(%1): %2").arg(statusCode).arg(body)),
      statusCode_(statusCode),
      body_(body) {}

SyncApiClient::SyncApiClient(const QString& baseUrl, std::optional<QString> token, SyncApiTimeouts timeouts,
                             std::shared_ptr<std::atomic_bool> abortFlag)
    : baseUrl_(stripOneTrailingSlash(baseUrl)),
      client_(std::move(abortFlag)),
      timeouts_(timeouts),
      token_(std::move(token)) {}

// Makes a value fit into one path segment. The slash is encoded by default and the dot on request,
// so "a/b.c" becomes "a%2Fb%2Ec" and cannot add or climb a level of the path.
QString SyncApiClient::segment(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value, QByteArray(), QByteArrayLiteral(".")));
}

// A text that parses is not yet an address: "myserver/auth/login" is a valid relative URL but has
// neither scheme nor host. It is refused here, before a request is made, with the base address in
// the error.
QUrl SyncApiClient::endpoint(const QString& path) const {
    const QUrl url(baseUrl_ + path, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        throw InvalidServerAddress(QStringLiteral("Not a valid server address: %1").arg(baseUrl_), baseUrl_, false);
    }
    return url;
}

// The one way out to the network for every method here. It returns the answer whatever its status,
// so the caller has to judge that, through decode or by itself.
HttpResponse SyncApiClient::send(const QByteArray& method, const QString& path, Headers headers,
                                 const QByteArray& body, std::chrono::milliseconds timeout,
                                 std::chrono::milliseconds stall,
                                 std::function<bool(const char*, qint64)> bodyWriter,
                                 std::vector<std::pair<QByteArray, QByteArray>> extraHeaders) const {
    HttpRequest request;
    // Moved before the limit is chosen, which is why the choice below asks request.bodyWriter and
    // not the parameter.
    request.bodyWriter = std::move(bodyWriter);
    // Every answer is bounded: one that is read whole by the JSON limit, a file streamed to disk by the
    // file limit (a declared length past it is refused before any byte of the body).
    request.maxBodyBytes = request.bodyWriter ? limits_.blob : limits_.json;
    request.method = method;
    request.url = endpoint(path);
    request.timeout = timeout;
    request.stallTimeout = stall;
    request.body = body;
    if (headers == Headers::json) {
        request.headers.emplace_back("Content-Type", "application/json");
    }
    // Without a token the header is left out altogether, as in a login or signup that has no
    // session yet.
    if (token_) {
        request.headers.emplace_back("Authorization", "Bearer " + token_->toUtf8());
    }
    if (headers == Headers::upload) {
        request.headers.emplace_back("Content-Type", "application/octet-stream");
    }
    for (auto& header : extraHeaders) {
        request.headers.push_back(std::move(header));
    }
    try {
        return client_.send(request);
    } catch (const AnswerTooLong&) {
        throw SyncAnswerTooLarge(QStringLiteral("%1 %2: the server's answer is longer than %3 bytes")
                                     .arg(QString::fromLatin1(method), path)
                                     .arg(request.maxBodyBytes));
    }
}

// Accepts any 2xx status but insists on a JSON object, so the readers of the answer can look up
// members without checking its type. The status comes first: an error page that is not JSON is
// still reported with its status and text.
Json SyncApiClient::decode(const HttpResponse& response) {
    if (response.status < 200 || response.status > 299) {
        throw SyncApiException(response.status, QString::fromUtf8(response.body));
    }
    if (response.body.trimmed().isEmpty()) {
        throw FormatError("The server's answer is empty");
    }
    Json json = parseWireJson(response.body);
    if (!json.is_object()) {
        throw FormatError("The server's answer is not a JSON object");
    }
    return json;
}

// The flag only decides whether a JSON content type is sent along; the request has no body either
// way, and the answer must be a JSON object in both cases.
Json SyncApiClient::get(const QString& path, bool json) const {
    return decode(send("GET", path, json ? Headers::json : Headers::plain, {}, timeouts_.request));
}

Json SyncApiClient::post(const QString& path, const Json& body) const {
    return decode(
        send("POST", path, Headers::json, QByteArray::fromStdString(toJsonText(body)), timeouts_.request));
}

// For requests whose path says everything. The answer is still decoded, so even clearCompanyLogo,
// which ignores the content, fails on an error status or an empty answer.
Json SyncApiClient::postEmpty(const QString& path) const {
    return decode(send("POST", path, Headers::json, {}, timeouts_.request));
}

SignupResponse SyncApiClient::signup(const QString& email) const {
    return SignupResponse::fromJson(post("/auth/signup", Json{{"email", text(email)}}));
}

AuthSession SyncApiClient::login(const QString& email, const QString& password, const QString& deviceCookie) const {
    std::vector<std::pair<QByteArray, QByteArray>> cookie;
    // A stored cookie that does not have the expected form is left out, and the login goes on
    // without it.
    if (isDeviceCookie(deviceCookie)) {
        cookie.emplace_back("Cookie", deviceCookie.toLatin1());
    }
    const HttpResponse response =
        send("POST", "/auth/login", Headers::json,
             QByteArray::fromStdString(toJsonText(Json{{"email", text(email)}, {"password", text(password)}})),
             timeouts_.request, {}, {}, std::move(cookie));
    AuthSession session = AuthSession::fromJson(decode(response));
    const QByteArray setCookie = response.header("set-cookie");
    // Only the pair before the first semicolon counts: "tobrin_device=ab.12; Path=/" gives
    // "tobrin_device=ab.12". Anything isDeviceCookie rejects leaves session.deviceCookie as
    // fromJson made it.
    const QString offered = QString::fromLatin1(setCookie.left(setCookie.indexOf(';')));
    if (isDeviceCookie(offered)) {
        session.deviceCookie = offered;
    }
    return session;
}

// Creates the organisation and its first user and returns their ids only. It gives no session, so
// the caller has to log in afterwards.
OrganizationRegistration SyncApiClient::registerOrganization(const QString& bootstrapToken,
                                                             const QString& email, const QString& orgName,
                                                             const QString& password) const {
    Json body = Json::object();
    body["org_name"] = text(orgName);
    body["email"] = text(email);
    body["password"] = text(password);
    body["bootstrap_token"] = text(bootstrapToken);
    const Json answer = post("/auth/register", body);
    return {wire::requiredText(answer, "org_id", "register"),
            wire::requiredText(answer, "user_id", "register")};
}

// Needs the token of a login or selection. The answer is read as a session again, since it brings
// the device's own token and id.
AuthSession SyncApiClient::registerDevice(const QString& name) const {
    return AuthSession::fromJson(post("/auth/devices", Json{{"name", text(name)}, {"platform", kPlatform}}));
}

AuthSession SyncApiClient::selectCompany(const QString& orgId) const {
    return AuthSession::fromJson(post("/auth/select-company", Json{{"org_id", text(orgId)}}));
}

AccountInfo SyncApiClient::accountInfo() const {
    return AccountInfo::fromJson(get("/auth/account", false));
}

AccountInfo SyncApiClient::changePassword(const QString& newPassword) const {
    return AccountInfo::fromJson(post("/auth/change-password", Json{{"new_password", text(newPassword)}}));
}

AuthSession SyncApiClient::joinByInn(const QString& inn) const {
    return AuthSession::fromJson(post("/auth/join/request", Json{{"inn", text(inn)}}));
}

AuthSession SyncApiClient::joinByInvite(const QString& code) const {
    return AuthSession::fromJson(post("/auth/join/invite", Json{{"code", text(code)}}));
}

// Contact details and INN are sent only when they hold something; an empty text is treated like a
// missing one, so the server never sees a blank INN. Of the answer, the account id may be missing,
// while the organisation and user ids must be there.
CompanyCreation SyncApiClient::createCompany(const std::optional<QString>& contactEmail,
                                             const std::optional<QString>& contactPhone,
                                             const std::optional<QString>& inn, const QString& name) const {
    Json body = Json::object();
    body["name"] = text(name);
    if (inn && !inn->isEmpty()) {
        body["inn"] = text(*inn);
    }
    if (contactPhone && !contactPhone->isEmpty()) {
        body["contact_phone"] = text(*contactPhone);
    }
    if (contactEmail && !contactEmail->isEmpty()) {
        body["contact_email"] = text(*contactEmail);
    }
    const Json answer = post("/auth/companies", body);
    return {wire::optionalText(answer, "account_id", "createCompany"),
            wire::requiredText(answer, "org_id", "createCompany"),
            wire::requiredText(answer, "user_id", "createCompany")};
}

CompanySummary SyncApiClient::updateCompanyProfile(const Json& fields) const {
    return CompanySummary::fromJson(post("/auth/company/profile", fields));
}

// Takes the hash of a picture, not its bytes, and returns the hash the server now names, or
// nothing if it names none.
std::optional<QString> SyncApiClient::setCompanyLogo(const QString& contentHash) const {
    const Json answer = post("/auth/company/logo", Json{{"content_hash", text(contentHash)}});
    return wire::optionalText(answer, "logo_content_hash", "setCompanyLogo");
}

void SyncApiClient::clearCompanyLogo() const {
    (void)postEmpty("/auth/company/logo/delete");
}

ApprovalRequest SyncApiClient::sendForApproval(const QString& documentId) const {
    const Json answer = postEmpty("/auth/documents/" + segment(documentId) + "/send-for-approval");
    return {wire::optionalText(answer, "notified_email", "sendForApproval"),
            wire::requiredText(answer, "status", "sendForApproval")};
}

QList<PendingReviewDocument> SyncApiClient::pendingReview() const {
    const Json answer = get("/auth/documents/pending-review");
    QList<PendingReviewDocument> documents;
    const auto list = answer.find("documents");
    // A missing or null list means that nothing waits for review. Any other type is an error, so
    // that a malformed answer is not shown as an empty list.
    if (list == answer.end() || list->is_null()) {
        return documents;
    }
    if (!list->is_array()) {
        throw FormatError("pendingReview: \"documents\" must be a list");
    }
    for (const Json& element : *list) {
        documents.append(PendingReviewDocument::fromJson(element));
    }
    return documents;
}

QString SyncApiClient::decideReview(const QString& documentId, bool approve,
                                    const std::optional<QString>& comment) const {
    Json body = Json::object();
    body["approve"] = approve;
    // The comment is always a member of the body, null when there is none, unlike the optional
    // fields of createCompany, which are left out.
    body["comment"] = comment ? text(*comment) : Json();
    const Json answer = post("/auth/documents/" + segment(documentId) + "/review", body);
    return wire::requiredText(answer, "status", "decideReview");
}

PushResponse SyncApiClient::push(const std::vector<PushEvent>& events) const {
    // {"events": [each event's toJson()]}, written event by event without copying the rows' values into
    // one document: an event's text is toJson()'s with a null "data" (its last member), whose null is
    // replaced by the row's own text.
    static const std::string kNullData = R"("data":null})";
    std::string body = R"({"events":[)";
    for (std::size_t i = 0; i < events.size(); ++i) {
        const PushEvent& event = events[i];
        if (i > 0) {
            body += ',';
        }
        // Copies everything but the data, so a large row is not duplicated just to write the few
        // fields before it.
        const PushEvent head{event.table, event.id, event.operation, event.baseRev, Json()};
        const std::string text = toJsonText(head.toJson());
        // The shortcut holds only while "data" is the last member and is written as null. If the
        // text ends otherwise, the event is written whole, which is slower but gives the same
        // content.
        if (!text.ends_with(kNullData)) {
            body += toJsonText(event.toJson());
            continue;
        }
        // The text ends in "data":null} and losing five characters leaves it at "data": with the
        // colon last. A row {"x":1} and the closing brace then make "data":{"x":1}}.
        body.append(text, 0, text.size() - 5);  // without "null}"
        body += toJsonText(event.data);
        body += '}';
    }
    body += "]}";
    return PushResponse::fromJson(
        decode(send("POST", "/sync/push", Headers::json, QByteArray::fromStdString(body), timeouts_.request)));
}

// Fetches one page of changes, with a limit of 500. Going on to the next page is up to the caller,
// who passes the new cursor; 0 starts from the beginning.
PullResponse SyncApiClient::pull(qint64 cursor) const {
    Json body = Json::object();
    body["cursor"] = cursor;
    body["limit"] = 500;
    return PullResponse::fromJson(post("/sync/pull", body));
}

QStringList SyncApiClient::ownedDocumentIds() const {
    const Json answer = get("/sync/owned-document-ids");
    // Only a list means an answer: a missing list would read as "owns nothing" and let the cleanup remove
    // every synchronised document.
    const auto ids = answer.find("ids");
    if (ids == answer.end() || !ids->is_array()) {
        throw FormatError("ownedDocumentIds: \"ids\" must be a list");
    }
    QStringList result;
    for (const Json& id : *ids) {
        // One bad id fails the whole list. Skipping it would make its document look like one the
        // account does not own, with the same result as a missing list.
        if (!id.is_string()) {
            throw FormatError("ownedDocumentIds: every id must be a text");
        }
        result.append(QString::fromStdString(id.get<std::string>()));
    }
    return result;
}

// Only 200 and 404 answer the question. Any other status throws, so that a server error is not
// taken for a missing blob and does not start an upload.
bool SyncApiClient::blobExists(const QString& hash) const {
    const HttpResponse response =
        send("HEAD", "/blobs/" + segment(hash), Headers::plain, {}, timeouts_.request);
    if (response.status == 200) {
        return true;
    }
    if (response.status == 404) {
        return false;
    }
    throw SyncApiException(response.status, QString::fromUtf8(response.body));
}

// Reads the blob whole into memory. With no writer given, send applies the JSON limit to it, so a
// blob that may be larger has to go through getBlobInto.
QByteArray SyncApiClient::getBlob(const QString& hash) const {
    HttpResponse response =
        send("GET", "/blobs/" + segment(hash), Headers::plain, {}, timeouts_.request, timeouts_.blobStall);
    if (response.status != 200) {
        throw SyncApiException(response.status, QString::fromUtf8(response.body));
    }
    return std::move(response.body);
}

// Hands the blob to the writer in pieces, under the larger file limit. An answer of undeclared
// length can pass that limit midway, so the caller must be ready to discard what was already
// written when an exception comes.
void SyncApiClient::getBlobInto(const QString& hash,
                                std::function<bool(const char* data, qint64 size)> write) const {
    const HttpResponse response = send("GET", "/blobs/" + segment(hash), Headers::plain, {}, timeouts_.request,
                                       timeouts_.blobStall, std::move(write));
    if (response.status != 200) {
        throw SyncApiException(response.status, QString::fromUtf8(response.body));
    }
}

// Uploads under the blob timeout instead of the request one, as the time depends on the size. Both
// 200 and 201 count as stored; other 2xx statuses do not.
void SyncApiClient::putBlob(const QString& hash, const QByteArray& bytes) const {
    const HttpResponse response =
        send("PUT", "/blobs/" + segment(hash), Headers::upload, bytes, timeouts_.blob, timeouts_.blobStall);
    if (response.status != 200 && response.status != 201) {
        throw SyncApiException(response.status, QString::fromUtf8(response.body));
    }
}

}  // namespace tobrin
