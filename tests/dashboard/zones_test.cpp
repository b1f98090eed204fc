// Times written in one zone and read in another: each screen shows the moment a document changed, told
// in its own zone, and puts the documents in the order the changes were made.

#include <gtest/gtest.h>

#include <QLabel>

#include "core/navigation/home_shell.h"
#include "core/widgets/app_list_card.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/presentation/document_edit_screen.h"
#include "features/documents/presentation/documents_history_screen.h"
#include "features/sync/application/sync_controller.h"
#include "sync_engine/sync_engine_fixture.h"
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
    if (screen == nullptr || !test::waitUntil([&] { return screen->isLoaded(); })) {
        return nullptr;
    }
    return screen;
}

// A report written on a device whose clock stands at `local` in the zone `offset` minutes east of UTC.
QString reportMadeAt(test::LocalSyncServer& server, const test::LocalSyncServer::Account& account,
                     const LocalDateTime& local, int offset) {
    test::ManualClock clock(local);
    clock.setUtcOffsetMinutes(offset);
    test::SyncDevice device(&clock);
    device.signIn(server, account);
    const QString id = device.repos().documentCreation().create(DocumentType::defectReport);
    clock.advanceSeconds(1);
    EXPECT_TRUE(device.repos().documents().autosave(id, {{"conclusion", QStringLiteral("Вывод")}}));
    device.syncNow();
    EXPECT_EQ(device.outboxCount(), 0);
    return id;
}

}  // namespace

TEST(TimeZones, TheListTheDocumentAndJustNowTellTheMomentInTheirOwnZoneAndOrderByIt) {
    test::LocalSyncServer server;
    const auto account = server.registerOrganisation("ООО Север", "admin@example.org");
    // Yekaterinburg (UTC+5) at 10:00 there, 05:00 UTC; then Kaliningrad (UTC+2) at 08:50 there, 06:50 UTC:
    // the later change reads the earlier clock time.
    const QString east = reportMadeAt(server, account, LocalDateTime::fromParts(2026, 3, 2, 10, 0), 300);
    const QString west = reportMadeAt(server, account, LocalDateTime::fromParts(2026, 3, 2, 8, 50), 120);

    // Moscow (UTC+3) half a minute after the Kaliningrad change.
    test::WorkflowApp running;
    running.clock.set(LocalDateTime::fromParts(2026, 3, 2, 9, 50, 31));
    running.clock.setUtcOffsetMinutes(180);
    test::signInTo(running.repos(), running.host, server, account);
    QFuture<SyncSummary> cycle = running.repos().syncService().syncNow();
    ASSERT_TRUE(test::waitForFuture(cycle, 60000));
    cycle.result();

    const struct {
        bool english;
        QString justNow;
        QString hourAgo;
    } languages[] = {{false, "сейчас", "1 ч назад"}, {true, "just now", "1 h ago"}};
    for (const auto& language : languages) {
        running.setEnglish(language.english);
        DashboardScreen* screen = dashboardOf(running);
        ASSERT_NE(screen, nullptr);
        screen->reload();
        ASSERT_TRUE(test::waitUntil([&] { return screen->isLoaded() && screen->recentCards().size() == 2; }));
        // Newest change first, each told as long ago as it was made.
        ASSERT_EQ(screen->data().recent.size(), 2);
        EXPECT_EQ(screen->data().recent.at(0).record.id, west);
        EXPECT_EQ(screen->data().recent.at(1).record.id, east);
        EXPECT_EQ(screen->recentCards().at(0)->findChild<QLabel*>("dashboardRecentTime")->text(), language.justNow);
        EXPECT_EQ(screen->recentCards().at(1)->findChild<QLabel*>("dashboardRecentTime")->text(), language.hourAgo);
        EXPECT_EQ(screen->data().updatedToday, 2);
    }

    // The history in the same order.
    auto* history = running.open<DocumentsHistoryScreen>("/documents/history");
    ASSERT_NE(history, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return history->isLoaded() && history->model()->rowCount() == 2; }));
    EXPECT_EQ(history->model()->entryAt(0).id, west);
    EXPECT_EQ(history->model()->entryAt(1).id, east);

    // The document tells its last change in Moscow time: 10:00 in Yekaterinburg was 08:00 here.
    auto* overview = running.open<DocumentEditScreen>("/documents/" + east + "/edit");
    ASSERT_NE(overview, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return overview->isLoaded(); }));
    const auto* stamp = overview->findChild<QLabel*>(QStringLiteral("documentUpdatedAt"));
    ASSERT_NE(stamp, nullptr);
    EXPECT_EQ(stamp->text(), QStringLiteral("02.03.2026 08:00"));
    // The stored times stay the clock texts they were written as.
    EXPECT_EQ(running.column(east, "updated_at").toText(), QStringLiteral("2026-03-02T10:00:01.000"));
    EXPECT_EQ(running.column(east, "updated_at_offset").toInt64(), 300);
    EXPECT_EQ(running.column(west, "created_at_offset").toInt64(), 120);
}

// A document written before zones were kept (or by a device that keeps none) reads as it always did.
TEST(TimeZones, ATimeOfUnknownZoneIsToldAsItStands) {
    test::WorkflowApp running;
    running.setEnglish(true);
    running.clock.setUtcOffsetMinutes(180);
    const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
    running.db()->execute("UPDATE documents SET updated_at = '2026-03-01T09:59:40.000', updated_at_offset = NULL, "
                          "created_at_offset = NULL WHERE id = ?",
                          {id});
    DashboardScreen* screen = dashboardOf(running);
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return screen->recentCards().size() == 1; }));
    EXPECT_EQ(screen->recentCards().at(0)->findChild<QLabel*>("dashboardRecentTime")->text(), "just now");
}
