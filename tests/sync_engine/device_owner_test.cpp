// Device ownership on sign-in and the one-time cleanup of documents the server no longer assigns.

#include "features/sync/application/device_owner.h"
#include "sync_engine_fixture.h"

namespace tobrin {
namespace {

using test::LocalSyncServer;
using test::SyncDevice;

// Claims one device for one account after another and watches what remains of the documents. A
// claim compares normalised addresses, is refused while rows of document tables wait in the
// outbox, and otherwise empties those tables, the deferred rows and the pull cursor. The derived
// fixture adds a server and a signed-in account for the other path, where clean synced documents
// absent from the server's list are removed once per user. Both paths work on the same device and
// on rows inserted straight into its tables, which queue nothing for sending.
class DeviceOwnerTest : public ::testing::Test {
  protected:
    // A document with one row in every child table; synced and clean unless told otherwise.
    void document(const QString& id, bool synced = true, int dirty = 0, const char* deleted = nullptr) {
        auto db = device.db();
        test::insertRow(*db, "documents",
                        {{"id", id},
                         {"document_type", "defect_report"},
                         {"document_number", "1"},
                         {"status", "draft"},
                         {"language", "ru"},
                         {"created_at", "x"},
                         {"updated_at", "x"},
                         {"dirty", dirty},
                         {"last_synced_at", synced ? SqlValue("2026") : SqlValue()},
                         {"deleted_at", deleted}});
        const SqlValue child = id + "-c";
        test::insertRow(*db, "defects",
                        {{"id", child},
                         {"document_id", id},
                         {"number", 1},
                         {"description", "d"},
                         {"created_at", "x"},
                         {"updated_at", "x"}});
        test::insertRow(*db, "document_photos",
                        {{"id", id + "-p"}, {"document_id", id}, {"created_at", "x"}, {"updated_at", "x"}});
        // The marks name the photo and not the document, so whoever deletes a document must reach
        // them through its photos.
        test::insertRow(
            *db, "photo_annotations",
            {{"id", id + "-a"}, {"photo_id", id + "-p"}, {"created_at", "x"}, {"updated_at", "x"}});
        test::insertRow(*db, "signatures",
                        {{"id", id + "-s"},
                         {"document_id", id},
                         {"person_name", "И"},
                         {"created_at", "x"},
                         {"updated_at", "x"}});
    }
    qint64 rows(const QString& table) {
        return device.count(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table));
    }

