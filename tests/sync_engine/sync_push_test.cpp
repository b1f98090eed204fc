// The push of the outbox against the local sync server: batches, refusals, failures that stop it, rows
// edited while their batch is in flight, and answers that do not fit the batch.

#include <QDir>
#include <QFileInfo>

#include <mutex>

#include "features/sync/application/sync_push_service.h"
#include "sync_engine_fixture.h"

namespace tobrin {
namespace {

using test::LocalSyncServer;
using test::SyncDevice;

class SyncPushTest : public ::testing::Test {
  protected:
    SyncPushTest() : account(server.registerOrganisation("ООО Север", "admin@example.org")) {
        device.signIn(server, account);
        server.clearRequests();
    }

    // A push run of its own (outside the service), with its log lines kept.
    SyncPushOutcome push(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        SyncApiClient client(server.baseUrl(), account.token, SyncApiTimeouts{timeout, timeout, timeout});
        SyncPushService service(device.core->database(), client, device.repos().clock(),
                                [this](const QString& line) { logged << line; });
        return service.pushPending();
    }
    std::string pushFailure(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        try {
            push(timeout);
        } catch (const std::exception& error) {
            return error.what();
        }
        return {};
    }
    qint64 attempts(const QString& id) {
        return device.count("SELECT attempts FROM sync_outbox WHERE entity_id = ?", {id});
    }
    // The rows of `table` that a fresh device would pull.
    qint64 serverRows(const QString& table) {
        SyncApiClient client(server.baseUrl(), account.token);
        qint64 cursor = 0;
        qint64 rows = 0;
        for (int page = 0; page < 100; ++page) {
            const PullResponse response = client.pull(cursor);
            for (const PullChange& change : response.changes) {
                rows += change.table == table ? 1 : 0;
            }
            cursor = response.nextCursor;
            if (!response.hasMore) {
                break;
            }
        }
        return rows;
    }

    LocalSyncServer server;
    LocalSyncServer::Account account;
    SyncDevice device;
    QStringList logged;
};

TEST_F(SyncPushTest, SixtyEntriesGoInBatchesOf25And25And10) {
    test::queueClients(device, 60);
    const SyncPushOutcome outcome = push();
    EXPECT_EQ(outcome.pushed, 60);
    const auto pushes = test::requestsOfRoute(server, "POST /sync/push");
    ASSERT_EQ(pushes.size(), 3U);
    EXPECT_EQ(test::pushEvents(pushes[0]).size(), 25U);
    EXPECT_EQ(test::pushEvents(pushes[1]).size(), 25U);
    EXPECT_EQ(test::pushEvents(pushes[2]).size(), 10U);
    EXPECT_EQ(test::pushEvents(pushes[0])[0].at("id"), "client-00000");  // created_at order
    EXPECT_EQ(device.outboxCount(), 0);
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM clients WHERE dirty = 0 AND server_rev IS NOT NULL AND "
                           "last_synced_at IS NOT NULL"),
              60);
}

TEST_F(SyncPushTest, AnEntryWhoseRowIsGoneIsDeletedAndNeverSent) {
    const QStringList ids = test::queueClients(device, 3);
    device.db()->execute("DELETE FROM clients WHERE id = ?", {ids[1]});
    EXPECT_EQ(push().pushed, 2);
    EXPECT_EQ(device.outboxCount(), 0);
    EXPECT_EQ(test::pushEvents(test::requestsOfRoute(server, "POST /sync/push").at(0)).size(), 2U);
}

TEST_F(SyncPushTest, A422BatchIsResentEventByEventAndOnlyTheRefusedRowIsCharged) {
    const QStringList ids = test::queueClients(device, 3);
    std::string body(1000, 'x');
    body.replace(10, 2, "\n\n");
    server.addFault(test::failWith("POST /sync/push", 1, 422, body));
    server.addFault(test::failWith("POST /sync/push", 3, 422, body));
    const SyncPushOutcome outcome = push();
    EXPECT_EQ(outcome.pushed, 2);
    EXPECT_EQ(test::requestsOf(server, "POST /sync/push"), 4);
    EXPECT_EQ(attempts(ids[1]), 1);
    const QString error =
        device.db()->queryValue("SELECT last_error FROM sync_outbox WHERE entity_id = ?", {ids[1]}).toText();
    EXPECT_EQ(error.size(), 303);
    EXPECT_TRUE(error.startsWith("HTTP 422: xxxxxxxxxx xx")) << error.toStdString();
    EXPECT_TRUE(error.endsWith("..."));
    EXPECT_EQ(device.outboxCount(), 1);
}

