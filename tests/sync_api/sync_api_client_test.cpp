// The sync API client against the project's own server over loopback HTTP: what each operation sends,
// how answers and failures come back, time-outs, transport failures and the addresses it refuses.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTcpServer>

#include <atomic>
#include <thread>

#include "core/app_error.h"
#include "features/sync/application/sync_api_errors.h"
#include "features/sync/data/sync_api_client.h"
#include "support/local_sync_server.h"
#include "support/test_wait.h"

namespace tobrin {
namespace {

using server::RecordedRequest;
using test::LocalSyncServer;

// The digest as 64 lowercase hex characters. The tests use it as the blob's name in the /blobs/
// path, so it has to be taken from the same bytes that are uploaded.
QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

std::string text(const QString& value) {
    return value.toStdString();
}

class SyncApiClientTest : public ::testing::Test {
  protected:
    // Returns a copy, so a record stays usable after further requests. With an empty log it marks
    // the test as failed and hands back a default record: back() on an empty container would be
    // undefined, and ASSERT_* can't be used in a function that returns a value.
    RecordedRequest last() const {
        const auto requests = server.requests();
        if (requests.empty()) {
            ADD_FAILURE() << "no request recorded";
            return {};
        }
        return requests.back();
    }

    // The request as a line: method, target, the two headers that matter and the body.
    static std::string shape(const RecordedRequest& request) {
        // A missing Content-Type shows as "-". The token is reduced to yes or no because the
        // server issues it at run time, so its text can't stand in an expected literal. The body
        // comes last and unquoted: a request without one ends in "| ", as in "GET /auth/account |
        // type=- | auth=yes | ".
        return request.method + " " + request.target +
               " | type=" + request.header("Content-Type").value_or("-") +
               " | auth=" + (request.header("Authorization") ? "yes" : "no") + " | " + request.body;
    }

    // GoogleTest builds a new fixture for each test, so each one starts with its own server,
    // request log and faults. The exact request counts below depend on that.
    LocalSyncServer server;
};

// One long scenario in which later steps live on earlier ones: the registration gives the login,
// the login the device token, the pushed document the review. Each shape(last()) must stand before
// the next client call, since last() sees just the newest request.
TEST_F(SyncApiClientTest, EveryOperationSendsItsMethodPathHeadersAndBody) {
    SyncApiClient anonymous(server.baseUrl());

    // Accounts without a token: no Authorization header.
    const SignupResponse signup = anonymous.signup("new@example.org");
    EXPECT_EQ(shape(last()),
              R"(POST /auth/signup | type=application/json | auth=no | {"email":"new@example.org"})");
    ASSERT_TRUE(signup.tempPassword);

    const QString code = server.registrationCode();
    const OrganizationRegistration registration =
        anonymous.registerOrganization(code, "admin@example.org", "ООО Ромашка", "admin-pass-1");
    // The body is compared as text, so key order counts too: the code is the first argument but
    // the last key, bootstrap_token.
    EXPECT_EQ(
        shape(last()),
        "POST /auth/register | type=application/json | auth=no | "
        R"({"org_name":"ООО Ромашка","email":"admin@example.org","password":"admin-pass-1","bootstrap_token":")" +
            text(code) + R"("})");

    const AuthSession login = anonymous.login("admin@example.org", "admin-pass-1");
    EXPECT_EQ(
        shape(last()),
        R"(POST /auth/login | type=application/json | auth=no | {"email":"admin@example.org","password":"admin-pass-1"})");
    // Logging in must lead to the same organization and user that the registration created.
    EXPECT_EQ(login.orgId, registration.orgId);
    EXPECT_EQ(login.userId, registration.userId);

    // With a token: "Bearer " + token on every request.
    SyncApiClient client(server.baseUrl(), login.accessToken);
    // The caller passes just the name; "platform":"linux" is added by the client.
    const AuthSession device = client.registerDevice("workstation");
    EXPECT_EQ(
        shape(last()),
        R"(POST /auth/devices | type=application/json | auth=yes | {"name":"workstation","platform":"linux"})");
    // shape() tells only whether the header is there, so its exact value is checked separately.
    EXPECT_EQ(last().header("Authorization"), "Bearer " + text(login.accessToken));
    ASSERT_TRUE(device.deviceId);
    // The same client object goes on with the device's token. The next request proves the change:
    // its header must hold device.accessToken and no longer login.accessToken.
    client.setToken(device.accessToken);

