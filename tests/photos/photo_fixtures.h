#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

namespace tobrin::test {

// A small picture with a diagonal, encoded in `format` ("jpg", "png").
inline QByteArray encodedImage(int width, int height, const char* format = "jpg", bool progressive = false) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QPainter painter(&image);
    painter.setPen(QPen(Qt::yellow, 3));
    painter.drawLine(0, 0, width - 1, height - 1);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

// A JPEG whose EXIF block says "rotate 90° clockwise to show upright" (orientation 6).
inline QByteArray jpegWithExifOrientation(int width, int height, quint16 orientation) {
    const QByteArray jpeg = encodedImage(width, height, "jpg");
    QByteArray tiff;
    tiff.append("MM\0*\0\0\0\x08", 8);           // big-endian TIFF header, first IFD at 8
    tiff.append("\0\x01", 2);                    // one entry
    tiff.append("\x01\x12\0\x03\0\0\0\x01", 8);  // Orientation, SHORT, count 1
    tiff.append(char(orientation >> 8)).append(char(orientation & 0xFF)).append("\0\0", 2);
    tiff.append("\0\0\0\0", 4);  // no next IFD
    QByteArray app1("Exif\0\0", 6);
    app1.append(tiff);
    const int length = app1.size() + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment.append(char(length >> 8)).append(char(length & 0xFF)).append(app1);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

}  // namespace tobrin::test
