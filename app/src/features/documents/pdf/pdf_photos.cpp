#include "features/documents/pdf/pdf_photos.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageIOHandler>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>

#include "core/image/image_decode_limit.h"
#include "features/documents/data/file_locator.h"
#include "features/documents/pdf/pdf_labels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The turn (mirror, flip, then a quarter turn clockwise) that stands a stored picture upright.
using Turn = QImageIOHandler::Transformations;

QSize turned(QSize size, Turn turn) {
    return turn.testFlag(QImageIOHandler::TransformationRotate90) ? size.transposed() : size;
}

// A JPEG whose last scan is not followed by the end-of-image marker was cut short; the decoder only warns
// and fills the missing rows with grey, which must not be printed as the photo. Inside entropy-coded data
// 0xFF is followed by 0x00 or a restart marker, so FF D9 after the last start-of-scan is the real end.
// Searched from the end marker, which is normally the last two bytes: the last start-of-scan of a
// baseline JPEG lies near the beginning, and a backward search for it would cross the whole file.
bool isTruncatedJpeg(const QByteArray& bytes) {
    const QByteArrayView startOfScan("\xFF\xDA", 2);
    const qsizetype lastEnd = bytes.lastIndexOf(QByteArrayView("\xFF\xD9", 2));
    return lastEnd < 0 || bytes.indexOf(startOfScan, lastEnd) >= 0 || bytes.indexOf(startOfScan) < 0;
}

// Memory kept from one photo to the next while a list is prepared: the photos of a document mostly share
// their size, and reusing the buffers of the file, the decoded picture and the fitted picture spares
// the system handing out (and zeroing) fresh pages for each, which costs about as much as the decoding.
struct Workspace {
    QByteArray bytes;
    QImage decoded;
    QImage fitted;
};

// The whole file into `bytes`, up to its end whatever size it claimed; false on any read error.
bool readWholeFile(const QString& path, QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    constexpr qsizetype kStep = 1 << 16;
    // One byte more than announced, so that the end is seen without growing the buffer.
    bytes.resize(static_cast<qsizetype>(std::max<qint64>(file.size(), 0)) + 1);
    qsizetype length = 0;
    for (;;) {
        if (length == bytes.size()) {
            bytes.resize(length + std::max(length, kStep));
        }
        const qint64 got = file.read(bytes.data() + length, bytes.size() - length);
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        length += static_cast<qsizetype>(got);
    }
    bytes.resize(length);
    return file.error() == QFileDevice::NoError;
}

// The size of a picture in a PDF: the longer side brought to 1600 pixels and the other in proportion,
// each rounded half away from zero; a picture that fits keeps its size.
QSize pdfSize(QSize size) {
    const int longer = std::max(size.width(), size.height());
    if (longer <= PdfPhotoPreparer::kMaxSide) {
        return size;
    }
    const double scale = static_cast<double>(PdfPhotoPreparer::kMaxSide) / longer;
    return {std::max(1, static_cast<int>(std::lround(size.width() * scale))),
            std::max(1, static_cast<int>(std::lround(size.height() * scale)))};
}

// What decoding tells beside the pixels (a JPEG's as stored, possibly reduced by the decoder): the turn
// that stands them upright, and the upright size of the whole picture, from which the PDF size is taken
// so that it does not depend on the decoder's reduction.
struct DecodedPhoto {
    Turn turn = QImageIOHandler::TransformationNone;
    QSize uprightSize;
};

