// The page flow: page groups, footers that know the page count, texts and tables continuing on the next
// page, explicit and conditional page breaks, and nodes too tall for a page (more in tall_row_test.cpp).

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "core/app_error.h"
#include "pdf_layout/pdf_layout_fixture.h"

namespace tobrin::test {
namespace {

using namespace pdf;

PageFormat flowFormat() {
    PageFormat format;
    format.margins = Insets{42, 48, 42, 54};
    return format;
}

std::vector<Node> paragraphs(const QString& word, int count) {
    std::vector<Node> body;
    for (int i = 0; i < count; ++i) {
        body.push_back(text(QStringLiteral("%1 %2").arg(word).arg(i)));
    }
    return body;
}

// The page each marker word stands on, -1 when it is nowhere.
int pageOf(const PdfReader& pdf, const QString& word) {
    return pdf.first(word).page;
}

TEST(PdfPagination, FootersNumberThePagesOfTheWholeFile) {
    PdfDocument document(layoutTestFonts());
    document.setTitle(QStringLiteral("Дефектная ведомость № 7"));
    document.setCreator(QStringLiteral("Tobrin"));
    document.addPage(plainFormat(), text(QStringLiteral("Титульный лист")));
    document.addFlow(flowFormat(), paragraphs(QStringLiteral("Абзац"), 150), [](const PageContext& page) {
        return row({text(QStringLiteral("Tobrin"), TextStyle{9}),
                    text(QStringLiteral("Страница %1 из %2").arg(page.pageNumber).arg(page.pageCount),
                         TextStyle{9})},
                   Arrange::spaceBetween, Align::center);
    });
    document.addFlow(plainFormat(28), paragraphs(QStringLiteral("Строка"), 60), [](const PageContext& page) {
        return column(
            {vspace(6), text(QStringLiteral("Лист %1 / Листов %2").arg(page.pageNumber).arg(page.pageCount),
                             TextStyle{8}, Align::end)});
    });
    const PdfReader pdf(document.render());
    ASSERT_TRUE(pdf.isValid());
    ASSERT_EQ(pdf.pageCount(), document.pageCount());
    const int count = pdf.pageCount();
    EXPECT_GE(count, 6);  // title, three pages of 150 paragraphs, two of 60 lines
    EXPECT_EQ(pdf.title(), QStringLiteral("Дефектная ведомость № 7"));
    EXPECT_EQ(pdf.creator(), QStringLiteral("Tobrin"));

    EXPECT_FALSE(pdf.pageText(0).contains(QStringLiteral("Страница")));
    const QRegularExpression counter(QStringLiteral("Страница (\\d+) из (\\d+)|Лист (\\d+) / Листов (\\d+)"));
    int reportPages = 0;
    for (int page = 1; page < count; ++page) {
        const QRegularExpressionMatch match = counter.match(pdf.pageText(page));
        ASSERT_TRUE(match.hasMatch()) << "page " << page;
        const bool report = match.capturedLength(1) > 0;
        reportPages += report ? 1 : 0;
        EXPECT_EQ(match.captured(report ? 1 : 3).toInt(), page + 1);
        EXPECT_EQ(match.captured(report ? 2 : 4).toInt(), count);
    }
    EXPECT_EQ(reportPages, 3);

    // The footer stands at the foot of the content area; the body stays above it.
    const PdfTextBox footer = pdf.first(QStringLiteral("Страница"), 1);
    EXPECT_NEAR(footer.rect.bottom(), kA4Height - 54, 3);
    EXPECT_NEAR(pdf.first(QStringLiteral("Tobrin"), 1).rect.left(), 42, 0.5);
    const PdfTextBox lastCounter = pdf.find(QStringLiteral("Листов")).back();
    EXPECT_NEAR(lastCounter.rect.bottom(), kA4Height - 28, 3);
    for (const PdfTextBox& box : pdf.textBoxes()) {
        if (box.text == QStringLiteral("Абзац")) {
            EXPECT_LT(box.rect.bottom(), footer.rect.top());
        }
    }
    // Every paragraph once, in order.
    QStringList numbers;
    for (const PdfTextBox& box : pdf.textBoxes()) {
        if (box.text == QStringLiteral("Абзац")) {
            numbers << QString();
        } else if (!numbers.isEmpty() && numbers.back().isEmpty()) {
            numbers.back() = box.text;
        }
    }
    ASSERT_EQ(numbers.size(), 150);
    for (int i = 0; i < 150; ++i) {
        EXPECT_EQ(numbers[i], QString::number(i));
    }
}

TEST(PdfPagination, TopLevelTextContinuesBetweenLines) {
    QStringList lines;
    for (int i = 0; i < 120; ++i) {
        lines << QStringLiteral("Строка%1").arg(i, 3, 10, QChar(u'0'));
    }
    const PdfReader pdf = renderFlow({text(QStringLiteral("Начало")), text(lines.join(QChar(u'\n')))});
    ASSERT_TRUE(pdf.isValid());
    ASSERT_EQ(pdf.pageCount(), 3);  // 54 lines of 12 pt to a page
    QStringList seen;
    for (int page = 0; page < pdf.pageCount(); ++page) {
        const std::vector<PdfTextBox> boxes = pdf.textBoxes(page);
        ASSERT_FALSE(boxes.empty());
        EXPECT_NEAR(boxes.front().rect.top(), 40, 2) << "page " << page;  // each page starts at the top
        for (const PdfTextBox& box : boxes) {
            EXPECT_LE(box.rect.bottom(), kA4Height - 40 + 0.5);
            if (box.text.startsWith(QStringLiteral("Строка"))) {
                seen << box.text;
            }
        }
    }
    EXPECT_EQ(seen, lines);                                  // no line lost or drawn twice
    EXPECT_EQ(pageOf(pdf, QStringLiteral("Строка053")), 1);  // the first page holds "Начало" and 53 lines
}

TEST(PdfPagination, ConditionalBreakStartsANewPageOnlyWhenTooLittleRemains) {
    // Content height 761.89; the marker follows a filler of the given height and the break.
    struct Case {
        const char* name;
        double filler;
        double freeSpace;
        double footerHeight;
        int markerPage;
    };
    const std::vector<Case> cases{
        {"enough room stays", 600, 100, 0, 0},
        {"too little room", 700, 100, 0, 1},
        {"exactly the room asked for", 661.89, 100, 0, 0},
        {"the footer's room does not count", 600, 100, 100, 1},
        {"on a fresh page it does nothing", 0, 5000, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<Node> body;
        if (c.filler > 0) {
            body.push_back(sizedBox(10, c.filler));
        }
        body.push_back(conditionalPageBreak(c.freeSpace));
        body.push_back(text(QStringLiteral("Маркер")));
        FooterBuilder footer;
        if (c.footerHeight > 0) {
            footer = [height = c.footerHeight](const PageContext&) { return sizedBox(10, height); };
        }
        const PdfReader pdf = renderFlow(body, footer);
        ASSERT_TRUE(pdf.isValid()) << c.name;
        EXPECT_EQ(pageOf(pdf, QStringLiteral("Маркер")), c.markerPage) << c.name;
        EXPECT_EQ(pdf.pageCount(), c.markerPage + 1) << c.name;
    }
}

TEST(PdfPagination, PageBreaksNeverLeaveBlankPages) {
    const PdfReader pdf = renderFlow({
        pageBreak(),  // fresh page: nothing
        conditionalPageBreak(5000), text(QStringLiteral("Первый")), pageBreak(),
        text(QStringLiteral("Второй")), pageBreak(),
        pageBreak(),  // the page is fresh again
        conditionalPageBreak(5000), text(QStringLiteral("Третий")),
        pageBreak(),  // nothing follows: no empty last page
    });
    ASSERT_TRUE(pdf.isValid());
    EXPECT_EQ(pdf.pageCount(), 3);
    EXPECT_EQ(pageOf(pdf, QStringLiteral("Первый")), 0);
    EXPECT_EQ(pageOf(pdf, QStringLiteral("Второй")), 1);
    EXPECT_EQ(pageOf(pdf, QStringLiteral("Третий")), 2);
    EXPECT_NEAR(pdf.first(QStringLiteral("Второй")).rect.top(), 40, 2);
}

TEST(PdfPagination, SpaceThatDoesNotFitEndsThePageAndIsDropped) {
    const PdfReader pdf = renderFlow({
        sizedBox(10, 750), vspace(30), text(QStringLiteral("Дальше")), vspace(500), sizedBox(10, 240),
        vspace(100),  // nothing follows it
    });
    ASSERT_TRUE(pdf.isValid());
    EXPECT_EQ(pdf.pageCount(), 2);
    const PdfTextBox next = pdf.first(QStringLiteral("Дальше"));
    EXPECT_EQ(next.page, 1);
    EXPECT_NEAR(next.rect.top(), 40, 2);  // not 30 pt lower
}

TEST(PdfPagination, NodesTallerThanAPageAreCutOrClippedAndTheRestGoesOn) {
    // A column of 80 lines and a table row of 70 are more than a page: both are cut between their lines.
    // A box of an exact height cannot be cut: the part of it below the content area is neither shown nor
    // left in the file's text.
    std::vector<Node> lines;
    for (int i = 0; i < 80; ++i) {
        lines.push_back(text(QStringLiteral("Ряд%1").arg(i)));
    }
    TableDefinition definition;
    definition.lineWidth = 0.7;
    QStringList tallCell;
    for (int i = 0; i < 70; ++i) {
        tallCell << QStringLiteral("Ячейка%1").arg(i);
    }
    definition.rows.push_back(TableRow{{TableCell{text(QStringLiteral("Перед")), {}, Insets::all(4)}}});
    definition.rows.push_back(TableRow{{TableCell{text(tallCell.join(QChar(u'\n'))), {}, Insets::all(4)}}});
    definition.rows.push_back(TableRow{{TableCell{text(QStringLiteral("Следом")), {}, Insets::all(4)}}});
    QStringList fixedLines;
    for (int i = 0; i < 70; ++i) {
        fixedLines << QStringLiteral("Жёстко%1").arg(i);
    }
    BoxStyle fixed;
    fixed.height = 900;

    const PdfReader pdf = renderFlow({
        text(QStringLiteral("До")),
        column(lines),
        text(QStringLiteral("После")),
        table(definition),
        box(text(fixedLines.join(QChar(u'\n'))), fixed),
        text(QStringLiteral("Конец")),
    });
    ASSERT_TRUE(pdf.isValid());
    EXPECT_EQ(pageOf(pdf, QStringLiteral("До")), 0);
    EXPECT_EQ(pageOf(pdf, QStringLiteral("Ряд0")), 0);
    EXPECT_EQ(pageOf(pdf, QStringLiteral("Ряд53")), 1);
    EXPECT_EQ(pageOf(pdf, QStringLiteral("Ряд79")), 1);
    EXPECT_EQ(pageOf(pdf, QStringLiteral("После")), 1);
    EXPECT_EQ(pageOf(pdf, QStringLiteral("Перед")), 1);
    EXPECT_EQ(pageOf(pdf, QStringLiteral("Ячейка0")), 1);  // over a third of the page left: it starts here
    EXPECT_EQ(pageOf(pdf, QStringLiteral("Ячейка69")), 2);
    EXPECT_EQ(pageOf(pdf, QStringLiteral("Следом")), 2);
    for (int i = 0; i < 70; ++i) {
        EXPECT_EQ(pdf.find(QStringLiteral("Ячейка%1").arg(i)).size(), 1u) << i;
    }
    EXPECT_EQ(pageOf(pdf, QStringLiteral("Жёстко0")), 3);  // the exact box on a page of its own, clipped
    EXPECT_EQ(pageOf(pdf, QStringLiteral("Жёстко53")), 3);
    EXPECT_EQ(pageOf(pdf, QStringLiteral("Жёстко60")), -1);
    EXPECT_EQ(pageOf(pdf, QStringLiteral("Жёстко69")), -1);
    EXPECT_EQ(pageOf(pdf, QStringLiteral("Конец")), 4);
    EXPECT_EQ(pdf.pageCount(), 5);

    // Nothing is drawn in the bottom margin of the pages that are full or clipped.
    for (const int page : {0, 3}) {
        const QImage image =
            pdf.pageImage(page, 72, page == 3 ? QStringLiteral("pdf_layout_clipped_box") : QString());
        ASSERT_FALSE(image.isNull());
        const QImage margin = image.copy(0, static_cast<int>(kA4Height - 40) + 1, image.width(), 38);
        EXPECT_TRUE(areaOfColour(margin, Qt::black, 120).isEmpty()) << "page " << page;
    }
}

TEST(PdfPagination, GroupsKeepTheirOwnPageFormats) {
    PageFormat landscape;
    landscape.size = QSizeF(kA4Height, kA4Width);
    landscape.margins = Insets::all(30);
    PdfDocument document(layoutTestFonts());
    document.addPage(landscape, text(QStringLiteral("Широкая")));
    document.addFlow(plainFormat(), {text(QStringLiteral("Узкая"))});
    const PdfReader pdf(document.render());
    ASSERT_EQ(pdf.pageCount(), 2);
    EXPECT_NEAR(pdf.pageSize(0).width(), kA4Height, 1);
    EXPECT_NEAR(pdf.pageSize(0).height(), kA4Width, 1);
    EXPECT_NEAR(pdf.pageSize(1).width(), kA4Width, 1);
    EXPECT_NEAR(pdf.first(QStringLiteral("Широкая")).rect.left(), 30, 0.5);
    EXPECT_NEAR(pdf.first(QStringLiteral("Узкая")).rect.left(), 40, 0.5);
}

TEST(PdfPagination, EmptyDocumentsAndEmptyFlows) {
    PdfDocument empty(layoutTestFonts());
    EXPECT_THROW(empty.render(), StateError);

    // A flow with nothing in it is still one page with its footer.
    PdfDocument document(layoutTestFonts());
    document.addFlow(plainFormat(), {}, [](const PageContext& page) {
        return text(QStringLiteral("Лист %1 / Листов %2").arg(page.pageNumber).arg(page.pageCount));
    });
    const PdfReader pdf(document.render());
    ASSERT_EQ(pdf.pageCount(), 1);
    EXPECT_TRUE(pdf.pageText(0).contains(QStringLiteral("Лист 1 / Листов 1")));
}

}  // namespace
}  // namespace tobrin::test
