/*
 * Runs the draft preview screen inside a whole test application and checks what it shows, what it
 * writes to the database and where it leads. A test usually prepares a document through the
 * repositories, opens the preview by its route, then clicks buttons or calls the screen's methods.
 * Loads and PDF generation end later on, so the checks wait for a state, and a load counter read
 * before an action tells the reload it causes from the load already there. Dialog answers have to
 * be queued before the call that opens the dialog. Tests that need to stop the generator midway
 * build the screen by hand and pass in a generator that waits on a latch.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <latch>

#include "../documents/qstring_printer.h"
#include "../workflow_screens/workflow_app.h"
#include "core/diagnostics/error_log_queue.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/byte_size.h"
#include "core/navigation/home_shell.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "features/documents/presentation/document_edit_screen.h"
#include "features/documents/presentation/draft_preview_screen.h"
#include "platform/dialogs/dialogs.h"
#include "platform/widgets/elided_label.h"
#include "platform/widgets/spinner_button.h"
#include "support/screenshot.h"
#include "support/scripted_dialogs.h"
#include "tobrin/engine/host_channels.h"

using namespace tobrin;

namespace {

// Opens the route and waits until the load has ended either way, with content or with "not found".
// It returns null when the route gives no preview screen or the wait runs out, so callers assert
// on the pointer first. An unknown document still gives a valid pointer, with showsNotFound()
// true.
DraftPreviewScreen* openPreview(test::WorkflowApp& running, const QString& location) {
    auto* screen = running.open<DraftPreviewScreen>(location);
    if (screen == nullptr ||
        !test::waitUntil([&] { return screen->isLoaded() || screen->showsNotFound(); })) {
        return nullptr;
    }
    return screen;
}

// Waits for the next completed load after `before`.
bool waitForLoad(DraftPreviewScreen* screen, int before) {
    // `before` has to be read ahead of the action that reloads. With before = 1, a screen still
    // showing load 1 does not pass, although isLoaded() may be true for it; load 2 does.
    return test::waitUntil([&] { return screen->loadCount() > before && screen->isLoaded(); });
}

// A defect report with every required block filled and no signature image.
QString filledDefectReport(test::WorkflowApp& running) {
    // The client is saved first because the report refers to it by the id that save() returns.
    const QString client = running.repos().directories().save(
        "clients", {{"name", QString("ООО Ромашка")}, {"inn", QString("7701234567")}});
    const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
    running.documents().autosave(id, {{"client_id", client},
                                      {"employee_name", QString("Иванов И.И.")},
                                      {"conclusion", QString("Требуется ремонт")},
                                      {"repair_object_type", QString("hydraulic_pump")},
                                      {"repair_object_name", QString("Насос")}});
    // The defect goes through its own repository, not through the autosaved fields. Signatures are
    // left out on purpose of the callers: generation then asks its warning question instead of
    // stopping at the required blocks.
    running.repos().defects().save(id, "Трещина корпуса", {}, {}, {}, {}, {});
    return id;
}

// COUNT(*) gives a row even when nothing matches, so a document without generated files yields 0,
// not a null value.
qint64 generatedRows(test::WorkflowApp& running, const QString& id) {
    return running.db()
        ->queryValue("SELECT COUNT(*) FROM generated_files WHERE document_id = ?", {id})
        .toInt64();
}

}  // namespace

// The report is created and left unfilled, so generatePdf() has to stop at its list of required
// blocks, and following a row has to lead to the screen of that block.
TEST(DraftPreview, MissingRequiredBlocksBlockTheGenerationAndEditLeadsToTheBlock) {
    test::WorkflowApp running;
    running.setEnglish(true);
    test::ScriptedDialogs dialogs;
    const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
    DraftPreviewScreen* screen = openPreview(running, "/documents/" + id + "/preview");
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(screen->isLoaded());
    EXPECT_EQ(screen->generateButton()->text(), "Generate PDF");
    // Opening the preview of a report creates its executor and customer signature rows.
    EXPECT_EQ(screen->state()->signatures.size(), 2);

    // The answer is queued before generatePdf(), which consumes it as soon as it asks. Index 0
    // picks the first action, checked below to be "Client / Customer", and that is why the route
    // ends up at the client block.
    dialogs.answerNext(0);  // the first row's Edit
    screen->generatePdf();
    ASSERT_EQ(dialogs.requests().size(), 1);
    const DialogRequest& request = dialogs.requests().at(0);
    EXPECT_EQ(request.kind, DialogRequest::Kind::rowLinks);
    EXPECT_EQ(request.title, "Fill required blocks before PDF");
    EXPECT_EQ(request.message, "Edit");
    EXPECT_EQ(request.actions.first(), "Client / Customer");
    EXPECT_EQ(request.actions.last(), "Cancel");
    // The block's route carries from=preview, so the place the user came from is kept in the
    // address itself.
    EXPECT_EQ(running.router().currentLocation(), "/documents/" + id + "/block/client?from=preview");
    // The dialog comes before any writing: a blocked generation leaves no row behind.
    EXPECT_EQ(generatedRows(running, id), 0);
}

// Goes through the warning question twice: first cancelled on the screen opened by its route, then
// confirmed on a second screen whose generator the test can hold. Holding it gives a fixed moment
// in which the busy state, the worker thread and the repainting can be checked without racing the
// end of the generation.
TEST(DraftPreview, WarningsAskFirstAndContinuingWritesTheCurrentPdfOffTheUiThread) {
    test::WorkflowApp running;
    running.setEnglish(true);
    test::ScriptedDialogs dialogs;
    const QString id = filledDefectReport(running);

    // Cancel in "Recommended data is missing" writes nothing.
    DraftPreviewScreen* screen = openPreview(running, "/documents/" + id + "/preview");
    ASSERT_NE(screen, nullptr);
    // The cancelled question must leave the screen idle at once, so generating() and the row count
    // are checked right after the call, with no wait.
    dialogs.cancelNext();
    screen->generatePdf();
    ASSERT_EQ(dialogs.requests().size(), 1);
    EXPECT_EQ(dialogs.requests().at(0).kind, DialogRequest::Kind::confirm);
    EXPECT_EQ(dialogs.requests().at(0).title, "Recommended data is missing");
    EXPECT_TRUE(dialogs.requests().at(0).message.contains("Signatures"));
    EXPECT_EQ(dialogs.requests().at(0).actions, (QStringList{"Cancel", "Continue without signatures"}));
    EXPECT_FALSE(screen->generating());
    EXPECT_EQ(generatedRows(running, id), 0);

    // The real generator, held on a latch, runs on a worker while the window keeps painting.
    std::latch release(1);
    // The worker writes this and the test thread reads it, hence the atomic. Null means that the
    // generator has not been entered yet.
    std::atomic<Qt::HANDLE> workerThread{nullptr};
    // The pointer is taken here, on the test thread, and captured by value, so the worker does not
    // go through the repositories object to find the service. The latch and the thread id are
    // captured by reference and have to outlive the worker.
    PdfLifecycleService* lifecycle = &running.repos().pdfLifecycle();
    // Built directly rather than through the router, because the generator is a constructor
    // argument.
    auto* held = new DraftPreviewScreen(
        running.repos(), id, std::nullopt, false,
        [&, lifecycle](const QString& documentId) {
            // The thread is recorded before the wait; the other way round, the test could not
            // learn that the worker has started while it is still held.
            workerThread = QThread::currentThreadId();
            release.wait();
            return lifecycle->generate(documentId);
        },
        running.page());
    // Qt sends paint events only to visible widgets with an area, and the count below depends on
    // them.
    held->resize(running.page()->size());
    held->show();
    ASSERT_TRUE(test::waitUntil([&] { return held->isLoaded(); }));
    struct PaintCounter : QObject {
        int paints = 0;
        // Returning false passes the event on to the button, so counting does not change how it
        // draws.
        bool eventFilter(QObject*, QEvent* event) override {
            paints += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter;
    held->generateButton()->installEventFilter(&counter);
    // Confirming stands for "Continue without signatures", the same question that was cancelled
    // above.
    dialogs.confirmNext();
    held->generatePdf();
    // The worker cannot get past the latch yet, so these flags describe a generation that is
    // surely unfinished.
    EXPECT_TRUE(held->generating());
    EXPECT_TRUE(held->generateButton()->isBusy());
    EXPECT_FALSE(held->generateButton()->isEnabled());
    EXPECT_FALSE(held->saveButton()->isBusy()) << "the flags do not block each other";
    EXPECT_TRUE(held->saveButton()->isEnabled());
    ASSERT_TRUE(test::waitUntil([&] { return workerThread.load() != nullptr; }));
    EXPECT_NE(workerThread.load(), QThread::currentThreadId());
    // More than two further paints are asked for: starting from 4, the count has to reach 7. One
    // repaint caused by the switch to the busy look would not be enough, so the animation has to
    // be running.
    const int paintsBefore = counter.paints;
    EXPECT_TRUE(test::waitUntil([&] { return counter.paints > paintsBefore + 2; }, 5000))
        << "the spinning button keeps repainting while the PDF is written";
    // Read while the worker is still held, so the load that follows the generation is sure to
    // count as a new one.
    const int loadsBefore = held->loadCount();
    release.count_down();
    // The test does not call reload() here: the load it waits for is the one the screen starts by
    // itself when the generator returns.
    ASSERT_TRUE(waitForLoad(held, loadsBefore));
    EXPECT_FALSE(held->generating());

    EXPECT_EQ(generatedRows(running, id), 1);
    EXPECT_EQ(running.column(id, "status").toText(), "pdf_generated");
    EXPECT_EQ(running.column(id, "is_pdf_outdated").toInt64(), 0);
    // state() holds the record of the load just awaited, so the path is the one the generation
    // stored. The check on it below expects a folder named by the document's id.
    const QString pdf = *held->state()->record.pdfPath;
    EXPECT_TRUE(QFileInfo(pdf).isFile());
    EXPECT_TRUE(pdf.startsWith(running.dir.filePath("generated/" + id + "/"))) << pdf.toStdString();
    ASSERT_NE(held->pdfCardTitle(), nullptr);
    EXPECT_EQ(held->pdfCardTitle()->text(), "Actual PDF");
    EXPECT_TRUE(held->pdfCardSubtitle()->text().contains("\nGenerated: "));
    EXPECT_TRUE(held->pdfCardSubtitle()->text().contains("\nSize: "));
    // The label depends on there being a current PDF: "Generate PDF" before, "Regenerate PDF" once
    // one exists.
    EXPECT_EQ(held->generateButton()->text(), "Regenerate PDF");
    EXPECT_TRUE(running.snackText().startsWith("PDF generated: ")) << running.snackText().toStdString();
    EXPECT_EQ(dialogs.unscriptedCount(), 0);
    // Deleted by hand while the application, whose repositories the screen was given, still
    // exists.
    delete held;
}

// Deletes the screen while its generator is parked on the latch, then lets the generator finish.
// The file belongs to the document and not to the screen, so its row must still appear, while no
// message about it may be shown.
TEST(DraftPreview, ClosingDuringAGenerationShowsNothingAndCrashesNothing) {
    test::WorkflowApp running;
    test::ScriptedDialogs dialogs;
    const QString id = filledDefectReport(running);
    std::latch release(1);
    std::atomic<bool> started{false};
    PdfLifecycleService* lifecycle = &running.repos().pdfLifecycle();
    // A QPointer becomes null when the screen is deleted, so no dangling pointer is left after the
    // delete below.
    QPointer<DraftPreviewScreen> screen = new DraftPreviewScreen(
        running.repos(), id, std::nullopt, false,
        [&, lifecycle](const QString& documentId) {
            started = true;
            release.wait();
            return lifecycle->generate(documentId);
        },
        running.page());
    ASSERT_TRUE(test::waitUntil([&] { return screen->isLoaded(); }));
    dialogs.confirmNext();
    screen->generatePdf();
    // Without this wait the screen could be deleted before the worker entered the generator, which
    // would be a different case.
    ASSERT_TRUE(test::waitUntil([&] { return started.load(); }));
    // Deletion comes before the latch opens. In the opposite order the generation might end while
    // the screen still exists, and the test would prove nothing.
    delete screen.data();
    release.count_down();
    // The pool has to be idle before the test returns, since the generator uses the latch, the
    // flag and the application's repositories, all of which end with this scope.
    EXPECT_TRUE(test::waitUntil([] { return BackgroundTask::pool()->activeThreadCount() == 0; }));
    // Anything the worker posted to this thread is delivered here, which gives a late message its
    // chance to show up before the check that there is none.
    QCoreApplication::processEvents();
    EXPECT_EQ(generatedRows(running, id), 1) << "the worker finishes its file";
    EXPECT_FALSE(running.snackText().startsWith("PDF")) << running.snackText().toStdString();
}

// Calls the two formatting functions directly, without opening a preview; the application is there
// for its localizations and its temporary folder.
TEST(DraftPreview, SizesAndTheGeneratedLine) {
    // The pairs sit on the edges of the units: 1023 stays in bytes, 1024 becomes 1.0 KB, and 1536
    // / 1024 gives 1.5. The unit is chosen before rounding: 1048575 is one byte short of a
    // megabyte, so it stays in KB, and its 1023.999 rounds to "1024.0 KB".
    const std::pair<qint64, const char*> sizes[] = {
        {0, "0 B"},       {1023, "1023 B"},       {1024, "1.0 KB"},
        {1536, "1.5 KB"}, {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}};
    const AppLocalizations english(QLocale(QLocale::English));
    for (const auto& [bytes, text] : sizes) {
        EXPECT_EQ(formatByteSize(english, bytes), QString(text)) << bytes;
    }
    test::WorkflowApp running;
    running.setEnglish(true);
    const AppLocalizations& l10n = *AppLocalizations::of(running.page());
    DocumentRecord record;
    // The seconds are there to be dropped: 09:26:53 is expected to read 09:26.
    record.pdfGeneratedAt = LocalDateTime::fromParts(2025, 3, 14, 9, 26, 53);
    record.pdfPath = running.dir.filePath("generated/x/none.pdf");
    // No actual generated file: the record's time; a missing file: no size line.
    EXPECT_EQ(DraftPreviewScreen::pdfMeta(
                  l10n, record, {GeneratedFile{"a.pdf", LocalDateTime::fromParts(2024, 1, 1), false}}),
              "Generated: 14.03.2025 09:26");
    // 1536 bytes are written so that the size line can be checked against a known value, 1.5 KB.
    // The file now exists, which is what makes that line appear.
    const QString path = running.dir.writeFile("generated/x/real.pdf", QByteArray(1536, 'x'));
    record.pdfPath = path;
    // With its flag set to true, the generated file's own time, 2 January, wins over the record's
    // 14 March. In the call above the flag was false and the record's time was used.
    EXPECT_EQ(
        DraftPreviewScreen::pdfMeta(
            l10n, record, {GeneratedFile{"b.pdf", LocalDateTime::fromParts(2025, 1, 2, 3, 4, 5, 6), true}}),
        "Generated: 02.01.2025 03:04\nSize: 1.5 KB");
}

// Stored times are ISO text with microseconds. The header has to show them as day, month, year,
// hour and minute, in the same form in both languages.
TEST(DraftPreview, TheHeaderShowsTimesInTheInterfacesFormatNotTheStoredMicroseconds) {
    test::WorkflowApp running;
    const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
    // As a document received from the server stores them: with microseconds.
    running.db()->execute(QStringLiteral("UPDATE documents SET created_at = '2026-03-01T08:05:07.123456', "
                                         "updated_at = '2026-03-02T17:45:59.654321' WHERE id = ?"),
                          {id});
    for (const bool english : {false, true}) {
        running.setEnglish(english);
        DraftPreviewScreen* screen = openPreview(running, "/documents/" + id + "/preview");
        ASSERT_NE(screen, nullptr);
        // The header is looked up by its object name, so renaming that object breaks the test even
        // if the screen looks the same.
        auto* header = screen->findChild<QWidget*>(QStringLiteral("previewHeader"));
        ASSERT_NE(header, nullptr);
        QStringList shown;
        for (QLabel* label : header->findChildren<QLabel*>()) {
            // Hidden labels are skipped: what counts is the text a user can actually see.
            if (label->isVisible()) {
                shown.append(label->text());
            }
        }
        // 08:05:07.123456 on 1 March becomes "01.03.2026 08:05": the seconds and the fraction are
        // cut off, not rounded.
        EXPECT_TRUE(shown.contains(QStringLiteral("01.03.2026 08:05"))) << shown.join(" | ").toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("02.03.2026 17:45"))) << shown.join(" | ").toStdString();
        // The checks above would pass if the raw value stood beside the formatted one, so each
        // visible label is also searched for the ISO form and for the fractions.
        for (const QString& text : shown) {
            EXPECT_FALSE(text.contains(QStringLiteral("2026-03"))) << text.toStdString();
            EXPECT_FALSE(text.contains(QStringLiteral(".123456")) || text.contains(QStringLiteral(".654321")))
                << text.toStdString();
        }
        test::saveScreenshot(running.app.get(),
                             QStringLiteral("preview_header_times_") + (english ? "en" : "ru"));
        // Leaves the preview, so the next language opens it from the same place as the first one
        // did.
        running.router().pop();
    }
}

// Shares a PDF that exists, then removes the file behind the screen's back and presses both
// buttons. The first case must reach the host with the file's path; the second must end in a
// message and not reach the host.
TEST(DraftPreview, OpenAndShareReportAMissingFileAndHandAPresentOneToTheHost) {
    test::WorkflowApp running;
    running.setEnglish(true);
    test::ScriptedDialogs dialogs;
    const QString id = filledDefectReport(running);
    // Generated through the service itself, before the screen opens, so no dialog is involved and
    // the first load already finds the PDF.
    running.repos().pdfLifecycle().generate(id);
    DraftPreviewScreen* screen = openPreview(running, "/documents/" + id + "/preview");
    ASSERT_NE(screen, nullptr);
    const QString pdf = *screen->state()->record.pdfPath;
    // Calls made while the application started are dropped, so that index 0 below is the call of
    // this click.
    running.host.clearCalls();
    QTest::mouseClick(screen->sharePdfButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !running.host.callsOn(host_channels::kShare).isEmpty(); }));
    EXPECT_EQ(
        running.host.callsOn(host_channels::kShare).at(0).arguments.toMap().value("paths").toStringList(),
        QStringList{pdf});

    // Only the file goes; the record keeps its path. The reload is needed because the card still
    // shows what the previous load found.
    ASSERT_TRUE(QFile::remove(pdf));
    const int before = screen->loadCount();
    screen->reload();
    ASSERT_TRUE(waitForLoad(screen, before));
    // For a missing file the card still names the path and the time, but the size is left out,
    // since there is nothing to measure.
    EXPECT_TRUE(screen->pdfCardSubtitle()->text().startsWith(pdf));
    EXPECT_TRUE(screen->pdfCardSubtitle()->text().contains("Generated: "));
    EXPECT_FALSE(screen->pdfCardSubtitle()->text().contains("Size: "));
    running.host.clearCalls();
    // The failure reads in the interface's language, whatever the host or the file system said.
    const std::pair<QPushButton*, QString> failures[] = {
        {screen->openPdfButton(), "Could not open PDF. Try sharing it or regenerate the file."},
        {screen->sharePdfButton(), "Could not share PDF. Check system share options and try again."}};
    for (const auto& [button, text] : failures) {
        QTest::mouseClick(button, Qt::LeftButton);
        // The init capture gives the lambda its own copy, as some compilers reject capturing a
        // structured binding through the default reference.
        ASSERT_TRUE(test::waitUntil([&, text = text] { return running.snackText() == text; }))
            << running.snackText().toStdString();
        // The message is hidden before the next button is pressed, through the host found from the
        // screen and through the one in its window. The void() is needed because both branches of
        // the conditional must have the same type, and hideCurrent() returns nothing.
        SnackBarHost::of(screen) != nullptr ? SnackBarHost::of(screen)->hideCurrent() : void();
        if (SnackBarHost* host = screen->window()->findChild<SnackBarHost*>()) {
            host->hideCurrent();
        }
    }
    // The missing file is noticed before the host is asked: after both presses no channel has
    // received a call.
    EXPECT_TRUE(running.host.calls().isEmpty());
}

// Saving from the preview changes the document's time but not its content, so the PDF made earlier
// has to stay current. The second half checks that Back depends on the `source` in the route.
TEST(DraftPreview, SaveKeepsACurrentPdfCurrentAndBackFollowsTheSource) {
    test::WorkflowApp running;
    running.setEnglish(true);
    const QString id = filledDefectReport(running);
    running.repos().pdfLifecycle().generate(id);
    DraftPreviewScreen* screen = openPreview(running, "/documents/" + id + "/preview?source=history");
    ASSERT_NE(screen, nullptr);
    const QString updatedBefore = running.column(id, "updated_at").toText();
    // The test drives the clock. Without this step the save could store the same time again, and
    // the comparison of updated_at would have nothing to show.
    running.clock.advanceSeconds(5);
    const int before = screen->loadCount();
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForLoad(screen, before));
    EXPECT_EQ(running.snackText(), "Saved");
    EXPECT_NE(running.column(id, "updated_at").toText(), updatedBefore);
    EXPECT_EQ(running.column(id, "is_pdf_outdated").toInt64(), 0);
    EXPECT_EQ(screen->generateButton()->text(), "Regenerate PDF");
    // A null pointer means the warning was not built at all for this load, as opposed to being
    // hidden.
    EXPECT_EQ(screen->outdatedWarning(), nullptr);

    // With source=history Back returns to the history; without a source, as in the second opening,
    // it goes to the editor. The screen has to be fetched again in between, because the first one
    // was left.
    screen->appBar()->backButton()->click();
    EXPECT_EQ(running.router().currentLocation(), "/documents/history");
    screen = openPreview(running, "/documents/" + id + "/preview");
    ASSERT_NE(screen, nullptr);
    screen->appBar()->backButton()->click();
    EXPECT_EQ(running.router().currentLocation(), "/documents/" + id + "/edit");
}

// Covers two states in which the preview cannot offer its usual actions: a PDF older than the
// document's content, and an id that has no document.
TEST(DraftPreview, AnOutdatedPdfReadsOutdatedAndAMissingDocumentOffersAWayBack) {
    test::WorkflowApp running;
    running.setEnglish(true);
    const QString id = filledDefectReport(running);
    running.repos().pdfLifecycle().generate(id);
    // The changed conclusion is what makes the PDF outdated. The Save button alone does not do so.
    running.documents().autosave(id, {{"conclusion", QString("Другое заключение")}});
    DraftPreviewScreen* screen = openPreview(running, "/documents/" + id + "/preview");
    ASSERT_NE(screen, nullptr);
    // An outdated PDF counts as none for the button: it reads "Generate PDF", not "Regenerate
    // PDF".
    EXPECT_EQ(screen->generateButton()->text(), "Generate PDF");
    ASSERT_NE(screen->outdatedWarning(), nullptr);
    EXPECT_EQ(screen->outdatedWarning()->text(), "PDF is outdated after document changes");
    EXPECT_EQ(screen->pdfCardTitle()->text(), "Outdated PDF");
    // The reason and the disabled Send button go together: when sending is not possible, the card
    // says why.
    ASSERT_NE(screen->approvalReason(), nullptr);
    EXPECT_FALSE(screen->sendButton()->isEnabled());

    DraftPreviewScreen* missing = openPreview(running, "/documents/no-such-id/preview");
    ASSERT_NE(missing, nullptr);
    EXPECT_TRUE(missing->showsNotFound());
    // At least one label is present, so the missing document does not leave an empty page.
    EXPECT_NE(missing->findChild<QLabel*>(), nullptr);
}

// Follows a document through its chain: a defect report leads to a work order that remembers its
// parent, and a work completion act leads nowhere further. The report is then deleted, which also
// checks the page the user lands on.
TEST(DraftPreview, CreateBasedOnOpensTheNextDocumentAndDeleteLeavesForTheHistory) {
    test::WorkflowApp running;
    running.setEnglish(true);
    test::ScriptedDialogs dialogs;
    const QString id = filledDefectReport(running);
    DraftPreviewScreen* screen = openPreview(running, "/documents/" + id + "/preview");
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->createDerivedButton(), nullptr);
    EXPECT_EQ(screen->createDerivedButton()->text(), "Create based on this: Work order");
    // Copied before createDerived() leaves this screen, since the label of the new document is
    // later compared with it.
    const QString number = screen->state()->record.documentNumber;
    screen->createDerived();
    // The route still ends in "/preview" at this point, so the wait cannot be met before the new
    // document's editor opens.
    ASSERT_TRUE(test::waitUntil([&] { return running.router().currentLocation().endsWith("/edit"); }));
    const QString location = running.router().currentLocation();
    // The route begins with the separator, so field 0 is empty, field 1 is "documents" and field 2
    // is the id.
    const QString newId = location.section('/', 2, 2);
    EXPECT_NE(newId, id);
    EXPECT_EQ(running.column(newId, "document_type").toText(), "work_order");
    EXPECT_EQ(running.column(newId, "parent_document_id").toText(), id);
    DraftPreviewScreen* derived = openPreview(running, "/documents/" + newId + "/preview");
    ASSERT_NE(derived, nullptr);
    ASSERT_NE(derived->createdFromLabel(), nullptr);
    EXPECT_EQ(derived->createdFromLabel()->text(),
              "Created from: Defect report " + number + " (provisional)");

    // A work completion act ends the chain.
    const QString act = running.repos().documentCreation().create(DocumentType::workCompletionAct);
    DraftPreviewScreen* actPreview = openPreview(running, "/documents/" + act + "/preview");
    ASSERT_NE(actPreview, nullptr);
    EXPECT_EQ(actPreview->createDerivedButton(), nullptr);

    // Cancel keeps the document; Delete removes it and goes to the history.
    screen = openPreview(running, "/documents/" + id + "/preview");
    ASSERT_NE(screen, nullptr);
    // deleteDraft() asks first, so each call needs its answer queued: the cancelled one leaves the
    // document in place, the confirmed one removes it.
    dialogs.cancelNext();
    screen->deleteDraft();
    EXPECT_TRUE(running.documents().byId(id).has_value());
    dialogs.confirmNext();
    screen->deleteDraft();
    EXPECT_EQ(dialogs.requests().last().title, "Delete record?");
    ASSERT_TRUE(test::waitUntil([&] { return running.router().currentLocation() == "/dashboard?tab=history"; }));
    EXPECT_FALSE(running.documents().byId(id).has_value());
    EXPECT_EQ(running.snackText(), "Draft deleted");
    // The history the user lands on keeps the side rail of the home screen, on its history entry.
    auto* shell = qobject_cast<HomeShell*>(running.router().currentPage());
    // qobject_cast gives null when the current page is of another type, so this also checks that
    // the route opened the home screen.
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(shell->selectedTab(), NavTab::history);
    // The shell arranges its rail once it is laid out in the window.
    ASSERT_TRUE(test::waitUntil([&] { return shell->navigation() != nullptr && shell->navigation()->isVisible(); }));
    EXPECT_NE(shell->navigation()->form(), NavigationBar::Form::bottomBar);
    EXPECT_TRUE(shell->content(NavTab::history) != nullptr && shell->content(NavTab::history)->isVisible());
    test::saveScreenshot(running.app.get(), QStringLiteral("preview_deleted_history_rail_en"));
}

// Makes the database refuse the deletion and checks every trace of the failure: the message, the
// unchanged route, the usable button and one entry in the error log.
TEST(DraftPreview, AFailedDeletionIsLoggedShownAndTheScreenStays) {
    test::WorkflowApp running;
    running.setEnglish(true);
    test::ScriptedDialogs dialogs;
    const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
    DraftPreviewScreen* screen = openPreview(running, "/documents/" + id + "/preview");
    ASSERT_NE(screen, nullptr);
    // The trigger aborts updates of the documents table, and its message is the text looked for on
    // the screen below. It is created after the preview has loaded, so opening is not affected.
    running.db()->execute(
        "CREATE TRIGGER fail_document_update BEFORE UPDATE ON documents "
        "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    // The screen reloads after a failed deletion too, and that load marks the moment when the
    // failure has been handled.
    const int before = screen->loadCount();
    dialogs.confirmNext();
    screen->deleteDraft();
    ASSERT_TRUE(waitForLoad(screen, before));
    EXPECT_TRUE(running.snackText().contains("disk I/O error")) << running.snackText().toStdString();
    EXPECT_EQ(running.router().currentLocation(), "/documents/" + id + "/preview");
    EXPECT_TRUE(screen->deleteButton()->isEnabled());
    running.repos().errorLogQueue().waitForIdle();  // the entry is written off the UI thread
    EXPECT_EQ(
        running.db()->queryValue("SELECT COUNT(*) FROM error_logs WHERE screen = 'draft_preview'").toInt64(),
        1);
}

// A report made before its signing parties were (no signature rows): its preview shows them as they would
// be made and writes none, however often it is opened.
TEST(DraftPreview, AReportWithoutPartyRowsOpensWithoutWritingThem) {
    test::WorkflowApp running;
    // Created through the document store instead of the creation service, so no signature rows
    // come with it.
    const QString id = running.documents().create(DocumentType::defectReport, std::nullopt,
                                                  {{"employee_name", QString("Иванов И.И.")}});
    const auto count = [&](const char* sql) {
        return running.db()->queryValue(QString::fromLatin1(sql)).toInt64();
    };
    // Creating the document may queue entries for sync by itself, so the count is taken afterwards
    // and only a difference would matter.
    const qint64 queued = count("SELECT COUNT(*) FROM sync_outbox");
    // Opened twice, so that a write made only on a repeated opening would show as well.
    for (int opened = 0; opened < 2; ++opened) {
        DraftPreviewScreen* screen = openPreview(running, "/documents/" + id + "/preview");
        ASSERT_NE(screen, nullptr);
        ASSERT_TRUE(screen->isLoaded());
        running.settle();
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM signatures"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), queued);
}

// Takes pictures in each theme and language, with a new application per combination, so no
// document or message carries over from one to the next. The filled report is shown as a draft,
// with a current PDF and with an outdated one; both generation dialogs follow.
TEST(DraftPreview, Screenshots) {
    for (const bool dark : {false, true}) {
        for (const bool english : {false, true}) {
            test::WorkflowApp running(600, 1100);
            running.setEnglish(english);
            running.setDark(dark);
            const QString suffix = QString(english ? "_en" : "_ru") + (dark ? "_dark" : "_light");
            const QString draft = filledDefectReport(running);
            DraftPreviewScreen* screen = openPreview(running, "/documents/" + draft + "/preview");
            ASSERT_NE(screen, nullptr);
            test::saveScreenshot(running.app.get(), "preview_draft" + suffix);
            running.repos().pdfLifecycle().generate(draft);
            // The status is written straight to the database, with no server involved, so the open
            // screen learns of it only through the reload.
            running.db()->execute("UPDATE documents SET agreement_status = 'pending' WHERE id = ?", {draft});
            int before = screen->loadCount();
            screen->reload();
            ASSERT_TRUE(waitForLoad(screen, before));
            // The scroll bar limits the value to its maximum, so any number larger than the
            // content scrolls to the end.
            screen->findChild<QScrollArea*>()->verticalScrollBar()->setValue(100000);
            test::saveScreenshot(running.app.get(), "preview_current_pdf" + suffix);
            running.documents().autosave(draft, {{"conclusion", QString("Изменено")}});
            before = screen->loadCount();
            screen->reload();
            ASSERT_TRUE(waitForLoad(screen, before));
            screen->findChild<QScrollArea*>()->verticalScrollBar()->setValue(100000);
            test::saveScreenshot(running.app.get(), "preview_outdated_pdf" + suffix);

            // Both dialogs as drawn: the blocking one over a fresh report, the warnings over the filled one.
            const auto shootAndClose = [&](const QString& name) {
                // Started before generatePdf(), so that it can fire while the dialog is up. The
                // name is captured by value because the parameter is gone by the time the timer
                // fires; with no dialog open the callback does nothing.
                QTimer::singleShot(200, [&running, name] {
                    if (QWidget* card = Dialogs::openDialog()) {
                        test::saveScreenshot(running.app.get(), name);
                        // The click closes the dialog after the picture is taken; otherwise it
                        // would stay over the next steps.
                        card->findChildren<QPushButton*>().first()->click();
                    }
                });
            };
            shootAndClose("preview_dialog_warnings" + suffix);
            screen->generatePdf();
            // Nothing is filled in here, so generatePdf() reaches the dialog of required blocks,
            // not the warnings.
            const QString empty = running.repos().documentCreation().create(DocumentType::inspectionAct);
            screen = openPreview(running, "/documents/" + empty + "/preview");
            ASSERT_NE(screen, nullptr);
            shootAndClose("preview_dialog_required" + suffix);
            screen->generatePdf();
        }
    }
}
