/*
 * Tests the document overview, the page with a progress bar, one card per block and a review
 * button. Each test builds its own app, prepares a document through the repositories, autosave or
 * plain SQL, and only then opens the page, so what it shows comes from stored rows. The tests then
 * press cards, the review button or back, and check the route, the texts shown and the database
 * columns. Saving finishes in the background, so its outcome is waited for and not read right
 * after the press.
 */
#include <gtest/gtest.h>

#include <QLabel>

#include "core/diagnostics/error_log_queue.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/presentation/document_block_presentation.h"
#include "features/documents/presentation/document_card_parts.h"
#include "features/documents/presentation/document_edit_screen.h"
#include "features/documents/presentation/document_workflow_controls.h"
#include "support/background_pool_latch.h"
#include "support/screenshot.h"
#include "workflow_app.h"

using namespace tobrin;

namespace {

// Returns null when the page does not open or never finishes loading, so that callers can stop
// with an ASSERT of their own.
DocumentEditScreen* openOverview(test::WorkflowApp& running, const QString& id) {
    auto* screen = running.open<DocumentEditScreen>("/documents/" + id + "/edit");
    if (screen == nullptr || !test::waitUntil([&] { return screen->isLoaded(); })) {
        return nullptr;
    }
    return screen;
}

// From this call on every UPDATE that reaches a row of documents aborts with the given message, so
// call it once the document is prepared. The message is pasted into the SQL between single quotes
// and must contain none itself.
void failUpdates(test::WorkflowApp& running, const char* message) {
    running.db()->execute(QStringLiteral("CREATE TRIGGER fail_document_update BEFORE UPDATE ON documents "
                                         "BEGIN SELECT RAISE(ABORT, '%1'); END")
                              .arg(QString::fromLatin1(message)));
}

}  // namespace

// One block of seven is 14.28 percent, shown as 14%. The client card comes first and still reads
// as not chosen, and a tap on it leads to that block's editor.
TEST(DocumentOverview, AFreshDefectReportReadsOnlyItsPartiesOfSevenAndCardsOpenTheirBlocks) {
    test::WorkflowApp running;
    const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
    DocumentEditScreen* screen = openOverview(running, id);
    ASSERT_NE(screen, nullptr);
    // The executor and the customer come with the document: its signatures block is the one completed.
    EXPECT_EQ(screen->progressBar()->text(), "1 / 7 · 14%");
    ASSERT_EQ(screen->blockCards().size(), 7);
    EXPECT_EQ(screen->indicator()->text(), "Сохранено");
    BlockListTile* client = screen->blockCards().at(0);
    EXPECT_EQ(client->summary(), "Не выбрано");
    client->tap();
    EXPECT_EQ(running.router().currentLocation(), "/documents/" + id + "/block/client");
}

// The two defects, the conclusion and the client complete three more blocks than a fresh report
// has: 1 + 3 = 4 of 7, or 57.14 percent, shown as 57%.
TEST(DocumentOverview, DefectSummaryAndProgressCountTheDocumentsRows) {
    test::WorkflowApp running;
    running.setEnglish(true);
    const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
    running.repos().defects().save(id, "Трещина", {}, {}, {}, {}, {});
    running.repos().defects().save(id, "Износ", {}, {}, {}, {}, {});
    // No client row with the id c1 is saved here: the block counts as completed by the id stored
    // in the document.
    running.documents().autosave(id,
                                 {{"conclusion", QString("Требуется ремонт")}, {"client_id", QString("c1")}});
    DocumentEditScreen* screen = openOverview(running, id);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->progressBar()->text(), "4 / 7 · 57%");  // with the document's two parties
    const auto cards = screen->blockCards();
    // Found by object name, so the check does not depend on where the defects card stands among
    // the others.
    const auto defects = std::find_if(
        cards.begin(), cards.end(), [](BlockListTile* c) { return c->objectName() == "blockCard_defects"; });
    ASSERT_NE(defects, cards.end());
    EXPECT_EQ((*defects)->summary(), "Defects added: 2 · #1 Photos: 0; #2 Photos: 0");
    EXPECT_EQ((*defects)->statusColor(), kCompletedGreen);
}

