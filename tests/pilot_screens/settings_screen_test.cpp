#include <gtest/gtest.h>

#include <QToolButton>

#include "app/placeholder_page.h"
#include "core/navigation/home_shell.h"
#include "core/routing/app_router.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/application/document_creation_service.h"
#include "features/pilot/presentation/pilot_screen_parts.h"
#include "features/settings/presentation/settings_screen.h"
#include "pilot_app.h"
#include "platform/future_task.h"
#include "platform/widgets/segmented_button.h"

namespace tobrin {
namespace {

using test::DialogScript;
using test::PilotApp;

SettingsScreen* openSettings(PilotApp& running) {
    running.router().push(QStringLiteral("/settings"));
    auto* screen = running.current<SettingsScreen>();
    if (screen == nullptr || !test::waitUntil([&] { return screen->accountReads() > 0; })) {
        return nullptr;
    }
    return screen;
}

void pickSegment(SegmentedButton* selector, int index) {
    QTest::mouseClick(selector, Qt::LeftButton, Qt::NoModifier, selector->segmentRect(index).center());
}

QString storedSetting(PilotApp& running, const QString& key) {
    return running.db()
        ->queryValue(QStringLiteral("SELECT value FROM app_settings WHERE key = ?"), {key})
        .toText();
}

TEST(SettingsScreen, RelativeTimesSizesAndTheSyncLine) {
    using std::chrono::hours;
    using std::chrono::minutes;
    using std::chrono::seconds;
    const std::pair<seconds, const char*> times[] = {
        {seconds(-5), "только что"}, {seconds(30), "только что"},
        {minutes(1), "1 мин назад"}, {minutes(59), "59 мин назад"},
        {minutes(60), "1 ч назад"},  {hours(23) + minutes(59), "23 ч назад"},
        {hours(24), "1 дн назад"},   {hours(24 * 9 + 5), "9 дн назад"}};
    for (const auto& [elapsed, text] : times) {
        EXPECT_EQ(settingsAgoLabel(elapsed), QString::fromUtf8(text)) << elapsed.count();
    }
    const std::pair<qint64, const char*> sizes[] = {{0, "0 B"},          {1023, "1023 B"},
                                                    {1024, "1.0 KB"},    {1048575, "1024.0 KB"},
                                                    {1048576, "1.0 MB"}, {5 * 1048576 + 524288, "5.5 MB"}};
    for (const auto& [bytes, text] : sizes) {
        EXPECT_EQ(formatByteSize(bytes), QString::fromLatin1(text)) << bytes;
    }

    const QDateTime now(QDate(2026, 3, 1), QTime(10, 0));
    SyncState state;
    EXPECT_EQ(settingsSyncStatusLine(state, now), "Ещё не синхронизировано");
    state.lastSyncedAt = now.addSecs(-61 * 60);
    EXPECT_EQ(settingsSyncStatusLine(state, now), "Обновлено 1 ч назад");
    state.phase = SyncPhase::syncing;
    EXPECT_EQ(settingsSyncStatusLine(state, now), "Синхронизация…");
    state.phase = SyncPhase::error;
    EXPECT_EQ(settingsSyncStatusLine(state, now), "Ошибка синхронизации");
    state.error = QStringLiteral("Сервер недоступен");
    EXPECT_EQ(settingsSyncStatusLine(state, now), "Сервер недоступен");
}

TEST(SettingsScreen, TheItemsInOrderAndEveryEntryOpensItsScreen) {
    PilotApp running;
    running.setEnglish(true);
    SettingsScreen* screen = openSettings(running);
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(screen->appBar()->showsBack());
    EXPECT_EQ(screen->appBar()->title(), running.text("settings"));

    // Each entry: its title, where it goes and the screen that shows there.
    const struct {
        QString title;
        const char* route;
        const char* screen;
    } entries[] = {
        {"Синхронизация с сервером", "/settings/sync", "tobrin::SyncSettingsScreen"},
        {"Локальная синхронизация", "/settings/local-sync", "tobrin::LocalSyncScreen"},
        {running.text("reviewQueue"), "/review", "tobrin::ReviewQueueScreen"},
        {running.text("error_log"), "/settings/error-log", "tobrin::ErrorLogScreen"},
        {running.text("about_app"), "/settings/about", "tobrin::AboutAppScreen"},
        {running.text("tester_info"), "/settings/tester-info", "tobrin::TesterInfoScreen"},
        {running.text("send_feedback"), "/settings/feedback", "tobrin::FeedbackScreen"},
        {running.text("test_scenario"), "/settings/test-scenario", "tobrin::TestScenarioScreen"},
        {running.text("test_rating"), "/settings/test-rating", "tobrin::TestRatingScreen"},
        {running.text("known_issues"), "/settings/known-issues", "tobrin::KnownIssuesScreen"},
        {running.text("importExport"), "/excel", "tobrin::ImportExportScreen"},
    };
    ASSERT_EQ(screen->tiles().size(), std::size(entries) + 3);  // and the two demo actions, the sign-out
    for (const auto& entry : entries) {
        screen = running.current<SettingsScreen>();
        ASSERT_NE(screen, nullptr) << entry.route;
        SettingsTile* tile = screen->tile(entry.title);
        ASSERT_NE(tile, nullptr) << entry.route;
        test::click(tile);
        EXPECT_EQ(running.location(), QString::fromLatin1(entry.route));
        EXPECT_STREQ(running.page()->metaObject()->className(), entry.screen);
        running.router().pop();
        EXPECT_EQ(running.location(), "/settings") << entry.route;
    }
    // The section titles, and the account last.
    screen = running.current<SettingsScreen>();
    ASSERT_TRUE(test::waitUntil([&] { return screen->accountReads() > 0; }));
    QStringList sections;
    for (QWidget* item : screen->items()) {
        auto* title = item->findChild<QLabel*>(QStringLiteral("sectionTitle"));
        sections.append(title != nullptr ? title->text() : QString());
    }
    EXPECT_EQ(sections, (QStringList{"Синхронизация",
                                     {},
                                     {},
                                     running.text("demo_mode"),
                                     running.text("diagnostics"),
                                     running.text("testing"),
                                     running.text("importExport"),
                                     running.text("account")}));
}

TEST(SettingsScreen, EveryRouteOfTheTableShowsARealScreen) {
    PilotApp running;
    const QString document = running.repos().documentCreation().create(DocumentType::workOrder);
    // Screens whose building is still ahead.
    const QStringList notYet{"AppStatusScreen", "PilotReadinessScreen"};
    const QList<QPair<QString, QString>> samples{
        {":id", document},       {":table", "clients"}, {":block", "workOrderMainInfo"},
        {":kind", "operations"}, {":type", "clients"},  {":photoId", "p-1"},
        {":defectId", "d-1"},    {":stageId", "s-1"},   {":signatureId", "s-1"},
        {":itemId", "i-1"}};
    int walked = 0;
    for (const AppRoute& route : appRoutes()) {
        if (!route.request) {
            continue;
        }
        QString location = route.pattern;
        for (const auto& [parameter, value] : samples) {
            location.replace(parameter, value);
        }
        const ScreenRequest request = route.request(RouteState{});
        running.router().go(location);
        QCoreApplication::processEvents();
        const bool placeholder = qobject_cast<PlaceholderPage*>(running.page()) != nullptr;
        EXPECT_EQ(placeholder, notYet.contains(request.screen)) << location.toStdString();
        ++walked;
    }
    EXPECT_GT(walked, 50);
}

TEST(SettingsScreen, WhileAnOperationRunsEveryEntryAndBothSelectorsAreDisabled) {
    PilotApp running;
    SettingsScreen* screen = openSettings(running);
    ASSERT_NE(screen, nullptr);
    FuturePromise<void> latch;
    int runs = 0;
    screen->run(QStringLiteral("backup"), [&] {
        ++runs;
        return latch.future();
    });
    EXPECT_TRUE(screen->isBusy());
    for (SettingsTile* tile : screen->tiles()) {
        EXPECT_FALSE(tile->isEnabled()) << tile->titleLabel()->text().toStdString();
    }
    EXPECT_FALSE(screen->languageSelector()->isEnabled());
    EXPECT_FALSE(screen->themeSelector()->isEnabled());
    // A tap and a second operation do nothing.
    test::click(screen->tile(running.text("about_app")));
    pickSegment(screen->themeSelector(), 1);
    screen->run(QStringLiteral("backup"), [&] {
        ++runs;
        return QFuture<void>();
    });
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(running.location(), "/settings");
    EXPECT_EQ(running.app->themeController().mode(), ThemeMode::light);

    latch.resolve();
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isBusy(); }));
    EXPECT_TRUE(screen->tile(running.text("about_app"))->isEnabled());
    EXPECT_TRUE(screen->themeSelector()->isEnabled());
    EXPECT_EQ(running.logCount(), 0);
    EXPECT_EQ(running.snackText(), QString());
}

