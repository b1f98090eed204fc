// qpdf's own shared pointers are std::shared_ptr throughout (no PointerHolder).
#define POINTERHOLDER_TRANSITION 4

#include "platform/pdf/pdf_jpeg_pass_through.h"

#include <QBuffer>
#include <QImageIOHandler>
#include <QImageReader>
#include <QRandomGenerator>

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Function.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstring>
#include <exception>

#include "core/app_error.h"

namespace tobrin::pdf {

namespace {

// A stand-in is one line of 8 pixels whose 24 colour bytes are the document's marker and the index of its
// JPEG. Qt writes it losslessly, so its bytes read back as they were set.
constexpr int kStandInWidth = 8;
constexpr int kStandInHeight = 1;
constexpr int kStandInBytes = kStandInWidth * kStandInHeight * 3;
constexpr int kIndexBytes = 4;
constexpr int kMarkerBytes = kStandInBytes - kIndexBytes;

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

QByteArray JpegPassThrough::substitute(const QByteArray& pdf) const {
    try {
        QPDF document;
        document.setSuppressWarnings(true);
        document.processMemoryFile("tobrin.pdf", pdf.constData(), static_cast<std::size_t>(pdf.size()));

        std::vector<bool> replaced(entries_.size(), false);
        qsizetype jpegBytes = 0;
        for (QPDFObjectHandle& object : document.getAllObjects()) {
            if (!object.isStream()) {
                continue;
            }
            QPDFObjectHandle dictionary = object.getDict();
            QPDFObjectHandle width = dictionary.getKey("/Width");
            QPDFObjectHandle height = dictionary.getKey("/Height");
            if (!dictionary.getKey("/Subtype").isNameAndEquals("/Image") || !width.isInteger() ||
                width.getIntValue() != kStandInWidth || !height.isInteger() ||
                height.getIntValue() != kStandInHeight) {
                continue;
            }
            const std::shared_ptr<Buffer> data = object.getStreamData(qpdf_dl_generalized);
            if (!data || data->getSize() != kStandInBytes ||
                std::memcmp(data->getBuffer(), marker_.constData(), kMarkerBytes) != 0) {
                continue;
            }
            const unsigned char* indexBytes = data->getBuffer() + kMarkerBytes;
            const std::size_t index = (std::size_t{indexBytes[0]} << 24) |
                                      (std::size_t{indexBytes[1]} << 16) | (std::size_t{indexBytes[2]} << 8) |
                                      std::size_t{indexBytes[3]};
            if (index >= entries_.size()) {
                continue;
            }
            const Entry& entry = entries_[index];
            const QByteArray jpeg = entry.jpeg;
            object.replaceStreamData(
                [jpeg](Pipeline* pipeline) {
                    pipeline->write(reinterpret_cast<const unsigned char*>(jpeg.constData()),
                                    static_cast<std::size_t>(jpeg.size()));
                    pipeline->finish();
                },
                QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
            dictionary.replaceKey("/Width", QPDFObjectHandle::newInteger(entry.frame.width));
            dictionary.replaceKey("/Height", QPDFObjectHandle::newInteger(entry.frame.height));
            dictionary.replaceKey(
                "/ColorSpace",
                QPDFObjectHandle::newName(entry.frame.components == 1 ? "/DeviceGray" : "/DeviceRGB"));
            dictionary.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
            for (const char* key : {"/SMask", "/Mask", "/Decode", "/ImageMask"}) {
                dictionary.removeKey(key);
            }
            if (!replaced[index]) {
                jpegBytes += jpeg.size();
            }
            replaced[index] = true;
        }
        for (const bool done : replaced) {
            if (!done) {
                throw StateError("The PDF cannot be written");
            }
        }

        QByteArray out;
        out.reserve(pdf.size() + jpegBytes + 4096);
        Pl_Function sink("pdf", nullptr, [&out](unsigned char const* bytes, std::size_t length) {
            out.append(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(length));
        });
        QPDFWriter writer(document);
        writer.setOutputPipeline(&sink);
        // Everything else stays as Qt wrote it; the JPEGs go in as they are.
        writer.setCompressStreams(false);
        writer.setDecodeLevel(qpdf_dl_none);
        writer.write();
        return out;
    } catch (const StateError&) {
        throw;
    } catch (const std::exception&) {
        throw StateError("The PDF cannot be written");
    }
}

}  // namespace tobrin::pdf