    const AccountInfo info = client.accountInfo();
    EXPECT_EQ(shape(last()), "GET /auth/account | type=- | auth=yes | ");
    EXPECT_EQ(last().header("Authorization"), "Bearer " + text(device.accessToken));
    // ASSERT, because the next line indexes the list.
    ASSERT_EQ(info.companies.size(), 1);
    EXPECT_TRUE(info.companies[0].isAdmin);

    // Both std::nullopt and an empty text leave their key out of the body, so only the name is
    // sent.
    const CompanyCreation bare =
        client.createCompany(std::nullopt, QStringLiteral(""), QStringLiteral(""), "Bare");
    EXPECT_EQ(shape(last()), R"(POST /auth/companies | type=application/json | auth=yes | {"name":"Bare"})");
    EXPECT_FALSE(bare.orgId.isEmpty());

    // Argument order and key order differ: the call takes e-mail, phone, INN and name, while the
    // body lists name, inn, contact_phone and contact_email. Swapped text arguments would compile,
    // and only this comparison would show it.
    const CompanyCreation full = client.createCompany(
        QStringLiteral("office@example.org"), QStringLiteral("+7 900"), QStringLiteral("1234567894"), "Full");
    EXPECT_EQ(
        shape(last()),
        "POST /auth/companies | type=application/json | auth=yes | "
        R"({"name":"Full","inn":"1234567894","contact_phone":"+7 900","contact_email":"office@example.org"})");

