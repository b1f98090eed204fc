// Table rows and other nodes taller than a page: cut where no line is cut in half, every piece drawn with
// the row's lines and fills, nothing lost; rows that fit on a page still move whole, and what cannot be
// cut stays clipped.

#include <gtest/gtest.h>

#include "pdf_layout/pdf_layout_fixture.h"

namespace tobrin::test {
namespace {

using namespace pdf;

constexpr double kLeft = 40;
constexpr double kTop = 40;
constexpr double kBottom = kA4Height - 40;  // the content area's foot
constexpr double kContentWidth = kA4Width - 80;
constexpr double kLineHeight = 14;  // a 12 pt line of the regular face
constexpr double kDpi = 144;
constexpr double kPadding = 4;

QStringList numbered(const QString& prefix, int count) {
    QStringList lines;
    for (int i = 0; i < count; ++i) {
        lines << QStringLiteral("%1%2").arg(prefix).arg(i, 3, 10, QChar(u'0'));
    }
    return lines;
}

TableCell cell(Node content, Align vertical = Align::start, const QColor& fill = QColor()) {
    TableCell result;
    result.content = std::move(content);
    result.padding = Insets::all(kPadding);
    result.vertical = vertical;
    result.fill = fill;
    return result;
}

TableCell textCell(const QString& content, Align vertical = Align::start, const QColor& fill = QColor()) {
    return cell(text(content), vertical, fill);
}

// The words of the whole file that start with `prefix`, in reading order.
std::vector<PdfTextBox> wordsStartingWith(const PdfReader& pdf, const QString& prefix) {
    std::vector<PdfTextBox> words;
    for (const PdfTextBox& box : pdf.textBoxes()) {
        if (box.text.startsWith(prefix)) {
            words.push_back(box);
        }
    }
    return words;
}

QStringList textsOf(const std::vector<PdfTextBox>& boxes) {
    QStringList texts;
    for (const PdfTextBox& box : boxes) {
        texts << box.text;
    }
    return texts;
}

bool darkAt(const QImage& page, double xPoints, double yPoints) {
    const QPoint pixel = (QPointF(xPoints, yPoints) * (kDpi / 72)).toPoint();
    return qGray(page.pixel(pixel)) < 100;
}

// The points (from the page's top) at which a vertical scan at x meets dark pixels, one entry per dark run.
std::vector<double> darkRunsDown(const QImage& page, double xPoints) {
    const double scale = kDpi / 72;
    const int x = static_cast<int>(xPoints * scale);
    std::vector<double> runs;
    bool inRun = false;
    for (int y = 0; y < page.height(); ++y) {
        const bool dark = qGray(page.pixel(x, y)) < 100;
        if (dark && !inRun) {
            runs.push_back(y / scale);
        }
        inRun = dark;
    }
    return runs;
}

bool hasRunNear(const std::vector<double>& runs, double y, double tolerance = 0.8) {
    return std::any_of(runs.begin(), runs.end(), [&](double run) { return std::abs(run - y) <= tolerance; });
}

// Nothing dark in the bottom margin of a page: what is clipped stays inside the content area.
void expectCleanBottomMargin(const PdfReader& pdf, int page) {
    const QImage image = pdf.pageImage(page, 72);
    ASSERT_FALSE(image.isNull());
    const QImage margin = image.copy(0, static_cast<int>(kBottom) + 1, image.width(), 38);
    EXPECT_TRUE(areaOfColour(margin, Qt::black, 120).isEmpty()) << "page " << page;
}

TEST(PdfTallRow, EveryLineOfACellTallerThanAPageIsPrintedOnceInOrder) {
    const QColor fill(255, 220, 160);
    const QStringList lines = numbered(QStringLiteral("Строка"), 200);
    TableDefinition definition;
    definition.columns = shares({1, 3});
    definition.lineWidth = 1;
    definition.lineColor = Qt::black;
    definition.rows.push_back(
        TableRow{{textCell(QStringLiteral("Шапка")), textCell(QStringLiteral("Начало"))}});
    // The short cell is centred: in a cut row it is held at the top.
    definition.rows.push_back(TableRow{
        {textCell(QStringLiteral("Слева"), Align::center, fill), textCell(lines.join(QChar(u'\n')))}});
    definition.rows.push_back(
        TableRow{{textCell(QStringLiteral("Следом")), textCell(QStringLiteral("Хвост"))}});
    const PdfReader pdf = renderFlow({text(QStringLiteral("Перед")), table(definition)});
    ASSERT_TRUE(pdf.isValid());
    ASSERT_EQ(pdf.pageCount(), 4);  // 200 lines of 14 pt against 761.89 pt pages

    const std::vector<PdfTextBox> printed = wordsStartingWith(pdf, QStringLiteral("Строка"));
    EXPECT_EQ(textsOf(printed), lines);  // none lost, none twice, in order
    for (const PdfTextBox& box : pdf.textBoxes()) {
        EXPECT_GE(box.rect.top(), kTop - 0.5) << box.text.toStdString();
        EXPECT_LE(box.rect.bottom(), kBottom + 0.5) << box.text.toStdString();
    }
    // More than a third of the first page is left: the row starts there, under the first row.
    const PdfTextBox first = pdf.first(lines.front());
    EXPECT_EQ(first.page, 0);
    EXPECT_NEAR(first.rect.top(), kTop + kLineHeight + 1 + (kLineHeight + 2 * kPadding) + 1 + kPadding, 0.5);
    ASSERT_EQ(pdf.find(QStringLiteral("Слева")).size(), 1u);
    EXPECT_NEAR(pdf.first(QStringLiteral("Слева")).rect.top(), first.rect.top(), 0.3);
    // The next row follows the last piece with one line between them.
    const PdfTextBox next = pdf.first(QStringLiteral("Следом"));
    const PdfTextBox last = pdf.first(lines.back());
    EXPECT_EQ(next.page, 3);
    EXPECT_EQ(last.page, 3);
    EXPECT_NEAR(next.rect.top() - last.rect.top(), kLineHeight + kPadding + 1 + kPadding, 0.5);

    // Every piece is a row of its own: lines all round, the middle line, the fill.
    const double gridRight = kLeft + kContentWidth;
    const double middleLine = kLeft + 1 + (kContentWidth - 3) / 4 + 0.5;
    for (int page = 0; page < pdf.pageCount(); ++page) {
        std::vector<PdfTextBox> onPage;
        for (const PdfTextBox& box : printed) {
            if (box.page == page) {
                onPage.push_back(box);
            }
        }
        ASSERT_FALSE(onPage.empty()) << "page " << page;
        const double pieceTop = onPage.front().rect.top() - kPadding - 1;
        const double pieceBottom = onPage.back().rect.top() + kLineHeight + kPadding;
        EXPECT_LE(pieceBottom + 1, kBottom + 0.1) << "page " << page;
        const QImage image =
            pdf.pageImage(page, kDpi, page == 1 ? QStringLiteral("pdf_layout_tall_row_piece") : QString());
        ASSERT_FALSE(image.isNull());
        const std::vector<double> runs = darkRunsDown(image, kLeft + 2);
        EXPECT_TRUE(hasRunNear(runs, pieceTop)) << "top line, page " << page;
        EXPECT_TRUE(hasRunNear(runs, pieceBottom)) << "bottom line, page " << page;
        if (page > 0) {
            EXPECT_NEAR(runs.front(), kTop, 0.6) << "page " << page;
        }
        const double middle = (pieceTop + pieceBottom) / 2;
        EXPECT_TRUE(darkAt(image, kLeft + 0.5, middle)) << "left line, page " << page;
        EXPECT_TRUE(darkAt(image, middleLine, middle)) << "middle line, page " << page;
        EXPECT_TRUE(darkAt(image, gridRight - 0.5, middle)) << "right line, page " << page;
        const QPoint inFill = (QPointF(kLeft + 20, middle) * (kDpi / 72)).toPoint();
        EXPECT_EQ(QColor(image.pixel(inFill)), fill) << "page " << page;
    }
}

TEST(PdfTallRow, ATallRowStartsWhereAThirdOfThePageIsLeftElseOnTheNext) {
    // The body is 761.89 pt: a third of it is 253.96.
    struct Case {
        const char* name;
        double filler;
        int startPage;
    };
    const std::vector<Case> cases{
        {"most of the page left", 100, 0},
        {"just over a third left", 500, 0},
        {"less than a third left", 520, 1},
    };
    const QStringList lines = numbered(QStringLiteral("Длинная"), 80);
    for (const Case& c : cases) {
        TableDefinition definition;
        definition.lineWidth = 1;
        definition.rows.push_back(TableRow{{textCell(lines.join(QChar(u'\n')))}});
        const PdfReader pdf = renderFlow({sizedBox(10, c.filler), table(definition)});
        ASSERT_TRUE(pdf.isValid()) << c.name;
        const PdfTextBox first = pdf.first(lines.front());
        EXPECT_EQ(first.page, c.startPage) << c.name;
        EXPECT_NEAR(first.rect.top(), kTop + (c.startPage == 0 ? c.filler : 0) + 1 + kPadding, 0.5) << c.name;
        EXPECT_EQ(textsOf(wordsStartingWith(pdf, QStringLiteral("Длинная"))), lines) << c.name;
    }
}

TEST(PdfTallRow, RowsThatFitOnAPageStillMoveWhole) {
    // Rows of thirty lines (428 pt): after the first one more than a third of the page is left, yet the
    // second row, which would fit on a fresh page, moves there whole instead of being cut.
    TableDefinition definition;
    definition.columns = shares({1, 1});
    definition.lineWidth = 1;
    for (int r = 0; r < 4; ++r) {
        definition.rows.push_back(TableRow{{textCell(numbered(QStringLiteral("Р%1л").arg(r), 30).join(u'\n')),
                                            textCell(QStringLiteral("Ряд%1").arg(r))}});
    }
    const PdfReader pdf = renderFlow({text(QStringLiteral("Перед")), table(definition)});
    ASSERT_TRUE(pdf.isValid());
    EXPECT_EQ(pdf.pageCount(), 4);
    for (int r = 0; r < 4; ++r) {
        const QStringList rowLines = numbered(QStringLiteral("Р%1л").arg(r), 30);
        const PdfTextBox top = pdf.first(rowLines.front());
        EXPECT_EQ(top.page, r) << r;
        EXPECT_EQ(pdf.first(rowLines.back()).page, r) << r;
        EXPECT_EQ(pdf.first(QStringLiteral("Ряд%1").arg(r)).page, r) << r;
        if (r > 0) {
            EXPECT_NEAR(top.rect.top(), kTop + 1 + kPadding, 0.5) << r;
        }
    }
}

TEST(PdfTallRow, ANestedColumnIsCutBetweenItsChildrenAndNestedRowsMoveWhole) {
    // Blocks of an exact height cannot be cut: each stands whole on one page. The rows of the nested table
    // fit on a page and move whole; its tall row is cut in turn.
    BoxStyle blockStyle;
    blockStyle.height = 60;
    blockStyle.padding = Insets::all(4);
    blockStyle.border = Border::all(1, Qt::blue);
    blockStyle.fillWidth = true;
    std::vector<Node> children{text(QStringLiteral("Вступление"))};
    for (int i = 0; i < 20; ++i) {
        children.push_back(box(text(QStringLiteral("Блок%1").arg(i)), blockStyle));
    }
    TableDefinition nested;
    nested.columns = shares({1, 1});
    nested.lineWidth = 0.7;
    for (int i = 0; i < 30; ++i) {
        nested.rows.push_back(TableRow{{textCell(QStringLiteral("Пункт%1\nещё%1").arg(i)),
                                        textCell(QStringLiteral("Значение%1").arg(i))}});
    }
    const QStringList deep = numbered(QStringLiteral("Глубоко"), 70);
    nested.rows.push_back(TableRow{{textCell(deep.join(u'\n')), textCell(QStringLiteral("Рядом"))}});
    children.push_back(table(nested));
    children.push_back(text(QStringLiteral("Заключение")));

    TableDefinition definition;
    definition.columns = shares({1, 4});
    definition.lineWidth = 1;
    definition.rows.push_back(TableRow{{textCell(QStringLiteral("Метка")), cell(column(children))}});
    const PdfReader pdf = renderFlow({table(definition), text(QStringLiteral("Конец"))});
    ASSERT_TRUE(pdf.isValid());

    for (const char* word : {"Вступление", "Метка", "Рядом", "Заключение", "Конец"}) {
        EXPECT_EQ(pdf.find(QString::fromUtf8(word)).size(), 1u) << word;
    }
    int previousPage = 0;
    for (int i = 0; i < 20; ++i) {
        const std::vector<PdfTextBox> found = pdf.find(QStringLiteral("Блок%1").arg(i));
        ASSERT_EQ(found.size(), 1u) << i;
        const PdfTextBox& block = found.front();
        EXPECT_GE(block.page, previousPage) << i;
        // The whole block, border included, inside the page's content area.
        EXPECT_LE(block.rect.top() - 4 + 60, kBottom + 0.5) << i;
        previousPage = block.page;
    }
    for (int i = 0; i < 30; ++i) {
        const PdfTextBox item = pdf.first(QStringLiteral("Пункт%1").arg(i));
        ASSERT_GE(item.page, 0) << i;
        EXPECT_EQ(pdf.first(QStringLiteral("ещё%1").arg(i)).page, item.page) << i;
        EXPECT_EQ(pdf.first(QStringLiteral("Значение%1").arg(i)).page, item.page) << i;
        EXPECT_GE(item.page, previousPage) << i;
        previousPage = item.page;
    }
    EXPECT_EQ(textsOf(wordsStartingWith(pdf, QStringLiteral("Глубоко"))), deep);
    EXPECT_GT(pdf.first(deep.back()).page, pdf.first(deep.front()).page);
    for (const PdfTextBox& box : pdf.textBoxes()) {
        EXPECT_LE(box.rect.bottom(), kBottom + 0.5) << box.text.toStdString();
    }
    pdf.pageImage(1, kDpi, QStringLiteral("pdf_layout_tall_row_nested"));
}

TEST(PdfTallRow, AnImageTallerThanAPageStaysClippedAndTheTextBesideItGoesOn) {
    const PdfImage black = *PdfImage::fromEncoded(solidImage(100, 1000, Qt::black));
    const QStringList lines = numbered(QStringLiteral("Подпись"), 100);
    TableDefinition definition;
    definition.columns = shares({1, 2});
    definition.lineWidth = 1;
    definition.rows.push_back(TableRow{{cell(image(black, 100, 1000)), textCell(lines.join(u'\n'))}});
    const PdfReader pdf = renderFlow({
        table(definition),
        image(black, 100, 1000),
        text(QStringLiteral("После")),
    });
    ASSERT_TRUE(pdf.isValid());
    EXPECT_EQ(pdf.imageCount(), 2);
    EXPECT_EQ(textsOf(wordsStartingWith(pdf, QStringLiteral("Подпись"))), lines);
    // The row starts with the image on the first page; the text beside it goes on on the second, the
    // top-level image (less than a third of the second page left) takes the third, clipped.
    EXPECT_EQ(pdf.first(lines.front()).page, 0);
    EXPECT_EQ(pdf.first(lines.back()).page, 1);
    EXPECT_EQ(pdf.first(QStringLiteral("После")).page, 3);
    EXPECT_EQ(pdf.pageCount(), 4);
    for (const int page : {0, 2}) {
        const QImage image = pdf.pageImage(page, kDpi);
        ASSERT_FALSE(image.isNull());
        const double imageLeft = page == 0 ? kLeft + 1 + kPadding : kLeft;
        EXPECT_TRUE(darkAt(image, imageLeft + 50, kBottom - 5)) << "image down to the foot, page " << page;
        expectCleanBottomMargin(pdf, page);
    }
}

TEST(PdfTallRow, TopLevelColumnsAndBoxesTallerThanAPageAreCutToo) {
    std::vector<Node> columnLines;
    for (const QString& line : numbered(QStringLiteral("Колонка"), 80)) {
        columnLines.push_back(text(line));
    }
    BoxStyle framed;
    framed.padding = Insets::all(6);
    framed.border = Border::all(1, Qt::black);
    framed.fillWidth = true;
    const QStringList boxed = numbered(QStringLiteral("Рамка"), 70);
    const PdfReader pdf = renderFlow({
        text(QStringLiteral("До")),
        column(columnLines),
        box(text(boxed.join(u'\n')), framed),
        text(QStringLiteral("После")),
    });
    ASSERT_TRUE(pdf.isValid());
    EXPECT_EQ(textsOf(wordsStartingWith(pdf, QStringLiteral("Колонка"))),
              numbered(QStringLiteral("Колонка"), 80));
    EXPECT_EQ(textsOf(wordsStartingWith(pdf, QStringLiteral("Рамка"))), boxed);
    EXPECT_EQ(pdf.first(QStringLiteral("Колонка000")).page, 0);  // the column starts under "До"
    EXPECT_NEAR(pdf.first(QStringLiteral("Колонка000")).rect.top(), kTop + kLineHeight, 0.5);
    // Each piece of the box has its frame: a line right above its first line and right below its last.
    const int firstBoxPage = pdf.first(boxed.front()).page;
    const int lastBoxPage = pdf.first(boxed.back()).page;
    ASSERT_GT(lastBoxPage, firstBoxPage);
    for (int page = firstBoxPage; page <= lastBoxPage; ++page) {
        std::vector<PdfTextBox> onPage;
        for (const PdfTextBox& box : wordsStartingWith(pdf, QStringLiteral("Рамка"))) {
            if (box.page == page) {
                onPage.push_back(box);
            }
        }
        ASSERT_FALSE(onPage.empty()) << page;
        const std::vector<double> runs = darkRunsDown(pdf.pageImage(page, kDpi), kLeft + 3);
        EXPECT_TRUE(hasRunNear(runs, onPage.front().rect.top() - 6)) << page;
        EXPECT_TRUE(hasRunNear(runs, onPage.back().rect.top() + kLineHeight + 6 - 1)) << page;
    }
    EXPECT_EQ(pdf.first(QStringLiteral("После")).page, lastBoxPage);
}

}  // namespace
}  // namespace tobrin::test
