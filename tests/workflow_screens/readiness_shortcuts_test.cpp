// Every readiness finding of a blank document leads to the screen where its value is entered.

#include <gtest/gtest.h>

#include <QComboBox>

#include "features/documents/application/document_creation_service.h"
#include "features/documents/application/document_validation_service.h"
#include "features/documents/presentation/document_block_presentation.h"
#include "features/documents/presentation/widgets/directory_picker.h"
#include "platform/widgets/form_text_field.h"
#include "support/screenshot.h"
#include "workflow_app.h"

using namespace tobrin;

namespace {

// The inputs a person can see on the page: text fields and drop-down boxes.
int visibleInputs(QWidget* page) {
    // isVisibleTo() looks only at hiding between the field and the page, so a field counts even if
    // the window itself is not shown, while one in a collapsed or hidden section does not.
    int count = 0;
    for (FormTextField* field : page->findChildren<FormTextField*>()) {
        count += field->isVisibleTo(page) ? 1 : 0;
    }
    for (QComboBox* box : page->findChildren<QComboBox*>()) {
        count += box->isVisibleTo(page) ? 1 : 0;
    }
    return count;
}

}  // namespace

// One running app serves all four document types, so each pass has to leave it as the next expects
// it. A failed ASSERT ends the whole test, while a failed EXPECT lets the remaining findings be
// followed.
TEST(ReadinessShortcuts, EachFindingOpensTheScreenWhereItsValueIsEntered) {
    test::WorkflowApp running;
    for (const DocumentType type : {DocumentType::defectReport, DocumentType::inspectionAct,
                                    DocumentType::workOrder, DocumentType::workCompletionAct}) {
        const QString id = running.repos().documentCreation().create(type);
        // No client: the customer of a work order is among the findings.
        running.documents().autosave(id, {{"client_id", SqlValue()}, {"work_order_customer_id", SqlValue()}});
        // Read back after the autosave, so that validation sees the cleared client and customer;
        // the check below guards the dereference of the optional.
        const std::optional<DocumentRecord> record = running.documents().byId(id);
        ASSERT_TRUE(record.has_value());
        // Only the record is filled in; the other arguments stay empty, as for a document nobody
        // has worked on.
        const DocumentValidationResult result = DocumentValidationService().validate(*record, {}, {}, {}, {}, {});
        QList<DocumentValidationIssue> findings = result.errors;
        findings.append(result.warnings);
        // With no findings the loop below would run zero times and the test would pass without
        // checking a route.
        ASSERT_FALSE(findings.isEmpty());
        for (const DocumentValidationIssue& finding : findings) {
            const QString route = documentBlockRoute(id, finding.block, true);
            SCOPED_TRACE(route.toStdString());
            running.router().go(route);
            running.settle();
            QWidget* page = running.page();
            ASSERT_NE(page, nullptr);
            // Only routes such as /documents/<id>/block/client are held to having an input; on any
            // other route it is enough that a page opens.
            const bool listScreen = !route.contains("/block/");
            if (!listScreen) {
                EXPECT_TRUE(test::waitUntil([&] {
                    running.settle();
                    // The page is asked for again at each poll, so the count does not depend on
                    // the pointer taken before settling.
                    return visibleInputs(running.page()) > 0;
                })) << "a page without a field to fill";
            }
            // Some visible input is not enough for this finding: the customer picker itself must
            // be on the page.
            if (finding.block == DocumentBlock::workOrderCustomer) {
                auto* customer = running.page()->findChild<DirectoryPicker*>("customerPicker");
                ASSERT_NE(customer, nullptr) << "the customer is chosen elsewhere";
                EXPECT_TRUE(customer->isVisibleTo(running.page()));
                for (const bool english : {false, true}) {
                    running.setEnglish(english);
                    running.settle();
                    test::saveScreenshot(running.app.get(), english ? "readiness_customer_shortcut_en"
                                                                    : "readiness_customer_shortcut_ru");
                }
                // Back to Russian, because the following findings and types use the same app.
                running.setEnglish(false);
            }
        }
    }
}

TEST(ReadinessShortcuts, TheMainInfoOfAWorkOrderIsNotCompleteWithoutACustomer) {
    // Number and date are filled in, so the missing client is the one difference between the two
    // checks: warning without it, completed once clientId is "c1".
    DocumentRecord order;
    order.documentType = DocumentType::workOrder;
    order.documentNumber = QStringLiteral("WO-1");
    order.workOrderRequestDate = QStringLiteral("2026-03-01");
    EXPECT_EQ(blockStatus(DocumentBlock::workOrderMainInfo, order, {}, {}, {}), BlockStatus::warning);
    order.clientId = QStringLiteral("c1");
    EXPECT_EQ(blockStatus(DocumentBlock::workOrderMainInfo, order, {}, {}, {}), BlockStatus::completed);
}
