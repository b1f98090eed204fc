// An approval covers what the approver saw. A device that had not received it changes a printed row of the
// report (retypes a defect, draws marks on a photo) and meets, over the local network, a device that holds
// the approval and printed it: that device takes the approval away at once, before either meets the server,
// and the PDF it makes next prints no approval over what nobody approved. A received row that changes nothing
// printed leaves the approval. Three devices, the real sync server and the real peer host.

#include "peer_reports.h"

#include "core/sync/change_recorder.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/photo_annotation_service.h"
#include "features/sync/data/sync_api_client.h"
#include "support/pdf_reader.h"

namespace tobrin {
namespace {

using test::documentField;
using test::PeerDevice;

enum class Change { defectRetyped, defectRetypedAlone, photoMarked, nothingPrinted };

// A report made on A and sent for approval; B and C received it before the approval.
struct ApprovedOnC {
    test::LocalSyncServer server;
    test::LocalSyncServer::Account admin = server.registerOrganisation("ООО Север", "admin@example.org");
    PeerDevice a{QString()};
    PeerDevice b{QString()};
    PeerDevice c{QString()};
    QString report;

    ApprovedOnC() {
        for (PeerDevice* device : {&a, &b, &c}) {
            device->signIn(server, admin);
        }
        report = test::makeReport(a);
        const QString client =
            a.repos().directories().save(QStringLiteral("clients"), {{"name", QString("ООО Ромашка")}});
        EXPECT_TRUE(a.repos().documents().autosave(
            report, {{"client_id", client}, {"conclusion", QString("Требуется ремонт.")}}));
        a.syncNow();
        a.repos().pdfLifecycle().generate(report);
        QFuture<ApprovalRequest> sent = a.sync().sendForApproval(report);
        EXPECT_TRUE(test::waitForFuture(sent, 30000));
        EXPECT_EQ(sent.result().status, "pending");
        a.syncNow();
        b.syncNow();
        c.syncNow();
        SyncApiClient(server.baseUrl(), admin.token).decideReview(report, true, QStringLiteral("Принято"));
        c.syncNow();
        c.repos().pdfLifecycle().generate(report);
    }

    QString firstOf(const PeerDevice& device, const char* table) const {
        return device.db()
            ->queryValue(QStringLiteral("SELECT id FROM %1 WHERE document_id = ? AND deleted_at IS NULL ORDER BY id "
                                        "LIMIT 1")
                             .arg(QLatin1String(table)),
                         {report})
            .toText();
    }

