// Photos go into the report's file as the JPEGs their preparation made, byte for byte, and the pages look as
// they did when Qt's writer re-encoded every picture.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

#include "features/documents/pdf/pdf_photos.h"
#include "report_fixtures.h"

namespace tobrin::test {
namespace {

QByteArray sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A photo-like picture: gradients, grain and a red block in its upright top-left corner, so that a picture
// shown turned or mirrored differs clearly from the upright one.
QImage photoPicture(int width, int height, quint32 seed) {
    QImage image(width, height, QImage::Format_RGB32);
    quint32 state = seed;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int grain = static_cast<int>(state >> 28);
            line[x] = qRgb((x * 200 / width + grain) & 0xFF, (y * 200 / height + grain) & 0xFF, 90 + grain);
        }
    }
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 4, height / 4, QColor(220, 30, 30));
    painter.end();
    return image;
}

// The picture stored the way a camera held sideways stores it: turned a quarter counter-clockwise, with
// EXIF orientation 6 telling the reader to turn it back.
QByteArray storedSideways(const QImage& upright) {
    const QImage stored = upright.transformed(QTransform().rotate(-90));
    return withExifOrientation(encodeImage(stored, "jpg", 92), 6);
}

// Three photos as the PDF lifecycle prepares them from files: a large landscape (shrunk to 1600 pixels), a
// portrait stored sideways, and a PNG.
QList<PdfPhoto> preparedPhotos(const QTemporaryDir& dir) {
    const std::pair<const char*, QByteArray> files[] = {
        {"large.jpg", encodeImage(photoPicture(2400, 1800, 1), "jpg", 92)},
        {"sideways.jpg", storedSideways(photoPicture(900, 1200, 2))},
        {"screen.png", encodeImage(photoPicture(640, 480, 3), "png")},
    };
    QList<DocumentPhoto> photos;
    for (const auto& [name, bytes] : files) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        DocumentPhoto photo;
        photo.id = QString::fromLatin1(name);
        photo.originalPath = path;
        photos.append(photo);
    }
    return PdfPhotoPreparer::prepare(photos);
}

QByteArray renderReport(const PdfInputs& inputs, bool passThrough) {
    pdf::PdfDocument document(pdf::PdfFonts::load());
    document.setJpegPassThrough(passThrough);
    PdfReportLayout::build(inputs, document);
    return document.render();
}

// The mean difference of two pictures of one size, in levels of 255 per channel.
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

TEST(EmbeddedPhotos, PreparedJpegsGoIntoTheFileByteForByteAndLookAsBefore) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QList<PdfPhoto> photos = preparedPhotos(dir);
    ASSERT_EQ(photos.size(), 3);
    QList<QByteArray> prepared;
    for (const PdfPhoto& photo : photos) {
        ASSERT_TRUE(photo.image.has_value());
        prepared.append(sha256(photo.image->bytes));
    }
    EXPECT_EQ(photos[0].image->pixelSize, QSize(1600, 1200));
    EXPECT_EQ(photos[1].image->pixelSize, QSize(900, 1200));  // upright
    EXPECT_EQ(photos[2].image->pixelSize, QSize(640, 480));

    PdfInputs inputs = bareInputs(DocumentType::defectReport);
    inputs.generalPhotos = photos;
    const PdfReader embedded(renderReport(inputs, true));
    const PdfReader reencoded(renderReport(inputs, false));
    ASSERT_TRUE(embedded.isValid());
    ASSERT_TRUE(reencoded.isValid());
    ASSERT_EQ(embedded.pageCount(), reencoded.pageCount());

    // Three DCT images of the prepared sizes, nothing else.
    const std::vector<PdfImageInfo> images = embedded.images();
    ASSERT_EQ(images.size(), 3u);
    std::vector<QSize> sizes;
    for (const PdfImageInfo& image : images) {
        EXPECT_EQ(image.type, QStringLiteral("image"));
        EXPECT_EQ(image.encoding, QStringLiteral("jpeg"));
        sizes.emplace_back(image.width, image.height);
    }
    EXPECT_EQ(sizes, (std::vector<QSize>{{1600, 1200}, {900, 1200}, {640, 480}}));

    // The streams are the prepared files themselves.
    const std::vector<QByteArray> streams = embedded.jpegStreams();
    ASSERT_EQ(streams.size(), 3u);
    QList<QByteArray> extracted;
    for (const QByteArray& stream : streams) {
        extracted.append(sha256(stream));
    }
    EXPECT_EQ(extracted, prepared);

    // The photos weigh in the file what they weigh prepared (Qt's re-encoding made them nearly twice as
    // large); the rest of the file is the same few kilobytes.
    const PdfReader empty(renderReport(bareInputs(DocumentType::defectReport), true));
    qsizetype preparedBytes = 0;
    for (const PdfPhoto& photo : photos) {
        preparedBytes += photo.image->bytes.size();
    }
    const qsizetype photoBytes = embedded.bytes().size() - empty.bytes().size();
    EXPECT_LE(photoBytes, preparedBytes * 105 / 100);
    EXPECT_LT(embedded.bytes().size(), reencoded.bytes().size());

    // Every page looks as the re-encoded one, which Qt decoded upright: photos upright and in place.
    for (int page = 0; page < embedded.pageCount(); ++page) {
        const QImage now =
            embedded.pageImage(page, 100, QStringLiteral("pdf_embedded_photos_page%1").arg(page + 1));
        const QImage before = reencoded.pageImage(page, 100);
        ASSERT_FALSE(now.isNull());
        ASSERT_EQ(now.size(), before.size());
        EXPECT_LT(meanDifference(now, before), 2.0) << "page " << page + 1;
    }
}

}  // namespace
}  // namespace tobrin::test
