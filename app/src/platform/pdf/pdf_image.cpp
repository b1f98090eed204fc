// Images and QR codes. An image keeps its encoded bytes and is decoded only while its page is drawn, so a
// report with a hundred photos never holds more than one of them decoded; a JPEG that the PDF can carry as
// it is is not decoded at all (pdf_jpeg_pass_through.h).

#include <QBuffer>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/pdf/pdf_element.h"
#include "platform/pdf/pdf_jpeg_pass_through.h"
#include "platform/runtime/runtime_library.h"

namespace tobrin::pdf {

namespace {

// An image is never decoded at more pixels than a 300 dpi print of its box needs.
constexpr double kMaxPixelsPerPoint = 300.0 / 72.0;

bool swapsSides(QImageIOHandler::Transformations transformation) {
    return transformation.testFlag(QImageIOHandler::TransformationRotate90);
}

// The pixel size at which a picture of `upright` pixels is drawn in `box`: its own, or, when it is more
// than twice as large as a 300 dpi print of the box needs on both sides, about that print's size.
QSize drawnSize(QSize upright, QSizeF box) {
    const QSize needed(static_cast<int>(std::ceil(box.width() * kMaxPixelsPerPoint)),
                       static_cast<int>(std::ceil(box.height() * kMaxPixelsPerPoint)));
    if (needed.width() > 0 && needed.height() > 0 && upright.width() > 2 * needed.width() &&
        upright.height() > 2 * needed.height()) {
        return upright.scaled(needed, Qt::KeepAspectRatioByExpanding).boundedTo(upright);
    }
    return upright;
}

// The image's pixels upright; decoded at a smaller size when the source is far larger than `box` needs.
// A null image when the bytes cannot be decoded.
QImage decodeForBox(const QByteArray& bytes, QSizeF box) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return {};
    }
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (stored.isValid() && !stored.isEmpty()) {
        const bool swapped = swapsSides(reader.transformation());
        const QSize upright = swapped ? stored.transposed() : stored;
        const QSize scaled = drawnSize(upright, box);
        if (scaled != upright) {
            reader.setScaledSize(swapped ? scaled.transposed() : scaled);
        }
    }
    return reader.read();
}

class LaidImage final : public Laid {
  public:
    LaidImage(QSizeF size, QByteArray bytes) : Laid(size), bytes_(std::move(bytes)) {}

    void paint(PaintContext& context, QPointF topLeft) const override {
        const QRectF rect(topLeft, size_);
        if (rect.isEmpty() || !context.shows(rect)) {
            return;
        }
        QPainter* painter = context.painter;
        if (context.jpegs != nullptr) {
            // A JPEG drawn at its own pixels goes into the file as it is; the stand-in marks its place.
            const std::optional<JpegFrame> frame = embeddableJpegFrame(bytes_);
            if (frame &&
                drawnSize(QSize(frame->width, frame->height), size_) == QSize(frame->width, frame->height)) {
                painter->save();
                painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
                painter->setRenderHint(QPainter::LosslessImageRendering, true);
                painter->drawImage(rect, context.jpegs->standIn(bytes_, *frame));
                painter->restore();
                return;
            }
        }
        // Decoded here and dropped on return; the PDF writer keeps only its own compressed copy.
        const QImage image = decodeForBox(bytes_, size_);
        if (image.isNull()) {
            return;  // bytes whose header reads but whose pixels do not: the box stays empty
        }
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter->drawImage(rect, image);
        painter->restore();
    }

  private:
    QByteArray bytes_;
};

class ImageElement final : public Element {
  public:
    ImageElement(PdfImage image, std::optional<double> maxWidth, double maxHeight)
        : image_(std::move(image)), maxWidth_(maxWidth), maxHeight_(std::max(0.0, maxHeight)) {}

    LaidPtr layout(const LayoutContext&, double available, std::optional<double>) const override {
        const double boxWidth = std::max(0.0, maxWidth_ ? std::min(*maxWidth_, available) : available);
        const QSize pixels = image_.pixelSize;
        if (pixels.isEmpty() || boxWidth <= 0 || maxHeight_ <= 0) {
            return std::make_shared<LaidImage>(QSizeF(0, 0), QByteArray());
        }
        const double scale = std::min(boxWidth / pixels.width(), maxHeight_ / pixels.height());
        return std::make_shared<LaidImage>(QSizeF(pixels.width() * scale, pixels.height() * scale),
                                           image_.bytes);
    }

