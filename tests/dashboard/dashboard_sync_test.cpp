// The dashboard and the sync: unsent documents in the banner, and the screen following pulled rows, finished
// syncs and the active company without a refresh by hand.

#include <gtest/gtest.h>

#include <QLabel>

#include "core/navigation/home_shell.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/company_branding/presentation/company_sync_readiness.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/documents/application/document_creation_service.h"
#include "features/sync/application/local_data_revision.h"
#include "features/sync/application/sync_controller.h"
#include "platform/widgets/elided_label.h"
#include "sync_engine/sync_engine_fixture.h"
#include "support/screenshot.h"
#include "workflow_screens/workflow_app.h"

using namespace tobrin;

namespace {

DashboardScreen* dashboardOf(test::WorkflowApp& running) {
    running.router().go(QStringLiteral("/dashboard"));
    auto* shell = running.current<HomeShell>();
    if (shell == nullptr || !test::waitUntil([&] { return shell->content(NavTab::home) != nullptr; })) {
        return nullptr;
    }
    auto* screen = qobject_cast<DashboardScreen*>(shell->content(NavTab::home));
    if (screen == nullptr ||
        !test::waitUntil([&] { return screen->isLoaded() && screen->isBrandLoaded(); })) {
        return nullptr;
    }
    return screen;
}

bool bannerReads(DashboardScreen* screen, const QString& text) {
    return test::waitUntil([&] { return screen->syncBannerText()->text() == text; }, 30000);
}

// The application signed in to the local sync server with an active profile of its organisation.
struct SignedInApp : test::WorkflowApp {
    SignedInApp() {
        setEnglish(true);
        account = server.registerOrganisation("ООО Север", "admin@example.org");
        test::signInTo(repos(), host, server, account);
        CompanyProfileDraft profile;
        profile.name = QStringLiteral("ООО Север");
        profile.makeActive = true;
        repos().companies().save(profile);
    }
    bool syncNow() {
        QFuture<SyncSummary> run = repos().syncController().syncNow();
        return test::waitForFuture(run, 60000) && run.resultCount() == 1;
    }

    test::LocalSyncServer server;
    test::LocalSyncServer::Account account;
};

}  // namespace

TEST(DashboardSync, TheBannerCountsUnsentDocumentsShowsAFailedSyncAndIsAllSyncedAgainAfterASync) {
    SignedInApp running;
    // The start's automatic sync ran before the company profile existed: a sync that works clears it.
    ASSERT_TRUE(running.syncNow());
    const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
    DashboardScreen* screen = dashboardOf(running);
    ASSERT_NE(screen, nullptr);
    screen->reload();
    EXPECT_TRUE(bannerReads(screen, "Waiting for sync: 1")) << screen->syncBannerText()->text().toStdString();

    // The sync ends and the banner follows by itself.
    ASSERT_TRUE(running.syncNow());
    EXPECT_TRUE(bannerReads(screen, "All documents synced"));

    // An edit made while the server cannot be reached waits; a child's edit counts for its document.
    running.server.stop();
    running.documents().autosave(id, {{"conclusion", QStringLiteral("Годен")}});
    screen->reload();
    EXPECT_TRUE(bannerReads(screen, "Waiting for sync: 1"));
    EXPECT_FALSE(running.syncNow());
    // The failure stands in the banner with the sync's own message, not only in the settings.
    const std::optional<QString> failure = running.repos().syncController().state().error;
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(bannerReads(screen, QStringLiteral("Last sync failed: ") + *failure))
        << screen->syncBannerText()->text().toStdString();
    EXPECT_FALSE(failure->contains(running.account.password)) << failure->toStdString();
    test::saveScreenshot(running.app.get(), QStringLiteral("dashboard_sync_failed_en"));
    running.setEnglish(false);
    screen = dashboardOf(running);
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(bannerReads(screen, QStringLiteral("Последняя синхронизация не удалась: ") + *failure))
        << screen->syncBannerText()->text().toStdString();
    test::saveScreenshot(running.app.get(), QStringLiteral("dashboard_sync_failed_ru"));
    running.setEnglish(true);
    screen = dashboardOf(running);
    ASSERT_NE(screen, nullptr);
    running.server.restart();
    ASSERT_TRUE(running.syncNow());
    EXPECT_TRUE(bannerReads(screen, "All documents synced"));
}

