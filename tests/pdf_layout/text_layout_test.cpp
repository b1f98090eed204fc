// Texts: set in the document's embedded faces, broken at words (or inside a word too long for its line),
// aligned, and measured with the same metrics they are drawn with.

#include <gtest/gtest.h>

#include "pdf_layout/pdf_layout_fixture.h"

namespace tobrin::test {
namespace {

using namespace pdf;

constexpr double kLeft = 40;
constexpr double kContentWidth = kA4Width - 80;

Node inWidth(Node child, double width) {
    BoxStyle style;
    style.width = width;
    return box(std::move(child), style);
}

// The distinct tops of the word boxes, i.e. the lines, in order.
std::vector<double> lineTops(const std::vector<PdfTextBox>& boxes) {
    std::vector<double> tops;
    for (const PdfTextBox& box : boxes) {
        if (tops.empty() || std::abs(tops.back() - box.rect.top()) > 1) {
            tops.push_back(box.rect.top());
        }
    }
    return tops;
}

TEST(PdfText, CyrillicComesOutInTheTwoEmbeddedFaces) {
    const PdfReader pdf = renderFlow({
        text(QStringLiteral("Съешь же ещё этих мягких французских булок")),
        text(QStringLiteral("Жирный заголовок"), TextStyle{16, true}),
        text(QStringLiteral("Ёлка, щётка — «кавычки» №5"), TextStyle{7.5}),
    });
    ASSERT_TRUE(pdf.isValid());
    const QString page = pdf.pageText(0);
    EXPECT_TRUE(page.contains(QStringLiteral("Съешь же ещё этих мягких французских булок")));
    EXPECT_TRUE(page.contains(QStringLiteral("Жирный заголовок")));
    EXPECT_TRUE(page.contains(QStringLiteral("Ёлка, щётка — «кавычки» №5")));

    const std::vector<PdfFontInfo> fonts = pdf.fonts();
    ASSERT_EQ(fonts.size(), 2u);
    QStringList names;
    for (const PdfFontInfo& font : fonts) {
        EXPECT_TRUE(font.embedded) << font.name.toStdString();
        EXPECT_FALSE(font.name.contains(QStringLiteral("DejaVu"))) << font.name.toStdString();
        names << font.name.section(QChar(u'+'), -1);  // without the subset tag
    }
    names.sort();
    // The application's own renamed faces, never an installed font of the family they were made from.
    EXPECT_EQ(names, QStringList({QStringLiteral("TobrinSans-Bold"), QStringLiteral("TobrinSans-Regular")}));
    EXPECT_NEAR(pdf.first(QStringLiteral("Съешь")).rect.left(), kLeft, 0.5);
}

TEST(PdfText, LettersReadBackAsWrittenWithoutLigatures) {
    // Ids and names with "ff", "fi", "fl" must copy and search as written, in both faces.
    const QString words = QStringLiteral("78c591ff-7f25 office affluent fjord");
    const PdfReader pdf = renderFlow({text(words), text(words, TextStyle{9, true})});
    ASSERT_TRUE(pdf.isValid());
    EXPECT_EQ(pdf.find(QStringLiteral("78c591ff-7f25")).size(), 2u) << pdf.pageText(0).toStdString();
    EXPECT_EQ(pdf.find(QStringLiteral("office")).size(), 2u);
    EXPECT_EQ(pdf.find(QStringLiteral("affluent")).size(), 2u);
}

TEST(PdfText, LongTextsWrapWithinTheirWidth) {
    const QString sentence = QStringLiteral(
        "Гидравлический насос подъёма стрелы даёт течь по уплотнению вала, давление падает под нагрузкой");
    const QString longWord = QString(40, QChar(u'Щ'));
    const PdfReader pdf = renderFlow({
        inWidth(text(sentence), 150),
        vspace(20),
        inWidth(text(longWord, TextStyle{10}), 100),
    });
    ASSERT_TRUE(pdf.isValid());
    std::vector<PdfTextBox> sentenceBoxes;
    std::vector<PdfTextBox> wordBoxes;
    for (const PdfTextBox& box : pdf.textBoxes(0)) {
        (box.text.startsWith(QChar(u'Щ')) ? wordBoxes : sentenceBoxes).push_back(box);
    }

    // Every word in order, on several lines, none past the width, each line starting at the left edge.
    QStringList words;
    for (const PdfTextBox& box : sentenceBoxes) {
        words << box.text;
        EXPECT_LE(box.rect.right(), kLeft + 150 + 0.5) << box.text.toStdString();
        EXPECT_GE(box.rect.left(), kLeft - 0.5);
    }
    EXPECT_EQ(words.join(QChar(u' ')), sentence);
    const std::vector<double> tops = lineTops(sentenceBoxes);
    EXPECT_GE(tops.size(), 4u);
    for (std::size_t i = 1; i < tops.size(); ++i) {
        EXPECT_NEAR(tops[i] - tops[i - 1], tops[1] - tops[0], 0.1);  // one line height throughout
    }

    // A word longer than the line is broken inside; nothing of it is lost.
    ASSERT_GE(wordBoxes.size(), 3u);
    QString joined;
    for (const PdfTextBox& box : wordBoxes) {
        joined += box.text;
        EXPECT_LE(box.rect.right(), kLeft + 100 + 0.5);
    }
    EXPECT_EQ(joined, longWord);
}

TEST(PdfText, LineBreaksAndUnwrappedLines) {
    const QString longLine = QStringLiteral("Эта строка не переносится и выходит за край узкой рамки");
    const PdfReader pdf = renderFlow({
        text(QStringLiteral("Первая\nВторая\r\nТретья")),
        inWidth(text(longLine, TextStyle{}, Align::start, false), 60),
    });
    ASSERT_TRUE(pdf.isValid());
    const PdfTextBox first = pdf.first(QStringLiteral("Первая"));
    const PdfTextBox second = pdf.first(QStringLiteral("Вторая"));
    const PdfTextBox third = pdf.first(QStringLiteral("Третья"));
    EXPECT_NEAR(second.rect.left(), first.rect.left(), 0.5);
    EXPECT_NEAR(third.rect.left(), first.rect.left(), 0.5);
    const double lineHeight = second.rect.top() - first.rect.top();
    EXPECT_NEAR(lineHeight, 12 * 1.164, 0.5);  // the face's ascent + descent at 12 pt
    EXPECT_NEAR(third.rect.top() - second.rect.top(), lineHeight, 0.1);

    std::vector<PdfTextBox> unwrapped;
    for (const PdfTextBox& box : pdf.textBoxes(0)) {
        if (longLine.contains(box.text) && box.rect.top() > third.rect.top() + 1) {
            unwrapped.push_back(box);
        }
    }
    EXPECT_EQ(lineTops(unwrapped).size(), 1u);
    ASSERT_FALSE(unwrapped.empty());
    EXPECT_GT(unwrapped.back().rect.right(), kLeft + 200);
}

TEST(PdfText, AlignedTextsStandWithinTheWholeWidth) {
    struct Case {
        Align align;
        QString word;
    };
    const std::vector<Case> cases{{Align::start, QStringLiteral("Начало")},
                                  {Align::center, QStringLiteral("Середина")},
                                  {Align::end, QStringLiteral("Конец")}};
    std::vector<Node> body;
    for (const Case& c : cases) {
        body.push_back(text(c.word, TextStyle{}, c.align));
    }
    // In a narrower box the width is the box's.
    body.push_back(inWidth(text(QStringLiteral("Справа"), TextStyle{}, Align::end), 200));
    const PdfReader pdf = renderFlow(body);
    ASSERT_TRUE(pdf.isValid());
    EXPECT_NEAR(pdf.first(QStringLiteral("Начало")).rect.left(), kLeft, 0.5);
    EXPECT_NEAR(pdf.first(QStringLiteral("Середина")).rect.center().x(), kLeft + kContentWidth / 2, 0.5);
    EXPECT_NEAR(pdf.first(QStringLiteral("Конец")).rect.right(), kLeft + kContentWidth, 0.5);
    EXPECT_NEAR(pdf.first(QStringLiteral("Справа")).rect.right(), kLeft + 200, 0.5);
}

TEST(PdfText, FractionalSizesAndMeasuredWidthsMatchTheDrawing) {
    // Texts side by side in a row 6 pt apart: each starts exactly 6 pt after the point where the one before
    // it was measured to end, at every size and weight the forms use.
    const std::vector<TextStyle> styles{{7.5, false}, {8.5, true}, {15, false}, {12, true}};
    std::vector<Node> body;
    for (const TextStyle& style : styles) {
        body.push_back(row({text(QStringLiteral("Заказ-наряд"), style), text(QStringLiteral("№17"), style)},
                           Arrange::start, Align::start, 6));
    }
    const PdfReader pdf = renderFlow(body);
    ASSERT_TRUE(pdf.isValid());
    const std::vector<PdfTextBox> firsts = pdf.find(QStringLiteral("Заказ-наряд"));
    const std::vector<PdfTextBox> seconds = pdf.find(QStringLiteral("№17"));
    ASSERT_EQ(firsts.size(), styles.size());
    ASSERT_EQ(seconds.size(), styles.size());
    for (std::size_t i = 0; i < styles.size(); ++i) {
        EXPECT_NEAR(seconds[i].rect.left(), firsts[i].rect.right() + 6, 0.3) << "size " << styles[i].size;
    }
    // 7.5 pt is half of 15 pt, not rounded to a whole size.
    EXPECT_NEAR(firsts[0].rect.width() / firsts[2].rect.width(), 0.5, 0.01);
    EXPECT_NEAR(firsts[0].rect.height() / firsts[2].rect.height(), 0.5, 0.02);
}

}  // namespace
}  // namespace tobrin::test
