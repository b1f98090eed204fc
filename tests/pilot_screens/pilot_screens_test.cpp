/*
 * Checks the information screens for testers: error log, known issues, about and tester info,
 * along with the service that reads the app's metadata. Log entries are written straight into the
 * database before the error log is opened, and the cards, the dialogs and the exported file are
 * then compared with them. The platform's share, folder opener and metadata are replaced by
 * scripted replies, so refusals and failures can be played through without a desktop. Since pages
 * load and export after the call that starts them, tests wait for a counter, a flag or a message.
 * The last test opens pages with nothing beneath them and follows Back.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QToolButton>
#include <QUrl>
#include <QDir>
#include <QFileInfo>

#include "core/widgets/tobrin_app_bar.h"
#include "features/pilot/app_info_service.h"
#include "features/pilot/error_log_service.h"
#include "features/pilot/presentation/about_app_screen.h"
#include "features/pilot/presentation/error_log_screen.h"
#include "features/pilot/presentation/known_issues_screen.h"
#include "features/pilot/presentation/tester_info_screen.h"
#include "pilot_app.h"
#include "platform/future_task.h"
#include "platform/widgets/snack_bar_host.h"
#include "support/screenshot.h"

namespace tobrin {
namespace {

using test::DialogScript;
using test::PilotApp;

// Returns the screen once its first load is done, so callers can read the cards at once. Entries
// have to be inserted before this call to be part of that load. Null stands for a wrong page as
// well as for a load that did not finish in time.
ErrorLogScreen* openErrorLog(PilotApp& running) {
    running.router().push(QStringLiteral("/settings/error-log"));
    auto* screen = running.current<ErrorLogScreen>();
    if (screen == nullptr || !test::waitUntil([&] { return screen->loadCount() > 0; })) {
        return nullptr;
    }
    return screen;
}

// Writes a row without going through the app's own logging, so the time and the missing parts can
// be chosen freely. Level, category and action are fixed, and the "error", "ui" and "save" in the
// expected texts below come from here.
void insertEntry(PilotApp& running, const QString& createdAt, const QString& userMessage,
                 const QString& technical = {}, const QString& screen = {}, const QString& stack = {}) {
    // An empty argument is stored as NULL, so a part left out by the caller is absent from the row
    // and not an empty text.
    const auto orNull = [](const QString& value) { return value.isEmpty() ? SqlValue() : SqlValue(value); };
    // The values are bound in the order of the columns, which is not that of the parameters: the
    // screen comes before the two messages. Keep the two lists in step when adding a column.
    running.db()->execute(
        QStringLiteral(
            "INSERT INTO error_logs(id, created_at, level, category, screen, action, user_message, "
            "technical_message, stack_trace) VALUES (?, ?, 'error', 'ui', ?, 'save', ?, ?, ?)"),
        {QUuid::createUuid().toString(QUuid::WithoutBraces), createdAt, orNull(screen), orNull(userMessage),
         orNull(technical), orNull(stack)});
}

QStringList titles(const QList<PilotInfoCard*>& cards) {
    QStringList result;
    for (PilotInfoCard* card : cards) {
        result.append(card->titleLabel()->text());
    }
    return result;
}

TEST(AppInfo, TheMetadataGivesTheNameVersionAndBuildOnLinux) {
    PilotApp running;
    const AppInfoService* service = &running.repos().appInfo();
    // Each call starts a new background load and hands back its future. The service pointer is
    // copied into both lambdas, so the task keeps no reference to a local variable.
    const auto load = [service] { return runInBackground<AppInfo>([service] { return service->load(); }); };
    QFuture<AppInfo> loaded = load();
    ASSERT_TRUE(test::waitForFuture(loaded));
    const AppInfo info = loaded.result();
    EXPECT_EQ(info.appName, "Tobrin");
    EXPECT_EQ(info.appVersion, TOBRIN_VERSION);
    EXPECT_EQ(info.buildNumber, TOBRIN_BUILD_NUMBER);
    EXPECT_EQ(info.platform, "linux");
    EXPECT_EQ(info.buildMode, "release");
    // The technical info is one text of five lines: app, version, build, platform and build mode.
    // The number of lines is asserted before single lines are picked by index.
    const QStringList lines = info.technicalInfo().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines.first(), "App: Tobrin");
    EXPECT_EQ(lines.last(), "Build mode: release");
    EXPECT_EQ(lines.at(3), "Platform: linux");

    // An empty name becomes the product's; a host failure fails the load.
    running.host.setReply(host_channels::kAppMetadata, host_channels::kAppMetadataGetInfo,
                          engine::ChannelReply::success(QVariantMap{
                              {"appName", QString()}, {"version", "2.0.1"}, {"buildNumber", "7"}}));
    // The same service is asked again and now reports 2.0.1, so the metadata is read at each load
    // and not kept from the first one.
    QFuture<AppInfo> empty = load();
    ASSERT_TRUE(test::waitForFuture(empty));
    EXPECT_EQ(empty.result().appName, "Tobrin");
    EXPECT_EQ(empty.result().technicalInfo(),
              "App: Tobrin\nVersion: 2.0.1\nBuild: 7\nPlatform: linux\nBuild mode: release");
    running.host.setReply(host_channels::kAppMetadata, host_channels::kAppMetadataGetInfo,
                          engine::ChannelReply::error("failed", "no metadata"));
    QFuture<AppInfo> failed = load();
    ASSERT_TRUE(test::waitForFuture(failed));
    // A failed load still counts as finished, which is why the wait above succeeds; the stored
    // exception comes out when the result is asked for.
    EXPECT_THROW(failed.result(), StateError);
}

TEST(KnownIssuesScreen, ShowsTheFourIssuesInTheCurrentLanguage) {
    for (const bool english : {false, true}) {
        PilotApp running;
        running.setEnglish(english);
        running.router().push(QStringLiteral("/settings/known-issues"));
        auto* screen = running.current<KnownIssuesScreen>();
        ASSERT_NE(screen, nullptr);
        // Compares the whole list, so a missing card, an extra one or a changed order fails here.
        EXPECT_EQ(titles(screen->cards()),
                  (QStringList{
                      running.text("known_issue_camera_permission"), running.text("known_issue_large_photos"),
                      running.text("known_issue_excel_columns"), running.text("known_issue_ios_debug")}));
        // The comparison above takes its expected texts from the running app and would miss an app
        // that stayed in the wrong language. This one uses a fixed English sentence, or a Russian
        // text looked up separately from the app.
        EXPECT_EQ(screen->cards().first()->titleLabel()->text(),
                  english ? "On some Android devices the camera may request permission again."
                          : QString(AppLocalizations(QLocale("ru")).text("known_issue_camera_permission")));
        EXPECT_EQ(screen->appBar()->title(), running.text("known_issues"));
    }
}

TEST(ErrorLogScreen, AnEmptyLogSaysSoAndOffersNoClear) {
    PilotApp running;
    running.setEnglish(true);
    ErrorLogScreen* screen = openErrorLog(running);
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->emptyCard(), nullptr);
    EXPECT_EQ(screen->emptyCard()->titleLabel()->text(), running.text("no_errors"));
    EXPECT_TRUE(screen->entryCards().isEmpty());
    // An empty log can still be exported, while there is nothing to clear.
    EXPECT_TRUE(screen->exportButton()->isEnabled());
    EXPECT_FALSE(screen->clearButton()->isEnabled());
}

TEST(ErrorLogScreen, ListsTheNewest200WithTitlesSubtitlesAndDetailsWithoutTheStack) {
    PilotApp running;
    running.setEnglish(true);
    // One entry per second, with minutes and seconds padded to two digits: entry 249 gets 4
    // minutes and 9 seconds, that is 08:04:09. Equal width and distinct times leave no doubt about
    // the order.
    for (int i = 0; i < 250; ++i) {
        insertEntry(running,
                    QStringLiteral("2026-02-01T08:%1:%2.000000")
                        .arg(i / 60, 2, 10, QLatin1Char('0'))
                        .arg(i % 60, 2, 10, QLatin1Char('0')),
                    QStringLiteral("Message %1").arg(i));
    }
    // Newest of all: microseconds in its time, no screen, no messages, a stack trace.
    insertEntry(running, QStringLiteral("2026-03-01T09:15:30.123456"), {}, {}, {}, QStringLiteral("#0 main"));
    // One second older than the entry above but inserted after it, so a list in order of insertion
    // would put it first. It has no message for the user, just a technical one.
    insertEntry(running, QStringLiteral("2026-03-01T09:15:29.120000"), {}, QStringLiteral("disk I/O error"),
                QStringLiteral("SettingsScreen"));
    ErrorLogScreen* screen = openErrorLog(running);
    ASSERT_NE(screen, nullptr);
    const QList<PilotInfoCard*> cards = screen->entryCards();
    // There are 252 rows by now, and the list stops at 200.
    ASSERT_EQ(cards.size(), 200);
    EXPECT_EQ(screen->emptyCard(), nullptr);
    EXPECT_TRUE(screen->clearButton()->isEnabled());
    // The title is the user message if there is one, otherwise the technical message, as on the
    // second card. With neither, as here, the general error text is used.
    EXPECT_EQ(cards.at(0)->titleLabel()->text(), running.text("unexpected_error"));
    // Microseconds are shown when there are any: .123456 keeps its six digits, while .120000 on
    // the next card is cut to .120. A missing screen leaves no empty place between the dots.
    EXPECT_EQ(cards.at(0)->subtitleLabel()->text(), "2026-03-01 09:15:30.123456 · ui");
    EXPECT_EQ(cards.at(1)->titleLabel()->text(), "disk I/O error");
    EXPECT_EQ(cards.at(1)->subtitleLabel()->text(), "2026-03-01 09:15:29.120 · ui · SettingsScreen");
    EXPECT_EQ(cards.at(2)->titleLabel()->text(), "Message 249");
    // The two newest entries take two of the 200 places and leave 198 for the numbered ones, from
    // 249 down to 52.
    EXPECT_EQ(cards.at(199)->titleLabel()->text(), "Message 52");

    DialogScript dialogs;
    screen->showDetails(0);
    ASSERT_EQ(dialogs.requests.size(), 1);
    EXPECT_EQ(dialogs.requests.at(0).title, running.text("error_details"));
    // The parts are put one to a line, and missing ones leave no blank line. The first entry has
    // no screen and no messages, so time, level, category and action remain; the second adds its
    // screen before the action and its technical message at the end.
    EXPECT_EQ(dialogs.requests.at(0).message, "2026-03-01 09:15:30.123456\nerror\nui\nsave");
    // The stack trace was stored with this entry, so its absence is a choice of the dialog and not
    // a gap in the data.
    EXPECT_FALSE(dialogs.requests.at(0).message.contains("#0 main"));
    screen->showDetails(1);
    EXPECT_EQ(dialogs.requests.at(1).message,
              "2026-03-01 09:15:29.120\nerror\nui\nSettingsScreen\nsave\ndisk I/O error");
}

TEST(ErrorLogScreen, ClearAsksFirstAndCancelKeepsEverything) {
    PilotApp running;
    insertEntry(running, QStringLiteral("2026-03-01T09:00:00.000000"), QStringLiteral("Одна"));
    insertEntry(running, QStringLiteral("2026-03-01T09:00:01.000000"), QStringLiteral("Две"));
    ErrorLogScreen* screen = openErrorLog(running);
    ASSERT_NE(screen, nullptr);
    // Answer 0 cancels. The script has to be in place before the click, because the question is
    // expected to be recorded by the time the click returns.
    DialogScript dialogs(0);
    test::click(screen->clearButton());
    ASSERT_EQ(dialogs.requests.size(), 1);
    EXPECT_EQ(dialogs.requests.at(0).title, running.text("clear_error_log"));
    EXPECT_EQ(dialogs.requests.at(0).message, running.text("clear_error_log_confirm"));
    EXPECT_EQ(dialogs.requests.at(0).actions.size(), 2);
    // Gives work queued by the click a chance to run, so that a clearing started in spite of the
    // cancel could show in the counts below.
    QCoreApplication::processEvents();
    EXPECT_EQ(running.logCount(), 2);
    EXPECT_EQ(screen->entryCards().size(), 2);

    dialogs.answer(1);
    // Read before the click, because clearing ends in a new load. Once the counter has risen, the
    // cards and the state of the button reflect the emptied table.
    const int loads = screen->loadCount();
    test::click(screen->clearButton());
    ASSERT_TRUE(test::waitUntil([&] { return screen->loadCount() > loads; }));
    EXPECT_EQ(running.logCount(), 0);
    EXPECT_NE(screen->emptyCard(), nullptr);
    EXPECT_FALSE(screen->clearButton()->isEnabled());
}

TEST(ErrorLogScreen, ExportWritesTheFileAndSharesItAsJson) {
    PilotApp running;
    running.setEnglish(true);
    insertEntry(running, QStringLiteral("2026-03-01T09:00:00.000000"), QStringLiteral("Broken"), {}, {},
                QStringLiteral("#0 frame"));
    ErrorLogScreen* screen = openErrorLog(running);
    ASSERT_NE(screen, nullptr);
    test::click(screen->exportButton());
    // These three checks have to come before the wait, while the export is still under way. Both
    // buttons are locked then, so the log can't be cleared or exported a second time in the middle
    // of it.
    EXPECT_TRUE(screen->isExporting());
    EXPECT_FALSE(screen->exportButton()->isEnabled());
    EXPECT_FALSE(screen->clearButton()->isEnabled());
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isExporting(); }));
    ASSERT_EQ(running.shares().size(), 1);
    const QStringList share = running.shares().first();
    EXPECT_EQ(share.at(1), "application/json");
    EXPECT_EQ(share.at(2), "Error log exported");
    // The name carries the time to the minute, so it can match only when the run has a fixed clock
    // and does not follow that of the machine.
    EXPECT_TRUE(share.at(0).endsWith("diagnostics/Tobrin_error_log_2026-03-01_10-00.json"))
        << share.at(0).toStdString();
    QFile file(share.at(0));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(json.value("entries_count").toInt(), 1);
    EXPECT_TRUE(screen->exportButton()->isEnabled());
}

TEST(ErrorLogScreen, WhenNothingCanShowTheFileTheMessageSaysWhereItIsAndOpensItsFolder) {
    // The texts are written out per language instead of being looked up in the app, so a wrong or
    // missing translation fails the test.
    struct Case {
        bool english;
        const char* message;
        const char* where;
        const char* action;
        const char* folderFailed;
    };
    const Case cases[] = {
        {true, "Error log exported", "The file is here: ", "Open folder", "Could not open the folder "},
        {false, "Журнал ошибок экспортирован", "Файл сохранён здесь: ", "Открыть папку",
         "Не удалось открыть папку "},
    };
    for (const Case& c : cases) {
        PilotApp running;
        running.setEnglish(c.english);
        // A desktop without a file manager or a folder opener: the share shows nothing.
        running.host.setReply(host_channels::kShare, host_channels::kShareFiles,
                              engine::ChannelReply::success(QStringLiteral("unavailable")));
        ErrorLogScreen* screen = openErrorLog(running);
        ASSERT_NE(screen, nullptr);
        test::click(screen->exportButton());
        ASSERT_TRUE(test::waitUntil([&] { return !screen->isExporting(); }));
        ASSERT_EQ(running.shares().size(), 1);
        const QString path = running.shares().first().at(0);
        // The message is joined from two sentences and the path, for example "Error log exported.
        // The file is here: " followed by the full path with the separators of the platform.
        const QString expected = QString::fromUtf8(c.message) + QStringLiteral(". ") + QString::fromUtf8(c.where) +
                                 QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
        // The message may appear after the export flag has dropped, so it is waited for
        // separately; on failure the text that was actually shown is printed.
        ASSERT_TRUE(test::waitUntil([&] { return running.snackText() == expected; }))
            << running.snackText().toStdString();
        SnackBarHost* bar = SnackBarHost::of(screen);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->currentActionLabel(), QString::fromUtf8(c.action));
        // The language is part of the name, so the second round does not overwrite the picture of
        // the first.
        test::saveScreenshot(running.app.get(),
                             QStringLiteral("export_not_shown_") + (c.english ? QStringLiteral("en") : QStringLiteral("ru")));

        // The action opens the folder the file is in.
        bar->triggerAction();
        ASSERT_TRUE(test::waitUntil([&] { return !running.host.callsOn(host_channels::kUrlLauncher).isEmpty(); }));
        const test::FakeHostServices::Call opened = running.host.callsOn(host_channels::kUrlLauncher).last();
        EXPECT_EQ(opened.method, host_channels::kUrlLauncherLaunch);
        // The opener gets a file URL of the folder, not of the exported file and not a plain path.
        EXPECT_EQ(opened.arguments.toMap().value(QStringLiteral("url")).toString(),
                  QUrl::fromLocalFile(QFileInfo(path).absolutePath()).toString());

        // When even the folder does not open, the message names it.
        running.host.setReply(host_channels::kUrlLauncher, host_channels::kUrlLauncherLaunch,
                              engine::ChannelReply::success(false));
        test::click(screen->exportButton());
        ASSERT_TRUE(test::waitUntil([&] { return !screen->isExporting() && running.shares().size() == 2; }));
        // The new message brings its action with it and may come after the share, so the label is
        // waited for before the action is triggered.
        ASSERT_TRUE(test::waitUntil([&] { return !SnackBarHost::of(screen)->currentActionLabel().isEmpty(); }));
        SnackBarHost::of(screen)->triggerAction();
        // The folder is taken from the path of the first export; both exports write into the same
        // one.
        EXPECT_TRUE(test::waitUntil([&] {
            return running.snackText() ==
                   QString::fromUtf8(c.folderFailed) + QDir::toNativeSeparators(QFileInfo(path).absolutePath());
        })) << running.snackText().toStdString();
        // A share that shows nothing and a folder that does not open are told to the user but are
        // not logged as errors.
        EXPECT_EQ(running.logCount(), 0);
    }
}

TEST(ErrorLogScreen, AFailedShareIsOneUncaughtEntryAndTheScreenStays) {
    PilotApp running;
    ErrorLogScreen* screen = openErrorLog(running);
    ASSERT_NE(screen, nullptr);
    running.host.setReply(host_channels::kShare, host_channels::kShareFiles,
                          engine::ChannelReply::error("failed", "share broke"));
    test::click(screen->exportButton());
    // The failure is not handled by the screen but reaches the log as an uncaught error, with
    // level "fatal". The entry and the end of the export are waited for one by one, so their order
    // does not matter.
    ASSERT_TRUE(test::waitUntil([&] { return running.logCount() == 1; }));
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isExporting(); }));
    const QStringList row = running.logRows().first();
    EXPECT_EQ(row.at(0), "uncaught_error");
    EXPECT_EQ(row.at(2), "fatal");
    EXPECT_EQ(running.current<ErrorLogScreen>(), screen);
    // The export must release its lock on failure as well, or the button would stay disabled until
    // the page was opened again.
    EXPECT_TRUE(screen->exportButton()->isEnabled());
}

TEST(AboutAppScreen, ShowsTheBuildCopiesItsTechnicalInfoAndLeadsOn) {
    PilotApp running;
    running.setEnglish(true);
    running.router().push(QStringLiteral("/settings/about"));
    auto* screen = running.current<AboutAppScreen>();
    ASSERT_NE(screen, nullptr);
    // The info is empty until the metadata has arrived, and both the rows and the copied text
    // depend on it.
    ASSERT_TRUE(test::waitUntil([&] { return screen->info().has_value(); }));
    EXPECT_EQ(screen->rows(),
              (QList<QPair<QString, QString>>{{running.text("app_version"), TOBRIN_VERSION},
                                              {running.text("build_number"), TOBRIN_BUILD_NUMBER},
                                              {running.text("platform"), "linux"},
                                              {running.text("build_mode"), "release"}}));
    // Emptied first, so that a text left over from earlier can't pass for the copied one.
    QGuiApplication::clipboard()->clear();
    test::click(screen->copyButton());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), screen->info()->technicalInfo());
    EXPECT_EQ(QGuiApplication::clipboard()->text().split('\n').size(), 5);
    EXPECT_EQ(running.snackText(), running.text("technical_info_copied"));

    // The links push their screens; back returns here (the page is built again).
    const QStringList routes{"/settings/status", "/settings/tester-info", "/settings/feedback",
                             "/settings/known-issues"};
    ASSERT_EQ(screen->linkButtons().size(), 4);
    for (int i = 0; i < 4; ++i) {
        test::click(screen->linkButtons().at(i));
        EXPECT_EQ(running.location(), routes.at(i));
        running.router().pop();
        EXPECT_EQ(running.location(), "/settings/about");
        screen = running.current<AboutAppScreen>();
        ASSERT_NE(screen, nullptr);
        // The rebuilt page loads its info afresh, so each round ends with a wait and the next link
        // is clicked on a page that is complete.
        ASSERT_TRUE(test::waitUntil([&] { return screen->info().has_value(); }));
    }
}

TEST(AboutAppScreen, AFailedMetadataReadKeepsTheSpinnerAndLogsNothing) {
    PilotApp running;
    running.host.setReply(host_channels::kAppMetadata, host_channels::kAppMetadataGetInfo,
                          engine::ChannelReply::error("failed", "no metadata"));
    running.router().push(QStringLiteral("/settings/about"));
    auto* screen = running.current<AboutAppScreen>();
    ASSERT_NE(screen, nullptr);
    // The page shows its spinner before the reply as well as after the failure. Without waiting
    // for the answer, the check of the body would pass before anything had gone wrong.
    ASSERT_TRUE(test::waitUntilAnswered(screen));
    EXPECT_EQ(screen->body(), PilotPage::Body::loading);
    EXPECT_EQ(running.logCount(), 0);
}

TEST(TesterInfoScreen, ThreeCardsOfBulletsAndThreeLinks) {
    PilotApp running;
    running.setEnglish(true);
    running.router().push(QStringLiteral("/settings/tester-info"));
    auto* screen = running.current<TesterInfoScreen>();
    ASSERT_NE(screen, nullptr);
    const QList<QStringList> cards = screen->cardTexts();
    ASSERT_EQ(cards.size(), 3);
    // The counts include the heading, which is the first text of a card: 11 texts are a heading
    // and ten bullets. Bullets carry the prefix "- " in the text itself.
    EXPECT_EQ(cards.at(0).size(), 11);
    EXPECT_EQ(cards.at(1).size(), 6);
    EXPECT_EQ(cards.at(2).size(), 23);
    EXPECT_EQ(cards.at(0).at(0), running.text("what_to_test"));
    EXPECT_EQ(cards.at(0).at(1), "- " + running.text("test_defect_report"));
    EXPECT_EQ(cards.at(2).last(), "- " + running.text("smoke_export_diagnostics"));
    const QStringList routes{"/settings/test-scenario", "/settings/feedback", "/settings/known-issues"};
    ASSERT_EQ(screen->linkButtons().size(), 3);
    for (int i = 0; i < 3; ++i) {
        test::click(screen->linkButtons().at(i));
        EXPECT_EQ(running.location(), routes.at(i));
        running.router().pop();
        EXPECT_EQ(running.location(), "/settings/tester-info");
        // Fetched again after each return, as the page from before the push may no longer be the
        // one on show. There is no load to wait for here, because the texts are there as soon as
        // the page is pushed.
        screen = running.current<TesterInfoScreen>();
        ASSERT_NE(screen, nullptr);
    }
}

TEST(PilotScreens, OpenedDirectlyBackGoesToTheDashboard) {
    for (const char* route : {"/settings/about", "/settings/tester-info", "/settings/known-issues",
                              "/settings/error-log", "/settings/status", "/settings/pilot-readiness"}) {
        PilotApp running;
        // Using go in place of push leaves no page underneath. Back is still offered, and with
        // nothing to pop it has to lead to the dashboard.
        running.router().go(QString::fromLatin1(route));
        // The common base class is enough here, since the app bar is all that is used, and so one
        // loop can cover screens of different types.
        auto* page = qobject_cast<PilotPage*>(running.page());
        ASSERT_NE(page, nullptr) << route;
        ASSERT_TRUE(page->appBar()->showsBack());
        QTest::mouseClick(page->appBar()->backButton(), Qt::LeftButton);
        EXPECT_EQ(running.location(), "/dashboard") << route;
    }
}

}  // namespace
}  // namespace tobrin
