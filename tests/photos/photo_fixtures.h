#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include "support/image_fixtures.h"

namespace tobrin::test {

// A small picture with a diagonal, encoded in `format` ("jpg", "png").
inline QByteArray encodedImage(int width, int height, const char* format = "jpg", bool progressive = false) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QPainter painter(&image);
    painter.setPen(QPen(Qt::yellow, 3));
    painter.drawLine(0, 0, width - 1, height - 1);
    painter.end();
    return encodeImage(image, format, 90, progressive);
}

// A JPEG whose EXIF block says "rotate 90° clockwise to show upright" (orientation 6).
inline QByteArray jpegWithExifOrientation(int width, int height, quint16 orientation) {
    return withExifOrientation(encodedImage(width, height, "jpg"), orientation);
}

}  // namespace tobrin::test
