// The account and organisation operations of the sync service against the project's own sync server:
// what each stores, what it sends, how it fails, and that its session steps wait for a running cycle
// while its requests do not.

#include <QThread>

#include "accounts_fixture.h"
#include "core/json/json_text.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/signature_repository.h"
#include "features/documents/domain/document_type.h"
#include "features/sync/application/device_owner.h"
#include "features/sync/application/sync_api_errors.h"
#include "features/sync/application/sync_apply_service.h"

namespace tobrin {
namespace {

using test::AccountDevice;
using test::await;
using test::failureOf;
using test::LocalSyncServer;

// The server gets this name as "name" in the body of POST /auth/devices, which the first test
// compares with the same text, so the two change together.
const QString kDevice = QStringLiteral("workshop-pc");

// Keeps the order in which the server recorded the requests. Comparing the result with a literal
// list therefore checks the order and the number of calls at once, and a surplus request fails the
// test as surely as a missing one.
std::vector<std::string> routesOf(const LocalSyncServer& server) {
    std::vector<std::string> routes;
    for (const auto& request : server.requests()) {
        routes.push_back(request.route);
    }
    return routes;
}

// Meant for requests that carry a JSON body. The recorded bytes are read as UTF-8 on the way to
// QString.
Json bodyOf(const server::RecordedRequest& request) {
    return parseJsonText(QString::fromStdString(request.body));
}

// Starts each test with a running server, one organisation with its administrator, and a device
// that nobody has signed in on yet. The order of the members matters: the server is built first,
// because the constructor registers the organisation on it and the device is initialised from it.
class SyncAccountsTest : public ::testing::Test {
  protected:
    SyncAccountsTest()
        : admin(server.registerOrganisation("ООО Север", "admin@example.org", "admin-password")) {}

    // Signs the device in as the organisation's administrator.
    AuthSession signInAdmin() {
        // The address and the password repeat those the constructor registered. If they differ,
        // the server refuses the login and the tests fail before they reach their subject.
        return await(device.sync().signIn(server.baseUrl(), kDevice, QStringLiteral("admin@example.org"),
                                          QStringLiteral("admin-password")));
    }

