// A change of what an approved document says takes the review's approval away, on the device that makes
// it and, through the sync server, everywhere else: the document can be sent again and no PDF made after
// the change prints the approval.

#include "../documents/qstring_printer.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/domain/document_type.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "features/documents/presentation/document_block_presentation.h"
#include "support/pdf_reader.h"
#include "sync_engine_fixture.h"

namespace tobrin {
namespace {

using test::documentField;
using test::editDocument;
using test::LocalSyncServer;
using test::SyncDevice;

const QString kApprovalComment = QStringLiteral("Согласовано, в работу");

// The approval and its comment are gone from a device's copy of the document.
void expectNoDecision(const SyncDevice& device, const QString& document) {
    EXPECT_EQ(documentField(device, document, "agreement_status"), "");
    EXPECT_EQ(documentField(device, document, "agreement_comment"), "");
}

struct ReviewedReport {
    LocalSyncServer server;
    LocalSyncServer::Account admin = server.registerOrganisation("ООО Север", "admin@example.org");
    SyncDevice writer;    // where the report is written
    SyncDevice reviewer;  // another device of the organisation
    QString document;
    QString defect;  // with `withDefect`: a defect the report had when it was sent

    explicit ReviewedReport(bool withDefect = false, DocumentType type = DocumentType::defectReport) {
        writer.signIn(server, admin);
        reviewer.signIn(server, admin);
        const QString client = writer.repos().directories().save(
            "clients", {{"name", QString("ООО Ромашка")}, {"inn", QString("7701234567")}});
        document = writer.repos().documentCreation().create(type);
        EXPECT_TRUE(writer.repos().documents().autosave(
            document, {{"client_id", client}, {"conclusion", QString("Требуется ремонт.")}}));
        if (withDefect) {
            defect = writer.repos().defects().save(document, QStringLiteral("Течь масла"), std::nullopt,
                                                   std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        }
        writer.syncNow();
        writer.repos().pdfLifecycle().generate(document);
        QFuture<ApprovalRequest> sent = writer.sync().sendForApproval(document);
        EXPECT_TRUE(test::waitForFuture(sent, 30000));
        EXPECT_EQ(sent.result().status, "pending");
    }

    void approve() const {
        SyncApiClient(server.baseUrl(), admin.token).decideReview(document, true, kApprovalComment);
    }

    QString serverStatus() const { return serverField("agreement_status"); }

    // A column of the document as the server holds it ("<none>" when the server has no such document).
    QString serverField(const char* column) const {
        const SyncApiClient client(server.baseUrl(), admin.token);
        QString status = QStringLiteral("<none>");
        qint64 cursor = 0;
        for (int page = 0; page < 50; ++page) {
            const PullResponse response = client.pull(cursor);
            for (const PullChange& change : response.changes) {
                if (change.table == QLatin1String("documents") &&
                    change.data.value("id", std::string()) == document.toStdString()) {
                    const Json value = change.data.value(column, Json());
                    status = value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
                }
            }
            if (!response.hasMore) {
                break;
            }
            cursor = response.nextCursor;
        }
        return status;
    }
};

TEST(ApprovalEdit, AChangeOfTheApprovedTextTakesTheApprovalAwayEverywhere) {
    struct Case {
        const char* name;
        bool approvalSeenBeforeTheEdit;  // else the edit was made while the approval was on its way
    };
    for (const Case& c : {Case{"edited after the approval arrived", true},
                          Case{"edited while the approval was on its way", false}}) {
        SCOPED_TRACE(c.name);
        ReviewedReport report;
        if (c.approvalSeenBeforeTheEdit) {
            report.approve();
            report.writer.syncNow();
            ASSERT_EQ(documentField(report.writer, report.document, "agreement_status"), "approved");
        }
        editDocument(report.writer, report.document, QStringLiteral("conclusion"),
                     QStringLiteral("Требуется ремонт. Срок 10 дней."));
        if (!c.approvalSeenBeforeTheEdit) {
            report.approve();
        }
        report.writer.syncNow();
        report.reviewer.syncNow();

        for (const SyncDevice* device : {&report.writer, &report.reviewer}) {
            EXPECT_EQ(documentField(*device, report.document, "conclusion"),
                      "Требуется ремонт. Срок 10 дней.");
            expectNoDecision(*device, report.document);
        }
        EXPECT_EQ(report.serverStatus(), "");
        EXPECT_EQ(report.serverField("agreement_comment"), "");

        // A new PDF prints no approval, and the document can be sent again.
        report.writer.repos().pdfLifecycle().generate(report.document);
        const std::optional<DocumentRecord> record = report.writer.repos().documents().byId(report.document);
        ASSERT_TRUE(record.has_value());
        EXPECT_TRUE(canSendDocumentForApproval(*record, true));
        const QString pdf = test::PdfReader::fromFile(report.writer.paths().resolve(documentField(
                                                          report.writer, report.document, "pdf_path")))
                                .allText();
        EXPECT_TRUE(pdf.contains(QStringLiteral("Срок 10 дней"))) << pdf.toStdString();
        EXPECT_FALSE(pdf.contains(QStringLiteral("approved"))) << pdf.toStdString();
        EXPECT_FALSE(pdf.contains(QStringLiteral("Согласовано"))) << pdf.toStdString();
        QFuture<ApprovalRequest> again = report.writer.sync().sendForApproval(report.document);
        ASSERT_TRUE(test::waitForFuture(again, 30000));
        EXPECT_EQ(again.result().status, "pending");
    }
}

// A printed row of the approved document (a defect) is changed or removed: the approver did not see that
// either. The approval goes on the device that made the change, on the server and on the other devices,
// whether the approval had arrived before the change or was on its way while it was made.
TEST(ApprovalEdit, AChangeOfAPrintedRowTakesTheApprovalAwayEverywhere) {
    struct Case {
        const char* name;
        bool approvalSeenBeforeTheEdit;
        bool removed;  // the defect is removed, else its text is edited
    };
    const Case cases[] = {
        {"defect edited after the approval arrived", true, false},
        {"defect edited while the approval was on its way", false, false},
        {"defect removed after the approval arrived", true, true},
        {"defect removed while the approval was on its way", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReviewedReport report(true);
        const QString& defect = report.defect;
        SyncDevice third;
        third.signIn(report.server, report.admin);
        third.syncNow();
        if (c.approvalSeenBeforeTheEdit) {
            report.approve();
            report.writer.syncNow();
            ASSERT_EQ(documentField(report.writer, report.document, "agreement_status"), "approved");
        }
        if (c.removed) {
            report.writer.repos().defects().remove(report.document, defect);
        } else {
            report.writer.repos().defects().save(report.document, QStringLiteral("Течь масла, сильная"),
                                                 std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                 std::nullopt, defect);
        }
        if (!c.approvalSeenBeforeTheEdit) {
            report.approve();
            third.syncNow();
            ASSERT_EQ(documentField(third, report.document, "agreement_status"), "approved");
        }
        for (int round = 0; round < 2; ++round) {
            report.writer.syncNow();
            report.reviewer.syncNow();
            third.syncNow();
        }
        for (const SyncDevice* device : {&report.writer, &report.reviewer, &third}) {
            expectNoDecision(*device, report.document);
        }
        EXPECT_EQ(report.serverStatus(), "");
        EXPECT_EQ(report.serverField("agreement_comment"), "");
        // The next PDF prints neither the approval nor what was said with it.
        report.writer.repos().pdfLifecycle().generate(report.document);
        const QString pdf = test::PdfReader::fromFile(report.writer.paths().resolve(documentField(
                                                          report.writer, report.document, "pdf_path")))
                                .allText();
        EXPECT_FALSE(pdf.contains(QStringLiteral("Согласовано"))) << pdf.toStdString();
    }
}

// A returned document, mended and sent again, waits for a new decision: the reason of the return was said
// of the return and goes with it, on the sending device, on the server and on the others.
TEST(ApprovalEdit, ADocumentSentAgainCarriesNoDecisionOfBefore) {
    struct Case {
        const char* name;
        DocumentType type;
        bool approvedFirst;  // else returned first
    };
    const Case cases[] = {
        {"work order returned", DocumentType::workOrder, false},
        {"defect report returned", DocumentType::defectReport, false},
        {"defect report approved, edited", DocumentType::defectReport, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReviewedReport report(false, c.type);
        const QString said = c.approvedFirst ? kApprovalComment : QStringLiteral("Нет подписи заказчика");
        SyncApiClient(report.server.baseUrl(), report.admin.token)
            .decideReview(report.document, c.approvedFirst, said);
        report.writer.syncNow();
        ASSERT_EQ(documentField(report.writer, report.document, "agreement_comment"), said);
        editDocument(report.writer, report.document, QStringLiteral("conclusion"),
                     QStringLiteral("Исправлено"));
        report.writer.syncNow();
        report.writer.repos().pdfLifecycle().generate(report.document);
        QFuture<ApprovalRequest> again = report.writer.sync().sendForApproval(report.document);
        ASSERT_TRUE(test::waitForFuture(again, 30000));
        ASSERT_EQ(again.result().status, "pending");
        report.reviewer.syncNow();
        for (const SyncDevice* device : {&report.writer, &report.reviewer}) {
            EXPECT_EQ(documentField(*device, report.document, "agreement_status"), "pending");
            EXPECT_EQ(documentField(*device, report.document, "agreement_comment"), "");
        }
        EXPECT_EQ(report.serverField("agreement_comment"), "");
    }
}

TEST(ApprovalEdit, TheApprovalStaysForChangesThatSayNothingNewAndTheAgreementBlockKeepsItsChoice) {
    ReviewedReport report;
    report.approve();
    // A PDF made again while the approval was on its way changes nothing the approver saw: the approval
    // stays through the merge of the two versions.
    report.writer.repos().pdfLifecycle().generate(report.document);
    report.writer.syncNow();
    EXPECT_EQ(documentField(report.writer, report.document, "agreement_status"), "approved");
    EXPECT_EQ(report.serverStatus(), "approved");
    report.writer.repos().pdfLifecycle().generate(report.document);
    const QString pdf = test::PdfReader::fromFile(report.writer.paths().resolve(documentField(
                                                      report.writer, report.document, "pdf_path")))
                            .allText();
    EXPECT_TRUE(pdf.contains(QStringLiteral("approved"))) << pdf.toStdString();
    EXPECT_TRUE(pdf.simplified().contains(kApprovalComment)) << pdf.toStdString();

    // The agreement a user picks in the agreement block is no review approval: a later edit keeps it.
    ASSERT_TRUE(report.writer.repos().documents().autosave(report.document,
                                                           {{"agreement_status", QString("agreed")}}));
    editDocument(report.writer, report.document, QStringLiteral("conclusion"),
                 QStringLiteral("Другой текст"));
    EXPECT_EQ(documentField(report.writer, report.document, "agreement_status"), "agreed");
}

}  // namespace
}  // namespace tobrin
