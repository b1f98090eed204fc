#pragma once

// JPEG pictures carried into the PDF byte for byte. Qt's PDF writer re-encodes every picture it draws (as a
// JPEG of quality 94), which makes a photo prepared at quality 75 nearly twice as large in the file and costs
// a decode and an encode per picture. So the page painting draws a tiny stand-in image for each JPEG that a
// PDF can show as it is, and once Qt has written the file, every stand-in's image stream is replaced with
// the JPEG's own bytes as a DCTDecode image of the JPEG's size and colour space (libqpdf reads the file,
// swaps the streams and writes it again with a new cross-reference table; it lives in a module of its own,
// pdf_rewrite_module.h, opened at the first PDF that needs it). A picture's place on the page does not
// depend on its pixel size, so the page looks as it did.
//
// Only the files of platform/pdf include this.

#include <QByteArray>
#include <QHash>
#include <QImage>

#include <optional>
#include <vector>

namespace tobrin::pdf {

// What the PDF needs to know of a JPEG it carries as it is.
struct JpegFrame {
    int width = 0;
    int height = 0;
    int components = 0;  // 1: grey, 3: colour
};

// The frame of `bytes` when a PDF reader shows them as Qt's decoder does: a baseline, extended or progressive
// JPEG (Huffman coded) of 8-bit grey or colour samples that needs no EXIF turn. None for anything else
// (another format, CMYK, 12-bit or arithmetic-coded JPEGs, a JPEG stored sideways), which Qt's writer draws.
std::optional<JpegFrame> embeddableJpegFrame(const QByteArray& bytes);

// The JPEGs of one PDF while it is painted and written. Not thread-safe: one per render.
class JpegPassThrough {
  public:
    JpegPassThrough();

    // Whether the module that rewrites the file can be loaded (loads it). When it cannot, the reason is
    // logged and Qt's writer draws every picture, as it does for pictures a PDF cannot carry as they are.
    static bool available();

    // The stand-in to draw in place of `jpeg` (whose frame is `frame`). The same bytes give the same
    // stand-in, so Qt writes one image object for a picture drawn several times.
    QImage standIn(const QByteArray& jpeg, const JpegFrame& frame);
    bool isEmpty() const { return entries_.empty(); }

    // The file Qt wrote with every stand-in's image replaced by its JPEG. Throws StateError when the file
    // cannot be read back, a stand-in is missing from it or the module cannot be loaded.
    QByteArray substitute(const QByteArray& pdf) const;

  private:
    struct Entry {
        QByteArray jpeg;
        JpegFrame frame;
        QImage standIn;
    };

    QByteArray marker_;  // random for each document, so no picture of the document can pass for a stand-in
    std::vector<Entry> entries_;
    QHash<QByteArray, int> byBytes_;
};

}  // namespace tobrin::pdf
