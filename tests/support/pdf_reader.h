#pragma once

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace tobrin::test {

// One word of a page's text as the PDF places it: its page (index from 0) and its rectangle in points,
// x from the page's left edge, y from the page's top edge downwards.
struct PdfTextBox {
    int page = 0;
    QString text;
    QRectF rect;
};

// One row of `pdfimages -list`: the page (index from 0), the image's kind ("image", "smask", "stencil", ...),
// its pixel size and how its stream is encoded ("jpeg" for DCTDecode, "image" for Flate, ...).
struct PdfImageInfo {
    int page = 0;
    QString type;
    int width = 0;
    int height = 0;
    QString encoding;
};

struct PdfFontInfo {
    QString name;
    bool embedded = false;
};

// Reads a PDF back for tests: poppler-cpp in process for pages, text and fonts, poppler-utils and zbar as
// external programs (bounded waits) for images, page pictures and QR codes. Pages are counted from 0.
// Cheap to copy (the parsed document is shared).
//   PdfReader pdf(bytes);  ASSERT_TRUE(pdf.isValid());  pdf.pageText(0).contains("...");
class PdfReader {
  public:
    explicit PdfReader(const QByteArray& bytes);
    static PdfReader fromFile(const QString& path);

    // False when the bytes are not a PDF poppler can open.
    bool isValid() const;
    const QByteArray& bytes() const;

    int pageCount() const;
    // The page's size in points (empty for a page that does not exist).
    QSizeF pageSize(int page) const;
    // The text of one page in physical layout (lines as they stand on the page), or of all pages one after
    // the other separated by "\f".
    QString pageText(int page) const;
    QString allText() const;

    // Every word of one page, or of all pages, in reading order.
    std::vector<PdfTextBox> textBoxes(int page) const;
    std::vector<PdfTextBox> textBoxes() const;
    // The words equal to `word` (all pages when `page` is -1), by position: page, then top, then left.
    std::vector<PdfTextBox> find(const QString& word, int page = -1) const;
    // The first of find(word, page); an empty box with page -1 when there is none.
    PdfTextBox first(const QString& word, int page = -1) const;

    // The information dictionary ("Title", "Author", "Creator", "Producer", ...).
    QString info(const QString& key) const;
    QString title() const;
    QString creator() const;

    std::vector<PdfFontInfo> fonts() const;

    // Every row of `pdfimages -list`; imageCount() counts the rows of type "image" (an image's alpha
    // channel is a row of its own of type "smask" and is not counted). -1 when pdfimages failed.
    std::vector<PdfImageInfo> images() const;
    int imageCount() const;
    // The streams of the DCT images as `pdfimages -j` writes them (the JPEG bytes as the file holds them), in
    // the order of the file's pages; empty when pdfimages failed.
    std::vector<QByteArray> jpegStreams() const;

    // Renders one page with `pdftoppm -r <dpi> -png` to `pngPath`; false when it failed.
    bool renderPage(int page, const QString& pngPath, int dpi = 150) const;
    // The page rendered at `dpi` (a null image when it failed); with a non-empty `screenName` the picture is
    // also kept as build/screens/<screenName>.png for a person to look at.
    QImage pageImage(int page, int dpi = 150, const QString& screenName = {}) const;

  private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

// The payloads of the QR codes zbar finds on a picture (`zbarimg --raw -q`); empty when none or when zbar
// failed.
QStringList decodeQrCodes(const QString& pngPath);
QStringList decodeQrCodes(const QImage& image);

}  // namespace tobrin::test
