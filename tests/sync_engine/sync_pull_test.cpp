// Pull and apply against the local sync server, with pages shaped by the test where a case needs a page
// the server would not produce itself.

#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <thread>

#include "core/storage/content_hash.h"
#include "features/sync/application/sync_apply_service.h"
#include "features/sync/application/sync_blob_service.h"
#include "sync_engine_fixture.h"

namespace tobrin {
namespace {

using test::LocalSyncServer;
using test::SyncDevice;

// Feeds a signed-in device pull pages written by hand and checks what they leave in its database,
// its cursor and its log. The row builders make the data, change() wraps it with a table and a
// revision, page() adds the cursor, and serve() registers each page as the answer to one pull
// request. pull() then runs the real apply service over HTTP against the local server. The device
// keeps its cursor and waiting rows between pulls, so a test can go on where the last pull
// stopped. Faults have to be registered before the pull they answer.
Json change(const char* table, qint64 rev, Json data) {
    // The revision travels beside the row, not inside `data`; tests read it back from the row's
    // server_rev column.
    return Json{{"table", table}, {"server_rev", rev}, {"data", std::move(data)}};
}

// `next` is not derived from the changes: a test may set it past their highest revision (10 for
// revisions 1 to 3) or leave it where the device already stands. `more` makes the same pull ask
// for another page.
Json page(Json changes, qint64 next, bool more = false) {
    return Json{{"changes", std::move(changes)}, {"next_cursor", next}, {"has_more", more}};
}

// Each document gets the same number, DR-1, and several of them live side by side in one test, so
// rows are told apart by id alone.
Json documentRow(const char* id) {
    return Json{{"id", id},
                {"document_type", "defect_report"},
                {"document_number", "DR-1"},
                {"status", "draft"},
                {"language", "ru"},
                {"created_at", "2026-03-01T10:00:00"},
                {"updated_at", "2026-03-01T10:00:00"}};
}

// `documentId` need not exist on the device: the tests of waiting rows name a document that comes
// later or not at all.
Json defectRow(const char* id, const char* documentId) {
    return Json{{"id", id},
                {"document_id", documentId},
                {"number", 1},
                {"description", "Трещина"},
                {"created_at", "2026-03-01T10:00:00"},
                {"updated_at", "2026-03-01T10:00:00"}};
}

// A hash or path left out is sent as an explicit JSON null, since a default Json is null; the key
// itself is still in the row.
Json photoRow(const char* id, const char* documentId, Json hash = Json(), Json path = Json()) {
    return Json{{"id", id},
                {"document_id", documentId},
                {"original_path", std::move(path)},
                {"content_hash", std::move(hash)},
                {"created_at", "2026-03-01T10:00:00"},
                {"updated_at", "2026-03-01T10:00:00"}};
}

class SyncPullTest : public ::testing::Test {
  protected:
    SyncPullTest() : account(server.registerOrganisation("ООО Север", "admin@example.org")) {
        // Signing in registers the device over HTTP. Those requests are cleared afterwards, so
        // that request counts and sentCursor() indexes start with the test's own calls.
        device.signIn(server, account);
        server.clearRequests();
    }

    SyncApiClient client() const { return SyncApiClient(server.baseUrl(), account.token); }

    int pull(int maxPages = 100) {
        // A new service for each call: whatever one pull hands to the next has to come from the
        // device's database or its config, as after a restart of the app.
        SyncApplyService apply(device.core->database(), device.config(), device.repos().clock(),
                               [this](const QString& line) { logged << line; });
        return apply.pullPages(client(), maxPages);
    }
    // The text of the exception a pull ends with; empty when it succeeded.
    std::string pullFailure(int maxPages = 100) {
        try {
            pull(maxPages);
        } catch (const std::exception& error) {
            return error.what();
        }
        return {};
    }
    // The next pull requests are answered with these pages, in order.
    void serve(const std::vector<Json>& pages) {
        // Call numbers start at 1 for each serve(), so a test that serves a second time clears the
        // earlier faults first. Otherwise two faults would claim the same call.
        int call = 0;
        for (const Json& body : pages) {
            server.addFault(test::answerWith("POST /sync/pull", ++call, body));
        }
    }
    qint64 rows(const QString& sql, const SqlParams& params = {}) { return device.count(sql, params); }
    // The cursor the device sent, not the one it stored. `index` counts pull requests from 0 since
    // the last clearRequests(); at() throws when there were fewer.
    qint64 sentCursor(size_t index) {
        return parseJsonText(test::requestsOfRoute(server, "POST /sync/pull").at(index).body)
            .at("cursor")
            .get<qint64>();
    }

