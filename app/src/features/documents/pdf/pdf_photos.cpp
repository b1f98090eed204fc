#include "features/documents/pdf/pdf_photos.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <exception>

#include "features/documents/pdf/pdf_labels.h"

namespace tobrin {
namespace {

// Photo boxes in points: a landscape photo (or a placeholder) alone, a portrait alone, one of a pair.
constexpr double kSingleWidth = 460;
constexpr double kLandscapeHeight = 260;
constexpr double kPortraitHeight = 280;
constexpr double kPairedWidth = 210;
constexpr double kPairGap = 10;
constexpr double kSpaceAfterLine = 8;
constexpr double kSpaceAfterParagraph = 8;

// Qt refuses images above 128 MB decoded by default; a 48-megapixel photo takes 192 MB at 4 bytes a
// pixel. This bound leaves room for 108 megapixels.
constexpr int kDecodeLimitMegabytes = 512;

// A JPEG whose last scan is not followed by the end-of-image marker was cut short; the decoder only warns
// and fills the missing rows with grey, which must not be printed as the photo. Inside entropy-coded data
// 0xFF is followed by 0x00 or a restart marker, so FF D9 after the last start-of-scan is the real end.
bool isTruncatedJpeg(const QByteArray& bytes) {
    const qsizetype lastScan = bytes.lastIndexOf(QByteArrayView("\xFF\xDA", 2));
    return lastScan < 0 || bytes.indexOf(QByteArrayView("\xFF\xD9", 2), lastScan + 2) < 0;
}

std::optional<QByteArray> readWholeFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return bytes;
}

// The upright picture, or a null image when the bytes are not a complete picture Qt can decode.
QImage decodeUpright(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return {};
    }
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(kDecodeLimitMegabytes);
    if (reader.format() == "jpeg" && isTruncatedJpeg(bytes)) {
        return {};
    }
    return reader.read();
}

// JPEG has no transparency: transparent parts of a picture are laid on white paper, not on black.
QImage opaqueOnWhite(const QImage& image) {
    if (!image.hasAlphaChannel()) {
        return image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
    }
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    return flat;
}

QByteArray encodeJpeg(const QImage& image, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) {
        return {};
    }
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(image)) {
        return {};
    }
    return bytes;
}

// Which source pixels (and how much of each) fall into every target pixel along one axis, when
// `sourceSize` pixels are reduced to `targetSize`. The weights of one target pixel add up to the span
// it covers in source pixels.
struct AxisContributions {
    std::vector<int> first;  // per target pixel: index into `source`/`weight` of its first contribution
    std::vector<int> count;
    std::vector<int> source;
    std::vector<float> weight;
    std::vector<float> total;  // per target pixel: the sum of its weights
};

AxisContributions contributions(int sourceSize, int targetSize) {
    AxisContributions axis;
    axis.first.resize(targetSize);
    axis.count.resize(targetSize);
    axis.total.resize(targetSize);
    const double span = static_cast<double>(sourceSize) / targetSize;
    for (int t = 0; t < targetSize; ++t) {
        const double start = t * span;
        const double end = std::min((t + 1) * span, static_cast<double>(sourceSize));
        axis.first[t] = static_cast<int>(axis.source.size());
        const int from = std::clamp(static_cast<int>(std::floor(start)), 0, sourceSize - 1);
        const int to = std::clamp(static_cast<int>(std::ceil(end)), from + 1, sourceSize);
        double total = 0;
        for (int s = from; s < to; ++s) {
            const double covered = std::min(end, s + 1.0) - std::max(start, static_cast<double>(s));
            if (covered <= 1e-9) {
                continue;
            }
            axis.source.push_back(s);
            axis.weight.push_back(static_cast<float>(covered));
            total += covered;
        }
        axis.count[t] = static_cast<int>(axis.source.size()) - axis.first[t];
        axis.total[t] = static_cast<float>(total);
    }
    return axis;
}

