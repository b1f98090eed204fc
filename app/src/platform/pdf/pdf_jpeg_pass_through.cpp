#include "platform/pdf/pdf_jpeg_pass_through.h"

#include <QBuffer>
#include <QDebug>
#include <QImageIOHandler>
#include <QImageReader>
#include <QRandomGenerator>

#include "core/app_error.h"
#include "platform/pdf/pdf_rewrite_module.h"
#include "platform/runtime/runtime_library.h"

namespace tobrin::pdf {

namespace {

// A stand-in is one line of 8 pixels whose 24 colour bytes are the document's marker and the index of its
// JPEG. Qt writes it losslessly, so its bytes read back as they were set.
constexpr int kStandInWidth = kTobrinStandInWidth;
constexpr int kStandInHeight = kTobrinStandInHeight;
constexpr int kMarkerBytes = kTobrinStandInMarkerBytes;

// The module that rewrites the file (libqpdf), opened at the first PDF that needs it.
struct RewriteModule {
    TobrinPdfPutJpegs putJpegs = nullptr;
};

const RewriteModule& rewriteModule() {
    static RuntimeLibrary library("libtobrin_pdf_rewrite.so", "JPEGs carried into PDFs as they are");
    return loadOnce<RewriteModule>(
        library, [](RuntimeLibrary& from, RewriteModule& api) { from.bind(api.putJpegs, "tobrin_pdf_put_jpegs"); });
}

int u16(const QByteArray& bytes, qsizetype at) {
    return (static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]);
}

// The frame header (SOF) of a JPEG, read from its markers; `adobe` tells whether an Adobe segment (APP14)
// states the colour transform. None when the markers are broken or the frame comes after the first scan.
struct FrameHeader {
    int type = 0;  // 0xC0 ... 0xCF
    int precision = 0;
    int width = 0;
    int height = 0;
    QByteArray componentIds;
    bool adobe = false;
};

std::optional<FrameHeader> frameHeader(const QByteArray& bytes) {
    const qsizetype size = bytes.size();
    if (size < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
        static_cast<unsigned char>(bytes[1]) != 0xD8) {
        return std::nullopt;
    }
    bool adobe = false;
    qsizetype at = 2;
    while (at < size) {
        if (static_cast<unsigned char>(bytes[at]) != 0xFF) {
            return std::nullopt;
        }
        while (at < size && static_cast<unsigned char>(bytes[at]) == 0xFF) {
            ++at;  // fill bytes
        }
        if (at >= size) {
            return std::nullopt;
        }
        const int marker = static_cast<unsigned char>(bytes[at]);
        ++at;
        if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
            continue;  // markers without a segment
        }
        if (marker == 0xD9 || marker == 0xDA || at + 2 > size) {
            return std::nullopt;  // the end or a scan before any frame
        }
        const int length = u16(bytes, at);
        if (length < 2 || at + length > size) {
            return std::nullopt;
        }
        const qsizetype segment = at + 2;
        const int segmentSize = length - 2;
        if (marker == 0xEE && segmentSize >= 12 && bytes.mid(segment, 5) == QByteArrayLiteral("Adobe")) {
            adobe = true;
        }
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (segmentSize < 6) {
                return std::nullopt;
            }
            FrameHeader header;
            header.type = marker;
            header.precision = static_cast<unsigned char>(bytes[segment]);
            header.height = u16(bytes, segment + 1);
            header.width = u16(bytes, segment + 3);
            const int components = static_cast<unsigned char>(bytes[segment + 5]);
            if (segmentSize < 6 + 3 * components) {
                return std::nullopt;
            }
            for (int c = 0; c < components; ++c) {
                header.componentIds.append(bytes[segment + 6 + 3 * c]);
            }
            header.adobe = adobe;
            return header;
        }
        at += length;
    }
    return std::nullopt;
}

// Whether the JPEG ends with its end-of-image marker after its last scan. A file cut short is left to Qt's
// decoder, which shows what it can read. Inside entropy-coded data 0xFF is followed by 0x00 or a restart
// marker, so FF D9 after the last start-of-scan is the real end.
bool endsWhole(const QByteArray& bytes) {
    const QByteArrayView startOfScan("\xFF\xDA", 2);
    const qsizetype lastEnd = bytes.lastIndexOf(QByteArrayView("\xFF\xD9", 2));
    return lastEnd >= 0 && bytes.indexOf(startOfScan, lastEnd) < 0 && bytes.indexOf(startOfScan) >= 0;
}

}  // namespace

