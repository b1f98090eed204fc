// Rows, columns, boxes, rules and the flexible space of a single page.

#include <gtest/gtest.h>

#include "pdf_layout/pdf_layout_fixture.h"

namespace tobrin::test {
namespace {

using namespace pdf;

// The edges of the content area in points from the page's top left corner, with a 40 pt margin on
// each side. The expected positions below are built from them, so they have to agree with the
// margins the rendering helpers use.
constexpr double kLeft = 40;
constexpr double kTop = 40;
constexpr double kRight = kA4Width - 40;
constexpr double kBottom = kA4Height - 40;
constexpr double kLineHeight = 14;  // a 12 pt line of the regular face

TEST(PdfRow, ArrangementsPlaceTheChildrenAcrossTheWidth) {
    // The order matters: each arrangement becomes one row, and the checks below use its index here
    // to pick the row's words out of the find() results.
    const std::vector<Arrange> arrangements{Arrange::start, Arrange::center, Arrange::end,
                                            Arrange::spaceBetween};
    std::vector<Node> body;
    for (const Arrange arrange : arrangements) {
        body.push_back(
            row({text(QStringLiteral("Лево")), text(QStringLiteral("Право"))}, arrange, Align::start, 10));
    }
    const PdfReader pdf = renderFlow(body);
    ASSERT_TRUE(pdf.isValid());
    const std::vector<PdfTextBox> lefts = pdf.find(QStringLiteral("Лево"));
    const std::vector<PdfTextBox> rights = pdf.find(QStringLiteral("Право"));
    ASSERT_EQ(lefts.size(), 4u);
    ASSERT_EQ(rights.size(), 4u);
    // start
    EXPECT_NEAR(lefts[0].rect.left(), kLeft, 0.5);
    EXPECT_NEAR(rights[0].rect.left(), lefts[0].rect.right() + 10, 0.5);
    // centre: as much room on both sides
    EXPECT_NEAR(lefts[1].rect.left() - kLeft, kRight - rights[1].rect.right(), 0.5);
    EXPECT_NEAR(rights[1].rect.left(), lefts[1].rect.right() + 10, 0.5);
    // end
    EXPECT_NEAR(rights[2].rect.right(), kRight, 0.5);
    EXPECT_NEAR(rights[2].rect.left(), lefts[2].rect.right() + 10, 0.5);
    // space between: pushed to the two sides
    EXPECT_NEAR(lefts[3].rect.left(), kLeft, 0.5);
    EXPECT_NEAR(rights[3].rect.right(), kRight, 0.5);
}

TEST(PdfRow, ExpandedChildrenShareWhatTheOthersLeave) {
    const PdfReader pdf = renderFlow({
        row({expanded(text(QStringLiteral("Четверть"))), expanded(text(QStringLiteral("Остальное")), 3),
             text(QStringLiteral("Хвост"))}),
        // A wrapping text in an expanded child wraps within its share.
        row({expanded(text(QStringLiteral("очень длинный текст который не помещается в узкую часть строки"))),
             hspace(400)}),
    });
    ASSERT_TRUE(pdf.isValid());
    const PdfTextBox tail = pdf.first(QStringLiteral("Хвост"));
    EXPECT_NEAR(tail.rect.right(), kRight, 0.5);
    // The tail keeps its natural width and the other two split the rest 1 to 3, so the second
    // starts a quarter of the way in. If the tail were 40 pt wide, 475.28 would be left and the
    // second child would start at 40 + 118.82 = 158.82.
    const double leftover = tail.rect.left() - kLeft;
    EXPECT_NEAR(pdf.first(QStringLiteral("Четверть")).rect.left(), kLeft, 0.5);
    EXPECT_NEAR(pdf.first(QStringLiteral("Остальное")).rect.left(), kLeft + leftover / 4, 0.5);

    // The fixed 400 pt space leaves the expanded text 515.28 - 400 = 115.28 pt to wrap in.
    const double share = kRight - kLeft - 400;
    int lines = 0;
    double lastTop = -1;
    for (const PdfTextBox& box : pdf.textBoxes(0)) {
        // Only words below the first row belong to the wrapped text.
        if (box.rect.top() > tail.rect.bottom()) {
            EXPECT_LE(box.rect.right(), kLeft + share + 0.5) << box.text.toStdString();
            // Words of one line share a top, so a line is counted only when the top moves down by
            // more than a point. Starting from -1 lets the first word count.
            if (box.rect.top() > lastTop + 1) {
                ++lines;
                lastTop = box.rect.top();
            }
        }
    }
    // A lower bound, since the exact number of lines depends on the widths of the font's glyphs.
    EXPECT_GE(lines, 3);
}

TEST(PdfRow, ChildrenTakeTheirVerticalPlace) {
    const std::vector<Align> places{Align::start, Align::center, Align::end};
    std::vector<Node> body;
    for (const Align place : places) {
        // The 100 pt tall box sets the row's height, which leaves the 14 pt word room to move. The
        // three rows start at 40, 140 and 240.
        body.push_back(row({sizedBox(10, 100), text(QStringLiteral("Место"))}, Arrange::start, place));
    }
    const PdfReader pdf = renderFlow(body);
    ASSERT_TRUE(pdf.isValid());
    const std::vector<PdfTextBox> words = pdf.find(QStringLiteral("Место"));
    ASSERT_EQ(words.size(), 3u);
    EXPECT_NEAR(words[0].rect.top(), kTop, 0.5);
    // The second row starts at 140 and (100 - 14) / 2 = 43 pt lie above the word, so its top is at
    // 183.
    EXPECT_NEAR(words[1].rect.top(), kTop + 100 + (100 - kLineHeight) / 2, 0.5);
    EXPECT_NEAR(words[2].rect.bottom(), kTop + 300, 0.5);
}

TEST(PdfColumn, ChildrenAlignAcrossTheColumn) {
    const QString wide = QStringLiteral("Широкая строка задаёт ширину");
    const PdfReader pdf = renderFlow({
        column({text(wide), text(QStringLiteral("Центр"))}, Align::center),
        column({text(wide), text(QStringLiteral("Край"))}, Align::end),
        column({text(QStringLiteral("Посередине"))}, Align::center, true),
    });
    ASSERT_TRUE(pdf.isValid());
    // This is the last word of the wide line, so its right edge is also the right edge of the
    // column that the line stretches.
    const std::vector<PdfTextBox> wides = pdf.find(QStringLiteral("ширину"));
    ASSERT_EQ(wides.size(), 2u);
    const double wideRight = wides[0].rect.right();
    EXPECT_NEAR(pdf.first(QStringLiteral("Центр")).rect.center().x(), (kLeft + wideRight) / 2, 0.5);
    EXPECT_NEAR(pdf.first(QStringLiteral("Край")).rect.right(), wideRight, 0.5);
    // The last column is as wide as the content area, so its only child is centred on the page
    // rather than within its own width.
    EXPECT_NEAR(pdf.first(QStringLiteral("Посередине")).rect.center().x(), (kLeft + kRight) / 2, 0.5);
}

TEST(PdfBox, PaddingSizeAlignmentFillAndBorder) {
    BoxStyle framed;
    framed.padding = Insets::all(10);
    framed.border = Border::all(2, QColor(220, 0, 0));
    framed.fill = QColor(200, 230, 255);
    framed.width = 200;
    framed.minHeight = 80;
    framed.horizontal = Align::center;
    framed.vertical = Align::end;
    BoxStyle exact;
    // Twenty points hold the first 14 pt line whole, cut through the second (14 to 28) and end
    // above the third, which starts at 28.
    exact.height = 20;
    exact.fillWidth = true;
    BoxStyle underlined;
    underlined.height = 40;
    underlined.fillWidth = true;
    underlined.border = Border::bottomOnly(0.8, QColor(0, 0, 200));
    const PdfReader pdf = renderFlow({
        box(text(QStringLiteral("Рамка")), framed),
        text(QStringLiteral("После")),
        box(text(QStringLiteral("Видна\nОбрезана\nСкрыта")), exact),
        box(nullptr, underlined),
        text(QStringLiteral("Финиш")),
    });
    ASSERT_TRUE(pdf.isValid());
    const PdfTextBox framedText = pdf.first(QStringLiteral("Рамка"));
    EXPECT_NEAR(framedText.rect.center().x(), kLeft + 100, 0.5);
    // The minimum height of 80 includes the padding, and the 2 pt border lies within the padding
    // instead of adding to it: the text ends at 40 + 80 - 10 = 110.
    EXPECT_NEAR(framedText.rect.bottom(), kTop + 80 - 10, 0.5);
    EXPECT_NEAR(pdf.first(QStringLiteral("После")).rect.top(), kTop + 80, 0.5);
    // An exact height cuts the child: a line wholly below it is not drawn at all.
    const double exactTop = kTop + 80 + kLineHeight;
    EXPECT_NEAR(pdf.first(QStringLiteral("Видна")).rect.top(), exactTop, 0.5);
    EXPECT_EQ(pdf.first(QStringLiteral("Скрыта")).page, -1);
    // The 20 pt box and the empty 40 pt box both keep their exact heights, so the last text starts
    // at 134 + 60 = 194.
    EXPECT_NEAR(pdf.first(QStringLiteral("Финиш")).rect.top(), exactTop + 20 + 40, 0.5);

    // At 144 dpi there are two pixels to a point, hence the divisions by 2 below.
    const QImage page = pdf.pageImage(0, 144, QStringLiteral("pdf_layout_boxes"));
    ASSERT_FALSE(page.isNull());
    const QRect red = areaOfColour(page, QColor(220, 0, 0), 30);
    EXPECT_NEAR(red.left() / 2.0, kLeft, 0.6);
    EXPECT_NEAR(red.top() / 2.0, kTop, 0.6);
    // QRect::right() and bottom() give the last pixel inside, so 1 is added to reach the edge. A
    // box from 40 to 240 pt covers pixels 80 to 479, and (479 + 1) / 2 = 240.
    EXPECT_NEAR((red.right() + 1) / 2.0, kLeft + 200, 0.6);
    EXPECT_NEAR((red.bottom() + 1) / 2.0, kTop + 80, 0.6);
    // Five points in from the left is past the 2 pt border but still in the padding, so the probe
    // meets the fill and no text.
    EXPECT_EQ(QColor(page.pixel(QPoint((kLeft + 5) * 2, (kTop + 40) * 2))), QColor(200, 230, 255));
    const QRect blue = areaOfColour(page, QColor(0, 0, 200), 30);
    EXPECT_NEAR(blue.left() / 2.0, kLeft, 0.6);
    EXPECT_NEAR((blue.right() + 1) / 2.0, kRight, 0.6);
    EXPECT_NEAR((blue.bottom() + 1) / 2.0, exactTop + 20 + 40, 0.6);
    // A 0.8 pt line is 1.6 pixels high and may touch a third row. A border on the other sides
    // would make the area far taller.
    EXPECT_LE(blue.height(), 3);
}

TEST(PdfColumn, FlexibleSpacesShareTheHeightOfASinglePage) {
    BoxStyle bar;
    bar.width = 72;
    bar.height = 4;
    bar.fill = QColor(0, 120, 0);
    const PdfReader pdf = renderSinglePage(column({
        text(QStringLiteral("Верх")),
        flexSpace(),
        box(nullptr, bar),
        text(QStringLiteral("Середина")),
        flexSpace(3),
        text(QStringLiteral("Низ")),
        rule(2, QColor(0, 0, 200)),
    }));
    ASSERT_TRUE(pdf.isValid());
    ASSERT_EQ(pdf.pageCount(), 1);
    const PdfTextBox top = pdf.first(QStringLiteral("Верх"));
    const PdfTextBox middle = pdf.first(QStringLiteral("Середина"));
    const PdfTextBox bottom = pdf.first(QStringLiteral("Низ"));
    EXPECT_NEAR(top.rect.top(), kTop, 0.5);
    // The 2 pt rule is the last child, so the text above it ends 2 pt short of the foot of the
    // content area.
    EXPECT_NEAR(bottom.rect.bottom() + 2, kBottom, 0.5);
    // The 4 pt bar stands between the first space and the middle word, so it is taken off to leave
    // the space alone.
    const double upper = middle.rect.top() - 4 - top.rect.bottom();
    const double lower = bottom.rect.top() - middle.rect.bottom();
    // Three lines, the bar and the rule use 48 of the 761.89 pt. The other 713.89 are split 1 to
    // 3, about 178.5 above and 535.4 below.
    EXPECT_NEAR(lower, 3 * upper, 0.5);

    const QImage page = pdf.pageImage(0, 144, QStringLiteral("pdf_layout_single_page"));
    const QRect rule = areaOfColour(page, QColor(0, 0, 200), 30);
    EXPECT_NEAR(rule.width() / 2.0, kRight - kLeft, 0.6);
    EXPECT_NEAR((rule.bottom() + 1) / 2.0, kBottom, 0.6);
    const QRect green = areaOfColour(page, QColor(0, 120, 0), 30);
    EXPECT_NEAR(green.width() / 2.0, 72, 0.6);
    EXPECT_NEAR((green.bottom() + 1) / 2.0, middle.rect.top(), 0.6);

    // In the page flow a flexible space takes no room.
    const PdfReader flow =
        renderFlow({text(QStringLiteral("Один")), flexSpace(), text(QStringLiteral("Два"))});
    EXPECT_NEAR(flow.first(QStringLiteral("Два")).rect.top(),
                flow.first(QStringLiteral("Один")).rect.bottom(), 0.5);
}

TEST(PdfColumn, ASinglePageTallerThanThePageIsClipped) {
    std::vector<Node> lines;
    // Eighty lines of 14 pt need 1120 pt, well over the 761.89 pt of the content area.
    for (int i = 0; i < 80; ++i) {
        lines.push_back(text(QStringLiteral("Пункт%1").arg(i)));
    }
    // The lines have already overrun the page, so this space has less than nothing to share out.
    lines.push_back(flexSpace());
    const PdfReader pdf = renderSinglePage(column(lines));
    ASSERT_TRUE(pdf.isValid());
    EXPECT_EQ(pdf.pageCount(), 1);
    EXPECT_EQ(pdf.first(QStringLiteral("Пункт0")).page, 0);
    // 54 lines take 756 pt, which makes number 53 the last one to fit whole. Number 54 straddles
    // the edge and is left unchecked, while number 60 would start at 840 pt, wholly outside.
    EXPECT_EQ(pdf.first(QStringLiteral("Пункт53")).page, 0);
    EXPECT_EQ(pdf.first(QStringLiteral("Пункт60")).page, -1);
}

}  // namespace
}  // namespace tobrin::test
