/*
 * Drives the settings screen inside a running app with clicks, scripted dialog answers and a
 * scripted file panel, and checks what the user sees, what the database holds and where the router
 * ends up. Apart from the formatting test, which calls plain functions, the tests start their own
 * PilotApp, so they share no data. Most work finishes later than the click that starts it, so the
 * tests wait for a visible result: the busy flag, the account read counter, a log entry or a
 * location. Dialog and panel answers must be set before the click that asks for them.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

#include "app/placeholder_page.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/byte_size.h"
#include "core/navigation/home_shell.h"
#include "core/routing/app_router.h"
#include "core/widgets/tobrin_app_bar.h"
#include "core/storage/app_paths.h"
#include "core/settings/theme_controller.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/presentation/document_block_edit_screen.h"
#include "features/pilot/backup_service.h"
#include "features/pilot/restore_service.h"
#include "features/sync/application/local_data_revision.h"
#include "platform/widgets/form_text_field.h"
#include "features/pilot/presentation/pilot_screen_parts.h"
#include "features/settings/presentation/settings_screen.h"
#include "pilot_app.h"
#include "platform/future_task.h"
#include "platform/widgets/segmented_button.h"
#include "support/raw_zip.h"
#include "support/screenshot.h"
#include "support/scripted_dialogs.h"

namespace tobrin {
namespace {

using test::DialogScript;
using test::PilotApp;
namespace ch = host_channels;

// Pushes the page over whatever is showing, so the router ends one level deeper, and waits for the
// first account read because the account section depends on it. A null result stands for a wrong
// page or a read that did not come in time; callers check it before use.
SettingsScreen* openSettings(PilotApp& running) {
    running.router().push(QStringLiteral("/settings"));
    auto* screen = running.current<SettingsScreen>();
    if (screen == nullptr || !test::waitUntil([&] { return screen->accountReads() > 0; })) {
        return nullptr;
    }
    return screen;
}

// Goes through a real mouse click at the middle of the segment instead of calling the selector's
// code, so a disabled selector ignores it as it would a user. The index counts from 0: in the
// theme selector 1 is dark, in the language selector 1 is English.
void pickSegment(SegmentedButton* selector, int index) {
    QTest::mouseClick(selector, Qt::LeftButton, Qt::NoModifier, selector->segmentRect(index).center());
}

// Reads the row straight from the database, past the controllers, so a test can tell a saved
// choice from one that is merely displayed.
QString storedSetting(PilotApp& running, const QString& key) {
    return running.db()
        ->queryValue(QStringLiteral("SELECT value FROM app_settings WHERE key = ?"), {key})
        .toText();
}

// Checks the text helpers without an app: the elapsed time, the byte size and the sync line built
// on them. The localizations are made here for both languages, so nothing depends on the language
// an app has chosen.
TEST(SettingsScreen, RelativeTimesSizesAndTheSyncLine) {
    using std::chrono::hours;
    using std::chrono::minutes;
    using std::chrono::seconds;
    const AppLocalizations russian(QLocale(QLocale::Russian));
    const AppLocalizations english(QLocale(QLocale::English));
    // The values sit on both sides of each change of unit. Time is cut down, not rounded: 23 h 59
    // min stays "23 h", and 24 * 9 + 5 = 221 hours give 9 days. A negative span, as when the last
    // sync lies ahead of the clock, reads "just now".
    const struct {
        seconds elapsed;
        const char* ru;
        const char* en;
    } times[] = {{seconds(-5), "только что", "just now"},
                 {seconds(30), "только что", "just now"},
                 {minutes(1), "1 мин назад", "1 min ago"},
                 {minutes(59), "59 мин назад", "59 min ago"},
                 {minutes(60), "1 ч назад", "1 h ago"},
                 {hours(23) + minutes(59), "23 ч назад", "23 h ago"},
                 {hours(24), "1 дн назад", "1 d ago"},
                 {hours(24 * 9 + 5), "9 дн назад", "9 d ago"}};
    for (const auto& time : times) {
        EXPECT_EQ(settingsAgoLabel(time.elapsed, russian), QString::fromUtf8(time.ru)) << time.elapsed.count();
        EXPECT_EQ(settingsAgoLabel(time.elapsed, english), QString::fromUtf8(time.en)) << time.elapsed.count();
    }
    // The unit is picked from the byte count before rounding. 1048575 is one byte short of a
    // megabyte, so it stays in KB, and 1023.999 rounds to "1024.0 KB". The last value is five
    // megabytes and a half: 5767168 / 1048576 = 5.5.
    const std::pair<qint64, const char*> sizes[] = {{0, "0 B"},          {1023, "1023 B"},
                                                    {1024, "1.0 KB"},    {1048575, "1024.0 KB"},
                                                    {1048576, "1.0 MB"}, {5 * 1048576 + 524288, "5.5 MB"}};
    for (const auto& [bytes, text] : sizes) {
        EXPECT_EQ(formatByteSize(english, bytes), QString::fromLatin1(text)) << bytes;
    }

    const QDateTime now(QDate(2026, 3, 1), QTime(10, 0));
    SyncState state;
    EXPECT_EQ(settingsSyncStatusLine(state, now, russian), "Ещё не синхронизировано");
    EXPECT_EQ(settingsSyncStatusLine(state, now, english), "Not synced yet");
    // 61 minutes, so the line passes through the same cutting down as above and gives one hour.
    state.lastSyncedAt = now.addSecs(-61 * 60);
    EXPECT_EQ(settingsSyncStatusLine(state, now, russian), "Обновлено 1 ч назад");
    EXPECT_EQ(settingsSyncStatusLine(state, now, english), "Updated 1 h ago");
    // The last sync time stays set from here on, which shows that a running or failed sync takes
    // precedence over "Updated 1 h ago".
    state.phase = SyncPhase::syncing;
    EXPECT_EQ(settingsSyncStatusLine(state, now, russian), "Синхронизация…");
    EXPECT_EQ(settingsSyncStatusLine(state, now, english), "Syncing…");
    state.phase = SyncPhase::error;
    EXPECT_EQ(settingsSyncStatusLine(state, now, russian), "Ошибка синхронизации");
    EXPECT_EQ(settingsSyncStatusLine(state, now, english), "Sync failed");
    // A stored error text replaces the general "Sync failed" and is shown as it is: the Russian
    // text appears under the English localization too.
    state.error = QStringLiteral("Сервер недоступен");
    EXPECT_EQ(settingsSyncStatusLine(state, now, english), "Сервер недоступен");
}

// Clicks through the navigating entries and compares both the location and the class of the page
// shown, so a route that leads to the wrong screen fails even when its address is right.
// Afterwards the order of the sections is checked.
TEST(SettingsScreen, TheItemsInOrderAndEveryEntryOpensItsScreen) {
    PilotApp running;
    running.setEnglish(true);
    SettingsScreen* screen = openSettings(running);
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(screen->appBar()->showsBack());
    EXPECT_EQ(screen->appBar()->title(), running.text("settings"));
    // The sync entries speak the chosen language too, their subtitles included.
    ASSERT_NE(screen->tile(QStringLiteral("Sync with server")), nullptr);
    EXPECT_EQ(screen->tile(QStringLiteral("Sync with server"))->subtitleLabel()->text(), "Not synced yet");
    ASSERT_NE(screen->tile(QStringLiteral("Local sync")), nullptr);
    EXPECT_EQ(screen->tile(QStringLiteral("Local sync"))->subtitleLabel()->text(),
              "Exchange with a computer directly, without the internet");

    // Each entry: its title, where it goes and the screen that shows there.
    const struct {
        QString title;
        const char* route;
        const char* screen;
    } entries[] = {
        {"Sync with server", "/settings/sync", "tobrin::SyncSettingsScreen"},
        {"Local sync", "/settings/local-sync", "tobrin::LocalSyncScreen"},
        {running.text("reviewQueue"), "/review", "tobrin::ReviewQueueScreen"},
        {running.text("app_status"), "/settings/status", "tobrin::AppStatusScreen"},
        {running.text("error_log"), "/settings/error-log", "tobrin::ErrorLogScreen"},
        {running.text("pilot_readiness"), "/settings/pilot-readiness", "tobrin::PilotReadinessScreen"},
        {running.text("about_app"), "/settings/about", "tobrin::AboutAppScreen"},
        {running.text("tester_info"), "/settings/tester-info", "tobrin::TesterInfoScreen"},
        {running.text("send_feedback"), "/settings/feedback", "tobrin::FeedbackScreen"},
        {running.text("test_scenario"), "/settings/test-scenario", "tobrin::TestScenarioScreen"},
        {running.text("test_rating"), "/settings/test-rating", "tobrin::TestRatingScreen"},
        {running.text("known_issues"), "/settings/known-issues", "tobrin::KnownIssuesScreen"},
        {running.text("importExport"), "/excel", "tobrin::ImportExportScreen"},
    };
    // and the demo, backup and restore actions, the diagnostics export and the sign-out
    ASSERT_EQ(screen->tiles().size(), std::size(entries) + 6);
    // Thirteen entries navigate; with the six actions that makes nineteen tiles. The page is
    // fetched anew in each round because the previous round left it and came back.
    for (const auto& entry : entries) {
        screen = running.current<SettingsScreen>();
        ASSERT_NE(screen, nullptr) << entry.route;
        SettingsTile* tile = screen->tile(entry.title);
        ASSERT_NE(tile, nullptr) << entry.route;
        test::click(tile);
        EXPECT_EQ(running.location(), QString::fromLatin1(entry.route));
        // The class name comes from Qt's meta object, namespace included, so the screens can be
        // compared as text without their headers. A screen class lacking Q_OBJECT would report the
        // name of its base class and fail here.
        EXPECT_STREQ(running.page()->metaObject()->className(), entry.screen);
        running.router().pop();
        EXPECT_EQ(running.location(), "/settings") << entry.route;
    }
    // The section titles, and the account last.
    screen = running.current<SettingsScreen>();
    ASSERT_TRUE(test::waitUntil([&] { return screen->accountReads() > 0; }));
    // One string per item of the page, in display order. An item without a "sectionTitle" label
    // adds an empty string, so the two gaps after "Sync" are part of the expected order: an item
    // moved or inserted there shifts the list and fails the comparison.
    QStringList sections;
    for (QWidget* item : screen->items()) {
        auto* title = item->findChild<QLabel*>(QStringLiteral("sectionTitle"));
        sections.append(title != nullptr ? title->text() : QString());
    }
    EXPECT_EQ(sections, (QStringList{"Sync",
                                     {},
                                     {},
                                     running.text("demo_mode"),
                                     running.text("backup"),
                                     running.text("diagnostics"),
                                     running.text("testing"),
                                     running.text("importExport"),
                                     running.text("account")}));
}

// Walks the app's own route table instead of a list kept here, so a newly added route is covered
// without touching the test, as long as its parameters have a sample value below.
TEST(SettingsScreen, EveryRouteOfTheTableShowsARealScreen) {
    PilotApp running;
    // The document routes get the id of an existing work order. Ids such as "p-1" or "d-1" belong
    // to nothing created here, so those screens also have to open when their record cannot be
    // found.
    const QString document = running.repos().documentCreation().create(DocumentType::workOrder);
    // Replacement works on plain text, in this order and case-sensitively: ":id" does not touch
    // ":photoId" or ":itemId". A new parameter whose name begins with ":id" would be damaged by
    // the first pair, and one missing from the list would stay in the address as written.
    const QList<QPair<QString, QString>> samples{
        {":id", document},       {":table", "clients"}, {":block", "workOrderMainInfo"},
        {":kind", "operations"}, {":type", "clients"},  {":photoId", "p-1"},
        {":defectId", "d-1"},    {":stageId", "s-1"},   {":signatureId", "s-1"},
        {":itemId", "i-1"}};
    int walked = 0;
    for (const AppRoute& route : appRoutes()) {
        // Routes that build no screen request have no page to judge and are not counted.
        if (!route.request) {
            continue;
        }
        QString location = route.pattern;
        for (const auto& [parameter, value] : samples) {
            location.replace(parameter, value);
        }
        // Built from an empty route state, just to name the intended screen in the failure
        // message; the page under test comes from the router.
        const ScreenRequest request = route.request(RouteState{});
        running.router().go(location);
        QCoreApplication::processEvents();
        const bool placeholder = qobject_cast<PlaceholderPage*>(running.page()) != nullptr;
        EXPECT_FALSE(placeholder) << location.toStdString() << " " << request.screen.toStdString();
        ++walked;
    }
    // Guards the loop itself: with an empty table, or one whose routes are nearly all skipped, the
    // checks above would pass without having looked at much.
    EXPECT_GT(walked, 50);
}

// Holds one operation open with a promise and checks the page meanwhile: nothing on it may react,
// nothing may move, and a second operation must not begin. Once the promise is resolved, the
// entries have to come back.
TEST(SettingsScreen, WhileAnOperationRunsEveryEntryAndBothSelectorsAreDisabled) {
    PilotApp running;
    SettingsScreen* screen = openSettings(running);
    ASSERT_NE(screen, nullptr);
    // The page stays where it is although the entry that holds the focus is disabled.
    auto* scroll = screen->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // Half way down, so a jump in either direction would be noticed. The check for more than 0
    // matters: on a page too short to scroll, the later comparison would hold whatever happened.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() / 2);
    const int scrolled = scroll->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);
    // Qt hands the focus on when the widget that has it is disabled, and a scroll area tends to
    // follow the focus. This entry is focused on purpose to provoke that jump.
    screen->tile(running.text("create_backup"))->setFocus();
    // The future stays unfinished until resolve() is called below, which keeps the screen busy for
    // as long as the checks need, with no timing involved.
    FuturePromise<void> latch;
    int runs = 0;
    screen->run(QStringLiteral("backup"), [&] {
        ++runs;
        return latch.future();
    });
    EXPECT_TRUE(screen->isBusy());
    QCoreApplication::processEvents();
    EXPECT_EQ(scroll->verticalScrollBar()->value(), scrolled);
    for (SettingsTile* tile : screen->tiles()) {
        EXPECT_FALSE(tile->isEnabled()) << tile->titleLabel()->text().toStdString();
    }
    EXPECT_FALSE(screen->languageSelector()->isEnabled());
    EXPECT_FALSE(screen->themeSelector()->isEnabled());
    // A tap and a second operation do nothing.
    test::click(screen->tile(running.text("about_app")));
    pickSegment(screen->themeSelector(), 1);
    // The function passed here must not even be called: the counter stays at 1. Queuing it for
    // later would be wrong as well, but the check right below sees just the immediate case.
    screen->run(QStringLiteral("backup"), [&] {
        ++runs;
        return QFuture<void>();
    });
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(running.location(), "/settings");
    // Light is the mode the app started with; the click on segment 1 would have made it dark.
    EXPECT_EQ(running.app->themeController().mode(), ThemeMode::light);

    // After a success the page is usable again, and run() itself adds neither a log entry nor a
    // message; the messages seen in other tests belong to the particular actions.
    latch.resolve();
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isBusy(); }));
    EXPECT_TRUE(screen->tile(running.text("about_app"))->isEnabled());
    EXPECT_TRUE(screen->themeSelector()->isEnabled());
    EXPECT_EQ(running.logCount(), 0);
    EXPECT_EQ(running.snackText(), QString());
}

// Feeds made-up failures to run() and follows each to its two ends: the text shown to the user and
// the single row in the error log. The same screen serves all the cases, so it also has to recover
// after each failure.
TEST(SettingsScreen, AFailedOperationShowsItsMessageAndLeavesOneEntry) {
    // The message depends on the operation and on the error text. Both texts about a full disk
    // give "not_enough_storage", while other backup and restore errors give the operation's own
    // message and the remaining operations "unexpected_error". The category follows the operation
    // alone: a backup that runs out of space is still logged under "backup".
    const struct {
        const char* operation;
        const char* error;
        const char* key;
        const char* category;
    } cases[] = {
        {"backup", "Cannot write the archive", "backup_failed", "backup"},
        {"backup", "No space left on device", "not_enough_storage", "backup"},
        {"restore", "Invalid Tobrin backup archive", "restore_failed", "restore"},
        {"restore", "database or disk is full", "not_enough_storage", "restore"},
        {"diagnostics", "Cannot write", "unexpected_error", "export"},
        {"demo", "constraint failed", "unexpected_error", "database"},
        {"signOut", "keychain locked", "unexpected_error", "unknown"},
    };
    PilotApp running;
    running.setEnglish(true);
    SettingsScreen* screen = openSettings(running);
    ASSERT_NE(screen, nullptr);
    int expected = 0;
    for (const auto& c : cases) {
        const QString error = QString::fromLatin1(c.error);
        // The error is thrown on a background task, so it reaches the screen through the future
        // and not as an exception from run(). The text is captured by value because the task may
        // outlive this pass of the caller's expression.
        screen->run(QString::fromLatin1(c.operation),
                    [error] { return runInBackground<void>([error] { throw StateError(error); }); });
        ++expected;
        ASSERT_TRUE(test::waitUntil([&] { return !screen->isBusy(); })) << c.operation;
        EXPECT_EQ(running.snackText(), running.text(c.key)) << c.operation << " " << c.error;
        // The count rises by exactly one per failure, so a failure logged twice or not at all
        // stops the test here, before front() below needs a row.
        ASSERT_EQ(running.logCount(), expected);
        // The highest rowid is the row inserted last, which ties the row read to the failure just
        // caused, whatever times the entries carry.
        const SqlRow row =
            running.db()
                ->query(QStringLiteral(
                    "SELECT action, category, level, screen, user_message, technical_message FROM error_logs "
                    "ORDER BY rowid DESC LIMIT 1"))
                .front();
        EXPECT_EQ(row.text("action"), QString::fromLatin1(c.operation));
        EXPECT_EQ(row.text("category"), QString::fromLatin1(c.category));
        EXPECT_EQ(row.text("level"), "error");
        EXPECT_EQ(row.text("screen"), "SettingsScreen");
        // The row keeps both sides: the translated text the user saw and, below, the original
        // error unchanged.
        EXPECT_EQ(row.text("user_message"), running.text(c.key));
        EXPECT_EQ(row.text("technical_message"), error);
    }
}

// The previous test gives the same error text as a plain StateError and gets the general storage
// message. Here the exception type carries the figures, and they have to reach the user: 5 * 1024
// * 1024 bytes needed become "5.0 MB", 1024 * 1024 free become "1.0 MB".
TEST(SettingsScreen, ARestoreShortOfSpaceSaysHowMuchItNeeds) {
    PilotApp running;
    running.setEnglish(true);
    SettingsScreen* screen = openSettings(running);
    ASSERT_NE(screen, nullptr);
    screen->run(QStringLiteral("restore"), [] {
        return runInBackground<void>(
            [] { throw NotEnoughSpaceForRestore(5LL * 1024 * 1024, 1024 * 1024, "database or disk is full"); });
    });
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isBusy(); }));
    EXPECT_EQ(running.snackText(),
              QStringLiteral("Not enough device storage to restore this backup: it needs 5.0 MB, 1.0 MB are free. "
                             "Free space and try again."));
    // The log must hold the full sentence with its figures, the same one the user read. The query
    // needs no filter because this is the sole failure in this app.
    EXPECT_EQ(running.db()->queryValue(QStringLiteral("SELECT user_message FROM error_logs")).toText(),
              running.snackText());
}

// Both actions change rows behind lists that may already be loaded, so each has to announce it
// through the data revision, once per action.
TEST(SettingsScreen, CreatingAndDeletingDemoDataTellEveryKeptListToReload) {
    PilotApp running;
    SettingsScreen* screen = openSettings(running);
    ASSERT_NE(screen, nullptr);
    LocalDataRevision& revision = running.repos().localDataRevision();
    int told = 0;
    // The screen is the context object, so the connection ends with it. The counter is not reset:
    // 1 is expected after creating, 2 after deleting.
    QObject::connect(&revision, &LocalDataRevision::changed, screen, [&told] { ++told; });
    test::click(screen->tile(running.text("create_demo_data")));
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isBusy() && told == 1; }));
    EXPECT_EQ(running.snackText(), running.text("demo_data_created"));
    // Prepared just before the deletion, which asks first; answer 1 confirms. Creating the data
    // ran without a script because it asks nothing.
    DialogScript dialogs(1);
    test::click(screen->tile(running.text("delete_demo_data")));
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isBusy() && told == 2; }));
    EXPECT_EQ(running.snackText(), running.text("demo_data_deleted"));
}

// Runs the same sign-out twice, first refused and then confirmed, and uses the access token in the
// secure store as evidence: it has to survive the refusal and be gone after the consent.
TEST(SettingsScreen, SignOutAsksAndEndsOnTheWelcomeScreenAlone) {
    PilotApp running;
    running.repos().syncConfigStore();
    // The stored email has blanks on both sides; the tile below is expected to show it trimmed.
    running.db()->execute(
        QStringLiteral("INSERT INTO app_settings(key, value, updated_at) VALUES ('sync_account_email', '  "
                       "tester@example.ru ', '')"));
    SettingsScreen* screen = openSettings(running);
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->signOutTile(), nullptr);
    ASSERT_NE(screen->accountEmailTile(), nullptr);
    EXPECT_EQ(screen->accountEmailTile()->titleLabel()->text(), "tester@example.ru");
    EXPECT_EQ(screen->signOutTile()->titleLabel()->text(), running.text("signOutAccount"));

    // Answer 0 refuses. The request is already recorded when click() returns, so the question is
    // asked during the click and needs no wait.
    DialogScript dialogs(0);
    test::click(screen->signOutTile());
    ASSERT_EQ(dialogs.requests.size(), 1);
    EXPECT_EQ(dialogs.requests.at(0).title, running.text("signOutAccount"));
    EXPECT_EQ(dialogs.requests.at(0).message, running.text("signOutAccountConfirm"));
    // A confirmed sign-out would be running by now: the screen would be busy.
    EXPECT_FALSE(screen->isBusy());
    EXPECT_EQ(running.location(), "/settings");
    EXPECT_TRUE(running.host.secureItems().contains("sync_access_token"));

    // The same script now confirms. The welcome screen has to stand alone, with depth 1, or going
    // back would lead a signed-out user into the settings again.
    dialogs.answer(1);
    test::click(screen->signOutTile());
    ASSERT_TRUE(test::waitUntil([&] { return running.location() == "/auth/welcome"; }));
    EXPECT_EQ(running.router().depth(), 1);
    EXPECT_FALSE(running.host.secureItems().contains("sync_access_token"));
    EXPECT_EQ(running.logCount(), 0);
}

// Covers two reduced forms of the account section: signed in with an email of blanks, where just
// the email tile is missing, and signed out, where the section shows nothing at all.
TEST(SettingsScreen, WithoutAnAccountOrWithABlankEmailTheAccountSectionShrinks) {
    PilotApp running;
    running.db()->execute(QStringLiteral(
        "INSERT INTO app_settings(key, value, updated_at) VALUES ('sync_account_email', '   ', '')"));
    SettingsScreen* screen = openSettings(running);
    ASSERT_NE(screen, nullptr);
    EXPECT_NE(screen->signOutTile(), nullptr);
    EXPECT_EQ(screen->accountEmailTile(), nullptr);

    // Signed out (the screen stands alone here: the router would leave for the welcome screen).
    running.host.secureItems().remove(QStringLiteral("sync_access_token"));
    running.db()->execute(QStringLiteral("DELETE FROM app_settings WHERE key LIKE 'sync_%'"));
    // Declared after the app, so it is destroyed before the repositories it uses. The wait below
    // is for its own first read; the other screen's counter says nothing about it.
    SettingsScreen alone(running.repos(), true, nullptr, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return alone.accountReads() > 0; }));
    EXPECT_FALSE(alone.appBar()->showsBack());
    EXPECT_EQ(alone.signOutTile(), nullptr);
    // The signed-out section stays in the list as an empty item, so the number of items does not
    // depend on the account. That it is empty shows in the missing label below.
    EXPECT_EQ(alone.items().size(), screen->items().size());
    EXPECT_EQ(alone.items().last()->findChild<QLabel*>(), nullptr);
}

// Follows the selectors both ways: they have to show the current mode and language, and a click
// has to change the app, the stored setting and the selector on the page.
TEST(SettingsScreen, TheSelectorsFollowAndSetLanguageAndTheme) {
    PilotApp running;
    running.app->themeController().setMode(ThemeMode::system);
    SettingsScreen* screen = openSettings(running);
    ASSERT_NE(screen, nullptr);
    // The theme selector offers just light and dark, with no segment for the system mode set
    // above; in that mode it is expected to show light here.
    EXPECT_EQ(screen->themeSelector()->selectedIndex(), 0);
    EXPECT_EQ(screen->themeSelector()->segments(),
              (QStringList{running.text("themeLight"), running.text("themeDark")}));
    EXPECT_EQ(screen->languageSelector()->selectedIndex(), 0);
    EXPECT_TRUE(screen->languageSelector()->showsSelectedCheck());
    EXPECT_FALSE(screen->themeSelector()->showsSelectedCheck());

    pickSegment(screen->themeSelector(), 1);
    EXPECT_EQ(running.app->themeController().mode(), ThemeMode::dark);
    // The controller changes at once, but the setting reaches the database later, so the stored
    // value has to be waited for.
    ASSERT_TRUE(test::waitUntil([&] { return storedSetting(running, "ui_theme_mode") == "dark"; }));
    QCoreApplication::processEvents();
    screen = running.current<SettingsScreen>();
    EXPECT_EQ(screen->themeSelector()->selectedIndex(), 1);

    pickSegment(screen->languageSelector(), 1);
    ASSERT_TRUE(test::waitUntil([&] { return storedSetting(running, "ui_locale") == "en"; }));
    // Changing the language may replace the page, so the screen is taken from the app again
    // instead of using the old pointer. Title and selected segment then show that the page on
    // display speaks the new language.
    screen = running.current<SettingsScreen>();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->languageSelector()->selectedIndex(), 1);
    EXPECT_EQ(screen->appBar()->title(), "Settings");
    // Still the start page with the settings above it: the change of language must not drop the
    // history or push a second settings page.
    EXPECT_EQ(running.router().depth(), 2);
}

// The same screen also lives as a tab of the home shell. There it has no back control, returns to
// its tab address after a visit elsewhere, and must be kept as an object so that its scroll
// position survives.
TEST(SettingsScreen, TheHomeShellTabHasNoBackControl) {
    PilotApp running;
    running.router().go(QStringLiteral("/dashboard?tab=settings"));
    auto* shell = running.current<HomeShell>();
    ASSERT_NE(shell, nullptr);
    // The shell has no content for a tab until it has been built, so the cast below must wait for
    // it.
    ASSERT_TRUE(test::waitUntil([&] { return shell->content(NavTab::settings) != nullptr; }));
    auto* tab = qobject_cast<SettingsScreen*>(shell->content(NavTab::settings));
    ASSERT_NE(tab, nullptr);
    EXPECT_FALSE(tab->appBar()->showsBack());
    test::click(tab->tile(running.text("known_issues")));
    EXPECT_EQ(running.location(), "/settings/known-issues");
    running.router().pop();
    EXPECT_EQ(running.location(), "/dashboard?tab=settings");

    // Back from a screen it opened, the tab is where it was: the same page at the same scroll position.
    auto* scroll = tab->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // The user scrolls the page as the window has laid it out.
    ASSERT_TRUE(test::waitUntil([&] { return scroll->verticalScrollBar()->maximum() > 0; }));
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() / 2);
    const int scrolled = scroll->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);
    // Remembered so that the wait after the return can tell a new read from the earlier ones.
    // Reading the account again refreshes part of the page, which could move it, so the scroll
    // position is compared after that read and not before.
    const int reads = tab->accountReads();
    test::click(tab->tile(running.text("app_status")));
    EXPECT_EQ(running.location(), "/settings/status");
    running.router().pop();
    EXPECT_EQ(shell->content(NavTab::settings), tab);
    ASSERT_TRUE(test::waitUntil([&] { return tab->accountReads() > reads; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(scroll->verticalScrollBar()->value(), scrolled);
}

// Sets the host's reply to the open-file call; it has to be in place before the click on restore.
// The path is captured by value because the reply is made later, when the panel is asked for. An
// empty path gives an empty list, which is how a panel closed without a choice answers.
void chooseOnNextPanel(PilotApp& running, const QString& path) {
    running.host.setAnswer(ch::kFileSelector, ch::kFileSelectorOpen, [path](const QVariant&) {
        return engine::ChannelReply::success(path.isEmpty() ? QStringList{} : QStringList{path});
    });
}

// The restore tests use this count to tell which database they are looking at: a document made
// after the backup is counted until a restore takes it away.
int documentCount(PilotApp& running) {
    return static_cast<int>(running.db()->queryValue(QStringLiteral("SELECT COUNT(*) FROM documents")).toInt64());
}

// Follows two exports from the click to the share sheet, then makes a backup fail. A share is
// recorded as three strings in this order: file path, MIME type and accompanying text.
TEST(SettingsScreen, ABackupAndADiagnosticsReportAreWrittenNamedAndHandedToTheShareSheet) {
    PilotApp running;
    running.setEnglish(true);
    SettingsScreen* screen = openSettings(running);
    ASSERT_NE(screen, nullptr);

    test::click(screen->tile(running.text("create_backup")));
    EXPECT_TRUE(screen->isBusy());
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isBusy(); }));
    ASSERT_EQ(running.shares().size(), 1);
    const QStringList backup = running.shares().at(0);
    const QFileInfo archive(backup.at(0));
    EXPECT_TRUE(archive.isFile());
    EXPECT_EQ(archive.dir().dirName(), "backups");
    // The name comes from the app's clock, down to the minute: 1 March 2026, 10:00 gives
    // "2026-03-01_10-00". Two backups within one minute would therefore share a name.
    EXPECT_EQ(archive.fileName(), "Tobrin_backup_2026-03-01_10-00.zip");
    EXPECT_EQ(backup.at(1), "application/zip");
    EXPECT_EQ(backup.at(2), running.text("backup_created"));
    EXPECT_EQ(running.snackText(), running.text("backup_created") + ": " +
                                       formatByteSize(*AppLocalizations::current(), archive.size()));
    // The written file has to pass the service's own validation, so more is checked than its name
    // and existence.
    EXPECT_TRUE(running.repos().backupService().validateBackup(archive.filePath()));

    test::click(screen->tile(running.text("export_diagnostics")));
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isBusy(); }));
    ASSERT_EQ(running.shares().size(), 2);
    const QStringList report = running.shares().at(1);
    EXPECT_EQ(QFileInfo(report.at(0)).dir().dirName(), "diagnostics");
    EXPECT_TRUE(report.at(0).endsWith(".json"));
    EXPECT_EQ(report.at(1), "application/json");
    EXPECT_EQ(report.at(2), running.text("diagnostics_exported"));
    EXPECT_EQ(running.snackText(), running.text("diagnostics_exported"));
    EXPECT_EQ(running.logCount(), 0);

    // A backup that cannot be written: its message, one entry, and the earlier archive as it was.
    const QString blocked = running.repos().paths().root() + QStringLiteral("/backups");
    ASSERT_TRUE(QDir(blocked).removeRecursively());
    // An empty file takes the place of the "backups" folder, so no archive can be created inside
    // it. Unlike removed write permissions, this also blocks a user who may write anywhere.
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    test::click(screen->tile(running.text("create_backup")));
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isBusy(); }));
    EXPECT_EQ(running.snackText(), running.text("backup_failed"));
    // The columns are action, category, level and screen. Two shares are still on record below, so
    // the failed backup handed nothing over.
    EXPECT_EQ(running.logRows(), (QList<QStringList>{{"backup", "backup", "error", "SettingsScreen"}}));
    EXPECT_EQ(running.shares().size(), 2);
}

// Goes through three ways a restore can end early: no file chosen, the question refused, and an
// archive that is no backup. After the last two the data is counted.
TEST(SettingsScreen, ARestoreThatIsNotChosenOrConfirmedOrNotABackupChangesNothing) {
    PilotApp running;
    running.setEnglish(true);
    SettingsScreen* screen = openSettings(running);
    ASSERT_NE(screen, nullptr);
    // One document before the backup and one after it. The app therefore holds two and the archive
    // one, so a restore that went through by mistake would show as a count of 1.
    running.repos().documentCreation().create(DocumentType::defectReport);
    const QString backup = running.repos().backupService().createBackup().path;
    running.repos().documentCreation().create(DocumentType::inspectionAct);
    DialogScript dialogs(0);

    // The panel closed without a file: no question, nothing else.
    test::click(screen->tile(running.text("restore_backup")));
    ASSERT_TRUE(test::waitUntil([&] { return running.host.callsOn(ch::kFileSelector).size() == 1; }));
    ASSERT_TRUE(test::waitUntilAnswered(screen));
    EXPECT_TRUE(dialogs.requests.isEmpty());
    EXPECT_FALSE(screen->isBusy());
    // The panel has to offer ZIP files; the filter is read from the arguments that reached the
    // host.
    const QVariantMap asked = running.host.callsOn(ch::kFileSelector).at(0).arguments.toMap();
    const QVariantMap filter = asked.value("filters").toList().value(0).toMap();
    EXPECT_EQ(filter.value("label"), "ZIP");
    EXPECT_EQ(filter.value("extensions").toStringList(), QStringList{"zip"});

    // Cancelled at the question.
    chooseOnNextPanel(running, backup);
    test::click(screen->tile(running.text("restore_backup")));
    ASSERT_TRUE(test::waitUntil([&] { return dialogs.requests.size() == 1; }));
    EXPECT_EQ(dialogs.requests.at(0).title, running.text("restore_backup"));
    // A document added since, no photo or signature, the backup of this device's own data.
    EXPECT_EQ(dialogs.requests.at(0).message,
              running.text("restore_warning") + "\n\n" + running.text("restore_warning_signed_in"));
    // The question is answered inside the handling of the panel's answer: a cancelled restore never starts.
    EXPECT_FALSE(screen->isBusy());
    EXPECT_EQ(documentCount(running), 2);

    // Another kind of archive: the restore's message and its entry; the data stays.
    const QString foreign = running.dir.path() + QStringLiteral("/photos.zip");
    QFile zip(foreign);
    ASSERT_TRUE(zip.open(QIODevice::WriteOnly));
    // A readable ZIP whose single entry is a photo of 300 bytes. It has neither a manifest nor a
    // database, which is the reason the log entry gives below.
    zip.write(test::rawZip({test::honestEntry("photo.jpg", QByteArray(300, 'x'))}));
    zip.close();
    chooseOnNextPanel(running, foreign);
    // Consent is prepared, so a refusal cannot be mistaken for the user's own "no".
    dialogs.answer(1);
    test::click(screen->tile(running.text("restore_backup")));
    // The log entry comes first because the file arrives after the click: a wait for "not busy"
    // alone could be over before the work had begun.
    ASSERT_TRUE(test::waitUntil([&] { return running.logCount() == 1; }));
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isBusy(); }));
    // The kind of refusal is shown; the entry names its reason.
    EXPECT_EQ(running.snackText(), running.text("restore_refused_not_backup"));
    EXPECT_EQ(running.logRows(), (QList<QStringList>{{"restore", "restore", "error", "SettingsScreen"}}));
    EXPECT_EQ(running.db()->queryValue(QStringLiteral("SELECT technical_message FROM error_logs")).toText(),
              QStringLiteral("Invalid Tobrin backup archive: the manifest or the database entry is missing or wrong"));
    EXPECT_EQ(running.db()->queryValue(QStringLiteral("SELECT user_message FROM error_logs")).toText(),
              running.text("restore_refused_not_backup"));
    EXPECT_EQ(documentCount(running), 2);
    EXPECT_EQ(running.location(), "/settings");
}

// The warning holds the paragraphs that apply to this backup here: photos or signatures added since it was
// made, what the next sync does for a signed-in user, or, for another account's backup, that its work
// waits for that account.
TEST(SettingsScreen, TheRestoreWarningShowsOnlyTheParagraphsThatApplyToThisBackup) {
    // Both languages run the whole sequence in an app of their own, and SCOPED_TRACE adds the
    // language, and further down the case, to any failure message.
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english);
        PilotApp running(900, 1000);
        running.setEnglish(english);
        // Works for the first account and for a later change alike: the key is unique, so a second
        // insert turns into an update of the value.
        const auto setAccount = [&running](const QString& email) {
            running.db()->execute(
                QStringLiteral("INSERT INTO app_settings(key, value, updated_at) VALUES ('sync_account_email', ?, '') "
                               "ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
                {email});
        };
        // The order matters. The first backup is made under one account, the second under another,
        // and the second account stays signed in, so the first counts as another account's backup.
        // The photo comes later than both, which makes it newer for either archive.
        const QString document = running.repos().documentCreation().create(DocumentType::defectReport);
        setAccount(QStringLiteral("other@example.org"));
        const QString othersBackup = running.repos().backupService().createBackup().path;
        running.clock.advanceSeconds(120);  // a backup of its own, not written over the first
        setAccount(QStringLiteral("me@example.org"));
        const QString ownBackup = running.repos().backupService().createBackup().path;
        const QString warning = running.text("restore_warning");
        const QString newer = running.text("restore_warning_newer_files");
        const QString signedIn = running.text("restore_warning_signed_in");
        const QString other = running.text("restore_warning_other_account");
        const QString gap = QStringLiteral("\n\n");

        struct Case {
            const char* what;
            const QString* backup;
            bool photoAdded;  // before this case
            bool signedOut;       // before this case
            QString shown;
        };
        // The cases build on each other in one app, so their order is part of the test. The photo
        // added in the third is still there in the fourth and fifth, although their flag is false.
        // The last one uses the other account's archive, yet shows no account paragraph, because
        // nobody is signed in by then.
        const Case cases[] = {
            {"own backup, nothing added", &ownBackup, false, false, warning + gap + signedIn},
            {"another account's backup", &othersBackup, false, false, warning + gap + other},
            {"own backup, a photo added since", &ownBackup, true, false, warning + gap + newer + gap + signedIn},
            {"another account's backup, a photo added since", &othersBackup, false, false,
             warning + gap + newer + gap + other},
            {"signed out, a photo added since", &othersBackup, false, true, warning + gap + newer},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            if (c.photoAdded) {
                const QString source = running.dir.path() + QStringLiteral("/picked.jpg");
                // A real JPEG is written to disk first, since the photo is added from a path and
                // not from an image in memory.
                QImage picture(64, 48, QImage::Format_RGB32);
                picture.fill(Qt::darkCyan);
                ASSERT_TRUE(picture.save(source, "JPEG"));
                running.repos().photos().addFromPath(std::nullopt, document, std::nullopt, std::nullopt, source);
            }
            // Signs out by removing the token and the stored settings directly, because the
            // sign-out action would end on the welcome screen.
            if (c.signedOut) {
                running.host.secureItems().remove(QStringLiteral("sync_access_token"));
                running.db()->execute(QStringLiteral(
                    "DELETE FROM app_settings WHERE key IN ('sync_base_url', 'sync_account_email')"));
            }
            // From the second case on, the settings page of the case before is still open. Closing
            // it lets the next one read the account as it is now and keeps the pages from piling
            // up.
            if (running.location() == "/settings") {
                running.router().pop();
            }
            SettingsScreen* screen = openSettings(running);
            ASSERT_NE(screen, nullptr);
            // A new script per case starts with no recorded requests, so the wait for exactly one
            // request belongs to this case. Answer 0 refuses, which leaves the data in place for
            // the cases that follow.
            DialogScript dialogs(0);
            chooseOnNextPanel(running, *c.backup);
            test::click(screen->tile(running.text("restore_backup")));
            ASSERT_TRUE(test::waitUntil([&] { return dialogs.requests.size() == 1; }, 30000));
            EXPECT_EQ(dialogs.requests.at(0).message, c.shown);
            // Cancelled: the restore never starts.
            ASSERT_TRUE(test::waitUntil([&] { return !screen->isBusy(); }));
            EXPECT_EQ(running.logCount(), 0) << running.logDump().toStdString();
        }

        // A refused archive shows the kind of refusal before any question, pictured.
        running.router().pop();
        // A new page again, now signed out and with the photo in place. The log is still empty
        // after the five refusals, so the single entry awaited below can come from nothing but
        // this archive.
        SettingsScreen* again = openSettings(running);
        ASSERT_NE(again, nullptr);
        DialogScript dialogs(1);
        const QString foreign = running.dir.path() + QStringLiteral("/foreign.zip");
        QFile zip(foreign);
        ASSERT_TRUE(zip.open(QIODevice::WriteOnly));
        // The manifest names this app and the expected database file, but the entry of that name
        // is 4096 letters "x" and no SQLite database. The archive thus gets further than one
        // without a manifest and earns a different message.
        zip.write(test::rawZip(
            {test::honestEntry("manifest.json", R"({"app":"Tobrin","type":"backup","database":"tobrin_v0_001.sqlite"})"),
             test::honestEntry("tobrin_v0_001.sqlite", QByteArray(4096, 'x'))}));
        zip.close();
        chooseOnNextPanel(running, foreign);
        test::click(again->tile(running.text("restore_backup")));
        ASSERT_TRUE(test::waitUntil([&] { return running.logCount() == 1 && !again->isBusy(); }));
        // Answer 1 was ready, so an empty list shows that the archive was examined before the user
        // was asked at all.
        EXPECT_TRUE(dialogs.requests.isEmpty());
        EXPECT_EQ(running.snackText(), running.text("restore_refused_foreign_database"));
        test::saveScreenshot(running.app.get(), english ? QStringLiteral("restore_refused_en")
                                                        : QStringLiteral("restore_refused_ru"));
    }
}

// Restores over a changed app and checks that the archive's state wins throughout: documents,
// theme and history. The hard part is an editor left open beneath the settings with unsaved text,
// since a late write from it would put text from after the backup into the restored document.
TEST(SettingsScreen, AGoodRestoreStartsOverOnTheArchivesDataAndAnEditorOpenBeforeWritesNothing) {
    PilotApp running;
    const QString kept = running.repos().documentCreation().create(DocumentType::defectReport);
    running.app->themeController().setMode(ThemeMode::dark);
    // The theme is stored in the background. Waiting here makes sure that dark is in the database
    // before the backup copies it; otherwise the last check on the theme could fail by chance.
    running.app->themeController().waitForIdle();
    const QString backup = running.repos().backupService().createBackup().path;

    // After the backup: one more document, the light theme, and the kept document's editor with text.
    const QString later = running.repos().documentCreation().create(DocumentType::inspectionAct);
    running.app->themeController().setMode(ThemeMode::light);
    // Likewise the light theme is stored before going on, so no pending write of it is left over
    // when the restore runs.
    running.app->themeController().waitForIdle();
    auto* editor = running.open<DocumentBlockEditScreen>("/documents/" + kept + "/block/conclusion");
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return editor->isLoaded(); }));
    // Typed but not saved by the test. The text exists in the editor alone or in whatever it
    // writes by itself, and none of it may be found after the restore.
    test::typeText(editor->field("conclusion")->editor(), QStringLiteral("после копии"));
    // A QPointer turns null when its object is destroyed, so it can be asked about the editor
    // after the restore, when a plain pointer would dangle.
    const QPointer<DocumentBlockEditScreen> editorAlive(editor);
    SettingsScreen* screen = openSettings(running);
    ASSERT_NE(screen, nullptr);
    // The editor and the settings above it: the editor is still open when the restore begins,
    // which is the situation to be tested.
    ASSERT_EQ(running.router().depth(), 2);

    chooseOnNextPanel(running, backup);
    DialogScript dialogs(1);
    test::click(screen->tile(running.text("restore_backup")));
    // The restore ends by starting over on the dashboard alone, with nothing to go back to. Pages
    // from before would still show records of the replaced database.
    ASSERT_TRUE(test::waitUntil([&] { return running.location() == "/dashboard"; }, 30000));
    EXPECT_EQ(running.router().depth(), 1);
    ASSERT_TRUE(test::waitUntilDeleted(editorAlive.data()));
    // Leaves time after the editor's end for a delayed write to arrive; without the pause the
    // checks below could pass just ahead of it.
    QTest::qWait(100);

    // One document is left, the one in the archive. The later one has no row any more, so its id
    // reads as null, and the kept one has the empty conclusion it had at the time of the backup.
    EXPECT_EQ(documentCount(running), 1);
    EXPECT_TRUE(running.column(later, "id").isNull());
    EXPECT_EQ(running.column(kept, "conclusion").toText(), QString());
    // Dark was the stored mode when the backup was made and light the one in use before the
    // restore, so dark can come only from the archive. It is waited for because the app may take
    // up the setting after the dashboard has appeared.
    EXPECT_TRUE(test::waitUntil([&] { return running.app->themeController().mode() == ThemeMode::dark; }));
    EXPECT_EQ(running.snackText(), running.text("restore_success"));
    EXPECT_EQ(running.logCount(), 0);
}

}  // namespace
}  // namespace tobrin