std::optional<JpegFrame> embeddableJpegFrame(const QByteArray& bytes) {
    const std::optional<FrameHeader> header = frameHeader(bytes);
    // Baseline, extended and progressive Huffman coding only: lossless, hierarchical and arithmetic-coded
    // frames are not shown by every PDF reader.
    if (!header || (header->type != 0xC0 && header->type != 0xC1 && header->type != 0xC2) ||
        header->precision != 8 || header->width <= 0 || header->height <= 0 || !endsWhole(bytes)) {
        return std::nullopt;
    }
    const int components = static_cast<int>(header->componentIds.size());
    if (components != 1 && components != 3) {
        return std::nullopt;  // CMYK and the rest: the readers' colour handling differs
    }
    // Components named R, G and B without an Adobe segment are taken as RGB by Qt's decoder, and as YCbCr by
    // a PDF reader.
    if (components == 3 && !header->adobe && header->componentIds == QByteArrayLiteral("RGB")) {
        return std::nullopt;
    }
    // A JPEG stored sideways is turned upright by Qt; the PDF would show it as stored.
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QImageReader reader(&buffer, "jpeg");
    if (reader.transformation() != QImageIOHandler::TransformationNone) {
        return std::nullopt;
    }
    return JpegFrame{header->width, header->height, components};
}

JpegPassThrough::JpegPassThrough() {
    marker_.resize(kMarkerBytes);
    QRandomGenerator::system()->generate(marker_.begin(), marker_.end());
}

QImage JpegPassThrough::standIn(const QByteArray& jpeg, const JpegFrame& frame) {
    const auto found = byBytes_.constFind(jpeg);
    if (found != byBytes_.constEnd()) {
        return entries_[static_cast<std::size_t>(found.value())].standIn;
    }
    const int index = static_cast<int>(entries_.size());
    QByteArray bytes = marker_;
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.append(static_cast<char>((index >> shift) & 0xFF));
    }
    QImage image(kStandInWidth, kStandInHeight, QImage::Format_RGB32);
    auto* pixels = reinterpret_cast<QRgb*>(image.scanLine(0));
    for (int x = 0; x < kStandInWidth; ++x) {
        const auto byte = [&bytes, x](int channel) {
            return static_cast<unsigned char>(bytes[3 * x + channel]);
        };
        pixels[x] = qRgb(byte(0), byte(1), byte(2));
    }
    entries_.push_back(Entry{jpeg, frame, image});
    byBytes_.insert(jpeg, index);
    return image;
}

bool JpegPassThrough::available() {
    try {
        rewriteModule();
        return true;
    } catch (const StateError& error) {
        qWarning().noquote() << error.message() << "- Qt's writer draws every picture";
        return false;
    }
}

QByteArray JpegPassThrough::substitute(const QByteArray& pdf) const {
    const RewriteModule& module = rewriteModule();
    std::vector<TobrinPdfJpeg> jpegs;
    jpegs.reserve(entries_.size());
    qsizetype jpegBytes = 0;
    for (const Entry& entry : entries_) {
        jpegs.push_back(TobrinPdfJpeg{entry.jpeg.constData(), static_cast<std::size_t>(entry.jpeg.size()),
                                      entry.frame.width, entry.frame.height, entry.frame.components});
        jpegBytes += entry.jpeg.size();
    }
    QByteArray out;
    out.reserve(pdf.size() + jpegBytes + 4096);
    const int result = module.putJpegs(
        pdf.constData(), static_cast<std::size_t>(pdf.size()),
        reinterpret_cast<const unsigned char*>(marker_.constData()), jpegs.data(), jpegs.size(),
        [](void* target, const unsigned char* bytes, std::size_t length) {
            static_cast<QByteArray*>(target)->append(reinterpret_cast<const char*>(bytes),
                                                     static_cast<qsizetype>(length));
        },
        &out);
    if (result != kTobrinPdfRewritten) {
        throw StateError("The PDF cannot be written");
    }
    return out;
}

}  // namespace tobrin::pdf