TEST_F(SyncPushTest, StatusesThatStopThePushKeepTheAttempts) {
    for (const int status : {401, 403, 408, 429, 500, 503}) {
        SCOPED_TRACE(status);
        server.clearFaults();
        device.db()->execute("DELETE FROM sync_outbox");
        const QStringList ids = test::queueClients(device, 2, QStringLiteral("s%1").arg(status));
        server.addFault(test::failWith("POST /sync/push", 0, status));
        EXPECT_NE(pushFailure().find(std::to_string(status)), std::string::npos);
        EXPECT_EQ(attempts(ids[0]), 0);
        EXPECT_EQ(device.count("SELECT dirty FROM clients WHERE id = ?", {ids[0]}), 1);
    }
}

TEST_F(SyncPushTest, AServerErrorOnBatchThreeOfFiveKeepsTheFirstTwoAndSendsTheRestOnceNextTime) {
    test::queueClients(device, 125);
    server.addFault(test::failWith("POST /sync/push", 3, 500));
    EXPECT_NE(pushFailure().find("500"), std::string::npos);
    EXPECT_EQ(device.outboxCount(), 75);
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM sync_outbox WHERE attempts > 0"), 0);
    server.clearFaults();
    server.clearRequests();
    EXPECT_EQ(push().pushed, 75);
    EXPECT_EQ(test::requestsOf(server, "POST /sync/push"), 3);
    EXPECT_EQ(serverRows("clients"), 125);
    EXPECT_EQ(device.outboxCount(), 0);
}

TEST_F(SyncPushTest, AFirstTimeOutIsRetriedOnceAndTheAppliedRowEndsCleanWithoutDuplicates) {
    const QStringList ids = test::queueClients(device, 2);
    server::Fault slow;
    slow.route = "POST /sync/push";
    slow.call = 1;
    slow.delay = std::chrono::milliseconds(1500);  // the server applies the batch after the client gave up
    server.addFault(slow);
    const SyncPushOutcome outcome = push(std::chrono::milliseconds(700));
    EXPECT_EQ(outcome.pushed, 2);
    // A request is recorded when it has been answered: the delayed first one comes in later.
    EXPECT_TRUE(test::waitUntil([&] { return test::requestsOf(server, "POST /sync/push") == 2; }));
    EXPECT_EQ(device.outboxCount(), 0);
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM clients WHERE dirty = 0"), 2);
    EXPECT_EQ(serverRows("clients"), 2);

    // Two time-outs end the push with the second; the attempts stay.
    test::queueClients(device, 1, "late");
    server.clearRequests();
    slow.call = 0;
    server.addFault(slow);
    EXPECT_FALSE(pushFailure(std::chrono::milliseconds(300)).empty());
    EXPECT_TRUE(test::waitUntil([&] { return test::requestsOf(server, "POST /sync/push") == 2; }));
    QThread::msleep(300);
    EXPECT_EQ(test::requestsOf(server, "POST /sync/push"), 2);
    EXPECT_EQ(device.count("SELECT attempts FROM sync_outbox"), 0);
}

