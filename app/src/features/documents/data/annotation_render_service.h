#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>

#include "features/documents/domain/photo_annotation_element.h"

namespace tobrin {

// Flattens annotation elements onto a photo and writes the result as a JPEG (the photo's annotated copy).
// Stateless and thread-safe: it works on QImage and QPainter only, so callers run it on a background
// task; a 48-megapixel photo takes a few hundred megabytes and a noticeable time.
//
// Relative coordinates map onto the pixel grid of the upright image: x becomes round(x * (W - 1)),
// y becomes round(y * (H - 1)), halves away from zero. Marks are drawn without antialiasing.
class AnnotationRenderService {
  public:
    static constexpr int kJpegQuality = 92;

    // Decodes `sourcePath` upright, draws `elements` in list order and writes the JPEG to `targetPath`
    // (created beside it under a temporary name and renamed over any file there; missing folders are
    // created). A non-empty `stamp` is stored in the JPEG (stampOf reads it back). Returns `targetPath`.
    // Throws ArgumentError("Photo not found ...") when there is no file at the source, ArgumentError("Invalid
    // image ...") when it does not decode (nothing is written in either case), StateError when the target
    // cannot be written.
    static QString renderToFile(const QList<PhotoAnnotationElement>& elements, const QString& sourcePath,
                                const QString& targetPath, const QString& stamp = {});
    // The stamp a marked copy was written with; "" when it has none or cannot be read.
    static QString stampOf(const QString& path);

    // The decoded, upright source with the elements drawn on it (same errors as renderToFile).
    static QImage render(const QList<PhotoAnnotationElement>& elements, const QString& sourcePath);
    // Reads and decodes an image file, the EXIF orientation applied; the format is taken from the content.
    static QImage decodeUpright(const QString& sourcePath);
    // Draws the elements onto `image` (which must be in a format QPainter can paint on).
    static void drawElements(QImage& image, const QList<PhotoAnnotationElement>& elements);
    // Encodes `image` as JPEG at quality 92 and writes it atomically to `targetPath`.
    static void writeJpeg(const QImage& image, const QString& targetPath, const QString& stamp = {});

    // The colour of a colour text: the first "#" removed, the rest read as a hexadecimal number of which
    // the low 24 bits are red, green and blue; pure red when it does not parse.
    static QColor color(const QString& text);
    // Line thickness in pixels for a requested stroke width: rounded, then limited to 3..24.
    static int lineThickness(double strokeWidth);
    // Length of an arrow's barbs in pixels for a line thickness.
    static int barbLength(int thickness);
};

}  // namespace tobrin
