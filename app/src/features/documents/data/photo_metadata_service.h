#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tobrin {

// What a stored photo file measures: its byte count and the pixel size of the decoded image (with its
// EXIF orientation applied, so a portrait shot taken sideways reports its upright size).
struct PhotoMetadata {
    qint64 fileSize = 0;
    std::optional<qint64> width;  // none when the bytes do not decode as a complete image
    std::optional<qint64> height;

    bool isImage() const { return width.has_value() && height.has_value(); }
    friend bool operator==(const PhotoMetadata&, const PhotoMetadata&) = default;
};

// Measures photo files with QImageReader (the format is recognised from the content): the size and the EXIF
// turn from the header, then one decode that tells the picture is whole, a large JPEG at the reduced scale
// its PDF copy is decoded at. Thread-safe and without state: photos are decoded on worker threads, never
// through QPixmap.
class PhotoMetadataService {
  public:
    // Reads the whole file and measures it. Throws StateError when the file cannot be read.
    PhotoMetadata read(const QString& path) const;

    // Measures bytes held in memory. A JPEG whose data stops before its end marker counts as no image:
    // the decoder would fill the missing part with grey and report success.
    static PhotoMetadata fromBytes(const QByteArray& bytes);

    // True when `bytes` hold a JPEG stream that ends before its end-of-image marker.
    static bool isTruncatedJpeg(const QByteArray& bytes);
};

}  // namespace tobrin
