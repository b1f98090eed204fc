// What a professional document keeps together over page breaks: a table's header rows with its first row
// (and again on top of every continuation), a small table whole, a note with the block before it; and
// within a line: numbers in groups that wrap as one word, amounts set smaller before they wrap.

#include <gtest/gtest.h>

#include <algorithm>

#include "pdf_layout/pdf_layout_fixture.h"

namespace tobrin::test {
namespace {

using namespace pdf;

constexpr double kTop = 40;
constexpr double kBodyHeight = kA4Height - 80;  // 761.89
constexpr double kRowHeight = 30;
constexpr double kLine = 1;

TableCell fixedCell(const QString& content) {
    TableCell cell;
    cell.content = text(content, TextStyle{10});
    cell.padding = Insets::all(4);
    cell.minHeight = kRowHeight;
    return cell;
}

// A one-column table: `headers` heading rows "Заголовок", then rows "Строка 1" ... "Строка <rows>", every
// row 30 pt with 1 pt lines (a table of n rows is 31 n + 1 pt tall).
Node numberedTable(int rows, int headers = 0, bool keepTogether = false) {
    TableDefinition definition;
    definition.lineWidth = kLine;
    definition.headerRows = headers;
    definition.keepTogether = keepTogether;
    for (int i = 0; i < headers; ++i) {
        definition.rows.push_back(TableRow{{fixedCell(QStringLiteral("Заголовок"))}});
    }
    for (int i = 1; i <= rows; ++i) {
        definition.rows.push_back(TableRow{{fixedCell(QStringLiteral("Строка %1").arg(i))}});
    }
    return table(std::move(definition));
}

double tableHeight(int rows) {
    return rows * (kRowHeight + kLine) + kLine;
}

// The page of the word "Строка" followed by `number`, -1 when it is not there.
int pageOfRow(const PdfReader& pdf, int number) {
    for (const PdfTextBox& box : pdf.find(QString::number(number))) {
        for (const PdfTextBox& word : pdf.find(QStringLiteral("Строка"), box.page)) {
            if (std::abs(word.rect.center().y() - box.rect.center().y()) < 2 &&
                word.rect.left() < box.rect.left()) {
                return box.page;
            }
        }
    }
    return -1;
}

TEST(PdfKeepTogether, HeaderRowsGoWithTheFirstRowAndRepeatOnEveryContinuation) {
    // Room for the header row and not for the row under it: the table starts on the next page.
    const double room = tableHeight(1) + 10;
    const PdfReader pdf = renderFlow({sizedBox(10, kBodyHeight - room), numberedTable(60, 1)});
    ASSERT_TRUE(pdf.isValid());
    const std::vector<PdfTextBox> headers = pdf.find(QStringLiteral("Заголовок"));
    ASSERT_FALSE(headers.empty());
    EXPECT_EQ(headers.front().page, 1) << "the header row moved with its first row";
    EXPECT_EQ(pageOfRow(pdf, 1), 1);

    // Every page with rows starts with the header row, and every row is printed once.
    const int pages = pdf.pageCount();
    ASSERT_GE(pages, 4);
    EXPECT_EQ(static_cast<int>(headers.size()), pages - 1);
    for (int i = 0; i < static_cast<int>(headers.size()); ++i) {
        EXPECT_EQ(headers[static_cast<std::size_t>(i)].page, i + 1);
        EXPECT_NEAR(headers[static_cast<std::size_t>(i)].rect.top(), kTop + kLine + 4, 2) << "page " << i + 2;
    }
    EXPECT_EQ(pdf.find(QStringLiteral("Строка")).size(), 60u);
    // 24 rows fit under the header on a page: 761.89 >= 25 × 31 + 1 - 31 = 745.
    EXPECT_EQ(pageOfRow(pdf, 23), 1);
    EXPECT_EQ(pageOfRow(pdf, 24), 2);

    // Without header rows the same table begins where it is.
    const PdfReader plain = renderFlow({sizedBox(10, kBodyHeight - room), numberedTable(60, 0)});
    EXPECT_EQ(pageOfRow(plain, 1), 0);
}

TEST(PdfKeepTogether, ASmallTableKeptTogetherMovesOnWhole) {
    const double room = 100;  // three of its five rows would fit
    const PdfReader kept = renderFlow({sizedBox(10, kBodyHeight - room), numberedTable(5, 0, true)});
    EXPECT_EQ(pageOfRow(kept, 1), 1);
    EXPECT_EQ(pageOfRow(kept, 5), 1);
    const PdfReader split = renderFlow({sizedBox(10, kBodyHeight - room), numberedTable(5, 0, false)});
    EXPECT_EQ(pageOfRow(split, 1), 0);
    EXPECT_EQ(pageOfRow(split, 5), 1);
    // Taller than a page: kept together is impossible, the table flows as any other.
    const PdfReader tall = renderFlow({sizedBox(10, kBodyHeight - room), numberedTable(40, 1, true)});
    EXPECT_EQ(pageOfRow(tall, 1), 0);
    EXPECT_EQ(pageOfRow(tall, 40), 2);
}

TEST(PdfKeepTogether, ANoteKeptWithPreviousTakesTheLastRowOrBlockAlong) {
    const Node note = text(QStringLiteral("Примечание к таблице"));
    // The table ends 5 pt above the foot: the 8 pt of space and the note do not fit under it.
    const double filler = kBodyHeight - tableHeight(10) - 5;
    {
        const PdfReader pdf =
            renderFlow({sizedBox(10, filler), numberedTable(10), vspace(8), keepWithPrevious(note)});
        const PdfTextBox placed = pdf.first(QStringLiteral("Примечание"));
        EXPECT_EQ(placed.page, 1);
        EXPECT_EQ(pageOfRow(pdf, 9), 0);
        EXPECT_EQ(pageOfRow(pdf, 10), 1) << "the last row goes with the note";
        // The row on top of the page, the space under it, then the note.
        EXPECT_NEAR(placed.rect.top(), kTop + tableHeight(1) + 8, 3);
    }
    {
        // Without the keeping the note stands alone on the next page.
        const PdfReader pdf = renderFlow({sizedBox(10, filler), numberedTable(10), vspace(8), note});
        EXPECT_EQ(pdf.first(QStringLiteral("Примечание")).page, 1);
        EXPECT_EQ(pageOfRow(pdf, 10), 0);
    }
    {
        // A table under its banner: the banner (one unbreakable row) goes on with the table's header.
        const PdfReader pdf = renderFlow(
            {sizedBox(10, kBodyHeight - 60), numberedTable(1), keepWithPrevious(numberedTable(5, 1))});
        EXPECT_EQ(pageOfRow(pdf, 1), 1);  // both "Строка 1" rows: the banner's and the table's
        EXPECT_EQ(pdf.find(QStringLiteral("Строка"), 0).size(), 0u);
        EXPECT_EQ(pdf.first(QStringLiteral("Заголовок")).page, 1);
    }
    {
        // A block that cannot be cut stands alone on its page: moving it would gain nothing, the note goes
        // on alone.
        BoxStyle tall;
        tall.height = kBodyHeight - 5;
        const PdfReader pdf =
            renderFlow({box(text(QStringLiteral("Блок")), tall), vspace(8), keepWithPrevious(note)});
        EXPECT_EQ(pdf.first(QStringLiteral("Блок")).page, 0);
        EXPECT_EQ(pdf.first(QStringLiteral("Примечание")).page, 1);
    }
    {
        // A table alone on its page gives its last row.
        const PdfReader pdf = renderFlow({numberedTable(24), vspace(8), keepWithPrevious(note)});
        EXPECT_EQ(pageOfRow(pdf, 23), 0);
        EXPECT_EQ(pageOfRow(pdf, 24), 1);
        EXPECT_EQ(pdf.first(QStringLiteral("Примечание")).page, 1);
    }
}

// The words of one page whose middle is within 2 pt of the middle of `word`.
QStringList lineWith(const PdfReader& pdf, const PdfTextBox& word) {
    QStringList line;
    for (const PdfTextBox& box : pdf.textBoxes(word.page)) {
        if (std::abs(box.rect.center().y() - word.rect.center().y()) < 2) {
            line << box.text;
        }
    }
    return line;
}

TEST(PdfKeepTogether, NumbersInGroupsWrapAsOneWord) {
    struct Case {
        const char* what;
        QString before;  // the words that fit on the first line
        QString number;  // a number whose first groups would fit there too
    };
    const std::vector<Case> cases{
        {"phone", QStringLiteral("Контакт механика:"), QStringLiteral("+7 913 555-66-77")},
        {"phone with brackets", QStringLiteral("Телефон:"), QStringLiteral("+7 (913) 555-66-77")},
        {"amount", QStringLiteral("Итого к оплате:"), QStringLiteral("1 234 567,89")},
        {"document number", QStringLiteral("Основание: акт"), QStringLiteral("DV-2026-000042")},
        {"number sign", QStringLiteral("Основание: заявка"), QStringLiteral("№ 17/03")},
    };
    for (const Case& c : cases) {
        const QString content = c.before + u' ' + c.number + QStringLiteral(" от клиента");
        // The width ends in the middle of the number: a line broken at word boundaries alone would end
        // inside it.
        const PdfReader measure = renderFlow({text(content, TextStyle{12}, Align::start, false)});
        const PdfTextBox start = measure.first(c.number.section(QLatin1Char(' '), 0, 0));
        const PdfTextBox end = measure.first(c.number.section(QLatin1Char(' '), -1, -1));
        ASSERT_GE(start.page, 0) << c.what;
        ASSERT_GE(end.page, 0) << c.what;
        BoxStyle narrow;
        narrow.width = (start.rect.left() + end.rect.right()) / 2 - 40;
        const PdfReader pdf = renderFlow({box(text(content, TextStyle{12}), narrow)});
        ASSERT_TRUE(pdf.isValid()) << c.what;
        const QString page = pdf.pageText(0).simplified();
        EXPECT_TRUE(page.contains(c.number))
            << c.what << ": the number reads as written: " << page.toStdString();
        const QStringList first = lineWith(pdf, pdf.first(c.before.section(QLatin1Char(' '), 0, 0)));
        EXPECT_EQ(first.join(u' '), c.before) << c.what;
        const QStringList numberLine = lineWith(pdf, pdf.first(c.number.section(QLatin1Char(' '), -1, -1)));
        EXPECT_TRUE(numberLine.join(u' ').startsWith(c.number))
            << c.what << ": " << numberLine.join(u' ').toStdString();
    }
    // A number longer than a whole line still breaks, and all of it is printed; a list of numbers breaks
    // anywhere between them.
    for (const QString& content : {QStringLiteral("+7 913 555 66 77 88 99 00 11 22 33 44 55 66 77 88 99"),
                                   QStringLiteral("Позиции 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 и 12")}) {
        BoxStyle narrow;
        narrow.width = 80;
        const PdfReader pdf = renderFlow({box(text(content, TextStyle{12}), narrow)});
        QStringList words;
        for (const PdfTextBox& box : pdf.textBoxes(0)) {
            words << box.text;
        }
        EXPECT_EQ(words.join(u' '), content);
        const std::vector<PdfTextBox> boxes = pdf.textBoxes(0);
        EXPECT_GT(boxes.back().rect.top(), boxes.front().rect.bottom()) << content.toStdString();
    }
}

TEST(PdfKeepTogether, AnAmountShrinksDownToItsSmallestSizeBeforeItWraps) {
    const QString amount = QStringLiteral("123\u00A0456\u00A0789\u00A0012\u00A0345,67");
    const PdfReader measure = renderFlow({text(amount, TextStyle{8, true}, Align::start, false)});
    const double natural = measure.first(QStringLiteral("123")).rect.left();
    double right = 0;
    for (const PdfTextBox& box : measure.textBoxes(0)) {
        right = std::max(right, box.rect.right());
    }
    const double width = right - natural;  // the amount's width at 8 pt
    ASSERT_GT(width, 50);

    const auto inBox = [&amount](double boxWidth) {
        BoxStyle cell;
        cell.width = boxWidth;
        return renderFlow({box(text(amount, TextStyle{8, true, QColor(0, 0, 0), 7}, Align::end), cell)});
    };
    const auto lines = [](const PdfReader& pdf) {
        std::vector<double> tops;
        for (const PdfTextBox& box : pdf.textBoxes(0)) {
            if (std::none_of(tops.begin(), tops.end(),
                             [&box](double top) { return std::abs(top - box.rect.top()) < 2; })) {
                tops.push_back(box.rect.top());
            }
        }
        return tops.size();
    };
    // Fits at 8 pt: as it is.
    EXPECT_EQ(lines(inBox(width + 2)), 1u);
    // Fits at 7.5 pt: one line, set smaller, its right edge on the box's.
    const PdfReader smaller = inBox(width * 7.5 / 8);
    EXPECT_EQ(lines(smaller), 1u);
    EXPECT_EQ(smaller.pageText(0).simplified(), QString(amount).replace(u'\u00A0', u' '));
    // Too wide even at 7 pt: it wraps.
    EXPECT_GT(lines(inBox(width * 6.5 / 8)), 1u);
}

}  // namespace
}  // namespace tobrin::test
