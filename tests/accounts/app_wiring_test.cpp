// The application starts the automatic sync when its root view is first shown, and a start that ends
// on the dashboard checks the sync readiness in the background.

#include "../startup/running_app.h"
#include "accounts_fixture.h"
#include "features/sync/application/auto_sync_coordinator.h"

namespace tobrin {
namespace {

TEST(AccountsWiring, AShownAppSyncsAutomaticallyAndASignedInStartChecksTheReadiness) {
    test::LocalSyncServer server;
    server.registerOrganisation("ООО Север", "admin@example.org", "admin-password");
    test::RunningApp running;
    AppRepositories& repos = running.core->repositories();
    EXPECT_TRUE(repos.autoSyncCoordinator().isStarted());

    test::await(repos.syncController().signIn(server.baseUrl(), QStringLiteral("admin@example.org"),
                                              QStringLiteral("admin-password")));
    CompanyProfileDraft profile;
    profile.name = QStringLiteral("ООО Север");
    profile.makeActive = true;
    repos.companies().save(profile);
    repos.syncConfigStore().setSyncMode(SyncMode::manual);  // only the start-up may ask now
    // An automatic sync the first show started may still run: let it end.
    test::waitUntil([] { return false; }, 300);
    ASSERT_TRUE(test::waitUntil([&] { return repos.syncController().state().phase != SyncPhase::syncing; }));
    server.clearRequests();

    running.app->router().go(QStringLiteral("/"));
    ASSERT_TRUE(running.waitFor(QStringLiteral("/dashboard")));
    EXPECT_TRUE(test::waitUntil([&] { return test::requestsOf(server, "GET /auth/account") == 1; }));
    EXPECT_EQ(test::requestsOf(server, "POST /sync/pull"), 0);
}

}  // namespace
}  // namespace tobrin