    // The inner call finishes before setToken runs, so the selection itself still travels with the
    // device token, and the requests after it use the token from the answer.
    client.setToken(client.selectCompany(registration.orgId).accessToken);
    EXPECT_EQ(shape(last()), R"(POST /auth/select-company | type=application/json | auth=yes | {"org_id":")" +
                                 text(registration.orgId) + R"("})");

    // Empty texts stay in this body, unlike in createCompany: the expected request is the whole
    // profile, with "inn":"" and the other blanks.
    const Json profile = Json{{"name", "ООО Ромашка"},
                              {"inn", ""},
                              {"address", "Москва"},
                              {"phone", ""},
                              {"email", ""},
                              {"website", ""},
                              {"brand_primary_color", "#112233"},
                              {"brand_accent_color", ""}};
    const CompanySummary updated = client.updateCompanyProfile(profile);
    EXPECT_EQ(shape(last()),
              "POST /auth/company/profile | type=application/json | auth=yes | " + toJsonText(profile));
    EXPECT_EQ(updated.address, QStringLiteral("Москва"));

    // The length is given explicitly: one byte \x89 plus the 14 characters of "PNG logo bytes"
    // make 15. A lone 0x89 is not valid UTF-8, so a detour through text on the way up or down
    // would change the bytes and fail the comparisons.
    const QByteArray logo("\x89PNG logo bytes", 15);
    const QString hash = sha256(logo);
    // The upload has to come first: the HEAD and GET below find the blob under this hash only
    // because it was stored here.
    client.putBlob(hash, logo);
    EXPECT_EQ(shape(last()), "PUT /blobs/" + text(hash) + " | type=application/octet-stream | auth=yes | " +
                                 logo.toStdString());
    EXPECT_TRUE(client.blobExists(hash));
    EXPECT_EQ(shape(last()), "HEAD /blobs/" + text(hash) + " | type=- | auth=yes | ");
    EXPECT_EQ(client.getBlob(hash), logo);
    EXPECT_EQ(shape(last()), "GET /blobs/" + text(hash) + " | type=- | auth=yes | ");

    EXPECT_EQ(client.setCompanyLogo(hash), hash);
    EXPECT_EQ(shape(last()),
              R"(POST /auth/company/logo | type=application/json | auth=yes | {"content_hash":")" +
                  text(hash) + R"("})");
    client.clearCompanyLogo();
    // Calls without a body differ in their type: this one, ownedDocumentIds, sendForApproval and
    // pendingReview still announce application/json, while accountInfo, blobExists and getBlob
    // send no Content-Type.
    EXPECT_EQ(shape(last()), "POST /auth/company/logo/delete | type=application/json | auth=yes | ");

    const Json document = Json{{"id", "doc-1"},
                               {"document_type", "defect_report"},
                               {"client_id", "client-1"},
                               {"created_at", "2026-03-01T10:00:00"},
                               {"is_demo", 0},
                               {"rating", 1.5}};
    // A missing base revision is written as "base_rev":null, not left out as the optional company
    // fields are.
    const PushResponse pushed =
        client.push({PushEvent{"documents", "doc-1", "upsert", std::nullopt, document}});
    EXPECT_EQ(
        shape(last()),
        "POST /sync/push | type=application/json | auth=yes | " +
            std::string(
                R"({"events":[{"table":"documents","id":"doc-1","operation":"upsert","base_rev":null,"data":)") +
            toJsonText(document) + "}]}");
    ASSERT_EQ(pushed.results.size(), 1);
    // The number is assigned by the server, as the pushed row has none. The same number must come
    // back in the pending review below.
    EXPECT_EQ(pushed.results[0].serverDocumentNumber, QStringLiteral("DV-2026-000001"));

    // Only the cursor is passed; the limit of 500 comes from the client. Starting at 0, the pull
    // returns the one document pushed above, and its rating must still be the real 1.5.
    const PullResponse pulled = client.pull(0);
    EXPECT_EQ(shape(last()),
              R"(POST /sync/pull | type=application/json | auth=yes | {"cursor":0,"limit":500})");
    ASSERT_EQ(pulled.changes.size(), 1);
    EXPECT_EQ(pulled.changes[0].data["rating"], 1.5);

    EXPECT_EQ(client.ownedDocumentIds(), QStringList{"doc-1"});
    EXPECT_EQ(shape(last()), "GET /sync/owned-document-ids | type=application/json | auth=yes | ");

    // Needs the document from the push, and must precede pendingReview and decideReview, which
    // work on the request it opens. The notified address is that of the administrator who
    // registered the organization.
    const ApprovalRequest approval = client.sendForApproval("doc-1");
    EXPECT_EQ(shape(last()),
              "POST /auth/documents/doc-1/send-for-approval | type=application/json | auth=yes | ");
    EXPECT_EQ(approval.status, "pending");
    EXPECT_EQ(approval.notifiedEmail, QStringLiteral("admin@example.org"));

    const QList<PendingReviewDocument> review = client.pendingReview();
    EXPECT_EQ(shape(last()), "GET /auth/documents/pending-review | type=application/json | auth=yes | ");
    ASSERT_EQ(review.size(), 1);
    EXPECT_EQ(review[0].number, "DV-2026-000001");

    // The boolean becomes "approve":false, and the returned text is the resulting status,
    // "rejected".
    EXPECT_EQ(client.decideReview("doc-1", false, QStringLiteral("Add photos")), "rejected");
    EXPECT_EQ(
        shape(last()),
        R"(POST /auth/documents/doc-1/review | type=application/json | auth=yes | {"approve":false,"comment":"Add photos"})");

    // A second account: the temporary password, then joining.
    const SignupResponse worker = anonymous.signup("worker@example.org");
    SyncApiClient workerClient(server.baseUrl(),
                               anonymous.login("worker@example.org", *worker.tempPassword).accessToken);
    // Only the new password is sent, since the session opened with the temporary one identifies
    // the account. The answer must show that the obligation to change it is gone.
    const AccountInfo changed = workerClient.changePassword("worker-pass-1");
    EXPECT_EQ(
        shape(last()),
        R"(POST /auth/change-password | type=application/json | auth=yes | {"new_password":"worker-pass-1"})");
    EXPECT_FALSE(changed.mustChangePassword);

    // This INN belongs to "Full", created above, so the pending entry carries that name. Joining
    // by INN only files a request; the invitation further down puts the account into its company
    // at once.
    const AuthSession requested = workerClient.joinByInn("1234567894");
    EXPECT_EQ(shape(last()),
              R"(POST /auth/join/request | type=application/json | auth=yes | {"inn":"1234567894"})");
    ASSERT_EQ(requested.pending.size(), 1);
    EXPECT_EQ(requested.pending[0].name, "Full");

    // The invitation is for the first organization, not for "Full", so the session it returns must
    // carry registration.orgId.
    const QString invite = server.invite(registration.orgId);
    const AuthSession joined = workerClient.joinByInvite(invite);
    EXPECT_EQ(shape(last()), R"(POST /auth/join/invite | type=application/json | auth=yes | {"code":")" +
                                 text(invite) + R"("})");
    EXPECT_EQ(joined.orgId, registration.orgId);

    // 22 operations, 22 distinct routes, nothing else sent.
    std::set<std::string> routes;
    // Routes are patterns with placeholders, such as "HEAD /blobs/{hash}". Signup, login and
    // createCompany are each called twice, and the set folds those repeats into one entry.
    for (const RecordedRequest& request : server.requests()) {
        routes.insert(request.route);
    }
    EXPECT_EQ(routes.size(), 22u);
    EXPECT_EQ(routes.count("POST (unknown)"), 0u);
}

