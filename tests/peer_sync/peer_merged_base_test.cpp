// Two devices that keep editing one report the server has not seen, meeting again and again on the local
// network: after each merge both devices hold the same version, and the next edits are merged against it.
// A field typed on one side only is never lost, and never named as changed on both.

#include "peer_sync_fixture.h"

#include "features/documents/application/document_creation_service.h"
#include "features/documents/domain/document_type.h"
#include "features/sync/application/sync_error_text.h"

namespace tobrin {
namespace {

using test::documentField;
using test::editDocument;
using test::PeerDevice;

PeerSyncSummary exchange(PeerDevice& connecting, PeerDevice& hosting) {
    auto host = hosting.host();
    const auto client = test::pairedClient(*host);
    return PeerSyncService(connecting.peer()).syncWith(*client, {});
}

qint64 recordedLosses(const PeerDevice& device) {
    return device.count(QStringLiteral("SELECT COUNT(*) FROM sync_lost_fields"));
}

TEST(PeerMergedBase, EditsOfDifferentFieldsRoundAfterRoundAreAllKeptWithoutAConflict) {
    struct Edit {
        const char* column;
        const char* value;
    };
    struct Round {
        Edit a;
        Edit c;
    };
    // Each device edits, in the second round, the field the other one edited in the first.
    const Round rounds[] = {
        {{"conclusion", "Вывод A"}, {"inspection_basis", "Основание C"}},
        {{"inspection_basis", "Основание A2"}, {"conclusion", "Вывод C2"}},
    };
    struct Case {
        const char* name;
        bool aEditsLast;
        bool cConnectsLast;  // the last exchange started from C instead of A
    };
    const Case cases[] = {
        {"C edits last", false, false},
        {"A edits last", true, false},
        {"A edits last, C connects in the end", true, true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        test::LocalSyncServer server;
        const auto account = server.registerOrganisation("ООО Север", "admin@example.org");
        PeerDevice a{QString()};
        PeerDevice c{QString()};
        a.signIn(server, account);
        c.signIn(server, account);
        const QString document = c.repos().documentCreation().create(DocumentType::defectReport);  // offline
        EXPECT_TRUE(exchange(a, c).conflicts.empty());
        ASSERT_EQ(documentField(a, document, "id"), document);

        std::vector<SyncLostField> named;
        for (size_t round = 0; round < std::size(rounds); ++round) {
            SCOPED_TRACE(round);
            const Round& edits = rounds[round];
            if (item.aEditsLast) {
                editDocument(c, document, edits.c.column, edits.c.value);
                editDocument(a, document, edits.a.column, edits.a.value);
            } else {
                editDocument(a, document, edits.a.column, edits.a.value);
                editDocument(c, document, edits.c.column, edits.c.value);
            }
            const bool last = round + 1 == std::size(rounds);
            const PeerSyncSummary summary = last && item.cConnectsLast ? exchange(c, a) : exchange(a, c);
            named.insert(named.end(), summary.conflicts.begin(), summary.conflicts.end());
            for (const PeerDevice* device : {&a, &c}) {
                EXPECT_EQ(documentField(*device, document, edits.a.column), edits.a.value);
                EXPECT_EQ(documentField(*device, document, edits.c.column), edits.c.value);
            }
            EXPECT_TRUE(test::sameManifests(a.peer().manifest(), c.peer().manifest()));
        }
        EXPECT_TRUE(named.empty()) << lostFieldsText(named, "peerConflicts").toStdString();
        EXPECT_EQ(recordedLosses(a), 0);
        EXPECT_EQ(recordedLosses(c), 0);

        // The server then takes the version both hold from either device without a conflict.
        int conflicts = 0;
        for (int round = 0; round < 2; ++round) {
            conflicts += a.syncNow().conflicts;
            conflicts += c.syncNow().conflicts;
        }
        EXPECT_EQ(conflicts, 0);
        for (const PeerDevice* device : {&a, &c}) {
            EXPECT_EQ(documentField(*device, document, "conclusion"), "Вывод C2");
            EXPECT_EQ(documentField(*device, document, "inspection_basis"), "Основание A2");
            EXPECT_EQ(device->outboxCount(), 0);
        }
    }
}

// After a merge, a field both devices changed since the version they share is named, and only that one:
// not a field only one of them changed again.
TEST(PeerMergedBase, OnlyAFieldChangedOnBothSidesSinceTheSharedVersionIsNamed) {
    test::LocalSyncServer server;
    const auto account = server.registerOrganisation("ООО Север", "admin@example.org");
    PeerDevice a{QString()};
    PeerDevice c{QString()};
    a.signIn(server, account);
    c.signIn(server, account);
    const QString document = c.repos().documentCreation().create(DocumentType::defectReport);
    exchange(a, c);
    editDocument(a, document, QStringLiteral("conclusion"), QStringLiteral("Вывод A"));
    editDocument(c, document, QStringLiteral("inspection_basis"), QStringLiteral("Основание C"));
    ASSERT_TRUE(exchange(a, c).conflicts.empty());

    editDocument(a, document, QStringLiteral("inspection_location"), QStringLiteral("Цех A"));
    editDocument(c, document, QStringLiteral("conclusion"), QStringLiteral("Вывод C"));
    editDocument(c, document, QStringLiteral("inspection_location"), QStringLiteral("Цех C"));
    const PeerSyncSummary summary = exchange(a, c);
    ASSERT_EQ(summary.conflicts.size(), 1u)
        << lostFieldsText(summary.conflicts, "peerConflicts").toStdString();
    EXPECT_EQ(summary.conflicts[0].column, "inspection_location");
    EXPECT_EQ(summary.conflicts[0].documentId, document);
    EXPECT_EQ(a.count(QStringLiteral("SELECT COUNT(*) FROM sync_lost_fields")), 1);
    EXPECT_EQ(a.count(QStringLiteral("SELECT COUNT(*) FROM sync_lost_fields WHERE column_name = "
                                     "'inspection_location' AND document_id = ?"),
                      {document}),
              1);
    for (const PeerDevice* device : {&a, &c}) {
        EXPECT_EQ(documentField(*device, document, "inspection_location"), "Цех C");  // the newer value
        EXPECT_EQ(documentField(*device, document, "conclusion"), "Вывод C");
        EXPECT_EQ(documentField(*device, document, "inspection_basis"), "Основание C");
    }
}

}  // namespace
}  // namespace tobrin
