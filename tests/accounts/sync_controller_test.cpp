// The sync controller over a real core and the project's own sync server: the account operations from
// sign-up to sign-out, the readiness check with its limit, visible runs and their states and messages.

#include <QSignalSpy>

#include "accounts_fixture.h"
#include "features/sync/application/sync_api_errors.h"
#include "features/sync/application/sync_error_text.h"

namespace tobrin {
namespace {

using test::AccountDevice;
using test::await;
using test::LocalSyncServer;

TEST(SyncControllerAccounts, ANewUserSignsUpChangesThePasswordJoinsByInvitationSyncsAndSignsOut) {
    LocalSyncServer server;
    const auto admin = server.registerOrganisation("ООО Север", "admin@example.org");
    AccountDevice device(server);
    SyncController& controller = device.controller();
    QSignalSpy accountChanged(&controller, &SyncController::accountChanged);

    const SignupResponse signup = await(controller.signup(QStringLiteral(" New@Example.RU ")));
    ASSERT_TRUE(signup.tempPassword.has_value());

    const AuthSession first =
        await(controller.signIn(server.baseUrl(), QStringLiteral("new@example.ru"), *signup.tempPassword));
    EXPECT_TRUE(first.mustChangePassword);
    EXPECT_FALSE(first.hasCompany());
    EXPECT_EQ(device.repos().syncSessionGate().signedIn(), true);
    EXPECT_EQ(device.repos().syncSessionGate().mustChangePassword(), true);
    EXPECT_EQ(accountChanged.count(), 1);

    const AccountInfo changed = await(controller.changePassword(QStringLiteral("long-password-1")));
    EXPECT_FALSE(changed.mustChangePassword);
    EXPECT_TRUE(changed.companies.isEmpty());
    EXPECT_EQ(device.repos().syncSessionGate().mustChangePassword(), false);

    const QString code = server.invite(QStringLiteral("ООО Север"));
    const AuthSession joined = await(controller.joinByInvite(QStringLiteral("  %1 ").arg(code)));
    EXPECT_EQ(joined.orgId, admin.orgId);
    EXPECT_EQ(device.setting(QStringLiteral("sync_org_id")), admin.orgId);
    EXPECT_TRUE(device.setting(QStringLiteral("sync_device_id")).has_value());
    EXPECT_NE(device.token(), joined.accessToken);  // the device-bound token replaced the join's

    const SyncAccountStatus status = await(controller.accountStatus());
    EXPECT_TRUE(status.signedIn);
    EXPECT_TRUE(status.hasCompany);
    EXPECT_FALSE(status.canViewAllDocuments);
    EXPECT_FALSE(status.mustChangePassword);
    EXPECT_EQ(status.email, QStringLiteral("new@example.ru"));
    EXPECT_EQ(status.baseUrl, server.baseUrl());
    EXPECT_EQ(status.deviceId, device.setting(QStringLiteral("sync_device_id")));

    device.addProfile(QStringLiteral("Моя компания"));
    const SyncSummary summary = await(controller.syncNow());
    EXPECT_EQ(summary.conflicts, 0);
    EXPECT_EQ(controller.state().phase, SyncPhase::idle);
    EXPECT_TRUE(controller.state().lastSyncedAt.has_value());

    await(controller.signOut());
    EXPECT_FALSE(device.token().has_value());
    EXPECT_EQ(device.setting(QStringLiteral("sync_base_url")), server.baseUrl());
    EXPECT_EQ(device.repos().syncSessionGate().signedIn(), false);
    EXPECT_EQ(controller.state().phase, SyncPhase::idle);
    EXPECT_FALSE(controller.state().lastSyncedAt.has_value());
    EXPECT_FALSE(await(controller.accountStatus()).signedIn);
}

TEST(SyncControllerAccounts, RegisteringAnOrganisationSignsInAndRunsAFullSync) {
    LocalSyncServer server;
    AccountDevice founder(server);
    founder.addProfile(QStringLiteral("ООО Восход"));
    await(founder.controller().registerOrganization(server.baseUrl(), QStringLiteral("boss@example.org"),
                                                    server.registrationCode(), QStringLiteral("ООО Восход"),
                                                    QStringLiteral("boss-password")));
    ASSERT_TRUE(founder.setting(QStringLiteral("sync_org_id")).has_value());
    EXPECT_EQ(founder.setting(QStringLiteral("sync_is_admin")), QStringLiteral("true"));
    EXPECT_EQ(founder.setting(QStringLiteral("device_owner_account")), QStringLiteral("boss@example.org"));
    EXPECT_FALSE(founder.setting(QStringLiteral("sync_must_change_password")).has_value());
    EXPECT_EQ(founder.controller().state().phase, SyncPhase::idle);
    EXPECT_TRUE(founder.controller().state().summary.has_value());
    EXPECT_TRUE(await(founder.controller().accountStatus()).canViewAllDocuments);
    EXPECT_EQ(founder.repos().syncSessionGate().signedIn(), true);
}

TEST(SyncControllerAccounts, AReadinessCheckCreatesTheCompanyAndARequestByItsInnWaitsForTheAdministrator) {
    LocalSyncServer server;
    AccountDevice founder(server);
    const SignupResponse boss = await(founder.controller().signup(QStringLiteral("boss@example.org")));
    await(founder.controller().signIn(server.baseUrl(), QStringLiteral("boss@example.org"),
                                      *boss.tempPassword));
    await(founder.controller().changePassword(QStringLiteral("boss-password")));
    founder.addProfile(QStringLiteral("ООО Восход"), QStringLiteral("1234 567 894"));
    await(founder.controller().ensureSyncReady());
    ASSERT_TRUE(founder.setting(QStringLiteral("sync_org_id")).has_value());
    EXPECT_EQ(founder.setting(QStringLiteral("sync_is_admin")), QStringLiteral("true"));

    AccountDevice employee(server);
    const SignupResponse signup = await(employee.controller().signup(QStringLiteral("worker@example.org")));
    await(employee.controller().signIn(server.baseUrl(), QStringLiteral("worker@example.org"),
                                       *signup.tempPassword));
    await(employee.controller().changePassword(QStringLiteral("worker-password")));
    const AuthSession asked = await(employee.controller().joinByInn(QStringLiteral(" 1234567894 ")));
    EXPECT_FALSE(asked.hasCompany());
    ASSERT_EQ(asked.pending.size(), 1);
    EXPECT_EQ(asked.pending.front().name, QStringLiteral("ООО Восход"));
    EXPECT_FALSE(employee.setting(QStringLiteral("sync_org_id")).has_value());
    EXPECT_FALSE(await(employee.controller().accountStatus()).hasCompany);
}

}  // namespace
}  // namespace tobrin