TEST_F(SyncApiClientTest, TrailingSlashesOfTheBaseUrl) {
    const QString base = server.baseUrl();
    // Exactly one trailing slash is dropped. With base + "//" one of the two remains, and the path
    // becomes "//auth/account".
    EXPECT_EQ(SyncApiClient(base + "/").endpoint("/auth/account"),
              SyncApiClient(base).endpoint("/auth/account"));
    EXPECT_EQ(SyncApiClient(base + "//").endpoint("/auth/account").path(), "//auth/account");
    EXPECT_EQ(SyncApiClient(base + "/").baseUrl(), base);

    // Without a token the server answers with an error status. The exception therefore also shows
    // that the request arrived, and the recorded target shows the path it used.
    EXPECT_THROW(SyncApiClient(base + "/").accountInfo(), SyncApiException);
    EXPECT_EQ(last().target, "/auth/account");
}

TEST_F(SyncApiClientTest, IdsAndHashesTravelAsOnePercentEncodedSegment) {
    const auto account = server.registerOrganisation("Org", "admin@example.org");
    SyncApiClient client(server.baseUrl(), account.token);
    // Left unencoded, "a/b" would become two segments, "?" and "#" would end the path, and "." and
    // ".." could be removed when the address is normalized. The last one mixes Cyrillic, a blank
    // and a percent sign, which has to be encoded itself.
    for (const QString& id : {QStringLiteral("a/b"), QStringLiteral(".."), QStringLiteral("x?y#z"),
                              QStringLiteral("."), QStringLiteral("дом 1%")}) {
        SCOPED_TRACE(id.toStdString());
        try {
            client.sendForApproval(id);
            ADD_FAILURE() << "no such document";
        } catch (const SyncApiException& error) {
            // 404 is the expected end here, because no document has these ids. What counts is the
            // recorded request below.
            EXPECT_EQ(error.statusCode(), 404);
        }
        const RecordedRequest request = last();
        EXPECT_EQ(request.route, "POST /auth/documents/{id}/send-for-approval");
        // The four segments are auth, documents, the id and send-for-approval. Index 2 must hold
        // the decoded id, equal to the text passed in.
        ASSERT_EQ(request.segments.size(), 4u);
        EXPECT_EQ(request.segments[2], id.toStdString());
    }
    try {
        // The slashes and dots still travel as one segment, so the request reaches the blob route
        // and is refused there with 400. blobExists turns only a missing blob into false; this
        // status has to arrive as an exception.
        client.blobExists("../../server.sqlite");
        ADD_FAILURE() << "not a hash";
    } catch (const SyncApiException& error) {
        EXPECT_EQ(error.statusCode(), 400);
    }
    EXPECT_EQ(last().route, "HEAD /blobs/{hash}");
}