    void make(Change change) {
        switch (change) {
            case Change::defectRetyped:
                b.repos().defects().save(report, QStringLiteral("Течь масла из-под крышки"), std::nullopt,
                                         std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                         firstOf(b, "defects"));
                break;
            case Change::defectRetypedAlone: {
                // Written and recorded as a writer that touches nothing but the defect records it.
                const ChangeRecorder recorder(b.repos().clock());
                const QString defect = firstOf(b, "defects");
                b.db()->transaction([&](Transaction& tx) {
                    tx.execute(QStringLiteral("UPDATE defects SET description = ? WHERE id = ?"),
                               {QStringLiteral("Течь масла из-под крышки"), defect});
                    recorder.markUpsert(tx, QStringLiteral("defects"), defect);
                });
                break;
            }
            case Change::photoMarked:
                ASSERT_TRUE(b.repos().photoAnnotationService().save(
                    report, {PhotoAnnotationElement::rectangle(QStringLiteral("#FF0000"), 0.1, 0.1, 0.3, 0.3)},
                    firstOf(b, "document_photos")));
                break;
            case Change::nothingPrinted:
                // The unsent version B holds of an inspection stage, as it had it: nothing new in it.
                b.db()->execute(QStringLiteral("UPDATE inspection_stages SET dirty = 1 WHERE document_id = ?"),
                                {report});
                break;
        }
    }
};

QString pdfText(const PeerDevice& device, const QString& document) {
    const QString path = documentField(device, document, "pdf_path");
    return path.isEmpty() ? QString()
                          : test::PdfReader::fromFile(device.paths().resolve(path)).allText().simplified();
}

TEST(ApprovalOverReceivedChange, APrintedRowChangedByADeviceThatHadNotSeenTheApprovalTakesItAway) {
    const struct {
        const char* name;
        Change change;
        bool cHosts;
    } cases[] = {
        {"a defect retyped, C hosts", Change::defectRetyped, true},
        {"a defect retyped, B hosts", Change::defectRetyped, false},
        {"a defect retyped alone, C hosts", Change::defectRetypedAlone, true},
        {"a defect retyped alone, B hosts", Change::defectRetypedAlone, false},
        {"marks drawn on a photo, C hosts", Change::photoMarked, true},
        {"marks drawn on a photo, B hosts", Change::photoMarked, false},
        {"nothing printed changed", Change::nothingPrinted, true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        ApprovedOnC devices;
        const QString& report = devices.report;
        ASSERT_EQ(documentField(devices.c, report, "agreement_status"), "approved");
        ASSERT_TRUE(pdfText(devices.c, report).contains(QStringLiteral("approved")));
        ASSERT_EQ(documentField(devices.b, report, "agreement_status"), "pending");

        devices.make(item.change);
        if (item.cHosts) {
            test::exchangeOnLan(devices.c, devices.b);
        } else {
            test::exchangeOnLan(devices.b, devices.c);
        }
        const bool printed = item.change != Change::nothingPrinted;
        EXPECT_EQ(documentField(devices.c, report, "agreement_status"), printed ? "" : "approved")
            << "C right after the exchange";
        devices.c.repos().pdfLifecycle().generate(report);
        const QString made = pdfText(devices.c, report);
        EXPECT_EQ(made.contains(QStringLiteral("approved")), !printed) << made.toStdString();
        if (item.change == Change::defectRetyped || item.change == Change::defectRetypedAlone) {
            EXPECT_TRUE(made.contains(QStringLiteral("Течь масла из-под крышки"))) << made.toStdString();
        }

        // The server, and every device after it, agree.
        for (int round = 0; round < 2; ++round) {
            for (PeerDevice* device : {&devices.b, &devices.c, &devices.a}) {
                device->syncNow();
            }
        }
        for (const PeerDevice* device : {&devices.a, &devices.b, &devices.c}) {
            EXPECT_EQ(documentField(*device, report, "agreement_status"), printed ? "" : "approved");
        }
    }
}

// B's own unsent version of the report travels too (B had edited it, or it is newer on B by B's own counts
// alone): it was made on the version B last received, before the approval. On C it merges onto the
// approved version field by field against that base: what B changed comes, the rest (the decision, its
// comment, the server's number) stays C's; then the approval goes, as a printed row changed. Whichever
// device hosts, C shows what the server and a device's own server merge show: no decision, no comment.
TEST(ApprovalOverReceivedChange, BsOlderDocumentVersionMergesOntoTheApprovalAndTakesItAway) {
    enum class DocumentOnB { conclusionTyped, countedOnly };
    const struct {
        const char* name;
        Change change;
        DocumentOnB document;
        bool cHosts;
    } cases[] = {
        {"conclusion typed, defect retyped, C hosts", Change::defectRetyped, DocumentOnB::conclusionTyped, true},
        {"conclusion typed, defect retyped, B hosts", Change::defectRetyped, DocumentOnB::conclusionTyped, false},
        {"counted only, defect retyped, C hosts", Change::defectRetypedAlone, DocumentOnB::countedOnly, true},
        {"counted only, marks drawn, B hosts", Change::photoMarked, DocumentOnB::countedOnly, false},
        {"conclusion typed, marks drawn, C hosts", Change::photoMarked, DocumentOnB::conclusionTyped, true},
    };
    const QString typedOnB = QStringLiteral("Ремонт выполнен частично.");
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        ApprovedOnC devices;
        const QString& report = devices.report;
        ASSERT_EQ(documentField(devices.c, report, "agreement_status"), "approved");
        ASSERT_EQ(documentField(devices.c, report, "agreement_comment"), "Принято");
        const QString number = documentField(devices.c, report, "server_document_number");
        ASSERT_FALSE(number.isEmpty());

        if (item.document == DocumentOnB::conclusionTyped) {
            ASSERT_TRUE(devices.b.repos().documents().autosave(report, {{"conclusion", typedOnB}}));
        } else {
            // The document row counted once more on B with nothing of it changed.
            const ChangeRecorder recorder(devices.b.repos().clock());
            devices.b.db()->transaction([&](Transaction& tx) {
                tx.execute(QStringLiteral("UPDATE documents SET updated_at = ? WHERE id = ?"),
                           {devices.b.repos().clock().now().toIsoString(), report});
                recorder.markUpsert(tx, QStringLiteral("documents"), report);
            });
        }
        devices.make(item.change);
        ASSERT_EQ(devices.b.db()
                      ->queryValue(QStringLiteral("SELECT dirty FROM documents WHERE id = ?"), {report})
                      .toInt64(),
                  1);
        if (item.cHosts) {
            test::exchangeOnLan(devices.c, devices.b);
        } else {
            test::exchangeOnLan(devices.b, devices.c);
        }

        const QString conclusion = item.document == DocumentOnB::conclusionTyped
                                       ? typedOnB
                                       : QStringLiteral("Требуется ремонт.");
        EXPECT_EQ(documentField(devices.c, report, "agreement_status"), "") << "C right after the exchange";
        EXPECT_EQ(documentField(devices.c, report, "agreement_comment"), "");
        EXPECT_EQ(documentField(devices.c, report, "server_document_number"), number);
        EXPECT_EQ(documentField(devices.c, report, "conclusion"), conclusion);
        devices.c.repos().pdfLifecycle().generate(report);
        const QString made = pdfText(devices.c, report);
        EXPECT_FALSE(made.contains(QStringLiteral("approved"), Qt::CaseInsensitive)) << made.toStdString();
        EXPECT_FALSE(made.contains(QStringLiteral("Согласовано"))) << made.toStdString();
        EXPECT_TRUE(made.contains(conclusion)) << made.toStdString();

        for (int round = 0; round < 2; ++round) {
            for (PeerDevice* device : {&devices.b, &devices.c, &devices.a}) {
                device->syncNow();
            }
        }
        for (const PeerDevice* device : {&devices.a, &devices.b, &devices.c}) {
            EXPECT_EQ(documentField(*device, report, "agreement_status"), "");
            EXPECT_EQ(documentField(*device, report, "agreement_comment"), "");
            EXPECT_EQ(documentField(*device, report, "conclusion"), conclusion);
            EXPECT_EQ(documentField(*device, report, "server_document_number"), number);
        }
    }
}

}  // namespace
}  // namespace tobrin
