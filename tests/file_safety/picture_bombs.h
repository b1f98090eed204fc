#pragma once

#include <QByteArray>
#include <QtEndian>

#include <zlib.h>

#include "../photos/photo_fixtures.h"

namespace tobrin::test {

// The JPEG with its frame header changed to claim `width` × `height`.
inline QByteArray withFrameSize(QByteArray jpeg, int width, int height) {
    const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    if (sof >= 0) {
        qToBigEndian<quint16>(static_cast<quint16>(height), jpeg.data() + sof + 5);
        qToBigEndian<quint16>(static_cast<quint16>(width), jpeg.data() + sof + 7);
    }
    return jpeg;
}

// A small real JPEG whose frame header claims `width` × `height` (a few hundred bytes that a decoder
// without a limit would expand to the claimed size).
inline QByteArray jpegClaiming(int width, int height) {
    return withFrameSize(encodedImage(16, 16, "jpg"), width, height);
}

// A JPEG of a sensible size whose scan holds no entropy-coded data at all.
inline QByteArray jpegWithEmptyScan(int width, int height) {
    const QByteArray jpeg = encodedImage(width, height, "jpg");
    const qsizetype sos = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
    const qsizetype headerLength = (static_cast<quint8>(jpeg[sos + 2]) << 8) | static_cast<quint8>(jpeg[sos + 3]);
    return jpeg.left(sos + 2 + headerLength) + QByteArray("\xFF\xD9", 2);
}

namespace detail {
inline void appendChunk(QByteArray& png, const char* type, const QByteArray& data) {
    char length[4];
    qToBigEndian<quint32>(static_cast<quint32>(data.size()), length);
    png.append(length, 4);
    const QByteArray body = QByteArray(type, 4) + data;
    png.append(body);
    char crc[4];
    qToBigEndian<quint32>(static_cast<quint32>(::crc32(0, reinterpret_cast<const Bytef*>(body.constData()),
                                                       static_cast<uInt>(body.size()))),
                          crc);
    png.append(crc, 4);
}
}  // namespace detail

// A complete, valid grey PNG of `side` × `side` black pixels, compressed to a small file: the rows are
// deflated one after another, so writing it never holds the picture in memory.
inline QByteArray pngBomb(int side) {
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(side), header.data());
    qToBigEndian<quint32>(static_cast<quint32>(side), header.data() + 4);
    header[8] = 8;  // bits per sample
    header[9] = 0;  // grey
    detail::appendChunk(png, "IHDR", header);

    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    const QByteArray row(side + 1, '\0');  // filter byte "none", then the pixels
    QByteArray compressed;
    char out[1 << 16];
    for (int y = 0; y < side; ++y) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.constData()));
        stream.avail_in = static_cast<uInt>(row.size());
        const int flush = y == side - 1 ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out);
            stream.avail_out = sizeof(out);
            deflate(&stream, flush);
            compressed.append(out, static_cast<qsizetype>(sizeof(out) - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    detail::appendChunk(png, "IDAT", compressed);
    detail::appendChunk(png, "IEND", {});
    return png;
}

}  // namespace tobrin::test
