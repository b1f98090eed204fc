#pragma once

#include <QString>

#include "platform/pdf/pdf_document.h"

namespace tobrin::pdf {

// The family both faces of a document's text belong to (regular and bold by weight).
inline const QString kFontFamily = QStringLiteral("TobrinSans");

struct FontFamilies {
    QString regular;
    QString bold;
};

// Registers both faces with the application's font database (once per process for the same bytes, from
// any thread) and gives their family names, kFontFamily for both. Throws StateError when a face cannot be
// registered or is not of the family kFontFamily.
FontFamilies registerFonts(const PdfFonts& fonts);

}  // namespace tobrin::pdf