// The failure is raised by a trigger and not by a disk that is really full, so it is the message
// text that leads to the advice about storage.
TEST(DocumentOverview, AFullDiskOnReviewIsReportedAndTheButtonStaysUsable) {
    test::WorkflowApp running;
    running.setEnglish(true);
    const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
    DocumentEditScreen* screen = openOverview(running, id);
    ASSERT_NE(screen, nullptr);
    // Set only after the page has loaded, so that the review is the first write to fail.
    failUpdates(running, "database or disk is full");
    {
        // While the write waits for the background helper, the page shows that it saves and a second
        // press does nothing.
        test::BackgroundPoolLatch latch;
        ASSERT_TRUE(latch.held());
        QTest::mouseClick(screen->reviewButton(), Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_EQ(screen->indicator()->text(), "Saving...");
        EXPECT_FALSE(screen->reviewButton()->isEnabled());
        QTest::mouseClick(screen->reviewButton(), Qt::LeftButton);
        // The disabled button swallows the second click, so these direct calls are what reaches
        // the page's own guard against saving twice. Neither may start another save or leave the
        // page.
        screen->reviewAndSave();
        screen->saveAndLeave();
        EXPECT_EQ(running.router().currentLocation(), "/documents/" + id + "/edit");
    }
    // The latch is released at the end of the block above; only now can the write run and fail.
    ASSERT_TRUE(test::waitUntil([&] { return screen->indicator()->text() == "Save error"; }));
    EXPECT_EQ(running.snackText(), "Not enough device storage. Free space and try again.");
    EXPECT_EQ(screen->indicator()->text(), "Save error");
    EXPECT_TRUE(screen->reviewButton()->isEnabled());
    EXPECT_EQ(running.router().currentLocation(), "/documents/" + id + "/edit");
    running.repos().errorLogQueue().waitForIdle();  // the entry is written off the UI thread
    const auto log = running.db()->query("SELECT action, screen FROM error_logs");
    // Exactly one entry: the repeated press and the two direct calls led to no failed write of
    // their own.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text("action"), "review_and_save");
    EXPECT_EQ(log[0].text("screen"), "document_edit");
}

TEST(DocumentOverview, ReviewOfADocumentWithACurrentPdfKeepsItCurrent) {
    test::WorkflowApp running;
    const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
    // Puts the document straight into the state of one with a current PDF, without producing a
    // file. It is done before opening, so the page loads this state.
    running.db()->execute(
        "UPDATE documents SET status = 'pdf_generated', pdf_generated_at = '2026-01-01T10:00:00.000', "
        "pdf_path = 'generated/x.pdf', is_pdf_outdated = 0 WHERE id = ?",
        {id});
    const QString before = running.column(id, "updated_at").toText();
    DocumentEditScreen* screen = openOverview(running, id);
    ASSERT_NE(screen, nullptr);
    // Without this step the review could fall on the same instant as the last change, and the
    // comparison of updated_at at the end would prove nothing.
    running.clock.advanceSeconds(60);
    QTest::mouseClick(screen->reviewButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil(
        [&] { return running.router().currentLocation() == "/documents/" + id + "/preview"; }));
    // The review still writes the row, as the new updated_at shows, but it must not mark the PDF
    // outdated or set the status back.
    EXPECT_EQ(running.column(id, "is_pdf_outdated").toInt64(), 0);
    EXPECT_EQ(running.column(id, "status").toText(), "pdf_generated");
    EXPECT_NE(running.column(id, "updated_at").toText(), before);
}

// An unknown id still opens the same screen type; the not-found view appears inside it, and its
// button leads to the dashboard.
TEST(DocumentOverview, AMissingDocumentShowsNotFoundWithAWayBack) {
    test::WorkflowApp running;
    auto* screen = running.open<DocumentEditScreen>("/documents/nope/edit");
    ASSERT_NE(screen, nullptr);
    QWidget* notFound = nullptr;
    ASSERT_TRUE(
        test::waitUntil([&] { return (notFound = screen->findChild<QWidget*>("notFoundView")) != nullptr; }));
    auto* back = notFound->findChild<QPushButton*>();
    ASSERT_NE(back, nullptr);
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(running.router().currentLocation(), "/dashboard");
}

// The overview is the first page opened, so back has no earlier page to return to. The press must
// count as handled, and the new route is waited for because leaving need not be complete when the
// call returns.
TEST(DocumentOverview, BackLeavesToTheDashboardWhenNothingIsBelow) {
    test::WorkflowApp running;
    const QString id = running.repos().documentCreation().create(DocumentType::inspectionAct);
    DocumentEditScreen* screen = openOverview(running, id);
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(running.router().handleSystemBack());
    EXPECT_TRUE(test::waitUntil([&] { return running.router().currentLocation() == "/dashboard"; }));
}

// Saves four images, two languages by two themes, under names such as document_overview_ru_dark.
// Only the opening of the page is asserted; the pictures are not compared here.
TEST(DocumentOverview, Screenshots) {
    for (bool english : {false, true}) {
        for (bool dark : {false, true}) {
            test::WorkflowApp running(900, 900);
            running.setEnglish(english);
            running.setDark(dark);
            const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
            running.repos().defects().save(id, "Трещина корпуса", {}, {}, {}, {}, {});
            running.documents().autosave(id, {{"conclusion", QString("Требуется замена уплотнений")},
                                              {"general_photo_comment", QString("Общий вид до разборки")}});
            ASSERT_NE(openOverview(running, id), nullptr);
            // Gives pending layout and painting time to finish before the picture is taken.
            QTest::qWait(60);
            test::saveScreenshot(running.app.get(), QStringLiteral("document_overview_%1_%2")
                                                        .arg(english ? "en" : "ru", dark ? "dark" : "light"));
        }
    }
}