  private:
    PdfImage image_;
    std::optional<double> maxWidth_;
    double maxHeight_;
};

// --- QR code -------------------------------------------------------------------------------------------

constexpr int kQuietZoneModules = 4;

// libqrencode is opened when the first QR code is laid out, not when the application starts.
struct Qrencode {
    decltype(&::QRcode_encodeString) encodeString = nullptr;
    decltype(&::QRcode_free) free = nullptr;
};

// StateError when the library cannot be loaded.
const Qrencode& qrencode() {
    static RuntimeLibrary library("libqrencode.so.4", "QR codes");
    return loadOnce<Qrencode>(library, [](RuntimeLibrary& from, Qrencode& api) {
        from.bind(api.encodeString, "QRcode_encodeString");
        from.bind(api.free, "QRcode_free");
    });
}

struct QrCodeDeleter {
    void operator()(QRcode* code) const { qrencode().free(code); }
};

class LaidQrCode final : public Laid {
  public:
    // Loads the encoder, so that a missing library fails the layout rather than the painting.
    LaidQrCode(double side, QByteArray payload)
        : Laid(QSizeF(side, side)), payload_(std::move(payload)), qrencode_(qrencode()) {}

    void paint(PaintContext& context, QPointF topLeft) const override {
        const QRectF rect(topLeft, size_);
        if (rect.isEmpty() || !context.shows(rect)) {
            return;
        }
        QPainter* painter = context.painter;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->fillRect(rect, Qt::white);
        const std::unique_ptr<QRcode, QrCodeDeleter> code(
            payload_.isEmpty() ? nullptr
                               : qrencode_.encodeString(payload_.constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1));
        if (code && code->width > 0) {
            const int modules = code->width + 2 * kQuietZoneModules;
            const double module = size_.width() / modules;
            // One rectangle per run of dark modules in a row: fewer shapes and no seams inside a run.
            QPainterPath dark;
            dark.setFillRule(Qt::WindingFill);
            for (int y = 0; y < code->width; ++y) {
                const unsigned char* line = code->data + static_cast<std::ptrdiff_t>(y) * code->width;
                int x = 0;
                while (x < code->width) {
                    if ((line[x] & 1) == 0) {
                        ++x;
                        continue;
                    }
                    const int start = x;
                    while (x < code->width && (line[x] & 1) != 0) {
                        ++x;
                    }
                    dark.addRect(QRectF(topLeft.x() + (kQuietZoneModules + start) * module,
                                        topLeft.y() + (kQuietZoneModules + y) * module, (x - start) * module,
                                        module));
                }
            }
            painter->setPen(Qt::NoPen);
            painter->setBrush(Qt::black);
            painter->drawPath(dark);
        }
        painter->restore();
    }

  private:
    QByteArray payload_;
    const Qrencode& qrencode_;
};

class QrCodeElement final : public Element {
  public:
    QrCodeElement(const QString& payload, double size)
        : payload_(payload.toUtf8()), size_(std::max(0.0, size)) {}

    LaidPtr layout(const LayoutContext&, double, std::optional<double>) const override {
        return std::make_shared<LaidQrCode>(size_, payload_);
    }

  private:
    QByteArray payload_;
    double size_;
};

}  // namespace

std::optional<PdfImage> PdfImage::fromEncoded(const QByteArray& bytes) {
    if (bytes.isEmpty()) {
        return std::nullopt;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    if (!reader.canRead()) {
        return std::nullopt;
    }
    QSize size = reader.size();
    if (size.isValid() && !size.isEmpty()) {
        if (swapsSides(reader.transformation())) {
            size.transpose();
        }
    } else {
        // A format whose header does not tell the size: decode once to learn it.
        const QImage image = reader.read();
        if (image.isNull()) {
            return std::nullopt;
        }
        size = image.size();
    }
    return PdfImage{bytes, size};
}

Node image(const PdfImage& image, std::optional<double> maxWidth, double maxHeight) {
    return std::make_shared<ImageElement>(image, maxWidth, maxHeight);
}

Node qrCode(const QString& payload, double size) {
    return std::make_shared<QrCodeElement>(payload, size);
}

}  // namespace tobrin::pdf
