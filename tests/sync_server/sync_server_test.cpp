// The local sync server end to end, through the real client: two accounts from sign-up to review, the
// refusals on the way, and a restart that keeps everything.

#include <gtest/gtest.h>

#include "sync_server_helpers.h"

namespace tobrin {
namespace {

using test::LocalSyncServer;
using namespace test::server_helpers;

// One long scenario on a single server: later steps rely on revisions, document numbers and
// memberships left by earlier ones, so a step inserted or moved can change the literal numbers and
// id orders expected further down. The helper statusOf turns a refused call into its HTTP status,
// which lets refusals be compared as plain integers.
TEST(SyncServer, TwoAccountsFromSignUpToReviewAndARestartKeepsEverything) {
    LocalSyncServer server;
    // Has no token, so it serves the calls that come before a session: registration, sign-up and
    // login. Authenticated clients are built from the tokens these logins return.
    SyncApiClient anonymous(server.baseUrl());

    // The administrator registers an organisation with a one-time code.
    const QString code = server.registrationCode();
    EXPECT_EQ(statusOf([&] {
                  anonymous.registerOrganization("WRONG", "boss@example.org", "Ромашка", "boss-pass-1");
              }),
              403);
    // A refusal for bad input must not consume the code: the same code fails here and for the
    // short password, then still works in the valid registration.
    EXPECT_EQ(
        statusOf([&] { anonymous.registerOrganization(code, "not-an-email", "Ромашка", "boss-pass-1"); }),
        422);
    EXPECT_EQ(statusOf([&] { anonymous.registerOrganization(code, "boss@example.org", "Ромашка", "short"); }),
              422);
    // The address is given with spaces and capitals, and the login below uses the trimmed
    // lower-case form, so the server has to normalise it before storing.
    const OrganizationRegistration org =
        anonymous.registerOrganization(code, " Boss@Example.org ", "Ромашка", "boss-pass-1");
    EXPECT_EQ(
        statusOf([&] { anonymous.registerOrganization(code, "boss2@example.org", "Другая", "boss-pass-1"); }),
        403);  // the code is spent
    const QString code2 = server.registrationCode();
    EXPECT_EQ(
        statusOf([&] { anonymous.registerOrganization(code2, "boss@example.org", "Другая", "boss-pass-1"); }),
        409);  // the e-mail is taken; the code is not spent
    SyncApiClient boss(server.baseUrl(), anonymous.login("boss@example.org", "boss-pass-1").accessToken);

    // The worker signs up, gets a temporary password and must change it first.
    const SignupResponse signup = anonymous.signup("worker@example.org");
    ASSERT_TRUE(signup.tempPassword);
    // Differs from the existing account only in case, so it proves that uniqueness is tested on
    // the normalised address.
    EXPECT_EQ(statusOf([&] { anonymous.signup("Worker@example.org"); }), 409);
    EXPECT_EQ(statusOf([&] { anonymous.login("worker@example.org", "wrong-password"); }), 401);
    // An unknown address gets the same 401 as a wrong password, so the status alone does not tell
    // whether an account exists.
    EXPECT_EQ(statusOf([&] { anonymous.login("nobody@example.org", *signup.tempPassword); }), 401);
    const AuthSession first = anonymous.login("worker@example.org", *signup.tempPassword);
    EXPECT_TRUE(first.mustChangePassword);
    EXPECT_FALSE(first.hasCompany());
    SyncApiClient worker(server.baseUrl(), first.accessToken);
    QString message;
    // The temporary password opens a session, but until it is changed both data and company calls
    // answer 403. Reading the account and changing the password stay open, otherwise the worker
    // could never get past this state.
    EXPECT_EQ(statusOf([&] { worker.pull(0); }, &message), 403);
    EXPECT_TRUE(message.startsWith("Сначала смените временный пароль"));
    EXPECT_EQ(statusOf([&] { worker.createCompany({}, {}, {}, "Mine"); }), 403);
    EXPECT_TRUE(worker.accountInfo().mustChangePassword);  // allowed
    EXPECT_EQ(statusOf([&] { worker.changePassword("short"); }), 422);
    EXPECT_FALSE(worker.changePassword("worker-pass-1").mustChangePassword);
    EXPECT_EQ(statusOf([&] { SyncApiClient(server.baseUrl()).pull(0); }), 401);  // no token

    // Companies: the INN is checked and unique.
    EXPECT_EQ(statusOf([&] { boss.updateCompanyProfile(Json{{"inn", "1234567890"}}); }, &message), 422);
    EXPECT_TRUE(message.startsWith("ИНН компании"));
    EXPECT_EQ(boss.updateCompanyProfile(Json{{"inn", "1234567894"}, {"phone", " +7 900 "}}).inn,
              QStringLiteral("1234567894"));
    EXPECT_EQ(statusOf([&] { boss.createCompany({}, {}, QStringLiteral("1234567894"), "Copy"); }, &message),
              409);
    EXPECT_TRUE(message.startsWith("Компания с таким ИНН"));
    // A twelve-digit INN ends in two check digits, here 4 and 7. The boss client keeps its token,
    // so its later pushes still go to the first organisation.
    const CompanyCreation second = boss.createCompany({}, {}, QStringLiteral("123456789047"), "Вторая");
    // The password is already changed, so this 403 comes from having no company rather than from
    // the temporary password.
    EXPECT_EQ(statusOf([&] { worker.updateCompanyProfile(Json{{"name", "Hijack"}}); }), 403);  // no company

    // Rows: new documents are numbered per organisation, type and year.
    const PushResponse pushed =
        boss.push({event("clients", "client-1", {}, Json{{"id", "client-1"}, {"name", "ООО Клиент"}}),
                   event("documents", "doc-1", {}, documentRow("doc-1", "defect_report")),
                   event("documents", "doc-2", {}, documentRow("doc-2", "defect_report")),
                   event("documents", "wo-1", {}, documentRow("wo-1", "work_order"))});
    ASSERT_EQ(pushed.results.size(), 4);
    // Results come back in the order of the events. The two defect reports take 1 and 2 of one
    // counter, while the work order starts its own at 1; the client row gets no number.
    EXPECT_EQ(pushed.results[1].serverDocumentNumber, QStringLiteral("DV-2026-000001"));
    EXPECT_EQ(pushed.results[2].serverDocumentNumber, QStringLiteral("DV-2026-000002"));
    EXPECT_EQ(pushed.results[3].serverDocumentNumber, QStringLiteral("WO-2026-000001"));
    EXPECT_FALSE(pushed.results[0].serverDocumentNumber);
    // Kept as the base for the three later attempts on doc-1: the boss's edit, the tablet's stale
    // push and the boss's repeat.
    const qint64 doc1Rev = pushed.results[1].serverRev;
    EXPECT_LT(pushed.results[0].serverRev, doc1Rev);

    // A change based on the current revision is accepted and keeps its number; a stale one from another
    // session is a conflict.
    const PushResponse edited = boss.push({event(
        "documents", "doc-1", doc1Rev, documentRow("doc-1", "defect_report", Json{{"conclusion", "ok"}}))});
    EXPECT_EQ(edited.results[0].status, "accepted");
    EXPECT_EQ(edited.results[0].serverDocumentNumber, QStringLiteral("DV-2026-000001"));
    // Same account, second login. The user is identical, so whatever separates the tablet's
    // refusal from the boss's accepted repeat must be the session.
    SyncApiClient tablet(server.baseUrl(), anonymous.login("boss@example.org", "boss-pass-1").accessToken);
    const PushResponse stale =
        tablet.push({event("documents", "doc-1", doc1Rev, documentRow("doc-1", "defect_report")),
                     event("documents", "doc-2", std::nullopt, documentRow("doc-2", "defect_report"))});
    for (const PushResult& result : stale.results) {
        EXPECT_TRUE(result.isConflict());
        // A conflict carries the current row and its revision, which is what a client needs to
        // merge and push again.
        ASSERT_TRUE(result.serverRow);
    }
    EXPECT_EQ((*stale.results[0].serverRow)["conclusion"], "ok");
    EXPECT_EQ(stale.results[0].serverRev, edited.results[0].serverRev);
    // The session whose own push made the current version sends again from the same base (its answer was
    // lost): that is its later edit, an update.
    const PushResponse resent = boss.push({event(
        "documents", "doc-1", doc1Rev, documentRow("doc-1", "defect_report", Json{{"conclusion", "ok"}}))});
    EXPECT_EQ(resent.results[0].status, "accepted");
    EXPECT_GT(resent.results[0].serverRev, edited.results[0].serverRev);
    EXPECT_EQ(resent.results[0].serverDocumentNumber, QStringLiteral("DV-2026-000001"));

    // Malformed pushes refuse the whole request and write nothing.
    const qint64 before = boss.pull(0).nextCursor;
    std::vector<PushEvent> tooMany;
    // The 26 events are well formed one by one; it is the size of the batch that gets refused.
    for (int i = 0; i < 26; ++i) {
        const QString id = QStringLiteral("c-%1").arg(i);
        tooMany.push_back(event("clients", id, {}, Json{{"id", id.toStdString()}}));
    }
    EXPECT_EQ(statusOf([&] { boss.push(tooMany); }), 422);
    // A valid event placed ahead of a bad one in the requests below. If events were applied one at
    // a time, ok-1 would be stored before the failure and the cursor would move.
    const auto ok = event("clients", "ok-1", {}, Json{{"id", "ok-1"}});
    EXPECT_EQ(statusOf([&] { boss.push({ok, event("app_settings", "k", {}, Json{{"id", "k"}})}); }), 422);
    EXPECT_EQ(statusOf([&] { boss.push({ok, event("clients", "", {}, Json{{"id", ""}})}); }), 422);
    // The id of the event and the id inside its data must agree, otherwise the row would be filed
    // under one key and describe another.
    EXPECT_EQ(statusOf([&] { boss.push({ok, event("clients", "a", {}, Json{{"id", "b"}})}); }), 422);
    // Column values must be scalars; a nested array is refused even when it is empty.
    EXPECT_EQ(statusOf([&] {
                  boss.push({ok, event("clients", "a", {}, Json{{"id", "a"}, {"x", Json::array()}})});
              }),
              422);
    // Sent as raw text because the typed client holds the revision as an integer and cannot
    // produce a quoted one. The server does not convert "1" to 1.
    EXPECT_EQ(
        rawPost(
            server, "/sync/push",
            R"({"events":[{"table":"clients","id":"a","operation":"upsert","base_rev":"1","data":{"id":"a"}}]})",
            boss.token().value())
            .status,
        422);
    EXPECT_EQ(boss.pull(0).nextCursor, before);

    // The worker joins by invitation as an employee.
    EXPECT_EQ(statusOf([&] { worker.joinByInvite("NOT-A-CODE"); }), 404);
    const QString invite = server.invite(org.orgId);
    const AuthSession joined = worker.joinByInvite(" " + invite + " ");
    EXPECT_EQ(joined.orgId, org.orgId);
    ASSERT_EQ(joined.companies.size(), 1);
    EXPECT_FALSE(joined.companies[0].isAdmin);
    EXPECT_FALSE(joined.companies[0].isManager);
    EXPECT_EQ(statusOf([&] { worker.joinByInvite(invite); }), 404);  // spent
    // The token issued on joining replaces the one from the time without a company; later switches
    // of company likewise install the token they return.
    worker.setToken(joined.accessToken);

    // Joining by INN: checked (422), unknown (404), already a member (409), kept pending until approved.
    EXPECT_EQ(statusOf([&] { worker.joinByInn("1234567890"); }), 422);
    // Passes the checksum (the sum is 10, 10 mod 11 is 10, and its last digit is 0), so the lookup
    // is reached and 404 means that no such company exists.
    EXPECT_EQ(statusOf([&] { worker.joinByInn("1000000010"); }), 404);
    EXPECT_EQ(statusOf([&] { worker.joinByInn("1234567894"); }), 409);
    const AuthSession asked = worker.joinByInn("123456789047");
    ASSERT_EQ(asked.pending.size(), 1);
    EXPECT_EQ(asked.pending[0].name, "Вторая");
    EXPECT_EQ(statusOf([&] { worker.joinByInn("123456789047"); }), 409);
    EXPECT_EQ(statusOf([&] { worker.selectCompany(second.orgId); }), 404);  // not a member yet
    // Approval happens on the server side, outside the client. Only after it does selecting the
    // second company succeed where it gave 404 a moment ago.
    server.approve("worker@example.org", "123456789047");
    worker.setToken(worker.selectCompany(second.orgId).accessToken);
    // Switches back to the first organisation, because the rows pushed next must land there and
    // continue its counters.
    worker.setToken(worker.selectCompany(org.orgId).accessToken);

    // The employee's document gets the next number and its author; it sees only its own documents.
    const AuthSession workerSession = anonymous.login("worker@example.org", "worker-pass-1");
    EXPECT_EQ(workerSession.orgId, org.orgId);  // the last selected company
    const PushResponse own =
        worker.push({event("documents", "doc-3", {}, documentRow("doc-3", "defect_report")),
                     event("defects", "defect-3", {}, Json{{"id", "defect-3"}, {"document_id", "doc-3"}})});
    EXPECT_EQ(own.results[0].serverDocumentNumber, QStringLiteral("DV-2026-000003"));
    // Another author's document is neither shown nor overwritten, whatever revision the employee names.
    for (const std::optional<qint64> rev :
         {std::optional<qint64>(), std::optional<qint64>(edited.results[0].serverRev)}) {
        const PushResponse foreign = worker.push({event(
            "documents", "doc-1", rev, documentRow("doc-1", "defect_report", Json{{"conclusion", "x"}}))});
        EXPECT_TRUE(foreign.results[0].isConflict());
        EXPECT_FALSE(foreign.results[0].serverRow);
    }
    const PullResponse workerPage = worker.pull(0);
    // The client row is shared, and defect-3 is visible through its document doc-3. The boss's
    // doc-1, doc-2 and wo-1 are left out.
    EXPECT_EQ(idsOf(workerPage), (QStringList{"client-1", "doc-3", "defect-3"}));
    EXPECT_EQ(workerPage.changes[1].data["created_by_user_id"], workerSession.userId->toStdString());
    EXPECT_EQ(workerPage.changes[1].data["org_id"], org.orgId.toStdString());
    EXPECT_EQ(worker.ownedDocumentIds(), QStringList{"doc-3"});
    // Ordered by revision, not by creation: the boss's two later edits moved doc-1 behind doc-2
    // and wo-1.
    EXPECT_EQ(boss.ownedDocumentIds(), (QStringList{"doc-2", "wo-1", "doc-1", "doc-3"}));
    const PullResponse bossPage = boss.pull(0);
    EXPECT_EQ(idsOf(bossPage), (QStringList{"client-1", "doc-2", "wo-1", "doc-1", "doc-3", "defect-3"}));
    EXPECT_EQ(bossPage.changes[3].data["conclusion"], "ok");  // doc-1 as its author left it
    EXPECT_FALSE(bossPage.hasMore);
    EXPECT_EQ(bossPage.nextCursor, bossPage.changes.back().serverRev);
    EXPECT_EQ(boss.pull(bossPage.nextCursor).nextCursor,
              bossPage.nextCursor);  // nothing new: the cursor stays

    // The page size is clamped to 1..500.
    const auto page = [&](const char* body) {
        const HttpResponse response = rawPost(server, "/sync/pull", body, boss.token().value());
        EXPECT_EQ(response.status, 200);
        return PullResponse::fromJson(parseWireJson(response.body));
    };
    // A limit of 0 is raised to 1, so the page still makes progress: one row, a cursor at that
    // row, and more to come.
    const PullResponse one = page(R"({"cursor":0,"limit":0})");
    EXPECT_EQ(one.changes.size(), 1);
    EXPECT_TRUE(one.hasMore);
    EXPECT_EQ(one.nextCursor, one.changes[0].serverRev);
    EXPECT_EQ(page(R"({"cursor":0,"limit":100000})").changes.size(), 6);

    // Blobs: the bytes must match their hash; nothing half-written is kept.
    const QByteArray photo("photo bytes");
    const QString photoHash = sha256(photo);
    // The hash names the content, so bytes that do not match it are refused, and the check below
    // finds nothing under that name.
    EXPECT_EQ(statusOf([&] { worker.putBlob(photoHash, "other bytes"); }), 422);
    EXPECT_FALSE(worker.blobExists(photoHash));
    // A malformed hash is a bad request, not merely an absent blob; a SHA-256 in hexadecimal has
    // 64 characters.
    EXPECT_EQ(statusOf([&] { worker.blobExists("ABC"); }), 400);
    worker.putBlob(photoHash, photo);
    EXPECT_TRUE(boss.blobExists(photoHash));
    EXPECT_EQ(boss.getBlob(photoHash), photo);

    // Review: the employee sends, administrators and managers decide.
    EXPECT_EQ(statusOf([&] { worker.sendForApproval("doc-3"); }), 422);  // no client
    EXPECT_EQ(statusOf([&] { worker.sendForApproval("doc-1"); }), 404);  // not the employee's
    const qint64 doc3Rev = own.results[0].serverRev;
    // Adds the client whose absence caused the 422 above, based on the revision from the first
    // push of doc-3.
    worker.push({event("documents", "doc-3", doc3Rev,
                       documentRow("doc-3", "defect_report", Json{{"client_id", "client-1"}}))});
    const ApprovalRequest sent = worker.sendForApproval("doc-3");
    EXPECT_EQ(sent.status, "pending");
    EXPECT_EQ(sent.notifiedEmail, QStringLiteral("boss@example.org"));
    EXPECT_EQ(statusOf([&] { worker.sendForApproval("doc-3"); }), 409);
    EXPECT_EQ(statusOf([&] { worker.pendingReview(); }), 403);
    const QList<PendingReviewDocument> waiting = boss.pendingReview();
    ASSERT_EQ(waiting.size(), 1);
    EXPECT_EQ(waiting[0].id, "doc-3");
    EXPECT_EQ(waiting[0].number, "DV-2026-000003");
    // A rejection needs a comment, while the approval further down passes without one.
    EXPECT_EQ(statusOf([&] { boss.decideReview("doc-3", false, std::nullopt); }), 422);
    EXPECT_EQ(boss.decideReview("doc-3", false, QStringLiteral("Добавьте фото")), "rejected");
    // The decision gives the document a new revision, so it reaches the worker through an ordinary
    // pull from the earlier cursor, with doc-3 as the newest change.
    const PullResponse returned = worker.pull(workerPage.nextCursor);
    ASSERT_FALSE(returned.changes.isEmpty());
    EXPECT_EQ(returned.changes.back().data["agreement_status"], "rejected");
    EXPECT_EQ(returned.changes.back().data["agreement_comment"], "Добавьте фото");
    // A rejected document may be sent again without further edits; only a pending one answered
    // 409.
    worker.sendForApproval("doc-3");
    EXPECT_EQ(boss.decideReview("doc-3", true, std::nullopt), "approved");
    EXPECT_TRUE(boss.pendingReview().isEmpty());

    // The logo is an organisation blob, set by an administrator.
    const QByteArray logo("logo bytes");
    EXPECT_EQ(statusOf([&] { worker.setCompanyLogo(photoHash); }), 403);
    // The logo must already be uploaded: the same hash is refused here and accepted once the blob
    // is stored.
    EXPECT_EQ(statusOf([&] { boss.setCompanyLogo(sha256(logo)); }), 422);
    boss.putBlob(sha256(logo), logo);
    EXPECT_EQ(boss.setCompanyLogo(sha256(logo)), sha256(logo));
    EXPECT_EQ(worker.accountInfo().companies[0].logoContentHash, sha256(logo));

    // Blobs belong to an organisation: the second company does not see the first one's.
    SyncApiClient secondCompany(server.baseUrl(), boss.selectCompany(second.orgId).accessToken);
    EXPECT_FALSE(secondCompany.blobExists(photoHash));
    EXPECT_TRUE(secondCompany.pull(0).changes.isEmpty());

    // Bodies over the limit.
    Json huge = documentRow("doc-big", "defect_report");
    // This one field holds 16,777,226 characters, so the body exceeds 16 MiB before the rest of
    // the JSON is counted.
    huge["conclusion"] = std::string((16 << 20) + 10, 'x');
    EXPECT_EQ(statusOf([&] { boss.push({event("documents", "doc-big", {}, huge)}); }), 413);

    // A restart keeps accounts, sessions, rows, counters and blobs.
    server.restart();
    // Clients built before the restart continue with their old address and token. Now doc-3 comes
    // after defect-3, because the review changed it last.
    EXPECT_EQ(idsOf(boss.pull(0)), (QStringList{"client-1", "doc-2", "wo-1", "doc-1", "defect-3", "doc-3"}));
    EXPECT_EQ(boss.getBlob(photoHash), photo);
    EXPECT_EQ(anonymous.login("worker@example.org", "worker-pass-1").orgId, org.orgId);
    const PushResponse after =
        worker.push({event("documents", "doc-4", {}, documentRow("doc-4", "defect_report"))});
    // The counter continues from 3; restarting it at 1 would hand out a number already in use.
    EXPECT_EQ(after.results[0].serverDocumentNumber, QStringLiteral("DV-2026-000004"));
    EXPECT_EQ(boss.accountInfo().companies.size(), 2);
}

TEST(SyncServer, BlobsOverTheLimitAre413AndLeaveNothing) {
    LocalSyncServer::Options options;
    // Lowers the limit to 1,048,576 bytes so that both sides of the boundary can be tested with
    // small data: one byte more is refused, exactly the limit is accepted.
    options.maxBlobBytes = 1 << 20;
    LocalSyncServer server(options);
    const auto account = server.registerOrganisation("Org", "admin@example.org");
    SyncApiClient client(server.baseUrl(), account.token);
    const QByteArray big((1 << 20) + 1, 'b');
    EXPECT_EQ(statusOf([&] { client.putBlob(sha256(big), big); }), 413);
    EXPECT_FALSE(client.blobExists(sha256(big)));
    const QByteArray fits(1 << 20, 'f');
    EXPECT_NO_THROW(client.putBlob(sha256(fits), fits));
    EXPECT_EQ(client.getBlob(sha256(fits)), fits);
}

TEST(SyncServer, UnknownRoutesAndBodiesThatAreNotObjects) {
    LocalSyncServer server;
    const auto account = server.registerOrganisation("Org", "admin@example.org");
    // The token is valid, so the 404 is about the route and not about authentication.
    EXPECT_EQ(rawPost(server, "/sync/nothing", "{}", account.token).status, 404);
    // Covers an empty body, broken JSON and, with the array and the string, valid JSON whose top
    // level is not an object. They share 422 and must not surface as a server error.
    for (const char* body : {"", "[]", "not json", "\"text\"", "{\"cursor\":"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(rawPost(server, "/sync/pull", body, account.token).status, 422);
    }
    // The body is an object this time, but a cursor given as a string is refused rather than
    // converted.
    EXPECT_EQ(rawPost(server, "/sync/pull", R"({"cursor":"5"})", account.token).status, 422);
}

}  // namespace
}  // namespace tobrin
