// JPEGs that a PDF reader shows as they are go into the file byte for byte; every other picture is drawn
// by Qt's writer as before, and the pages look the same either way.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QPainter>

#include <cmath>

#include "pdf_layout/pdf_layout_fixture.h"
#include "photos/photo_fixtures.h"
#include "platform/pdf/pdf_jpeg_pass_through.h"

namespace tobrin::test {
namespace {

using namespace pdf;

// A picture with a blue field, a yellow frame and a red block in its top-left corner.
QImage marked(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 170));
    QPainter painter(&image);
    painter.setPen(QPen(QColor(240, 200, 60), 6));
    painter.drawRect(3, 3, width - 7, height - 7);
    painter.fillRect(0, 0, width / 4, height / 4, QColor(220, 30, 30));
    painter.end();
    return image;
}

// `jpeg` with the frame header's byte at `offset` (counted from the frame's marker FF Cx) set to `value`.
QByteArray withFrameByte(QByteArray jpeg, int offset, char value) {
    const qsizetype frame = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    jpeg[frame + offset] = value;
    return jpeg;
}

TEST(JpegPassThrough, WhichJpegsAPdfShowsAsTheyAre) {
    const QByteArray baseline = encodeImage(marked(120, 80), "jpg", 80);
    // The frame header: FF C0, length (2), precision, height (2), width (2), components, then per component
    // its id, sampling and table.
    const QByteArray rgbNamed =
        withFrameByte(withFrameByte(withFrameByte(baseline, 10, 'R'), 13, 'G'), 16, 'B');
    const QImage grey = marked(64, 48).convertToFormat(QImage::Format_Grayscale8);
    struct Case {
        const char* what;
        QByteArray bytes;
        std::optional<JpegFrame> frame;
    };
    const std::vector<Case> cases{
        {"baseline colour", baseline, JpegFrame{120, 80, 3}},
        {"progressive", encodeImage(marked(90, 60), "jpg", 80, true), JpegFrame{90, 60, 3}},
        {"grey", encodeImage(grey, "jpg", 80), JpegFrame{64, 48, 1}},
        {"EXIF upright", withExifOrientation(baseline, 1), JpegFrame{120, 80, 3}},
        {"EXIF turned", withExifOrientation(baseline, 6), std::nullopt},
        {"EXIF upside down", withExifOrientation(baseline, 3), std::nullopt},
        {"cut short", baseline.left(baseline.size() * 2 / 3), std::nullopt},
        {"12-bit samples", withFrameByte(baseline, 4, 12), std::nullopt},
        {"arithmetic coding", withFrameByte(baseline, 1, '\xC9'), std::nullopt},
        {"components named R, G, B", rgbNamed, std::nullopt},
        {"PNG", encodeImage(marked(40, 40), "png"), std::nullopt},
        {"only the start marker", QByteArray("\xFF\xD8\xFF", 3), std::nullopt},
        {"a segment longer than the file", QByteArray("\xFF\xD8\xFF\xE0\x7F\xFF", 6), std::nullopt},
        {"empty", QByteArray(), std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<JpegFrame> frame = embeddableJpegFrame(c.bytes);
        ASSERT_EQ(frame.has_value(), c.frame.has_value()) << c.what;
        if (frame) {
            EXPECT_EQ(frame->width, c.frame->width) << c.what;
            EXPECT_EQ(frame->height, c.frame->height) << c.what;
            EXPECT_EQ(frame->components, c.frame->components) << c.what;
        }
    }
}

double meanDifference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            sum += std::abs(qRed(p[col]) - qRed(q[col])) + std::abs(qGreen(p[col]) - qGreen(q[col])) +
                   std::abs(qBlue(p[col]) - qBlue(q[col]));
        }
    }
    return sum / (3.0 * x.width() * x.height());
}

QByteArray renderPictures(const std::vector<Node>& body, bool passThrough) {
    PdfDocument document(layoutTestFonts());
    document.setJpegPassThrough(passThrough);
    document.addFlow(plainFormat(), body);
    return document.render();
}

