// The draft preview of a work order says what its blocks hold, and the PDF card gives the file's size in
// the interface's language.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>

#include "../workflow_screens/workflow_app.h"
#include "core/l10n/app_localizations.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "features/documents/presentation/draft_preview_screen.h"
#include "features/work_order/data/work_order_repository.h"
#include "platform/widgets/elided_label.h"
#include "support/screenshot.h"

using namespace tobrin;

namespace {

// Goes to the dashboard first, so the preview is never already the page on top when its location
// is opened; the tests call this again for the same document after switching the language. The
// result is null both when no such screen opened and when it did not finish loading in time, so
// callers assert on it before reading any card.
DraftPreviewScreen* openPreview(test::WorkflowApp& running, const QString& id) {
    running.router().go(QStringLiteral("/dashboard"));
    auto* screen = running.open<DraftPreviewScreen>("/documents/" + id + "/preview");
    if (screen == nullptr || !test::waitUntil([&] { return screen->isLoaded(); })) {
        return nullptr;
    }
    // Events still queued when the load ends, such as layout, run before the caller looks at the
    // labels.
    QCoreApplication::processEvents();
    return screen;
}

// The texts a block's card shows on screen, in order.
QStringList shownOnCard(DraftPreviewScreen* screen, const QString& block) {
    QStringList shown;
    // The card is found by its object name, the prefix plus the block's name. A missing card gives
    // an empty list, which fails the callers' comparisons instead of crashing.
    auto* card = screen->findChild<QWidget*>(QStringLiteral("previewBlock_") + block);
    if (card == nullptr) {
        return shown;
    }
    for (QLabel* label : card->findChildren<QLabel*>()) {
        // Asks whether the label would show if the screen did, so a label hidden inside the card
        // is left out without the window itself having to be on display.
        if (label->isVisibleTo(screen) && !label->text().isEmpty()) {
            shown << label->text();
        }
    }
    return shown;
}

void scrollTo(DraftPreviewScreen* screen, QWidget* widget) {
    // A null widget is accepted, so the result of a failed lookup can be passed straight in.
    if (auto* scroll = screen->findChild<QScrollArea*>(); scroll != nullptr && widget != nullptr) {
        scroll->ensureWidgetVisible(widget, 0, 40);
        QCoreApplication::processEvents();
    }
}

// A work order with two operations, the four standard cost lines, one material and one period.
QString filledWorkOrder(test::WorkflowApp& running) {
    // No call below saves a cost line by itself; the four that the first test counts are made by
    // the repositories.
    const QString id = running.repos().documentCreation().create(DocumentType::workOrder);
    WorkOrderRepository& lines = running.repos().workOrders();
    lines.saveOperation({id, std::nullopt, QString("Течь масла"), "Замена уплотнений", QString("2")});
    // This operation leaves out the optional text that the first one has, and both must be
    // counted.
    lines.saveOperation({id, std::nullopt, std::nullopt, "Диагностика", QString("1")});
    lines.saveMaterial({id, std::nullopt, "Фильтр", QString("шт"), QString("1"), QString("950"),
                        QString("950,00"), std::nullopt});
    lines.savePeriod(
        {id, std::nullopt, QString("02.03.2026"), QString("09:00"), QString("12:00"), std::nullopt});
    return id;
}

}  // namespace

