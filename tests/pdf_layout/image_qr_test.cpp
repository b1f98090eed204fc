// Images read from encoded bytes, fitted into their boxes and decoded only to be drawn; QR codes that a
// reader decodes from the rendered page.

#include <gtest/gtest.h>

#include <qrencode.h>

#include "pdf_layout/pdf_layout_fixture.h"
#include "photos/photo_fixtures.h"

namespace tobrin::test {
namespace {

using namespace pdf;

constexpr double kLeft = 40;
constexpr double kTop = 40;
// The 80 takes off a 40 pt margin on each side.
constexpr double kContentWidth = kA4Width - 80;
// Two pixels per point, which is where the factors of 2 in the pixel coordinates below come from.
constexpr double kDpi = 144;

// A rendered area in points.
QRectF inPoints(const QRect& pixels) {
    // The scale is 72 / 144 = 0.5, so an area 400 pixels wide becomes 200 pt.
    const double scale = 72 / kDpi;
    return QRectF(pixels.left() * scale, pixels.top() * scale, pixels.width() * scale,
                  pixels.height() * scale);
}

// The bounds allow for edges rounded to pixels: 0.8 pt is 1.6 pixels at kDpi, and 1.0 pt is 2.
void expectRect(const QRectF& actual, const QRectF& expected, const char* what) {
    EXPECT_NEAR(actual.left(), expected.left(), 0.8) << what;
    EXPECT_NEAR(actual.top(), expected.top(), 0.8) << what;
    EXPECT_NEAR(actual.width(), expected.width(), 1.0) << what;
    EXPECT_NEAR(actual.height(), expected.height(), 1.0) << what;
}

// Orientation 6 swaps the sides, so 40 × 20 reads as 20 × 40, while orientation 3 keeps them.
// Bytes that are no image must give no value.
TEST(PdfImageBytes, HeaderGivesTheUprightSize) {
    struct Case {
        const char* name;
        QByteArray bytes;
        std::optional<QSize> size;
    };
    const QByteArray png = solidImage(30, 60, Qt::red);
    const std::vector<Case> cases{
        {"jpeg", encodedImage(400, 300, "jpg"), QSize(400, 300)},
        {"png", png, QSize(30, 60)},
        {"exif rotated a quarter turn", jpegWithExifOrientation(40, 20, 6), QSize(20, 40)},
        {"exif upside down", jpegWithExifOrientation(40, 20, 3), QSize(40, 20)},
        {"not an image", QByteArrayLiteral("this is plain text, not a picture"), std::nullopt},
        {"empty", QByteArray(), std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<PdfImage> image = PdfImage::fromEncoded(c.bytes);
        // Once both sides agree, a present image means that c.size is present too, so it can be
        // dereferenced below.
        ASSERT_EQ(image.has_value(), c.size.has_value()) << c.name;
        if (image) {
            EXPECT_EQ(image->pixelSize, *c.size) << c.name;
            EXPECT_EQ(image->bytes, c.bytes) << c.name;  // kept encoded
        }
    }
    // A square counts as landscape.
    EXPECT_TRUE(PdfImage::fromEncoded(solidImage(50, 50, Qt::red))->isLandscape());
    EXPECT_FALSE(PdfImage::fromEncoded(png)->isLandscape());
}

// A picture keeps its proportions and takes the smaller of the two box ratios. Blue, 300 × 600 in
// 460 × 200, is scaled by 200 / 600 to 100 × 200. The ratio may exceed 1: the rotated picture, 20
// × 40 upright in 200 × 50, grows by 1.25 to 25 × 50.
TEST(PdfImageBytes, ImagesAreFittedIntoTheirBoxes) {
    const PdfImage red = *PdfImage::fromEncoded(solidImage(400, 300, QColor(230, 0, 0)));
    const PdfImage blue = *PdfImage::fromEncoded(solidImage(300, 600, QColor(0, 0, 230)));
    const PdfImage green = *PdfImage::fromEncoded(solidImage(300, 400, QColor(0, 200, 0)));
    const PdfImage magenta = *PdfImage::fromEncoded(solidImage(400, 100, QColor(200, 0, 200)));
    const PdfImage rotated = *PdfImage::fromEncoded(jpegWithExifOrientation(40, 20, 6));
    BoxStyle narrow;
    narrow.width = 100;
    const PdfReader pdf = renderFlow({
        image(red, 200, 150),                                  // 200 × 150 at the left
        column({image(blue, 460, 200)}, Align::center, true),  // 100 × 200 centred
        row({image(green, 150, 200), image(green, 150, 200)}, Arrange::center, Align::center, 10),
        box(image(magenta, std::nullopt, 260), narrow),  // the available width caps it: 100 × 25
        image(rotated, 200, 50),                         // upright: 25 × 50
    });
    ASSERT_TRUE(pdf.isValid());
    ASSERT_EQ(pdf.pageCount(), 1);
    // The green picture counts twice, once for each time it is drawn.
    EXPECT_EQ(pdf.imageCount(), 6);

    const QImage page = pdf.pageImage(0, kDpi, QStringLiteral("pdf_layout_images"));
    ASSERT_FALSE(page.isNull());
    expectRect(inPoints(areaOfColour(page, QColor(230, 0, 0))), QRectF(kLeft, kTop, 200, 150), "red");
    expectRect(inPoints(areaOfColour(page, QColor(0, 0, 230))),
               QRectF(kLeft + (kContentWidth - 100) / 2, kTop + 150, 100, 200), "blue");
    // The pair is 150 + 10 + 150 = 310 pt wide and centred as a whole.
    const double pairLeft = kLeft + (kContentWidth - 310) / 2;
    expectRect(inPoints(areaOfColour(page, QColor(0, 200, 0))), QRectF(pairLeft, kTop + 350, 310, 200),
               "green pair");
    // The gap runs from 150 to 160 pt within the pair, so 155 is its middle; 450 is half way down
    // the 200 pt pictures that start at 350.
    EXPECT_EQ(QColor(page.pixel(QPointF((pairLeft + 155) * 2, (kTop + 450) * 2).toPoint())),
              QColor(Qt::white))
        << "the gap between the pair";
    // The pictures above take 150 + 200 + 200 = 550 pt.
    expectRect(inPoints(areaOfColour(page, QColor(200, 0, 200))), QRectF(kLeft, kTop + 550, 100, 25),
               "magenta");
    // The fixture's picture is blue with a yellow diagonal; turned upright it stands portrait.
    const QRectF turned = inPoints(areaOfColour(page, QColor(40, 120, 200), 50));
    // Drawn without its turn, the 40 × 20 picture would fill 100 × 50 pt instead.
    EXPECT_NEAR(turned.width(), 25, 1.5);
    EXPECT_NEAR(turned.height(), 50, 1.5);
}

// Each photo is limited by its height of 260 pt, so two with their spacers take 2 × 268 = 536 pt.
// A third would end at 796 pt and therefore moves to the next page.
TEST(PdfImageBytes, AHundredPhotosFlowTwoToAPage) {
    std::vector<Node> body;
    for (int i = 0; i < 100; ++i) {
        // 37 and 360 share no factor, so the hundred hues are all different.
        const QColor colour = QColor::fromHsv((i * 37) % 360, 200, 220);
        body.push_back(image(*PdfImage::fromEncoded(solidImage(800, 600, colour, "jpg")), 460, 260));
        body.push_back(vspace(8));
    }
    const PdfReader pdf = renderFlow(body);
    ASSERT_TRUE(pdf.isValid());
    EXPECT_EQ(pdf.pageCount(), 50);
    EXPECT_EQ(pdf.imageCount(), 100);
    int onLastPage = 0;
    for (const PdfImageInfo& info : pdf.images()) {
        // Pages count from 0, so 49 is the last of the 50.
        onLastPage += info.page == 49 && info.type == QLatin1String("image") ? 1 : 0;
    }
    EXPECT_EQ(onLastPage, 2);
}

TEST(PdfImageBytes, BytesThatCannotBeDecodedLeaveTheBoxEmpty) {
    // A PNG whose header is whole but whose pixel data is not: the size reads, the pixels do not.
    QByteArray broken = solidImage(120, 80, Qt::red).left(33);  // signature and header chunk
    // The chunk declares 10 bytes and gets 10, followed by a zero checksum. The explicit lengths
    // are needed because the literals contain zero bytes, at which a plain C string would end.
    broken
        .append(QByteArray("\0\0\0\x0A"
                           "IDAT",
                           8))
        .append(QByteArray(10, '\x7f'))
        .append("\0\0\0\0", 4);
    broken.append(
        QByteArray("\0\0\0\0"
                   "IEND\xAE\x42\x60\x82",
                   12));
    const std::optional<PdfImage> image = PdfImage::fromEncoded(broken);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->pixelSize, QSize(120, 80));
    // The local variable named image hides the function, hence the pdf:: qualifier.
    const PdfReader pdf = renderFlow({pdf::image(*image, 120, 80), text(QStringLiteral("Дальше"))});
    ASSERT_TRUE(pdf.isValid());
    EXPECT_EQ(pdf.imageCount(), 0);
    EXPECT_NEAR(pdf.first(QStringLiteral("Дальше")).rect.top(), kTop + 80, 0.5);  // the box keeps its room
}

TEST(PdfQrCode, ReadersDecodeTheDrawnCode) {
    const QString link = QStringLiteral("https://tobrin.example/d/2f6c1c1e-5b7a-4d6e-9a51-0c3f2f0d7e11");
    const QString longLink = link + QStringLiteral("?note=") + QString(200, QChar(u'x'));
    const PdfReader pdf = renderFlow({
        row({text(QStringLiteral("Логотип")), qrCode(link, 82)}, Arrange::spaceBetween), vspace(40),
        qrCode(longLink, 160),
        qrCode(QString(), 40),  // nothing to encode: a white square, and the file is still written
    });
    ASSERT_TRUE(pdf.isValid());
    const QImage page = pdf.pageImage(0, 200, QStringLiteral("pdf_layout_qr_codes"));
    ASSERT_FALSE(page.isNull());
    QStringList codes = decodeQrCodes(page);
    // Both lists are sorted because the order in which codes are found on the page does not
    // matter.
    codes.sort();
    QStringList expected{link, longLink};
    expected.sort();
    EXPECT_EQ(codes, expected);
    EXPECT_EQ(pdf.imageCount(), 0);  // drawn as vector squares, not as a picture

    // The quiet zone of four modules lies inside the 82 pt square at the right edge.
    QRcode* code = QRcode_encodeString(link.toUtf8().constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    ASSERT_NE(code, nullptr);
    // Four quiet modules on each side add 8 to the width. The 61 bytes of this link need a code 33
    // modules wide, so a module is 82 / 41 = 2 pt and the dark part 66 pt.
    const double module = 82.0 / (code->width + 8);
    const double codeWidth = code->width * module;
    // The library allocated the code, so it is released here, after its width has been read for
    // the last time.
    QRcode_free(code);
    // The crop keeps only the first code: the text stands further left, and the long code starts
    // at 40 + 82 + 40 = 162 pt, below the 150 pt that 300 pixels cover.
    const QImage whole = pdf.pageImage(0, kDpi);
    const QImage topRight =
        whole.copy(QRect(QPoint(static_cast<int>((kA4Width - 140) * 2), 0), QPoint(whole.width() - 1, 300)));
    QRectF dark = inPoints(areaOfColour(topRight, Qt::black, 60));
    // Moves the area from the crop back to page coordinates; the crop starts at the top of the
    // page, so only the left edge shifts.
    dark.translate(kA4Width - 140, 0);
    expectRect(dark, QRectF(kA4Width - 40 - 82 + 4 * module, kTop + 4 * module, codeWidth, codeWidth),
               "code");
}

}  // namespace
}  // namespace tobrin::test
