#pragma once

#include <QString>

#include "platform/pdf/pdf_document.h"

namespace tobrin::pdf {

struct FontFamilies {
    QString regular;
    QString bold;
};

// Registers both faces with the application's font database (once per process for the same bytes, from
// any thread) and gives their family names. Throws StateError when a face cannot be registered.
FontFamilies registerFonts(const PdfFonts& fonts);

}  // namespace tobrin::pdf