TEST(WorkOrderPreview, FilledListBlocksSayHowManyLinesTheyHold) {
    test::WorkflowApp running(1280, 1400);
    const QString id = filledWorkOrder(running);
    // Made once and reused in both languages, since the previews only read it.
    const QString empty = running.repos().documentCreation().create(DocumentType::workOrder);
    const struct {
        bool english;
        QStringList operations, cost, materials, periods, emptyOperations, placeholder;
    } languages[] = {
        {false,
         {"Операций: 2"},
         {"Строк: 4"},
         {"Строк: 1"},
         {"Периодов: 1"},
         {"Операций: 0"},
         {"Откройте для заполнения"}},
        {true,
         {"Operations: 2"},
         {"Rows: 4"},
         {"Rows: 1"},
         {"Periods: 1"},
         {"Operations: 0"},
         {"Open to edit"}},
    };
    for (const auto& language : languages) {
        SCOPED_TRACE(language.english ? "en" : "ru");
        // Set before the preview is opened, so the screen being checked is opened in this
        // language.
        running.setEnglish(language.english);
        DraftPreviewScreen* screen = openPreview(running, id);
        ASSERT_NE(screen, nullptr);
        // The card shows its title, then its summary.
        const auto card = [&](const char* block, const QStringList& summary) {
            SCOPED_TRACE(block);
            const QStringList shown = shownOnCard(screen, QString::fromLatin1(block));
            // Inside a lambda a failed ASSERT leaves only the lambda, so the remaining blocks are
            // still checked. The size of two also rules out extra visible labels, which the
            // comparison of the summary alone would report less clearly.
            ASSERT_EQ(shown.size(), 2) << shown.join(" | ").toStdString();
            EXPECT_EQ(shown.mid(1), summary);
            EXPECT_FALSE(shown.contains(language.placeholder.first()));
        };
        card("workOrderOperations", language.operations);
        card("workOrderCost", language.cost);
        card("workOrderMaterials", language.materials);
        card("workOrderPeriods", language.periods);
        scrollTo(screen, screen->findChild<QWidget*>("previewBlock_workOrderOperations"));
        test::saveScreenshot(running.app.get(),
                             QStringLiteral("work_order_preview_blocks_") + (language.english ? "en" : "ru"));

        // An empty list says so in the same words as the overview.
        screen = openPreview(running, empty);
        // The pointer now names the empty order's preview; the filled one was left on the way
        // through the dashboard and must not be used after that.
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(shownOnCard(screen, "workOrderOperations").mid(1), language.emptyOperations);
    }
}

// The size of the PDF reads in the interface's language: "27,2 КБ" in Russian, "27.2 KB" in English.
TEST(WorkOrderPreview, ThePdfCardGivesTheSizeInTheInterfacesLanguage) {
    test::WorkflowApp running(1280, 1000);
    const QString id = filledWorkOrder(running);
    running.repos().pdfLifecycle().generate(id);
    const QString path = *running.documents().byId(id)->pdfPath;
    const qint64 bytes = QFileInfo(path).size();
    // The expected text is built in kilobytes only, so the file must hold at least 1024 bytes and
    // less than 1024 * 1024.
    ASSERT_GE(bytes, 1024);
    ASSERT_LT(bytes, 1024 * 1024);
    // QString::number writes a decimal point whatever the locale: 27853 bytes give "27.2". The
    // Russian row swaps the point for a comma in a copy, which leaves the string intact for the
    // English row.
    const QString kilobytes = QString::number(static_cast<double>(bytes) / 1024.0, 'f', 1);
    const struct {
        bool english;
        QString line;
    } languages[] = {
        {false, "Размер: " + QString(kilobytes).replace('.', ',') + " КБ"},
        {true, "Size: " + kilobytes + " KB"},
    };
    for (const auto& language : languages) {
        SCOPED_TRACE(language.english ? "en" : "ru");
        running.setEnglish(language.english);
        DraftPreviewScreen* screen = openPreview(running, id);
        ASSERT_NE(screen, nullptr);
        ElidedLabel* subtitle = screen->pdfCardSubtitle();
        ASSERT_NE(subtitle, nullptr);
        // Splitting into lines makes the size match a whole line, not just a part of one.
        const QStringList lines = subtitle->shownText().split('\n');
        EXPECT_TRUE(lines.contains(language.line)) << subtitle->shownText().toStdString();
        if (!language.english) {
            // The lines after the file's path (a temporary folder's random name may hold "KB" itself).
            const QString meta = lines.mid(1).join('\n');
            // The pattern has three alternatives: a number with a decimal point before a unit, or
            // "KB" or "MB" anywhere. "27.2 KB" is caught, while "27,2 КБ" passes because its unit
            // is in Cyrillic letters.
            EXPECT_FALSE(meta.contains(QRegularExpression("\\d\\.\\d [KM]?B|KB|MB"))) << meta.toStdString();
        }
        scrollTo(screen, subtitle);
        test::saveScreenshot(running.app.get(), QStringLiteral("work_order_preview_pdf_card_") +
                                                    (language.english ? "en" : "ru"));
    }
}
