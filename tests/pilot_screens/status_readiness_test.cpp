/*
 * Drives the status screen, the readiness screen and the readiness service inside a PilotApp that
 * each case builds for itself, so changes to the database, the folder or the host do not leak
 * between cases. The open helpers push a route and then wait on loadCount or runCount, because a
 * screen is on show before its results are. The service cases skip the screen and call runChecks
 * directly. Checks are addressed by position in the order of kCheckKeys, and failedChecks returns
 * such positions. Positions 3 and 4, camera and gallery, are expected to fail in every run whose
 * failures are listed, so a case is told by what it adds to them.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QToolButton>

#include <unistd.h>

#include "core/storage/file_tree.h"
#include "core/theme/app_theme.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/pilot/backup_service.h"
#include "features/pilot/demo_data_service.h"
#include "features/pilot/pilot_readiness_service.h"
#include "features/pilot/presentation/app_status_screen.h"
#include "features/pilot/presentation/pilot_readiness_screen.h"
#include "platform/widgets/spinner_button.h"
#include "pilot_app.h"

namespace tobrin {
namespace {

using test::PilotApp;

// The order matters: the tests below use bare positions, such as 2 for storage, 6 for sharing and
// 7 for the backup. Each key is also the key of its card's title text.
const QStringList kCheckKeys{"app_launch",       "database_available", "storage_available",
                             "camera_available", "gallery_available",  "pdf_generation_available",
                             "share_available",  "backup_available"};

// Returns null both when another page is current and when no report arrives in time, so a caller
// has to assert the result before using it. A collection that fails does not raise loadCount and
// ends in null as well.
AppStatusScreen* openStatus(PilotApp& running) {
    running.router().push(QStringLiteral("/settings/status"));
    auto* screen = running.current<AppStatusScreen>();
    if (screen == nullptr || !test::waitUntil([&] { return screen->loadCount() > 0; })) {
        return nullptr;
    }
    return screen;
}

// Like openStatus, but with an explicit limit for the wait, since one run goes through all eight
// checks, a backup among them.
PilotReadinessScreen* openReadiness(PilotApp& running) {
    running.router().push(QStringLiteral("/settings/pilot-readiness"));
    auto* screen = running.current<PilotReadinessScreen>();
    if (screen == nullptr || !test::waitUntil([&] { return screen->runCount() > 0; }, 60000)) {
        return nullptr;
    }
    return screen;
}

// Runs the checks again and waits until the screen shows the new results.
bool retried(PilotReadinessScreen* screen) {
    // Read before the click: a run that ends quickly would otherwise already be in the count, and
    // the wait would look for one more.
    const int runs = screen->runCount();
    test::click(screen->retryButton());
    return test::waitUntil([&] { return screen->runCount() > runs; }, 60000);
}

// Adds up file lengths, not the disk blocks they occupy; the status test compares this sum with
// the size on the card.
qint64 bytesBelow(const QString& folder) {
    qint64 total = 0;
    walkRegularFiles(folder, [&](const QString&, const QFileInfo& info) { total += info.size(); });
    return total;
}

// Every file below the documents directory by its relative path.
QStringList filesBelow(const QString& folder) {
    // Holds files only, so an empty folder leaves no trace here and has to be checked for
    // separately.
    QStringList files;
    walkRegularFiles(folder, [&](const QString& relative, const QFileInfo&) { files.append(relative); });
    return files;
}

// The indexes (from 0) of the checks that failed.
QList<int> failedChecks(const QList<PilotReadinessCheck>& checks) {
    QList<int> failed;
    for (int i = 0; i < checks.size(); ++i) {
        if (!checks.at(i).passed) {
            failed.append(i);
        }
    }
    return failed;
}

// What each card shows: its title and, when it has one, its second line.
QList<QStringList> cardTexts(PilotReadinessScreen* screen) {
    QList<QStringList> texts;
    for (PilotInfoCard* card : screen->checkCards()) {
        QStringList lines{card->titleLabel()->text()};
        // A card without a hint gives a list of one text and a card with a hint a list of two, so
        // comparing the lists also catches a hint under the wrong card.
        if (card->subtitleLabel() != nullptr) {
            lines.append(card->subtitleLabel()->text());
        }
        texts.append(lines);
    }
    return texts;
}

TEST(AppStatusScreen, TenCardsOfTheDiagnosticsReport) {
    PilotApp running;
    running.setEnglish(true);
    ASSERT_TRUE(running.repos().demoData().createDemoData().created);
    // Only a file, with no record in the database: it adds 3000 bytes to the folder's size while
    // the Photos card still has to say 0.
    running.dir.writeFile(QStringLiteral("photos/p.jpg"), QByteArray(3000, 'p'));
    const qint64 before = bytesBelow(running.dir.path());
    AppStatusScreen* screen = openStatus(running);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->appBar()->title(), running.text("app_status"));
    EXPECT_EQ(screen->body(), PilotPage::Body::list);
    const QList<QPair<QString, QString>> cards = screen->cards();
    ASSERT_EQ(cards.size(), 10);
    const QList<QPair<QString, QString>> counts{
        {"Documents", "2"},        {"Drafts", "2"}, {"Clients", "2"},  {"Equipment", "1"},
        {"Defect templates", "2"}, {"Photos", "0"}, {"PDF files", "0"}};
    EXPECT_EQ(cards.mid(0, 7), counts);
    EXPECT_EQ(cards.at(7).first, "Local storage size");
    // The folder's size moves on its own (the database's write-ahead log), so it is read before and
    // after the collection: the size shown lies between the two readings (to its one decimal).
    const qint64 after = bytesBelow(running.dir.path());
    const QStringList shownSize = cards.at(7).second.split(QLatin1Char(' '));
    ASSERT_EQ(shownSize.size(), 2) << cards.at(7).second.toStdString();
    // Turns the text back into bytes with factors of 1024: "1.5 MB" becomes 1.5 * 1048576 =
    // 1572864. Any unit other than MB or KB counts as single bytes.
    const double unit = shownSize.at(1) == "MB" ? 1048576.0 : shownSize.at(1) == "KB" ? 1024.0 : 1.0;
    const double shownBytes = shownSize.at(0).toDouble() * unit;
    // One decimal can be off by half a tenth of the unit, hence unit * 0.05, plus one byte of
    // slack. For "12.3 KB" that is 12595.2 bytes, give or take 52.2. The smaller and the larger
    // reading are picked because the folder may shrink as well as grow in between.
    EXPECT_GE(shownBytes, static_cast<double>(std::min(before, after)) - unit * 0.05 - 1);
    EXPECT_LE(shownBytes, static_cast<double>(std::max(before, after)) + unit * 0.05 + 1);
    EXPECT_EQ(cards.at(8), (QPair<QString, QString>{"Platform", "linux"}));
    EXPECT_EQ(cards.at(9), (QPair<QString, QString>{"File storage available", "Available"}));
    // What the cards show is what the screen holds.
    QStringList shown;
    // The search goes through all descendants, hidden ones too, so only visible labels are
    // counted: one value for each of the ten cards.
    for (QLabel* label : screen->findChildren<QLabel*>(QStringLiteral("cardValue"))) {
        if (label->isVisible()) {
            shown.append(label->text());
        }
    }
    EXPECT_EQ(shown.size(), 10);
    EXPECT_TRUE(shown.contains(cards.at(7).second));
    EXPECT_FALSE(QFile::exists(running.dir.filePath(".tobrin_storage_check")));
}

TEST(AppStatusScreen, ANewCollectionKeepsTheLastReportUntilItEnds) {
    PilotApp running;
    AppStatusScreen* screen = openStatus(running);
    ASSERT_NE(screen, nullptr);
    const QList<QPair<QString, QString>> first = screen->cards();
    EXPECT_EQ(first.at(2).second, "0");
    // Written straight to the database, past the screen, so only a new collection can turn the
    // Clients card at position 2 from 0 to 1.
    running.db()->execute(QStringLiteral(
        "INSERT INTO clients (id, name, created_at, updated_at) VALUES ('c-1', 'Клиент', '', '')"));
    // Shown again (back from a page above it), it collects again and shows the old report meanwhile.
    running.router().push(QStringLiteral("/settings/about"));
    running.router().pop();
    ASSERT_EQ(running.current<AppStatusScreen>(), screen);
    EXPECT_EQ(screen->body(), PilotPage::Body::list);
    // Compared before the wait below: a screen that cleared its cards when the collection started
    // would fail here.
    EXPECT_EQ(screen->cards(), first);
    ASSERT_TRUE(test::waitUntil([&] { return screen->loadCount() == 2; }));
    EXPECT_EQ(screen->cards().at(2).second, "1");
    EXPECT_EQ(screen->body(), PilotPage::Body::list);
}

TEST(AppStatusScreen, AFailedCollectionKeepsTheSpinnerAndLogsNothing) {
    PilotApp running;
    // Takes away a table that the report counts, so the collection fails partway.
    running.db()->execute(QStringLiteral("DROP TABLE defect_templates"));
    running.router().push(QStringLiteral("/settings/status"));
    auto* screen = running.current<AppStatusScreen>();
    ASSERT_NE(screen, nullptr);
    // A failed collection leaves loadCount at 0, so there is no count to wait for. The test waits
    // until the pool is idle instead, and then processes events so that an outcome queued for this
    // thread is delivered before the screen is examined.
    ASSERT_TRUE(test::waitUntil([] { return BackgroundTask::pool()->activeThreadCount() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(screen->body(), PilotPage::Body::loading);
    EXPECT_EQ(screen->loadCount(), 0);
    EXPECT_EQ(running.logCount(), 0);
}

TEST(PilotReadinessScreen, EightChecksWithHintsOnlyUnderTheFailedOnes) {
    for (const bool english : {false, true}) {
        PilotApp running;
        running.setEnglish(english);
        // Pushed by hand rather than through openReadiness, which would wait past the loading
        // state checked next.
        running.router().push(QStringLiteral("/settings/pilot-readiness"));
        auto* screen = running.current<PilotReadinessScreen>();
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(screen->body(), PilotPage::Body::loading);
        ASSERT_TRUE(test::waitUntil([&] { return screen->runCount() > 0; }, 60000));
        EXPECT_EQ(screen->body(), PilotPage::Body::list);
        EXPECT_EQ(screen->appBar()->title(), running.text("pilot_readiness"));

        const QList<PilotReadinessCheck>& checks = screen->checks();
        ASSERT_EQ(checks.size(), 8);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(checks.at(i).key, kCheckKeys.at(i));
            // Every check but the first carries a hint key even when it passed; the screen decides
            // by the result whether to show it, as the card texts below confirm.
            EXPECT_EQ(checks.at(i).hintKey.has_value(), i > 0) << i;
        }
        EXPECT_EQ(failedChecks(checks), (QList<int>{3, 4}));
        EXPECT_EQ(checks.at(3).hintKey, "checkDevicePermissions");
        EXPECT_EQ(checks.at(6).hintKey, "checkSystemShare");
        EXPECT_EQ(checks.at(7).hintKey, "freeStorage");

        const QString hint = running.text("checkDevicePermissions");
        QList<QStringList> expected;
        for (const QString& key : kCheckKeys) {
            // Starts with a title alone for each check; the two expected failures then get the
            // hint as their second line.
            expected.append({running.text(key.toLatin1().constData())});
        }
        expected[3].append(hint);
        expected[4].append(hint);
        EXPECT_EQ(cardTexts(screen), expected);
        const AppTheme& theme = AppTheme::of(screen);
        for (int i = 0; i < 8; ++i) {
            const AppIconView* icon = screen->checkCards().at(i)->iconView();
            const bool passed = checks.at(i).passed;
            EXPECT_EQ(icon->icon(), passed ? AppIcon::checkCircle : AppIcon::error) << i;
            EXPECT_EQ(icon->glyphColor(), passed ? theme.palette().success.main : theme.scheme().error) << i;
        }
        // The expected texts above come from the same lookup as the screen's, so a wrong
        // translation would match itself. These literals pin the wording.
        if (english) {
            EXPECT_EQ(expected.at(0).at(0), "App launches");
            EXPECT_EQ(expected.at(4), (QStringList{"Photo picker available",
                                                   "Check permissions on a real Android or iOS device."}));
        }
        ASSERT_NE(screen->retryButton(), nullptr);
        EXPECT_EQ(screen->retryButton()->text(), running.text("retry"));
        EXPECT_FALSE(screen->retryButton()->icon().isNull());

        // Neither the backup check's archive nor the probe file stays; "backups" stays as it was.
        EXPECT_EQ(filesBelow(running.dir.path()).filter(QRegularExpression("\\.zip$|readiness_check")),
                  QStringList());
        // The file list above cannot show an empty folder, so the folder itself is looked for.
        EXPECT_FALSE(QDir(running.dir.filePath("backups")).exists());
    }
}

TEST(PilotReadinessScreen, RetryRunsEveryCheckAgainAndReplacesTheCards) {
    PilotApp running;
    running.setEnglish(true);
    PilotReadinessScreen* screen = openReadiness(running);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(failedChecks(screen->checks()), (QList<int>{3, 4}));

    // The host loses its share service and the probe's name is taken: the next run sees both.
    running.host.messenger()->setMethodHandler(host_channels::kShare, {});
    ASSERT_TRUE(QDir().mkpath(running.dir.filePath(PilotReadinessService::kProbeFile)));
    // Taken after the host and the folder were changed but before the click, so it still holds the
    // first run's results.
    const QList<QStringList> before = cardTexts(screen);
    test::click(screen->retryButton());
    EXPECT_EQ(screen->body(), PilotPage::Body::list);
    EXPECT_EQ(cardTexts(screen), before) << "the old results stay until the new run ends";
    // A disabled button ignores clicks, so a second run cannot be started from it while this one
    // is going.
    EXPECT_TRUE(screen->retryButton()->isBusy());
    EXPECT_FALSE(screen->retryButton()->isEnabled());
    ASSERT_TRUE(test::waitUntil([&] { return screen->runCount() == 2; }, 60000));
    // Position 2 is new because a file cannot be created where a folder has its name, and 6
    // because sharing gets no answer. The backup at 7 still passes, since only the probe's name is
    // taken.
    EXPECT_EQ(failedChecks(screen->checks()), (QList<int>{2, 3, 4, 6}));
    EXPECT_EQ(cardTexts(screen).at(6),
              (QStringList{"Share action available", "Check that system share services are available."}));
    EXPECT_EQ(cardTexts(screen).at(2),
              (QStringList{"File storage available", "Free device storage and try again."}));
    EXPECT_EQ(screen->checkCards().size(), 8);

    // Once the name is free again, the check passes again and leaves nothing behind.
    ASSERT_TRUE(QDir(running.dir.filePath(PilotReadinessService::kProbeFile)).removeRecursively());
    ASSERT_TRUE(retried(screen));
    // Storage at 2 has recovered, while 6 stays because the share handler was not put back.
    EXPECT_EQ(failedChecks(screen->checks()), (QList<int>{3, 4, 6}));
    EXPECT_FALSE(QFileInfo::exists(running.dir.filePath(PilotReadinessService::kProbeFile)));
}

// Storage that cannot be written fails the storage and the backup checks, both with "freeStorage", and
// nothing else: a documents folder without write permission (root writes anyway), and, in a way that
// holds for root too, a folder where the probe's name and "tmp" are taken by a folder and a file.
TEST(PilotReadinessService, StorageThatCannotBeWrittenFailsTheStorageAndBackupChecks) {
    for (const bool readOnly : {true, false}) {
        PilotApp running;
        const QString root = running.dir.path();
        // Returns true only when the obstacle is really in place, so a run cannot pass its setup
        // without one.
        const auto block = [&] {
            if (readOnly) {
                // Without the write bit no entry can be created in or removed from the folder
                // itself; the execute bit stays so that what is already inside can still be
                // reached.
                return QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            }
            QFile tmp(running.dir.filePath("tmp"));
            // An existing "tmp" is refused because the obstacle has to be a new file: opening it
            // for writing creates it empty, and a folder of that name can then no longer be made.
            return QDir().mkpath(running.dir.filePath(PilotReadinessService::kProbeFile)) &&
                   !QFileInfo(tmp.fileName()).exists() && tmp.open(QIODevice::WriteOnly);
        };
        if (readOnly && ::geteuid() == 0) {
            continue;  // root writes anywhere
        }
        ASSERT_TRUE(block());
        // Listed after the obstacle is set up, so the "tmp" file is in both lists and only what
        // the checks leave behind could make them differ.
        const QStringList filesBefore = filesBelow(root);
        const QList<PilotReadinessCheck> checks = running.repos().pilotReadiness().runChecks();
        // Given back before the expectations, so that the folder can be emptied when the app goes
        // away, whatever they find.
        QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        EXPECT_EQ(failedChecks(checks), (QList<int>{2, 3, 4, 7})) << readOnly;
        EXPECT_EQ(checks.at(2).hintKey, "freeStorage");
        EXPECT_EQ(checks.at(7).hintKey, "freeStorage");
        EXPECT_EQ(filesBelow(root), filesBefore) << readOnly;
    }
}

TEST(PilotReadinessService, SharingCountsAsAvailableOnlyWhenTheHostSaysSomethingShowsFiles) {
    struct Case {
        const char* what;
        engine::ChannelReply answer;
        bool passed;
    };
    // An error reply has to count the same as a plain "no": the check passes only on an explicit
    // true.
    const Case cases[] = {
        {"a file manager or a folder opener", engine::ChannelReply::success(true), true},
        {"nothing that shows a file", engine::ChannelReply::success(false), false},
        {"a host that cannot tell", engine::ChannelReply::error(QStringLiteral("E"), QStringLiteral("no")), false},
    };
    for (const Case& c : cases) {
        PilotApp running;
        // Set before runChecks, which asks the host during the run.
        running.host.setReply(host_channels::kShare, host_channels::kShareAvailable, c.answer);
        const QList<PilotReadinessCheck> checks = running.repos().pilotReadiness().runChecks();
        EXPECT_EQ(checks.at(6).key, "share_available");
        EXPECT_EQ(checks.at(6).passed, c.passed) << c.what;
        EXPECT_EQ(running.shares(), QList<QStringList>()) << c.what;  // nothing was shared to find out
    }
}

TEST(PilotReadinessService, AUserBackupOfTheSameMinuteSurvives) {
    PilotApp running;
    const BackupResult backup = running.repos().backupService().createBackup();
    ASSERT_TRUE(backup.path.endsWith("backups/Tobrin_backup_2026-03-01_10-00.zip"))
        << backup.path.toStdString();
    // The content is kept in memory because a name alone would not reveal an archive that was
    // overwritten in place.
    QFile archive(backup.path);
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    const QByteArray bytes = archive.readAll();
    archive.close();

    // The clock stands still: a backup into "backups" would take the very same name.
    for (int run = 0; run < 2; ++run) {
        const QList<PilotReadinessCheck> checks = running.repos().pilotReadiness().runChecks();
        EXPECT_TRUE(checks.at(7).passed);
    }
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    EXPECT_EQ(archive.readAll(), bytes);
    // Exactly one file may be there, so an extra archive under another name fails the test too.
    EXPECT_EQ(QDir(running.dir.filePath("backups")).entryList(QDir::Files),
              QStringList{"Tobrin_backup_2026-03-01_10-00.zip"});
    EXPECT_EQ(filesBelow(running.dir.filePath("tmp")), QStringList());
}

TEST(PilotScreens, BackFromStatusAndReadinessReturnsToTheOpener) {
    for (const char* route : {"/settings/status", "/settings/pilot-readiness"}) {
        PilotApp running;
        // Settings goes on the stack first, so that going back has a page to return to.
        running.router().push(QStringLiteral("/settings"));
        running.router().push(QString::fromLatin1(route));
        // Both screens are reached through their common base, which lets one loop cover the two
        // routes; the cast gives null for any other page.
        auto* page = qobject_cast<PilotPage*>(running.page());
        ASSERT_NE(page, nullptr) << route;
        ASSERT_TRUE(page->appBar()->showsBack());
        // Sends a real press and release to the button, so the button's own wiring is tested and
        // not just the router's pop.
        QTest::mouseClick(page->appBar()->backButton(), Qt::LeftButton);
        EXPECT_EQ(running.location(), "/settings") << route;
    }
}

}  // namespace
}  // namespace tobrin
