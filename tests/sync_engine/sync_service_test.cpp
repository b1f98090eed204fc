// The sync service: cycles queued on its serial executor, their options and failures, the send for
// approval, and shutdown.

#include <QThread>

#include "core/storage/content_hash.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/domain/document_type.h"
#include "features/pilot/error_log_service.h"
#include "sync_engine_fixture.h"

namespace tobrin {
namespace {

using test::LocalSyncServer;
using test::SyncDevice;

// Drives one device against a local server inside the test process and judges the service by three
// things: the futures it returns, the requests the server logged and the rows left in the device's
// database. Server faults hold, fail or replace chosen answers, which lets a test act while a
// request is under way. Each test gets a fresh server, account and device from the fixture. The
// server's request log is shared by the whole test, so counts and route lists cover everything
// since it was last cleared.
class SyncServiceTest : public ::testing::Test {
  protected:
    // Signing in makes requests of its own; clearing the log afterwards leaves routes() with only
    // what the test causes.
    SyncServiceTest() : account(server.registerOrganisation("ООО Север", "admin@example.org")) {
        device.signIn(server, account);
        server.clearRequests();
    }

    std::vector<std::string> routes() const {
        std::vector<std::string> found;
        for (const auto& request : server.requests()) {
            found.push_back(request.route);
        }
        return found;
    }

    // The server is declared first because the account's initialiser calls it, and because members
    // are destroyed in reverse order, so it outlives the device.
    LocalSyncServer server;
    LocalSyncServer::Account account;
    SyncDevice device;
};

TEST_F(SyncServiceTest, QueuedCyclesRunOneAfterTheOtherInTheirOrderWithoutBlockingTheCaller) {
    test::queueClients(device, 2);
    server::Fault hold;
    hold.route = "POST /sync/push";
    // Only the first push is held. The first cycle's second batch is push number two and passes
    // freely.
    hold.call = 1;
    hold.hold = true;
    server.addFault(hold);
    QFuture<SyncSummary> first = device.sync().syncNow();
    QFuture<SyncSummary> second = device.sync().syncNow();
    // Once the request is held, its batch is already fixed, so the client queued below cannot slip
    // into it.
    ASSERT_TRUE(test::waitUntil([&] { return server.heldCount() == 1; }));
    EXPECT_FALSE(first.isFinished());
    EXPECT_FALSE(second.isFinished());
    test::queueClients(device, 1, "third");
    QFuture<ApprovalRequest> third = device.sync().sendForApproval("no-such-document");
    server.releaseHeld();
    // The jobs run one at a time, so the end of the third means both cycles before it are over.
    ASSERT_TRUE(test::waitForFuture(third, 30000));
    // The row queued while the first batch was held goes with the first cycle's next batch.
    EXPECT_EQ(first.result().pushed, 3);
    EXPECT_EQ(second.result().pushed, 0);
    EXPECT_THROW(third.waitForFinished(), SyncApiException);
    // Each cycle's requests lie together: pushes, owned ids (first cycle only), pull; the second cycle has
    // nothing to push; the send for approval has nothing to push, asks and, refused, pulls nothing after.
    EXPECT_EQ(routes(),
              (std::vector<std::string>{"POST /sync/push", "POST /sync/push", "GET /sync/owned-document-ids",
                                        "POST /sync/pull", "POST /sync/pull",
                                        "POST /auth/documents/{id}/send-for-approval"}));
}

TEST_F(SyncServiceTest, SendForApprovalPushesFilesSendsAndPullsAtMostThreePages) {
    const QString documentId = device.repos().documentCreation().create(DocumentType::defectReport);
    ChangeRecorder recorder(device.repos().clock());
    device.db()->transaction([&](Transaction& tx) {
        // This update bypasses the repositories, so the recorder marks the row by hand in the same
        // transaction.
        tx.execute("UPDATE documents SET client_id = 'client-1' WHERE id = ?", {documentId});
        recorder.markUpsert(tx, "documents", documentId);
    });
    // Five answers all claim there is more. Three pulls in the log therefore show the limit ending
    // the loop, not a lack of pages; a fourth would show up as another route.
    for (int call = 1; call <= 5; ++call) {
        Json more = Json{{"changes", Json::array()}, {"next_cursor", 100 + call}, {"has_more", true}};
        server.addFault(test::answerWith("POST /sync/pull", call, more));
    }
    QFuture<ApprovalRequest> sent = device.sync().sendForApproval(documentId);
    ASSERT_TRUE(test::waitForFuture(sent, 30000));
    EXPECT_EQ(sent.result().status, "pending");
    EXPECT_EQ(routes(), (std::vector<std::string>{"POST /sync/push", "GET /sync/owned-document-ids",
                                                  "POST /auth/documents/{id}/send-for-approval",
                                                  "POST /sync/pull", "POST /sync/pull", "POST /sync/pull"}));
    // The device reads the document's review state back.
    server.clearFaults();
    // The scripted pages handed out cursors 101 to 103. Going back to 0 makes the next pull read
    // the server's real rows from the start.
    device.config().setCursor(0);
    device.syncNow();
    EXPECT_EQ(
        device.db()->queryValue("SELECT agreement_status FROM documents WHERE id = ?", {documentId}).toText(),
        "pending");
}

TEST_F(SyncServiceTest, FailuresEndTheCycleAndReleaseTheLock) {
    test::queueClients(device, 1);
    server.addFault(test::failWith("POST /sync/push", 1, 401, "{\"detail\":\"expired\"}"));
    EXPECT_TRUE(device.syncFailure().contains("401"));
    EXPECT_EQ(test::requestsOf(server, "POST /sync/pull"), 0);

    // 401 in the middle of the cycle: the push stays applied, the next cycle runs.
    server.clearFaults();
    server.addFault(test::failWith("POST /sync/pull", 1, 401));
    EXPECT_TRUE(device.syncFailure().contains("401"));
    // The push was accepted before the pull failed, so its entry has left the outbox and the next
    // cycle has nothing to send.
    EXPECT_EQ(device.outboxCount(), 0);
    server.clearFaults();
    EXPECT_EQ(device.syncNow().pushed, 0);

    // 429 and 408 keep the attempts.
    for (const int status : {429, 408}) {
        server.clearFaults();
        test::queueClients(device, 1, QStringLiteral("r%1").arg(status));
        server.addFault(test::failWith("POST /sync/push", 0, status));
        EXPECT_TRUE(device.syncFailure().contains(QString::number(status)));
        // MAX also covers the row left from the 429 round, which is still queued when 408 is
        // answered.
        EXPECT_EQ(device.count("SELECT MAX(attempts) FROM sync_outbox"), 0);
    }

    // Without a token nothing is asked.
    server.clearFaults();
    server.clearRequests();
    device.host.secureItems().clear();
    EXPECT_EQ(device.syncFailure(), "Sync is not configured (missing server URL or token)");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(SyncServiceTest, AfterPullStepsRunEvenWithoutPagesAndTheirFailuresAreIgnored) {
    int profile = 0;
    // The third hook throws, yet syncNow() below must still return a summary; the failure shows
    // only in the error log.
    device.sync().setHooks({{}, [&] { ++profile; }, [] { throw StateError("logo service down"); }});
    const SyncSummary summary = device.syncNow();
    EXPECT_EQ(profile, 1);
    EXPECT_EQ(summary.stuck, 0);
    EXPECT_TRUE(
        device.repos().errorLog().list().front().technicalMessage.value_or("").contains("logo service down"));
}

TEST_F(SyncServiceTest, UploadProgressArrivesAsQueuedCallsOnTheContextThread) {
    device.dir.writeFile("documents/d/p.jpg", "photo");
    test::insertRow(*device.db(), "documents",
                    {{"id", "d"},
                     {"document_type", "defect_report"},
                     {"document_number", "1"},
                     {"status", "draft"},
                     {"language", "ru"},
                     {"created_at", "x"},
                     {"updated_at", "x"}});
    // The hash is taken from the same bytes as the file written above, so row and file agree.
    test::insertRow(*device.db(), "document_photos",
                    {{"id", "p"},
                     {"document_id", "d"},
                     {"original_path", "documents/d/p.jpg"},
                     {"content_hash", sha256OfBytes("photo")},
                     {"created_at", "x"},
                     {"updated_at", "x"}});
    QObject context;
    std::vector<std::pair<int, int>> progress;
    QFuture<SyncSummary> cycle = device.sync().syncNow(
        [&](int done, int total) {
            // Running on the context's thread, the callback can fill the vector without a lock.
            EXPECT_EQ(QThread::currentThread(), context.thread());
            progress.emplace_back(done, total);
        },
        &context);
    ASSERT_TRUE(test::waitForFuture(cycle, 30000));
    EXPECT_EQ(cycle.result().uploaded, 1);
    // The future can finish before the last queued call is delivered, hence the extra wait. Its
    // result is not checked because the comparison below reports a missing call.
    test::waitUntil([&] { return progress.size() == 2; }, 2000);
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}}));
}

