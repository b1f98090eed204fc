// Full forms with logo, lines, signature pictures and photos, kept as page pictures under build/screens
// for a person to look at.

#include <gtest/gtest.h>

#include "pdf_work_order/work_order_fixtures.h"

namespace tobrin::test {
namespace {

// Draws the work order and the act from fixture inputs, reads the resulting PDF back and checks
// it, then turns its pages into pictures. Each test passes the output of renderForm to a
// PdfReader, asserts the page count and only then calls keepPages, because a PDF with no pages
// would go through its loop without a picture or a failure. Picture names count pages from 1 while
// the failure message gives the index from 0, so a failure at 0 concerns "_page1". A failed ASSERT
// in keepPages leaves keepPages alone, and the calling test goes on.
void keepPages(const PdfReader& pdf, const QString& name) {
    for (int page = 0; page < pdf.pageCount(); ++page) {
        const QImage picture = pdf.pageImage(page, 150, QStringLiteral("%1_page%2").arg(name).arg(page + 1));
        ASSERT_FALSE(picture.isNull()) << page;
    }
}

TEST(WorkOrderScreens, FullWorkOrder) {
    const PdfInputs inputs = fullInputs(DocumentType::workOrder);
    const PdfReader pdf(renderForm(inputs));
    ASSERT_TRUE(pdf.isValid());
    ASSERT_EQ(pdf.pageCount(), 3);  // the form, then the appendix over two pages
    // The list is a selection of the printed lines, not all of them: the two priced lines here, 4
    // 800,00 and 12 340,50, give 17 140,50, while the total line reads 52 600,50. The "Лист 1 /
    // Листов 3" footers depend on the page count asserted above, so a fixture that grows by a page
    // changes both.
    EXPECT_TRUE(linesInOrder(pdf, {
                                      QStringLiteral("ЗАКАЗ-НАРЯД"),
                                      QStringLiteral("03.03.2026"),
                                      QStringLiteral("№ WO-2026-000042"),
                                      QStringLiteral("ЗАКАЗЧИК РАБОТ АО «Северная строительная компания»"),
                                      QStringLiteral("ВЛАДЕЛЕЦ МАШИНЫ ООО «Лизинг-Финанс»"),
                                      QStringLiteral("ИСПОЛНИТЕЛЬ РАБОТ ООО «Техносервис»"),
                                      QStringLiteral("Caterpillar"),
                                      QStringLiteral("Информация от клиента"),
                                      QStringLiteral("ТЕХНОЛОГИЧЕСКАЯ ОПЕРАЦИЯ"),
                                      QStringLiteral("Замена пальца и втулок стрелы"),
                                      QStringLiteral("Расчёт стоимости работ"),
                                      QStringLiteral("Выезд специалиста км 120 40,00 4 800,00"),
                                      QStringLiteral("Для выполнения работ требуются запчасти / материалы"),
                                      QStringLiteral("4R-0042 Палец стрелы шт 1 12 340,50 12 340,50"),
                                      QStringLiteral("ИТОГО (в т.ч. НДС) 52 600,50"),
                                      QStringLiteral("Время выполнения работ 04.03.2026 с 09:00 до 18:00. "
                                                     "разборка, дефектовка"),
                                      QStringLiteral("Рекомендуется заменить рукава"),
                                      QStringLiteral("Специалист к работе допущен"),
                                      QStringLiteral("Должность Подпись Расшифровка (ФИО) Дата"),
                                      QStringLiteral("Лист 1 / Листов 3"),
                                      QStringLiteral("Приложение №1. Фотоотчёт"),
                                      QStringLiteral("Лист 2 / Листов 3"),
                                      QStringLiteral("Фотография недоступна"),
                                      QStringLiteral("ph-0004"),
                                      QStringLiteral("Лист 3 / Листов 3"),
                                  }));
    // Logo, three signatures and three photos.
    EXPECT_EQ(pdf.imageCount(), 7);
    // The text and picture checks above are EXPECTs, so the pages are still drawn when one of them
    // fails and the wrong layout can be looked at.
    keepPages(pdf, QStringLiteral("pdf_work_order_full"));
}

// Only the page and picture counts are checked for the act; its wording is compared with nothing
// here. The counts equal the work order's, 3 pages and 7 pictures.
TEST(WorkOrderScreens, FullWorkCompletionAct) {
    const PdfReader pdf(renderForm(fullInputs(DocumentType::workCompletionAct)));
    ASSERT_TRUE(pdf.isValid());
    ASSERT_EQ(pdf.pageCount(), 3);
    EXPECT_EQ(pdf.imageCount(), 7);
    keepPages(pdf, QStringLiteral("pdf_work_completion_act_full"));
}

TEST(WorkOrderScreens, EmptyForms) {
    for (const DocumentType type : {DocumentType::workOrder, DocumentType::workCompletionAct}) {
        const PdfReader pdf(renderForm(emptyInputs(type)));
        // An ASSERT inside the loop ends the whole test, so if the empty work order takes a second
        // page, the act is not drawn either.
        ASSERT_EQ(pdf.pageCount(), 1);
        keepPages(pdf, type == DocumentType::workOrder ? QStringLiteral("pdf_work_order_empty")
                                                       : QStringLiteral("pdf_work_completion_act_empty"));
    }
}

}  // namespace
}  // namespace tobrin::test