    // Declared before `account` and `device`: members are built in this order, and the account is
    // registered on a running server. Destruction runs in reverse, so the device goes before its
    // server.
    LocalSyncServer server;
    LocalSyncServer::Account account;
    SyncDevice device;
    // Collects the lines of all pulls of a test; nothing clears it in between.
    QStringList logged;
};

TEST_F(SyncPullTest, ChildrenBeforeTheirParentsInOnePageAreAppliedParentsFirst) {
    serve({page(
        Json::array({change("photo_annotations", 3,
                            {{"id", "a1"}, {"photo_id", "p1"}, {"created_at", "x"}, {"updated_at", "x"}}),
                     change("document_photos", 2, photoRow("p1", "d1")),
                     change("documents", 1, documentRow("d1"))}),
        10)});
    EXPECT_EQ(pull(), 3);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM photo_annotations WHERE id = 'a1' AND dirty = 0 AND server_rev = 3"),
              1);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM document_photos WHERE id = 'p1' AND blob_status = 'remote'"), 1);
    // The cursor is the page's next_cursor, 10, not the highest revision applied, 3.
    EXPECT_EQ(device.config().cursor(), 10);
    // Pulled rows are not queued for a push, or they would go straight back to the server.
    EXPECT_EQ(device.outboxCount(), 0);
}

TEST_F(SyncPullTest, AChildBeforeItsParentAcrossPagesWaitsAndIsAppliedWhenTheParentArrives) {
    // has_more is set on the first page, so one pull() reads both. The defect waits in
    // sync_deferred_rows during the first page and is written with its own revision 5, not its
    // parent's 6.
    serve({page(Json::array({change("defects", 5, defectRow("f1", "d-late"))}), 5, true),
           page(Json::array({change("documents", 6, documentRow("d-late"))}), 6)});
    EXPECT_EQ(pull(), 2);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM defects WHERE id = 'f1' AND server_rev = 5"), 1);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM sync_deferred_rows"), 0);
    EXPECT_EQ(device.config().cursor(), 6);
}

TEST_F(SyncPullTest, AnOrphanWaitsHoweverManyPullsPassUntilItsParentArrivesAndADeletedOneIsNotKept) {
    Json deleted = defectRow("deleted-orphan", "nowhere");
    // A row already deleted on the server has nothing to show here, so without its parent it is
    // dropped instead of kept waiting.
    deleted["deleted_at"] = "2026-03-01T10:00:00";
    serve({page(
        Json::array({change("defects", 5, defectRow("orphan", "late")), change("defects", 6, deleted)}), 6)});
    pull();
    EXPECT_EQ(rows("SELECT COUNT(*) FROM sync_deferred_rows"), 1);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM sync_deferred_rows WHERE table_name = 'defects' AND row_id = 'orphan'"), 1);
    // The cursor passes the orphan although it is not applied. The server will not send it again
    // after that, so the waiting entry is the only copy on this device.
    EXPECT_EQ(device.config().cursor(), 6);
    for (int i = 0; i < 12; ++i) {
        // Call 0 matches every pull request. The page repeats cursor 6 without announcing more,
        // which is a normal "nothing new" answer and must not age the waiting row.
        server.addFault(test::answerWith("POST /sync/pull", 0, page(Json::array(), 6)));
        pull();
        server.clearFaults();
    }
    EXPECT_EQ(rows("SELECT COUNT(*) FROM sync_deferred_rows WHERE table_name = 'defects' AND row_id = 'orphan'"), 1);
    serve({page(Json::array({change("documents", 7, documentRow("late"))}), 7)});
    pull();
    server.clearFaults();
    EXPECT_EQ(rows("SELECT COUNT(*) FROM defects WHERE id = 'orphan' AND server_rev = 5"), 1);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM defects WHERE id = 'deleted-orphan'"), 0);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM sync_deferred_rows"), 0);

    // A waiting change is forgotten when the cursor goes back to 0.
    serve({page(Json::array({change("defects", 7, defectRow("orphan2", "nowhere"))}), 7)});
    pull();
    device.config().setCursor(0);
    server.clearFaults();
    server.addFault(test::answerWith("POST /sync/pull", 0, page(Json::array(), 0)));
    pull();
    EXPECT_EQ(rows("SELECT COUNT(*) FROM sync_deferred_rows"), 0);
}