TEST_F(SyncServiceTest, ShutdownAbortsTheTransferFailsQueuedJobsAndJoins) {
    test::queueClients(device, 1);
    server::Fault hold;
    hold.route = "POST /sync/push";
    hold.hold = true;
    server.addFault(hold);
    QFuture<SyncSummary> running = device.sync().syncNow();
    QFuture<SyncSummary> queued = device.sync().syncNow();
    // Shutdown must meet a transfer in progress, with the second cycle still waiting behind it.
    ASSERT_TRUE(test::waitUntil([&] { return server.heldCount() == 1; }));
    device.sync().shutdown();  // returns once the executor has ended
    EXPECT_TRUE(running.isFinished());
    EXPECT_TRUE(queued.isFinished());
    // The queued cycle never started and fails with StateError, while the running one may end with
    // whatever error the aborted transfer raises.
    EXPECT_THROW(queued.waitForFinished(), StateError);
    EXPECT_ANY_THROW(running.waitForFinished());
    // The push was never confirmed, so the client stays marked as changed.
    EXPECT_EQ(device.count("SELECT dirty FROM clients"), 1);
    // After shutdown the call itself still returns a future, and the error appears when that is
    // waited on.
    QFuture<SyncSummary> late = device.sync().syncNow();
    EXPECT_THROW(late.waitForFinished(), StateError);
    server.releaseHeld();
}

}  // namespace
}  // namespace tobrin
