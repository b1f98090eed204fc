// What another device replaced of this device's work stays listed on the sync screen after the next sync,
// until the user dismisses it.

#include <gtest/gtest.h>

#include "../dashboard/loss_rows.h"
#include "../sync_engine/sync_engine_fixture.h"
#include "features/sync/data/sync_lost_field_log.h"
#include "platform/widgets/spinner_button.h"
#include "support/screenshot.h"
#include "sync_screens_app.h"

namespace tobrin {
namespace {

using test::click;
using test::SyncScreensApp;

TEST(SyncLosses, AFieldThatGaveWayStaysListedAfterTheNextSyncUntilDismissed) {
    SyncScreensApp running;
    running.makeActiveCompany(test::kOrgName);
    running.signIn();
    test::SyncDevice other;
    other.signIn(running.server, running.admin);
    const QString report = running.repos().documentCreation().create(DocumentType::defectReport);
    SyncSettingsScreen* screen = running.openSettings();
    ASSERT_NE(screen, nullptr);
    SignedIn* panel = running.settledPanel(screen);
    ASSERT_NE(panel, nullptr);
    const SyncController& controller = running.repos().syncController();
    const auto syncByButton = [&] {
        const int runs = running.requestCount("POST /sync/pull");
        click(panel->syncButton());
        return test::waitUntil([&] {
            return running.requestCount("POST /sync/pull") > runs && controller.state().phase == SyncPhase::idle;
        }, 60000);
    };
    ASSERT_TRUE(syncByButton());
    other.syncNow();
    const QString number =
        running.db()->queryValue("SELECT document_number FROM documents WHERE id = ?", {report}).toText();

    // Both change the conclusion; the other device's sync comes first, so the text here gives way.
    ASSERT_TRUE(running.repos().documents().autosave(report, {{"conclusion", QStringLiteral("Вывод здесь")}}));
    ASSERT_TRUE(other.repos().documents().autosave(report, {{"conclusion", QStringLiteral("Вывод там")}}));
    other.syncNow();
    ASSERT_TRUE(syncByButton());
    ASSERT_EQ(controller.state().summary->lost.size(), 1u);
    const QStringList named{number + QStringLiteral(" — Заключение")};
    EXPECT_TRUE(test::waitUntil([&] { return test::lossTexts(screen) == named; }))
        << test::lossTexts(screen).join(" | ").toStdString();
    // The list names it; the summary line keeps to its counts.
    EXPECT_EQ(panel->stateLine()->text(), summaryLine(*controller.state().summary));
    EXPECT_FALSE(panel->stateLine()->text().contains(number));
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    test::saveScreenshot(running.app.get(), QStringLiteral("sync_settings_lost_fields_ru"));

    // The next sync names nothing, and the loss stays listed: it has not been seen.
    ASSERT_TRUE(syncByButton());
    EXPECT_TRUE(controller.state().summary->lost.empty());
    EXPECT_TRUE(test::waitUntil([&] { return test::lossTexts(screen) == named; }))
        << test::lossTexts(screen).join(" | ").toStdString();

    // The list follows the language of the interface.
    running.setEnglish(true);
    ASSERT_EQ(running.page(), screen);
    EXPECT_TRUE(test::waitUntil([&] { return test::lossTexts(screen) == QStringList{number + " — Conclusion"}; }))
        << test::lossTexts(screen).join(" | ").toStdString();
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    test::saveScreenshot(running.app.get(), QStringLiteral("sync_settings_lost_fields_en"));

    // Dismissed: seen, and gone from the list.
    const test::LossRow row = test::lossRowOf(screen, number);
    ASSERT_NE(row.dismiss, nullptr);
    click(row.dismiss);
    EXPECT_TRUE(test::waitUntil([&] { return test::lossTexts(screen).isEmpty(); }));
    EXPECT_TRUE(test::waitUntil([&] {
        return running.db()->withLease([](SqlSession& session) { return SyncLostFieldLog::unseen(session); }).empty();
    }));
}

}  // namespace
}  // namespace tobrin
