/*
 * Draws rectangles and arrows onto a decoded photo and saves the result as a JPEG. renderToFile
 * chains the steps: decodeUpright reads and checks the source, render converts it to 32-bit RGB
 * and has drawElements paint the marks, and writeJpeg replaces the target in one step. Relative
 * coordinates become pixels only while drawing, against the size of the upright image. A stamp
 * written into the JPEG text can be read back later by stampOf without rendering again.
 */
#include "features/documents/data/annotation_render_service.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPen>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/app_error.h"
#include "core/image/image_decode_limit.h"

namespace tobrin {
namespace {

// The turn from the shaft's direction to a barb, about 147.6 degrees. Each barb therefore points
// backwards, about 32.4 degrees off the shaft.
constexpr double kBarbTurn = 0.82 * std::numbers::pi;

[[noreturn]] void throwSourceError(const char* message, const QString& sourcePath) {
    throw ArgumentError(QStringLiteral("%1 (sourcePath: %2)").arg(QLatin1String(message), sourcePath));
}

// A JPEG whose last scan is not followed by the end-of-image marker was cut short. The JPEG decoder only
// warns about that and fills the missing rows with grey, which must not become an annotated copy. Inside
// entropy-coded data 0xFF is always followed by 0x00 or a restart marker, so FF D9 after the last
// start-of-scan is the real end marker (an embedded thumbnail comes before the main image's scans).
bool isTruncatedJpeg(const QByteArray& bytes) {
    // Data without a start-of-scan marker counts as truncated too. The search for the end marker
    // starts two bytes on, just past the scan marker itself.
    const qsizetype lastScan = bytes.lastIndexOf(QByteArrayView("\xFF\xDA", 2));
    return lastScan < 0 || bytes.indexOf(QByteArrayView("\xFF\xD9", 2), lastScan + 2) < 0;
}

// Scaling by size - 1 keeps 1.0 on the last pixel: with size 4000, 1.0 gives 3999 and 0.5 gives
// 1999.5, rounded to 2000. Values outside 0..1 are not limited here and land outside the image.
int toPixel(double relative, int size) {
    return static_cast<int>(std::lround(relative * (size - 1)));
}

QPen markPen(const PhotoAnnotationElement& element, int thickness, Qt::PenCapStyle cap,
             Qt::PenJoinStyle join) {
    QPen pen(AnnotationRenderService::color(element.color()));
    pen.setWidth(thickness);
    pen.setCapStyle(cap);
    pen.setJoinStyle(join);
    return pen;
}

// Draws two barbs from the tip. With thickness 4 the length is 20, so an arrow pointing right with
// its tip at (100, 50) gets barbs to (83, 61) and (83, 39). When start and end coincide, atan2
// yields 0 and the head is drawn as if pointing right.
void drawArrowHead(QPainter& painter, QPoint start, QPoint end, int thickness) {
    const double direction = std::atan2(end.y() - start.y(), end.x() - start.x());
    const double length = AnnotationRenderService::barbLength(thickness);
    for (const double angle : {direction + kBarbTurn, direction - kBarbTurn}) {
        const QPoint far(static_cast<int>(std::lround(end.x() + length * std::cos(angle))),
                         static_cast<int>(std::lround(end.y() + length * std::sin(angle))));
        painter.drawLine(end, far);
    }
}

void drawElement(QPainter& painter, const PhotoAnnotationElement& element, int width, int height) {
    const int thickness = AnnotationRenderService::lineThickness(element.strokeWidth());
    if (element.tool() == PhotoAnnotationTool::rectangle) {
        // A rectangle must carry x, y, width and height, because the optionals are dereferenced
        // unchecked. Right and bottom are rounded from the relative sum, not from a rounded width,
        // so rounding errors do not add up.
        const int left = toPixel(*element.x(), width);
        const int top = toPixel(*element.y(), height);
        const int right = toPixel(*element.x() + *element.width(), width);
        const int bottom = toPixel(*element.y() + *element.height(), height);
        painter.setPen(markPen(element, thickness, Qt::SquareCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolygon(
            QPolygon({QPoint(left, top), QPoint(right, top), QPoint(right, bottom), QPoint(left, bottom)}));
        return;
    }
    // Every tool other than the rectangle is drawn as an arrow and must have both start and end
    // set.
    const QPoint start(toPixel(element.start()->x(), width), toPixel(element.start()->y(), height));
    const QPoint end(toPixel(element.end()->x(), width), toPixel(element.end()->y(), height));
    painter.setPen(markPen(element, thickness, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(start, end);
    drawArrowHead(painter, start, end, thickness);
}

}  // namespace

QColor AnnotationRenderService::color(const QString& text) {
    QString digits = text;
    // "#FF8000" becomes (255, 128, 0). With eight digits, as in "#80FF0000", the top byte is
    // dropped and the result is (255, 0, 0).
    if (const qsizetype hash = digits.indexOf(QLatin1Char('#')); hash >= 0) {
        digits.remove(hash, 1);
    }
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok, 16);
    // toULongLong in base 16 accepts a leading "0x", so that form is refused separately and gives
    // red like other unreadable text.
    if (!ok || digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        return QColor(255, 0, 0);
    }
    return QColor(static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>(value & 0xFF));
}

int AnnotationRenderService::lineThickness(double strokeWidth) {
    // NaN would pass through the clamp below, and converting it to int is undefined, so it is
    // replaced first.
    if (!std::isfinite(strokeWidth)) {
        strokeWidth = PhotoAnnotationElement::kDefaultStrokeWidth;
    }
    // The wide clamp keeps the value within int before the cast. A width of 2.4 rounds to 2 and
    // ends as 3; 30 ends as 24.
    const double rounded = std::round(std::clamp(strokeWidth, -1e6, 1e6));
    return std::clamp(std::max(static_cast<int>(rounded), 3), 1, 24);
}

int AnnotationRenderService::barbLength(int thickness) {
    // The floor of 18 applies only at thickness 3, where 5 * 3 is 15; from 4 on the factor
    // decides, up to 120 at thickness 24.
    return std::max(18, 5 * thickness);
}

QImage AnnotationRenderService::decodeUpright(const QString& sourcePath) {
    if (sourcePath.isEmpty() || !QFileInfo(sourcePath).isFile()) {
        throwSourceError("Photo not found", sourcePath);
    }
    QFile file(sourcePath);
    if (!file.open(QIODevice::ReadOnly)) {
        throwSourceError("Photo not found", sourcePath);
    }
    const QByteArray bytes = file.readAll();
    file.close();

    // The reader works on the bytes in memory, so the limit check, the truncation check and the
    // decoder all see the same content even if the file changes meanwhile.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    // The shared limit: a 48-megapixel photo (192 MB decoded) is fine, more than 100 megapixels is not.
    ImageDecodeLimit::apply(reader);
    // This must come before read(), so that an oversized image is turned down before its pixels
    // are decoded.
    if (const auto refused = ImageDecodeLimit::refusal(reader, bytes)) {
        throw ArgumentError(QStringLiteral("%1 (sourcePath: %2)").arg(*refused, sourcePath));
    }
    const QByteArray format = reader.format();
    if (format == "jpeg" && isTruncatedJpeg(bytes)) {
        throwSourceError("Invalid image", sourcePath);
    }
    QImage image = reader.read();
    if (image.isNull()) {
        throwSourceError("Invalid image", sourcePath);
    }
    return image;
}

// An empty list leaves the image untouched. Later elements paint over earlier ones where they
// cross.
void AnnotationRenderService::drawElements(QImage& image, const QList<PhotoAnnotationElement>& elements) {
    if (elements.isEmpty()) {
        return;
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const PhotoAnnotationElement& element : elements) {
        drawElement(painter, element, image.width(), image.height());
    }
}

QImage AnnotationRenderService::render(const QList<PhotoAnnotationElement>& elements,
                                       const QString& sourcePath) {
    QImage image = decodeUpright(sourcePath);
    // Grey-scale and indexed images would turn coloured marks grey; the JPEG has no alpha channel anyway.
    if (image.format() != QImage::Format_RGB32) {
        image.convertTo(QImage::Format_RGB32);
    }
    drawElements(image, elements);
    return image;
}

namespace {
// Shared by writeJpeg and stampOf. If the key changes, copies written before yield an empty stamp.
const QString kStampKey = QStringLiteral("marks");
}  // namespace

void AnnotationRenderService::writeJpeg(const QImage& image, const QString& targetPath,
                                        const QString& stamp) {
    const QString folder = QFileInfo(targetPath).absolutePath();
    if (!QDir().mkpath(folder)) {
        throw StateError(QStringLiteral("Could not create the folder %1").arg(folder));
    }
    // QSaveFile collects the data in a temporary file, and only commit() puts it in place of the
    // target. Any throw before that leaves an existing target as it was.
    QSaveFile file(targetPath);
    if (!file.open(QIODevice::WriteOnly)) {
        throw StateError(QStringLiteral("Could not write %1: %2").arg(targetPath, file.errorString()));
    }
    QImageWriter writer(&file, "jpeg");
    writer.setQuality(kJpegQuality);
    if (!stamp.isEmpty()) {
        writer.setText(kStampKey, stamp);
    }
    if (!writer.write(image)) {
        file.cancelWriting();
        throw StateError(QStringLiteral("Could not write %1: %2").arg(targetPath, writer.errorString()));
    }
    if (!file.commit()) {
        throw StateError(QStringLiteral("Could not write %1: %2").arg(targetPath, file.errorString()));
    }
}

QString AnnotationRenderService::renderToFile(const QList<PhotoAnnotationElement>& elements,
                                              const QString& sourcePath, const QString& targetPath,
                                              const QString& stamp) {
    // Rendering finishes before writeJpeg starts, so a source error is thrown before a folder or
    // file is created.
    writeJpeg(render(elements, sourcePath), targetPath, stamp);
    return targetPath;
}

QString AnnotationRenderService::stampOf(const QString& path) {
    // The format is fixed to JPEG, so a file of another kind fails canRead() and gives an empty
    // stamp.
    QImageReader reader(path, "jpeg");
    return reader.canRead() ? reader.text(kStampKey) : QString();
}

}  // namespace tobrin
