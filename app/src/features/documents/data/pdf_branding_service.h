#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

#include <optional>

#include "features/documents/domain/directory_entity.h"
#include "features/documents/domain/document_record.h"
#include "features/documents/domain/document_type.h"

namespace tobrin {

class AppPaths;
class Clock;

// A colour of the PDF: alpha, red, green, blue, each 0..1.
struct PdfColor {
    double alpha = 1.0;
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;

    friend bool operator==(const PdfColor&, const PdfColor&) = default;
};

// What every PDF layout draws with: the company's name, colours, logo and footer.
struct PdfBranding {
    QString companyName;
    PdfColor primaryColor;
    PdfColor accentColor;
    PdfColor headerColor;
    PdfColor tableLineColor;
    std::optional<QByteArray> logoBytes;  // the file's bytes as read, only when they decode as an image
    std::optional<QString> footerText;
};

// The branding of a document's company. Never fails: unreadable or malformed inputs fall back to the
// defaults.
class PdfBrandingService {
public:
    static PdfBranding resolve(const std::optional<DirectoryEntity>& company, const AppPaths& paths);
    // "#2563EB", "2563eb", "0x2563EB", "FF2563EB", "80FF0000" (half-transparent red) and the short "#F00" and
    // "#8F00" as colours; the fallback for blank or malformed text and for other lengths than 3, 4, 6 and 8
    // digits.
    static PdfColor parseColor(const std::optional<QString>& text, const PdfColor& fallback);
    static PdfColor fromArgb(quint32 argb);
};

// The file name a generated PDF is stored under: "Tobrin_<number>[_<client>]_<yyyy-MM-dd>.pdf".
class PdfFileNamingService {
public:
    static QString buildFileName(const DocumentRecord& record, const std::optional<QString>& clientName,
                                 const Clock& clock);
    // The name a further file of the same name takes: "name.pdf", "name_2.pdf", "name_3.pdf"...
    static QString numberedName(const QString& fileName, int number);
    // One cleaned part of the name: forbidden characters and white space runs become "_", characters
    // outside Latin and Russian letters, digits, ".", "_" and "-" are dropped, at most 48 remain.
    static QString sanitize(const std::optional<QString>& part);
    // The same name from its parts: the document number, the client's name and the day of generation.
    static QString buildFileName(const QString& documentNumber, const std::optional<QString>& clientName,
                                 const QDate& day);
};

// The title page's QR link and title.
class QrCodeService {
public:
    // The product web site's "/v/<document id>".
    static QString payload(const DocumentRecord& record, const QString& websiteUrl = QStringLiteral(TOBRIN_WEBSITE_URL));
    static QString documentTitle(DocumentType type, const QString& languageCode);
};

}  // namespace tobrin