TEST_F(SyncApiClientTest, AddressesOtherThanHttpsOrLoopbackHttpFailBeforeSending) {
    for (const QString& base :
         {QStringLiteral("ftp://127.0.0.1:21"), QStringLiteral("file:///etc"),
          QStringLiteral("http://example.org"), QStringLiteral("http://10.0.0.1:47680"),
          QStringLiteral("http://exa mple.org"), QStringLiteral("not a url"), QStringLiteral("http://")}) {
        SCOPED_TRACE(base.toStdString());
        EXPECT_THROW(SyncApiClient(base, QStringLiteral("token")).accountInfo(), FormatError);
    }
    EXPECT_TRUE(server.requests().empty());

    // Loopback in any spelling is fine.
    const QString port = QString::number(server.port());
    // No token is given, so the server refuses both calls with an error status. That is proof
    // enough that they were sent, one request for each spelling, which gives the count of 2.
    for (const QString& base : {"http://localhost:" + port, "http://127.0.0.1:" + port}) {
        EXPECT_THROW(SyncApiClient(base).accountInfo(), SyncApiException) << base.toStdString();
    }
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(SyncApiClientTest, AnswersOutsideTheAcceptedStatuses) {
    const auto account = server.registerOrganisation("Org", "admin@example.org");
    SyncApiClient client(server.baseUrl(), account.token);
    const QByteArray bytes("blob");
    const QString hash = sha256(bytes);

    // The order matters: the blob is absent at first, the first upload creates it (201), and the
    // repeated one finds it already stored (200). All three are normal results, not failures.
    EXPECT_FALSE(client.blobExists(hash));         // 404
    EXPECT_NO_THROW(client.putBlob(hash, bytes));  // 201
    EXPECT_EQ(last().status, 201);
    EXPECT_NO_THROW(client.putBlob(hash, bytes));  // 200, known
    EXPECT_EQ(last().status, 200);

    // call = 1 means the first matching request after the fault is added: one HEAD has already
    // been served above, yet the next one gets the 500.
    server.addFault({.route = "HEAD /blobs/{hash}", .call = 1, .status = 500, .body = ""});
    EXPECT_THROW(client.blobExists(hash), SyncApiException);
    // 204 and 202 are success codes, but not ones these operations accept. An empty 204 taken for
    // a result would pass as a blob of zero bytes.
    server.addFault({.route = "GET /blobs/{hash}", .call = 1, .status = 204, .body = ""});
    EXPECT_THROW(client.getBlob(hash), SyncApiException);
    server.addFault({.route = "PUT /blobs/{hash}", .call = 1, .status = 202, .body = "{}"});
    EXPECT_THROW(client.putBlob(hash, bytes), SyncApiException);

    // A redirect is returned as it came, never followed.
    server.clearRequests();
    server.addFault({.route = "GET /auth/account",
                     .call = 1,
                     .status = 302,
                     .body = "",
                     .headers = {{"Location", "http://127.0.0.1:9/auth/account"}}});
    try {
        client.accountInfo();
        ADD_FAILURE() << "redirect followed";
    } catch (const SyncApiException& error) {
        // Status 302 itself must reach the caller. Had the client followed the Location, it would
        // have turned to port 9 and ended with something other than this status.
        EXPECT_EQ(error.statusCode(), 302);
    }
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(SyncApiClientTest, TwoHundredBodiesThatAreNotObjectsAreFormatErrors) {
    const auto account = server.registerOrganisation("Org", "admin@example.org");
    SyncApiClient client(server.baseUrl(), account.token);
    struct Case {
        const char* name;
        std::string body;
    };
    // Three groups: valid JSON that is no object ([] and "ok"), text that is no complete JSON, and
    // objects that break the rules of a pull. 18446744073709551616 is 2^64, one more than an
    // unsigned 64-bit integer holds, and must not slip through as a real. In the last case "x":{}
    // puts an object inside a row, whose values have to be plain.
    const Case cases[] = {
        {"list", "[]"},
        {"empty", ""},
        {"blank", "  \n"},
        {"not JSON", "<html>ok</html>"},
        {"text", "\"ok\""},
        {"cut object", R"({"changes":[)"},
        {"pull without has_more", R"({"changes":[],"next_cursor":3})"},
        {"2^64 cursor", R"({"changes":[],"next_cursor":18446744073709551616,"has_more":false})"},
        {"nested row",
         R"({"changes":[{"table":"clients","server_rev":1,"data":{"id":"a","x":{}}}],"next_cursor":1,"has_more":false})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the fault of the previous round, so that just one body is in force for each case.
        server.clearFaults();
        const std::string body = c.body;
        // Only the body is replaced and no status is set, so the failure comes from reading the
        // answer, not from its status. The lambda holds its own copy of the text.
        server.addFault(
            {.route = "POST /sync/pull", .call = 1, .rewrite = [body](const std::string&) { return body; }});
        EXPECT_THROW(client.pull(0), FormatError);
    }
    // "ids" must be a list of texts: anything else would read as "owns nothing".
    for (const std::string body : {R"({})", R"({"ids":null})", R"({"ids":"a"})", R"({"ids":["a",1]})"}) {
        SCOPED_TRACE(body);
        server.clearFaults();
        server.addFault({.route = "GET /sync/owned-document-ids",
                         .call = 1,
                         .rewrite = [body](const std::string&) { return body; }});
        // One wrong element is enough: ["a",1] fails as a whole instead of yielding the list "a".
        EXPECT_THROW(client.ownedDocumentIds(), FormatError);
    }
    server.clearFaults();
    EXPECT_EQ(client.ownedDocumentIds(), QStringList());  // only [] means none
}

TEST_F(SyncApiClientTest, TimeOutOnAHeldRouteAndTransportFailureOnAClosedPort) {
    const QString secret = QStringLiteral("secret-token-never-shown");
    // The server takes the request but keeps it unanswered, so the limit of 200 ms has to end the
    // call.
    server.addFault({.route = "GET /auth/account", .call = 1, .hold = true});
    SyncApiTimeouts timeouts;
    timeouts.request = std::chrono::milliseconds(200);
    SyncApiClient client(server.baseUrl(), secret, timeouts);
    try {
        client.accountInfo();
        ADD_FAILURE() << "no time-out";
    } catch (const TimeoutError& error) {
        EXPECT_FALSE(error.message().contains(secret));
    }
    // The client has given up, but the server still holds the request. After the release the log
    // and the held count are polled, because the server finishes on its own time and not within
    // releaseHeld().
    EXPECT_EQ(server.heldCount(), 1);
    server.releaseHeld();
    ASSERT_TRUE(test::waitUntil([&] { return server.requests().size() == 1; }));
    EXPECT_TRUE(test::waitUntil([&] { return server.heldCount() == 0; }));

    QTcpServer probe;
    // Port 0 lets the system pick a free port. Closing the listener leaves a known number on which
    // nothing answers.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = probe.serverPort();
    probe.close();
    SyncApiClient closed(QStringLiteral("http://127.0.0.1:%1").arg(closedPort), secret, timeouts);
    try {
        closed.pull(0);
        ADD_FAILURE() << "connected to a closed port";
    } catch (const TransportError& error) {
        EXPECT_FALSE(error.message().contains(secret));
    }
}

TEST_F(SyncApiClientTest, ABlobTransferWithoutProgressTimesOutBeforeItsLimit) {
    const auto account = server.registerOrganisation("Org", "admin@example.org");
    SyncApiTimeouts timeouts;
    // Both general limits are a full minute, so a time-out after about a second can only come from
    // blobStall.
    timeouts.request = std::chrono::minutes(1);
    timeouts.blob = std::chrono::minutes(1);
    timeouts.blobStall = std::chrono::seconds(1);
    SyncApiClient client(server.baseUrl(), account.token, timeouts);
    const QByteArray bytes("stalled blob");
    // Stored first, so that the GET after the release has something to return.
    client.putBlob(sha256(bytes), bytes);
    server.addFault({.route = "GET /blobs/{hash}", .call = 1, .hold = true});
    EXPECT_THROW(client.getBlob(sha256(bytes)), TimeoutError);  // the stall limit, not the minute
    server.releaseHeld();
    // The fault covered only the first GET. The same client must work again after a time-out and
    // deliver the blob whole.
    EXPECT_EQ(client.getBlob(sha256(bytes)), bytes);
}

TEST_F(SyncApiClientTest, AnAnswerCutShortIsATransportFailure) {
    const auto account = server.registerOrganisation("Org", "admin@example.org");
    SyncApiClient client(server.baseUrl(), account.token);
    // The connection ends after 10 bytes of the answer. This must be a TransportError, whereas the
    // "cut object" case above, delivered completely but with broken JSON, is a FormatError.
    server.addFault({.route = "POST /sync/pull", .call = 1, .cutAfterBytes = 10});
    EXPECT_THROW(client.pull(0), TransportError);
    EXPECT_NO_THROW(client.pull(0));  // the next call is served whole
}

TEST_F(SyncApiClientTest, TheAbortFlagEndsARunningRequest) {
    // Shared, because the client and the test both hold the flag, and atomic, because this thread
    // sets it while the worker's request is running.
    auto abort = std::make_shared<std::atomic_bool>(false);
    SyncApiClient client(server.baseUrl(), std::nullopt, {}, abort);
    server.addFault({.route = "GET /auth/account", .call = 0, .hold = true});
    std::exception_ptr failure;
    // An exception leaving a thread's function would end the whole process through std::terminate.
    // It is kept as a pointer and examined on the test's thread; join() comes before that read, so
    // no lock is needed.
    std::thread worker([&] {
        try {
            client.accountInfo();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // Waits until the request has reached the server. Setting the flag earlier would test a call
    // that never started, which is the separate check at the end.
    ASSERT_TRUE(test::waitUntil([&] { return server.heldCount() == 1; }));
    abort->store(true);
    worker.join();  // bounded by the 90 s time-out; the flag ends it long before
    // A null pointer would mean accountInfo returned normally, and std::rethrow_exception must not
    // be given one.
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), TransportError);
    server.releaseHeld();
    // Once set, nothing more is sent.
    EXPECT_THROW(client.accountInfo(), TransportError);
}

TEST_F(SyncApiClientTest, SyncApiExceptionCarriesStatusAndBodyButNeverTheToken) {
    SyncApiClient client(server.baseUrl(), QStringLiteral("unknown-token-value"));
    try {
        client.accountInfo();
        ADD_FAILURE() << "accepted an unknown token";
    } catch (const SyncApiException& error) {
        EXPECT_EQ(error.statusCode(), 401);
        // The exact text is the type name, the status and the body as received. Comparing all of
        // it also rules out the token appearing anywhere.
        EXPECT_EQ(error.message(), R"(SyncApiException(401): {"detail":"Not authenticated"})");
        // For the user, 401 becomes the expired-session text, and the server's "Not authenticated"
        // is not shown.
        EXPECT_EQ(syncApiErrorMessage(error), "Сессия истекла. Выйдите из аккаунта и войдите снова.");
    }
    // Two blanks count as an empty body, so the message falls back to the general text with the
    // status in it.
    server.addFault({.route = "POST /sync/pull", .call = 1, .status = 502, .body = "  "});
    try {
        client.pull(0);
        ADD_FAILURE() << "no failure";
    } catch (const SyncApiException& error) {
        EXPECT_EQ(syncApiErrorMessage(error), "Ошибка сервера (502)");
    }
}

TEST(SyncApiErrorMessage, TextsByStatusAndDetail) {
    const QString password =
        "Сначала смените временный пароль: Настройки → смена пароля или выйдите и пройдите вход заново.";
    const QString innFormat = "ИНН компании должен содержать 10 или 12 цифр. Исправьте в разделе «Компании».";
    const QString session = "Сессия истекла. Выйдите из аккаунта и войдите снова.";
    const QString innTaken =
        "Компания с таким ИНН уже зарегистрирована на сервере. Если это ваша организация, выберите её в "
        "аккаунте "
        "или обратитесь к администратору сервера.";
    struct Case {
        int status;
        const char* body;
        QString expected;
    };
    // Status and detail decide together. "value of INN is not valid" gets its own text under 422
    // but passes unchanged under 400; "PASSWORD" under 403 matches regardless of case; 401 gives
    // the session text whatever the detail says. A detail may be a text or a list whose entry has
    // a msg. An empty text detail or a blank body gives the general text with the status, while
    // other shapes, such as {"detail":[{"msg":5}]}, are shown as the raw body. Plain text is
    // trimmed.
    const Case cases[] = {
        {422, R"({"detail":[{"msg":"value of INN is not valid","loc":["body","inn"]}]})", innFormat},
        {400, R"({"detail":[{"msg":"value of INN is not valid"}]})", "value of INN is not valid"},
        {403, R"({"detail":"Change the temporary PASSWORD first"})", password},
        {403, R"({"detail":"Only an administrator"})", "Only an administrator"},
        {401, R"({"detail":"inn password whatever"})", session},
        {401, "", session},
        {409, R"({"detail":"inn: already registered"})", innTaken},
        {409, R"({"detail":"Already a member"})", "Already a member"},
        {422, R"({"detail":"name: must not be empty"})", "name: must not be empty"},
        {500, "  Bad gateway text \n", "Bad gateway text"},
        {502, "", "Ошибка сервера (502)"},
        {502, " \n\t", "Ошибка сервера (502)"},
        {500, R"({"detail":""})", "Ошибка сервера (500)"},
        {500, R"({"detail":[]})", R"({"detail":[]})"},
        {500, R"({"detail":[{"msg":5}]})", R"({"detail":[{"msg":5}]})"},
        {500, R"({"message":"x"})", R"({"message":"x"})"},
        {418, R"(["detail"])", R"(["detail"])"},
    };
    for (const Case& c : cases) {
        // All cases share one EXPECT line, so the trace is what tells which status and body
        // failed.
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        EXPECT_EQ(syncApiErrorMessage(SyncApiException(c.status, QString::fromUtf8(c.body))), c.expected);
    }
}

}  // namespace
}  // namespace tobrin
