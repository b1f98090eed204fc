// Whether a document's PDF is current is decided from what the PDF was made from: a PDF made again on one
// device while another device changed the document reads out of date on every device whose document holds
// what the PDF lacks, whichever way the PDF and the change travel (the server in either order, or the local
// network with either device hosting), and a fourth device that gets everything from the server says the
// same. Once the PDF is made from the merged document it reads current everywhere. The PDFs are read back.

#include "peer_sync_fixture.h"

#include "features/documents/application/document_creation_service.h"
#include "features/documents/domain/document_type.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "support/pdf_reader.h"

namespace tobrin {
namespace {

using test::documentField;
using test::editDocument;
using test::PeerDevice;

const QString kTypedOnB = QStringLiteral("Течь устранена заменой уплотнения");

struct PdfState {
    bool outdated = false;
    QString printed;  // the text of the linked PDF, empty when none is linked here
};

PdfState pdfStateOn(const PeerDevice& device, const QString& document) {
    PdfState state;
    state.outdated =
        device.count(QStringLiteral("SELECT is_pdf_outdated FROM documents WHERE id = ?"), {document}) == 1;
    const QString path = documentField(device, document, "pdf_path");
    if (!path.isEmpty()) {
        // The layout wraps long lines: compared without line breaks and runs of spaces.
        state.printed = test::PdfReader::fromFile(device.paths().resolve(path)).allText().simplified();
    }
    return state;
}

// The PDF reads current exactly when it prints what the document holds here.
void expectTruthful(const PeerDevice& device, const QString& document, const char* name) {
    SCOPED_TRACE(name);
    const PdfState state = pdfStateOn(device, document);
    ASSERT_FALSE(state.printed.isEmpty());
    const QString conclusion = documentField(device, document, "conclusion");
    EXPECT_EQ(state.outdated, !state.printed.contains(conclusion.simplified()))
        << "holds «" << conclusion.toStdString() << "»";
}

TEST(PdfCurrentWherePrinted, APdfMadeAgainBesideAnEditElsewhereReadsOutdatedOnEveryDevice) {
    enum class Way { serverMakerFirst, serverEditorFirst, lanMakerHosts, lanEditorHosts };
    const struct {
        const char* name;
        Way way;
    } cases[] = {
        {"server, the PDF first", Way::serverMakerFirst},
        {"server, the edit first", Way::serverEditorFirst},
        {"local network, the PDF's maker hosts", Way::lanMakerHosts},
        {"local network, the editor hosts", Way::lanEditorHosts},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        test::LocalSyncServer server;
        const auto account = server.registerOrganisation("ООО Север", "admin@example.org");
        PeerDevice a{QString()};
        PeerDevice b{QString()};
        a.signIn(server, account);
        b.signIn(server, account);
        const QString document = a.repos().documentCreation().create(DocumentType::defectReport);
        editDocument(a, document, QStringLiteral("conclusion"), QStringLiteral("Течь масла"));
        a.syncNow();  // numbered by the server first: a PDF made before would print a provisional number
        a.repos().pdfLifecycle().generate(document);
        a.syncNow();
        b.syncNow();
        ASSERT_FALSE(pdfStateOn(b, document).outdated);

        // Offline: B types a conclusion, then A makes the PDF again without it.
        editDocument(b, document, QStringLiteral("conclusion"), kTypedOnB);
        a.repos().pdfLifecycle().generate(document);

        if (item.way == Way::lanMakerHosts || item.way == Way::lanEditorHosts) {
            PeerDevice& hosting = item.way == Way::lanMakerHosts ? a : b;
            PeerDevice& connecting = item.way == Way::lanMakerHosts ? b : a;
            test::exchangeOnLan(hosting, connecting);
            expectTruthful(a, document, "A after the exchange");
            expectTruthful(b, document, "B after the exchange");
            EXPECT_TRUE(pdfStateOn(b, document).outdated) << "B holds what the new PDF lacks";
        }
        PeerDevice& first = item.way == Way::serverEditorFirst ? b : a;
        PeerDevice& second = item.way == Way::serverEditorFirst ? a : b;
        for (int round = 0; round < 2; ++round) {
            first.syncNow();
            second.syncNow();
        }
        PeerDevice d{QString()};
        d.signIn(server, account);
        d.syncNow();
        for (const auto& [device, name] :
             {std::pair<const PeerDevice*, const char*>{&a, "A"}, {&b, "B"}, {&d, "D"}}) {
            EXPECT_EQ(documentField(*device, document, "conclusion"), kTypedOnB) << name;
            expectTruthful(*device, document, name);
            EXPECT_TRUE(pdfStateOn(*device, document).outdated) << name;
        }

        // Made again from the merged document: current on every device.
        a.repos().pdfLifecycle().generate(document);
        for (int round = 0; round < 2; ++round) {
            a.syncNow();
            b.syncNow();
            d.syncNow();
        }
        for (const auto& [device, name] :
             {std::pair<const PeerDevice*, const char*>{&a, "A"}, {&b, "B"}, {&d, "D"}}) {
            expectTruthful(*device, document, name);
            EXPECT_FALSE(pdfStateOn(*device, document).outdated) << name;
        }
    }
}

// An edit made after the PDF on the device that made it travels with the PDF: the receiver shows the PDF
// out of date, over the server and over the local network.
TEST(PdfCurrentWherePrinted, AnEditMadeAfterThePdfReadsOutdatedOnTheReceiver) {
    for (const bool overLan : {false, true}) {
        SCOPED_TRACE(overLan ? "local network" : "server");
        test::LocalSyncServer server;
        const auto account = server.registerOrganisation("ООО Север", "admin@example.org");
        PeerDevice a{QString()};
        PeerDevice b{QString()};
        a.signIn(server, account);
        b.signIn(server, account);
        const QString document = a.repos().documentCreation().create(DocumentType::defectReport);
        a.repos().pdfLifecycle().generate(document);
        editDocument(a, document, QStringLiteral("conclusion"), kTypedOnB);
        if (overLan) {
            test::exchangeOnLan(a, b);
        } else {
            a.syncNow();
            b.syncNow();
        }
        for (const auto& [device, name] : {std::pair<const PeerDevice*, const char*>{&a, "A"}, {&b, "B"}}) {
            EXPECT_EQ(documentField(*device, document, "conclusion"), kTypedOnB) << name;
            expectTruthful(*device, document, name);
            EXPECT_TRUE(pdfStateOn(*device, document).outdated) << name;
        }
    }
}

}  // namespace
}  // namespace tobrin
