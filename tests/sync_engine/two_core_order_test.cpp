// Two devices of one account: a new document travels before its children and a child never waits for its
// parent in vain; built-in directory rows travel like any other once a user changed them.

#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/domain/document_type.h"
#include "sync_engine_fixture.h"

namespace tobrin {
namespace {

using test::LocalSyncServer;
using test::SyncDevice;

// Two devices signed in to one account of an organisation.
struct TwoDevices {
    TwoDevices() : account(server.registerOrganisation("ООО Север", "admin@example.org")) {
        a.signIn(server, account);
        b.signIn(server, account);
    }

    LocalSyncServer server;
    LocalSyncServer::Account account;
    SyncDevice a;
    SyncDevice b;
};

TEST(TwoCoreOrder, ARenameAndADeletionOfBuiltInRowsOnAReachB) {
    TwoDevices devices;
    auto& [server, account, a, b] = devices;
    // Nothing of the built-in rows goes by itself: both devices hold them from the start.
    EXPECT_EQ(a.syncNow().pushed, 0);
    EXPECT_EQ(b.syncNow().pushed, 0);

    const QString category = QStringLiteral("seed_defect_category_3");
    const QString repairType = QStringLiteral("builtin_repair_object_gearbox");
    a.repos().directories().save(QStringLiteral("defect_categories"),
                                 {{QStringLiteral("name"), QStringLiteral("Двигатель и навесное")}},
                                 category);
    a.repos().directories().remove(QStringLiteral("repair_object_types"), repairType);
    EXPECT_EQ(a.syncNow().pushed, 2);
    b.syncNow();
    EXPECT_EQ(b.db()->queryValue("SELECT name FROM defect_categories WHERE id = ?", {category}).toText(),
              QStringLiteral("Двигатель и навесное"));
    EXPECT_FALSE(
        b.db()->queryValue("SELECT deleted_at FROM repair_object_types WHERE id = ?", {repairType}).isNull());
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM defect_categories WHERE dirty = 1"), 0);
    EXPECT_EQ(b.outboxCount(), 0);
    test::expectConverged(a, b);
}

TEST(TwoCoreOrder, ANewDocumentWhosePushStopsAfterTheFirstBatchEndsWithAllItsDefectsOnB) {
    TwoDevices devices;
    auto& [server, account, a, b] = devices;
    b.syncNow();
    const QString documentId = a.repos().documentCreation().create(DocumentType::defectReport);
    for (int i = 0; i < 30; ++i) {
        // Each defect's save renews the document's outbox entry: the document is the newest entry.
        a.repos().defects().save(documentId, QStringLiteral("Дефект %1").arg(i), std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt, std::nullopt);
    }
    server.addFault({.route = "POST /sync/push", .call = 2, .status = 503, .body = "busy"});
    EXPECT_FALSE(a.syncFailure().isEmpty());
    // The first batch carried the document ahead of its defects.
    const Json first = parseJsonText(test::requestsOfRoute(server, "POST /sync/push").at(0).body);
    EXPECT_EQ(first.at("events").at(0).at("table"), "documents");
    server.clearFaults();

    for (int i = 0; i < 11; ++i) {
        b.syncNow();
    }
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM documents"), 1);
    a.syncNow();
    b.syncNow();
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM defects WHERE document_id = ?", {documentId}), 30);
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM sync_deferred_rows"), 0);
    test::expectConverged(a, b);
}

TEST(TwoCoreOrder, ChildrenPushedBeforeTheirDocumentWaitOnBUntilItArrivesHoweverManySyncsPass) {
    TwoDevices devices;
    auto& [server, account, a, b] = devices;
    const QString documentId = a.repos().documentCreation().create(DocumentType::defectReport);
    for (int i = 0; i < 3; ++i) {
        a.repos().defects().save(documentId, QStringLiteral("Дефект %1").arg(i), std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt, std::nullopt);
    }
    // The document's entry is held back (as a device of an older version left it): its defects go alone.
    a.db()->execute("UPDATE sync_outbox SET attempts = 3 WHERE entity_table = 'documents'");
    a.syncNow();
    for (int i = 0; i < 11; ++i) {
        b.syncNow();
    }
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM defects"), 0);
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM sync_deferred_rows WHERE table_name = 'defects'"), 3);
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM sync_deferred_rows WHERE table_name = 'signatures'"), 2);
    a.db()->execute("UPDATE sync_outbox SET attempts = 0 WHERE entity_table = 'documents'");
    a.syncNow();
    b.syncNow();
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM defects WHERE document_id = ?", {documentId}), 3);
    test::expectConverged(a, b);
}

}  // namespace
}  // namespace tobrin