// The picture into `pixels`, or nothing when the bytes are not a complete picture Qt can decode. A JPEG
// is decoded at the decoder's reduction and its EXIF orientation is left to the box filter, which writes
// its (much smaller) result upright instead of turning a copy of the whole picture; other formats come
// upright from Qt.
std::optional<DecodedPhoto> decodeForPdf(const QByteArray& bytes, QImage& pixels) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // The shared rule: more than 100 megapixels (read from the header) or a JPEG scan without data is
    // not decoded at all; the photo prints as unavailable.
    ImageDecodeLimit::apply(reader);
    if (ImageDecodeLimit::refusal(reader, bytes)) {
        return std::nullopt;
    }
    DecodedPhoto decoded;
    if (reader.format() != "jpeg") {
        reader.setAutoTransform(true);
        if (!reader.read(&pixels)) {
            return std::nullopt;
        }
        decoded.uprightSize = pixels.size();
        return decoded;
    }
    if (isTruncatedJpeg(bytes)) {
        return std::nullopt;
    }
    reader.setAutoTransform(false);
    decoded.turn = reader.transformation();
    // Both the scaled size and the reported size refer to the picture as stored, before any turn.
    const QSize stored = reader.size();
    const int reduction = stored.isValid() ? PdfPhotoPreparer::decoderReduction(stored) : 1;
    if (reduction > 1) {
        reader.setScaledSize(stored / reduction);
    }
    // Into the buffer of the last photo when it has the same size.
    if (!reader.read(&pixels)) {
        return std::nullopt;
    }
    if (reduction > 1 && pixels.size() != stored / reduction) {
        // The plug-in did not reduce exactly as asked (and so resampled): decode the whole picture.
        buffer.seek(0);
        QImageReader full(&buffer, "jpeg");
        ImageDecodeLimit::apply(full);
        full.setAutoTransform(false);
        if (!full.read(&pixels)) {
            return std::nullopt;
        }
    }
    decoded.uprightSize = turned(reduction > 1 ? stored : pixels.size(), decoded.turn);
    return decoded;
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
// `sourceSize` pixels are reduced to `targetSize`. The sources of one target pixel are consecutive; its
// weights are the shares of the span it covers, so they add up to 1.
struct AxisContributions {
    std::vector<int> first;  // per target pixel: index into `weight` of its first contribution
    std::vector<int> count;
    std::vector<int> firstSource;  // per target pixel: its first source pixel
    std::vector<float> weight;
};

AxisContributions contributions(int sourceSize, int targetSize) {
    AxisContributions axis;
    axis.first.resize(targetSize);
    axis.count.resize(targetSize);
    axis.firstSource.resize(targetSize);
    const double span = static_cast<double>(sourceSize) / targetSize;
    std::vector<double> covers;
    for (int t = 0; t < targetSize; ++t) {
        const double start = t * span;
        const double end = std::min((t + 1) * span, static_cast<double>(sourceSize));
        const int from = std::clamp(static_cast<int>(std::floor(start)), 0, sourceSize - 1);
        const int to = std::clamp(static_cast<int>(std::ceil(end)), from + 1, sourceSize);
        covers.clear();
        int firstSource = -1;
        double total = 0;
        for (int s = from; s < to; ++s) {
            const double covered = std::min(end, s + 1.0) - std::max(start, static_cast<double>(s));
            if (covered <= 1e-9) {
                continue;
            }
            if (firstSource < 0) {
                firstSource = s;
            }
            covers.push_back(covered);
            total += covered;
        }
        axis.first[t] = static_cast<int>(axis.weight.size());
        axis.count[t] = static_cast<int>(covers.size());
        axis.firstSource[t] = firstSource;
        for (const double covered : covers) {
            axis.weight.push_back(static_cast<float>(covered / total));
        }
    }
    return axis;
}

// One source line reduced across: four floats per target pixel, the channels in memory order (blue,
// green, red, alpha on this little-endian machine; the same order comes back in writeLine).
void reduceLine(const QRgb* line, const AxisContributions& across, float* out) {
    const int targets = static_cast<int>(across.first.size());
    for (int t = 0; t < targets; ++t, out += 4) {
        const QRgb* pixel = line + across.firstSource[t];
        const float* weight = &across.weight[static_cast<size_t>(across.first[t])];
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        __m128 sum = _mm_setzero_ps();
        for (int j = 0; j < across.count[t]; ++j) {
            const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(pixel[j]));
            const __m128i channels = _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero);
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_cvtepi32_ps(channels), _mm_set1_ps(weight[j])));
        }
        _mm_storeu_ps(out, sum);
#else
        float sum[4] = {0, 0, 0, 0};
        for (int j = 0; j < across.count[t]; ++j) {
            const auto* bytes = reinterpret_cast<const uchar*>(&pixel[j]);
            for (int c = 0; c < 4; ++c) {
                sum[c] += weight[j] * static_cast<float>(bytes[c]);
            }
        }
        std::copy(sum, sum + 4, out);
#endif
    }
}