TEST_F(SyncPullTest, ChangesThatCannotBeWrittenAreSkippedAloneAndThePageCommits) {
    Json missingNumber = documentRow("bad-doc");
    // Without its number the document cannot be written, while its neighbours in the page can.
    missingNumber.erase("document_number");
    serve(
        {page(Json::array({change("documents", 1, documentRow("good-1")),
                           change("documents", 2, missingNumber), change("clients", 3, {{"name", "Без id"}}),
                           change("clients", 4, {{"id", ""}, {"name", "Пустой"}}),
                           change("documents", 5, documentRow("good-2"))}),
              5, true),
         page(Json::array({change("documents", 6, documentRow("good-3"))}), 6)});
    // Of six changes sent, five are counted and three written: the result is not the number of
    // rows stored, as bad-doc shows.
    EXPECT_EQ(pull(), 5);  // changes this device did not hold yet; rows without a table or an id are not counted
    EXPECT_EQ(rows("SELECT COUNT(*) FROM documents"), 3);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM clients"), 0);
    EXPECT_EQ(device.config().cursor(), 6);
    const QString log = logged.join('\n');
    EXPECT_TRUE(log.contains("documents bad-doc not applied")) << log.toStdString();
    EXPECT_TRUE(log.contains("Pulled change of clients skipped: no id"));
}

TEST_F(SyncPullTest, DirtyRowsUnknownTablesAndLocalOnlyColumnsAreLeftAlone) {
    test::queueClients(device, 1);  // client-00000, dirty
    serve({page(
        Json::array({change("clients", 9, {{"id", "client-00000"}, {"name", "С сервера"}}),
                     change("app_settings", 10, {{"id", "x"}, {"key", "sync_cursor"}, {"value", "999"}}),
                     change("x\"; DROP TABLE documents; --", 11, {{"id", "y"}}),
                     change("no_such_table", 12, {{"id", "z"}}),
                     change("documents", 13,
                            [] {
                                Json row = documentRow("d1");
                                // The first three columns belong to this device and keep its own
                                // values whatever the server sends. The fourth is unknown to this
                                // schema and must not stop the rest of the row from being applied.
                                row["pdf_path"] = "/etc/hosts";
                                row["is_pdf_outdated"] = true;
                                row["last_synced_at"] = "1999";
                                row["column_from_the_future"] = "x";
                                return row;
                            }())}),
        20)});
    EXPECT_EQ(pull(), 2);  // the client and the document: the rest name no synced table
    EXPECT_EQ(device.db()->queryValue("SELECT name FROM clients WHERE id = 'client-00000'").toText(),
              "Клиент 0");
    EXPECT_EQ(device.config().cursor(), 20);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM sqlite_master WHERE name = 'documents'"), 1);
    const auto document = device.db()->queryOne("SELECT * FROM documents WHERE id = 'd1'");
    ASSERT_TRUE(document);
    EXPECT_TRUE(document->isNull("pdf_path"));
    EXPECT_EQ(document->int64("is_pdf_outdated"), 0);
    EXPECT_NE(document->text("last_synced_at"), "1999");
    EXPECT_TRUE(logged.join('\n').contains("table app_settings is not synchronised"));
}

