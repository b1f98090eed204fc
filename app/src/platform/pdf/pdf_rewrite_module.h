#pragma once

// The interface of libtobrin_pdf_rewrite.so, the module that puts JPEGs in place of their stand-ins in a
// PDF Qt has written (pdf_jpeg_pass_through.h). It is a separate library, opened at the first PDF that
// carries a JPEG as it is, because libqpdf and the libraries it brings (TLS, JPEG) would otherwise be loaded
// at every start. Plain C types only: the module and the application share no C++ objects, and no
// exception leaves the module.

#include <cstddef>

extern "C" {

// A stand-in is one line of 8 pixels whose 24 colour bytes are the document's marker (20 bytes) and the
// index of its JPEG (4 bytes, big-endian).
enum {
    kTobrinStandInWidth = 8,
    kTobrinStandInHeight = 1,
    kTobrinStandInBytes = kTobrinStandInWidth * kTobrinStandInHeight * 3,
    kTobrinStandInIndexBytes = 4,
    kTobrinStandInMarkerBytes = kTobrinStandInBytes - kTobrinStandInIndexBytes,
};

struct TobrinPdfJpeg {
    const char* bytes;
    std::size_t size;
    int width;
    int height;
    int components;  // 1: grey, 3: colour
};

// Receives the rewritten file piece by piece.
typedef void (*TobrinPdfSink)(void* context, const unsigned char* bytes, std::size_t size);

enum {
    kTobrinPdfRewritten = 0,
    kTobrinPdfUnreadable = 1,      // the PDF could not be read or written
    kTobrinPdfStandInMissing = 2,  // a JPEG's stand-in is not in the file
};

// Replaces the image stream of every stand-in marked with `marker` (kTobrinStandInMarkerBytes bytes) by
// the JPEG its index names, and writes the file to `sink`. One of the codes above.
int tobrin_pdf_put_jpegs(const char* pdf, std::size_t pdfSize, const unsigned char* marker,
                         const TobrinPdfJpeg* jpegs, std::size_t jpegCount, TobrinPdfSink sink, void* context);

typedef decltype(&tobrin_pdf_put_jpegs) TobrinPdfPutJpegs;
}
