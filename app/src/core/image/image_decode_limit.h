#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

#include <optional>

class QImageReader;

namespace tobrin {

// The one rule for decoding pictures that come from outside (photos, annotated copies, logos,
// signature images): the size is read from the header before anything is decoded, and a picture of
// more than 100 megapixels, or one that would take more than 512 MiB decoded, is refused with
// "image too large". A JPEG whose scan holds no entropy-coded data is a damaged image (the decoder
// would paint the whole claimed size grey). Readers also get the same allocation limit, which covers
// formats whose header does not tell the size.
//
//   QImageReader reader(&buffer);
//   ImageDecodeLimit::apply(reader);
//   ImageDecodeLimit::require(reader, bytes);    // throws FormatError before the decode
//   const QImage image = reader.read();
class ImageDecodeLimit {
public:
    static constexpr qint64 kMaxPixels = 100'000'000;
    static constexpr qint64 kMaxDecodedBytes = qint64(512) * 1024 * 1024;
    static constexpr int kAllocationLimitMegabytes = 512;

    // The allocation limit on a reader.
    static void apply(QImageReader& reader);

    // Why the picture in `bytes`, read by `reader` (not read yet), must not be decoded: "image too
    // large: ..." or "damaged image: ..."; none when it may be. The reader's position is kept.
    static std::optional<QString> refusal(QImageReader& reader, const QByteArray& bytes);
    // The same for bytes alone (a reader of its own recognises the format).
    static std::optional<QString> refusal(const QByteArray& bytes);
    // Throws FormatError with the refusal's text.
    static void require(QImageReader& reader, const QByteArray& bytes);
    static void require(const QByteArray& bytes);

    // True when a picture of this size, at this many bytes a pixel, is within the limit.
    static bool allows(QSize size, int bytesPerPixel = 4);
    // True when `bytes` is a JPEG stream with a scan whose entropy-coded data is empty.
    static bool hasEmptyJpegScan(const QByteArray& bytes);
};

}  // namespace tobrin
