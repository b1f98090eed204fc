// A PDF that prints the document's agreement (the defect report's approval block) is out of date once the
// agreement changes, on the device that made it and on another device of the organisation; a PDF that does
// not print it (a work order's form) stays current. The PDFs are read back.

#include "core/database/database_connection.h"
#include "core/sync/change_recorder.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/domain/document_type.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "support/pdf_reader.h"
#include "sync_engine_fixture.h"

namespace tobrin {
namespace {

using test::documentField;
using test::LocalSyncServer;
using test::SyncDevice;

// The query selects the flag itself rather than a COUNT, so count() hands back the stored 0 or 1
// and the comparison turns it into a bool.
bool outdated(const SyncDevice& device, const QString& document) {
    return device.count(QStringLiteral("SELECT is_pdf_outdated FROM documents WHERE id = ?"), {document}) ==
           1;
}

// simplified() folds line breaks and runs of spaces into single spaces, so a phrase the PDF wraps
// over two lines is still found. Without a PDF path the text is empty, which fails a check that a
// phrase is there but passes a check that it is absent.
QString printed(const SyncDevice& device, const QString& document) {
    const QString path = documentField(device, document, "pdf_path");
    return path.isEmpty() ? QString()
                          : test::PdfReader::fromFile(device.paths().resolve(path)).allText().simplified();
}

// The wait of up to 30 seconds comes first because result() would otherwise block without a limit.
// A failed ASSERT leaves only this helper, not the test that called it.
void sendForApproval(SyncDevice& device, const QString& document) {
    QFuture<ApprovalRequest> sent = device.sync().sendForApproval(document);
    ASSERT_TRUE(test::waitForFuture(sent, 30000));
    ASSERT_EQ(sent.result().status, "pending");
}

// Both document types go through the same steps: returned with a remark, printed, then approved.
// Only printsAgreement differs, and it decides whether the approval must outdate the PDF.
TEST(PdfPrintsAgreement, APdfMadeWhileReturnedIsOutdatedOnBothDevicesOnceApproved) {
    const struct {
        const char* name;
        DocumentType type;
        bool printsAgreement;
    } cases[] = {
        {"defect report", DocumentType::defectReport, true},
        {"work order", DocumentType::workOrder, false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        LocalSyncServer server;
        const auto account = server.registerOrganisation("ООО Север", "admin@example.org");
        SyncDevice a;
        SyncDevice b;
        a.signIn(server, account);
        b.signIn(server, account);
        // The reviewer talks straight to the server, so neither device knows of a decision until
        // its next syncNow().
        const SyncApiClient reviewer(server.baseUrl(), account.token);
        const QString document = a.repos().documentCreation().create(item.type);
        ChangeRecorder recorder(a.repos().clock());
        // The UPDATE goes past the repositories, so the change is recorded by hand, in the same
        // transaction, so that row and record are committed together.
        a.db()->transaction([&](Transaction& tx) {
            tx.execute("UPDATE documents SET client_id = 'client-1' WHERE id = ?", {document});
            recorder.markUpsert(tx, "documents", document);
        });
        sendForApproval(a, document);
        reviewer.decideReview(document, false, QStringLiteral("Уточните вывод"));
        a.syncNow();
        ASSERT_EQ(documentField(a, document, "agreement_status"), "rejected");

        // A has already pulled the rejection, so this PDF prints the returned state. Generated
        // before that sync, it would lack the remark checked below.
        a.repos().pdfLifecycle().generate(document);
        a.syncNow();
        b.syncNow();
        for (const SyncDevice* device : {&a, &b}) {
            SCOPED_TRACE(device == &a ? "A, made while returned" : "B, made while returned");
            EXPECT_FALSE(outdated(*device, document));
            if (item.printsAgreement) {
                EXPECT_TRUE(printed(*device, document).contains("Уточните вывод"));
            }
        }

        // The PDF is deliberately not made again here: only the agreement changes, from rejected
        // to approved.
        sendForApproval(a, document);
        reviewer.decideReview(document, true, std::nullopt);
        a.syncNow();
        b.syncNow();
        for (const SyncDevice* device : {&a, &b}) {
            SCOPED_TRACE(device == &a ? "A, approved" : "B, approved");
            EXPECT_EQ(documentField(*device, document, "agreement_status"), "approved");
            // The expected flag is the case's own: true for the defect report, false for the work
            // order.
            EXPECT_EQ(outdated(*device, document), item.printsAgreement);
        }

        if (item.printsAgreement) {
            // Made again: it prints the approval and is current on both devices.
            a.repos().pdfLifecycle().generate(document);
            a.syncNow();
            b.syncNow();
            for (const SyncDevice* device : {&a, &b}) {
                SCOPED_TRACE(device == &a ? "A, made again" : "B, made again");
                EXPECT_FALSE(outdated(*device, document));
                EXPECT_TRUE(printed(*device, document).contains("approved"));
                // The remark from the first round must be gone, and the check above for "approved"
                // proves the text was not simply empty.
                EXPECT_FALSE(printed(*device, document).contains("Уточните вывод"));
            }
        }
    }
}

}  // namespace
}  // namespace tobrin
