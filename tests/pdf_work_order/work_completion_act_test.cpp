// The work completion act rendered to a real PDF and read back with poppler.

#include <gtest/gtest.h>

#include "../documents/qstring_printer.h"
#include "pdf_work_order/work_order_fixtures.h"

namespace tobrin::test {
namespace {

// Uses EXPECT because the ASSERT macros need a function that returns void. An invalid PDF is
// reported here and the calling test goes on.
PdfReader renderedAct(const PdfInputs& inputs) {
    PdfReader pdf(renderForm(inputs));
    EXPECT_TRUE(pdf.isValid());
    return pdf;
}

TEST(WorkCompletionAct, FlagsReadYesOrNo) {
    // Yes is read from "YES", "Да", "1" and "true", with case and outer spaces ignored; "нет",
    // "0", an empty string and an unset field all print "Нет". The two flags differ in every case,
    // so a swap of the fields would show.
    const struct {
        std::optional<QString> warranty;
        std::optional<QString> paid;
        bool warrantyYes;
        bool paidYes;
    } cases[] = {
        {QStringLiteral("  YES "), std::nullopt, true, false},
        {QStringLiteral("нет"), QStringLiteral("Да"), false, true},
        {QStringLiteral("0"), QStringLiteral("1"), false, true},
        {QStringLiteral("true"), QString(), true, false},
    };
    for (const auto& c : cases) {
        PdfInputs inputs = emptyInputs(DocumentType::workCompletionAct);
        inputs.record.actWarrantyWork = c.warranty;
        inputs.record.actPaidWork = c.paid;
        const PdfReader pdf = renderedAct(inputs);
        const PdfTextBox warranty = pdf.first(QStringLiteral("Гарантийные"));
        const PdfTextBox paid = pdf.first(QStringLiteral("Возмездные"));
        ASSERT_EQ(warranty.page, 0);
        const std::vector<PdfTextBox> yes = pdf.find(QStringLiteral("Да"), 0);
        const std::vector<PdfTextBox> no = pdf.find(QStringLiteral("Нет"), 0);
        // One value for each of the two flags: the sum catches a value that is missing or printed
        // twice before the lookups below rely on position.
        ASSERT_EQ(yes.size() + no.size(), 2u) << c.warranty.value_or("<none>").toStdString();
        // Each value stands right of its label, within the label's flag table.
        const auto valueOf = [&](const PdfTextBox& label, double nextTop) {
            for (const auto* list : {&yes, &no}) {
                for (const PdfTextBox& box : *list) {
                    // The value must start right of the label, no more than 4 pt above the label's
                    // top, and end before nextTop. This keeps the value of the paid flag from
                    // being taken for that of the warranty flag above it.
                    if (box.rect.left() > label.rect.right() && box.rect.top() >= label.rect.top() - 4 &&
                        box.rect.bottom() <= nextTop) {
                        return box.text;
                    }
                }
            }
            // An empty result equals neither "Да" nor "Нет", so a value out of place fails the
            // comparison.
            return QString();
        };
        EXPECT_EQ(valueOf(warranty, paid.rect.top()),
                  c.warrantyYes ? QStringLiteral("Да") : QStringLiteral("Нет"));
        // No label follows that could serve as the lower limit, so 20 pt under the label closes
        // the area.
        EXPECT_EQ(valueOf(paid, paid.rect.bottom() + 20),
                  c.paidYes ? QStringLiteral("Да") : QStringLiteral("Нет"));
    }
}

TEST(WorkCompletionAct, MissingDatesPrintDashes) {
    PdfInputs inputs = emptyInputs(DocumentType::workCompletionAct);
    const PdfReader pdf = renderedAct(inputs);
    const QString text = plainText(pdf);
    // The words around the missing dates stay, and a dash fills each end of the period.
    EXPECT_TRUE(text.contains(QStringLiteral("Гарантийный период: с — до —"))) << text.toStdString();
    // The commissioning date is the exception: when unset it prints no dash, so the next label
    // follows its colon directly.
    EXPECT_TRUE(text.contains(QStringLiteral("Дата ввода в эксплуатацию: Гарантийный")));
    // One dash under each of the three header dates, in the header's last column.
    int headerDashes = 0;
    const PdfTextBox period = pdf.first(QStringLiteral("Гарантийный"));
    for (const PdfTextBox& dash : pdf.find(QStringLiteral("—"), 0)) {
        // Leaves out the dashes of the warranty period, which stand on the line of "Гарантийный"
        // and not above it; with them the count would be higher than three.
        if (dash.rect.bottom() < period.rect.top()) {
            // 539.28 is the A4 width of 595.28 less two margins of 28, so the last column starts
            // at 28 + 442.21 = 470.21 pt.
            EXPECT_GT(dash.rect.left(), 28 + 0.82 * 539.28);
            ++headerDashes;
        }
    }
    EXPECT_EQ(headerDashes, 3);

    // A date typed and cleared again is stored blank: it prints the dash too.
    const double headerColumn = 28 + 0.82 * (pdf::kA4Width - 56);
    // Both strings are present values, unlike the unset fields above, so they test that blank text
    // is treated as no date.
    for (const QString& blank : {QString(""), QString("   ")}) {
        PdfInputs cleared = emptyInputs(DocumentType::workCompletionAct);
        cleared.record.workOrderRequestDate = blank;
        cleared.record.actStartDate = blank;
        cleared.record.actEndDate = QStringLiteral("03.03.2026");
        const PdfReader clearedPdf = renderedAct(cleared);
        const PdfTextBox customer = clearedPdf.first(QStringLiteral("ЗАКАЗЧИК"));
        // The area is the last header column, from the top margin of 28 down to the top of
        // "ЗАКАЗЧИК", where the next block begins. Reading only there ties each dash to its own
        // label, and the filled end date shows that a real date is not replaced.
        EXPECT_EQ(textIn(clearedPdf, 0,
                         QRectF(headerColumn, 28, pdf::kA4Width - 28 - headerColumn, customer.rect.top() - 28)),
                  QStringLiteral("Дата заявки: — Дата начала работ: — Дата окончания работ: 03.03.2026"))
            << "stored as \"" << blank.toStdString() << "\"";
    }

    // Fills the inputs that were empty at the start of the test. Spaces around the commissioning
    // date and the start of the period must be trimmed, while the end of the period, made of
    // spaces, still prints a dash.
    inputs.record.workOrderRequestDate = QStringLiteral("01.03.2026");
    inputs.record.actStartDate = QStringLiteral("02.03.2026");
    inputs.record.actEndDate = QStringLiteral("03.03.2026");
    inputs.record.actCommissioningDate = QStringLiteral(" 10.10.2020 ");
    inputs.record.actWarrantyPeriodFrom = QStringLiteral(" 10.10.2020");
    inputs.record.actWarrantyPeriodTo = QStringLiteral("   ");
    const PdfReader filledPdf = renderedAct(inputs);
    const double lastColumn = 28 + 0.82 * (pdf::kA4Width - 56);
    const PdfTextBox parties = filledPdf.first(QStringLiteral("ЗАКАЗЧИК"));
    EXPECT_EQ(textIn(filledPdf, 0,
                     QRectF(lastColumn, 28, pdf::kA4Width - 28 - lastColumn, parties.rect.top() - 28)),
              QStringLiteral(
                  "Дата заявки: 01.03.2026 Дата начала работ: 02.03.2026 Дата окончания работ: 03.03.2026"));
    const QString filled = plainText(filledPdf);
    EXPECT_TRUE(filled.contains(
        QStringLiteral("Дата ввода в эксплуатацию: 10.10.2020 Гарантийный период: с 10.10.2020 до —")));
}

TEST(WorkCompletionAct, SignatureCellsWithAndWithoutPictureAndDate) {
    PdfInputs inputs = emptyInputs(DocumentType::workCompletionAct);
    // The roles "contractor" and "executor" both belong to the executor's side, which has one
    // cell; here the signer listed first gets it and the second is not printed. The client's
    // position is blank, so the name must stand without a comma before it.
    inputs.signatures = {
        signature(QStringLiteral("e1"), QStringLiteral("contractor"), QStringLiteral("Сидоров П. А."),
                  QStringLiteral(" Инженер "), LocalDateTime::fromParts(2026, 3, 5, 10, 0)),
        signature(QStringLiteral("e2"), QStringLiteral("executor"), QStringLiteral("Второй")),
        signature(QStringLiteral("c1"), QStringLiteral("client"), QStringLiteral("Громов А. Н."),
                  QStringLiteral("  ")),
    };
    // The picture is found by the key "e1", the same one the first signature carries.
    inputs.signatureImages.insert(QStringLiteral("e1"), pdfImage(signaturePng(7)));
    const PdfReader pdf = renderedAct(inputs);
    const QString text = plainText(pdf);

    // Three equal columns: executor, customer, owner.
    const double column = (pdf::kA4Width - 56) / 3;
    const PdfTextBox persons = pdf.first(QStringLiteral("Представитель"));
    const PdfTextBox signHere = pdf.first(QStringLiteral("Подпись:"));
    ASSERT_GE(persons.page, 0);
    const auto personCell = [&](int i) {
        // The area starts 1 pt above the "Представитель" line and ends 1 pt above "Подпись:",
        // which takes in wrapped names but not the signature row. That label comes from another
        // column than the executor's, whose picture replaces it, so this relies on the three cells
        // sharing a row.
        return textIn(pdf, persons.page,
                      QRectF(28 + i * column, persons.rect.top() - 1, column,
                             signHere.rect.top() - persons.rect.top()));
    };
    EXPECT_EQ(personCell(0), QStringLiteral("Представитель исполнителя: Инженер, Сидоров П. А."));
    EXPECT_EQ(personCell(1), QStringLiteral("Представитель заказчика: Громов А. Н."));
    // Nobody signed for the owner, yet the cell keeps its label so that it can be filled in by
    // hand.
    EXPECT_EQ(personCell(2), QStringLiteral("Представитель владельца:"));
    EXPECT_FALSE(text.contains(QStringLiteral("Второй")));
    // The executor's picture replaces "Подпись:"; the two others read "Подпись:".
    EXPECT_EQ(pdf.find(QStringLiteral("Подпись:")).size(), 2u);
    EXPECT_EQ(pdf.imageCount(), 1);
    // Only the executor signed at a time: the other two date cells read "Дата: " and nothing after.
    const std::vector<PdfTextBox> dates = pdf.find(QStringLiteral("Дата:"));
    // front() needs a box to exist, and the indexing further down needs all three, hence an ASSERT
    // before each use.
    ASSERT_FALSE(dates.empty());
    // The signing time of 10:00 is left out; the day alone is printed.
    EXPECT_EQ(lineOf(pdf, dates.front()), QStringLiteral("Дата: 05.03.2026 Дата: Дата:"));
    ASSERT_EQ(dates.size(), 3u);
    // Growing left edges show three cells side by side, in the order of the columns.
    EXPECT_LT(dates[0].rect.left(), dates[1].rect.left());
    EXPECT_LT(dates[1].rect.left(), dates[2].rect.left());
}

TEST(WorkCompletionAct, BlocksInTheirOrder) {
    const PdfReader pdf = renderedAct(fullInputs(DocumentType::workCompletionAct));
    // The expected texts run from the title through parties, machine, work, costs and total to the
    // signatures and the photo appendix, so a block that moves past its neighbour fails here.
    EXPECT_TRUE(
        linesInOrder(pdf, {
                              QStringLiteral("АКТ ВЫПОЛНЕННЫХ"),
                              QStringLiteral("№ AC-2026-000017"),
                              QStringLiteral("ЗАКАЗЧИК РАБОТ АО «Северная строительная компания»"),
                              QStringLiteral("Сидоров П. А. Контактные данные +7 912 345-67-89"),
                              QStringLiteral("МАРКА"),
                              QStringLiteral("Дата ввода в эксплуатацию: 12.05.2021 Гарантийный период: с "
                                             "12.05.2021 до 12.05.2023"),
                              QStringLiteral("Информация от клиента"),
                              QStringLiteral("Выполненные работы"),
                              QStringLiteral("Расчёт стоимости работ"),
                              QStringLiteral("Использованные при выполнении работ запчасти / материалы и "
                                             "пр. затраты Исполнителя"),
                              QStringLiteral("ИТОГО (в т.ч. НДС) 52 600,50"),
                              QStringLiteral("Примечание / Рекомендации / Заключение / Замечания"),
                              QStringLiteral("Работы выполнены полностью."),
                              QStringLiteral("Работы выполнил"),
                              QStringLiteral("Приложение №1. Фотоотчёт"),
                          }));
    const QString text = plainText(pdf);
    // The list above names what must be present and cannot show what is extra. The work order is
    // rendered through the same renderForm, so its title and its operations heading are checked to
    // be absent.
    EXPECT_FALSE(text.contains(QStringLiteral("ЗАКАЗ-НАРЯД")));
    EXPECT_FALSE(text.contains(QStringLiteral("ТЕХНОЛОГИЧЕСКАЯ ОПЕРАЦИЯ")));
}

}  // namespace
}  // namespace tobrin::test
