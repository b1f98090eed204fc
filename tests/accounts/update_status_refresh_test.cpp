// The sync controller refreshes the cached update status after a successful sync: every time while the
// last check did not read the manifest, at most once an hour once it did.

#include "accounts_fixture.h"
#include "features/pilot/update_checker.h"
#include "features/pilot/update_status_provider.h"
#include "support/manual_monotonic_clock.h"
#include "support/stub_http_server.h"

namespace tobrin {
namespace {

using test::AccountDevice;
using test::await;
using test::LocalSyncServer;

const std::string kManifest = "/download/latest.json";

class UpdateStatusRefreshTest : public ::testing::Test {
  protected:
    UpdateStatusRefreshTest() {
        UpdateChecker::Options options;
        options.websiteUrl = site.baseUrl();
        checker = std::make_unique<UpdateChecker>([] { return QStringLiteral("1.0.0"); }, options);
        provider = std::make_unique<UpdateStatusProvider>(*checker);
        SyncController::Options controllerOptions;
        controllerOptions.monotonicClock = &clock;
        controllerOptions.updateStatus = provider.get();
        controller =
            std::make_unique<SyncController>(device.sync(), device.config(), device.repos().syncSessionGate(),
                                             device.repos().companies(), controllerOptions);
    }

    // Refreshes and waits for the check it may start; returns the manifest requests so far.
    int refresh() {
        controller->refreshUpdateStatus();
        EXPECT_TRUE(test::waitUntil([&] { return !provider->isLoading(); }));
        return site.requestCount(kManifest);
    }

    test::StubHttpServer site;
    test::ManualMonotonicClock clock;
    LocalSyncServer server;
    AccountDevice device{server};
    std::unique_ptr<UpdateChecker> checker;
    std::unique_ptr<UpdateStatusProvider> provider;
    std::unique_ptr<SyncController> controller;
};

TEST_F(UpdateStatusRefreshTest, OnceTheManifestWasReadTheStatusIsRefreshedAtMostHourly) {
    site.setReply(kManifest, {200, R"({"platforms":{"linux":{"version":"1.1.0"}}})"});
    EXPECT_EQ(refresh(), 0);  // nobody read the status yet: nothing to check again, the time is kept
    provider->read();
    ASSERT_TRUE(test::waitUntil([&] { return provider->status().has_value(); }));
    EXPECT_EQ(site.requestCount(kManifest), 1);
    EXPECT_EQ(refresh(), 1);  // within the hour of the last refresh

    clock.advance(std::chrono::minutes(61));
    EXPECT_EQ(refresh(), 2);
    EXPECT_EQ(refresh(), 2);
    clock.advance(std::chrono::minutes(59));
    EXPECT_EQ(refresh(), 2);
    clock.advance(std::chrono::minutes(2));
    EXPECT_EQ(refresh(), 3);
    EXPECT_TRUE(provider->status()->updateAvailable());
}

TEST_F(UpdateStatusRefreshTest, WhileTheManifestIsUnreadEveryRefreshAsksAgain) {
    site.setReply(kManifest, {404, ""});
    provider->read();
    ASSERT_TRUE(test::waitUntil([&] { return provider->status().has_value(); }));
    EXPECT_FALSE(provider->status()->manifestRead);
    EXPECT_EQ(refresh(), 2);
    EXPECT_EQ(refresh(), 3);
}

TEST_F(UpdateStatusRefreshTest, ASuccessfulSyncRefreshesTheStatus) {
    server.registerOrganisation("ООО Север", "admin@example.org", "admin-password");
    await(controller->signIn(server.baseUrl(), QStringLiteral("admin@example.org"),
                             QStringLiteral("admin-password")));
    ASSERT_TRUE(test::waitUntil([&] { return controller->state().phase != SyncPhase::syncing; }, 30000));
    device.addProfile(QStringLiteral("ООО Север"));
    site.setReply(kManifest, {200, R"({"platforms":{"linux":{"version":"1.1.0"}}})"});
    provider->read();
    ASSERT_TRUE(test::waitUntil([&] { return provider->status().has_value(); }));
    const int before = site.requestCount(kManifest);
    clock.advance(std::chrono::minutes(61));  // past the hour since the sign-in's own sync refreshed

    await(controller->syncNow());
    ASSERT_TRUE(
        test::waitUntil([&] { return site.requestCount(kManifest) > before && !provider->isLoading(); }));
}

}  // namespace
}  // namespace tobrin
