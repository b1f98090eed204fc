#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

namespace tobrin::test {

// The image encoded in `format` ("jpg", "png", ...).
inline QByteArray encodeImage(const QImage& image, const char* format, int quality = 95,
                              bool progressive = false) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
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

}  // namespace tobrin::test