// Area-average (box filter) reduction: every target pixel is the mean of the source area it covers,
// partly covered source pixels counting by the part. Works on 32-bit pixels whose four channels are
// averaged alike (premultiplied alpha keeps colours of transparent pixels out of the mean).
QImage boxReduce(const QImage& source, int targetWidth, int targetHeight) {
    const AxisContributions across = contributions(source.width(), targetWidth);
    const AxisContributions down = contributions(source.height(), targetHeight);
    QImage target(targetWidth, targetHeight, source.format());
    if (target.isNull()) {
        return {};
    }

    std::vector<float> reducedRow(static_cast<size_t>(targetWidth) * 4);
    std::vector<float> sum(static_cast<size_t>(targetWidth) * 4);
    for (int ty = 0; ty < targetHeight; ++ty) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (int k = down.first[ty]; k < down.first[ty] + down.count[ty]; ++k) {
            const auto* line = reinterpret_cast<const QRgb*>(source.constScanLine(down.source[k]));
            for (int tx = 0; tx < targetWidth; ++tx) {
                float channels[4] = {0, 0, 0, 0};
                for (int j = across.first[tx]; j < across.first[tx] + across.count[tx]; ++j) {
                    const QRgb pixel = line[across.source[j]];
                    const float w = across.weight[j];
                    channels[0] += w * static_cast<float>(qRed(pixel));
                    channels[1] += w * static_cast<float>(qGreen(pixel));
                    channels[2] += w * static_cast<float>(qBlue(pixel));
                    channels[3] += w * static_cast<float>(qAlpha(pixel));
                }
                float* out = &reducedRow[static_cast<size_t>(tx) * 4];
                for (int c = 0; c < 4; ++c) {
                    out[c] = channels[c] / across.total[tx];
                }
            }
            const float w = down.weight[k];
            for (size_t i = 0; i < sum.size(); ++i) {
                sum[i] += w * reducedRow[i];
            }
        }
        auto* out = reinterpret_cast<QRgb*>(target.scanLine(ty));
        const float total = down.total[ty];
        auto channel = [total](float value) {
            return std::clamp(static_cast<int>(value / total + 0.5f), 0, 255);
        };
        for (int tx = 0; tx < targetWidth; ++tx) {
            const float* s = &sum[static_cast<size_t>(tx) * 4];
            out[tx] = qRgba(channel(s[0]), channel(s[1]), channel(s[2]), channel(s[3]));
        }
    }
    return target;
}

}  // namespace

PdfPhoto PdfPhoto::missing(const QString& photoId) {
    PdfPhoto photo;
    photo.isLandscape = true;
    photo.missingPhotoId = photoId;
    return photo;
}

std::optional<QString> PdfPhotoResolver::resolve(const DocumentPhoto& photo) {
    for (const std::optional<QString>* path :
         {&photo.annotatedPath, &photo.optimizedPath, &photo.originalPath}) {
        if (*path && !(*path)->isEmpty() && QFileInfo(**path).isFile()) {
            return **path;
        }
    }
    return std::nullopt;
}

