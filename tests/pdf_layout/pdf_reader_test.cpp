// The test reader itself, against a PDF drawn straight with QPdfWriter: what every PDF test relies on.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include "support/pdf_reader.h"

namespace tobrin::test {
namespace {

// Two A4 pages at 72 dpi: a word at a known place on each and a black square on the second.
QByteArray twoPagePdf() {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // At 72 dpi one painter unit is one point, so the coordinates passed to the drawing calls
    // below are the very numbers the tests expect back.
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::A4));
    // Page size and margins are set before the painter opens the first page, and zero margins put
    // the origin at the corner of the paper.
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setTitle(QStringLiteral("Проверка"));
    QPainter painter(&writer);
    QFont font = painter.font();
    font.setPointSizeF(12);
    painter.setFont(font);
    // A QPointF gives the left end of the baseline, not the top of the text, so the letters stand
    // above y = 200.
    painter.drawText(QPointF(100, 200), QStringLiteral("Alpha"));
    writer.newPage();
    painter.drawText(QPointF(300, 400), QStringLiteral("Beta"));
    // The 20 by 20 image is stretched over 50 to 150 pt on both axes: the point (100, 100) falls
    // inside the square and (10, 10) outside.
    QImage square(20, 20, QImage::Format_RGB32);
    square.fill(Qt::black);
    painter.drawImage(QRectF(50, 50, 100, 100), square);
    // Ending the painter completes the PDF, so it must come before the bytes are returned.
    painter.end();
    return bytes;
}

TEST(PdfReader, ReadsPagesTextPositionsAndImages) {
    const PdfReader pdf(twoPagePdf());
    ASSERT_TRUE(pdf.isValid());
    EXPECT_EQ(pdf.pageCount(), 2);
    // Page numbers start at 0, so this is the second page: newPage() has to keep the A4 size.
    EXPECT_NEAR(pdf.pageSize(1).width(), 595.28, 1.0);
    EXPECT_NEAR(pdf.pageSize(1).height(), 841.89, 1.0);
    EXPECT_TRUE(pdf.pageText(0).contains(QStringLiteral("Alpha")));
    EXPECT_FALSE(pdf.pageText(0).contains(QStringLiteral("Beta")));
    EXPECT_TRUE(pdf.allText().contains(QStringLiteral("Beta")));
    EXPECT_EQ(pdf.title(), QStringLiteral("Проверка"));

    const PdfTextBox beta = pdf.first(QStringLiteral("Beta"));
    EXPECT_EQ(beta.page, 1);
    EXPECT_NEAR(beta.rect.left(), 300, 1.5);
    EXPECT_NEAR(beta.rect.bottom(), 400, 5);  // baseline at 400, the box ends a little below it
    // A word that is nowhere in the file comes back as a box whose page is -1; other tests use
    // this to show that something was not drawn.
    EXPECT_EQ(pdf.first(QStringLiteral("Gamma")).page, -1);

    EXPECT_EQ(pdf.imageCount(), 1);
    ASSERT_EQ(pdf.images().size(), 1u);
    EXPECT_EQ(pdf.images().front().page, 1);
}

TEST(PdfReader, RendersPagesToPictures) {
    const PdfReader pdf(twoPagePdf());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("second.png"));
    // At 72 dpi one pixel is one point, so the 595.28 pt width gives about 595 pixels and the
    // probes below use drawing coordinates as they are.
    ASSERT_TRUE(pdf.renderPage(1, path, 72));
    const QImage page(path);
    ASSERT_FALSE(page.isNull());
    EXPECT_NEAR(page.width(), 595, 1);
    EXPECT_EQ(QColor(page.pixel(100, 100)), QColor(Qt::black));
    EXPECT_EQ(QColor(page.pixel(10, 10)), QColor(Qt::white));
    // Index 2 is one past the last of the two pages.
    EXPECT_FALSE(pdf.renderPage(2, path, 72));
    EXPECT_TRUE(decodeQrCodes(page).isEmpty());
}

TEST(PdfReader, BytesThatAreNotAPdfAreInvalid) {
    const PdfReader pdf(QByteArrayLiteral("%PDF-1.4 nonsense"));
    EXPECT_FALSE(pdf.isValid());
    EXPECT_EQ(pdf.pageCount(), 0);
    // Asking an invalid reader for a page's text has to give an empty string.
    EXPECT_TRUE(pdf.pageText(0).isEmpty());
    EXPECT_FALSE(PdfReader(QByteArray()).isValid());
}

}  // namespace
}  // namespace tobrin::test
