/*
 * Runs the visible side of the start-up against temporary folders and a fake host. The AppStart
 * tests follow the route from the splash to the welcome page, the home shell or the error screen
 * by waiting for a location and then looking at the page behind it. The HomeShell tests, but for
 * the one on locations, put the shell in a bare window with line edits as tab contents, to see
 * when each is built and that it is kept. The last two cover text scale and focus, and the log
 * entries left by uncaught errors.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <QtConcurrent/QtConcurrentRun>

#include "app/app_core.h"
#include "app/tobrin_app.h"
#include "core/database/app_database.h"
#include "core/diagnostics/crash_reporter.h"
#include "core/l10n/app_localizations.h"
#include "core/navigation/home_shell.h"
#include "features/documents/data/app_repositories.h"
#include "features/pilot/error_log_service.h"
#include "features/security/splash_screen.h"
#include "features/security/startup_error_screen.h"
#include "platform/background_task.h"
#include "platform/dialogs/dialogs.h"
#include "platform/router/router.h"
#include "platform/widgets/navigation_bars.h"
#include "support/fake_host_services.h"
#include "support/manual_clock.h"
#include "support/screenshot.h"
#include "support/temp_documents_dir.h"
#include "support/test_wait.h"
#include "running_app.h"
#include "test_core.h"
#include "tobrin/engine/error_hooks.h"

using namespace tobrin;


TEST(AppStart, AFreshFolderGoesFromTheSplashToTheWelcomeRoute) {
    test::RunningApp running;
    EXPECT_EQ(running.page()->objectName(), QStringLiteral("splashScreen"));
    ASSERT_TRUE(running.waitFor(QStringLiteral("/auth/welcome")));
    EXPECT_EQ(running.page()->objectName(), QStringLiteral("accountWelcomeScreen"));
    EXPECT_TRUE(running.dir.exists(QStringLiteral("tobrin_v0_001.sqlite")));
    test::saveScreenshot(running.app.get(), QStringLiteral("startup_welcome"));
}

TEST(AppStart, ASignedInUserReachesTheHomeShell) {
    test::RunningApp running([](test::TempDocumentsDir&) {});
    // Sets up a session: a token in the host's secure store and a base address in the settings
    // table. A fresh folder has neither, and there the same check ends on the welcome page.
    running.host.secureItems().insert(QStringLiteral("sync_access_token"), QStringLiteral("t"));
    running.core->repositories().database().instance()->execute(
        QStringLiteral("INSERT INTO app_settings(key, value, updated_at) VALUES ('sync_base_url', 'http://127.0.0.1:1', '')"));
    // The first check may already have run; run it again as Retry would.
    running.app->router().go(QStringLiteral("/"));
    ASSERT_TRUE(running.waitFor(QStringLiteral("/dashboard")));
    EXPECT_EQ(running.page()->objectName(), QStringLiteral("homeShell"));
}

TEST(AppStart, ABrokenDatabaseShowsTheErrorScreenWithItsCodeAndWorkingButtons) {
    test::RunningApp running([](test::TempDocumentsDir& dir) {
        // SQLite takes a zero-length file for a new, empty database, so the file gets real
        // content: 21 characters repeated 64 times make 1344 bytes, more than SQLite's 100-byte
        // header and nothing like it.
        dir.writeFile(QStringLiteral("tobrin_v0_001.sqlite"), QByteArray("not a database at all").repeated(64));
    });
    ASSERT_TRUE(running.waitFor(QStringLiteral("/startup-error?code=STARTUP_DB_FAILED")));
    auto* screen = qobject_cast<StartupErrorScreen*>(running.page());
    ASSERT_NE(screen, nullptr);
    auto* chip = screen->findChild<QAbstractButton*>(QStringLiteral("startupErrorCode"));
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->text(), QStringLiteral("Код ошибки: STARTUP_DB_FAILED"));
    EXPECT_FALSE(screen->restoreButton()->isVisible());
    test::saveScreenshot(running.app.get(), QStringLiteral("startup_error_screen"));

    QTest::mouseClick(screen->diagnosticsButton(), Qt::LeftButton);
    ASSERT_TRUE(running.waitFor(QStringLiteral("/settings/error-log")));

    // Retry runs the whole check again: with the file repaired by hand it now gets through.
    QFile::remove(running.dir.filePath(QStringLiteral("tobrin_v0_001.sqlite")));
    // The diagnostics button has led away from the error screen, so its location is opened again.
    // The page is then looked up anew, because the earlier pointer belongs to the screen that was
    // left.
    running.app->router().go(QStringLiteral("/startup-error?code=STARTUP_DB_FAILED"));
    screen = qobject_cast<StartupErrorScreen*>(running.page());
    ASSERT_NE(screen, nullptr);
    QTest::mouseClick(screen->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(running.waitFor(QStringLiteral("/auth/welcome")));
}

// The offer depends on two things, the error code in the location and a copy on the disk. The copy
// is there for both codes, so the code alone decides; then the button is pressed twice, once
// answered with Cancel and once confirmed.
TEST(AppStart, TheErrorScreenOffersThePreMigrationCopyOnlyWhenThereIsOne) {
    test::RunningApp running;
    ASSERT_TRUE(running.waitFor(QStringLiteral("/auth/welcome")));
    const QString copy = running.dir.filePath(QStringLiteral("tobrin_v0_001.sqlite.pre_migration"));
    // The copy is recognised by its name beside the database, so a plain copy of the working file
    // will do; being valid, it can also be restored below.
    QFile::copy(running.dir.filePath(QStringLiteral("tobrin_v0_001.sqlite")), copy);
    ASSERT_TRUE(running.core->database().hasPreMigrationBackup());

    // A session failure is no reason to go back to an older database.
    running.app->router().go(QStringLiteral("/startup-error?code=STARTUP_SESSION_FAILED"));
    auto* screen = qobject_cast<StartupErrorScreen*>(running.page());
    ASSERT_NE(screen, nullptr);
    // The button may turn visible some time after the page is made, which is why the positive case
    // below polls for it. A hidden button therefore proves something only after a pause.
    QTest::qWait(100);
    EXPECT_FALSE(screen->restoreButton()->isVisible());

    running.app->router().go(QStringLiteral("/startup-error?code=STARTUP_DB_FAILED"));
    screen = qobject_cast<StartupErrorScreen*>(running.page());
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return screen->restoreButton()->isVisible(); }));
    EXPECT_TRUE(screen->restoreButton()->text().startsWith(QStringLiteral("Восстановить данные до обновления (")));

    QStringList asked;
    // The responder answers dialogs in place of the user: 0 cancels here and 1 confirms below.
    // setResponder hands back the one set before, which is kept so that it can be put back.
    auto previous = Dialogs::setResponder([&](const DialogRequest& request) -> DialogAnswer {
        asked << request.title;
        return 0;  // Cancel
    });
    QTest::mouseClick(screen->restoreButton(), Qt::LeftButton);
    EXPECT_EQ(asked, QStringList{QStringLiteral("Восстановить данные до обновления")});
    EXPECT_EQ(running.app->router().currentLocation(), QStringLiteral("/startup-error?code=STARTUP_DB_FAILED"));
    EXPECT_TRUE(QFile::exists(copy));

    Dialogs::setResponder([](const DialogRequest&) -> DialogAnswer { return 1; });
    QTest::mouseClick(screen->restoreButton(), Qt::LeftButton);
    // The outcome is stored rather than asserted at once: a failing ASSERT returns from the test,
    // and the responder would then stay installed for the tests that follow.
    const bool restored = running.waitFor(QStringLiteral("/auth/welcome"));
    Dialogs::setResponder(previous);
    ASSERT_TRUE(restored);
    EXPECT_TRUE(running.dir.exists(QStringLiteral("tobrin_v0_001.sqlite.before_restore")));
}

TEST(AppStart, TheSplashAsItLooks) {
    for (const char* theme : {"light"}) {
        auto release = std::make_shared<std::atomic<bool>>(false);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        // The check loops until the flag is set, which keeps the splash on the screen for the
        // picture. It has to run off the GUI thread: there it would block the very lines below
        // that set the flag.
        auto* splash = new SplashScreen(
            [release] {
                while (!release->load()) {
                    QThread::msleep(2);
                }
                return StartupResult{StartupOutcome::authWelcome, std::nullopt};
            },
            {});
        layout->addWidget(splash);
        window.resize(900, 640);
        window.show();
        QTest::qWait(50);
        EXPECT_FALSE(test::saveScreenshot(&window, QStringLiteral("startup_splash_%1").arg(theme)).isEmpty());
        // The check is let go and the pool given time to drain before the window is destroyed, so
        // that no blocked worker is carried into the next test.
        release->store(true);
        test::waitUntil([] { return BackgroundTask::pool()->activeThreadCount() == 0; });
    }
}

TEST(HomeShell, BarOrRailFollowsTheWidthAndTabsKeepTheirState) {
    QWidget window;
    AppLocalizations::installOn(&window, std::make_shared<const AppLocalizations>(QLocale(QStringLiteral("ru"))));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* shell = new HomeShell(NavTab::history, [](NavTab tab) {
        auto* page = new QLineEdit();
        page->setObjectName(navTabName(tab));
        return page;
    });
    layout->addWidget(shell);
    window.resize(699, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* history = qobject_cast<QLineEdit*>(shell->content(NavTab::history));
    ASSERT_NE(history, nullptr);
    history->setText(QStringLiteral("Гидроцилиндр"));

    struct Case {
        int width;
        NavigationBar::Form form;
        const char* name;
    };
    // Both sides of each threshold: 699 still has the bottom bar and 700 the rail, 1199 still the
    // rail and 1200 the extended one.
    for (const Case& c : {Case{699, NavigationBar::Form::bottomBar, "home_shell_699"},
                          Case{700, NavigationBar::Form::rail, "home_shell_700"},
                          Case{1199, NavigationBar::Form::rail, "home_shell_1199"},
                          Case{1200, NavigationBar::Form::extendedRail, "home_shell_1200"}}) {
        window.resize(c.width, 700);
        // The form may change some time after the resize, and there may be no navigation for a
        // moment, so the condition polls and tests for null first.
        ASSERT_TRUE(test::waitUntil([&] { return shell->navigation() != nullptr && shell->navigation()->form() == c.form; }))
            << c.width;
        EXPECT_EQ(shell->selectedTab(), NavTab::history);
        test::saveScreenshot(&window, QString::fromLatin1(c.name));
    }
    // Switching tabs keeps every content built and as the user left it.
    QTest::mouseClick(shell->navigation()->button(navTabIndex(NavTab::settings)), Qt::LeftButton);
    EXPECT_EQ(shell->selectedTab(), NavTab::settings);
    QTest::mouseClick(shell->navigation()->button(navTabIndex(NavTab::history)), Qt::LeftButton);
    EXPECT_EQ(shell->content(NavTab::history), history);
    EXPECT_EQ(history->text(), QStringLiteral("Гидроцилиндр"));
}

namespace {

// Calls `seen` at every paint of `root` or a widget inside it, as the application delivers them.
class PaintWatch : public QObject {
public:
    // The filter sits on the application object, so it sees an event before the receiving widget
    // does. QObject's destructor takes it off again, so a watch declared after its widget stops
    // watching before that widget goes.
    PaintWatch(QWidget* root, std::function<void()> seen) : root_(root), seen_(std::move(seen)) {
        qApp->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // isWidgetType comes first because it makes the cast valid. The root is compared by
        // itself, since isAncestorOf does not count a widget as its own ancestor.
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            (watched == root_ || root_->isAncestorOf(static_cast<QWidget*>(watched)))) {
            seen_();
        }
        return false;
    }

private:
    // Not owned; it is dereferenced at paint events, so it must outlive the watch.
    QWidget* root_;
    std::function<void()> seen_;
};

}  // namespace

TEST(HomeShell, OnlyTheSelectedTabIsBuiltBeforeTheFirstPaintTheOthersFollowWithCurrentData) {
    QWidget window;
    AppLocalizations::installOn(&window, std::make_shared<const AppLocalizations>(QLocale(QStringLiteral("ru"))));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    QList<NavTab> built;
    // The builder captures this by reference and copies it into the page, so the text of a page
    // tells on which side of the first paint it was built.
    QString data = QStringLiteral("до первой отрисовки");
    auto* shell = new HomeShell(NavTab::company, [&](NavTab tab) {
        built.append(tab);
        auto* page = new QLineEdit(data);  // a content reads its data when it is built
        page->setObjectName(navTabName(tab));
        return page;
    });
    layout->addWidget(shell);
    EXPECT_EQ(shell->content(NavTab::history), nullptr) << "nothing is built before the first display";
    QList<NavTab> builtAtFirstPaint;
    bool painted = false;
    // The filter runs before the paint reaches its widget, so the list is copied and the data
    // changed before the shell can act on that paint. The flag keeps later paints, when other tabs
    // may be built, from overwriting the snapshot.
    PaintWatch watch(shell, [&] {
        if (!painted) {
            painted = true;
            builtAtFirstPaint = built;
            data = QStringLiteral("после первой отрисовки");
        }
    });
    window.resize(1000, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(test::waitUntil([&] { return painted; }));
    EXPECT_EQ(builtAtFirstPaint, QList<NavTab>{NavTab::company});

    // The other tabs follow by themselves, each once, and show the data as it is when they are built.
    ASSERT_TRUE(test::waitUntil([&] { return built.size() == 5; }));
    for (NavTab tab : kNavTabs) {
        auto* page = qobject_cast<QLineEdit*>(shell->content(tab));
        ASSERT_NE(page, nullptr) << navTabName(tab).toStdString();
        // Company was built before the change and keeps the old text; the other four were built
        // after it and carry the new one.
        EXPECT_EQ(page->text(), tab == NavTab::company ? QStringLiteral("до первой отрисовки")
                                                       : QStringLiteral("после первой отрисовки"));
    }
    // Selected, another tab shows its content in the place of the first.
    QTest::mouseClick(shell->navigation()->button(navTabIndex(NavTab::history)), Qt::LeftButton);
    QWidget* history = shell->content(NavTab::history);
    EXPECT_TRUE(history->isVisible());
    EXPECT_FALSE(shell->content(NavTab::company)->isVisible());
    EXPECT_TRUE(shell->rect().contains(QRect(history->mapTo(shell, QPoint(0, 0)), history->size())));
    QCoreApplication::processEvents();
    EXPECT_EQ(built.size(), 5) << "no tab is built twice";
}

TEST(HomeShell, ATabAskedForBeforeItsTurnIsBuiltAtOnceAndOnlyOnce) {
    QWidget window;
    AppLocalizations::installOn(&window, std::make_shared<const AppLocalizations>(QLocale(QStringLiteral("en"))));
    auto* layout = new QVBoxLayout(&window);
    QList<NavTab> built;
    auto* shell = new HomeShell(NavTab::home, [&](NavTab tab) {
        built.append(tab);
        return new QLineEdit(navTabName(tab));
    });
    layout->addWidget(shell);
    window.resize(600, 700);
    window.show();  // displayed, not yet painted: only the home tab is built
    EXPECT_EQ(built, QList<NavTab>{NavTab::home});
    // Selected before the shell was ever painted, a tab is built there and then and shown.
    shell->selectTab(NavTab::settings);
    EXPECT_EQ(built, (QList<NavTab>{NavTab::home, NavTab::settings}));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(shell->content(NavTab::settings)->isVisible());
    EXPECT_EQ(shell->navigation()->selectedIndex(), navTabIndex(NavTab::settings));
    ASSERT_TRUE(test::waitUntil([&] { return built.size() == 5; }));
    QCoreApplication::processEvents();
    for (NavTab tab : kNavTabs) {
        // Five entries could also be one tab twice and another left out, so each is counted.
        EXPECT_EQ(built.count(tab), 1) << "built once: " << navTabName(tab).toStdString();
    }
}

TEST(HomeShell, TheInitialTabComesFromTheLocation) {
    test::RunningApp running;
    ASSERT_TRUE(running.waitFor(QStringLiteral("/auth/welcome")));
    // The app has already settled on the welcome page without a session. One is added now, and
    // going to the root route runs the check once more.
    running.host.secureItems().insert(QStringLiteral("sync_access_token"), QStringLiteral("t"));
    running.core->repositories().database().instance()->execute(
        QStringLiteral("INSERT INTO app_settings(key, value, updated_at) VALUES ('sync_base_url', 'https://x.example', '')"));
    running.app->router().go(QStringLiteral("/"));
    ASSERT_TRUE(running.waitFor(QStringLiteral("/dashboard")));
    // The unknown name comes after history, so home there can only come from a fallback: a tab
    // merely left as it was would still be history.
    for (const auto& [location, tab] : {std::pair{"/dashboard?tab=history", NavTab::history},
                                        std::pair{"/dashboard?tab=xyz", NavTab::home},
                                        std::pair{"/dashboard?tab=company", NavTab::company}}) {
        running.app->router().go(QString::fromLatin1(location));
        auto* shell = qobject_cast<HomeShell*>(running.page());
        ASSERT_NE(shell, nullptr);
        EXPECT_EQ(shell->selectedTab(), tab) << location;
    }
    test::saveScreenshot(running.app.get(), QStringLiteral("home_shell_company_tab"));
}

TEST(TobrinApp, TextScaleIsClampedAndAPressOutsideAFieldEndsItsEditing) {
    // The scale is held between 0.9 and 1.3: 2.0 comes down to 1.3, 0.5 goes up to 0.9, and 1.1
    // lies inside and stays.
    EXPECT_DOUBLE_EQ(clampTextScale(2.0), 1.3);
    EXPECT_DOUBLE_EQ(clampTextScale(0.5), 0.9);
    EXPECT_DOUBLE_EQ(clampTextScale(1.1), 1.1);

    test::RunningApp running;
    ASSERT_TRUE(running.waitFor(QStringLiteral("/auth/welcome")));
    QWidget* page = running.page();
    auto* field = new QLineEdit(page);
    auto* label = new QLabel(QStringLiteral("empty space"), page);
    auto* button = new QPushButton(QStringLiteral("press"), page);
    for (QWidget* w : std::initializer_list<QWidget*>{field, label, button}) {
        page->layout()->addWidget(w);
        w->show();
    }
    int pressed = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++pressed; });
    // A widget has keyboard focus only in the active window, so the window is activated first and
    // the focus waited for.
    running.app->activateWindow();
    field->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return field->hasFocus(); }));
    // A QLabel takes no focus by default, so Qt by itself would leave the field focused after this
    // click; the application has to clear it.
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_FALSE(field->hasFocus());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(pressed, 1);
}

TEST(CrashReporting, EachUncaughtSourceLeavesOneFatalEntry) {
    test::TempDocumentsDir dir;
    test::FakeHostServices host;
    auto corePtr = test::makeTestCore(dir.path(), host.messenger());
    AppCore& core = *corePtr;
    core.crashReporter().installErrorHooks();

    // "qt": an exception out of an event handler.
    QTimer::singleShot(0, [] { throw std::runtime_error("slot failed"); });
    // "zone": asynchronous work that nobody awaited.
    QObject guard;
    // No completion handler is passed, so there is nobody to take the exception from the task.
    BackgroundTask::run(&guard, [] { throw std::runtime_error("task failed"); }, {});
    // "platform": a handler on a channel.
    host.messenger()->setMethodHandler(QStringLiteral("tobrin/test"),
                                       [](const QString&, const QVariant&, const engine::MethodResponder&) {
                                           throw std::runtime_error("handler failed");
                                       });
    host.messenger()->invokeMethod(QStringLiteral("tobrin/test"), QStringLiteral("go"));

    ErrorLogService& log = core.repositories().errorLog();
    ASSERT_TRUE(test::waitUntil([&] { return log.list().size() >= 3; }));
    QStringList seen;
    for (const auto& entry : log.list()) {
        EXPECT_EQ(entry.level, QStringLiteral("fatal"));
        EXPECT_EQ(entry.action, QStringLiteral("uncaught_error"));
        seen << entry.category + QLatin1Char(':') + entry.technicalMessage.value_or(QString());
    }
    // The arrival order is not fixed, hence the sort. The exact list also fails on a source logged
    // twice, which the size test above lets through.
    seen.sort();
    EXPECT_EQ(seen, (QStringList{QStringLiteral("platform:handler failed"), QStringLiteral("qt:slot failed"),
                                 QStringLiteral("zone:task failed")}));
}
