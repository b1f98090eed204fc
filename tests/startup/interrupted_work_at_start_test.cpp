// What a stop left half done is finished by the program's own start-up: a change of account (of the device
// or of its organisation) before the start-up check lets the window open, and a set of set-aside work
// half brought back by the start-up's cleanup.

#include <gtest/gtest.h>

#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <memory>

#include "app/app_core.h"
#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/sync/change_recorder.h"
#include "core/time/clock.h"
#include "features/documents/data/app_repositories.h"
#include "features/security/startup_service.h"
#include "features/sync/application/set_aside_work.h"
#include "features/sync/data/sync_config_store.h"
#include "platform/background_task.h"
#include "platform/host/secure_key_store.h"
#include "support/fake_host_services.h"
#include "support/opened_folder.h"
#include "support/temp_documents_dir.h"
#include "support/test_wait.h"

using namespace tobrin;
using namespace std::chrono_literals;

namespace {

// The account the folder starts under in both tests. kNext is the one the device passes to, and
// only the first test uses it.
const QString kPrevious = QStringLiteral("first@example.org");
const QString kNext = QStringLiteral("second@example.org");

using Folder = test::OpenedFolder;

// The query must give a single value. It goes through the core's own database, so it sees what the
// start-up committed.
qint64 countIn(AppRepositories& repos, const QString& sql) {
    return repos.database().instance()->queryValue(sql).toInt64();
}

// Runs the start-up check as the splash runs it, to its end.
StartupResult startUp(AppCore& core) {
    const StartupService* service = &core.repositories().startupService();
    // The lambda captures a plain pointer into the core's repositories, so the core must stay
    // alive until the run has ended.
    QFuture<StartupResult> check = QtConcurrent::run(BackgroundTask::pool(), [service] { return service->run(); });
    // A timeout only marks the test as failed. result() then blocks until the check has really
    // ended, so the function never returns while the service is still running.
    EXPECT_TRUE(test::waitForFuture(check, 60000));
    return check.result();
}

// Builds a core over an existing folder. The messenger is passed as a plain pointer, so both tests
// declare the host before the core and it is destroyed after it. The 25 s startupWait stays below
// the 60 s that startUp allows the whole check.
std::unique_ptr<AppCore> coreOver(const QString& root, engine::Messenger* messenger) {
    AppCore::Options options;
    options.documentsRoot = root;
    options.messenger = messenger;
    options.startupWait = 25s;
    return std::make_unique<AppCore>(options);
}

TEST(InterruptedWorkAtStart, AChangeOfAccountAStopInterruptedIsFinishedBeforeTheWindowOpens) {
    // A stop in the middle of the second account's sign-in: the claim's marks stand, part of the first
    // account's documents is gone; and one in the middle of a change of organisation.
    test::TempDocumentsDir dir;
    {
        // The block holds its own connection to the folder. It closes the database before coreOver
        // opens the same files, so the core finds only what is stored there, as after a real
        // restart.
        Folder folder(dir.path());
        folder.config.writeSetting(kPrevious);
        folder.db()->transaction([&](Transaction& tx) {
            for (int i = 0; i < 300; ++i) {
                const QString id = QStringLiteral("doc-%1").arg(i);
                tx.execute(QStringLiteral("INSERT INTO documents (id, document_type, document_number, status, "
                                          "language, created_at, updated_at, last_synced_at) VALUES (?, "
                                          "'defect_report', ?, 'draft', 'ru', 'x', 'x', '2026')"),
                           {id, QString::number(i)});
                // Only doc-150 to doc-299 get a defect, 150 rows in all. The start-up thus meets
                // documents whose defects are already gone beside documents that are still whole,
                // and has to remove both kinds.
                if (i >= 150) {
                    tx.execute(QStringLiteral("INSERT INTO defects (id, document_id, number, description, "
                                              "created_at, updated_at) VALUES (?, ?, 1, 'd', 'x', 'x')"),
                               {id + "-d", id});
                }
                tx.execute(QStringLiteral("INSERT INTO clients (id, name, created_at, updated_at, last_synced_at) "
                                          "VALUES (?, 'К', 'x', 'x', '2026')"),
                           {QStringLiteral("client-%1").arg(i)});
            }
        });
        // Two unfinished changes are marked at once: the device's account from kPrevious to kNext,
        // and the organisation from org-1 to org-2. The stored account is still kPrevious, so the
        // claim has not yet taken effect.
        folder.config.writeKey(QStringLiteral("device_owner_claim_from"), kPrevious);
        folder.config.writeKey(QStringLiteral("device_owner_claim"), kNext);
        folder.config.writeKey(QStringLiteral("device_left_org"), QStringLiteral("org-1"));
        folder.config.writeKey(QStringLiteral("device_owner_org_claim"), QStringLiteral("org-2"));
        folder.database.close();
    }
    test::FakeHostServices host;
    auto core = coreOver(dir.path(), host.messenger());
    startUp(*core);
    // When the check is done (the window opens after it), the change is finished.
    AppRepositories& repos = core->repositories();
    // The rows put in above, 300 documents, 150 defects and 300 clients, must all be gone as soon
    // as run() has returned. Nothing polls here, so work left for later would fail the test.
    EXPECT_EQ(countIn(repos, QStringLiteral("SELECT COUNT(*) FROM documents")), 0);
    EXPECT_EQ(countIn(repos, QStringLiteral("SELECT COUNT(*) FROM defects")), 0);
    EXPECT_EQ(countIn(repos, QStringLiteral("SELECT COUNT(*) FROM clients")), 0);
    const SyncConfigStore& config = repos.syncConfigStore();
    // Erasing is only half of the change: the claimed account and organisation must now be the
    // stored ones, and both claims must be gone, or the next start would find them again.
    EXPECT_EQ(config.readSetting(), kNext);
    EXPECT_FALSE(config.readKey(QStringLiteral("device_owner_claim")));
    EXPECT_FALSE(config.readKey(QStringLiteral("device_owner_org_claim")));
    EXPECT_EQ(config.readKey(QStringLiteral("device_owner_org")), QStringLiteral("org-2"));
    // Ends the core while the host and the folder still exist. repos and config are references
    // taken from it and must not be used after this.
    core.reset();
}

TEST(InterruptedWorkAtStart, ASetHalfBroughtBackIsPutBackWholeByTheStartUp) {
    test::TempDocumentsDir dir;
    QString file;
    {
        Folder folder(dir.path());
        folder.config.writeSetting(kPrevious);
        ChangeRecorder recorder(folder.clock);
        folder.db()->transaction([&](Transaction& tx) {
            for (int i = 0; i < 12; ++i) {
                const QString id = QStringLiteral("client-%1").arg(i);
                tx.execute(QStringLiteral("INSERT INTO clients (id, name, created_at, updated_at) VALUES (?, ?, "
                                          "'x', 'x')"),
                           {id, QStringLiteral("Клиент %1").arg(i)});
                // Each client and its recorded change are written in the same transaction. The
                // last check of the test counts these 12 entries in sync_outbox again.
                recorder.markUpsert(tx, QStringLiteral("clients"), id);
            }
        });
        // The result is dereferenced at once, so setAside must have made a file here. The empty
        // clients table that follows shows that the rows were moved out, not copied.
        file = *SetAsideWork(folder.database, folder.paths, folder.clock).setAside(kPrevious, std::nullopt, "1");
        ASSERT_EQ(folder.db()->queryValue(QStringLiteral("SELECT COUNT(*) FROM clients")).toInt64(), 0);
        // The bring-back stops after its first transaction of two rows.
        int slices = 0;
        // The callback runs between slices, and the last argument sets two rows to a slice.
        // Throwing at the first call leaves slice one committed and the other ten clients still
        // only in the file.
        const SetAsideWork stopping(folder.database, folder.paths, folder.clock, [&] {
            if (++slices == 1) {
                throw StateError(QStringLiteral("stopped"));
            }
        }, 2);
        EXPECT_THROW(stopping.bringBack(file, kPrevious, std::nullopt), StateError);
        // Two rows in the table prove that the first slice was committed before the callback
        // threw. With none or all 12 the start-up would have no half-done set to finish.
        ASSERT_EQ(folder.db()->queryValue(QStringLiteral("SELECT COUNT(*) FROM clients")).toInt64(), 2);
        folder.database.close();
    }
    test::FakeHostServices host;
    auto core = coreOver(dir.path(), host.messenger());
    startUp(*core);
    AppRepositories& repos = core->repositories();
    // Polled, because the set may still be coming back when the check has returned. All three must
    // hold together: 12 clients (the 2 already back plus the other 10), no mark of a running
    // bring-back, and the set-aside file deleted.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return countIn(repos, QStringLiteral("SELECT COUNT(*) FROM clients")) == 12 &&
                   !repos.syncConfigStore().readKey(QStringLiteral("set_aside_bringing_back")) &&
                   !QFileInfo::exists(file);
        },
        60000));
    // One entry for each client: the two rows brought back before the stop must not be recorded a
    // second time, and the other ten must not lose theirs.
    EXPECT_EQ(countIn(repos, QStringLiteral("SELECT COUNT(*) FROM sync_outbox WHERE entity_table = 'clients'")), 12);
    core.reset();
}

}  // namespace