QImage PdfPhotoPreparer::downscaleForPdf(const QImage& image) {
    const int longer = std::max(image.width(), image.height());
    if (longer <= kMaxSide) {
        return image;
    }
    const double scale = static_cast<double>(kMaxSide) / longer;
    const int width = std::max(1, static_cast<int>(std::lround(image.width() * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(image.height() * scale)));
    const QImage::Format format =
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    const QImage source = image.format() == format ? image : image.convertToFormat(format);
    if (source.isNull()) {
        return {};
    }
    return boxReduce(source, width, height);
}

PdfPhoto PdfPhotoPreparer::prepareOne(const DocumentPhoto& photo) {
    try {
        const std::optional<QString> path = PdfPhotoResolver::resolve(photo);
        if (!path) {
            return PdfPhoto::missing(photo.id);
        }
        const std::optional<QByteArray> bytes = readWholeFile(*path);
        if (!bytes || bytes->isEmpty()) {
            return PdfPhoto::missing(photo.id);
        }
        // Bytes Qt cannot decode are not handed on undecoded: the page drawing decodes with the same
        // image plug-ins and could not show them either, so such a photo is unavailable.
        const QImage upright = decodeUpright(*bytes);
        if (upright.isNull()) {
            return PdfPhoto::missing(photo.id);
        }
        const bool landscape = upright.width() >= upright.height();
        const QImage reduced = downscaleForPdf(upright);
        if (reduced.isNull()) {
            return PdfPhoto::missing(photo.id);
        }
        const QImage flat = opaqueOnWhite(reduced);
        const QByteArray jpeg = encodeJpeg(flat, kJpegQuality);
        if (flat.isNull() || jpeg.isEmpty()) {
            return PdfPhoto::missing(photo.id);
        }
        PdfPhoto prepared;
        prepared.image = pdf::PdfImage{jpeg, flat.size()};
        prepared.isLandscape = landscape;
        return prepared;
    } catch (...) {
        // Out of memory on a huge picture, or anything else: this photo is left out, the document goes on.
        return PdfPhoto::missing(photo.id);
    }
}

QList<PdfPhoto> PdfPhotoPreparer::prepare(const QList<DocumentPhoto>& photos) {
    QList<PdfPhoto> prepared;
    prepared.reserve(photos.size());
    for (const DocumentPhoto& photo : photos) {
        prepared.append(prepareOne(photo));
    }
    return prepared;
}

std::vector<std::vector<int>> photoLayoutRows(const std::vector<bool>& landscapeFlags) {
    std::vector<std::vector<int>> rows;
    const int count = static_cast<int>(landscapeFlags.size());
    int i = 0;
    while (i < count) {
        if (landscapeFlags[i] || i + 1 >= count || landscapeFlags[i + 1]) {
            rows.push_back({i});
            i += 1;
        } else {
            rows.push_back({i, i + 1});
            i += 2;
        }
    }
    return rows;
}

std::vector<pdf::Node> paragraph(const QString& text) {
    const pdf::TextStyle base{12, false, QColor(0, 0, 0)};
    return {pdf::text(text.isEmpty() ? QStringLiteral("-") : text, base), pdf::vspace(kSpaceAfterParagraph)};
}

pdf::Node photoWidget(const PdfPhoto& photo, const PdfLabels& labels, bool pairedPortrait) {
    const double width = pairedPortrait ? kPairedWidth : kSingleWidth;
    const double height = !pairedPortrait && photo.isLandscape ? kLandscapeHeight : kPortraitHeight;
    if (photo.image) {
        // Contain: the photo takes only its scaled size inside the box.
        return pdf::image(*photo.image, width, height);
    }
    pdf::BoxStyle frame;
    frame.width = width;
    frame.height = height;
    frame.padding = pdf::Insets::all(10);
    frame.border = pdf::Border::all(0.8, QColor(0x9E, 0x9E, 0x9E));
    frame.horizontal = pdf::Align::center;
    frame.vertical = pdf::Align::center;
    const pdf::TextStyle note{10, false, QColor(0x61, 0x61, 0x61)};
    const QString message =
        labels.photoUnavailable() + QLatin1Char('\n') + photo.missingPhotoId.value_or(QString());
    return pdf::box(pdf::text(message, note, pdf::Align::center), frame);
}

std::vector<pdf::Node> photoGroup(const QList<PdfPhoto>& photos, const std::optional<QString>& comment,
                                  const PdfLabels& labels) {
    std::vector<pdf::Node> nodes;
    const bool hasComment = comment && !comment->isEmpty();
    if (photos.isEmpty()) {
        appendNodes(nodes, paragraph(labels.noPhotos()));
        if (hasComment) {
            appendNodes(nodes, paragraph(*comment));
        }
        return nodes;
    }
    std::vector<bool> landscape;
    landscape.reserve(photos.size());
    for (const PdfPhoto& photo : photos) {
        landscape.push_back(photo.isLandscape);
    }
    for (const std::vector<int>& line : photoLayoutRows(landscape)) {
        if (line.size() == 1) {
            nodes.push_back(pdf::row({photoWidget(photos[line[0]], labels)}, pdf::Arrange::center));
        } else {
            nodes.push_back(pdf::row(
                {photoWidget(photos[line[0]], labels, true), photoWidget(photos[line[1]], labels, true)},
                pdf::Arrange::center, pdf::Align::center, kPairGap));
        }
        nodes.push_back(pdf::vspace(kSpaceAfterLine));
    }
    if (hasComment) {
        appendNodes(nodes, paragraph(*comment));
    }
    return nodes;
}

void appendNodes(std::vector<pdf::Node>& out, std::vector<pdf::Node> more) {
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace tobrin
