// A row received on the local network carries the version its unsent changes were made on: the receiving
// device merges with the server, and with the sender again, as the sender would have, and a field only one
// side typed is never lost nor counted as changed on both.

#include "peer_sync_fixture.h"

#include <QDateTime>

#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/domain/document_type.h"
#include "features/sync/application/sync_error_text.h"

namespace tobrin {
namespace {

using test::PeerDevice;
using test::documentField;
using test::editDocument;

PeerSyncSummary exchange(PeerDevice& connecting, PeerDevice& hosting) {
    auto host = hosting.host();
    const auto client = test::pairedClient(*host);
    return PeerSyncService(connecting.peer()).syncWith(*client, {});
}

TEST(PeerBase, AReportReceivedOnTheNetworkMergesWithTheServerAsOnTheDeviceThatSentIt) {
    test::LocalSyncServer server;
    const auto account = server.registerOrganisation("ООО Север", "admin@example.org");
    PeerDevice a{QString()};
    PeerDevice m{QString()};
    a.signIn(server, account);
    m.signIn(server, account);
    const QString document = a.repos().documentCreation().create(DocumentType::defectReport);
    a.syncNow();
    editDocument(a, document, QStringLiteral("inspection_location"), QStringLiteral("Склад A"));  // not sent yet

    // The manager's second computer gets the report from A on the network, never from the server.
    exchange(m, a);
    ASSERT_EQ(documentField(m, document, "inspection_location"), "Склад A");
    editDocument(m, document, QStringLiteral("conclusion"), QStringLiteral("Вывод M"));
    editDocument(a, document, QStringLiteral("inspection_basis"), QStringLiteral("Основание A"));
    a.syncNow();

    const SyncSummary summary = m.syncNow();
    EXPECT_EQ(summary.conflicts, 0) << lostFieldsText(summary.lost).toStdString();
    EXPECT_TRUE(summary.lost.empty());
    m.syncNow();
    a.syncNow();
    for (const PeerDevice* device : {&a, &m}) {
        EXPECT_EQ(documentField(*device, document, "conclusion"), "Вывод M");
        EXPECT_EQ(documentField(*device, document, "inspection_location"), "Склад A");
        EXPECT_EQ(documentField(*device, document, "inspection_basis"), "Основание A");
        EXPECT_EQ(device->outboxCount(), 0);
    }
}

TEST(PeerBase, TwoDevicesThatExchangedAReportTheServerHasNotSeenMergeAgainstThatVersion) {
    struct Case {
        const char* name;
        bool connectingEditsLast;
    };
    for (const Case& item : {Case{"host edits last", false}, Case{"connecting device edits last", true}}) {
        SCOPED_TRACE(item.name);
        test::LocalSyncServer server;
        const auto account = server.registerOrganisation("ООО Север", "admin@example.org");
        PeerDevice a{QString()};
        PeerDevice c{QString()};
        a.signIn(server, account);
        c.signIn(server, account);
        const QString document = c.repos().documentCreation().create(DocumentType::defectReport);  // offline
        exchange(a, c);
        ASSERT_FALSE(documentField(a, document, "id").isEmpty());

        if (item.connectingEditsLast) {
            editDocument(c, document, QStringLiteral("inspection_basis"), QStringLiteral("Основание C"));
            editDocument(a, document, QStringLiteral("conclusion"), QStringLiteral("Вывод A"));
        } else {
            editDocument(a, document, QStringLiteral("conclusion"), QStringLiteral("Вывод A"));
            editDocument(c, document, QStringLiteral("inspection_basis"), QStringLiteral("Основание C"));
        }
        std::vector<SyncLostField> named;
        for (int round = 0; round < 2; ++round) {
            const PeerSyncSummary summary = exchange(a, c);
            named.insert(named.end(), summary.conflicts.begin(), summary.conflicts.end());
        }
        EXPECT_TRUE(named.empty()) << lostFieldsText(named, "peerConflicts").toStdString();
        for (const PeerDevice* device : {&a, &c}) {
            EXPECT_EQ(documentField(*device, document, "conclusion"), "Вывод A");
            EXPECT_EQ(documentField(*device, document, "inspection_basis"), "Основание C");
        }

        // Either device then reaches the server first; the other merges there against the same version.
        int conflicts = 0;
        for (int round = 0; round < 2; ++round) {
            conflicts += a.syncNow().conflicts;
            conflicts += c.syncNow().conflicts;
        }
        EXPECT_EQ(conflicts, 0);
        for (const PeerDevice* device : {&a, &c}) {
            EXPECT_EQ(documentField(*device, document, "conclusion"), "Вывод A");
            EXPECT_EQ(documentField(*device, document, "inspection_basis"), "Основание C");
            EXPECT_EQ(device->outboxCount(), 0);
        }
    }
}

}  // namespace
}  // namespace tobrin