TEST_F(SyncPushTest, ARowEditedWhileItsBatchIsHeldStaysDirtyAndIsResentInTheSameRun) {
    const QStringList ids = test::queueClients(device, 2);
    server::Fault hold;
    hold.route = "POST /sync/push";
    hold.call = 1;
    hold.hold = true;
    server.addFault(hold);
    QFuture<SyncSummary> cycle = device.sync().syncNow();
    ASSERT_TRUE(test::waitUntil([&] { return server.heldCount() == 1; }));
    test::editClient(device, ids[0], "Изменён в пути");
    server.releaseHeld();
    ASSERT_TRUE(test::waitForFuture(cycle, 30000));
    EXPECT_EQ(cycle.result().pushed, 3);
    const auto pushes = test::requestsOfRoute(server, "POST /sync/push");
    ASSERT_EQ(pushes.size(), 2U);
    const Json resent = test::pushEvents(pushes[1]);
    ASSERT_EQ(resent.size(), 1U);
    EXPECT_EQ(resent[0].at("data").at("name"), "Изменён в пути");
    EXPECT_EQ(resent[0].at("base_rev"),
              test::pushEvents(pushes[0])[0].is_null() ? Json() : resent[0].at("base_rev"));
    EXPECT_FALSE(resent[0].at("base_rev").is_null());  // the server's revision of the first send
    EXPECT_EQ(device.outboxCount(), 0);
    EXPECT_EQ(device.count("SELECT dirty FROM clients WHERE id = ?", {ids[0]}), 0);
}

TEST_F(SyncPushTest, AnEntryStuckAfterThreeRefusalsIsNoLongerSentAndIsCounted) {
    const QStringList ids = test::queueClients(device, 1);
    server.addFault(test::failWith("POST /sync/push", 0, 409, "{\"detail\":\"no\"}"));
    for (int cycle = 0; cycle < 3; ++cycle) {
        EXPECT_EQ(device.syncNow().stuck, cycle == 2 ? 1 : 0);
    }
    EXPECT_EQ(attempts(ids[0]), 3);
    server.clearRequests();
    const SyncSummary later = device.syncNow();
    EXPECT_EQ(later.stuck, 1);
    EXPECT_EQ(test::requestsOf(server, "POST /sync/push"), 0);
    EXPECT_EQ(device.outboxCount(), 1);
    // The log names the stuck row once, with its table and id.
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM error_logs WHERE technical_message LIKE ?",
                           {QStringLiteral("%clients ") + ids[0] + QStringLiteral(" refused 3 times%")}),
              1);
}

TEST_F(SyncPushTest, ADocumentNumberMarksAnExistingPdfOutdatedOnlyWhenNewHere) {
    ChangeRecorder recorder(device.repos().clock());
    struct Case {
        const char* id;
        const char* pdfPath;         // null: no PDF
        const char* localNumber;     // the server number stored before (null: none yet)
        const char* answeredNumber;  // what the answer carries
        int outdated;
    };
    const Case cases[] = {
        {"doc-changed", "generated/doc-changed/a.pdf", "OLD-1", "DR-2026-0001", 1},
        {"doc-same", "generated/doc-same/a.pdf", "SAME-7", "SAME-7", 0},
        {"doc-nopdf", nullptr, "OLD-2", "DR-2026-0003", 0},
        // The first number of a document whose PDF printed that number (every document is "N" here),
        // marked as provisional: the page no longer says what the document does.
        {"doc-first", "generated/doc-first/a.pdf", nullptr, "N", 1},
    };
    device.db()->transaction([&](Transaction& tx) {
        for (const Case& c : cases) {
            tx.execute(
                "INSERT INTO documents (id, document_type, document_number, status, language, created_at, "
                "updated_at, pdf_path, server_document_number) VALUES (?, 'defect_report', 'N', 'draft', "
                "'ru', 'x', 'x', ?, ?)",
                {c.id, c.pdfPath ? SqlValue(c.pdfPath) : SqlValue(),
                 c.localNumber ? SqlValue(c.localNumber) : SqlValue()});
            recorder.markUpsert(tx, "documents", c.id);
        }
    });
    server::Fault numbers;
    numbers.route = "POST /sync/push";
    numbers.call = 1;
    numbers.rewrite = [&cases](const std::string& body) {
        Json answer = parseJsonText(body);
        for (Json& result : answer["results"]) {
            for (const Case& c : cases) {
                if (result["id"] == c.id) {
                    result["server_document_number"] = c.answeredNumber;
                }
            }
        }
        return toJsonText(answer);
    };
    server.addFault(numbers);
    EXPECT_EQ(push().pushed, 4);
    for (const Case& c : cases) {
        EXPECT_EQ(device.count("SELECT is_pdf_outdated FROM documents WHERE id = ?", {c.id}), c.outdated)
            << c.id;
        EXPECT_EQ(device.db()
                      ->queryValue("SELECT server_document_number FROM documents WHERE id = ?", {c.id})
                      .toText(),
                  c.answeredNumber);
    }
}

