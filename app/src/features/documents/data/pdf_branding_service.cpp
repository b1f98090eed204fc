/*
 * Turns a company's directory row and a document record into what a PDF shows around its content:
 * colours, logo, footer, file name, QR link and title. Text columns become optional values first,
 * and a missing one ends in a default colour, no logo or no footer, so laying out goes on without
 * an error path. A logo path must lie inside the documents directory before its file is opened,
 * and the bytes must decode before they are handed on. File names are built from cleaned parts, so
 * raw client text does not reach the disk. No state is kept between calls.
 */
#include "features/documents/data/pdf_branding_service.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>

#include "core/image/image_decode_limit.h"
#include "core/storage/app_paths.h"
#include "core/time/clock.h"

namespace tobrin {
namespace {

const PdfColor kDefaultPrimary = PdfBrandingService::fromArgb(0xFF2563EB);
const PdfColor kDefaultAccent = PdfBrandingService::fromArgb(0xFF64748B);
const PdfColor kDefaultHeader = PdfBrandingService::fromArgb(0xFF111827);
const PdfColor kDefaultTableLine = PdfBrandingService::fromArgb(0xFFE5E7EB);

// The value of the first column that is not NULL (an empty text ends the search).
std::optional<QString> firstNonNull(const DirectoryEntity* company, std::initializer_list<const char*> columns) {
    // Without a company each lookup yields nothing, which parseColor answers with its fallback.
    if (company == nullptr) {
        return std::nullopt;
    }
    for (const char* column : columns) {
        if (auto value = company->text(QString::fromLatin1(column))) {
            return value;
        }
    }
    return std::nullopt;
}

// Decoding serves only as a test: the bytes go on as read, not re-encoded, and each failure along
// the way means no logo.
std::optional<QByteArray> logoBytes(const std::optional<QString>& path) {
    if (!path || path->trimmed().isEmpty() || !QFileInfo(*path).isFile()) {
        return std::nullopt;
    }
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    ImageDecodeLimit::apply(reader);
    // The order matters: the limit's refusal is asked before read(), so a refused image is never
    // fully decoded.
    if (!reader.canRead() || ImageDecodeLimit::refusal(reader, bytes) || reader.read().isNull()) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

// Each byte is divided by 255: 0xFF2563EB gives alpha 1.0, red 37/255 (about 0.145), green 99/255
// (0.388) and blue 235/255 (0.922).
PdfColor PdfBrandingService::fromArgb(quint32 argb) {
    return PdfColor{((argb >> 24) & 0xFF) / 255.0, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                    (argb & 0xFF) / 255.0};
}

PdfColor PdfBrandingService::parseColor(const std::optional<QString>& text, const PdfColor& fallback) {
    if (!text || text->trimmed().isEmpty()) {
        return fallback;
    }
    QString hex = text->trimmed();
    if (const qsizetype hash = hex.indexOf(QLatin1Char('#')); hash >= 0) {
        hex.remove(hash, 1);
    }
    // The prefix must go before digits are counted, as "0x2563EB" is eight characters long with it
    // and six without.
    if (const qsizetype prefix = hex.indexOf(QLatin1String("0x")); prefix >= 0) {
        hex.remove(prefix, 2);
    }
    // Short codes are written out digit by digit ("#F00" is red, "#8F00" half-transparent red); a code of
    // any other length than 3, 4, 6 or 8 digits is not a colour (read as a number it would give an almost
    // transparent colour nobody asked for).
    if (hex.size() == 3 || hex.size() == 4) {
        // "8F00" becomes "88FF0000", so its alpha is 136/255, about 0.53.
        QString full;
        for (const QChar digit : hex) {
            full.append(digit).append(digit);
        }
        hex = full;
    }
    // Runs after the doubling, so "F00" passes through "FF0000" and ends as the opaque "FFFF0000".
    if (hex.size() == 6) {
        hex.prepend(QLatin1String("FF"));
    }
    if (hex.size() != 8) {
        return fallback;
    }
    bool ok = false;
    const qulonglong value = hex.toULongLong(&ok, 16);
    // A sign would fill one of the eight places: "+1234567" has the right length and parses, yet
    // holds only seven digits.
    if (!ok || hex.isEmpty() || hex.startsWith(QLatin1Char('+')) || hex.startsWith(QLatin1Char('-'))) {
        return fallback;
    }
    return fromArgb(static_cast<quint32>(value & 0xFFFFFFFFULL));
}

PdfBranding PdfBrandingService::resolve(const std::optional<DirectoryEntity>& company, const AppPaths& paths) {
    const DirectoryEntity* entity = company ? &*company : nullptr;
    auto column = [entity](const char* name) {
        return entity != nullptr ? entity->text(QString::fromLatin1(name)) : std::nullopt;
    };
    PdfBranding branding;
    branding.companyName = entity != nullptr ? entity->title : QStringLiteral("Tobrin");
    branding.primaryColor =
        parseColor(firstNonNull(entity, {"brand_primary_color", "primary_color"}), kDefaultPrimary);
    branding.accentColor = parseColor(firstNonNull(entity, {"brand_accent_color", "secondary_color"}), kDefaultAccent);
    branding.headerColor = parseColor(column("header_color"), kDefaultHeader);
    branding.tableLineColor = parseColor(column("table_line_color"), kDefaultTableLine);
    branding.footerText = column("footer_text");
    // The column alone decides, before any file is looked at: if the optimized path is set but its
    // file is gone, the original is not tried and the PDF has no logo.
    const std::optional<QString> stored = firstNonNull(entity, {"logo_optimized_path", "logo_original_path", "logo_path"});
    std::optional<QString> logoPath = paths.resolveOrNull(stored);
    // Only a logo inside the documents directory is read (a company row may come from another device).
    if (logoPath && !logoPath->isEmpty() && !(paths.hasRoot() && paths.isSafelyInside(*logoPath, paths.root()))) {
        logoPath.reset();
    }
    branding.logoBytes = logoBytes(logoPath);
    return branding;
}

// Forbidden characters turn into spaces before white space is joined, so "AB / 12" gives "AB_12"
// with a single underscore. Cutting comes last, when only characters of one UTF-16 unit remain, so
// none is split.
QString PdfFileNamingService::sanitize(const std::optional<QString>& part) {
    static const QRegularExpression forbidden(QStringLiteral("[\\\\/:*?\"<>|]+"));
    // The Unicode option lets \s match the no-break space too, which would otherwise be dropped
    // and join two words.
    static const QRegularExpression spaces(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression disallowed(QStringLiteral("[^A-Za-z0-9А-Яа-яЁё._\\-]"));
    QString text = part.value_or(QString()).trimmed();
    text.replace(forbidden, QStringLiteral(" "));
    text.replace(spaces, QStringLiteral("_"));
    text.remove(disallowed);
    if (text.size() > 48) {
        text.truncate(48);
    }
    return text;
}

QString PdfFileNamingService::buildFileName(const DocumentRecord& record, const std::optional<QString>& clientName,
                                            const Clock& clock) {
    return buildFileName(record.documentNumber, clientName, clock.now().date());
}

QString PdfFileNamingService::numberedName(const QString& fileName, int number) {
    // The first file keeps its plain name, so numbering starts at 2.
    if (number <= 1) {
        return fileName;
    }
    const QString stem = fileName.endsWith(QLatin1String(".pdf")) ? fileName.chopped(4) : fileName;
    return QStringLiteral("%1_%2.pdf").arg(stem).arg(number);
}

QString PdfFileNamingService::buildFileName(const QString& documentNumber,
                                            const std::optional<QString>& clientName, const QDate& day) {
    QStringList parts{QStringLiteral("Tobrin"), sanitize(documentNumber)};
    const QString client = sanitize(clientName);
    // An empty client is left out to avoid a doubled underscore; the number's place is kept even
    // when it is empty.
    if (!client.isEmpty()) {
        parts << client;
    }
    parts << day.toString(QStringLiteral("yyyy-MM-dd"));
    return parts.join(QLatin1Char('_')) + QStringLiteral(".pdf");
}

QString QrCodeService::payload(const DocumentRecord& record, const QString& websiteUrl) {
    QString base = websiteUrl;
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    // Built from the record's id, not its number, so a changed number leaves the link as it was.
    return base + QStringLiteral("/v/") + record.id;
}

QString QrCodeService::documentTitle(DocumentType type, const QString& languageCode) {
    // Only the exact code "en" selects English; "en_US" or an empty code gives the Russian title.
    const bool english = languageCode == QLatin1String("en");
    switch (type) {
        case DocumentType::defectReport:
            return english ? QStringLiteral("Defect Report") : QStringLiteral("Дефектная ведомость");
        case DocumentType::workOrder:
            return english ? QStringLiteral("Work Order") : QStringLiteral("ЗАКАЗ-НАРЯД");
        // A type added later also lands here and prints as an inspection act until it gets its own
        // case.
        default:
            return english ? QStringLiteral("Equipment Inspection Act") : QStringLiteral("Акт осмотра техники");
    }
}

}  // namespace tobrin
