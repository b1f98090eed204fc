/*
 * Draws marks over image files and checks the pixels that come out, both in the image from
 * render() and in the JPEG from renderToFile(). Sources are written to the fixture's temporary
 * directory, and targets go into the same directory. Pixels that never pass through JPEG are
 * compared exactly, while decoded JPEGs go through near(). Besides the drawing, the tests fix how
 * colours are read, how a rotated photo is turned upright, which quality is written, and that a
 * failed render leaves the target and its folder as they were.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <numbers>

#include "annotation_image_fixtures.h"
#include "core/app_error.h"
#include "features/documents/data/annotation_render_service.h"
#include "support/temp_documents_dir.h"
#include "support/test_wait.h"

namespace tobrin {
namespace {

using Element = PhotoAnnotationElement;
using test::encodeImage;
using test::filledImage;

// QImage::pixel() reports an opaque pixel with FF in the top byte, so the alpha is part of these
// values. Red is also what unreadable colour texts fall back to.
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kWhite = 0xFFFFFFFF;

// A colour that survived JPEG compression: close to `expected` in every channel.
bool near(QRgb actual, QColor expected, int tolerance = 60) {
    // With the default of 60, (200, 50, 50) still passes for red, since the largest difference is
    // 55; white fails on green and blue.
    return std::abs(qRed(actual) - expected.red()) <= tolerance &&
           std::abs(qGreen(actual) - expected.green()) <= tolerance &&
           std::abs(qBlue(actual) - expected.blue()) <= tolerance;
}

class AnnotationRenderTest : public ::testing::Test {
  protected:
    // Takes raw bytes, so the tests can also store damaged files under an image name.
    QString writeSource(const QString& name, const QByteArray& bytes) { return dir.writeFile(name, bytes); }
    // PNG loses nothing, which is what allows exact pixel checks. The file name is fixed, so a
    // test can keep just one such source at a time.
    QString whitePng(int width, int height) {
        return writeSource("source.png", encodeImage(filledImage(width, height), "png"));
    }

    test::TempDocumentsDir dir;
};

TEST_F(AnnotationRenderTest, FullRectangleColoursEveryBorderPixelAndNothingInside) {
    const QString source = whitePng(60, 40);
    // A stroke width of 1 is drawn with the minimum of 3 pixels, so although part of the line
    // falls outside, the outermost rows and columns must be red without gaps.
    const QImage image =
        AnnotationRenderService::render({Element::rectangle("#FF0000", 0, 0, 1, 1, 1)}, source);
    ASSERT_EQ(image.size(), QSize(60, 40));
    for (int x = 0; x < 60; ++x) {
        EXPECT_EQ(image.pixel(x, 0), kRed) << x;
        EXPECT_EQ(image.pixel(x, 39), kRed) << x;
    }
    for (int y = 0; y < 40; ++y) {
        EXPECT_EQ(image.pixel(0, y), kRed) << y;
        EXPECT_EQ(image.pixel(59, y), kRed) << y;
    }
    EXPECT_EQ(image.pixel(30, 20), kWhite);
    EXPECT_EQ(image.pixel(5, 5), kWhite);  // three pixels wide at most: half of the line lies outside

    // The same through the written JPEG.
    const QString target = dir.filePath("out/annotated.jpg");
    EXPECT_EQ(
        AnnotationRenderService::renderToFile({Element::rectangle("#FF0000", 0, 0, 1, 1)}, source, target),
        target);
    const QImage written(target);
    ASSERT_EQ(written.size(), QSize(60, 40));
    for (const QPoint corner :
         {QPoint(0, 0), QPoint(59, 0), QPoint(0, 39), QPoint(59, 39), QPoint(30, 0), QPoint(0, 20)}) {
        EXPECT_TRUE(near(written.pixel(corner), Qt::red)) << corner.x() << "," << corner.y();
    }
    EXPECT_TRUE(near(written.pixel(30, 20), Qt::white));
}

TEST_F(AnnotationRenderTest, StrokeWidthGivesTheLineThicknessInPixels) {
    struct Case {
        double strokeWidth;
        int pixels;
    };
    const QString source = whitePng(101, 101);
    // The thickness is the stroke width rounded to whole pixels and held between 3 and 24: 4.5
    // gives 5, -5 gives 3 and 40 gives 24.
    for (const Case c : {Case{1, 3}, Case{0, 3}, Case{-5, 3}, Case{3, 3}, Case{4, 4}, Case{4.5, 5},
                         Case{10, 10}, Case{24, 24}, Case{40, 24}}) {
        EXPECT_EQ(AnnotationRenderService::lineThickness(c.strokeWidth), c.pixels) << c.strokeWidth;
        // The top edge of a rectangle lies on row 50; count the coloured rows it covers in column 50.
        const QImage image = AnnotationRenderService::render(
            {Element::rectangle("#0000FF", 0.1, 0.5, 0.8, 0.45, c.strokeWidth)}, source);
        int covered = 0;
        // Rows 25 to 74 have room for the thickest line, 24 pixels around row 50, and stop before
        // the bottom edge near row 95, which would be counted as well. Column 50 is far from both
        // side edges.
        for (int y = 25; y < 75; ++y) {
            covered += image.pixel(50, y) == 0xFF0000FF ? 1 : 0;
        }
        EXPECT_EQ(covered, c.pixels) << c.strokeWidth;
        // The count alone would accept a line that is shifted up or down, so row 50 itself has to
        // be covered.
        EXPECT_EQ(image.pixel(50, 50), 0xFF0000FF) << c.strokeWidth;
    }
}

TEST_F(AnnotationRenderTest, ArrowBarbsTurnBackFromTheHead) {
    struct Case {
        double strokeWidth;
        int barb;
    };
    // The expected lengths are five times the line thickness, but at least 18: stroke width 1 is
    // drawn 3 thick, and 15 is raised to 18; 4 gives 20 and 24 gives 120.
    for (const Case c : {Case{1, 18}, Case{4, 20}, Case{24, 120}}) {
        EXPECT_EQ(AnnotationRenderService::barbLength(AnnotationRenderService::lineThickness(c.strokeWidth)),
                  c.barb);
    }
    // A side of 401 puts 0.75 at pixel 300 and 0.5 at pixel 200, whole numbers to measure the
    // barbs from.
    const QString source = whitePng(401, 401);
    for (const Case c : {Case{3, 18}, Case{24, 120}}) {
        // Head at (300, 200), pointing right: barbs end at 147.6 degrees either side.
        const QImage image = AnnotationRenderService::render(
            {Element::arrow("#FF0000", {0.25, 0.5}, {0.75, 0.5}, c.strokeWidth)}, source);
        for (const double turn : {0.82, -0.82}) {
            const double angle = turn * std::numbers::pi;
            // For a barb of 18 this is 300 - 15.2 across and 200 + 9.6 down, the pixel (285, 210);
            // the negative turn gives (285, 190).
            const QPoint far(static_cast<int>(std::lround(300 + c.barb * std::cos(angle))),
                             static_cast<int>(std::lround(200 + c.barb * std::sin(angle))));
            EXPECT_EQ(image.pixel(far), kRed) << c.barb << " " << turn;
            // The extra stroke width and 3 pixels step clear of the line's own end: 18 + 3 + 3 =
            // 24 from the head for the thin arrow.
            const double beyond = c.barb + c.strokeWidth + 3;
            const QPoint past(static_cast<int>(std::lround(300 + beyond * std::cos(angle))),
                              static_cast<int>(std::lround(200 + beyond * std::sin(angle))));
            EXPECT_EQ(image.pixel(past), kWhite) << c.barb << " " << turn;
        }
        EXPECT_EQ(image.pixel(150, 200), kRed);    // the shaft
        EXPECT_EQ(image.pixel(330, 200), kWhite);  // nothing past the head
    }
}

TEST_F(AnnotationRenderTest, ColourTexts) {
    struct Case {
        const char* text;
        QRgb rgb;
    };
    // The digits are read as one hexadecimal number, so "#ABC" is 000ABC and not the web shorthand
    // AABBCC. Text that is empty, not hexadecimal or too long to fit gives red instead of an
    // error.
    for (const Case c :
         {Case{"#00FF00", 0xFF00FF00}, Case{"00FF00", 0xFF00FF00}, Case{"#0000ff", 0xFF0000FF},
          Case{"#FF12AB34", 0xFF12AB34}, Case{"#ABC", 0xFF000ABC}, Case{"", kRed}, Case{"#", kRed},
          Case{"#GG0000", kRed}, Case{"green", kRed}, Case{"#FFFFFFFFFFFFFFFFFF", kRed}}) {
        // QColor::rgb() returns an opaque value, so the leading FF says nothing about the alpha in
        // the text.
        EXPECT_EQ(AnnotationRenderService::color(c.text).rgb(), c.rgb) << c.text;
    }
    const QImage image =
        AnnotationRenderService::render({Element::rectangle("#00FF00", 0, 0, 1, 1, 3)}, whitePng(20, 20));
    EXPECT_EQ(image.pixel(0, 10), 0xFF00FF00);
}

TEST_F(AnnotationRenderTest, LaterElementsPaintOverEarlierOnes) {
    // Both rectangles have the same shape, so the later one must cover the earlier completely;
    // list order is paint order.
    const QImage image = AnnotationRenderService::render(
        {Element::rectangle("#FF0000", 0, 0, 1, 1, 3), Element::rectangle("#0000FF", 0, 0, 1, 1, 3)},
        whitePng(20, 20));
    EXPECT_EQ(image.pixel(0, 0), 0xFF0000FF);
}

TEST_F(AnnotationRenderTest, ExifRotatedJpegComesOutUpright) {
    // Stored 80 x 40 with a blue block in the stored top-left corner; orientation 6 means the picture is
    // shown turned 90 degrees clockwise, so upright it is 40 x 80 with the block in the top-right corner.
    QImage stored = filledImage(80, 40);
    // Sixteen pixels line up with the 8 x 8 blocks that JPEG compresses, which keeps the blue from
    // bleeding into the white.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            stored.setPixel(x, y, 0xFF0000FF);
        }
    }
    const QString source =
        writeSource("rotated.jpg", test::withExifOrientation(encodeImage(stored, "jpeg"), 6));
    const QString target = dir.filePath("annotations/rotated_annotated.jpg");
    AnnotationRenderService::renderToFile({Element::rectangle("#FF0000", 0, 0.5, 1, 0.5, 3)}, source, target);

    const QImage written(target);
    ASSERT_EQ(written.size(), QSize(40, 80));
    // Upright, the block covers columns 24 to 39 and rows 0 to 15, so (32, 8) lies in its middle.
    // (8, 8) would be blue if the picture had not been turned.
    EXPECT_TRUE(near(written.pixel(32, 8), Qt::blue));
    EXPECT_TRUE(near(written.pixel(8, 8), Qt::white));
    // The marks refer to the upright picture: the rectangle's top edge is at half its height (row 40).
    EXPECT_TRUE(near(written.pixel(20, 40), Qt::red));
    EXPECT_TRUE(near(written.pixel(20, 79), Qt::red));
    EXPECT_TRUE(near(written.pixel(20, 20), Qt::white));
    // No orientation is written, so any reader shows the same upright picture.
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The length is given because the text holds zero bytes; without it the array would end after
    // "Exif".
    EXPECT_FALSE(file.readAll().contains(QByteArray("Exif\x00\x00", 6)));
}

TEST_F(AnnotationRenderTest, OutputIsJpegAtQuality92AndAnEmptyListKeepsThePicture) {
    // The steps of 4 and 5 stay within a byte: 63 * 4 = 252 and 47 * 5 = 235.
    QImage picture = filledImage(64, 48);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            picture.setPixel(x, y, qRgb(x * 4, y * 5, 128));
        }
    }
    const QString source = writeSource("gradient.png", encodeImage(picture, "png"));
    const QString target = dir.filePath("out/plain.jpg");
    AnnotationRenderService::renderToFile({}, source, target);

    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    ASSERT_TRUE(written.startsWith("\xFF\xD8"));
    const QByteArray tables = test::quantisationTables(written);
    // Two empty results would be equal as well, so the comparison below needs this check first.
    ASSERT_FALSE(tables.isEmpty());
    // Quantisation tables follow from the quality setting, not from the pixels, so they reveal the
    // quality that was used. The neighbours 91 and 93 must differ, or a match at 92 would prove
    // little.
    EXPECT_EQ(tables, test::quantisationTables(encodeImage(picture, "jpeg", 92)));
    EXPECT_NE(tables, test::quantisationTables(encodeImage(picture, "jpeg", 91)));
    EXPECT_NE(tables, test::quantisationTables(encodeImage(picture, "jpeg", 93)));

    const QImage decoded = QImage::fromData(written).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(decoded.size(), picture.size());
    for (const QPoint p : {QPoint(0, 0), QPoint(63, 47), QPoint(32, 24), QPoint(10, 40)}) {
        // The margin is tighter than the usual 60, since a smooth gradient loses little at this
        // quality.
        EXPECT_TRUE(near(decoded.pixel(p), QColor(picture.pixel(p)), 12)) << p.x() << "," << p.y();
    }
}

TEST_F(AnnotationRenderTest, RenderingReplacesTheTargetAndRunsOffTheUiThread) {
    const QString source = whitePng(30, 30);
    const QString target = dir.filePath("deep/er/annotated.jpg");
    dir.writeFile("deep/er/annotated.jpg", "previous copy");
    // Captures by value, so the worker has its own copies of both paths.
    QFuture<QString> future = QtConcurrent::run([=] {
        return AnnotationRenderService::renderToFile({Element::arrow("#FF0000", {0, 0}, {1, 1})}, source,
                                                     target);
    });
    ASSERT_TRUE(test::waitForFuture(future));
    EXPECT_EQ(future.result(), target);
    EXPECT_EQ(QImage(target).size(), QSize(30, 30));
    // The old file is replaced in place, with no second file left beside it.
    EXPECT_EQ(QDir(dir.filePath("deep/er")).entryList(QDir::Files), QStringList{"annotated.jpg"});
}

TEST_F(AnnotationRenderTest, FortyEightMegapixelPhotoDecodes) {
    // At 4 bytes a pixel this is 8000 * 6000 * 4 = 192,000,000 bytes once decoded. QImageReader
    // refuses pictures above its allocation limit, so a limit below that would fail here.
    const QString source = writeSource("large.jpg", encodeImage(filledImage(8000, 6000), "jpeg", 50));
    const QImage image = AnnotationRenderService::render({Element::rectangle("#FF0000", 0, 0, 1, 1)}, source);
    ASSERT_EQ(image.size(), QSize(8000, 6000));
    EXPECT_EQ(image.pixel(7999, 5999), kRed);
}

TEST_F(AnnotationRenderTest, BadSourcesFailClearlyAndWriteNothing) {
    // Noise makes most of the file compressed pixel data, so cutting it in half ends inside the
    // picture. The block inserted below is eight bytes long by its own length field and contains
    // an end marker, so merely finding such a marker somewhere must not count as a complete file.
    const QByteArray jpeg = encodeImage(test::noiseImage(200, 150), "jpeg");
    // A JPEG whose main image is cut short although an end marker appears earlier (in an embedded block).
    const QByteArray thumbnailFirst = jpeg.left(2) +
                                      QByteArray("\xFF\xE1\x00\x08\xFF\xDA\x00\x00\xFF\xD9", 10) +
                                      jpeg.mid(2, jpeg.size() / 2);
    struct Case {
        const char* name;
        std::optional<QByteArray> bytes;  // none: no file at all
        const char* message;
    };
    const Case cases[] = {
        {"missing.jpg", std::nullopt, "Photo not found"},
        {"empty.jpg", QByteArray(), "Invalid image"},
        {"notes.jpg", QByteArray("these are not the pixels you are looking for\n"), "Invalid image"},
        {"truncated.jpg", jpeg.left(jpeg.size() / 2), "Invalid image"},
        {"headless.jpg", jpeg.left(300), "Invalid image"},
        {"thumbnail_first.jpg", thumbnailFirst, "Invalid image"},
        {"truncated.png", encodeImage(filledImage(200, 150), "png").left(60), "Invalid image"},
    };
    dir.writeFile("annotations/keep.jpg", "previous copy");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = c.bytes ? writeSource(c.name, *c.bytes) : dir.filePath(c.name);
        // Tries both a target that already exists and one whose folder does not, since a failure
        // must spare the first and not create the second.
        for (const QString& target : {dir.filePath("annotations/keep.jpg"), dir.filePath("fresh/new.jpg")}) {
            try {
                AnnotationRenderService::renderToFile({Element::rectangle("#FF0000", 0, 0, 1, 1)}, source,
                                                      target);
                ADD_FAILURE() << "rendered";
            } catch (const ArgumentError& error) {
                EXPECT_TRUE(error.message().startsWith(c.message)) << error.message().toStdString();
                // The message has to name the source file, so that it is clear which photo failed.
                EXPECT_TRUE(error.message().contains(source));
            }
        }
        EXPECT_EQ(dir.readFile("annotations/keep.jpg"), "previous copy");
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("fresh")));
    }
    // Bytes after the end marker are no reason to refuse a complete JPEG.
    const QString trailing = writeSource("trailing.jpg", jpeg + QByteArray(64, 'x'));
    // An empty list of marks is allowed, so this checks the decoding alone.
    EXPECT_EQ(AnnotationRenderService::render({}, trailing).size(), QSize(200, 150));
}

}  // namespace
}  // namespace tobrin