// sum = w * line (first) or sum += w * line, over `count` floats (a multiple of 4).
void addLine(float* sum, const float* line, float w, size_t count, bool first) {
#if defined(__SSE2__)
    const __m128 weight = _mm_set1_ps(w);
    for (size_t i = 0; i < count; i += 4) {
        const __m128 part = _mm_mul_ps(_mm_loadu_ps(line + i), weight);
        _mm_storeu_ps(sum + i, first ? part : _mm_add_ps(_mm_loadu_ps(sum + i), part));
    }
#else
    for (size_t i = 0; i < count; ++i) {
        sum[i] = first ? w * line[i] : sum[i] + w * line[i];
    }
#endif
}

// The averaged channels rounded to bytes, each pixel written `step` pixels after the one before.
void writeLine(const float* sum, int width, QRgb* out, std::ptrdiff_t step) {
    for (int x = 0; x < width; ++x, sum += 4, out += step) {
#if defined(__SSE2__)
        const __m128i rounded = _mm_cvttps_epi32(_mm_add_ps(_mm_loadu_ps(sum), _mm_set1_ps(0.5f)));
        const __m128i words = _mm_packs_epi32(rounded, rounded);
        *out = static_cast<QRgb>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
#else
        uchar bytes[4];
        for (int c = 0; c < 4; ++c) {
            bytes[c] = static_cast<uchar>(std::clamp(static_cast<int>(sum[c] + 0.5f), 0, 255));
        }
        std::memcpy(out, bytes, sizeof bytes);
#endif
    }
}

// Where the pixel (x, y) of a picture of `size` lands once it is turned upright into `upright`: at
// origin + x * stepX + y * stepY, counted in pixels from the upright picture's first one.
struct Placement {
    std::ptrdiff_t origin = 0;
    std::ptrdiff_t stepX = 1;
    std::ptrdiff_t stepY = 0;
};

Placement placement(const QImage& upright, QSize size, Turn turn) {
    const std::ptrdiff_t line = upright.bytesPerLine() / static_cast<std::ptrdiff_t>(sizeof(QRgb));
    const std::ptrdiff_t lastX = size.width() - 1;
    const std::ptrdiff_t lastY = size.height() - 1;
    const bool mirror = turn.testFlag(QImageIOHandler::TransformationMirror);
    const bool flip = turn.testFlag(QImageIOHandler::TransformationFlip);
    Placement p;
    if (!turn.testFlag(QImageIOHandler::TransformationRotate90)) {
        p.stepX = mirror ? -1 : 1;
        p.stepY = flip ? -line : line;
        p.origin = (mirror ? lastX : 0) + (flip ? lastY * line : 0);
    } else {
        // After mirroring and flipping, the quarter turn sends (x, y) to (lastY - y, x).
        p.stepX = mirror ? -line : line;
        p.stepY = flip ? 1 : -1;
        p.origin = (mirror ? lastX * line : 0) + (flip ? 0 : lastY);
    }
    return p;
}

// Area-average (box filter) reduction: every target pixel is the mean of the source area it covers,
// partly covered source pixels counting by the part. Works on 32-bit pixels whose four channels are
// averaged alike (premultiplied alpha keeps colours of transparent pixels out of the mean). The result
// is written turned by `turn`, at `uprightSize`, into `upright` (whose memory is reused when it has that
// size and format already); each source line is reduced across only once.
bool boxReduce(const QImage& source, QSize uprightSize, Turn turn, QImage& upright) {
    const QSize size = turned(uprightSize, turn);  // the target in the source's orientation
    const AxisContributions across = contributions(source.width(), size.width());
    const AxisContributions down = contributions(source.height(), size.height());
    if (upright.size() != uprightSize || upright.format() != source.format()) {
        upright = QImage(uprightSize, source.format());
    }
    if (upright.isNull()) {
        return false;
    }
    const Placement place = placement(upright, size, turn);
    auto* const bits = reinterpret_cast<QRgb*>(upright.bits());

    const size_t values = static_cast<size_t>(size.width()) * 4;
    std::vector<float> reduced(values);  // the last source line reduced across
    int reducedLine = -1;
    std::vector<float> sum(values);
    for (int ty = 0; ty < size.height(); ++ty) {
        for (int j = 0; j < down.count[ty]; ++j) {
            const int sourceLine = down.firstSource[ty] + j;
            if (sourceLine != reducedLine) {
                reduceLine(reinterpret_cast<const QRgb*>(source.constScanLine(sourceLine)), across,
                           reduced.data());
                reducedLine = sourceLine;
            }
            addLine(sum.data(), reduced.data(), down.weight[static_cast<size_t>(down.first[ty] + j)], values,
                    j == 0);
        }
        writeLine(sum.data(), size.width(), bits + place.origin + ty * place.stepY, place.stepX);
    }
    return true;
}

