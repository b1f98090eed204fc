#pragma once

// Small helpers of the layout tests: render a page or a flow with the application's fonts and read the
// result back; plain pictures to place; where a colour stands on a rendered page.

#include <QColor>
#include <QImage>
#include <QRect>

#include <functional>
#include <vector>

#include "platform/pdf/pdf_document.h"
#include "support/image_fixtures.h"
#include "support/pdf_reader.h"

namespace tobrin::test {

inline const pdf::PdfFonts& layoutTestFonts() {
    static const pdf::PdfFonts fonts = pdf::PdfFonts::load();
    return fonts;
}

// A4 with 40 pt on every side: a content area of 515.28 × 761.89 starting at (40, 40).
inline pdf::PageFormat plainFormat(double margin = 40) {
    pdf::PageFormat format;
    format.margins = pdf::Insets::all(margin);
    return format;
}

inline PdfReader renderFlow(std::vector<pdf::Node> body, pdf::FooterBuilder footer = {},
                            const pdf::PageFormat& format = plainFormat()) {
    pdf::PdfDocument document(layoutTestFonts());
    document.addFlow(format, std::move(body), std::move(footer));
    return PdfReader(document.render());
}

inline PdfReader renderSinglePage(pdf::Node content, const pdf::PageFormat& format = plainFormat()) {
    pdf::PdfDocument document(layoutTestFonts());
    document.addPage(format, std::move(content));
    return PdfReader(document.render());
}

// The words of one page in reading order.
inline QStringList pageWords(const PdfReader& pdf, int page) {
    QStringList words;
    for (const PdfTextBox& box : pdf.textBoxes(page)) {
        words << box.text;
    }
    return words;
}

// A picture of one colour, encoded.
inline QByteArray solidImage(int width, int height, const QColor& color, const char* format = "png") {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return encodeImage(image, format);
}

// The bounding rectangle of the pixels whose colour is near `color` (each channel within `tolerance`).
inline QRect areaOfColour(const QImage& image, const QColor& color, int tolerance = 40) {
    QRect area;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel(image.pixel(x, y));
            if (std::abs(pixel.red() - color.red()) <= tolerance &&
                std::abs(pixel.green() - color.green()) <= tolerance &&
                std::abs(pixel.blue() - color.blue()) <= tolerance) {
                area |= QRect(x, y, 1, 1);
            }
        }
    }
    return area;
}

}  // namespace tobrin::test
