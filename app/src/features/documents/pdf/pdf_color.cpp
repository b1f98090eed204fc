#include "features/documents/pdf/pdf_color.h"

#include <algorithm>

namespace tobrin {

namespace {

float channel(double value) {
    // NaN compares false both ways and would reach QColor unclamped; it reads as 0.
    if (!(value > 0.0)) {
        return 0.0F;
    }
    return static_cast<float>(std::min(value, 1.0));
}

}  // namespace

QColor toQColor(const PdfColor& color) {
    return QColor::fromRgbF(channel(color.red), channel(color.green), channel(color.blue),
                            channel(color.alpha));
}

}  // namespace tobrin