    SyncDevice device;
    // Has to stand after the device, since members are built in declaration order and this one
    // takes the device's database and settings.
    DeviceOwner owner{device.core->database(), device.config()};
};

TEST_F(DeviceOwnerTest, ClaimsByAddressAndClearsThePreviousAccountsDocuments) {
    document("d1");
    document("d2", true, 0, "2026");
    // A value other than zero, so that a refused claim (still 42) and a completed one (0) can be
    // told apart.
    device.config().setCursor(42);

    // Spaces are trimmed and case is dropped before comparing, so this and the next spelling are
    // the same owner and the second claim removes nothing.
    EXPECT_EQ(owner.claimFor("  First@Example.org "), 0);  // the first owner removes nothing
    EXPECT_EQ(owner.owner(), "first@example.org");
    EXPECT_EQ(owner.claimFor("FIRST@example.org"), 0);
    EXPECT_EQ(rows("documents"), 2);

    // Waiting rows of a document table block another account; directory rows do not.
    test::queueClients(device, 1);
    // One client from the line above and this signature make the two waiting rows, although the
    // signature alone is what blocks the claim.
    ChangeRecorder recorder(device.repos().clock());
    device.db()->transaction([&](Transaction& tx) { recorder.markUpsert(tx, "signatures", "d1-s"); });
    try {
        owner.claimFor("second@example.org");
        ADD_FAILURE() << "no DeviceHasUnsentWork";
    } catch (const DeviceHasUnsentWork& error) {
        // It tells every waiting row, the client's too, as the sign-out counts them.
        EXPECT_STREQ(error.what(), "Device holds 2 unsent rows belonging to first@example.org");
        EXPECT_EQ(error.unsentRows(), 2);
        EXPECT_EQ(owner.unsentRows(), 2);
    }
    EXPECT_EQ(owner.owner(), "first@example.org");
    EXPECT_EQ(rows("documents"), 2);
    // The refusal comes before anything is removed: owner, documents and cursor are as they were.
    EXPECT_EQ(device.config().cursor(), 42);

    // With the signature gone from the outbox just the client waits, and that does not hold up a
    // change of owner.
    device.db()->execute("DELETE FROM sync_outbox WHERE entity_table = 'signatures'");
    device.db()->execute(
        "INSERT INTO sync_deferred_rows (table_name, row_id, server_rev, data, updated_at) VALUES ('defects', 'x', 1, "
        "'{}', 'x')");
    EXPECT_EQ(owner.claimFor("second@example.org"), 2);  // soft-deleted documents count
    for (const QString& table : documentTables()) {
        EXPECT_EQ(rows(table), 0) << table.toStdString();
    }
    EXPECT_EQ(rows("clients"), 1);
    EXPECT_EQ(device.outboxCount(), 1);  // the directory row still waits
    // A cursor kept at 42 would make the next account's pull start past its earlier changes.
    EXPECT_EQ(device.config().cursor(), 0);
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM sync_deferred_rows"), 0);
    EXPECT_EQ(owner.owner(), "second@example.org");
}

class ForeignCleanupTest : public DeviceOwnerTest {
  protected:
    // The server is declared before the account because registering the account needs it; the
    // device comes from the base class and already exists here.
    ForeignCleanupTest() : account(server.registerOrganisation("ООО Север", "admin@example.org")) {
        device.signIn(server, account);
    }
    // Builds a new cleanup each time, so whatever stops a second run must be stored in the
    // database. No value means the cleanup did not take place; 0 means it did and found nothing.
    std::optional<int> run() {
        SyncApiClient client(server.baseUrl(), account.token);
        return ForeignDocumentCleanup(device.core->database(), device.config()).run(client);
    }

    LocalSyncServer server;
    LocalSyncServer::Account account;
};

TEST_F(ForeignCleanupTest, RemovesOnlySyncedUnchangedDocumentsTheServerDoesNotListAndOnlyOnce) {
    // One transaction spares a commit for each of the 2250 inserts (450 documents of five rows).
    device.db()->transaction([&](Transaction&) {
        for (int i = 0; i < 450; ++i) {
            document(QStringLiteral("foreign-%1").arg(i));
        }
    });
    document("never-synced", false);
    document("dirty", true, 1);
    document("deleted-foreign", true, 0, "2026");

    // Neither a failed request nor a malformed answer may count as an empty list, which would
    // condemn every clean document, and neither may set the flag, or the later run would be
    // skipped.
    server.addFault(test::failWith("GET /sync/owned-document-ids", 1, 500));
    EXPECT_EQ(run(), std::nullopt);
    server.clearFaults();
    server.addFault(test::answerWith("GET /sync/owned-document-ids", 1, Json::object()));  // {}: not a list
    EXPECT_EQ(run(), std::nullopt);
    EXPECT_EQ(rows("documents"), 453);
    server.clearFaults();

    // The server was sent no documents, so its list is empty: 450 foreign ones and the
    // soft-deleted one go, while the unsent and the changed one stay because this device may hold
    // their only copy.
    EXPECT_EQ(run(), 451);
    EXPECT_EQ(rows("documents"), 2);
    EXPECT_EQ(rows("defects"), 2);
    EXPECT_EQ(rows("photo_annotations"), 2);
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM documents WHERE id IN ('never-synced', 'dirty')"), 2);
    // The key carries the user id, so another account on this device still gets its own cleanup.
    EXPECT_EQ(device.db()
                  ->queryValue("SELECT value FROM app_settings WHERE key = ?",
                               {"foreign_documents_cleaned:" + account.userId})
                  .toText(),
              "1");

    document("later-foreign");
    EXPECT_EQ(run(), std::nullopt);  // once per user
    EXPECT_EQ(rows("documents"), 3);
}

TEST_F(ForeignCleanupTest, NothingForeignStillSetsTheFlag) {
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(ForeignDocumentCleanup(device.core->database(), device.config()).alreadyDone());
}

}  // namespace
}  // namespace tobrin
