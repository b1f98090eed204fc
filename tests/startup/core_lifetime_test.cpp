/*
 * Checks what becomes of slow or hanging work when its wait or its owner ends, and what a start
 * does to the files in the documents folder. The first tests block a database open, a plain piece
 * of work or a host reply, and look for a time-out or an abandoned wait, and for an owner that
 * goes only after its running work. The later ones run the orphan clean-up on files with set ages,
 * and give a new core a damaged restore journal. In the core tests the folder and host are
 * declared before the core, so they outlive it.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/app_core.h"
#include "app/tobrin_app.h"
#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/orphan_file_cleanup.h"
#include "features/pilot/error_log_service.h"
#include "features/security/local_app_lock_repository.h"
#include "features/security/startup_service.h"
#include "platform/background_task.h"
#include "platform/router/router.h"
#include "support/fake_host_services.h"
#include "support/temp_documents_dir.h"
#include "support/test_database.h"
#include "support/test_wait.h"
#include "tobrin/engine/host_channels.h"

using namespace tobrin;
using namespace std::chrono_literals;

namespace {

// Both limits are parameters so that a test can make one of them run out within milliseconds; the
// defaults serve tests in which neither should matter. The AppCore constructor can throw, as the
// damaged journal below shows.
std::unique_ptr<AppCore> coreOver(const QString& root, engine::Messenger* messenger,
                                  std::chrono::milliseconds startupWait = 25s,
                                  std::chrono::milliseconds keyStoreReadLimit = 5s) {
    AppCore::Options options;
    options.documentsRoot = root;
    options.messenger = messenger;
    options.startupWait = startupWait;
    options.keyStoreReadLimit = keyStoreReadLimit;
    return std::make_unique<AppCore>(options);
}

}  // namespace

TEST(DeadlineRunner, WorkThatOutlivesItsWaitIsSettledBeforeItsOwnerGoes) {
    test::TestDatabase db;
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    // The callback runs as part of the open and holds it until the flag is set, far past the 20 ms
    // limit. It sets finished last, so that flag tells whether the open came to its end.
    auto lock = std::make_unique<LocalAppLockRepository>(*db.database, 20ms, [&] {
        while (!release.load()) {
            std::this_thread::sleep_for(1ms);
        }
        finished = true;
    });
    try {
        lock->ensureDatabaseReady();
        FAIL() << "no time-out";
    } catch (const LocalAccessException& e) {
        EXPECT_EQ(e.code(), QStringLiteral("DATABASE_TIMEOUT"));
    }
    // The flag has to be set from another thread, because this one is blocked in reset() until the
    // open ends. If the destructor did not wait, reset() would return long before the 100 ms are
    // over and finished would still be false.
    std::thread releaser([&] {
        std::this_thread::sleep_for(100ms);
        release = true;
    });
    lock.reset();  // waits for the open that is still running
    EXPECT_TRUE(finished.load());
    releaser.join();
}

TEST(DeadlineRunner, AbandonedWaitsEndAtOnceAndLaterOnesDoNotStart) {
    DeadlineRunner runner;
    std::atomic<bool> release{false};
    std::atomic<int> started{0};
    // Abandoned once the work runs, however long the start took.
    std::thread abandon([&] {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (started.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        runner.abandonWaits();
    });
    // A wait of an hour ends when the waits are abandoned.
    EXPECT_FALSE(runner.run(
        [&] {
            ++started;
            while (!release.load()) {
                std::this_thread::sleep_for(1ms);
            }
        },
        std::chrono::hours(1)));
    abandon.join();
    // Once abandoned, the runner turns new work away: false comes back and the counter stays at 1.
    EXPECT_FALSE(runner.run([&] { ++started; }, 1s));
    EXPECT_EQ(started.load(), 1);
    // The first work still loops on this flag although its wait is over, and has to be let go.
    release = true;
}

TEST(CoreLifetime, QuittingDuringASlowOpenWaitsForTheOpenAndEndsCleanly) {
    test::TempDocumentsDir dir;
    test::FakeHostServices host;
    // Another program holds the database file: every statement of the open waits for it.
    sqlite3* blocker = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(dir.filePath("tobrin_v0_001.sqlite")).constData(), &blocker), SQLITE_OK);
    // CREATE TABLE commits on its own and makes the file a real database. The exclusive
    // transaction after it is left open, and it is this that keeps the core's connection out.
    ASSERT_EQ(sqlite3_exec(blocker, "CREATE TABLE held(x); BEGIN EXCLUSIVE; INSERT INTO held VALUES (1);", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);

    auto core = coreOver(dir.path(), host.messenger(), 100ms);
    // On the background pool, as the splash runs it.
    const StartupService* service = &core->repositories().startupService();
    QFuture<StartupResult> check = QtConcurrent::run(BackgroundTask::pool(), [service] { return service->run(); });
    ASSERT_TRUE(test::waitForFuture(check, 30000));
    EXPECT_EQ(check.result().code, startup_codes::kDbTimeout);

    // A second check starts waiting again; the window closes meanwhile.
    QFuture<StartupResult> retry = QtConcurrent::run(BackgroundTask::pool(), [service] { return service->run(); });
    // The lock is dropped from another thread, since this one will be waiting in core.reset().
    // That reset waits for the open, and the open in turn waits for this rollback.
    std::thread releaser([blocker] {
        std::this_thread::sleep_for(300ms);
        sqlite3_exec(blocker, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(blocker);
    });
    core.reset();  // settles the waits, the running open and the queued log entries
    // The check runs in a service that belongs to the core, so it must be over when the core is
    // gone. It still delivers a result, an error, instead of being cut off.
    ASSERT_TRUE(retry.isFinished());
    EXPECT_EQ(retry.result().outcome, StartupOutcome::error);
    releaser.join();
}

TEST(CoreLifetime, AKeyStoreThatNeverAnswersEndsOnTheSessionFailureScreen) {
    test::TempDocumentsDir dir;
    test::FakeHostServices host;
    host.holdReplies(host_channels::kSecureStorage);  // a locked keychain whose prompt nobody answers
    // Only the key store limit is short, 200 ms against 25 s for the start-up wait, so the failure
    // that shows is the session one.
    auto core = coreOver(dir.path(), host.messenger(), 25s, 200ms);
    auto app = std::make_unique<TobrinApp>(core->repositories());
    app->resize(900, 700);
    app->show();
    ASSERT_TRUE(test::waitUntil(
        [&] { return app->router().currentLocation() == QStringLiteral("/startup-error?code=STARTUP_SESSION_FAILED"); },
        30000))
        << app->router().currentLocation().toStdString();
    const auto entries = core->repositories().errorLog().list();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].action, QStringLiteral("session_check"));
    EXPECT_TRUE(entries[0].technicalMessage.value_or(QString()).contains(QStringLiteral("no answer")));
    // The app works on the core's repositories, so it is destroyed first.
    app.reset();
    core.reset();
}

TEST(OrphanFileCleanup, RemovesOnlyOldUnnamedFilesOfTheDocumentFolders) {
    test::TempDocumentsDir dir;
    test::TempDocumentsDir outside;
    test::FakeHostServices host;
    auto core = coreOver(dir.path(), host.messenger());
    AppRepositories& r = core->repositories();
    const QString doc = r.documents().create(DocumentType::defectReport, std::nullopt, {});
    const auto in = [&](const char* relative) { return QString::fromLatin1(relative).arg(doc); };
    const QString named = dir.writeFile(in("tobrin/documents/%1/photos/general/photo_named.jpg"), "named");
    // The row is marked deleted but still names the photo, and that is enough to keep the file.
    r.database().instance()->execute(
        "INSERT INTO document_photos (id, document_id, photo_type, original_path, sort_order, created_at, "
        "updated_at, deleted_at) VALUES ('p1', ?, 'general', ?, 1, '', '', '2026-01-01T00:00:00')",
        {doc, r.paths().store(named)});

    struct File {
        QString relative;
        bool old;
        bool removed;
    };
    const File files[] = {
        {in("tobrin/documents/%1/photos/general/photo_orphan.jpg"), true, true},
        {in("tobrin/documents/%1/photos/defects/x/annotations/photo_p9_annotated.jpg"), true, true},
        {in("tobrin/documents/%1/photos/general/photo_fresh.jpg"), false, false},  // may be a photo being added
        {in("tobrin/documents/%1/photos/general/photo_named.jpg"), true, false},   // a (deleted) row names it
        {in("documents/%1/signatures/executor_s9_signature.png"), true, true},
        {in("documents/%1/notes.txt"), true, false},                               // not a signature file
        {in("generated/%1/.pdf-abc.tmp"), true, true},
        {in("generated/%1/Tobrin_old.pdf"), true, false},                          // only temporary PDFs go
        {in("generated/%1/.pdf-new.tmp"), false, false},
        {"backups/x.jpg", true, false},
    };
    // One moment serves both for the file times and for the run, so the ages are exact: 7200
    // seconds for an old file, 60 for a fresh one. The limit the clean-up goes by lies between the
    // two.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const File& file : files) {
        const QString path = dir.writeFile(file.relative, "x");
        QFile handle(path);
        ASSERT_TRUE(handle.open(QIODevice::ReadWrite));
        ASSERT_TRUE(handle.setFileTime(now.addSecs(file.old ? -2 * 3600 : -60), QFileDevice::FileModificationTime));
    }
    // A link inside a photo folder to an old file outside: neither is touched.
    const QString precious = outside.writeFile("precious.jpg", "precious");
    {
        QFile handle(precious);
        ASSERT_TRUE(handle.open(QIODevice::ReadWrite));
        handle.setFileTime(now.addSecs(-3 * 3600), QFileDevice::FileModificationTime);
    }
    // Two ways out of the folder: a link to a single file, and below it a link to a whole
    // directory, placed where a document's folder would be.
    ASSERT_TRUE(QFile::link(precious, dir.filePath(in("tobrin/documents/%1/photos/general/link.jpg"))));
    ASSERT_TRUE(QFile::link(outside.path(), dir.filePath("documents/d-2")));

    // Four rows of the table are marked removed: the orphan photo, the annotated one, the
    // signature and the old temporary PDF.
    EXPECT_EQ(OrphanFileCleanup(r.database(), r.paths()).run(now), 4);
    for (const File& file : files) {
        EXPECT_EQ(dir.exists(file.relative), !file.removed) << file.relative.toStdString();
    }
    EXPECT_TRUE(QFileInfo(precious).isFile());
    EXPECT_TRUE(QFileInfo(dir.filePath(in("tobrin/documents/%1/photos/general/link.jpg"))).isSymLink());
    EXPECT_TRUE(dir.exists("tobrin_v0_001.sqlite"));
}

TEST(OrphanFileCleanup, RunsOnceWhenTheStartUpCheckFindsTheDatabaseReady) {
    test::TempDocumentsDir dir;
    test::FakeHostServices host;
    const QString orphan = dir.writeFile("generated/d-1/.pdf-left.tmp", "x");
    {
        QFile handle(orphan);
        ASSERT_TRUE(handle.open(QIODevice::ReadWrite));
        handle.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-7200), QFileDevice::FileModificationTime);
    }
    auto core = coreOver(dir.path(), host.messenger());
    const StartupService* service = &core->repositories().startupService();
    QFuture<StartupResult> check = QtConcurrent::run(BackgroundTask::pool(), [service] { return service->run(); });
    ASSERT_TRUE(test::waitForFuture(check, 30000));
    // The check may report its result while the clean-up is still going, so the file is waited for
    // rather than tested at once. Nothing in this test calls the clean-up directly.
    ASSERT_TRUE(test::waitUntil([&] { return !QFileInfo::exists(orphan); }, 10000));
    core.reset();
}

TEST(CoreLifetime, ADamagedRestoreJournalStopsTheStartWithAMessageThatSaysWhatToDo) {
    struct Case {
        const char* name;
        QByteArray journal;
        QStringList folders;  // left by the interrupted restore next to the journal
    };
    // Two kinds of damage: text that stops in the middle and is no JSON, and well-formed JSON with
    // a move that names ../x, outside the folder. The second case leaves no work folders, so it
    // also covers the other wording of the message.
    const Case cases[] = {
        {"cut short", QByteArray("{\"moves\": [[\"photos\""),
         {QStringLiteral("tobrin_restore_1"), QStringLiteral("tobrin_rollback_2")}},
        {"a move out of the folder", QByteArray(R"({"moves":[["../x","y","target"]],"folders":[]})"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDocumentsDir dir;
        test::FakeHostServices host;
        const QString root = dir.path();
        const QString journal = root + QStringLiteral("/tmp/tobrin_swap_journal.json");
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/tmp")));
        QFile journalFile(journal);
        ASSERT_TRUE(journalFile.open(QIODevice::WriteOnly));
        journalFile.write(c.journal);
        journalFile.close();
        for (const QString& folder : c.folders) {
            ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/tmp/") + folder + QStringLiteral("/photos")));
        }
        const QString photo = root + QStringLiteral("/photos/doc-1/a.jpg");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(photo).absolutePath()));
        QFile photoFile(photo);
        ASSERT_TRUE(photoFile.open(QIODevice::WriteOnly));
        photoFile.write("the user's photo");
        photoFile.close();

        QString message;
        try {
            // The journal is dealt with in the constructor, so the exception comes from building
            // the core and leaves no core behind.
            coreOver(root, host.messenger());
            ADD_FAILURE() << "the start went on over a damaged journal";
        } catch (const std::exception& error) {
            message = QString::fromUtf8(error.what());
        }
        SCOPED_TRACE(message.toStdString());
        // The file, that nothing was touched, the folders it worked in, and what to do.
        EXPECT_TRUE(message.contains(QStringLiteral("The restore journal %1 is damaged (").arg(journal)));
        EXPECT_TRUE(message.contains(
            QStringLiteral("Nothing in the documents folder %1 was changed at this start.").arg(root)));
        for (const QString& folder : c.folders) {
            EXPECT_TRUE(message.contains(root + QStringLiteral("/tmp/") + folder)) << folder.toStdString();
        }
        // Holds in both directions: the sentence about moved files appears when there are folders
        // and is absent when there are none.
        EXPECT_EQ(message.contains(QStringLiteral("The files the restore moved are in ")), !c.folders.isEmpty());
        EXPECT_TRUE(message.contains(c.folders.isEmpty()
                                         ? QStringLiteral("move the journal out of the documents folder")
                                         : QStringLiteral("move the journal and those folders out of the documents "
                                                          "folder")));
        EXPECT_TRUE(message.contains(QStringLiteral("choose \"Restore from backup\" with a backup of your own")));
        // Nothing was touched: the journal, its folders and the user's files stay; no database was made.
        EXPECT_TRUE(QFileInfo::exists(journal));
        for (const QString& folder : c.folders) {
            EXPECT_TRUE(QFileInfo(root + QStringLiteral("/tmp/") + folder + QStringLiteral("/photos")).isDir());
        }
        ASSERT_TRUE(photoFile.open(QIODevice::ReadOnly));
        EXPECT_EQ(photoFile.readAll(), QByteArray("the user's photo"));
        EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/tobrin_v0_001.sqlite")));
    }
}
