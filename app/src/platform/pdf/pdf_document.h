#pragma once

#include <QByteArray>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "platform/pdf/pdf_layout.h"

namespace tobrin::pdf {

// The two TrueType faces every text of a PDF is set in, regular and bold, as file bytes.
struct PdfFonts {
    QByteArray regular;
    QByteArray bold;

    // The application's own faces from the resources ":/assets/fonts/TobrinSans.ttf" and
    // ":/assets/fonts/TobrinSans-Bold.ttf", read and checked on the first call of the process; later
    // calls share those bytes. Throws StateError when a face is missing or is not a TrueType font.
    static PdfFonts load();
    // The same from two font files (a resource path or a file path).
    static PdfFonts load(const QString& regularPath, const QString& boldPath);
};

// A4 portrait in points.
inline constexpr double kA4Width = 595.28;
inline constexpr double kA4Height = 841.89;

struct PageFormat {
    QSizeF size{kA4Width, kA4Height};
    Insets margins;

    double contentWidth() const { return size.width() - margins.horizontal(); }
    double contentHeight() const { return size.height() - margins.vertical(); }
};

// What a page footer knows: its page's number in the whole file (from 1) and the file's page count.
struct PageContext {
    int pageNumber = 1;
    int pageCount = 1;
};

using FooterBuilder = std::function<Node(const PageContext&)>;

// A PDF file made of page groups, written in two passes so that footers know the page count:
//
//   PdfDocument doc(PdfFonts::load());
//   doc.addPage(titleFormat, column({...}));                 // one page
//   doc.addFlow(flowFormat, body, [](const PageContext& p) { return text(...); });
//   QByteArray bytes = doc.render();
//
// Page numbers run through the whole file. Rendering uses QPdfWriter at 72 dots per inch (one unit, one
// point) with the fonts embedded; it may run on any thread. Not thread-safe itself: one thread builds and
// renders one document. A JPEG image that a PDF reader shows as it is (pdf_jpeg_pass_through.h) is carried
// into the file byte for byte; every other picture is encoded by Qt's writer.
class PdfDocument {
  public:
    explicit PdfDocument(const PdfFonts& fonts);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // The file's title and author in its information dictionary.
    void setTitle(const QString& title);
    void setCreator(const QString& creator);

    // One page: `content` is laid out in the content area with flexSpace nodes filling the height it
    // leaves; content taller than the page is clipped.
    void addPage(const PageFormat& format, Node content);
    // As many pages as `body` needs. The footer (optional) stands at the bottom of each page's content
    // area, and the body flows above it.
    void addFlow(const PageFormat& format, std::vector<Node> body, FooterBuilder footer = {});

    // On by default. Off: every picture goes through Qt's writer, which re-encodes JPEGs too (to compare
    // the two ways).
    void setJpegPassThrough(bool enabled);

    // Lays out every group, then draws the pages. Throws StateError when nothing was added or the PDF
    // cannot be written.
    QByteArray render();
    // The number of pages of the last render.
    int pageCount() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tobrin::pdf
