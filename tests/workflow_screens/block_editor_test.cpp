/*
 * Checks how the block editor of a document saves: after a quiet period, on leaving, on Next and
 * when the write fails. Each test creates a document, opens one block by route, types or clicks as
 * a user would, and then compares the screen with the database row. The row's revision serves as a
 * write counter: unchanged means nothing was saved, one more means a single save. Tests that leave
 * a screen wait until it is deleted before they read the row.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>

#include "core/diagnostics/error_log_queue.h"
#include "core/l10n/app_localizations.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/presentation/document_block_edit_screen.h"
#include "features/documents/presentation/document_card_parts.h"
#include "features/documents/presentation/document_edit_screen.h"
#include "features/documents/presentation/document_workflow_controls.h"
#include "platform/widgets/form_text_field.h"
#include "workflow_app.h"

using namespace tobrin;

namespace {

// Returns null both when the screen does not open and when it never finishes loading. The
// navigation bar is waited for as well, because it can appear later than the screen and tests
// click its buttons.
DocumentBlockEditScreen* openBlock(test::WorkflowApp& running, const QString& location) {
    auto* screen = running.open<DocumentBlockEditScreen>(location);
    if (screen == nullptr ||
        !test::waitUntil([&] { return screen->isLoaded() && screen->navBar() != nullptr; })) {
        return nullptr;
    }
    return screen;
}

// Creates a document of any type, a defect report unless told otherwise, and returns its id.
QString newReport(test::WorkflowApp& running, DocumentType type = DocumentType::defectReport) {
    return running.repos().documentCreation().create(type);
}

// From here on each UPDATE of a documents row aborts, until the trigger is dropped by name. Reads
// still work, and so do writes to other tables, which lets the error log record the failure.
void failUpdates(test::WorkflowApp& running) {
    running.db()->execute(
        "CREATE TRIGGER fail_document_update BEFORE UPDATE ON documents "
        "BEGIN SELECT RAISE(ABORT, 'injected write failure'); END");
}

}  // namespace

TEST(BlockEditorAutosave, ABurstOfTypingSavesOnceAfterTheQuietPeriod) {
    test::WorkflowApp running;
    const QString id = newReport(running);
    DocumentBlockEditScreen* screen = openBlock(running, "/documents/" + id + "/block/conclusion");
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->debounceInterval(), DocumentBlockEditScreen::kDebounceMs);
    EXPECT_EQ(DocumentBlockEditScreen::kDebounceMs, 450);
    // A longer quiet period keeps the burst within it on a busy machine; the restart rule is the same.
    constexpr int kQuiet = 1000;
    screen->setDebounceInterval(kQuiet);
    const qint64 rev = running.rev(id);
    QWidget* editor = screen->field("conclusion")->editor();
    QElapsedTimer sinceLastKey;
    for (const char* key : {"a", "b", "c"}) {
        QTest::keyClicks(editor, key);
        // Restarted at each key, as the quiet period itself is, so the elapsed time is counted
        // from the last key.
        sinceLastKey.start();
        // Two pauses of 100 ms keep the burst far inside the 1000 ms period. There is none after
        // the last key, so the pending save is checked right away.
        if (std::string_view(key) != "c") {
            QTest::qWait(100);
        }
    }
    EXPECT_TRUE(screen->hasPendingSave());
    EXPECT_EQ(running.rev(id), rev);
    QTest::qWait(400);
    // On a busy machine the 400 ms wait can run much longer, and then a save would be legitimate.
    // The revision is therefore compared only if less than 990 ms have really passed since the
    // last key.
    if (sinceLastKey.elapsed() < kQuiet - 10) {
        EXPECT_EQ(running.rev(id), rev);  // still within the quiet period
    }
    ASSERT_TRUE(test::waitUntil([&] { return !screen->hasPendingSave(); }));
    // Three keys, one write: saving at each key would have raised the revision by three.
    EXPECT_EQ(running.rev(id), rev + 1);
    EXPECT_EQ(running.column(id, "conclusion").toText(), "abc");
    EXPECT_EQ(screen->indicator()->text(), "Черновик сохранен");
}

TEST(BlockEditorAutosave, LeavingSoonAfterTypingStoresTheTextAndLeavingUnchangedStoresNothing) {
    test::WorkflowApp running;
    const QString id = newReport(running);
    DocumentBlockEditScreen* screen = openBlock(running, "/documents/" + id + "/block/inspectionBasis");
    ASSERT_NE(screen, nullptr);
    test::typeText(screen->field("inspection_basis")->editor(), "Заявка 15");
    // 200 ms is shorter than the default quiet period of 450 ms, so the text is still unsaved when
    // Back is clicked and it is leaving that has to store it.
    QTest::qWait(200);
    // The guard turns null when the screen is destroyed, whereas the plain pointer would dangle.
    // It is what the wait below watches.
    QPointer<DocumentBlockEditScreen> guard(screen);
    QTest::mouseClick(screen->appBar()->backButton(), Qt::LeftButton);
    EXPECT_EQ(running.router().currentLocation(), "/documents/" + id + "/edit");
    ASSERT_TRUE(test::waitUntilDeleted(guard.data()));
    EXPECT_EQ(running.column(id, "inspection_basis").toText(), "Заявка 15");

    // The revision is read after the first save. The block is then opened and left without an
    // edit, so any write on leaving would show as a higher number.
    const qint64 rev = running.rev(id);
    screen = openBlock(running, "/documents/" + id + "/block/inspectionBasis");
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->field("inspection_basis")->text(), "Заявка 15");
    guard = screen;
    running.router().go("/documents/" + id + "/edit");
    ASSERT_TRUE(test::waitUntilDeleted(guard.data()));
    EXPECT_EQ(running.rev(id), rev);
}

TEST(BlockEditorAutosave, NextOnAnUnchangedBlockWritesNothingAndKeepsThePreviewMarker) {
    test::WorkflowApp running;
    const QString id = newReport(running);
    const QString updatedAt = running.column(id, "updated_at").toText();
    const qint64 rev = running.rev(id);
    DocumentBlockEditScreen* screen = openBlock(running, "/documents/" + id + "/block/client?from=preview");
    ASSERT_NE(screen, nullptr);
    // The marker in the route sends both ways back to the preview; without it they lead to the
    // edit page.
    EXPECT_EQ(screen->navBar()->backRoute(), "/documents/" + id + "/preview");
    EXPECT_EQ(screen->appBar()->fallbackLocation(), "/documents/" + id + "/preview");
    const QString next = screen->navBar()->nextRoute();
    EXPECT_TRUE(next.endsWith("?from=preview")) << next.toStdString();
    QTest::mouseClick(screen->navBar()->nextButton(), Qt::LeftButton);
    EXPECT_EQ(running.router().currentLocation(), next);
    // Gives work queued by the navigation a chance to run, so that a late write would be seen by
    // the two comparisons below.
    QTest::qWait(50);
    EXPECT_EQ(running.rev(id), rev);
    EXPECT_EQ(running.column(id, "updated_at").toText(), updatedAt);
}

TEST(BlockEditorAutosave, AClearedFieldStoresTheEmptyTextAndAnUnknownBlockOpensTheBasis) {
    test::WorkflowApp running;
    const QString id = newReport(running);
    running.documents().autosave(id, {{"conclusion", QString("Годен")}});
    DocumentBlockEditScreen* screen = openBlock(running, "/documents/" + id + "/block/conclusion");
    ASSERT_NE(screen, nullptr);
    auto* editor = qobject_cast<QPlainTextEdit*>(screen->field("conclusion")->editor());
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Delete);
    // Saves at once, without waiting for the quiet period.
    ASSERT_TRUE(screen->saveNow());
    // NULL and empty text are told apart: a field the user has cleared must be stored as empty
    // text, not as a value never entered.
    EXPECT_FALSE(running.column(id, "conclusion").isNull());
    EXPECT_EQ(running.column(id, "conclusion").toText(), "");

    // No block has this name. The screen falls back to the inspection basis instead of failing,
    // and must show that block's field and label.
    screen = openBlock(running, "/documents/" + id + "/block/xyz");
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->block(), DocumentBlock::inspectionBasis);
    ASSERT_NE(screen->field("inspection_basis"), nullptr);
    EXPECT_EQ(screen->field("inspection_basis")->label(), "Основание дефектовки");
}

// The same block name can give another label or height in another document type, so the screen has
// to read the document before it builds its fields. The title is compared with the label function
// for the same type, which keeps the two in step.
TEST(BlockEditorAutosave, FieldsLabelsAndLinesFollowTheTypeOfTheDocument) {
    test::WorkflowApp running;
    const QString act = newReport(running, DocumentType::inspectionAct);
    DocumentBlockEditScreen* screen = openBlock(running, "/documents/" + act + "/block/conclusion");
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->field("conclusion")->label(), "Общий вывод");
    EXPECT_EQ(screen->field("conclusion")->lines(), 4);
    screen = openBlock(running, "/documents/" + act + "/block/inspectionLocation");
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->field("inspection_location")->lines(), 2);
    EXPECT_EQ(screen->appBar()->title(),
              DocumentBlockLabels::label(DocumentBlock::inspectionLocation, *AppLocalizations::of(screen),
                                         DocumentType::inspectionAct));
}

TEST(BlockEditorAutosave, AFailedWriteIsReportedAndTheTextIsStoredOnceTheFaultIsLifted) {
    test::WorkflowApp running;
    const QString id = newReport(running);
    DocumentBlockEditScreen* screen = openBlock(running, "/documents/" + id + "/block/conclusion");
    ASSERT_NE(screen, nullptr);
    // Installed after the block has loaded, so that only saving meets the fault, not the creation
    // of the document.
    failUpdates(running);
    test::typeText(screen->field("conclusion")->editor(), "Ремонт");
    // No pending save means only that the attempt is over, not that it succeeded. The dirty flag
    // below tells that the text is still not stored.
    ASSERT_TRUE(test::waitUntil([&] { return !screen->hasPendingSave(); }));
    EXPECT_EQ(screen->indicator()->text(), "Ошибка сохранения");
    EXPECT_EQ(running.snackText(), "Ошибка сохранения");
    EXPECT_TRUE(screen->isDirty());
    EXPECT_TRUE(running.column(id, "conclusion").isNull());
    running.repos().errorLogQueue().waitForIdle();  // the entry is written off the UI thread
    // One failed attempt must leave exactly one entry; a retry that logs again would raise the
    // count.
    EXPECT_EQ(running.db()
                  ->queryValue("SELECT COUNT(*) FROM error_logs WHERE screen = 'document_block_edit'")
                  .toInt64(),
              1);

    // Next does not leave the edits behind while the write fails.
    const QString here = running.router().currentLocation();
    QTest::mouseClick(screen->navBar()->nextButton(), Qt::LeftButton);
    EXPECT_EQ(running.router().currentLocation(), here);

    // With the trigger gone, nothing more is typed: Back alone has to write the text that the
    // failed save left dirty.
    running.db()->execute("DROP TRIGGER fail_document_update");
    QPointer<DocumentBlockEditScreen> guard(screen);
    QTest::mouseClick(screen->appBar()->backButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntilDeleted(guard.data()));
    EXPECT_EQ(running.column(id, "conclusion").toText(), "Ремонт");
}

TEST(BlockEditorAutosave, TheHiddenExternalEmployeeIsSavedEmpty) {
    test::WorkflowApp running;
    const QString id = newReport(running);
    // Only the name and the phone are seeded. The position and the comment were never set, yet
    // after closing they must hold empty text and not NULL.
    running.documents().autosave(id, {{"external_employee_name", QString("Петров П.П.")},
                                      {"external_employee_phone", QString("+7 900")}});
    DocumentBlockEditScreen* screen = openBlock(running, "/documents/" + id + "/block/employee");
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->externalEmployeeShown());
    EXPECT_EQ(screen->field("external_employee_name")->text(), "Петров П.П.");
    auto* close = screen->findChild<QToolButton*>("removeExternalEmployee");
    ASSERT_NE(close, nullptr);
    // The screen can be loaded before the button is laid out and shown, and the simulated click is
    // meant for a visible button.
    ASSERT_TRUE(test::waitUntil([&] { return close->isVisible(); }));
    QTest::mouseClick(close, Qt::LeftButton);
    // The columns are read straight after the click, with no wait for the quiet period: hiding the
    // group has to save at once.
    for (const char* column : {"external_employee_name", "external_employee_position",
                               "external_employee_phone", "external_employee_comment"}) {
        EXPECT_FALSE(running.column(id, column).isNull()) << column;
        EXPECT_EQ(running.column(id, column).toText(), "") << column;
    }
    // Shown again, the fields are empty and nothing is saved by showing them.
    const qint64 rev = running.rev(id);
    auto* show = screen->findChild<QPushButton*>("addExternalEmployee");
    ASSERT_NE(show, nullptr);
    QTest::mouseClick(show, Qt::LeftButton);
    ASSERT_NE(screen->field("external_employee_name"), nullptr);
    EXPECT_EQ(screen->field("external_employee_name")->text(), "");
    EXPECT_EQ(running.rev(id), rev);
}

TEST(BlockEditorAutosave, AMissingDocumentShowsNotFound) {
    test::WorkflowApp running;
    // Opened directly and not through openBlock, which waits for a navigation bar; this page has
    // none and the helper would return null.
    auto* screen = running.open<DocumentBlockEditScreen>("/documents/none/block/client");
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return screen->findChild<QWidget*>("notFoundView") != nullptr; }));
    EXPECT_EQ(screen->navBar(), nullptr);
    EXPECT_EQ(screen->appBar()->title(), "Редактировать");
}

// Back right after typing: the overview that opens reads the document after the last text was written.
TEST(BlockEditorAutosave, TheOverviewOpenedByAQuickBackShowsTheLastText) {
    test::WorkflowApp running;
    const QString id = newReport(running);
    DocumentBlockEditScreen* screen = openBlock(running, "/documents/" + id + "/block/inspectionBasis");
    ASSERT_NE(screen, nullptr);
    test::typeText(screen->field("inspection_basis")->editor(), "Заявка 16");
    // Nothing is waited for between typing and the click, so the text is still pending when the
    // overview is created.
    QTest::mouseClick(screen->appBar()->backButton(), Qt::LeftButton);
    auto* overview = running.current<DocumentEditScreen>();
    ASSERT_NE(overview, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return overview->isLoaded(); }));
    QStringList summaries;
    for (const BlockListTile* card : overview->blockCards()) {
        summaries << card->summary();
    }
    // The text is searched among all cards, so the test does not depend on their order. On failure
    // the summaries are printed.
    EXPECT_TRUE(summaries.contains("Заявка 16")) << summaries.join(" | ").toStdString();
    EXPECT_EQ(running.column(id, "inspection_basis").toText(), "Заявка 16");
}

// A document deleted while its block is open (here or by a sync): the save is reported as failed, never
// as saved, and the text stays on screen.
TEST(BlockEditorAutosave, ASaveIntoADeletedDocumentShowsTheErrorAndKeepsTheText) {
    test::WorkflowApp running;
    const QString id = newReport(running);
    DocumentBlockEditScreen* screen = openBlock(running, "/documents/" + id + "/block/conclusion");
    ASSERT_NE(screen, nullptr);
    // The row is only marked as deleted and stays in the table, so its columns can still be read
    // below. Unlike the trigger, this raises no SQL error, and the save must still notice that it
    // stored nothing.
    running.db()->execute("UPDATE documents SET deleted_at = '2026-01-01T00:00:00.000' WHERE id = ?", {id});
    test::typeText(screen->field("conclusion")->editor(), "Ремонт");
    // As with the failing trigger, this marks the end of the attempt; its outcome is read from the
    // indicator and the dirty flag.
    ASSERT_TRUE(test::waitUntil([&] { return !screen->hasPendingSave(); }));
    EXPECT_TRUE(screen->indicator()->failed());
    EXPECT_EQ(screen->indicator()->text(), "Ошибка сохранения");
    EXPECT_EQ(running.snackText(), "Ошибка сохранения");
    EXPECT_EQ(screen->field("conclusion")->text(), "Ремонт");
    EXPECT_TRUE(screen->isDirty());
    EXPECT_TRUE(running.column(id, "conclusion").isNull());
}