TEST(DashboardSync, ADeviceWithoutAnAccountHasNoFailedSyncAndSigningInDropsTheSignInHint) {
    test::WorkflowApp running;
    running.setEnglish(true);
    test::LocalSyncServer server;
    const test::LocalSyncServer::Account account = server.registerOrganisation("ООО Север", "admin@example.org");
    SyncController& controller = running.repos().syncController();

    // A sync asked for before any account: the device lacks something, nothing failed.
    QFuture<SyncSummary> run = controller.syncNow();
    ASSERT_TRUE(test::waitForFuture(run, 60000));
    ASSERT_EQ(controller.state().phase, SyncPhase::error);
    ASSERT_TRUE(controller.state().setupNeeded);
    const std::optional<QString> signInHint = controller.state().error;
    ASSERT_TRUE(signInHint.has_value());
    DashboardScreen* screen = dashboardOf(running);
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(bannerReads(screen, "All documents synced")) << screen->syncBannerText()->text().toStdString();

    // Signed in, the hint to sign in is gone at once (the settings and the sync page show the state).
    QFuture<AuthSession> signIn = controller.signIn(server.baseUrl(), account.email, account.password);
    ASSERT_TRUE(test::waitForFuture(signIn, 60000));
    ASSERT_EQ(signIn.resultCount(), 1);
    EXPECT_TRUE(test::waitUntil([&] { return controller.state().error != signInHint; }))
        << controller.state().error.value_or(QString()).toStdString();
    EXPECT_TRUE(bannerReads(screen, "All documents synced")) << screen->syncBannerText()->text().toStdString();

    // A real failure still stands in the banner.
    CompanyProfileDraft profile;
    profile.name = QStringLiteral("ООО Север");
    profile.makeActive = true;
    running.repos().companies().save(profile);
    server.stop();
    run = controller.syncNow();
    ASSERT_TRUE(test::waitForFuture(run, 60000));
    ASSERT_EQ(controller.state().phase, SyncPhase::error);
    EXPECT_FALSE(controller.state().setupNeeded);
    EXPECT_TRUE(bannerReads(screen, QStringLiteral("Last sync failed: ") + controller.state().error.value_or(QString())))
        << screen->syncBannerText()->text().toStdString();
}

TEST(DashboardSync, RowsFromElsewhereAndAnotherActiveCompanyShowWithoutARefresh) {
    test::WorkflowApp running;
    running.setEnglish(true);
    DashboardScreen* screen = dashboardOf(running);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->brandView()->shownText(), "Tobrin");

    // A document written here by a pull: clean, and announced by the local data revision.
    running.repos().documentCreation().create(DocumentType::defectReport);
    running.db()->execute("UPDATE documents SET dirty = 0, last_synced_at = '2026-03-01T10:00:00'");
    running.db()->execute("DELETE FROM sync_outbox");
    const int loads = screen->loadCount();
    running.repos().localDataRevision().bump();
    ASSERT_TRUE(test::waitUntil([&] { return screen->loadCount() > loads; }));
    EXPECT_EQ(screen->counterValues().at(0)->text(), "1");
    EXPECT_EQ(screen->syncBannerText()->text(), "All documents synced");

    // Another profile made active by the companies screens: its name is the title at once.
    CompanyProfileDraft profile;
    profile.name = QStringLiteral("ООО Юг");
    const QString south = running.repos().companies().save(profile);
    running.repos().companies().setActive(south);
    startSyncReadinessCheck(running.repos());
    EXPECT_TRUE(
        test::waitUntil([&] { return screen->brandView()->shownText() == QStringLiteral("ООО Юг"); }));
}
