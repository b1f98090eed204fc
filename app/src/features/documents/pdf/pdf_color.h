#pragma once

#include <QColor>

#include "features/documents/data/pdf_branding_service.h"

namespace tobrin {

// A branding colour as the painter takes it; channels outside 0..1 are clamped.
QColor toQColor(const PdfColor& color);

}  // namespace tobrin
