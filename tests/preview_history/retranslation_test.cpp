// A change of interface language while the preview or the history is open: the screen stays the same
// widget, reads its texts in the new language and keeps where the user was.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <latch>

#include "../documents/qstring_printer.h"
#include "../workflow_screens/workflow_app.h"
#include "core/l10n/app_localizations.h"
#include "core/widgets/empty_state.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "features/documents/presentation/documents_history_screen.h"
#include "features/documents/presentation/draft_preview_screen.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/spinner_button.h"
#include "support/screenshot.h"
#include "support/scripted_dialogs.h"

using namespace tobrin;

namespace {

// Gives the preview a client, an object, a conclusion and a defect to show. The client comes first
// because its id goes into the document.
QString filledDefectReport(test::WorkflowApp& running) {
    const QString client = running.repos().directories().save("clients", {{"name", QString("ООО Ромашка")}});
    const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
    running.documents().autosave(id, {{"client_id", client},
                                      {"employee_name", QString("Иванов И.И.")},
                                      {"conclusion", QString("Требуется ремонт")},
                                      {"repair_object_type", QString("hydraulic_pump")},
                                      {"repair_object_name", QString("Насос")}});
    running.repos().defects().save(id, "Трещина корпуса", {}, {}, {}, {}, {});
    return id;
}

}  // namespace

// The preview is re-read while its PDF is being written: the spinning button goes on spinning with the
// new language's text, the body stays scrolled where it was, and the result still arrives.
TEST(Retranslation, ThePreviewSwitchesLanguageInPlaceWhileItsPdfIsWritten) {
    // The low window makes the preview taller than its viewport, which the scroll check further
    // down depends on.
    test::WorkflowApp running(600, 520);
    test::ScriptedDialogs dialogs;
    const QString id = filledDefectReport(running);
    // With a PDF already written, the card starts as current and the button ends as a regenerate
    // button.
    running.repos().pdfLifecycle().generate(id);
    // The preview as the router shows it stays the same page.
    auto* routed = running.open<DraftPreviewScreen>("/documents/" + id + "/preview");
    ASSERT_NE(routed, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return routed->isLoaded(); }));

    // Holds the PDF generation open until the test counts down, so the language can be switched in
    // the middle of it. The generator has to run away from the test's thread, because wait blocks
    // whichever thread calls it.
    std::latch release(1);
    PdfLifecycleService* lifecycle = &running.repos().pdfLifecycle();
    // This second preview is built by hand to receive the blocking generator, while the routed one
    // shows whether the router keeps its page. The QPointer turns null if the screen is destroyed,
    // which is how a replacement would be noticed.
    QPointer<DraftPreviewScreen> screen = new DraftPreviewScreen(
        running.repos(), id, std::nullopt, false,
        [&release, lifecycle](const QString& documentId) {
            release.wait();
            return lifecycle->generate(documentId);
        },
        running.page());
    // The router does not lay out this hand-made child, so it takes the page's size itself before
    // it is shown.
    screen->resize(running.page()->size());
    screen->show();
    ASSERT_TRUE(test::waitUntil([&] { return screen->isLoaded(); }));
    EXPECT_EQ(screen->appBar()->title(), "Проверка черновика");
    EXPECT_EQ(screen->pdfCardTitle()->text(), "Актуальный PDF");
    // Queued before generatePdf, which asks for the confirmation.
    dialogs.confirmNext();  // the warnings about the missing signatures
    screen->generatePdf();
    // The button cannot have finished yet, since the generator is held at the latch.
    ASSERT_TRUE(screen->generateButton()->isBusy());
    EXPECT_EQ(screen->generateButton()->text(), "Сохранение...");
    QScrollBar* bar = screen->findChild<QScrollArea*>()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 200) << "the preview must scroll for this test";
    // Stops 40 short of the end, so both a jump to the top and a jump to the end would change the
    // value: with a maximum of 500 the bar stands at 460.
    bar->setValue(bar->maximum() - 40);
    const int scrolled = bar->value();
    const int loads = screen->loadCount();

    // The checks that follow do not wait, so the new texts must be in place when this call
    // returns.
    running.setEnglish(true);
    ASSERT_EQ(running.current<DraftPreviewScreen>(), routed) << "the page is re-read, not replaced";
    EXPECT_EQ(routed->appBar()->title(), "Draft review");
    ASSERT_FALSE(screen.isNull());
    // The switch has to work from the data the screen already holds; a higher count would mean it
    // went back to the repositories.
    EXPECT_EQ(screen->loadCount(), loads) << "nothing is read again";
    EXPECT_EQ(screen->appBar()->title(), "Draft review");
    EXPECT_EQ(screen->pdfCardTitle()->text(), "Actual PDF");
    EXPECT_EQ(screen->deleteButton()->text(), "Delete draft");
    EXPECT_EQ(screen->createDerivedButton()->idleText(), "Create based on this: Work order");
    // The latch is still closed, so generation must still be under way and the language switch
    // must not have reset the busy state.
    EXPECT_TRUE(screen->generating());
    EXPECT_TRUE(screen->generateButton()->isBusy());
    EXPECT_EQ(screen->generateButton()->text(), "Saving...");
    // The scroll area is looked up again in case the switch rebuilt it, and the position must
    // match in either case.
    EXPECT_EQ(screen->findChild<QScrollArea*>()->verticalScrollBar()->value(), scrolled);
    ASSERT_EQ(screen->blockCards().size(), 7);
    QStringList clientCard;
    // Collects the texts of all labels inside the first card, so the check does not depend on
    // which label holds the heading.
    for (const QLabel* label : screen->blockCards().at(0)->findChildren<QLabel*>()) {
        clientCard << label->text();
    }
    EXPECT_TRUE(clientCard.contains("Client / Customer")) << clientCard.join(" | ").toStdString();

    // Lets the waiting generator go on to the real service.
    release.count_down();
    // Both conditions are needed: the higher count shows that the result led to a fresh read, and
    // the cleared flag shows that the screen left its generating state.
    ASSERT_TRUE(test::waitUntil([&] { return screen->loadCount() > loads && !screen->generating(); }));
    EXPECT_EQ(screen->generateButton()->text(), "Regenerate PDF");
    EXPECT_TRUE(running.snackText().startsWith("PDF generated")) << running.snackText().toStdString();
    // Deleted while the latch still exists, because the screen was given a generator that refers
    // to it. The page would otherwise keep this child until the application goes, after the latch.
    delete screen;
}

