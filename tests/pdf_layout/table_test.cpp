// Tables: column widths, cell padding, minimum heights and vertical places, nested tables, fills and
// ruled lines, and rows that flow over pages.

#include <gtest/gtest.h>

#include "pdf_layout/pdf_layout_fixture.h"

namespace tobrin::test {
namespace {

using namespace pdf;

constexpr double kLeft = 40;
constexpr double kTop = 40;
constexpr double kContentWidth = kA4Width - 80;
constexpr double kLineHeight = 14;  // a 12 pt line of the regular face

TableCell cell(const QString& content, const Insets& padding, Align vertical = Align::start,
               double minHeight = 0, const QColor& fill = QColor()) {
    TableCell result;
    result.content = text(content);
    result.padding = padding;
    result.vertical = vertical;
    result.minHeight = minHeight;
    result.fill = fill;
    return result;
}

// The points (from the page's top) at which a vertical scan at x meets dark pixels, one entry per dark run.
std::vector<double> darkRunsDown(const QImage& page, double xPoints, double dpi) {
    const double scale = dpi / 72.0;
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

TEST(PdfTable, FixedColumnsFirstAndSharedColumnsDivideTheRest) {
    TableDefinition definition;
    definition.columns = {TableColumn::fixedWidth(100), TableColumn::share(1), TableColumn::share(3)};
    definition.lineWidth = 1;
    definition.rows.push_back(TableRow{{cell(QStringLiteral("Первая"), Insets::all(5)),
                                        cell(QStringLiteral("Вторая"), Insets::all(5)),
                                        cell(QStringLiteral("Третья"), Insets::all(5))}});
    // A row with a missing cell and a table without outer border.
    definition.rows.push_back(TableRow{{cell(QStringLiteral("Одна"), Insets::all(5))}});
    TableDefinition inner;
    inner.columns = shares({1, 1});
    inner.lineWidth = 1;
    inner.outerBorder = false;
    inner.rows.push_back(TableRow{
        {cell(QStringLiteral("Левая"), Insets::all(5)), cell(QStringLiteral("Правая"), Insets::all(5))}});
    const PdfReader pdf = renderFlow({table(definition), table(TableDefinition{}), table(inner)});
    ASSERT_TRUE(pdf.isValid());

    // Four 1 pt lines leave 411.28 for the shared columns: 102.82 and 308.46.
    const double rest = kContentWidth - 4 - 100;
    EXPECT_NEAR(pdf.first(QStringLiteral("Первая")).rect.left(), kLeft + 1 + 5, 0.5);
    EXPECT_NEAR(pdf.first(QStringLiteral("Вторая")).rect.left(), kLeft + 1 + 100 + 1 + 5, 0.5);
    EXPECT_NEAR(pdf.first(QStringLiteral("Третья")).rect.left(), kLeft + 1 + 100 + 1 + rest / 4 + 1 + 5, 0.5);
    EXPECT_NEAR(pdf.first(QStringLiteral("Одна")).rect.top(), kTop + 1 + (kLineHeight + 10) + 1 + 5, 0.5);
    // Without the outer border: one inner line between two halves of the whole width.
    const double half = (kContentWidth - 1) / 2;
    EXPECT_NEAR(pdf.first(QStringLiteral("Левая")).rect.left(), kLeft + 5, 0.5);
    EXPECT_NEAR(pdf.first(QStringLiteral("Правая")).rect.left(), kLeft + half + 1 + 5, 0.5);
    // The empty table takes no room: the last table starts right below the first one's bottom line.
    const double firstTableHeight = 3 * 1 + 2 * (kLineHeight + 10);
    EXPECT_NEAR(pdf.first(QStringLiteral("Левая")).rect.top(), kTop + firstTableHeight + 5, 0.5);
}

TEST(PdfTable, CellsHaveMinimumHeightsAndVerticalPlaces) {
    const Insets inset{4, 3, 4, 3};
    TableDefinition definition;
    definition.columns = shares({1, 1, 1, 1});
    definition.rows.push_back(
        TableRow{{cell(QStringLiteral("Верх"), inset, Align::start, 100),
                  cell(QStringLiteral("Центр"), inset, Align::center),
                  cell(QStringLiteral("Низ"), inset, Align::end), cell(QString(), inset)}});
    // A row is as tall as its tallest cell: three lines against one held at the bottom.
    definition.rows.push_back(TableRow{{cell(QStringLiteral("Раз\nДва\nТри"), inset),
                                        cell(QStringLiteral("Подвал"), inset, Align::end),
                                        cell(QStringLiteral("Середина"), inset, Align::center, 20)}});
    const PdfReader pdf = renderFlow({table(definition), text(QStringLiteral("Под"))});
    ASSERT_TRUE(pdf.isValid());

    EXPECT_NEAR(pdf.first(QStringLiteral("Верх")).rect.top(), kTop + 3, 0.5);
    EXPECT_NEAR(pdf.first(QStringLiteral("Центр")).rect.top(), kTop + 3 + (94 - kLineHeight) / 2, 0.5);
    EXPECT_NEAR(pdf.first(QStringLiteral("Низ")).rect.bottom(), kTop + 100 - 3, 0.5);

    const double secondTop = kTop + 100;
    const double secondHeight = 3 * kLineHeight + 6;
    EXPECT_NEAR(pdf.first(QStringLiteral("Раз")).rect.top(), secondTop + 3, 0.5);
    EXPECT_NEAR(pdf.first(QStringLiteral("Подвал")).rect.bottom(),
                pdf.first(QStringLiteral("Три")).rect.bottom(), 0.5);
    EXPECT_NEAR(pdf.first(QStringLiteral("Середина")).rect.center().y(), secondTop + secondHeight / 2, 0.5);
    EXPECT_NEAR(pdf.first(QStringLiteral("Под")).rect.top(), secondTop + secondHeight, 0.5);
}

TEST(PdfTable, NestedTablesSitInsideTheirCell) {
    TableDefinition flag;
    flag.columns = shares({68, 32});
    flag.lineWidth = 0.7;
    flag.rows.push_back(TableRow{
        {cell(QStringLiteral("Гарантийные"), Insets::all(3), Align::start, 0, QColor(0xF2, 0xF2, 0xF2)),
         cell(QStringLiteral("Да"), Insets::all(3))}});
    TableCell holder;
    holder.content = column({table(flag), vspace(2), table(flag)});
    holder.padding = Insets::all(2);
    TableDefinition outer;
    outer.columns = shares({1, 1});
    outer.lineWidth = 0.7;
    outer.rows.push_back(TableRow{{holder, cell(QStringLiteral("Справа"), Insets::all(2))}});
    outer.rows.push_back(TableRow{{cell(QStringLiteral("Ниже"), Insets::all(2))}});
    const PdfReader pdf = renderFlow({table(outer)});
    ASSERT_TRUE(pdf.isValid());

    const double outerColumn = (kContentWidth - 3 * 0.7) / 2;
    const double nestedLeft = kLeft + 0.7 + 2;
    const double nestedColumns = outerColumn - 4 - 3 * 0.7;
    const std::vector<PdfTextBox> flags = pdf.find(QStringLiteral("Гарантийные"));
    const std::vector<PdfTextBox> yes = pdf.find(QStringLiteral("Да"));
    ASSERT_EQ(flags.size(), 2u);
    ASSERT_EQ(yes.size(), 2u);
    EXPECT_NEAR(flags[0].rect.left(), nestedLeft + 0.7 + 3, 0.5);
    EXPECT_NEAR(yes[0].rect.left(), nestedLeft + 0.7 + nestedColumns * 68 / 100 + 0.7 + 3, 0.5);
    const double flagHeight = 2 * 0.7 + kLineHeight + 6;
    EXPECT_NEAR(flags[1].rect.top() - flags[0].rect.top(), flagHeight + 2, 0.5);
    EXPECT_NEAR(pdf.first(QStringLiteral("Справа")).rect.left(), kLeft + 0.7 + outerColumn + 0.7 + 2, 0.5);
    const double outerRow = 2 * flagHeight + 2 + 4;
    EXPECT_NEAR(pdf.first(QStringLiteral("Ниже")).rect.top(), kTop + 0.7 + outerRow + 0.7 + 2, 0.5);

    // The nested heading cell is filled; its lines are drawn.
    const QImage page = pdf.pageImage(0, 144, QStringLiteral("pdf_layout_nested_tables"));
    ASSERT_FALSE(page.isNull());
    const QPointF insideFill(flags[0].rect.right() + 4, flags[0].rect.center().y());
    EXPECT_EQ(QColor(page.pixel((insideFill * 2).toPoint())), QColor(0xF2, 0xF2, 0xF2));
    const std::vector<double> lines = darkRunsDown(page, nestedLeft + 20, 144);
    ASSERT_GE(lines.size(), 6u);  // outer top, two nested tables of two lines each, the outer line below
    EXPECT_NEAR(lines[0], kTop, 0.6);
}

TEST(PdfTable, RowsFlowOverPagesEachPieceWithItsBorder) {
    TableDefinition definition;
    definition.columns = shares({1, 2});
    definition.lineWidth = 1;
    definition.lineColor = Qt::black;
    for (int i = 0; i < 80; ++i) {
        definition.rows.push_back(TableRow{{cell(QStringLiteral("Ключ%1").arg(i), Insets::all(4),
                                                 Align::start, 0, i == 0 ? QColor(255, 200, 200) : QColor()),
                                            cell(QStringLiteral("Значение%1").arg(i), Insets::all(4))}});
    }
    const PdfReader pdf = renderFlow(
        {text(QStringLiteral("Перед таблицей")), table(definition), text(QStringLiteral("Конец"))});
    ASSERT_TRUE(pdf.isValid());
    ASSERT_EQ(pdf.pageCount(), 3);

    // Every row whole on one page, in order; each page begins with a row at the top.
    int previousPage = 0;
    for (int i = 0; i < 80; ++i) {
        const PdfTextBox key = pdf.first(QStringLiteral("Ключ%1").arg(i));
        const PdfTextBox value = pdf.first(QStringLiteral("Значение%1").arg(i));
        ASSERT_GE(key.page, 0) << i;
        EXPECT_EQ(key.page, value.page) << i;
        EXPECT_NEAR(key.rect.top(), value.rect.top(), 0.1) << i;
        EXPECT_GE(key.page, previousPage);
        if (key.page > previousPage) {
            EXPECT_NEAR(key.rect.top(), kTop + 1 + 4, 0.5) << "first row of page " << key.page;
        }
        previousPage = key.page;
    }
    const double rowHeight = kLineHeight + 8;
    for (int page = 0; page < 2; ++page) {
        const std::vector<PdfTextBox> boxes = pdf.textBoxes(page);
        const PdfTextBox& last = boxes.back();
        EXPECT_LE(last.rect.bottom() + 4 + 1, kA4Height - 40 + 0.1);
        // The piece is closed: a border line right under its last row, and the next piece opens with one.
        const QImage image =
            pdf.pageImage(page, 144, page == 0 ? QStringLiteral("pdf_layout_table_page1") : QString());
        ASSERT_FALSE(image.isNull());
        const std::vector<double> runs = darkRunsDown(image, kLeft + 2, 144);
        ASSERT_FALSE(runs.empty());
        EXPECT_NEAR(runs.back(), last.rect.top() - 4 + rowHeight, 0.8) << "page " << page;
        const QImage next = pdf.pageImage(page + 1, 144);
        EXPECT_NEAR(darkRunsDown(next, kLeft + 2, 144).front(), kTop, 0.6) << "page " << page + 1;
    }
    // The first row's fill.
    const QImage first = pdf.pageImage(0, 144);
    const PdfTextBox firstKey = pdf.first(QStringLiteral("Ключ0"));
    EXPECT_EQ(QColor(first.pixel(
                  QPointF((firstKey.rect.right() + 5) * 2, firstKey.rect.center().y() * 2).toPoint())),
              QColor(255, 200, 200));
    EXPECT_EQ(pdf.first(QStringLiteral("Конец")).page, 2);
}

}  // namespace
}  // namespace tobrin::test