TEST(SettingsScreen, AFailedOperationShowsItsMessageAndLeavesOneEntry) {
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
        screen->run(QString::fromLatin1(c.operation),
                    [error] { return runInBackground<void>([error] { throw StateError(error); }); });
        ++expected;
        ASSERT_TRUE(test::waitUntil([&] { return !screen->isBusy(); })) << c.operation;
        EXPECT_EQ(running.snackText(), running.text(c.key)) << c.operation << " " << c.error;
        ASSERT_EQ(running.logCount(), expected);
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
        EXPECT_EQ(row.text("user_message"), running.text(c.key));
        EXPECT_EQ(row.text("technical_message"), error);
    }
}

TEST(SettingsScreen, SignOutAsksAndEndsOnTheWelcomeScreenAlone) {
    PilotApp running;
    running.repos().syncConfigStore();
    running.db()->execute(
        QStringLiteral("INSERT INTO app_settings(key, value, updated_at) VALUES ('sync_account_email', '  "
                       "tester@example.ru ', '')"));
    SettingsScreen* screen = openSettings(running);
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->signOutTile(), nullptr);
    ASSERT_NE(screen->accountEmailTile(), nullptr);
    EXPECT_EQ(screen->accountEmailTile()->titleLabel()->text(), "tester@example.ru");
    EXPECT_EQ(screen->signOutTile()->titleLabel()->text(), running.text("signOutAccount"));

    DialogScript dialogs(0);
    test::click(screen->signOutTile());
    ASSERT_EQ(dialogs.requests.size(), 1);
    EXPECT_EQ(dialogs.requests.at(0).title, running.text("signOutAccount"));
    EXPECT_EQ(dialogs.requests.at(0).message, running.text("signOutAccountConfirm"));
    QTest::qWait(50);
    EXPECT_EQ(running.location(), "/settings");
    EXPECT_TRUE(running.host.secureItems().contains("sync_access_token"));

    dialogs.answer(1);
    test::click(screen->signOutTile());
    ASSERT_TRUE(test::waitUntil([&] { return running.location() == "/auth/welcome"; }));
    EXPECT_EQ(running.router().depth(), 1);
    EXPECT_FALSE(running.host.secureItems().contains("sync_access_token"));
    EXPECT_EQ(running.logCount(), 0);
}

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
    SettingsScreen alone(running.repos(), true, nullptr, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return alone.accountReads() > 0; }));
    EXPECT_FALSE(alone.appBar()->showsBack());
    EXPECT_EQ(alone.signOutTile(), nullptr);
    EXPECT_EQ(alone.items().size(), screen->items().size());
    EXPECT_EQ(alone.items().last()->findChild<QLabel*>(), nullptr);
}

