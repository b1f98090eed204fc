/*
 * Feeds encoded pictures, damaged ones and plain text to PhotoMetadataService and checks the
 * width, height, byte count and image flag it reports. Bytes go in through the static fromBytes,
 * while read takes a path on disk. Expected sizes come from the dimensions given to the encoder or
 * from a full decode by Qt's own reader. Bytes that are no picture still give a result, whereas a
 * file that cannot be read throws.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>
#include <QTemporaryDir>

#include "../documents/qstring_printer.h"
#include "core/app_error.h"
#include "features/documents/data/photo_metadata_service.h"
#include "photo_fixtures.h"

namespace tobrin {
namespace {

using test::encodedImage;

TEST(PhotoMetadataTest, MeasuresDecodedSizeAndByteCount) {
    const QByteArray png = encodedImage(64, 48, "png");
    const PhotoMetadata metadata = PhotoMetadataService::fromBytes(png);
    EXPECT_EQ(metadata.fileSize, png.size());
    EXPECT_EQ(metadata.width, 64);
    EXPECT_EQ(metadata.height, 48);

    QTemporaryDir dir;
    const QString path = dir.filePath("shot.jpeg");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(encodedImage(30, 20));
    // Closing flushes what QFile still buffers; without it read and QFileInfo below could see a
    // shorter file than the one encoded.
    file.close();
    const PhotoMetadata read = PhotoMetadataService().read(path);
    EXPECT_EQ(read.width, 30);
    EXPECT_EQ(read.height, 20);
    EXPECT_EQ(read.fileSize, QFileInfo(path).size());
}

TEST(PhotoMetadataTest, ExifOrientationGivesTheUprightSize) {
    // Orientation 6 is a quarter turn, so pixels stored as 40 x 20 must be reported as 20 x 40;
    // orientation 1 below means no turn and keeps 40 x 20.
    const PhotoMetadata rotated = PhotoMetadataService::fromBytes(test::jpegWithExifOrientation(40, 20, 6));
    EXPECT_EQ(rotated.width, 20);
    EXPECT_EQ(rotated.height, 40);
    const PhotoMetadata upright = PhotoMetadataService::fromBytes(test::jpegWithExifOrientation(40, 20, 1));
    EXPECT_EQ(upright.width, 40);
    EXPECT_EQ(upright.height, 20);
}

// The size read from the header (with the EXIF turn) is the size of the whole picture decoded upright, for
// every orientation, also when the check decodes a large JPEG at a reduced scale.
TEST(PhotoMetadataTest, HeaderSizeMatchesTheWholeUprightDecode) {
    struct Case {
        int width;
        int height;
    };
    // Long strips keep the test quick: 6400 x 64 is checked at a quarter, 3200 x 16 at half scale; 3203 x 17
    // cannot be reduced exactly and is decoded whole, as is a small picture.
    for (const Case size : {Case{6400, 64}, Case{3200, 16}, Case{3203, 17}, Case{48, 30}}) {
        const QByteArray plain = encodedImage(size.width, size.height);
        // Orientations 5 to 8 swap the sides and 1 to 4 keep them: the 6400 x 64 strip is expected
        // as 64 x 6400 for 6, but as 6400 x 64 for 3.
        for (quint16 orientation = 1; orientation <= 8; ++orientation) {
            const QByteArray bytes = test::withExifOrientation(plain, orientation);
            QBuffer buffer;
            buffer.setData(bytes);
            buffer.open(QIODevice::ReadOnly);
            QImageReader whole(&buffer);
            // QImageReader ignores the EXIF turn unless told otherwise, and the sizes would then
            // disagree for the orientations that swap the sides.
            whole.setAutoTransform(true);
            const QImage upright = whole.read();
            ASSERT_FALSE(upright.isNull());
            const PhotoMetadata metadata = PhotoMetadataService::fromBytes(bytes);
            EXPECT_EQ(metadata.width, upright.width()) << size.width << " orientation " << orientation;
            EXPECT_EQ(metadata.height, upright.height()) << size.width << " orientation " << orientation;
            EXPECT_EQ(metadata.fileSize, bytes.size());
        }
        // Cut short, the picture is no image at any scale.
        EXPECT_FALSE(PhotoMetadataService::fromBytes(plain.left(plain.size() / 2)).isImage()) << size.width;
    }
}

TEST(PhotoMetadataTest, IncompleteOrForeignBytesHaveNoSize) {
    const QByteArray jpeg = encodedImage(120, 90);
    const QByteArray progressive = encodedImage(120, 90, "jpg", true);
    struct Case {
        const char* name;
        QByteArray bytes;
        bool image;
    };
    // The cut JPEGs keep their beginning, where the size stands, so finding a size in the header
    // is not enough to count as an image. Removing the last two bytes takes away just the end
    // marker and must already be refused, while extra bytes after that marker do no harm.
    const std::vector<Case> cases = {
        {"baseline jpeg", jpeg, true},
        {"progressive jpeg", progressive, true},
        {"jpeg with bytes after its end", jpeg + QByteArray("trailing data"), true},
        {"jpeg with exif block", test::jpegWithExifOrientation(50, 30, 3), true},
        {"truncated baseline jpeg", jpeg.left(jpeg.size() * 6 / 10), false},
        {"truncated progressive jpeg", progressive.left(progressive.size() * 6 / 10), false},
        {"jpeg without its end marker", jpeg.left(jpeg.size() - 2), false},
        {"only the start marker", QByteArray("\xFF\xD8", 2), false},
        {"text", QByteArray("this is not a picture"), false},
        {"no bytes", QByteArray(), false},
        {"truncated png", encodedImage(80, 80, "png").left(60), false},
    };
    for (const Case& c : cases) {
        const PhotoMetadata metadata = PhotoMetadataService::fromBytes(c.bytes);
        EXPECT_EQ(metadata.isImage(), c.image) << c.name;
        // The byte count is reported whether or not the bytes are a picture, down to 0 for the
        // empty array.
        EXPECT_EQ(metadata.fileSize, c.bytes.size()) << c.name;
    }
}

TEST(PhotoMetadataTest, UnreadableFileIsAnError) {
    // The directory exists and the file in it does not, so the error comes from the file itself.
    QTemporaryDir dir;
    EXPECT_THROW(PhotoMetadataService().read(dir.filePath("missing.jpg")), StateError);
}

}  // namespace
}  // namespace tobrin
