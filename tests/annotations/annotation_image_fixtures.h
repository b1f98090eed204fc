#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QString>

#include "support/image_fixtures.h"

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