// The decoded pixels upright at their PDF size, in a 32-bit format: the pixels themselves when they are
// already upright and small enough, else the box filter's result in `fitted`. Null on failure.
QImage fitForPdf(const QImage& pixels, const DecodedPhoto& decoded, QImage& fitted) {
    const QSize target = pdfSize(decoded.uprightSize);
    if (decoded.turn == QImageIOHandler::TransformationNone && pixels.size() == target) {
        return pixels;
    }
    const QImage::Format format =
        pixels.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    const QImage source = pixels.format() == format ? pixels : pixels.convertToFormat(format);
    if (source.isNull() || !boxReduce(source, target, decoded.turn, fitted)) {
        return {};
    }
    return fitted;
}

PdfPhoto prepareWith(const DocumentPhoto& photo, Workspace& work) {
    try {
        const std::optional<QString> path = PdfPhotoResolver::resolve(photo);
        if (!path) {
            return PdfPhoto::missing(photo.id);
        }
        if (!readWholeFile(*path, work.bytes) || work.bytes.isEmpty()) {
            return PdfPhoto::missing(photo.id);
        }
        // Bytes Qt cannot decode are not handed on undecoded: the page drawing decodes with the same
        // image plug-ins and could not show them either, so such a photo is unavailable.
        const std::optional<DecodedPhoto> decoded = decodeForPdf(work.bytes, work.decoded);
        if (!decoded) {
            return PdfPhoto::missing(photo.id);
        }
        const bool landscape = decoded->uprightSize.width() >= decoded->uprightSize.height();
        const QImage reduced = fitForPdf(work.decoded, *decoded, work.fitted);
        if (reduced.isNull()) {
            return PdfPhoto::missing(photo.id);
        }
        const QImage flat = opaqueOnWhite(reduced);
        const QByteArray jpeg = encodeJpeg(flat, PdfPhotoPreparer::kJpegQuality);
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

DocumentPhoto PdfPhotoResolver::confined(const DocumentPhoto& photo, const AppPaths& paths) {
    return FileLocator(paths).located(photo);
}

std::optional<QString> PdfPhotoResolver::resolve(const DocumentPhoto& photo, const AppPaths& paths) {
    return resolve(confined(photo, paths));
}

QList<PdfPhoto> PdfPhotoPreparer::prepare(const QList<DocumentPhoto>& photos, const AppPaths& paths) {
    QList<DocumentPhoto> inside;
    inside.reserve(photos.size());
    for (const DocumentPhoto& photo : photos) {
        inside.append(PdfPhotoResolver::confined(photo, paths));
    }
    return prepare(inside);
}

// The decoder reduces each 8 × 8 block through its frequencies, which is far cheaper than decoding every
// pixel and itself an area-like average; the box filter then takes the result to the exact size. Only exact
// fractions: for any other size Qt's plug-in decodes larger and resamples without averaging.
int PdfPhotoPreparer::decoderReduction(QSize stored) {
    const int longer = std::max(stored.width(), stored.height());
    for (const int reduction : {8, 4, 2}) {
        if (stored.width() % reduction == 0 && stored.height() % reduction == 0 &&
            longer / reduction >= kMaxSide) {
            return reduction;
        }
    }
    return 1;
}

QImage PdfPhotoPreparer::downscaleForPdf(const QImage& image) {
    QImage fitted;
    return fitForPdf(image, {QImageIOHandler::TransformationNone, image.size()}, fitted);
}

PdfPhoto PdfPhotoPreparer::prepareOne(const DocumentPhoto& photo) {
    Workspace work;
    return prepareWith(photo, work);
}

QList<PdfPhoto> PdfPhotoPreparer::prepare(const QList<DocumentPhoto>& photos) {
    QList<PdfPhoto> prepared;
    prepared.reserve(photos.size());
    Workspace work;
    for (const DocumentPhoto& photo : photos) {
        prepared.append(prepareWith(photo, work));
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
