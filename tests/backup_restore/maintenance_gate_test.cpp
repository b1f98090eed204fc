#include <gtest/gtest.h>

#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <future>

#include "app/app_core.h"
#include "features/documents/data/app_repositories.h"
#include "features/pilot/maintenance_gate.h"
#include "features/sync/peer/application/peer_link_controller.h"
#include "support/fake_host_services.h"
#include "support/stub_http_server.h"
#include "support/temp_documents_dir.h"
#include "support/test_wait.h"

namespace tobrin::test {
namespace {

TEST(MaintenanceGate, AnExchangeThisDeviceStartedWithAPeerEndsBeforeTheDatabaseIsHeld) {
    TempDocumentsDir dir;
    FakeHostServices host;
    AppCore::Options options;
    options.documentsRoot = dir.path();
    options.messenger = host.messenger();
    AppCore core(options);
    AppRepositories& repos = core.repositories();
    repos.database().instance();

    // The other device answers its first question only after a long while.
    StubHttpServer peer;
    peer.setReply("/peer/info", {200, R"({"protocol":1})", "application/json", std::chrono::seconds(120)});
    const QString address = peer.baseUrl().mid(QStringLiteral("http://").size());
    PeerLinkController& link = repos.peerLinkController();
    link.connectAndSync(address, QStringLiteral("123456"));
    ASSERT_TRUE(waitUntil([&] { return peer.requestCount("/peer/info") == 1; }, 30000));
    ASSERT_TRUE(link.state().busy);

    // The gate closes the exchange's request and waits for it to end; only then is the database held.
    // The hold is taken and dropped on one thread of its own.
    std::atomic<bool> entered{false};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    QFuture<void> holding = QtConcurrent::run([&repos, &entered, released] {
        const std::unique_ptr<MaintenanceGate::Hold> hold = repos.maintenanceGate().enter();
        entered = true;
        released.wait_for(std::chrono::seconds(60));
    });
    ASSERT_TRUE(waitUntil([&] { return entered.load() || holding.isFinished(); }, 30000));
    ASSERT_TRUE(entered.load());
    ASSERT_TRUE(waitUntil([&] { return !link.state().busy; }, 30000)) << "the exchange still runs";
    EXPECT_TRUE(link.state().error.has_value());
    EXPECT_FALSE(link.state().summary.has_value());

    // While held, a new exchange is refused before it asks the other device anything.
    link.connectAndSync(address, QStringLiteral("123456"));
    ASSERT_TRUE(waitUntil([&] { return !link.state().busy; }, 30000));
    EXPECT_TRUE(link.state().error.has_value());
    EXPECT_EQ(peer.requestCount("/peer/info"), 1);

    // Once the hold ends, exchanges run again.
    release.set_value();
    ASSERT_TRUE(waitForFuture(holding, 30000));
    holding.waitForFinished();
    peer.setReply("/peer/info", {404, "{}", "application/json", std::chrono::milliseconds(0)});
    link.connectAndSync(address, QStringLiteral("123456"));
    ASSERT_TRUE(waitUntil([&] { return peer.requestCount("/peer/info") == 2; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return !link.state().busy; }, 30000));
    peer.stop();
}

}  // namespace
}  // namespace tobrin::test
