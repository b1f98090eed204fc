/*
 * Drives the draft preview and the document history in a running test application and checks what
 * a user reads on their cards: how a long PDF path is cut, where the page stays scrolled after a
 * PDF is generated, which labels and lines the history shows, and which words an agreement status
 * becomes. Three of the four tests start from the same prepared defect report, with a client, an
 * object and one defect. The screens are opened by path and handed to a test once they report
 * being loaded. The checks read laid-out text and geometry, so the window size is part of the
 * layout cases.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

#include "../workflow_screens/workflow_app.h"
#include "core/l10n/app_localizations.h"
#include "core/widgets/empty_state.h"
#include "core/widgets/status_chips.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "features/documents/presentation/documents_history_screen.h"
#include "features/documents/presentation/draft_preview_screen.h"
#include "platform/widgets/elided_label.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/spinner_button.h"
#include "support/screenshot.h"
#include "support/scripted_dialogs.h"

using namespace tobrin;

namespace {

// The client is saved first because the document refers to it by the id that save returns. The PDF
// is left to the tests, which may still change the report before generating it.
QString filledDefectReport(test::WorkflowApp& running) {
    const QString client = running.repos().directories().save(
        "clients", {{"name", QString("ООО Ромашка")}, {"inn", QString("7701234567")}});
    const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
    running.documents().autosave(id, {{"client_id", client},
                                      {"employee_name", QString("Иванов И.И.")},
                                      {"conclusion", QString("Требуется ремонт")},
                                      {"repair_object_type", QString("hydraulic_pump")},
                                      {"repair_object_name", QString("Насос")}});
    running.repos().defects().save(id, "Трещина корпуса", {}, {}, {}, {}, {});
    return id;
}

// Returns null when the path leads to another page or the load does not finish in time, so callers
// assert on the result before using it.
DraftPreviewScreen* openPreview(test::WorkflowApp& running, const QString& id) {
    auto* screen = running.open<DraftPreviewScreen>("/documents/" + id + "/preview");
    if (screen == nullptr || !test::waitUntil([&] { return screen->isLoaded(); })) {
        return nullptr;
    }
    return screen;
}

// Follows the same contract as openPreview: a non-null result is a history that has finished
// loading.
DocumentsHistoryScreen* openHistory(test::WorkflowApp& running) {
    auto* screen = running.open<DocumentsHistoryScreen>("/documents/history");
    if (screen == nullptr || !test::waitUntil([&] { return screen->isLoaded(); })) {
        return nullptr;
    }
    return screen;
}

}  // namespace

TEST(ReadableCards, ThePdfCardCutsItsPathInTheMiddleAtTheCardsWidth) {
    // The application is made inside the loop, so the second width starts with a report and a PDF
    // of its own.
    for (int width : {600, 1280}) {
        test::WorkflowApp running(width, 900);
        const QString id = filledDefectReport(running);
        running.repos().pdfLifecycle().generate(id);
        DraftPreviewScreen* screen = openPreview(running, id);
        ASSERT_NE(screen, nullptr);
        // Lets queued layout work run first, because the checks below compare text widths with the
        // label's real geometry.
        QCoreApplication::processEvents();
        // The optional is read without a check: the PDF has to be generated before the preview
        // loads its record.
        const QString path = *screen->state()->record.pdfPath;
        ElidedLabel* subtitle = screen->pdfCardSubtitle();
        ASSERT_NE(subtitle, nullptr);
        const QStringList lines = subtitle->shownText().split('\n');
        ASSERT_GE(lines.size(), 2);
        // One line for the path, whatever its length: when it is too long for the card, its middle is
        // cut, so the folder's start and the file name stay.
        const QString shownPath = lines.first();
        // The test measures the path in the label's own font to decide which form to expect, since
        // the path's length is not fixed. In the wide window either branch may apply.
        if (subtitle->fontMetrics().horizontalAdvance(path) <= subtitle->contentsRect().width()) {
            EXPECT_EQ(shownPath, path);
        } else {
            // U+2026 is the ellipsis. The first 4 and the last 8 characters must survive the cut:
            // of a path ending in report_1.pdf, at least rt_1.pdf stays readable.
            EXPECT_TRUE(shownPath.contains(QChar(0x2026))) << shownPath.toStdString();
            EXPECT_TRUE(shownPath.startsWith(path.left(4))) << shownPath.toStdString();
            EXPECT_TRUE(shownPath.endsWith(path.right(8))) << shownPath.toStdString();
        }
        // At 600 the left side is false, so the path must really have been cut; at 1280 it is true
        // and nothing more is asked. Without this the narrow case could pass through the uncut
        // branch above.
        EXPECT_TRUE(width > 700 || shownPath != path) << "a narrow card shows the whole path";
        for (const QString& line : lines) {
            EXPECT_LE(subtitle->fontMetrics().horizontalAdvance(line), subtitle->contentsRect().width());
        }
        // The tooltip is where the full path remains readable after the cut.
        EXPECT_EQ(subtitle->toolTip(), path);
        // Nothing wider than the window: the list never scrolls sideways.
        EXPECT_LE(subtitle->mapTo(screen, QPoint(subtitle->width(), 0)).x(), screen->width());
    }
}

TEST(ReadableCards, GeneratingAPdfKeepsThePreviewWhereTheUserWas) {
    test::WorkflowApp running(1280, 700);
    test::ScriptedDialogs dialogs;
    // The answer is queued before the click, so it is ready when the confirmation is asked for.
    dialogs.confirmNext();  // continue without signatures
    const QString id = filledDefectReport(running);
    DraftPreviewScreen* screen = openPreview(running, id);
    ASSERT_NE(screen, nullptr);
    QScrollBar* bar = screen->scrollArea()->verticalScrollBar();
    // A range above 200 makes the position set next a real scroll: a maximum of 300 gives 260, far
    // from the top where a rebuilt page would start.
    ASSERT_TRUE(test::waitUntil([&] { return bar->maximum() > 200; }));
    bar->setValue(bar->maximum() - 40);
    const int place = bar->value();
    // The page already counts as loaded here, so only a higher load count can tell the reload
    // after generating from the first load.
    const int before = screen->loadCount();
    QTest::mouseClick(screen->generateButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return screen->loadCount() > before && screen->isLoaded(); }, 30000));
    ASSERT_NE(screen->pdfCardSubtitle(), nullptr);
    // The bar is fetched from the screen again, so the check does not rest on the pointer taken
    // before the reload.
    EXPECT_EQ(screen->scrollArea()->verticalScrollBar()->value(), place);
}

TEST(ReadableCards, HistoryFiltersCarryTheirLabelsAndCardsTheirLines) {
    test::WorkflowApp running(600, 900);
    const QString id = filledDefectReport(running);
    // Saved before the PDF is generated, so the PDF is made from the final fields and the card is
    // expected to call it current.
    running.documents().autosave(id, {{"agreement_status", QString("disagreed")}});
    running.repos().pdfLifecycle().generate(id);
    DocumentsHistoryScreen* screen = openHistory(running);
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->model()->rowCount(), 1);
    EXPECT_EQ(screen->typeFieldLabel()->text(), "Документ");
    EXPECT_EQ(screen->statusFieldLabel()->text(), "Статус");
    EXPECT_TRUE(screen->typeFieldLabel()->isVisible());
    EXPECT_TRUE(screen->statusFieldLabel()->isVisible());
    // The label stands above its box.
    EXPECT_LT(screen->typeFieldLabel()->mapTo(screen, QPoint(0, 0)).y(),
              screen->typeFilter()->mapTo(screen, QPoint(0, 0)).y());
    // Type and client, the object, the PDF's state: each a line of its own.
    EXPECT_EQ(screen->model()->entryAt(0).subtitle.split('\n'),
              (QStringList{"Дефектная ведомость · ООО Ромашка", "Гидронасос — Насос", "Актуальный PDF"}))
        << screen->model()->entryAt(0).subtitle.toStdString();

    // The language changes while the history is open, and the labels are read through the same
    // screen pointer without waiting.
    running.setEnglish(true);
    EXPECT_EQ(screen->typeFieldLabel()->text(), "Document");
    EXPECT_EQ(screen->statusFieldLabel()->text(), "Status");

    // A search that finds nothing says so with the search-off sign.
    screen->searchField()->lineEdit()->setText("нет такого");
    // There is no wait after the text is set: the filter and the empty state must be in place when
    // setText returns.
    ASSERT_NE(screen->emptyState(), nullptr);
    EXPECT_EQ(screen->emptyState()->disc()->icon(), AppIcon::searchOff);
}

TEST(ReadableCards, AgreementPillsReadTheLocalisedWordsEverywhere) {
    test::WorkflowApp running;
    const auto l10n = AppLocalizations::find(running.app.get());
    ASSERT_NE(l10n, nullptr);
    // A status of blanks gives no label at all, and a status outside the known words is shown as
    // it is stored.
    const std::pair<QString, std::optional<QString>> cases[] = {
        {"agreed", "Согласен"},     {"disagreed", "Не согласен"}, {"pending", "На согласовании"},
        {"approved", "Согласован"}, {"  ", std::nullopt},         {"custom", "custom"},
    };
    for (const auto& [status, label] : cases) {
        EXPECT_EQ(agreementChipLabel(*l10n, status), label) << status.toStdString();
    }
}
