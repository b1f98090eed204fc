// The forms over several pages: the line tables' heading rows repeat on top of each continuation and never
// end a page, the total stays with the lines, the signatures with their banner on one page; and inside the
// cells phone numbers wrap as one word and a long total is set smaller instead of wrapping.

#include <gtest/gtest.h>

#include "work_order_fixtures.h"

namespace tobrin::test {
namespace {

constexpr double kTop = 28;

// A work order whose cost and material tables run over pages; `extra` operations move everything down.
PdfInputs longWorkOrder(DocumentType type, int extra) {
    PdfInputs inputs = fullInputs(type);
    inputs.generalPhotos.clear();
    for (int i = 0; i < extra; ++i) {
        inputs.operations.push_back(operation(QStringLiteral("Осмотр узла %1").arg(i + 1),
                                              QStringLiteral("Проверка и регулировка"),
                                              QStringLiteral("0,5")));
    }
    for (int i = 1; i <= 45; ++i) {
        inputs.costLines.push_back(costLine(QStringLiteral("Работа-%1 по ремонту гидросистемы").arg(i),
                                            QStringLiteral("1 000,00"), QStringLiteral("н/ч"),
                                            QStringLiteral("1"), QStringLiteral("1 000,00")));
        inputs.materials.push_back(material(QStringLiteral("Деталь-%1 уплотнение").arg(i),
                                            QStringLiteral("10,00"), QStringLiteral("шт"),
                                            QStringLiteral("1"), QStringLiteral("10,00")));
    }
    return inputs;
}

// The pages on which a line of `prefix`-N stands (N from 1), in order, with the top of the first one.
struct Run {
    int page = -1;
    double firstTop = 0;
};

std::vector<Run> pagesOfLines(const PdfReader& pdf, const QString& prefix, int count) {
    std::vector<Run> runs;
    for (int i = 1; i <= count; ++i) {
        const PdfTextBox box = pdf.first(prefix + QString::number(i));
        if (box.page < 0) {
            ADD_FAILURE() << "missing " << (prefix + QString::number(i)).toStdString();
            continue;
        }
        if (runs.empty() || runs.back().page != box.page) {
            runs.push_back({box.page, box.rect.top()});
        }
    }
    return runs;
}

void expectLineTablesOverPages(DocumentType type, int extra) {
    SCOPED_TRACE(testing::Message() << "extra operations " << extra);
    const PdfInputs inputs = longWorkOrder(type, extra);
    const PdfReader pdf(renderForm(inputs));
    ASSERT_TRUE(pdf.isValid());
    if (extra == 0) {
        const QString name = type == DocumentType::workOrder ? QStringLiteral("pdf_work_order_long")
                                                             : QStringLiteral("pdf_work_completion_long");
        for (int page = 0; page < pdf.pageCount(); ++page) {
            pdf.pageImage(page, 80, QStringLiteral("%1_page%2").arg(name).arg(page + 1));
        }
    }

    // Every "Стоимость" heading has a line of its table under it on its page, and every page a table
    // continues on begins with the heading row.
    const std::vector<PdfTextBox> headings = pdf.find(QStringLiteral("Стоимость"));
    for (const PdfTextBox& heading : headings) {
        const std::vector<PdfTextBox> words = pdf.textBoxes(heading.page);
        // Anything of the body under it (the sheet footer, 8 pt under 6 pt of space, left out).
        const bool lineBelow = std::any_of(words.begin(), words.end(), [&heading](const PdfTextBox& word) {
            return word.rect.top() > heading.rect.bottom() + 2 &&
                   word.rect.bottom() < pdf::kA4Height - 34 - 14;
        });
        EXPECT_TRUE(lineBelow) << "a heading row ends page " << heading.page + 1;
    }
    for (const auto& [prefix, count] :
         {std::pair{QStringLiteral("Работа-"), 45}, std::pair{QStringLiteral("Деталь-"), 45}}) {
        const std::vector<Run> runs = pagesOfLines(pdf, prefix, count);
        ASSERT_FALSE(runs.empty());
        for (std::size_t r = 1; r < runs.size(); ++r) {
            const std::vector<PdfTextBox> here = pdf.find(QStringLiteral("Стоимость"), runs[r].page);
            EXPECT_FALSE(here.empty()) << prefix.toStdString() << " continue on page " << runs[r].page + 1;
            if (here.empty()) {
                continue;
            }
            EXPECT_LT(here.front().rect.top(), kTop + 12) << "the heading row tops page " << runs[r].page + 1;
            EXPECT_LT(here.front().rect.top(), runs[r].firstTop);
        }
    }

    // The total on the page of the last material, the signatures whole with their banner.
    const PdfTextBox total = pdf.first(QStringLiteral("ИТОГО"));
    EXPECT_EQ(total.page, pdf.first(QStringLiteral("Деталь-45")).page);
    const bool order = type == DocumentType::workOrder;
    const PdfTextBox banner = pdf.first(order ? QStringLiteral("допущен,") : QStringLiteral("претензий"));
    const PdfTextBox firstSigner =
        pdf.first(order ? QStringLiteral("Исполнителя") : QStringLiteral("выполнил"));
    const PdfTextBox lastSigner = pdf.first(order ? QStringLiteral("Заказчика") : QStringLiteral("Дата:"));
    ASSERT_GE(banner.page, 0);
    EXPECT_EQ(firstSigner.page, banner.page);
    EXPECT_EQ(lastSigner.page, banner.page);
}

TEST(WorkOrderTablesOverPages, HeadingsRepeatTotalsAndSignaturesStayWithTheirBlocks) {
    for (int extra = 0; extra < 36; extra += 5) {
        expectLineTablesOverPages(DocumentType::workOrder, extra);
    }
    for (int extra = 0; extra < 36; extra += 9) {
        expectLineTablesOverPages(DocumentType::workCompletionAct, extra);
    }
}

TEST(WorkOrderTablesOverPages, PhoneNumbersAndLongTotalsStayOnOneLine) {
    PdfInputs inputs = fullInputs(DocumentType::workOrder);
    inputs.generalPhotos.clear();
    inputs.record.workOrderServiceMechanicPhone = QStringLiteral("+7 913 555-66-77, +7 913 555-66-78");
    inputs.costLines = {costLine(QStringLiteral("Капитальный ремонт"), QStringLiteral("123456789012345,67"))};
    inputs.materials.clear();
    const PdfReader pdf(renderForm(inputs));
    ASSERT_TRUE(pdf.isValid());
    pdf.pageImage(0, 110, QStringLiteral("pdf_work_order_phone_and_total"));

    // Read back as pdftotext -layout sets the page: each number whole on one line.
    const QStringList lines = pdf.pageText(0).split(u'\n');
    const auto onOneLine = [&lines](const QString& wanted) {
        return std::any_of(lines.begin(), lines.end(), [&wanted](QString line) {
            line.replace(QChar(0x00A0), u' ');
            return line.simplified().contains(wanted);
        });
    };
    EXPECT_TRUE(onOneLine(QStringLiteral("+7 913 555-66-77,")));
    EXPECT_TRUE(onOneLine(QStringLiteral("+7 913 555-66-78")));
    const QString total = QStringLiteral("123 456 789 012 345,67");
    ASSERT_EQ(total.size(), 22);
    EXPECT_TRUE(onOneLine(total)) << pdf.pageText(0).toStdString();
    EXPECT_TRUE(onOneLine(QStringLiteral("123456789012345,67")));

    // The total is set smaller than the form's 8 pt but not below 7 pt, and stays right-aligned in its cell.
    const PdfTextBox first = pdf.first(QStringLiteral("123"));
    const PdfTextBox last = pdf.first(QStringLiteral("345,67"));
    ASSERT_EQ(first.page, 0);
    ASSERT_EQ(last.page, 0);
    EXPECT_NEAR(first.rect.center().y(), last.rect.center().y(), 1);
    EXPECT_NEAR(last.rect.right(), pdf::kA4Width - 28 - 0.7 - 4, 1.5);
    const double width = last.rect.right() - first.rect.left();
    const double cell = (pdf::kA4Width - 56 - 3 * 0.7) * 0.2 - 8;
    EXPECT_LE(width, cell + 0.5);
    EXPECT_GE(width, cell * 7 / 8 - 1);
}

}  // namespace
}  // namespace tobrin::test
