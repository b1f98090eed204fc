/*
 * Checks how photo groups and paragraphs come out in a finished PDF. Nodes from photoGroup or
 * paragraph go through render, which lays them out as one flow and opens the resulting PDF for
 * reading, so the tests can judge its text, image count and pixels. The photos are one-colour
 * rectangles written to a temporary folder and run through the preparer. On the rasterised page
 * boundsOf finds them again by colour, and expectRect compares the place with one computed from
 * the margin and the box sizes.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <functional>

#include "../documents/qstring_printer.h"
#include "features/documents/pdf/pdf_labels.h"
#include "features/documents/pdf/pdf_photos.h"
#include "platform/pdf/pdf_document.h"
#include "support/pdf_reader.h"
#include "support/temp_documents_dir.h"

namespace tobrin {
namespace {

constexpr double kMargin = 40;
constexpr double kContentWidth = pdf::kA4Width - 2 * kMargin;
// Pages are drawn at 72 dots per inch, so one pixel is one point. The rasteriser may let a scaled image
// bleed a pixel past its edges on both sides, so places are checked by the centre, sizes more loosely.
constexpr double kCentreTolerance = 1.0;
// A pixel of bleed on both sides adds 2 to a width but leaves the centre where it was; 2.5 covers
// that with half a point to spare.
constexpr double kSizeTolerance = 2.5;

// Sets the margins and leaves the rest of the format at its defaults. The expected places are
// computed from kA4Width, so the default page has to be that wide.
pdf::PageFormat pageFormat() {
    pdf::PageFormat format;
    format.margins = pdf::Insets::all(kMargin);
    return format;
}

// Takes the nodes by value and moves them into a new document, so a caller that passes a named
// vector keeps its own copy.
test::PdfReader render(std::vector<pdf::Node> body) {
    pdf::PdfDocument document(pdf::PdfFonts::load());
    document.addFlow(pageFormat(), std::move(body));
    return test::PdfReader(document.render());
}

// A photo file of one colour, prepared as for a PDF.
PdfPhoto preparedPhoto(const test::TempDocumentsDir& dir, const QString& id, int width, int height,
                       const QColor& color) {
    // PNG is lossless, so the file holds exactly the given colour and the colour tests have a pure
    // red, green or blue to start from.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    DocumentPhoto row;
    row.id = id;
    // The file is named after the id, so photos within one test need different ids.
    row.originalPath = dir.writeFile("photos/" + id + ".png", bytes);
    return PdfPhotoPreparer::prepareOne(row);
}

// The smallest rectangle holding every pixel of the page that `match` accepts (empty when none does).
QRectF boundsOf(const QImage& page, const std::function<bool(QRgb)>& match) {
    // The bounds start inside out, so the first accepted pixel sets all four; right stays at -1
    // when there was none.
    int left = page.width(), top = page.height(), right = -1, bottom = -1;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            if (match(page.pixel(x, y))) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    // The far edges are one past the last pixel: columns 40 to 249 give 40 to 250, a width of 210.
    return right < 0 ? QRectF() : QRectF(QPointF(left, top), QPointF(right + 1, bottom + 1));
}

// The limits drop edge pixels blended with the paper: half red on white is about (255, 128, 128),
// and its green is over 90.
bool reddish(QRgb p) {
    return qRed(p) > 180 && qGreen(p) < 90 && qBlue(p) < 90;
}
bool bluish(QRgb p) {
    return qBlue(p) > 180 && qRed(p) < 90 && qGreen(p) < 90;
}
bool greenish(QRgb p) {
    return qGreen(p) > 150 && qRed(p) < 90 && qBlue(p) < 90;
}

void expectRect(const QRectF& actual, double left, double top, double width, double height,
                const char* what) {
    SCOPED_TRACE(QStringLiteral("%1 at %2,%3 size %4x%5")
                     .arg(what)
                     .arg(actual.left())
                     .arg(actual.top())
                     .arg(actual.width())
                     .arg(actual.height())
                     .toStdString());
    // An empty rectangle, meaning that the colour was not found, has width and height 0 and so
    // fails the size checks below.
    EXPECT_NEAR(actual.center().x(), left + width / 2, kCentreTolerance) << what;
    EXPECT_NEAR(actual.center().y(), top + height / 2, kCentreTolerance) << what;
    EXPECT_NEAR(actual.width(), width, kSizeTolerance) << what;
    EXPECT_NEAR(actual.height(), height, kSizeTolerance) << what;
}

class PdfPhotoGroupTest : public ::testing::Test {
  protected:
    test::TempDocumentsDir dir;
    const PdfLabels english{QStringLiteral("en")};
    const PdfLabels russian{QStringLiteral("ru")};
};

TEST_F(PdfPhotoGroupTest, AnEmptyGroupSaysSoAndKeepsItsComment) {
    const test::PdfReader bare = render(photoGroup({}, std::nullopt, english));
    ASSERT_TRUE(bare.isValid());
    EXPECT_EQ(bare.allText().simplified(), "No photos");
    EXPECT_EQ(bare.imageCount(), 0);
    // A null comment must give the same page as no comment at all.
    EXPECT_EQ(render(photoGroup({}, QString(), english)).allText().simplified(), "No photos");

    const test::PdfReader commented =
        render(photoGroup({}, QStringLiteral("Состояние при поступлении"), russian));
    EXPECT_EQ(commented.allText().simplified(), "Нет фотографий Состояние при поступлении");
    EXPECT_LT(commented.first("Нет").rect.bottom(), commented.first("Состояние").rect.top());
    EXPECT_EQ(commented.imageCount(), 0);
    EXPECT_EQ(photoGroup({}, QStringLiteral("x"), russian).size(), 4u)
        << "two paragraphs, each with its space";
}

TEST_F(PdfPhotoGroupTest, AnUnavailablePhotoIsAFramedPlaceholderWithItsId) {
    for (const PdfLabels* labels : {&english, &russian}) {
        const test::PdfReader pdf =
            render(photoGroup({PdfPhoto::missing("photo-7f3a")}, std::nullopt, *labels));
        const QString text = pdf.allText().simplified();
        EXPECT_EQ(text, labels->photoUnavailable() + " photo-7f3a");
        EXPECT_EQ(pdf.imageCount(), 0);

        // The frame: 460 × 260, centred on the content width, at the top of the flow.
        const QImage page = pdf.pageImage(0, 72);
        // Accepts pure greys from 129 to 197, which leaves out white paper and black text. Grey
        // edge pixels of the letters may match too, but they lie inside the frame and cannot widen
        // its bounds.
        const QRectF frame = boundsOf(page, [](QRgb p) {
            return std::abs(qRed(p) - 0x9E) < 40 && qRed(p) == qGreen(p) && qGreen(p) == qBlue(p) &&
                   qRed(p) > 0x80;
        });
        expectRect(frame, kMargin + (kContentWidth - 460) / 2, kMargin, 460, 260, "placeholder frame");

        // The message and the id on two lines, both centred in the frame.
        const test::PdfTextBox first = pdf.first(labels->photoUnavailable().split(' ').first());
        const test::PdfTextBox id = pdf.first("photo-7f3a");
        EXPECT_LT(first.rect.bottom(), id.rect.top() + 1);
        EXPECT_NEAR(id.rect.center().x(), pdf::kA4Width / 2, 2);
        // Keeping 100 points clear above and below leaves the two lines the middle 60 of the
        // frame's 260.
        EXPECT_GT(first.rect.top(), frame.top() + 100);
        EXPECT_LT(id.rect.bottom(), frame.bottom() - 100);
    }
}

TEST_F(PdfPhotoGroupTest, TwoPortraitsStandSideBySideCentredOnEachOther) {
    // 300 × 400 fills its 210 × 280 box; 300 × 350 is held by the width: 210 × 245, centred vertically.
    const QList<PdfPhoto> photos = {preparedPhoto(dir, "a", 300, 400, Qt::red),
                                    preparedPhoto(dir, "b", 300, 350, Qt::blue)};
    // Two portraits in a row share a line, so the places below hold only if both flags are false.
    ASSERT_FALSE(photos[0].isLandscape);
    ASSERT_FALSE(photos[1].isLandscape);
    const test::PdfReader pdf = render(photoGroup(photos, QStringLiteral("Pair comment"), english));
    EXPECT_EQ(pdf.imageCount(), 2);
    const QImage page = pdf.pageImage(0, 72);
    // The line is 430 wide: two boxes of 210 and a gap of 10. The second box therefore starts 220
    // after the first, and the lower photo sits (280 - 245) / 2 = 17.5 further down.
    const double left = kMargin + (kContentWidth - 430) / 2;
    expectRect(boundsOf(page, reddish), left, kMargin, 210, 280, "left photo");
    expectRect(boundsOf(page, bluish), left + 220, kMargin + 17.5, 210, 245, "right photo");

    // The comment follows the line and its 8 points.
    const test::PdfTextBox comment = pdf.first("Pair");
    EXPECT_NEAR(comment.rect.left(), kMargin, 1);
    EXPECT_GE(comment.rect.top(), kMargin + 280 + 8 - 1);
    EXPECT_LT(comment.rect.top(), kMargin + 280 + 8 + 8);
}

TEST_F(PdfPhotoGroupTest, LinesFollowTheLandscapeFlagsOneBelowTheOther) {
    // [portrait, portrait, portrait, landscape, missing]: a pair, a portrait alone (460 × 280 box, held
    // by its height), a landscape alone (460 × 260 box), then the placeholder.
    const QList<PdfPhoto> photos = {
        preparedPhoto(dir, "p1", 300, 400, Qt::red),
        preparedPhoto(dir, "p2", 300, 400, Qt::blue),
        preparedPhoto(dir, "p3", 300, 400, Qt::green),
        preparedPhoto(dir, "l1", 800, 400, Qt::red),
        PdfPhoto::missing("gone-1"),
    };
    const std::vector<pdf::Node> nodes = photoGroup(photos, std::nullopt, english);
    EXPECT_EQ(nodes.size(), 8u) << "four lines, each followed by its space";
    const test::PdfReader pdf = render(nodes);
    // Two portrait lines end at 40 + 288 + 288 = 616. An A4 page is about 842 high, so some 186
    // points remain above the bottom margin, too few for the landscape box. The check is fatal
    // because page 1 is rasterised below.
    ASSERT_EQ(pdf.pageCount(), 2);
    EXPECT_EQ(pdf.imageCount(), 4);
    EXPECT_EQ(pdf.pageText(1).simplified(), "Photo is unavailable gone-1");

    const QImage first = pdf.pageImage(0, 72);
    // The lone portrait: 210 × 280 centred, one line (280) and 8 points below the pair.
    expectRect(boundsOf(first, greenish), kMargin + (kContentWidth - 210) / 2, kMargin + 288, 210, 280,
               "lone portrait");
    // The landscape 2:1 in 460 × 260: 460 × 230 on the next page (the first has no room for 260 more).
    const QImage second = pdf.pageImage(1, 72);
    // Red also marks p1, but that photo is on the other page, so the two cannot mix. The photo
    // starts right at the margin, not 15 points lower as it would if centred in the 260 high box.
    expectRect(boundsOf(second, reddish), kMargin + (kContentWidth - 460) / 2, kMargin, 460, 230,
               "landscape");
}

TEST_F(PdfPhotoGroupTest, ASquarePhotoIsLandscapeAndAloneOnItsLine) {
    const QList<PdfPhoto> photos = {preparedPhoto(dir, "sq", 500, 500, Qt::blue),
                                    preparedPhoto(dir, "p", 300, 400, Qt::red)};
    ASSERT_TRUE(photos[0].isLandscape);
    const QImage page = render(photoGroup(photos, std::nullopt, english)).pageImage(0, 72);
    // The box of 460 × 260 holds a square by its height, giving 260 × 260. The portrait that
    // follows starts after that line and its 8 points, at 268.
    expectRect(boundsOf(page, bluish), kMargin + (kContentWidth - 260) / 2, kMargin, 260, 260, "square");
    expectRect(boundsOf(page, reddish), kMargin + (kContentWidth - 210) / 2, kMargin + 268, 210, 280,
               "portrait after it");
}

TEST(PdfParagraph, TextInTheBaseStyleOrADash) {
    // Both paragraphs go into one flow, so the distance between them can be measured as well as
    // their text.
    const test::PdfReader pdf = render([] {
        std::vector<pdf::Node> body = paragraph(QString());
        appendNodes(body, paragraph(QStringLiteral("Conclusion text")));
        return body;
    }());
    EXPECT_EQ(pdf.allText().simplified(), "- Conclusion text");
    const test::PdfTextBox dash = pdf.first("-");
    const test::PdfTextBox word = pdf.first("Conclusion");
    // Equal heights show that the dash standing in for missing text has the same font size as real
    // text.
    EXPECT_NEAR(word.rect.height(), dash.rect.height(), 1);
    EXPECT_GT(word.rect.top() - dash.rect.top(), 12 + 8 - 1) << "a line of 12 pt text and 8 pt below";
}

}  // namespace
}  // namespace tobrin