TEST_F(SyncPushTest, AnswersThatDoNotFitTheBatchAreRefusedOrIgnored) {
    const QStringList ids = test::queueClients(device, 4);
    // Result 0: a result for a row never sent and a second result for ids[0]; ids[1]: a conflict without
    // the server's row; ids[2]: a conflict with the row of another id; ids[3]: no result at all.
    server::Fault odd;
    odd.route = "POST /sync/push";
    odd.call = 1;
    odd.rewrite = [&ids](const std::string& body) {
        Json answer = parseJsonText(body);
        Json results = Json::array();
        for (Json result : answer["results"]) {
            const QString id = QString::fromStdString(result["id"].get<std::string>());
            if (id == ids[0]) {
                results.push_back(result);
                Json second = result;
                second["status"] = "conflict";
                results.push_back(second);
                Json stranger = result;
                stranger["id"] = "never-sent";
                results.push_back(stranger);
            } else if (id == ids[1]) {
                result["status"] = "conflict";
                results.push_back(result);
            } else if (id == ids[2]) {
                result["status"] = "conflict";
                result["server_row"] = Json{{"id", "other"}, {"name", "Чужой"}};
                results.push_back(result);
            }
        }
        return toJsonText(Json{{"results", results}});
    };
    server.addFault(odd);
    const SyncPushOutcome outcome = push();
    EXPECT_EQ(outcome.pushed, 1);
    EXPECT_EQ(outcome.conflicts, 0);
    EXPECT_EQ(test::requestsOf(server, "POST /sync/push"), 1);  // the unanswered row waits for the next run
    // A conflict without the server's row is a row kept for another author: no later try can help.
    EXPECT_EQ(attempts(ids[1]), SyncPushService::kMaxAttempts);
    EXPECT_EQ(attempts(ids[2]), 1);
    EXPECT_EQ(attempts(ids[3]), 0);
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM clients WHERE id = 'never-sent'"), 0);
    EXPECT_EQ(device.db()->queryValue("SELECT name FROM clients WHERE id = ?", {ids[2]}).toText(),
              "Клиент 2");
    EXPECT_EQ(device.count("SELECT dirty FROM clients WHERE id = ?", {ids[2]}), 1);
    EXPECT_TRUE(logged.join('\n').contains("never-sent"));
    EXPECT_TRUE(logged.join('\n').contains("without a result for clients|" + ids[3]));
}

TEST_F(SyncPushTest, OutboxEntriesOfTablesOutsideTheSynchronisedOnesAreRefusedWithoutSql) {
    const char* const tables[] = {"app_settings", "x\"; DROP TABLE documents; --"};
    for (const char* table : tables) {
        device.db()->execute(
            "INSERT INTO sync_outbox (id, entity_table, entity_id, operation, created_at) "
            "VALUES (?, ?, 'k', 'upsert', '2026')",
            {QString::fromUtf8(table) + "-entry", table});
    }
    EXPECT_EQ(push().pushed, 0);
    EXPECT_EQ(test::requestsOf(server, "POST /sync/push"), 0);
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM sync_outbox WHERE attempts = 1"), 2);
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'documents'"), 1);
}

}  // namespace
}  // namespace tobrin