TEST(SettingsScreen, TheSelectorsFollowAndSetLanguageAndTheme) {
    PilotApp running;
    running.app->themeController().setMode(ThemeMode::system);
    SettingsScreen* screen = openSettings(running);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->themeSelector()->selectedIndex(), 0);
    EXPECT_EQ(screen->themeSelector()->segments(),
              (QStringList{running.text("themeLight"), running.text("themeDark")}));
    EXPECT_EQ(screen->languageSelector()->selectedIndex(), 0);
    EXPECT_TRUE(screen->languageSelector()->showsSelectedCheck());
    EXPECT_FALSE(screen->themeSelector()->showsSelectedCheck());

    pickSegment(screen->themeSelector(), 1);
    EXPECT_EQ(running.app->themeController().mode(), ThemeMode::dark);
    ASSERT_TRUE(test::waitUntil([&] { return storedSetting(running, "ui_theme_mode") == "dark"; }));
    QCoreApplication::processEvents();
    screen = running.current<SettingsScreen>();
    EXPECT_EQ(screen->themeSelector()->selectedIndex(), 1);

    pickSegment(screen->languageSelector(), 1);
    ASSERT_TRUE(test::waitUntil([&] { return storedSetting(running, "ui_locale") == "en"; }));
    screen = running.current<SettingsScreen>();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->languageSelector()->selectedIndex(), 1);
    EXPECT_EQ(screen->appBar()->title(), "Settings");
    EXPECT_EQ(running.router().depth(), 2);
}

TEST(SettingsScreen, TheHomeShellTabHasNoBackControl) {
    PilotApp running;
    running.router().go(QStringLiteral("/dashboard?tab=settings"));
    auto* shell = running.current<HomeShell>();
    ASSERT_NE(shell, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return shell->content(NavTab::settings) != nullptr; }));
    auto* tab = qobject_cast<SettingsScreen*>(shell->content(NavTab::settings));
    ASSERT_NE(tab, nullptr);
    EXPECT_FALSE(tab->appBar()->showsBack());
    test::click(tab->tile(running.text("known_issues")));
    EXPECT_EQ(running.location(), "/settings/known-issues");
    running.router().pop();
    EXPECT_EQ(running.location(), "/dashboard?tab=settings");
}

}  // namespace
}  // namespace tobrin