// The history keeps its search text, its filters, its scroll position and the document open beside the
// list; the cards are made again in the new language.
TEST(Retranslation, TheHistorySwitchesLanguageInPlaceKeepingFiltersScrollAndSelection) {
    // The wide window leaves room for the open document beside the list.
    test::WorkflowApp running(1280, 700);
    const QString client = running.repos().directories().save("clients", {{"name", QString("ООО Ромашка")}});
    QStringList reports;
    for (int i = 0; i < 30; ++i) {
        // Indices 0, 3, up to 27 become work orders, which makes 10 of them and leaves 20 defect
        // reports, the row count expected below.
        const QString id = running.repos().documentCreation().create(i % 3 == 0 ? DocumentType::workOrder
                                                                                : DocumentType::defectReport);
        running.documents().autosave(id, {{"client_id", client}});
        // Moves the test clock on, so no two documents are made at the same moment.
        running.clock.advanceSeconds(1);
    }
    auto* screen = running.open<DocumentsHistoryScreen>("/documents/history");
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return screen->isLoaded(); }));
    // Typed in lower case to match the client's capitalised name. The documents share that client,
    // so the search alone hides none of them.
    test::typeText(screen->searchField()->lineEdit(), "ромашка");
    screen->typeFilter()->setCurrentIndex(1);  // defect reports
    ASSERT_EQ(screen->model()->rowCount(), 20);
    // Row 12 lies well inside the 20 filtered rows, so a selection that fell back to the first row
    // would be noticed.
    screen->activateRow(12);
    const std::optional<QString> chosen = screen->selectedId();
    ASSERT_TRUE(chosen.has_value());
    QPointer<DraftPreviewScreen> preview = screen->embeddedPreview();
    ASSERT_FALSE(preview.isNull());
    ASSERT_TRUE(test::waitUntil([&] { return preview->isLoaded(); }));
    // Making a row current can itself scroll the list, so the scroll position is set only after
    // this.
    screen->listView()->setCurrentIndex(screen->model()->index(12));
    QScrollBar* bar = screen->listView()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 300) << "the list must scroll for this test";
    bar->setValue(bar->maximum() - 100);
    const int scrolled = bar->value();
    EXPECT_TRUE(screen->model()->entryAt(0).subtitle.startsWith("Дефектная ведомость · ООО Ромашка"))
        << screen->model()->entryAt(0).subtitle.toStdString();
    // Taken before the switch, so the wait below can recognise the reload that brings the
    // translated cards.
    const int loads = screen->loadCount();

    running.setEnglish(true);
    ASSERT_EQ(running.current<DocumentsHistoryScreen>(), screen) << "the screen is re-read, not replaced";
    // The bar, the search label and the filters are checked before the reload is awaited: they
    // change at once, while the cards need a new read.
    EXPECT_EQ(screen->appBar()->title(), "Document history");
    EXPECT_EQ(screen->searchField()->label(), "Search documents");
    EXPECT_EQ(screen->typeFilter()->itemText(0), "All types");
    EXPECT_EQ(screen->statusFilter()->currentText(), "All statuses");
    EXPECT_EQ(screen->resetButton()->text(), "Reset filters");
    // The cards come again in English; until then the list shown stays.
    ASSERT_TRUE(test::waitUntil([&] { return screen->loadCount() > loads; }));
    EXPECT_TRUE(screen->model()->entryAt(0).subtitle.startsWith("Defect report · ООО Ромашка"))
        << screen->model()->entryAt(0).subtitle.toStdString();
    EXPECT_EQ(screen->searchField()->lineEdit()->text(), "ромашка");
    // The filter keeps its position while the text at that position changes language.
    EXPECT_EQ(screen->typeFilter()->currentIndex(), 1);
    EXPECT_EQ(screen->typeFilter()->currentText(), "Defect report");
    EXPECT_EQ(screen->model()->rowCount(), 20);
    // The row count is the same in both languages, so the old scroll value still fits the reloaded
    // list.
    EXPECT_EQ(bar->value(), scrolled);
    EXPECT_EQ(screen->listView()->currentIndex().row(), 12);
    EXPECT_EQ(screen->selectedId(), chosen);
    EXPECT_EQ(screen->embeddedPreview(), preview.data()) << "the open document stays open";
    EXPECT_EQ(preview->appBar()->title(), "Draft review");
    test::saveScreenshot(running.app.get(), "history_1280_switched_to_en");

    // The empty state is made in the language of the moment, and Russian comes back the same way.
    screen->searchField()->lineEdit()->setText("nothing like this");
    ASSERT_NE(screen->emptyState(), nullptr);
    EXPECT_EQ(screen->emptyState()->messageLabel()->text(), "Nothing matches the current filters");
    // The language goes back while the search finds nothing, so the empty state must change its
    // words without a new search. It is fetched again below, not held in a pointer.
    running.setEnglish(false);
    ASSERT_NE(screen->emptyState(), nullptr);
    EXPECT_EQ(screen->emptyState()->messageLabel()->text(),
              AppLocalizations(QLocale(QStringLiteral("ru"))).text("historyFilteredEmpty"));
    EXPECT_EQ(screen->searchField()->lineEdit()->text(), "nothing like this");
    EXPECT_EQ(screen->appBar()->title(), "История документов");
}
