/*
 * Drives the dashboard's update banner against a stub web site whose manifest names the latest
 * version for each platform. The first test runs the whole application: the manifest reply reaches
 * the banner, its text is checked in both languages, and a click must end as one launch call on
 * the fake host. The second builds the checker, provider and banner by hand and feeds them replies
 * that offer nothing newer, so the banner must stay hidden and a click must do nothing. Replies
 * arrive asynchronously, so the tests wait for a state before they check it.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "core/navigation/home_shell.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/dashboard/presentation/update_banner.h"
#include "features/pilot/update_checker.h"
#include "features/pilot/update_status_provider.h"
#include "support/fake_host_services.h"
#include "support/screenshot.h"
#include "support/stub_http_server.h"
#include "tobrin/engine/host_channels.h"
#include "workflow_screens/workflow_app.h"

using namespace tobrin;

namespace {

namespace ch = host_channels;
// Serves both as the key the stub replies under and as the key its requests are counted by, so the
// two must stay the same path.
const std::string kManifest = "/download/latest.json";

TEST(UpdateBanner, TheDashboardShowsANewerVersionAndOpensItsPage) {
    test::StubHttpServer site;
    site.setReply(kManifest, {200, R"({"platforms":{"linux":{"version":"99.1.0"}},"notes":"n",)"
                                   R"("page":"https://tobrin.example/download/linux"})"});
    test::WorkflowApp running(1280, 800, site.baseUrl());
    // English comes last, so the dark screenshot and the click below run with the English
    // interface.
    for (const bool english : {false, true}) {
        running.setEnglish(english);
        running.router().go(QStringLiteral("/documents/history"));
        running.router().go(QStringLiteral("/dashboard"));
        auto* shell = running.current<HomeShell>();
        ASSERT_NE(shell, nullptr);
        // The tab's content may not exist yet right after the route changes, so it is waited for
        // before the cast.
        ASSERT_TRUE(test::waitUntil([&] { return shell->content(NavTab::home) != nullptr; }));
        auto* screen = qobject_cast<DashboardScreen*>(shell->content(NavTab::home));
        ASSERT_NE(screen, nullptr);
        UpdateBanner* banner = screen->updateBanner();
        ASSERT_TRUE(test::waitUntil([&] { return banner->isVisible() && screen->isLoaded(); }));
        EXPECT_EQ(banner->textLabel()->text(),
                  english ? QStringLiteral("Version 99.1.0 is available. Click to open the downloads page.")
                          : QStringLiteral("Доступна версия 99.1.0. Нажмите, чтобы открыть страницу загрузок."));
        test::saveScreenshot(running.app.get(),
                             QStringLiteral("dashboard_update_banner_%1").arg(english ? "en" : "ru"));
    }
    running.setDark(true);
    // The condition is never true, so this is a plain pause of 200 ms for the theme change to be
    // painted; its result is ignored on purpose.
    test::waitUntil([] { return false; }, 200);
    test::saveScreenshot(running.app.get(), QStringLiteral("dashboard_update_banner_en_dark"));
    // One check for the whole process until the status is refreshed.
    EXPECT_EQ(site.requestCount(kManifest), 1);

    auto* banner =
        qobject_cast<DashboardScreen*>(running.current<HomeShell>()->content(NavTab::home))->updateBanner();
    // Forgets the calls made while the screens loaded, so the count of one below belongs to the
    // click alone.
    running.host.clearCalls();
    QTest::mouseClick(banner, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return running.host.callsOn(ch::kUrlLauncher).size() == 1; }));
    const auto call = running.host.callsOn(ch::kUrlLauncher).first();
    EXPECT_EQ(call.method, ch::kUrlLauncherLaunch);
    EXPECT_EQ(call.arguments.toMap().value("url").toString(), "https://tobrin.example/download/linux");
}

TEST(UpdateBanner, TakesNoSpaceWithoutANewerVersion) {
    test::StubHttpServer site;
    test::FakeHostServices host;
    struct Case {
        const char* name;
        test::StubHttpServer::Reply reply;
    };
    const Case cases[] = {
        {"same version", {200, R"({"platforms":{"linux":{"version":"1.2.3"}}})"}},
        {"older version", {200, R"({"platforms":{"linux":{"version":"1.0"}}})"}},
        {"no version", {200, R"({"notes":"later"})"}},
        {"404", {404, ""}},
    };
    UpdateChecker::Options options;
    options.websiteUrl = site.baseUrl();
    // The installed version is fixed at 1.2.3: the first case equals it, and 1.0 in the second is
    // below it.
    const UpdateChecker checker([] { return QStringLiteral("1.2.3"); }, options);
    for (const Case& c : cases) {
        site.setReply(kManifest, c.reply);
        // A new provider for each case starts its count of completed checks at zero, so waiting
        // for 1 means this case's reply was handled.
        UpdateStatusProvider provider(checker);
        // Declared after the provider, the window is destroyed before it and takes its child
        // banner along, so the banner never outlives the provider it was given.
        QWidget window;
        auto* banner = new UpdateBanner(provider, *host.messenger(), &window);
        window.show();
        EXPECT_TRUE(provider.isLoading()) << c.name;  // the banner asked for the status
        ASSERT_TRUE(test::waitUntil([&] { return provider.completedChecks() == 1; })) << c.name;
        EXPECT_TRUE(banner->isHidden()) << c.name;
        EXPECT_TRUE(banner->page().isEmpty()) << c.name;
        QTest::mouseClick(banner, Qt::LeftButton);
        // The host is shared by the cases and its calls are not cleared, so a launch in one case
        // would also fail those after it.
        EXPECT_TRUE(host.callsOn(ch::kUrlLauncher).isEmpty()) << c.name;
    }
}

}  // namespace
