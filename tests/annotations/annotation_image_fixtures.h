#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QString>

namespace tobrin::test {

// A plain image of one colour, or with a block of another colour in its top-left quarter.
inline QImage filledImage(int width, int height, QColor fill = Qt::white) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(fill);
    return image;
}

// Pixels of a fixed pseudo-random pattern: a JPEG of it is mostly entropy-coded data, as a photo's is.
inline QImage noiseImage(int width, int height, quint32 seed = 7) {
    QImage image(width, height, QImage::Format_RGB32);
    quint32 state = seed;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            line[x] = 0xFF000000u | (state >> 8);
        }
    }
    return image;
}

inline QByteArray encodeImage(const QImage& image, const char* format, int quality = 95) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// The JPEG with an EXIF block holding only the orientation tag (1 upright, 6 turned 90 degrees clockwise
// for display, 3 upside down, 8 turned counter-clockwise), inserted right after the start marker.
inline QByteArray withExifOrientation(const QByteArray& jpeg, quint16 orientation) {
    QByteArray tiff("MM\x00\x2A\x00\x00\x00\x08", 8);  // big-endian, first directory at offset 8
    tiff.append(QByteArray("\x00\x01", 2));            // one entry
    tiff.append(QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8));  // Orientation, SHORT, count 1
    tiff.append(static_cast<char>(orientation >> 8)).append(static_cast<char>(orientation & 0xFF));
    tiff.append(QByteArray("\x00\x00", 2));          // value padding
    tiff.append(QByteArray("\x00\x00\x00\x00", 4));  // no next directory
    QByteArray payload = QByteArray("Exif\x00\x00", 6) + tiff;
    const int length = payload.size() + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment.append(static_cast<char>(length >> 8)).append(static_cast<char>(length & 0xFF)).append(payload);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// The bytes of every quantisation-table segment (DQT) of a JPEG, in file order.
inline QByteArray quantisationTables(const QByteArray& jpeg) {
    QByteArray tables;
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && static_cast<uchar>(jpeg[at]) == 0xFF) {
        const uchar marker = static_cast<uchar>(jpeg[at + 1]);
        const int length = (static_cast<uchar>(jpeg[at + 2]) << 8) | static_cast<uchar>(jpeg[at + 3]);
        if (marker == 0xDB) {
            tables.append(jpeg.mid(at + 4, length - 2));
        }
        if (marker == 0xDA) {
            break;
        }
        at += 2 + length;
    }
    return tables;
}

}  // namespace tobrin::test
