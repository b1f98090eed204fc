/*
 * Takes pictures of the settings page and the pilot screens reached under it, in Russian and
 * English. For each pairing of language and theme a new app is started, and the settings page is
 * shot in both themes; the dark pass stops there, so the other screens are pictured in light only.
 * Data is put in place before the screen that shows it is opened, and the code waits for that
 * screen's own load counter or flag where it has one, since a picture taken earlier could show a
 * half-filled page. The window is resized on the way to suit the length of the page.
 */
#include <gtest/gtest.h>

#include "features/pilot/demo_data_service.h"
#include "features/pilot/error_log_service.h"
#include "features/pilot/presentation/about_app_screen.h"
#include "features/pilot/presentation/app_status_screen.h"
#include "features/pilot/presentation/error_log_screen.h"
#include "features/pilot/presentation/pilot_readiness_screen.h"
#include "features/pilot/presentation/test_rating_screen.h"
#include "features/pilot/presentation/test_scenario_screen.h"
#include "features/pilot/test_scenario_service.h"
#include "features/settings/presentation/settings_screen.h"
#include "pilot_app.h"
#include "support/screenshot.h"

namespace tobrin {
namespace {

using test::PilotApp;

// Builds the picture's name from the screen, the language and the theme: "settings" in English and
// dark becomes "settings_en_dark", in Russian and light "settings_ru".
void shoot(PilotApp& running, const QString& name, bool english, bool dark = false) {
    // Several passes, because handling one batch of events can post further ones, such as a layout
    // followed by a repaint. Feedback, tester info and known issues are shot with no other wait
    // than this.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    test::saveScreenshot(running.app.get(), name + (english ? QStringLiteral("_en") : QStringLiteral("_ru")) +
                                                (dark ? QStringLiteral("_dark") : QString()));
}

// Yields twelve pictures per language: settings twice, and ten more in the light theme. An ASSERT
// that fails leaves the whole function, so the combinations after it are not pictured either.
TEST(PilotScreenshots, EveryScreenInBothLanguages) {
    for (const bool english : {false, true}) {
        for (const bool dark : {false, true}) {
            // A new app per combination keeps the demo data, the completed step and the log
            // entries of one round out of the next; the empty error log further down depends on
            // it.
            PilotApp running(900, 1500);
            running.setEnglish(english);
            running.setDark(dark);
            // The email has to be stored before the page opens, because the wait below ends with
            // the page's first read of the account.
            running.db()->execute(
                QStringLiteral("INSERT INTO app_settings(key, value, updated_at) VALUES "
                               "('sync_account_email', 'tester@example.ru', '')"));
            running.router().push(QStringLiteral("/settings"));
            auto* settings = running.current<SettingsScreen>();
            ASSERT_NE(settings, nullptr);
            ASSERT_TRUE(test::waitUntil([&] { return settings->accountReads() > 0; }));
            shoot(running, QStringLiteral("settings"), english, dark);
            if (dark) {
                continue;
            }
            running.app->resize(900, 1000);
            running.router().push(QStringLiteral("/settings/about"));
            auto* about = running.current<AboutAppScreen>();
            ASSERT_NE(about, nullptr);
            ASSERT_TRUE(test::waitUntil([&] { return about->info().has_value(); }));
            shoot(running, QStringLiteral("about"), english);

            // Created after the about page is shot and before the status page loads, so the
            // pictures from here on are taken with demo data present.
            running.repos().demoData().createDemoData();
            running.router().go(QStringLiteral("/settings/status"));
            auto* status = running.current<AppStatusScreen>();
            ASSERT_TRUE(test::waitUntil([&] { return status->loadCount() > 0; }));
            shoot(running, QStringLiteral("app_status"), english);
            running.router().go(QStringLiteral("/settings/pilot-readiness"));
            auto* readiness = running.current<PilotReadinessScreen>();
            // The readiness screen counts finished runs rather than loads, and its wait has an
            // explicit limit of 60000 instead of the default.
            ASSERT_TRUE(test::waitUntil([&] { return readiness->runCount() > 0; }, 60000));
            shoot(running, QStringLiteral("pilot_readiness"), english);

            running.app->resize(900, 1500);
            running.router().go(QStringLiteral("/settings/feedback"));
            shoot(running, QStringLiteral("feedback"), english);
            running.app->resize(900, 1300);
            // Marked before the screen opens, so that its first load already finds one completed
            // step.
            running.repos().testScenario().setCompleted(QStringLiteral("create_equipment"), true);
            running.router().go(QStringLiteral("/settings/test-scenario"));
            auto* scenario = running.current<TestScenarioScreen>();
            ASSERT_TRUE(test::waitUntil([&] { return scenario->loadCount() > 0; }));
            shoot(running, QStringLiteral("test_scenario"), english);
            running.router().go(QStringLiteral("/settings/test-rating"));
            auto* rating = running.current<TestRatingScreen>();
            ASSERT_TRUE(test::waitUntil([&] { return rating->isLoaded(); }));
            shoot(running, QStringLiteral("test_rating"), english);

            running.app->resize(900, 1900);
            running.router().go(QStringLiteral("/settings/tester-info"));
            shoot(running, QStringLiteral("tester_info"), english);
            running.app->resize(900, 700);
            running.router().go(QStringLiteral("/settings/known-issues"));
            shoot(running, QStringLiteral("known_issues"), english);

            running.router().go(QStringLiteral("/settings/error-log"));
            auto* log = running.current<ErrorLogScreen>();
            ASSERT_TRUE(test::waitUntil([&] { return log->loadCount() > 0; }));
            shoot(running, QStringLiteral("error_log_empty"), english);
            ErrorLogService& errors = running.repos().errorLog();
            // The first entry carries a screen and a user message, the second is logged without
            // details, so the picture shows both kinds.
            ErrorLogService::Details details;
            details.screen = QStringLiteral("SettingsScreen");
            details.userMessage = running.text("backup_failed");
            errors.log(QStringLiteral("backup"), QStringLiteral("backup"),
                       QStringLiteral("No space left on device"), std::nullopt, details);
            // Moves the test clock on, so that the two entries are not logged at the same moment.
            running.clock.advanceSeconds(75);
            errors.log(QStringLiteral("uncaught_error"), QStringLiteral("zone"),
                       QStringLiteral("Invalid Tobrin backup archive"));
            // The detour leaves the error log and enters it anew. The earlier screen had already
            // loaded once, so waiting for its counter to exceed zero would prove nothing about the
            // new entries; the pointer is fetched again for the same reason.
            running.router().go(QStringLiteral("/settings/about"));
            running.router().go(QStringLiteral("/settings/error-log"));
            log = running.current<ErrorLogScreen>();
            ASSERT_TRUE(test::waitUntil([&] { return log->loadCount() > 0; }));
            shoot(running, QStringLiteral("error_log"), english);
        }
    }
}

}  // namespace
}  // namespace tobrin
