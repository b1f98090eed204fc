#include "features/documents/data/photo_metadata_service.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>

#include "core/app_error.h"
#include "core/image/image_decode_limit.h"
#include "features/documents/pdf/pdf_photos.h"

namespace tobrin {

namespace {

quint8 byteAt(const QByteArray& bytes, qsizetype index) {
    return static_cast<quint8>(bytes.at(index));
}

// Markers that stand alone (no length field): TEM and RST0..RST7 (SOI and EOI are handled by the caller).
bool isStandaloneMarker(quint8 marker) {
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

}  // namespace

bool PhotoMetadataService::isTruncatedJpeg(const QByteArray& bytes) {
    if (bytes.size() < 2 || byteAt(bytes, 0) != 0xFF || byteAt(bytes, 1) != 0xD8) {
        return false;  // not a JPEG stream
    }
    // Walk the marker segments; after a start-of-scan, skip the entropy-coded data (0xFF is followed by
    // 0x00 there, or by a restart marker) up to the next marker. The stream is complete once an
    // end-of-image marker (0xFFD9) is reached at this level; an embedded thumbnail inside an APP segment
    // is skipped with its segment and cannot stand in for it.
    const qsizetype size = bytes.size();
    qsizetype pos = 2;
    while (pos < size) {
        if (byteAt(bytes, pos) != 0xFF) {
            ++pos;  // stray byte between segments: tolerated, as decoders do
            continue;
        }
        while (pos < size && byteAt(bytes, pos) == 0xFF) {
            ++pos;  // fill bytes
        }
        if (pos >= size) {
            return true;
        }
        const quint8 marker = byteAt(bytes, pos++);
        if (marker == 0xD9) {
            return false;
        }
        if (isStandaloneMarker(marker)) {
            continue;
        }
        if (pos + 2 > size) {
            return true;
        }
        const qsizetype length = (qsizetype(byteAt(bytes, pos)) << 8) | byteAt(bytes, pos + 1);
        if (length < 2 || pos + length > size) {
            return true;
        }
        pos += length;
        if (marker != 0xDA) {
            continue;
        }
        // Entropy-coded data of this scan.
        while (pos < size) {
            if (byteAt(bytes, pos) == 0xFF && pos + 1 < size) {
                const quint8 next = byteAt(bytes, pos + 1);
                if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
                    pos += next == 0xFF ? 1 : 2;
                    continue;
                }
                break;  // the next marker
            }
            ++pos;
        }
    }
    return true;
}

PhotoMetadata PhotoMetadataService::fromBytes(const QByteArray& bytes) {
    PhotoMetadata metadata;
    metadata.fileSize = bytes.size();
    if (bytes.isEmpty() || isTruncatedJpeg(bytes)) {
        return metadata;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Camera photos of 48 MP and more exceed Qt's default of 256 MB; the shared limit admits them and
    // refuses what claims more than 100 megapixels before anything is decoded.
    ImageDecodeLimit::apply(reader);
    if (ImageDecodeLimit::refusal(reader, bytes)) {
        return metadata;
    }
    // The size and the EXIF turn come from the header. The picture is still decoded once, to know that it
    // is whole, but a JPEG only at the reduction a PDF of it will use: a fraction of the full decode.
    reader.setAutoTransform(false);
    const QSize stored = reader.size();
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const bool reduce = stored.isValid() && reader.format() == "jpeg";
    const int reduction = reduce ? PdfPhotoPreparer::decoderReduction(stored) : 1;
    if (reduction > 1) {
        reader.setScaledSize(stored / reduction);
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        return metadata;
    }
    QSize size = reduction > 1 ? stored : image.size();
    if (turned) {
        size.transpose();
    }
    metadata.width = size.width();
    metadata.height = size.height();
    return metadata;
}

PhotoMetadata PhotoMetadataService::read(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw StateError(QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
    }
    return fromBytes(file.readAll());
}

}  // namespace tobrin
