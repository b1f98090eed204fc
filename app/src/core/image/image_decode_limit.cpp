/*
 * Decides from the header and the raw bytes whether a picture may be decoded. refusal() first
 * checks the size the reader reports, then walks the JPEG markers for a scan without data, and
 * gives the first reason found. The require() overloads turn that reason into a FormatError, while
 * apply() sets the reader's own allocation limit for sizes the header does not tell.
 */
#include "core/image/image_decode_limit.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <algorithm>

#include "core/app_error.h"

namespace tobrin {
namespace {

// QByteArray holds plain char, which may be signed: without the cast 0xFF could read as -1 and
// match none of the marker comparisons.
quint8 byteAt(const QByteArray& bytes, qsizetype index) { return static_cast<quint8>(bytes.at(index)); }

// Markers without a length field: TEM and RST0..RST7.
bool isStandalone(quint8 marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

int bytesPerPixelOf(QImage::Format format) {
    // A reader that cannot tell (a damaged header) may report anything: only known formats are looked up.
    if (format <= QImage::Format_Invalid || format >= QImage::NImageFormats) {
        return 4;
    }
    // Rounds bits up to whole bytes: 24 bits give 3, and 1 bit gives (1 + 7) / 8 = 1. The lower
    // bound of 1 keeps a format of 0 bits from making the decoded size 0.
    return std::max(1, (QImage::toPixelFormat(format).bitsPerPixel() + 7) / 8);
}

}  // namespace

void ImageDecodeLimit::apply(QImageReader& reader) { reader.setAllocationLimit(kAllocationLimitMegabytes); }

bool ImageDecodeLimit::allows(QSize size, int bytesPerPixel) {
    if (!size.isValid()) {
        return true;  // unknown here: the allocation limit decides
    }
    const qint64 pixels = qint64(size.width()) * qint64(size.height());
    // Both limits must hold. 100,000,000 pixels at 4 bytes are 400,000,000 bytes and pass the
    // 536,870,912 limit; at 8 bytes they are 800,000,000 and fail. The factors are widened to 64
    // bits beforehand, so the product of two int sides cannot overflow.
    return pixels <= kMaxPixels && pixels * std::max(1, bytesPerPixel) <= kMaxDecodedBytes;
}

bool ImageDecodeLimit::hasEmptyJpegScan(const QByteArray& bytes) {
    const qsizetype size = bytes.size();
    if (size < 2 || byteAt(bytes, 0) != 0xFF || byteAt(bytes, 1) != 0xD8) {
        return false;
    }
    qsizetype pos = 2;
    while (pos < size) {
        if (byteAt(bytes, pos) != 0xFF) {
            ++pos;
            continue;
        }
        // A marker may be preceded by several 0xFF fill bytes; the first other byte is its code.
        while (pos < size && byteAt(bytes, pos) == 0xFF) {
            ++pos;
        }
        if (pos >= size) {
            return false;
        }
        const quint8 marker = byteAt(bytes, pos++);
        if (marker == 0xD9) {
            return false;
        }
        if (isStandalone(marker)) {
            continue;
        }
        if (pos + 2 > size) {
            return false;
        }
        // The length is big-endian and counts its own two bytes: 00 0C is 12, and adding 12 to pos
        // lands just behind the segment. A value under 2 is therefore impossible in a valid
        // stream.
        const qsizetype length = (qsizetype(byteAt(bytes, pos)) << 8) | byteAt(bytes, pos + 1);
        if (length < 2 || pos + length > size) {
            return false;  // cut short: the completeness checks of the readers refuse it
        }
        pos += length;
        if (marker != 0xDA) {
            continue;
        }
        // The entropy-coded data of this scan runs up to the next marker other than a stuffed 0xFF00 or
        // a restart marker; a scan that has none is empty.
        const qsizetype start = pos;
        while (pos < size) {
            if (byteAt(bytes, pos) == 0xFF && pos + 1 < size) {
                const quint8 next = byteAt(bytes, pos + 1);
                if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                    pos += 2;
                    continue;
                }
                // Steps over one byte only, since the second 0xFF may itself begin the marker that
                // ends the scan.
                if (next == 0xFF) {
                    ++pos;
                    continue;
                }
                break;
            }
            ++pos;
        }
        // Nothing was stepped over: the scan header is followed directly by another marker, such
        // as FF D9, or by the end of the bytes. Otherwise the outer loop goes on from here, so
        // each later scan of a progressive JPEG is checked too.
        if (pos == start) {
            return true;
        }
    }
    return false;
}

std::optional<QString> ImageDecodeLimit::refusal(QImageReader& reader, const QByteArray& bytes) {
    const QSize size = reader.size();
    if (!allows(size, bytesPerPixelOf(reader.imageFormat()))) {
        return QStringLiteral("image too large: %1 × %2 pixels (at most %3 megapixels and %4 MiB decoded)")
            .arg(size.width())
            .arg(size.height())
            .arg(kMaxPixels / 1'000'000)
            .arg(kMaxDecodedBytes / (1024 * 1024));
    }
    if (hasEmptyJpegScan(bytes)) {
        return QStringLiteral("damaged image: a scan of the JPEG holds no picture data");
    }
    return std::nullopt;
}

std::optional<QString> ImageDecodeLimit::refusal(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) {
        // No reason is given when the buffer cannot be opened, so require() lets the bytes pass to
        // the caller's own reading.
        return std::nullopt;
    }
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    return refusal(reader, bytes);
}

void ImageDecodeLimit::require(QImageReader& reader, const QByteArray& bytes) {
    if (const auto reason = refusal(reader, bytes)) {
        throw FormatError(*reason);
    }
}

void ImageDecodeLimit::require(const QByteArray& bytes) {
    if (const auto reason = refusal(bytes)) {
        throw FormatError(*reason);
    }
}

}  // namespace tobrin