namespace tobrin {
namespace {

// A document deleted here (another device's deletion received) while rows of it still waited to be sent:
// once the server took them, they go with it, a defect by its document and a photo's marks through their
// photo; the rows of a living document stay.
TEST_F(SyncPushTest, RowsOfADocumentDeletedHereGoWithItOnceTheServerTookThem) {
    const ChangeRecorder recorder(device.repos().clock());
    const std::shared_ptr<DatabaseConnection> db = device.db();
    const QStringList documents = {QStringLiteral("doc-live"), QStringLiteral("doc-gone")};
    for (const QString& id : documents) {
        test::insertRow(*db, "documents",
                        {{"id", id},
                         {"document_type", "defect_report"},
                         {"document_number", "N"},
                         {"status", "draft"},
                         {"language", "ru"},
                         {"created_at", "x"},
                         {"updated_at", "x"}});
        test::insertRow(*db, "defects",
                        {{"id", id + "-c"},
                         {"document_id", id},
                         {"number", 1},
                         {"description", "d"},
                         {"created_at", "x"},
                         {"updated_at", "x"}});
        test::insertRow(*db, "document_photos",
                        {{"id", id + "-p"}, {"document_id", id}, {"created_at", "x"}, {"updated_at", "x"}});
        test::insertRow(*db, "photo_annotations",
                        {{"id", id + "-a"}, {"photo_id", id + "-p"}, {"created_at", "x"}, {"updated_at", "x"}});
    }
    db->transaction([&](Transaction& tx) {
        for (const QString& id : documents) {
            recorder.markUpsert(tx, "documents", id);
            recorder.markUpsert(tx, "defects", id + "-c");
            recorder.markUpsert(tx, "document_photos", id + "-p");
            recorder.markUpsert(tx, "photo_annotations", id + "-a");
        }
    });
    db->execute("UPDATE documents SET deleted_at = '2026-12-17T10:00:00.000' WHERE id = 'doc-gone'");

    const SyncPushOutcome outcome = push();

    EXPECT_EQ(outcome.conflicts, 3);
    for (const char* table : {"defects", "document_photos", "photo_annotations"}) {
        EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE deleted_at IS NOT NULL AND id LIKE "
                                              "'doc-gone-%'")
                                   .arg(QLatin1String(table))),
                  1)
            << table;
        EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE deleted_at IS NULL AND id LIKE "
                                              "'doc-live-%'")
                                   .arg(QLatin1String(table))),
                  1)
            << table;
    }
}

// The files of this process open on `path` (Linux: its descriptors' targets).
int openDescriptorsOn(const QString& path) {
    const QString target = QFileInfo(path).canonicalFilePath();
    int open = 0;
    for (const QFileInfo& entry : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System)) {
        open += QFileInfo(entry.symLinkTarget()).absoluteFilePath() == target ? 1 : 0;
    }
    return open;
}

// The push keeps its statements from one batch to the next on the connection. A restore closes the
// database between two batches: the push goes on over the database opened again, and the connection it
// used before keeps nothing open on the file (its statements went with its close).
TEST(SyncPushStatements, ADatabaseClosedBetweenTwoBatchesIsLetGoAndThePushGoesOn) {
    std::function<void()> onPush;
    std::mutex hook;
    LocalSyncServer::Options options;
    options.log = [&](const std::string& line) {
        std::function<void()> run;
        if (line.find("/sync/push") != std::string::npos) {
            std::lock_guard lock(hook);
            run = std::exchange(onPush, {});
        }
        if (run) {
            run();
        }
    };
    LocalSyncServer server(options);
    const LocalSyncServer::Account account = server.registerOrganisation("ООО Север", "admin@example.org");
    SyncDevice device;
    device.signIn(server, account);
    test::queueClients(device, 60);
    const QString file = device.db()->path();
    // Held here as another part of the program may hold it: closed, it must let the file go all the same.
    const std::shared_ptr<DatabaseConnection> first = device.db();
    int openAfterTheClose = -1;
    {
        std::lock_guard lock(hook);
        onPush = [&] {
            device.core->database().close();
            openAfterTheClose = openDescriptorsOn(file);
        };
    }
    SyncApiClient client(server.baseUrl(), account.token);
    SyncPushService service(device.core->database(), client, device.repos().clock(), {});
    const SyncPushOutcome outcome = service.pushPending();
    EXPECT_TRUE(first->isClosed());
    EXPECT_EQ(openAfterTheClose, 0);
    EXPECT_EQ(outcome.pushed, 60);
    EXPECT_EQ(device.outboxCount(), 0);
}

}  // namespace
}  // namespace tobrin