    LocalSyncServer server;
    LocalSyncServer::Account admin;
    AccountDevice device{server};
};

TEST_F(SyncAccountsTest, SignInSendsAndStoresTheTrimmedLowerCaseAddressAndRegistersTheDevice) {
    // The device-bound answer, as the server sent it.
    auto deviceAnswer = std::make_shared<std::string>();
    // This fault changes nothing: its rewrite copies the body and returns it as it came. The
    // string is held by a shared pointer, so it lives as long as the lambda that the server keeps.
    server::Fault capture;
    capture.route = "POST /auth/devices";
    capture.rewrite = [deviceAnswer](const std::string& body) {
        *deviceAnswer = body;
        return body;
    };
    server.addFault(capture);
    // From here the record holds just what the sign-in sends, which the exact list of routes below
    // depends on.
    server.clearRequests();

    const AuthSession session = await(device.sync().signIn(
        server.baseUrl(), kDevice, QStringLiteral("  Admin@Example.ORG "), QStringLiteral("admin-password")));

    const auto requests = server.requests();
    // An assertion that ends the test, because the lines below index the first two requests.
    ASSERT_EQ(routesOf(server), (std::vector<std::string>{"POST /auth/login", "POST /auth/devices"}));
    EXPECT_EQ(bodyOf(requests[0]).at("email"), "admin@example.org");
    EXPECT_EQ(bodyOf(requests[1]).at("name"), "workshop-pc");
    EXPECT_EQ(device.setting(QStringLiteral("sync_account_email")), QStringLiteral("admin@example.org"));
    EXPECT_EQ(device.setting(QStringLiteral("sync_base_url")), server.baseUrl());
    EXPECT_EQ(device.setting(QStringLiteral("sync_org_id")), admin.orgId);
    EXPECT_EQ(device.setting(QStringLiteral("sync_user_id")), admin.userId);
    EXPECT_EQ(device.setting(QStringLiteral("sync_is_admin")), QStringLiteral("true"));
    // For an administrator the manager role is left unset, not stored as "false", so the check is
    // for a missing value.
    EXPECT_FALSE(device.setting(QStringLiteral("sync_is_manager")).has_value());
    EXPECT_EQ(device.setting(QStringLiteral("device_owner_account")), QStringLiteral("admin@example.org"));
    const Json answer = parseJsonText(QString::fromStdString(*deviceAnswer));
    EXPECT_EQ(device.setting(QStringLiteral("sync_device_id")),
              QString::fromStdString(answer.at("device_id").get<std::string>()));
    // The stored token is the device's, not the login's.
    EXPECT_EQ(device.token(), QString::fromStdString(answer.at("access_token").get<std::string>()));
    // The session handed back still carries the login's token. After a successful device
    // registration it differs from the stored one, so a caller who needs the current token has to
    // read it from the device.
    EXPECT_NE(device.token(), session.accessToken);
    EXPECT_EQ(device.repos().syncSessionGate().signedIn(), true);
}

TEST_F(SyncAccountsTest, AFailedDeviceRegistrationKeepsTheLoginTokenAndDropsTheDeviceId) {
    // Planted so that a missing id afterwards proves a removal, not merely that nothing was ever
    // written.
    device.config().setDeviceId(QStringLiteral("old-device"));
    server.addFault(test::failWith("POST /auth/devices", 0, 500));
    // Returns normally although POST /auth/devices answers 500: a failed device registration does
    // not fail the sign-in. The organisation is stored, and the login's token stays in use.
    const AuthSession session = signInAdmin();
    EXPECT_FALSE(device.setting(QStringLiteral("sync_device_id")).has_value());
    EXPECT_EQ(device.token(), session.accessToken);
    EXPECT_EQ(device.setting(QStringLiteral("sync_org_id")), admin.orgId);
}

TEST_F(SyncAccountsTest, ASessionWithoutACompanyStoresItsTokenAndForgetsTheIdsButNotTheRoles) {
    // An account made by sign-up has a temporary password and no company, which gives the login
    // below its two special traits: a password demand and no organisation to store.
    const SignupResponse signup = await(device.sync().signup(QStringLiteral("fresh@example.org")));
    // One role and three ids are planted before the sign-in. Afterwards the three ids must be gone
    // while the role is still "true", so the sign-in treats the two groups differently.
    device.config().setIsAdmin(true);
    device.config().setOrgId(QStringLiteral("org-before"));
    device.config().setUserId(QStringLiteral("user-before"));
    device.config().setDeviceId(QStringLiteral("device-before"));
    server.clearRequests();

    const AuthSession session = await(device.sync().signIn(
        server.baseUrl(), kDevice, QStringLiteral("fresh@example.org"), *signup.tempPassword));

    // Without a company the device is not registered: the login is the sole request, and its token
    // is the one that stays stored.
    EXPECT_EQ(routesOf(server), std::vector<std::string>{"POST /auth/login"});
    EXPECT_TRUE(session.mustChangePassword);
    EXPECT_EQ(device.token(), session.accessToken);
    for (const char* key : {"sync_org_id", "sync_user_id", "sync_device_id"}) {
        EXPECT_FALSE(device.setting(QString::fromLatin1(key)).has_value()) << key;
    }
    EXPECT_EQ(device.setting(QStringLiteral("sync_is_admin")), QStringLiteral("true"));
    EXPECT_EQ(device.setting(QStringLiteral("sync_must_change_password")), QStringLiteral("true"));
    EXPECT_EQ(device.repos().syncSessionGate().mustChangePassword(), true);
}

TEST_F(SyncAccountsTest, RefusedOperationsStoreNothingAndNameNoPassword) {
    // One row per refused operation; "what" names the row in the failure output, since the checks
    // in the loop are shared.
    struct Case {
        const char* what;
        std::function<QFuture<void>()> run;
        int status;
    };
    const QString password = QStringLiteral("wrong-Pa55word");
    const std::vector<Case> cases = {
        {"a wrong password",
         [&] {
             // The continuation drops the session so that sign-in fits the table's QFuture<void>.
             // On a failed future Qt skips it and passes the exception on, so failureOf still gets
             // the refusal.
             return device.sync()
                 .signIn(server.baseUrl(), kDevice, QStringLiteral("admin@example.org"), password)
                 .then([](AuthSession) {});
         },
         401},
        {"a used registration code",
         [&] {
             return device.sync().registerOrganization(
                 server.baseUrl(), kDevice, QStringLiteral("other@example.org"), QStringLiteral("not-a-code"),
                 QStringLiteral("ООО Юг"), password);
         },
         403},
    };
    for (const Case& c : cases) {
        const std::exception_ptr failure = failureOf(c.run());
        // Ends the test when there is no failure, because rethrowing a null exception pointer is
        // undefined behaviour.
        ASSERT_TRUE(failure) << c.what;
        try {
            std::rethrow_exception(failure);
        } catch (const SyncApiException& refusal) {
            // The status tells the two refusals apart: 401 for the login, 403 for the registration
            // code. Both rows use the same password, so one search of the exception text covers
            // them.
            EXPECT_EQ(refusal.statusCode(), c.status) << c.what;
            EXPECT_FALSE(QString::fromUtf8(refusal.what()).contains(password)) << c.what;
        } catch (...) {
            ADD_FAILURE() << c.what << ": " << test::textOf(failure).toStdString();
        }
        EXPECT_FALSE(device.token().has_value()) << c.what;
        EXPECT_FALSE(device.setting(QStringLiteral("sync_base_url")).has_value()) << c.what;
        EXPECT_FALSE(device.setting(QStringLiteral("device_owner_account")).has_value()) << c.what;
    }
}

TEST_F(SyncAccountsTest, TheCheckFailsBeforeAnyRequestWithoutANameAndSendsOnlyTheAccountQueryWhenMatched) {
    signInAdmin();
    server.clearRequests();
    // The name is three spaces, which counts as no name. The device is signed in here, so the
    // missing name is what stops the check, and it does so before the network is used.
    const std::exception_ptr blank = failureOf(device.sync().ensureSyncOrgForActiveProfile(
        kDevice, std::nullopt, std::nullopt, QStringLiteral("   "), std::nullopt));
    EXPECT_EQ(test::textOf(blank), QStringLiteral("У активной компании не указано название"));
    EXPECT_TRUE(server.requests().empty());

    // The name differs from "ООО Север" in case and in the spaces around it and still matches. The
    // device already holds that organisation, so neither a selection nor a creation follows the
    // account query.
    await(device.sync().ensureSyncOrgForActiveProfile(kDevice, std::nullopt, std::nullopt,
                                                      QStringLiteral(" ооо север "), std::nullopt));
    EXPECT_EQ(routesOf(server), std::vector<std::string>{"GET /auth/account"});
}

TEST_F(SyncAccountsTest, TheCheckFailsWhenSignedOutOrWhileThePasswordMustChange) {
    // Runs before the sign-in on purpose, since the fixture's device starts signed out.
    const std::exception_ptr signedOut = failureOf(device.sync().ensureSyncOrgForActiveProfile(
        kDevice, std::nullopt, std::nullopt, QStringLiteral("ООО Север"), std::nullopt));
    EXPECT_THROW(std::rethrow_exception(signedOut), SyncNotConfigured);
    signInAdmin();
    // The demand is set in the local settings alone; the server did not ask for a new password.
    // The check refuses on the stored flag.
    device.config().setMustChangePassword(true);
    const std::exception_ptr demand = failureOf(device.sync().ensureSyncOrgForActiveProfile(
        kDevice, std::nullopt, std::nullopt, QStringLiteral("ООО Север"), std::nullopt));
    EXPECT_THROW(std::rethrow_exception(demand), SyncMustChangePassword);
}

TEST_F(SyncAccountsTest, ACompanyRefusedWithItsInnIsCreatedOnceMoreWithoutIt) {
    device.newAccount(QStringLiteral("boss@example.org"));
    // The 1 limits the refusal to the first creation, so the second one reaches the server and
    // succeeds. With both refused there would be no company to compare below.
    server.addFault(test::failWith("POST /auth/companies", 1, 422, R"({"detail":"inn: not accepted"})"));
    server.clearRequests();
    await(device.sync().ensureSyncOrgForActiveProfile(kDevice, QStringLiteral("info@south.example"),
                                                      QStringLiteral("1234 567 894"),
                                                      QStringLiteral("ООО Юг"), std::nullopt));
    const auto creations = test::requestsOfRoute(server, "POST /auth/companies");
    ASSERT_EQ(creations.size(), 2u);
    // The number was given as "1234 567 894"; the spaces are removed before it is sent. The second
    // body has no "inn" key at all, so the retry leaves the number out instead of sending it
    // empty.
    EXPECT_EQ(bodyOf(creations[0]).at("inn"), "1234567894");
    EXPECT_EQ(bodyOf(creations[0]).at("contact_email"), "info@south.example");
    EXPECT_FALSE(bodyOf(creations[1]).contains("inn"));
    // Reads the account from the server with the device's stored token. This shows both that the
    // token works and that the stored id is the company the server really holds.
    const AccountInfo account = SyncApiClient(server.baseUrl(), device.token()).accountInfo();
    ASSERT_EQ(account.companies.size(), 1);
    EXPECT_EQ(device.setting(QStringLiteral("sync_org_id")), account.companies[0].orgId);
    EXPECT_EQ(account.companies[0].name, QStringLiteral("ООО Юг"));
    EXPECT_FALSE(account.companies[0].inn.has_value());
    EXPECT_EQ(device.setting(QStringLiteral("sync_is_admin")), QStringLiteral("true"));
}

TEST_F(SyncAccountsTest, AnInnConflictSelectsTheMatchingCompanyOrReachesTheCaller) {
    signInAdmin();
    // Forgets the organisation on the device while the server still has it, so the stored id
    // cannot settle the check.
    device.config().setOrgId(std::nullopt);
    // The first account read shows no company, so the check creates one; the server then says the INN is
    // taken, and the account read again holds the company.
    server.addFault(test::answerWith("GET /auth/account", 1,
                                     Json{{"account_id", "someone"},
                                          {"email", "admin@example.org"},
                                          {"must_change_password", false},
                                          {"companies", Json::array()},
                                          {"pending", Json::array()}}));
    // The creation gets 409, which sends the check back to the account. The faked empty account
    // covered the first read alone, so the second read shows the real company and the check
    // selects it.
    server.addFault(test::failWith("POST /auth/companies", 0, 409, R"({"detail":"inn: taken"})"));
    await(device.sync().ensureSyncOrgForActiveProfile(kDevice, std::nullopt, QStringLiteral("1234567894"),
                                                      QStringLiteral("ООО Север"), std::nullopt));
    EXPECT_EQ(device.setting(QStringLiteral("sync_org_id")), admin.orgId);
    EXPECT_EQ(test::requestsOf(server, "POST /auth/select-company"), 1);

    // Without a match (two companies, neither by number nor by name) the conflict passes on.
    server.clearFaults();
    // The earlier 409 has to be cleared before this call, because this creation must succeed: it
    // gives the account its second company.
    await(device.sync().addCompany(std::nullopt, std::nullopt, kDevice, QStringLiteral("ООО Второе"),
                                   std::nullopt));
    server.addFault(test::failWith("POST /auth/companies", 0, 409, R"({"detail":"inn: taken"})"));
    // The name and the number fit neither "ООО Север" nor "ООО Второе", so there is nothing to
    // select and the 409 has to arrive unchanged.
    const std::exception_ptr conflict = failureOf(device.sync().addCompany(
        std::nullopt, std::nullopt, kDevice, QStringLiteral("ООО Третье"), QStringLiteral("7707083893")));
    try {
        std::rethrow_exception(conflict);
    } catch (const SyncApiException& refusal) {
        EXPECT_EQ(refusal.statusCode(), 409);
    } catch (...) {
        ADD_FAILURE() << test::textOf(conflict).toStdString();
    }
}

TEST_F(SyncAccountsTest, AChangedOrganisationStartsItsPullAfreshInTheSameStep) {
    signInAdmin();
    const auto other = server.registerOrganisation("ООО Юг", "south@example.org");
    // Any position other than 0 would do: it lets the test tell a kept cursor from a reset one.
    device.config().setCursor(57);
    // Written straight into the table to stand for a row that an earlier pull had put aside. It
    // belongs to the old organisation and must go together with the cursor.
    device.db()->execute(QStringLiteral("INSERT INTO sync_deferred_rows (table_name, row_id, server_rev, data, "
                                        "updated_at) VALUES ('defects', 'd1', 1, '{}', '')"));

    // Matching the stored organisation again keeps the cursor.
    await(device.sync().ensureSyncOrgForActiveProfile(kDevice, std::nullopt, std::nullopt,
                                                      QStringLiteral("ООО Север"), std::nullopt));
    EXPECT_EQ(device.config().cursor(), 57);

    // Joining another organisation starts from 0 and forgets what waited for a parent.
    const QString code = server.invite(QStringLiteral("ООО Юг"));
    await(device.sync().joinByInvite(code, kDevice));
    EXPECT_EQ(device.setting(QStringLiteral("sync_org_id")), other.orgId);
    // Had 57 survived, the first pull from the new organisation would have resumed at a position
    // reached in the old one.
    EXPECT_EQ(device.config().cursor(), 0);
    EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM sync_deferred_rows")), 0);
}

TEST_F(SyncAccountsTest, SignOutKeepsTheServerTheModeAndTheOwnerAndClosesTheGate) {
    signInAdmin();
    // Stored as "wifi_only", which is the text compared after the sign-out.
    device.config().setSyncMode(SyncMode::wifiOnly);
    await(device.sync().signOut());
    EXPECT_FALSE(device.token().has_value());
    EXPECT_EQ(device.setting(QStringLiteral("sync_base_url")), server.baseUrl());
    EXPECT_EQ(device.setting(QStringLiteral("sync_mode")), QStringLiteral("wifi_only"));
    // The owner outlives the session so that a later sign-in or registration by someone else can
    // still be checked against the work left on the device.
    EXPECT_EQ(device.setting(QStringLiteral("device_owner_account")), QStringLiteral("admin@example.org"));
    for (const char* key :
         {"sync_org_id", "sync_user_id", "sync_device_id", "sync_account_email", "sync_is_admin"}) {
        EXPECT_FALSE(device.setting(QString::fromLatin1(key)).has_value()) << key;
    }
    EXPECT_EQ(device.repos().syncSessionGate().signedIn(), false);
    EXPECT_EQ(device.repos().syncSessionGate().mustChangePassword(), false);
}

TEST_F(SyncAccountsTest, SessionStepsWaitForARunningCycleWhileTheirRequestsDoNot) {
    signInAdmin();
    // One queued change makes the cycle reach POST /sync/push, where the fault holds it. It is
    // also the 1 that the summary reports as pushed at the end.
    test::queueClients(device, 1);
    server::Fault hold;
    hold.route = "POST /sync/push";
    hold.hold = true;
    server.addFault(hold);
    QFuture<SyncSummary> cycle = device.sync().syncNow();
    // Waits until the push is really held. Without this the sign-in could start before the cycle
    // and the test would prove nothing.
    ASSERT_TRUE(test::waitUntil([&] { return server.heldCount() == 1; }));
    server.clearRequests();

    QFuture<AuthSession> again = device.sync().signIn(
        server.baseUrl(), kDevice, QStringLiteral("admin@example.org"), QStringLiteral("admin-password"));
    // Started before the sign-in has finished, so the two session steps queue behind the cycle in
    // the order of their calls.
    QFuture<void> out = device.sync().signOut();
    // The login went out at once; storing it waits for the cycle, and the sign-out after it.
    ASSERT_TRUE(test::waitUntil([&] { return test::requestsOf(server, "POST /auth/login") == 1; }));
    // Gives a session step that does not wait the time to finish, so that the checks below could
    // catch it.
    QThread::msleep(100);
    EXPECT_FALSE(again.isFinished());
    EXPECT_FALSE(out.isFinished());
    // Registering the device belongs to the waiting part of the sign-in; the login alone goes out
    // during the cycle.
    EXPECT_EQ(test::requestsOf(server, "POST /auth/devices"), 0);

    server.releaseHeld();
    EXPECT_EQ(await(cycle).pushed, 1);
    await(again);
    await(out);
    // The sign-in stored a token after the cycle and the sign-out then removed it. In the reverse
    // order a token would be left here.
    EXPECT_FALSE(device.token().has_value());
}

TEST_F(SyncAccountsTest, UnsentWorkOfAnotherAccountStopsRegistrationLikeSignIn) {
    signInAdmin();
    // The document and the signature are recorded as unsent changes, and no cycle runs before the
    // sign-out, so they stay in the outbox.
    const QString documentId = device.repos().documentCreation().create(DocumentType::defectReport);
    SignatureRepository::SaveRequest signature;
    signature.documentId = documentId;
    signature.personName = QStringLiteral("Иванов И. И.");
    signature.signatureType = QStringLiteral("executor");
    device.repos().signatures().save(signature);
    // Taken before the sign-out. The same number at the end shows that neither the sign-out nor
    // the refused registration dropped a change.
    const qint64 outbox = device.outboxCount();
    await(device.sync().signOut());

    // The registration code is valid and the address is new, so the refusal comes from the work
    // left on the device and not from the server's own checks.
    const std::exception_ptr refused = failureOf(device.sync().registerOrganization(
        server.baseUrl(), kDevice, QStringLiteral("founder@example.org"), server.registrationCode(),
        QStringLiteral("ООО Новое"), QStringLiteral("founder-password")));
    try {
        std::rethrow_exception(refused);
    } catch (const DeviceHasUnsentWork& unsent) {
        EXPECT_EQ(unsent.ownerEmail(), QStringLiteral("admin@example.org"));
        EXPECT_GT(unsent.unsentRows(), 0);
    } catch (...) {
        ADD_FAILURE() << test::textOf(refused).toStdString();
    }
    EXPECT_FALSE(device.token().has_value());
    EXPECT_EQ(device.setting(QStringLiteral("device_owner_account")), QStringLiteral("admin@example.org"));
    EXPECT_EQ(device.outboxCount(), outbox);
    EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM documents")), 1);
}

TEST_F(SyncAccountsTest, TwoChecksAtOnceMakeOneOrganisation) {
    device.newAccount(QStringLiteral("boss@example.org"));
    server.clearRequests();
    // Both calls pass the same number and name, so two separate runs would each try to create the
    // same company.
    const auto check = [&] {
        return device.sync().ensureSyncOrgForActiveProfile(
            kDevice, std::nullopt, QStringLiteral("1234567894"), QStringLiteral("ООО Восход"), std::nullopt);
    };
    QFuture<void> first = check();
    // Started before the first is awaited; awaiting in between would turn this into two checks in
    // a row.
    QFuture<void> second = check();
    await(first);
    await(second);
    EXPECT_EQ(test::requestsOf(server, "POST /auth/companies"), 1);
    // The server's own list confirms the single creation, and the id stored on the device must be
    // that of this one company.
    const AccountInfo account = SyncApiClient(server.baseUrl(), device.token()).accountInfo();
    ASSERT_EQ(account.companies.size(), 1);
    EXPECT_EQ(device.setting(QStringLiteral("sync_org_id")), account.companies[0].orgId);
}

}  // namespace
}  // namespace tobrin
