// A PDF printed with a provisional number and made again once the server numbered the document reaches the
// other device over the local network: both show it current and hold the same PDF rows as the server.

#include "peer_sync_fixture.h"

#include "features/documents/application/document_creation_service.h"
#include "features/documents/domain/document_type.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "support/pdf_reader.h"

namespace tobrin {
namespace {

using test::documentField;
using test::PeerDevice;

// The flag comes back through count(), which hands over the query's single number: 1 means the
// stored PDF is out of date, 0 that it is current.
qint64 outdated(const PeerDevice& device, const QString& document) {
    return device.count(QStringLiteral("SELECT is_pdf_outdated FROM documents WHERE id = ?"), {document});
}

TEST(PeerPdfMadeAgain, ThePdfMadeAgainIsCurrentOnBothDevicesAndTheServer) {
    // With false B hosts and A connects, with true the reverse. Server, devices and documents are
    // made anew in each pass, so nothing carries over.
    for (const bool madeAgainDeviceHosts : {false, true}) {
        SCOPED_TRACE(madeAgainDeviceHosts ? "A hosts" : "B hosts");
        test::LocalSyncServer server;
        const auto account = server.registerOrganisation("ООО Север", "admin@example.org");
        PeerDevice a{QString()};
        PeerDevice b{QString()};
        a.signIn(server, account);
        b.signIn(server, account);
        // B's report reaches the server before A creates its own, and A does not sync in between,
        // so A prints a number the server has yet to confirm.
        b.repos().documentCreation().create(DocumentType::defectReport);
        b.syncNow();
        const QString document = a.repos().documentCreation().create(DocumentType::defectReport);
        a.repos().pdfLifecycle().generate(document);
        a.syncNow();
        b.syncNow();
        ASSERT_EQ(outdated(a, document), 1) << "the first PDF printed a provisional number";
        // Read after the sync, so this is the server's number, which the remade PDF must print.
        const QString number = documentField(a, document, "document_number");

        a.repos().pdfLifecycle().generate(document);
        {
            PeerDevice& hosting = madeAgainDeviceHosts ? a : b;
            PeerDevice& connecting = madeAgainDeviceHosts ? b : a;
            auto host = hosting.host();
            const auto client = test::pairedClient(*host);
            PeerSyncService(connecting.peer()).syncWith(*client, {});
        }
        // Checked before another server sync, so the peer exchange alone must have cleared B's
        // flag.
        EXPECT_EQ(outdated(b, document), 0) << "after the exchange";
        // A syncs first in each round, so what B uploads in round one reaches A in round two.
        for (int round = 0; round < 2; ++round) {
            a.syncNow();
            b.syncNow();
        }

        for (const PeerDevice* device : {&a, &b}) {
            SCOPED_TRACE(device == &a ? "A" : "B");
            EXPECT_EQ(outdated(*device, document), 0);
            EXPECT_EQ(device->outboxCount(), 0);
            const QString path = documentField(*device, document, "pdf_path");
            ASSERT_FALSE(path.isEmpty());
            // The flag alone is not enough: the file on each device's disk must contain the final
            // number.
            EXPECT_TRUE(test::PdfReader::fromFile(device->paths().resolve(path)).allText().contains(number));
        }
        EXPECT_EQ(test::liveRows(a, "generated_files"), test::liveRows(b, "generated_files"));
        test::expectConverged(a, b);
        // C never meets A or B, so its rows show what the server holds.
        PeerDevice c{QString()};
        c.signIn(server, account);
        c.syncNow();
        EXPECT_EQ(test::liveRows(c, "generated_files"), test::liveRows(a, "generated_files"));
    }
}

}  // namespace
}  // namespace tobrin
