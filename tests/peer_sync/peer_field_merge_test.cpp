// Two devices of one organisation that got a document from the server edit it and meet on the LAN: fields
// each changed alone are both kept, a field both changed keeps the newer value and is named, and the
// server accepts the merged row afterwards without a conflict.

#include "peer_sync_fixture.h"

#include <QDateTime>

#include "core/l10n/app_localizations.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/domain/document_type.h"
#include "features/sync/application/sync_error_text.h"

namespace tobrin {
namespace {

using test::PeerDevice;
using test::documentField;
using test::editDocument;

// Each case starts from a fresh server and two signed-in devices, so no edit or outbox entry
// carries over from the case before. Device a creates the document and c receives it through the
// server, which gives both the same server version to merge against. They then edit apart, meet
// with a connecting to c, and finally sync with the server.
TEST(PeerFieldMerge, FieldsChangedOnEachSideAreKeptAndAFieldChangedOnBothIsNamed) {
    struct Case {
        const char* name;
        const char* connectingColumn;  // edited first, on the connecting device
        const char* hostColumn;        // edited later, on the host
        bool conflict;
    };
    // The third case reverses the edit order noted on the fields above: the host's edit is the
    // older one there. Keeping just the newer row would lose "C" in inspection_basis in the first
    // case's mirror image, so both orders are tried.
    const Case cases[] = {
        {"different fields", "conclusion", "inspection_basis", false},
        {"the same field", "conclusion", "conclusion", true},
        {"host first, different fields", "inspection_location", "conclusion", false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        test::LocalSyncServer server;
        const auto account = server.registerOrganisation("ООО Север", "admin@example.org");
        PeerDevice a{QString()};
        PeerDevice c{QString()};
        a.signIn(server, account);
        c.signIn(server, account);
        const QString document = a.repos().documentCreation().create(DocumentType::defectReport);
        // The order matters: a has to send the document before c syncs, or c would have nothing to
        // edit. The assertion below ends the whole test, later cases included, if c did not get
        // it.
        a.syncNow();
        c.syncNow();
        ASSERT_FALSE(documentField(c, document, "id").isEmpty());

        // The case's name selects the edit order, so renaming a case that starts with "host first"
        // silently switches it to the other branch.
        if (QString::fromLatin1(item.name).startsWith("host first")) {
            editDocument(c, document, item.hostColumn, "C");
            editDocument(a, document, item.connectingColumn, "A");
        } else {
            editDocument(a, document, item.connectingColumn, "A");
            editDocument(c, document, item.hostColumn, "C");
        }

        auto host = c.host();
        const auto client = test::pairedClient(*host);
        const PeerSyncSummary summary = PeerSyncService(a.peer()).syncWith(*client, {});

        for (const PeerDevice* device : {&a, &c}) {
            // With a conflict both column names are the same, so "A" and "C" compete for one
            // field; c edited last, so "C" is expected on both devices.
            if (item.conflict) {
                EXPECT_EQ(documentField(*device, document, item.hostColumn), "C");  // the newer value
            } else {
                EXPECT_EQ(documentField(*device, document, item.connectingColumn), "A");
                EXPECT_EQ(documentField(*device, document, item.hostColumn), "C");
            }
        }
        EXPECT_TRUE(test::sameManifests(a.peer().manifest(), c.peer().manifest()));
        if (item.conflict) {
            ASSERT_EQ(summary.conflicts.size(), 1u);
            EXPECT_EQ(summary.conflicts[0].column, "conclusion");
            EXPECT_EQ(summary.conflicts[0].documentId, document);
            // The current localization is shared state: it is set to English so that the column's
            // label can be compared, and reset afterwards so that later cases and tests do not
            // inherit it.
            AppLocalizations::setCurrent(std::make_shared<const AppLocalizations>(QLocale(QLocale::English)));
            EXPECT_TRUE(lostFieldsText(summary.conflicts, "peerConflicts").endsWith("— Conclusion"));
            AppLocalizations::setCurrent(nullptr);
        } else {
            EXPECT_TRUE(summary.conflicts.empty());
        }

        // Both devices then reach the server; the merged row needs no further merging there.
        int conflicts = 0;
        // Device a syncs before c, so anything c sends in the first round can reach a only in the
        // second.
        for (int round = 0; round < 2; ++round) {
            conflicts += a.syncNow().conflicts;
            conflicts += c.syncNow().conflicts;
        }
        EXPECT_EQ(conflicts, 0);
        EXPECT_EQ(documentField(a, document, "conclusion"), documentField(c, document, "conclusion"));
        EXPECT_EQ(documentField(a, document, "inspection_basis"), documentField(c, document, "inspection_basis"));
        EXPECT_EQ(documentField(a, document, "inspection_location"), documentField(c, document, "inspection_location"));
        // Equal values alone would also pass if both devices had lost the edits, so the values
        // themselves are checked too.
        if (!item.conflict) {
            EXPECT_EQ(documentField(a, document, item.connectingColumn), "A");
            EXPECT_EQ(documentField(c, document, item.hostColumn), "C");
        }
        EXPECT_EQ(a.outboxCount(), 0);
        EXPECT_EQ(c.outboxCount(), 0);
    }
}

TEST(PeerFieldMerge, WithoutACommonServerVersionTheNewerRowWinsAndReplacedUnsentFieldsAreNamed) {
    PeerDevice here;
    PeerDevice there;
    here.document(QStringLiteral("d1"), QStringLiteral("2026-03-01T10:00:00.000"));
    there.document(QStringLiteral("d1"), QStringLiteral("2026-03-02T10:00:00.000"));
    // The statement sets no updated_at itself; the stamps given above, 1 March here and 2 March
    // there, make the other device's row the newer. Setting dirty marks this value as unsent,
    // which is why its replacement has to be reported.
    here.db()->execute("UPDATE documents SET conclusion = 'здесь', dirty = 1 WHERE id = 'd1'");
    there.db()->execute("UPDATE documents SET conclusion = 'там' WHERE id = 'd1'");

    auto host = there.host();
    const auto client = test::pairedClient(*host);
    const PeerSyncSummary summary = PeerSyncService(here.peer()).syncWith(*client, {});

    EXPECT_EQ(documentField(here, "d1", "conclusion"), "там");
    ASSERT_EQ(summary.conflicts.size(), 1u);
    EXPECT_EQ(summary.conflicts[0].column, "conclusion");
    EXPECT_TRUE(test::sameManifests(here.peer().manifest(), there.peer().manifest()));
}

}  // namespace
}  // namespace tobrin
