/*
 * Checks the way from a stored photo row to the JPEG placed in a PDF. PdfPhotoResolver picks a
 * file that exists, PdfPhotoPreparer decodes it, turns it upright, shrinks it to at most 1600
 * pixels on the longer side and encodes it again, and photoLayoutRows groups the resulting
 * landscape flags into lines. Most inputs are generated pictures written to a temporary folder,
 * with JPEG, PNG, EXIF and damaged variants. The filter is tested directly on images, while the
 * faster decoding is measured against fullResolutionPreparation, a slower reference that shares
 * the filter and the JPEG quality.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "../documents/qstring_printer.h"
#include "features/documents/pdf/pdf_photos.h"
#include "support/image_fixtures.h"
#include "support/temp_documents_dir.h"

namespace tobrin {
namespace {

using test::withExifOrientation;

// Quality 95 keeps the loss in the stored file small, so that what the tests measure comes mainly
// from the preparation.
QByteArray encode(const QImage& image, const char* format = "jpeg") {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(95);
    // EXPECT and not ASSERT: a fatal check returns without a value, which does not compile in a
    // function that returns bytes.
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return bytes;
}

// The default colour has a red value of 40, so tests that paint a pure red area can tell the two
// apart by the red channel alone: above 200 or below 100.
QImage filled(int width, int height, const QColor& color = QColor(40, 120, 200)) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// The derived paths default to nullopt, which differs from passing QString(): the first is a path
// that is not set, the second one that is set but empty. Tests use both.
DocumentPhoto photoWith(const QString& id, std::optional<QString> original,
                        std::optional<QString> optimized = {}, std::optional<QString> annotated = {}) {
    DocumentPhoto photo;
    photo.id = id;
    photo.documentId = QStringLiteral("doc-1");
    photo.originalPath = std::move(original);
    photo.optimizedPath = std::move(optimized);
    photo.annotatedPath = std::move(annotated);
    return photo;
}

// Gives a null image when the photo has none, so a size check fails instead of the test reading
// through an empty pointer.
QImage decoded(const PdfPhoto& photo) {
    if (!photo.image) {
        return {};
    }
    return QImage::fromData(photo.image->bytes);
}

// Compares the three channels one by one, so a tinted pixel fails even if its brightness is right.
bool isGrey(QRgb pixel, int value, int tolerance) {
    return std::abs(qRed(pixel) - value) <= tolerance && std::abs(qGreen(pixel) - value) <= tolerance &&
           std::abs(qBlue(pixel) - value) <= tolerance;
}

// GoogleTest builds a new fixture for each test, so file names can be used again from one test to
// the next.
class PdfPhotoFilesTest : public ::testing::Test {
  protected:
    // Returns the path to put into a photo row; the name may include a subfolder, as in
    // annotations/annotated.jpg.
    QString write(const QString& name, const QByteArray& bytes) {
        return dir.writeFile("photos/" + name, bytes);
    }

    test::TempDocumentsDir dir;
};

// --- choosing the file ---------------------------------------------------------------------------------

TEST_F(PdfPhotoFilesTest, ResolverFallsBackAsDerivedFilesDisappear) {
    const QString original = write("original.jpg", encode(filled(8, 6)));
    const QString optimized = write("optimized.jpg", encode(filled(8, 6)));
    const QString annotated = write("annotations/annotated.jpg", encode(filled(8, 6)));
    const DocumentPhoto photo = photoWith("p1", original, optimized, annotated);

    // The order is annotated, optimized, original. The row itself stays the same while the files
    // go one by one, so each answer has to come from a new look at the disk.
    EXPECT_EQ(PdfPhotoResolver::resolve(photo), annotated);
    ASSERT_TRUE(QFile::remove(annotated));
    EXPECT_EQ(PdfPhotoResolver::resolve(photo), optimized);
    ASSERT_TRUE(QFile::remove(optimized));
    EXPECT_EQ(PdfPhotoResolver::resolve(photo), original);
    ASSERT_TRUE(QFile::remove(original));
    EXPECT_EQ(PdfPhotoResolver::resolve(photo), std::nullopt);
}

TEST_F(PdfPhotoFilesTest, ResolverSkipsUnsetEmptyAndFolderPaths) {
    const QString original = write("original.jpg", encode(filled(8, 6)));
    // A folder exists on disk too, so a bare existence test would choose it as the annotated
    // photo; the resolver has to ask for a file.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("photos/annotations")));
    EXPECT_EQ(
        PdfPhotoResolver::resolve(photoWith("p1", original, QString(), dir.filePath("photos/annotations"))),
        original);
    EXPECT_EQ(PdfPhotoResolver::resolve(photoWith("p1", original, std::nullopt, std::nullopt)), original);
    EXPECT_EQ(PdfPhotoResolver::resolve(photoWith("p1", QString(), QString(), QString())), std::nullopt);
    EXPECT_EQ(PdfPhotoResolver::resolve(photoWith("p1", std::nullopt)), std::nullopt);
}

// --- preparing ------------------------------------------------------------------------------------------

TEST_F(PdfPhotoFilesTest, ExifOrientationIsAppliedSoThePhotoStandsUpright) {
    // Stored sideways: 300 × 200 with a red top-left quarter; orientation 6 turns it 90° clockwise, so the
    // upright picture is 200 × 300 with the red quarter at the top right.
    QImage sideways = filled(300, 200);
    // The temporary painter is destroyed at the end of the statement, so the painting is finished
    // before the image is encoded.
    QPainter(&sideways).fillRect(0, 0, 150, 100, Qt::red);
    const QString path = write("sideways.jpg", withExifOrientation(encode(sideways), 6));

    const PdfPhoto prepared = PdfPhotoPreparer::prepareOne(photoWith("p1", path));
    ASSERT_TRUE(prepared.image);
    EXPECT_FALSE(prepared.isLandscape);
    EXPECT_EQ(prepared.missingPhotoId, std::nullopt);
    // The recorded size is that of the upright picture, with the sides already swapped, because
    // layout relies on it matching the encoded pixels.
    EXPECT_EQ(prepared.image->pixelSize, QSize(200, 300));
    const QImage upright = decoded(prepared);
    ASSERT_EQ(upright.size(), QSize(200, 300));
    // The samples are the middles of the quarters, far from the edge between the colours, where
    // JPEG blurs. The red block of 150 × 100 now covers x from 100 to 199 and y from 0 to 149.
    EXPECT_GT(qRed(upright.pixel(150, 75)), 200) << "top right is red";
    EXPECT_LT(qRed(upright.pixel(50, 75)), 100) << "top left is blue";
    EXPECT_LT(qRed(upright.pixel(150, 225)), 100) << "bottom right is blue";
}

TEST_F(PdfPhotoFilesTest, PreparedPhotosAreJpegsShrunkToTheLongestSide) {
    struct Case {
        QSize stored;
        QSize prepared;
        bool landscape;
    };
    // The sizes stand on both sides of the 1600 limit. The longer side becomes 1600 and the other
    // follows: 3000 × 1600 / 4000 = 1200. A square counts as landscape.
    const std::vector<Case> cases = {
        {{4000, 3000}, {1600, 1200}, true}, {{3000, 4000}, {1200, 1600}, false},
        {{1600, 1200}, {1600, 1200}, true}, {{1200, 1600}, {1200, 1600}, false},
        {{1601, 1}, {1600, 1}, true},       {{900, 900}, {900, 900}, true},
        {{3200, 1001}, {1600, 501}, true},  // 500.5 rounds away from zero
    };
    for (const Case& c : cases) {
        const std::string name =
            QStringLiteral("%1x%2").arg(c.stored.width()).arg(c.stored.height()).toStdString();
        // The source is a PNG, so the check for a JPEG below shows that even a photo that already
        // fits is encoded anew.
        const QString path = write(QString::fromStdString(name) + ".png",
                                   encode(filled(c.stored.width(), c.stored.height()), "png"));
        const PdfPhoto prepared =
            PdfPhotoPreparer::prepareOne(photoWith("p-" + QString::fromStdString(name), path));
        ASSERT_TRUE(prepared.image) << name;
        // FF D8 is the marker that opens a JPEG file.
        EXPECT_TRUE(prepared.image->bytes.startsWith("\xFF\xD8")) << name << ": not a JPEG";
        EXPECT_EQ(prepared.image->pixelSize, c.prepared) << name;
        EXPECT_EQ(decoded(prepared).size(), c.prepared) << name;
        EXPECT_EQ(prepared.isLandscape, c.landscape) << name;
    }
}

// At 4 bytes a pixel, 8000 × 6000 takes 192 million bytes. That is over the 128 MB that Qt's image
// reader allows by default, so a plain read at full size would be refused.
TEST_F(PdfPhotoFilesTest, A48MegapixelPhotoIsDecodedAndShrunk) {
    QImage big = filled(8000, 6000);
    QPainter(&big).fillRect(0, 0, 4000, 3000, Qt::red);
    const QString path = write("camera.jpg", encode(big));
    // Releases the large source before the preparation needs memory of its own.
    big = QImage();

    const PdfPhoto prepared = PdfPhotoPreparer::prepareOne(photoWith("p48", path));
    ASSERT_TRUE(prepared.image) << "the decoder refused a 48-megapixel photo";
    EXPECT_EQ(prepared.image->pixelSize, QSize(1600, 1200));
    const QImage small = decoded(prepared);
    // (400, 300) and (1200, 900) are the middles of the top left and bottom right quarters of the
    // 1600 × 1200 result.
    EXPECT_GT(qRed(small.pixel(400, 300)), 200);
    EXPECT_LT(qRed(small.pixel(1200, 900)), 100);
}

TEST_F(PdfPhotoFilesTest, TransparentPartsArePrintedOnWhite) {
    QImage clear(40, 20, QImage::Format_ARGB32);
    // Qt::transparent is black with alpha 0, and JPEG has no alpha. Unless the picture is laid on
    // white first, the clear part would come out black.
    clear.fill(Qt::transparent);
    QPainter(&clear).fillRect(0, 0, 10, 20, Qt::black);
    const PdfPhoto prepared =
        PdfPhotoPreparer::prepareOne(photoWith("p1", write("clear.png", encode(clear, "png"))));
    const QImage shown = decoded(prepared);
    ASSERT_EQ(shown.size(), QSize(40, 20));
    // The samples keep away from the edge at x = 10, and the tolerance of 6 allows for JPEG
    // rounding.
    EXPECT_TRUE(isGrey(shown.pixel(30, 10), 255, 6));
    EXPECT_TRUE(isGrey(shown.pixel(3, 10), 0, 6));
}

TEST_F(PdfPhotoFilesTest, UnreadablePhotosBecomePlaceholdersWithTheirId) {
    const QByteArray jpeg = encode(filled(400, 300));
    const QByteArray png = encode(filled(400, 300), "png");
    // A folder with a picture's name: its path looks right, yet there is nothing in it to decode.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("photos/folder.jpg")));
    struct Case {
        const char* name;
        std::optional<QString> path;
    };
    // The first cases exist but cannot be fully decoded, the last ones lead to no file. A half
    // JPEG matters most: a decoder may return the rows it has and fill in the rest, and such a
    // picture must still count as unreadable.
    const std::vector<Case> cases = {
        {"truncated jpeg", write("cut.jpg", jpeg.left(jpeg.size() / 2))},
        {"truncated png", write("cut.png", png.left(png.size() / 2))},
        {"garbage", write("garbage.jpg", QByteArray("this is not a picture at all, only some text"))},
        {"jpeg header only", write("header.jpg", jpeg.left(20))},
        {"zero bytes", write("empty.jpg", QByteArray())},
        {"missing file", dir.filePath("photos/gone.jpg")},
        {"a folder", dir.filePath("photos/folder.jpg")},
        {"empty path", QString()},
        {"no path", std::nullopt},
    };
    for (const Case& c : cases) {
        const QString id = QStringLiteral("id-%1").arg(QString::fromUtf8(c.name));
        const PdfPhoto prepared = PdfPhotoPreparer::prepareOne(photoWith(id, c.path));
        EXPECT_FALSE(prepared.image) << c.name;
        // Without a picture there is no shape to go by; the landscape flag gives the placeholder a
        // line of its own.
        EXPECT_TRUE(prepared.isLandscape) << c.name;
        EXPECT_EQ(prepared.missingPhotoId, id) << c.name;
    }
}

TEST_F(PdfPhotoFilesTest, OneBadPhotoDoesNotStopTheOthers) {
    const QString portrait = write("portrait.jpg", encode(filled(300, 400)));
    const QString landscape = write("landscape.png", encode(filled(400, 300), "png"));
    // Starts like a real JPEG, so the failure comes while decoding and not from an unknown format.
    const QString broken = write("broken.jpg", QByteArray("\xFF\xD8\xFF\xE0 broken", 10));
    const QList<PdfPhoto> prepared =
        PdfPhotoPreparer::prepare({photoWith("a", portrait), photoWith("b", broken),
                                   photoWith("c", landscape), photoWith("d", QString())});
    // The result has one entry per row, in the order of the rows, with failures in place; the
    // checks below rely on the index. The count is checked first because a shorter list could not
    // be indexed.
    ASSERT_EQ(prepared.size(), 4);
    EXPECT_TRUE(prepared[0].image);
    EXPECT_FALSE(prepared[0].isLandscape);
    EXPECT_EQ(prepared[1].missingPhotoId, QString("b"));
    EXPECT_TRUE(prepared[2].image);
    EXPECT_TRUE(prepared[2].isLandscape);
    EXPECT_EQ(prepared[2].image->pixelSize, QSize(400, 300));
    EXPECT_EQ(prepared[3].missingPhotoId, QString("d"));
    EXPECT_TRUE(PdfPhotoPreparer::prepare({}).isEmpty());
}

TEST(PdfPhoto, MissingIsALandscapePlaceholder) {
    const PdfPhoto photo = PdfPhoto::missing("x-1");
    EXPECT_FALSE(photo.image);
    EXPECT_TRUE(photo.isLandscape);
    EXPECT_EQ(photo.missingPhotoId, QString("x-1"));
}

// --- downscaling ----------------------------------------------------------------------------------------

TEST(PdfPhotoDownscale, SizesFollowTheLongerSide) {
    struct Case {
        QSize source;
        QSize target;
    };
    // The shorter side is rounded, with halves going up: 999 / 2 = 499.5 gives 500, and 1000 ×
    // 1600 / 2001 = 799.6 gives 800. It does not drop below 1: 4800 × 1 would give 0.33 but stays
    // one pixel high. Small images are not enlarged.
    const std::vector<Case> cases = {
        {{4000, 3000}, {1600, 1200}}, {{3000, 4000}, {1200, 1600}}, {{1601, 1}, {1600, 1}},
        {{1, 1601}, {1, 1600}},       {{1600, 1200}, {1600, 1200}}, {{1600, 1600}, {1600, 1600}},
        {{1601, 1601}, {1600, 1600}}, {{3200, 1001}, {1600, 501}},  {{3200, 999}, {1600, 500}},
        {{2000, 1000}, {1600, 800}},  {{2001, 1000}, {1600, 800}},  {{4800, 1}, {1600, 1}},
        {{10, 10}, {10, 10}},
    };
    for (const Case& c : cases) {
        const QImage out = PdfPhotoPreparer::downscaleForPdf(filled(c.source.width(), c.source.height()));
        EXPECT_EQ(out.size(), c.target) << c.source.width() << "x" << c.source.height();
    }
}

TEST(PdfPhotoDownscale, AnImageThatFitsIsReturnedAsItIs) {
    QImage image = filled(1600, 1200);
    // One odd pixel makes the comparison mean more than two plain areas of the same colour.
    image.setPixel(5, 5, qRgb(1, 2, 3));
    const QImage out = PdfPhotoPreparer::downscaleForPdf(image);
    EXPECT_EQ(out, image);
    // QImage shares its pixels between copies until one is changed, so equal addresses prove that
    // nothing was copied. constBits is needed here, since bits would detach the image and make a
    // copy itself.
    EXPECT_EQ(out.constBits(), image.constBits()) << "no copy for an image that fits";
}

TEST(PdfPhotoDownscale, AHalvedCheckerboardTurnsGrey) {
    // One-pixel black and white squares: any filter that samples instead of averaging gives black, white
    // or stripes; the box filter gives even grey.
    QImage board(3200, 2400, QImage::Format_RGB32);
    for (int y = 0; y < board.height(); ++y) {
        // RGB32 stores a pixel in 32 bits, so a row can be written as an array of QRgb, far
        // quicker than setPixel on 7.7 million pixels.
        auto* line = reinterpret_cast<QRgb*>(board.scanLine(y));
        for (int x = 0; x < board.width(); ++x) {
            line[x] = (x + y) % 2 == 0 ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
        }
    }
    const QImage out = PdfPhotoPreparer::downscaleForPdf(board);
    ASSERT_EQ(out.size(), QSize(1600, 1200));
    // Counting first gives one failure with a total instead of up to 1,920,000 separate ones. A
    // target pixel covers two black and two white pixels, so the mean is 127.5 and either rounding
    // passes.
    int off = 0;
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            off += isGrey(out.pixel(x, y), 128, 1) ? 0 : 1;
        }
    }
    EXPECT_EQ(off, 0) << "pixels that are not mid-grey";
}

TEST(PdfPhotoDownscale, PartlyCoveredPixelsCountByTheirShare) {
    // 2400 → 1600 across: each target pixel covers one and a half source pixels. With the columns
    // 0, 90, 180 repeating, the targets are (0 + 90/2) / 1.5 = 30 and (90/2 + 180) / 1.5 = 150.
    QImage stripes(2400, 3, QImage::Format_RGB32);
    // Three source columns make two target columns, so the pattern repeats evenly over the full
    // width and the expected value depends on x % 2 alone. The rows are alike, so going from 3
    // rows to 2 changes no value.
    const int values[] = {0, 90, 180};
    for (int y = 0; y < stripes.height(); ++y) {
        for (int x = 0; x < stripes.width(); ++x) {
            const int v = values[x % 3];
            stripes.setPixel(x, y, qRgb(v, v, v));
        }
    }
    const QImage out = PdfPhotoPreparer::downscaleForPdf(stripes);
    ASSERT_EQ(out.size(), QSize(1600, 2));
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            EXPECT_TRUE(isGrey(out.pixel(x, y), x % 2 == 0 ? 30 : 150, 1))
                << x << "," << y << ": " << qRed(out.pixel(x, y));
        }
    }
}

TEST(PdfPhotoDownscale, TransparentPixelsDoNotTintTheirNeighbours) {
    // Half clear black, half opaque red: the average must stay red, only half as opaque.
    QImage image(3200, 2, QImage::Format_ARGB32);
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            image.setPixel(x, y, x % 2 == 0 ? qRgba(0, 0, 0, 0) : qRgba(255, 0, 0, 255));
        }
    }
    // The filter may return premultiplied pixels, in which red at half opacity is stored as about
    // 128. Converting to ARGB32 gives back the plain colour that the checks expect.
    const QImage out = PdfPhotoPreparer::downscaleForPdf(image).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(out.size(), QSize(1600, 1));
    const QRgb pixel = out.pixel(800, 0);
    EXPECT_NEAR(qAlpha(pixel), 128, 1);
    // Averaging the colour without regard to alpha would give about 128 here, a dark red fringe;
    // weighting by alpha keeps the full 255.
    EXPECT_GE(qRed(pixel), 250);
    EXPECT_LE(qGreen(pixel), 2);
}

// --- reduced decoding ----------------------------------------------------------------------------------

// Camera-like content: colour gradients with grain, and the sharp edges that show a filter's faults: a
// chequer of 24-pixel squares, one- and two-pixel lines, and a red block marking the top left corner.
QImage photoLike(int width, int height, quint32 seed) {
    QImage image(width, height, QImage::Format_RGB32);
    // The seed is given by the caller, so a test gets the same grain on each run and its limits
    // are met or missed repeatably.
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Grain runs from -20 to 20. It is added to red and green but taken from blue, so it
            // changes the hue as well as the brightness.
            const int grain = static_cast<int>(random.bounded(41)) - 20;
            line[x] = qRgb(std::clamp(x * 255 / width + grain, 0, 255),
                           std::clamp(y * 255 / height + grain, 0, 255),
                           std::clamp((x + y) * 255 / (width + height) - grain, 0, 255));
        }
    }
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 5, height / 5, QColor(220, 20, 30));
    const int chequerLeft = width / 2;
    const int chequerTop = height / 2;
    for (int y = chequerTop; y < chequerTop + height / 4; y += 24) {
        for (int x = chequerLeft; x < chequerLeft + width / 4; x += 24) {
            // Column and row numbers of the square are added, and an even sum is black, so
            // neighbours across and down differ.
            painter.fillRect(
                x, y, 24, 24,
                ((x - chequerLeft) / 24 + (y - chequerTop) / 24) % 2 == 0 ? Qt::black : Qt::white);
        }
    }
    // The step must not be 0, or the loop would not end: the width has to be at least 13 and, for
    // the loop below, the height at least 11. The smallest picture used here is 300 × 200.
    for (int x = width / 10; x < width; x += width / 13) {
        // The parity of x sets the thickness: at a width of 4000 the lines start at 400, one pixel
        // wide, and go on at 707, two wide.
        painter.fillRect(x, 0, 1 + x % 2, height, Qt::black);
    }
    for (int y = height / 10; y < height; y += height / 11) {
        painter.fillRect(0, y, width, 2, Qt::white);
    }
    // Ends the painting before the image is handed to the caller.
    painter.end();
    return image;
}

// How far two pictures of one size lie apart: the mean absolute difference per channel (in levels of
// 255), the largest difference of any channel of any pixel, and the share of pixels off by more than 32.
struct Difference {
    double meanRed = 0;
    double meanGreen = 0;
    double meanBlue = 0;
    int largest = 0;
    double shareAbove32 = 0;
    double largestOf3x3 = 0;  // the largest difference between the means of any 3 × 3 pixels, any channel
};

// Both pictures must have the same size: the loops take their range from the first and read the
// second at the same places. The callers check this with fatal asserts.
Difference difference(const QImage& a, const QImage& b) {
    // One common 32-bit format lets the rows be read as QRgb, whatever format the decoders chose.
    const QImage left = a.convertToFormat(QImage::Format_RGB32);
    const QImage right = b.convertToFormat(QImage::Format_RGB32);
    const int width = left.width();
    const int height = left.height();
    // Per pixel and channel: the signed difference, for the 3 × 3 means.
    std::vector<int> signedDiff(static_cast<size_t>(width) * height * 3);
    Difference d;
    double sums[3] = {0, 0, 0};
    qint64 above = 0;
    for (int y = 0; y < height; ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(left.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(right.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const int channels[3] = {qRed(p[x]) - qRed(q[x]), qGreen(p[x]) - qGreen(q[x]),
                                     qBlue(p[x]) - qBlue(q[x])};
            int most = 0;
            for (int c = 0; c < 3; ++c) {
                // Keeps the sign, so that opposite errors cancel later: 90 too dark beside 90 too
                // light is a large difference in single pixels but adds nothing to their 3 × 3
                // mean.
                signedDiff[(static_cast<size_t>(y) * width + x) * 3 + c] = channels[c];
                sums[c] += std::abs(channels[c]);
                most = std::max(most, std::abs(channels[c]));
            }
            d.largest = std::max(d.largest, most);
            // Takes the worst of the three channels, so a pixel counts once however many of its
            // channels are off.
            above += most > 32 ? 1 : 0;
        }
    }
    // Leaves out the outermost pixels, which have no full ring of neighbours. In a picture under 3
    // pixels wide or high the value stays 0.
    for (int y = 1; y + 1 < height; ++y) {
        for (int x = 1; x + 1 < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        sum += signedDiff[(static_cast<size_t>(y + dy) * width + x + dx) * 3 + c];
                    }
                }
                d.largestOf3x3 = std::max(d.largestOf3x3, std::abs(sum) / 9.0);
            }
        }
    }
    const double pixels = static_cast<double>(width) * height;
    d.meanRed = sums[0] / pixels;
    d.meanGreen = sums[1] / pixels;
    d.meanBlue = sums[2] / pixels;
    d.shareAbove32 = static_cast<double>(above) / pixels;
    return d;
}

// What the preparation gave before the decoder was allowed to reduce: the whole picture decoded upright
// by Qt, box-filtered to the PDF size, encoded at quality 75 (and decoded again to be compared).
QImage fullResolutionPreparation(const QByteArray& jpeg) {
    QBuffer buffer;
    buffer.setData(jpeg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Makes read return the picture already turned by its EXIF orientation, which the preparation
    // does by itself.
    reader.setAutoTransform(true);
    reader.setAllocationLimit(512);
    const QImage upright = reader.read();
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "jpeg");
    // Using the preparer's own quality and filter leaves the way of decoding and turning as the
    // difference being measured.
    writer.setQuality(PdfPhotoPreparer::kJpegQuality);
    EXPECT_TRUE(writer.write(PdfPhotoPreparer::downscaleForPdf(upright)));
    // Decoding the result gives the reference the same JPEG loss as the photo it is compared with.
    return QImage::fromData(bytes);
}

TEST_F(PdfPhotoFilesTest, ReducedDecodingStaysCloseToTheFullResolutionBoxFilter) {
    struct Case {
        QSize stored;
        quint16 orientation;  // EXIF; 0 for none
        QSize prepared;
    };
    // The reduction stops while the longer side is still at least 1600: 4000 at 1/2 is 2000, but
    // at 1/4 it would be 1000 and the picture would have to be enlarged. For 6400, 1/4 gives
    // exactly 1600 and no filtering is left to do.
    const std::vector<Case> cases = {
        {{4000, 3000}, 0, {1600, 1200}},  // decoded at 1/2, then 2000 → 1600
        {{4000, 3000}, 6, {1200, 1600}},  // the same stored sideways
        {{6400, 1800}, 3, {1600, 450}},   // decoded at 1/4, already the PDF size; upside down
        {{3264, 2448}, 8, {1200, 1600}},  // decoded at 1/2 (1632 × 1224), turned the other way
    };
    for (const Case& c : cases) {
        const std::string name = QStringLiteral("%1x%2 orientation %3")
                                     .arg(c.stored.width())
                                     .arg(c.stored.height())
                                     .arg(c.orientation)
                                     .toStdString();
        QByteArray jpeg = encode(photoLike(c.stored.width(), c.stored.height(), 3));
        // Orientation 0 leaves the file without the tag, so a photo with no EXIF data is covered
        // too.
        if (c.orientation != 0) {
            jpeg = withExifOrientation(jpeg, c.orientation);
        }
        const QString path = write(QStringLiteral("photo-%1.jpg").arg(c.orientation), jpeg);
        const PdfPhoto prepared = PdfPhotoPreparer::prepareOne(photoWith("p1", path));
        ASSERT_TRUE(prepared.image) << name;
        EXPECT_EQ(prepared.image->pixelSize, c.prepared) << name;
        EXPECT_EQ(prepared.isLandscape, c.prepared.width() >= c.prepared.height()) << name;
        const QImage shown = decoded(prepared);
        const QImage expected = fullResolutionPreparation(jpeg);
        // The sizes are settled before difference runs, since it reads both pictures by the same
        // coordinates.
        ASSERT_EQ(shown.size(), c.prepared) << name;
        ASSERT_EQ(expected.size(), c.prepared) << name;
        const Difference d = difference(shown, expected);
        EXPECT_LT(d.meanRed, 3.0) << name;
        EXPECT_LT(d.meanGreen, 3.0) << name;
        EXPECT_LT(d.meanBlue, 3.0) << name;
        // Lines one or two source pixels wide are the only places where single pixels differ much: the
        // two paths share the line's darkness differently between neighbouring output pixels (about 100
        // levels in one pixel at worst). Over any 3 × 3 pixels the difference stays moderate.
        EXPECT_LT(d.shareAbove32, 0.01) << name;
        // A line that falls differently on neighbouring pixels mostly evens out over nine of them;
        // a shifted or wrongly turned picture would not.
        EXPECT_LE(d.largestOf3x3, 40.0) << name;
    }
}

TEST_F(PdfPhotoFilesTest, EveryExifOrientationIsTurnedAsQtTurnsIt) {
    // The preparation turns a JPEG upright itself (while fitting it) instead of letting Qt turn the whole
    // picture: the result must be Qt's own upright picture. Unresized, pixel for pixel; resized without
    // the decoder's reduction (2001 is odd), up to the rounding of a box filter run the other way round.
    for (const QSize stored : {QSize(300, 200), QSize(2001, 1001)}) {
        // Encoded once, so the eight files carry the same pixel data and differ in the orientation
        // tag alone.
        const QByteArray plain = encode(photoLike(stored.width(), stored.height(), 5));
        // EXIF defines the values 1 to 8. From 5 on the sides are swapped, so 300 × 200 comes out
        // as 200 × 300.
        for (quint16 orientation = 1; orientation <= 8; ++orientation) {
            const std::string name = QStringLiteral("%1x%2 orientation %3")
                                         .arg(stored.width())
                                         .arg(stored.height())
                                         .arg(orientation)
                                         .toStdString();
            const QByteArray jpeg = withExifOrientation(plain, orientation);
            const QString path = write(QStringLiteral("turned-%1.jpg").arg(orientation), jpeg);
            const PdfPhoto prepared = PdfPhotoPreparer::prepareOne(photoWith("p1", path));
            ASSERT_TRUE(prepared.image) << name;
            const QImage shown = decoded(prepared);
            const QImage expected = fullResolutionPreparation(jpeg);
            ASSERT_EQ(shown.size(), expected.size()) << name;
            EXPECT_EQ(prepared.isLandscape, expected.width() >= expected.height()) << name;
            const Difference d = difference(shown, expected);
            // At 300 × 200 nothing is resized: equal pixels go into the same encoder at the same
            // quality, so even after JPEG no difference is allowed. At 2001 × 1001 the filter runs
            // and rounding comes in.
            if (stored.width() <= PdfPhotoPreparer::kMaxSide) {
                EXPECT_EQ(d.largest, 0) << name;
            } else {
                // Before encoding the two differ by at most one level in a few pixels; the encoder's
                // quantisation can turn that into a few levels over a block.
                EXPECT_LT(std::max({d.meanRed, d.meanGreen, d.meanBlue}), 0.5) << name;
                EXPECT_LE(d.largest, 16) << name;
                EXPECT_LE(d.largestOf3x3, 8.0) << name;
            }
        }
    }
}

// --- lines of a group -----------------------------------------------------------------------------------

TEST(PdfPhotoLayoutRows, PortraitsPairFromTheLeft) {
    // The flags have the meaning of PdfPhoto::isLandscape, so true stands for a photo that takes a
    // whole line.
    constexpr bool L = true;
    constexpr bool P = false;
    using Rows = std::vector<std::vector<int>>;
    struct Case {
        const char* name;
        std::vector<bool> flags;
        Rows rows;
    };
    // A row holds indices into the flags, in their order. A portrait pairs only with the one
    // directly after it: in P L P P the first stays alone, although another portrait follows
    // further on, and photos are not moved to fill a line.
    const std::vector<Case> cases = {
        {"none", {}, {}},
        {"P", {P}, {{0}}},
        {"L", {L}, {{0}}},
        {"P P", {P, P}, {{0, 1}}},
        {"P P P", {P, P, P}, {{0, 1}, {2}}},
        {"P L P P", {P, L, P, P}, {{0}, {1}, {2, 3}}},
        {"L L", {L, L}, {{0}, {1}}},
        // An unavailable photo counts as landscape and breaks a pair.
        {"P missing P", {P, L, P}, {{0}, {1}, {2}}},
        {"P P P P L P", {P, P, P, P, L, P}, {{0, 1}, {2, 3}, {4}, {5}}},
        {"L P P P", {L, P, P, P}, {{0}, {1, 2}, {3}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(photoLayoutRows(c.flags), c.rows) << c.name;
    }
}

}  // namespace
}  // namespace tobrin