TEST(JpegPassThrough, EmbeddedJpegsAndQtsPicturesSideBySide) {
    const QByteArray colour = encodeImage(marked(600, 400), "jpg", 75);
    const QByteArray progressive = encodeImage(marked(300, 400), "jpg", 75, true);
    const QByteArray grey =
        encodeImage(marked(320, 240).convertToFormat(QImage::Format_Grayscale8), "jpg", 75);
    const QByteArray sideways = withExifOrientation(encodeImage(marked(400, 300), "jpg", 75), 6);
    const QByteArray huge = encodeImage(marked(3000, 2000), "jpg", 75);  // far more pixels than 60 pt need
    const QByteArray png = encodeImage(marked(200, 100), "png");
    const auto picture = [](const QByteArray& bytes, double width, double height) {
        return image(*PdfImage::fromEncoded(bytes), width, height);
    };
    const std::vector<Node> body{
        row({picture(colour, 240, 160), picture(colour, 120, 80)}, Arrange::start, Align::start, 10),
        picture(progressive, 150, 200),
        row({picture(grey, 160, 120), picture(sideways, 90, 120), picture(huge, 90, 60),
             picture(png, 100, 50)},
            Arrange::start, Align::start, 10),
    };
    const PdfReader embedded(renderPictures(body, true));
    const PdfReader reencoded(renderPictures(body, false));
    ASSERT_TRUE(embedded.isValid());
    ASSERT_TRUE(reencoded.isValid());
    ASSERT_EQ(embedded.pageCount(), 1);

    std::vector<std::pair<QSize, QString>> seen;
    for (const PdfImageInfo& info : embedded.images()) {
        seen.emplace_back(QSize(info.width, info.height), info.encoding);
    }
    // The same JPEG drawn twice is one object in the file; the sideways JPEG comes upright and the huge one
    // at a size its box needs, both from Qt's writer; the PNG too.
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen[0].first, QSize(600, 400));
    EXPECT_EQ(seen[1].first, QSize(600, 400));
    EXPECT_EQ(seen[2].first, QSize(300, 400));
    EXPECT_EQ(seen[3].first, QSize(320, 240));
    EXPECT_EQ(seen[4].first, QSize(300, 400));
    EXPECT_LT(seen[5].first.width(), 3000);
    EXPECT_EQ(seen[6].first, QSize(200, 100));

    // The streams of the JPEGs carried as they are are their bytes; Qt's own encodings differ from every
    // input.
    const auto hash = [](const QByteArray& bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    };
    const std::vector<QByteArray> streams = embedded.jpegStreams();
    ASSERT_GE(streams.size(), 5u);
    EXPECT_EQ(hash(streams[0]), hash(colour));
    EXPECT_EQ(hash(streams[1]), hash(colour));
    EXPECT_EQ(hash(streams[2]), hash(progressive));
    EXPECT_EQ(hash(streams[3]), hash(grey));
    EXPECT_NE(hash(streams[4]), hash(sideways));
    // One copy of the twice drawn JPEG: the file holds each input once, plus Qt's three pictures.
    EXPECT_LT(embedded.bytes().size(), reencoded.bytes().size());
    EXPECT_LT(embedded.bytes().size(), colour.size() * 2 + progressive.size() + grey.size() + 60000);

    const QImage now = embedded.pageImage(0, 100, QStringLiteral("pdf_layout_jpeg_pass_through"));
    const QImage before = reencoded.pageImage(0, 100);
    ASSERT_FALSE(now.isNull());
    ASSERT_EQ(now.size(), before.size());
    EXPECT_LT(meanDifference(now, before), 2.0);
    // The red corners stand where they stood: the sideways picture turned as its EXIF orientation says.
    const QRect red = areaOfColour(now, QColor(220, 30, 30), 50);
    EXPECT_EQ(red, areaOfColour(before, QColor(220, 30, 30), 50));
}

}  // namespace
}  // namespace tobrin::test