TEST_F(SyncPullTest, ANewPhotoIsRemoteAndAnExistingOneKeepsItsBlobStatus) {
    serve({page(Json::array({change("documents", 1, documentRow("d1")),
                             change("document_photos", 2, photoRow("p1", "d1")),
                             change("document_photos", 3, photoRow("p2", "d1"))}),
                3),
           page(Json::array({change("document_photos", 4, photoRow("p1", "d1"))}), 4)});
    pull();
    // Set directly, without marking the row dirty; a dirty row would be skipped by the second pull
    // and prove nothing.
    device.db()->execute("UPDATE document_photos SET blob_status = 'uploaded' WHERE id = 'p1'");
    pull();
    EXPECT_EQ(device.db()->queryValue("SELECT blob_status FROM document_photos WHERE id = 'p1'").toText(),
              "uploaded");
    EXPECT_EQ(device.db()->queryValue("SELECT blob_status FROM document_photos WHERE id = 'p2'").toText(),
              "remote");
    // Revision 4 shows that the second page did update p1, so the status survived a real write.
    EXPECT_EQ(rows("SELECT server_rev FROM document_photos WHERE id = 'p1'"), 4);
}

TEST_F(SyncPullTest, PageLimitsCursorsAndPagesThatDoNotMove) {
    // Three pages waiting and a limit of two: the next run continues from the stored cursor.
    serve({page(Json::array(), 10, true), page(Json::array(), 20, true), page(Json::array(), 30)});
    pull(2);
    EXPECT_EQ(device.config().cursor(), 20);
    EXPECT_EQ(test::requestsOf(server, "POST /sync/pull"), 2);
    pull(2);
    // Index 2 is the third request, the first one of the second run.
    EXPECT_EQ(sentCursor(2), 20);
    EXPECT_EQ(device.config().cursor(), 30);

    // A limit of 0 pulls nothing.
    server.clearRequests();
    pull(0);
    EXPECT_EQ(test::requestsOf(server, "POST /sync/pull"), 0);

    // An empty last page still stores its cursor; a page announcing more without moving ends the pull.
    server.clearFaults();
    // The stored cursor is 30 by now. Following a page that says "more" but stays at 30 would
    // request the same page forever, so the pull stops after one request and the page with 99 is
    // never fetched.
    serve({page(Json::array(), 30, true), page(Json::array(), 99)});
    pull();
    EXPECT_EQ(test::requestsOf(server, "POST /sync/pull"), 1);
    EXPECT_TRUE(logged.join('\n').contains("does not pass 30"));

    // A page served twice writes the same rows again and nothing more.
    server.clearFaults();
    const Json twice = page(Json::array({change("documents", 40, documentRow("d1"))}), 40);
    serve({twice, twice});
    pull(1);
    pull(1);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM documents"), 1);
    EXPECT_EQ(device.config().cursor(), 40);
}

// A large page is written in short transactions: a reader that keeps asking for the database (the window)
// gets it between rows of the page, and sees the page's cursor only once every row of it is in.
TEST_F(SyncPullTest, ALargePageGivesTheDatabaseToAWaitingReaderAndMovesTheCursorOnlyWhenComplete) {
    constexpr int kClients = 3000;
    Json changes = Json::array();
    for (int i = 0; i < kClients; ++i) {
        const std::string id = "client-" + std::to_string(i);
        changes.push_back(change("clients", i + 1,
                                 {{"id", id},
                                  {"name", "ООО Клиент " + std::to_string(i)},
                                  {"created_at", "2026-03-01T10:00:00"},
                                  {"updated_at", "2026-03-01T10:00:00"}}));
    }
    // Start and end are both recognisable: 5 is the value a reader must see while the page is
    // incomplete, and 9000 lies beyond the last row's revision, 3000.
    device.config().setCursor(5);
    serve({page(std::move(changes), 9000)});

    struct Seen {
        qint64 clients = 0;
        qint64 cursor = 0;
    };
    std::vector<Seen> seen;
    std::atomic<bool> pulled{false};
    const std::shared_ptr<DatabaseConnection> db = device.db();
    std::thread window([&] {
        // The bound ends the thread even if `pulled` is never set; its sleeps alone add up to at
        // least 20 seconds.
        for (int i = 0; i < 200000 && !pulled; ++i) {
            // Both values are read under one lease, the count first. If the pull could write
            // between the two reads, a partial count might be paired with a cursor that moved
            // later.
            db->withLease([&](SqlSession& session) {
                seen.push_back(Seen{session.queryValue("SELECT COUNT(*) FROM clients").toInt64(),
                                    device.config().cursor()});
            });
            QThread::usleep(100);
        }
    });
    // EXPECT rather than ASSERT: a failed ASSERT would return before the join, and destroying a
    // joinable std::thread terminates the process.
    EXPECT_EQ(pull(), kClients);
    pulled = true;
    // `seen` has no lock: the thread alone writes it, and it is read only after this join.
    window.join();

    EXPECT_EQ(rows("SELECT COUNT(*) FROM clients"), kClients);
    EXPECT_EQ(device.config().cursor(), 9000);
    int partway = 0;
    for (const Seen& read : seen) {
        // Reads that saw all 3000 rows are not checked, since the cursor may be stored a moment
        // after the last row.
        if (read.clients < kClients) {
            EXPECT_EQ(read.cursor, 5) << "the cursor moved with " << read.clients << " rows of the page in";
        }
        // Counts reads that saw some rows but not all. A page written in one transaction would
        // show only 0 or 3000 and leave this at 0.
        partway += read.clients > 0 && read.clients < kClients ? 1 : 0;
    }
    EXPECT_GE(partway, 2) << "of " << seen.size() << " reads, none came between two rows of the page";
}

