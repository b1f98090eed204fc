#pragma once

#include <QImage>
#include <QWidget>

namespace tobrin::test {

// The colour of one logical pixel of a widget as it paints itself.
inline QRgb pixelAt(QWidget& widget, QPoint point) {
    widget.ensurePolished();
    const QImage image = widget.grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    return image.pixel(static_cast<int>(point.x() * ratio), static_cast<int>(point.y() * ratio));
}

// How many pixels of the widget are within `tolerance` per channel of `color`.
inline int countPixelsNear(QWidget& widget, QRgb color, int tolerance = 8) {
    widget.ensurePolished();
    const QImage image = widget.grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (std::abs(qRed(p) - qRed(color)) <= tolerance &&
                std::abs(qGreen(p) - qGreen(color)) <= tolerance &&
                std::abs(qBlue(p) - qBlue(color)) <= tolerance) {
                ++count;
            }
        }
    }
    return count;
}

}  // namespace tobrin::test
