// libtobrin_pdf_rewrite.so: the part of the JPEG pass-through that needs libqpdf (platform/pdf/
// pdf_rewrite_module.h). qpdf reads the file Qt wrote, swaps the stand-ins' streams for the JPEGs and
// writes it again with a new cross-reference table; everything else stays as Qt wrote it.

// qpdf's own shared pointers are std::shared_ptr throughout (no PointerHolder).
#define POINTERHOLDER_TRANSITION 4

#include "platform/pdf/pdf_rewrite_module.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Function.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstring>
#include <exception>
#include <string>
#include <vector>

extern "C" __attribute__((visibility("default"))) int tobrin_pdf_put_jpegs(
    const char* pdf, std::size_t pdfSize, const unsigned char* marker, const TobrinPdfJpeg* jpegs,
    std::size_t jpegCount, TobrinPdfSink sink, void* context) {
    try {
        QPDF document;
        document.setSuppressWarnings(true);
        // qpdf reads from this buffer without copying it, so pdf must stay valid until write() has
        // finished.
        document.processMemoryFile("tobrin.pdf", pdf, pdfSize);

        std::vector<bool> replaced(jpegCount, false);
        for (QPDFObjectHandle& object : document.getAllObjects()) {
            if (!object.isStream()) {
                continue;
            }
            QPDFObjectHandle dictionary = object.getDict();
            QPDFObjectHandle width = dictionary.getKey("/Width");
            QPDFObjectHandle height = dictionary.getKey("/Height");
            if (!dictionary.getKey("/Subtype").isNameAndEquals("/Image") || !width.isInteger() ||
                width.getIntValue() != kTobrinStandInWidth || !height.isInteger() ||
                height.getIntValue() != kTobrinStandInHeight) {
                continue;
            }
            const std::shared_ptr<Buffer> data = object.getStreamData(qpdf_dl_generalized);
            // The length is compared before memcmp, so a buffer of another size is never compared.
            if (!data || data->getSize() != kTobrinStandInBytes ||
                std::memcmp(data->getBuffer(), marker, kTobrinStandInMarkerBytes) != 0) {
                continue;
            }
            const unsigned char* indexBytes = data->getBuffer() + kTobrinStandInMarkerBytes;
            // The index is big-endian: bytes 0, 0, 1, 2 give 258.
            const std::size_t index = (std::size_t{indexBytes[0]} << 24) |
                                      (std::size_t{indexBytes[1]} << 16) | (std::size_t{indexBytes[2]} << 8) |
                                      std::size_t{indexBytes[3]};
            if (index >= jpegCount) {
                continue;
            }
            const TobrinPdfJpeg& jpeg = jpegs[index];
            // The provider runs during write(). It copies the descriptor but not the JPEG data, so
            // jpeg.bytes must stay valid until then.
            object.replaceStreamData(
                [jpeg](Pipeline* pipeline) {
                    pipeline->write(reinterpret_cast<const unsigned char*>(jpeg.bytes), jpeg.size);
                    pipeline->finish();
                },
                QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
            dictionary.replaceKey("/Width", QPDFObjectHandle::newInteger(jpeg.width));
            dictionary.replaceKey("/Height", QPDFObjectHandle::newInteger(jpeg.height));
            dictionary.replaceKey("/ColorSpace",
                                  QPDFObjectHandle::newName(jpeg.components == 1 ? "/DeviceGray" : "/DeviceRGB"));
            dictionary.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
            for (const char* key : {"/SMask", "/Mask", "/Decode", "/ImageMask"}) {
                dictionary.removeKey(key);
            }
            replaced[index] = true;
        }
        // With jpegCount 0 this check passes and the document is written without any swap.
        for (const bool done : replaced) {
            if (!done) {
                return kTobrinPdfStandInMissing;
            }
        }

        Pl_Function out("pdf", nullptr, [sink, context](unsigned char const* bytes, std::size_t length) {
            sink(context, bytes, length);
        });
        QPDFWriter writer(document);
        // The writer doesn't own the pipeline, so out is declared before it and outlives it.
        writer.setOutputPipeline(&out);
        // Everything else stays as Qt wrote it; the JPEGs go in as they are.
        writer.setCompressStreams(false);
        writer.setDecodeLevel(qpdf_dl_none);
        writer.write();
        return kTobrinPdfRewritten;
    } catch (...) {
        return kTobrinPdfUnreadable;
    }
}