TEST_F(SyncPullTest, ACutPageFailsThePullWithoutWritingOrMovingTheCursor) {
    // Starting at 7 reveals both a cursor moved to the page's 8 and one reset to 0.
    device.config().setCursor(7);
    server::Fault cut = test::answerWith("POST /sync/pull", 1,
                                         page(Json::array({change("documents", 8, documentRow("d1"))}), 8));
    // The answer breaks off after 20 bytes, in the middle of its JSON, so no change in it can be
    // read.
    cut.cutAfterBytes = 20;
    server.addFault(cut);
    EXPECT_FALSE(pullFailure().empty());
    EXPECT_EQ(device.config().cursor(), 7);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM documents"), 0);
}

TEST_F(SyncPullTest, PathsFromTheServerAreNeverTakenAndBadHashesFetchNothing) {
    const QByteArray hosts = "127.0.0.1 localhost\n";
    const std::string hostsHash = sha256OfBytes(hosts).toStdString();
    // A name beside the documents folder that nothing else uses (the folder's parent is shared).
    const std::string outside = QFileInfo(device.dir.path()).fileName().toStdString() + "-outside";
    serve({page(
        Json::array(
            {change("documents", 1, documentRow("d1")),
             change("document_photos", 2, photoRow("abs", "d1", hostsHash, "/etc/hosts")),
             change("document_photos", 3, photoRow("up", "d1", hostsHash, "../../" + outside)),
             change("document_photos", 4, photoRow("ok", "d1", Json(), "documents/d1/photos/p.jpg")),
             change("document_photos", 5, photoRow("hash", "d1", "../" + outside, "documents/d1/q.jpg"))}),
        5)});
    pull();
    // A path names a place on the other device's disk: none is taken, safe or not.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM document_photos WHERE original_path IS NULL"), 4);

    // The download fetches by hash into the blob folder; a hash that is not a SHA-256 is never asked for.
    SyncApiClient api = client();
    // Uploaded before the requests are cleared, so that only the download's own requests are
    // counted below.
    api.putBlob(QString::fromStdString(hostsHash), hosts);
    server.clearRequests();
    SyncBlobService blobs(device.core->database(), api, device.paths(), device.repos().clock());
    // "abs" and "up" share one hash: two rows are completed with a single GET. "hash" is reported
    // as invalid, and "ok" has no hash, so it counts in neither number.
    EXPECT_EQ(blobs.downloadMissing(), 2);
    EXPECT_EQ(blobs.report().invalidHash, 1);
    EXPECT_EQ(test::requestsOf(server, "GET /blobs/{hash}"), 1);
    // The new path is built from the hash and is relative to the documents folder; nothing of the
    // path that was sent remains in it.
    EXPECT_EQ(device.db()->queryValue("SELECT original_path FROM document_photos WHERE id = 'abs'").toText(),
              "sync_blobs/" + QString::fromStdString(hostsHash));
    EXPECT_TRUE(
        device.db()->queryValue("SELECT original_path FROM document_photos WHERE id = 'hash'").isNull());
    EXPECT_FALSE(QFileInfo::exists(device.dir.filePath(QString::fromStdString("../" + outside))));
}

}  // namespace
}  // namespace tobrin
