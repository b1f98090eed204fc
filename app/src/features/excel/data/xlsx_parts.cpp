/*
 * Finds the worksheet part to read inside an .xlsx package and turns away spreadsheets that are
 * not ZIP files. readWorkbook lists the sheets with their relation ids; sheetPath takes one of
 * those entries and follows its id through the workbook's relations to a part name. Both pull
 * tokens from a PartReader, so malformed or over-budget XML ends them with FormatError.
 * refuseCompoundFile works on the file's raw bytes instead and returns quietly when they do not
 * begin as a compound file.
 */
#include "features/excel/data/xlsx_parts.h"

#include <QFile>

namespace tobrin::xlsx {

namespace {

const QString kMainNs = QStringLiteral("http://schemas.openxmlformats.org/spreadsheetml/2006/main");
const QString kRelationshipsNs =
    QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
const QString kStrictMainNs = QStringLiteral("http://purl.oclc.org/ooxml/spreadsheetml/main");
const QString kStrictRelationshipsNs = QStringLiteral("http://purl.oclc.org/ooxml/officeDocument/relationships");
const QString kPackageRelationshipsNs =
    QStringLiteral("http://schemas.openxmlformats.org/package/2006/relationships");

}  // namespace

bool isMainNs(QStringView ns) {
    return ns == kMainNs || ns == kStrictMainNs;
}
bool isRelationshipsNs(QStringView ns) {
    return ns == kRelationshipsNs || ns == kStrictRelationshipsNs;
}

WorkbookInfo readWorkbook(ZipReader& zip, const QString& sheetName, bool hiddenNamed) {
    WorkbookInfo info;
    PartReader part(zip, QStringLiteral("xl/workbook.xml"));
    while (part.next() != QXmlStreamReader::EndDocument) {
        if (part.isStart(QLatin1StringView("workbookPr"))) {
            const QString value = attribute(part.xml(), QLatin1StringView("date1904"));
            // XML booleans have two spellings of true; a missing attribute reads as empty and so
            // as false.
            info.date1904 = value == QLatin1String("1") || value == QLatin1String("true");
            continue;
        }
        if (part.isStart(QLatin1StringView("calcPr"))) {
            const QString value = attribute(part.xml(), QLatin1StringView("fullCalcOnLoad"));
            info.fullCalcOnLoad = value == QLatin1String("1") || value == QLatin1String("true");
            continue;
        }
        // Every sheet is listed (the first kMaxSheets, and the one named as asked): another may hold more
        // of the list than the one named.
        if (!part.isStart(QLatin1StringView("sheet"))) {
            continue;
        }
        WorkbookSheet sheet;
        // The id is matched by namespace, not by the prefix "r", which a file may choose freely.
        // Without a match it stays unset, and sheetPath then falls back to the usual path.
        for (const QXmlStreamAttribute& a : part.xml().attributes()) {
            if (a.name() == QLatin1String("id") && isRelationshipsNs(a.namespaceUri())) {
                sheet.id = a.value().toString();
            }
        }
        sheet.name = attribute(part.xml(), QLatin1StringView("name"));
        const QString state = attribute(part.xml(), QLatin1StringView("state"));
        sheet.hidden = state == QLatin1String("hidden") || state == QLatin1String("veryHidden");
        // The first match wins. This is worked out before the push, which moves the name out of
        // `sheet`.
        const bool named = info.named < 0 && sheet.name == sheetName && (hiddenNamed || !sheet.hidden);
        // The named sheet is kept even past the limit: as the 300th of 300 it lands at index 256,
        // so the list can hold 257 entries and `named` is a place in this list, not in the
        // workbook.
        if (named || info.sheets.size() < WorkbookInfo::kMaxSheets) {
            info.sheets.push_back(std::move(sheet));
        }
        if (named) {
            info.named = static_cast<int>(info.sheets.size()) - 1;
        }
    }
    return info;
}

QString sheetPath(ZipReader& zip, const WorkbookSheet* sheet) {
    const QString fallback = QStringLiteral("xl/worksheets/sheet1.xml");
    if (sheet == nullptr || !sheet->id) {
        return fallback;
    }
    const QString relsName = QStringLiteral("xl/_rels/workbook.xml.rels");
    if (!zip.contains(relsName)) {
        return fallback;
    }
    std::optional<QString> target;
    {
        PartReader part(zip, relsName);
        while (part.next() != QXmlStreamReader::EndDocument) {
            if (part.isStart(kPackageRelationshipsNs, QLatin1StringView("Relationship")) &&
                attribute(part.xml(), QLatin1StringView("Id")) == *sheet->id) {
                const QXmlStreamAttributes attributes = part.xml().attributes();
                // A relation without a Target still counts as found; only an id that no relation
                // carries is refused below.
                target = attributes.hasAttribute(QStringLiteral("Target"))
                             ? attributes.value(QStringLiteral("Target")).toString()
                             : QStringLiteral("worksheets/sheet1.xml");
                break;
            }
        }
    }
    if (!target) {
        throw FormatError(QStringLiteral("Sheet relation not found"));
    }
    // Targets come in three forms: "xl/worksheets/sheet2.xml" stays as it is,
    // "/xl/worksheets/sheet2.xml" loses its slash, and "worksheets/sheet2.xml", relative to the
    // workbook's folder, gets "xl/" in front.
    if (target->startsWith(QLatin1String("xl/"))) {
        return *target;
    }
    if (target->startsWith(QLatin1Char('/'))) {
        return target->mid(1);
    }
    return QStringLiteral("xl/") + *target;
}

// Refuses, by name, the files that are no ZIP package although they are spreadsheets: the old binary
// workbook and an encrypted (password-protected) one, both compound files.
void refuseCompoundFile(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        return;  // the ZIP reader says why
    }
    static const QByteArray kCompound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    // A file shorter than eight bytes gives a shorter array, which is unequal too.
    if (in.read(8) != kCompound) {
        return;
    }
    // An encrypted package is a compound file with a stream named EncryptedPackage (UTF-16 in its
    // directory); looked for piece by piece, the pieces overlapping by the name's length.
    const QByteArray name = QByteArray::fromRawData(
        reinterpret_cast<const char*>(u"EncryptedPackage"), static_cast<qsizetype>(sizeof(u"EncryptedPackage") - 2));
    QByteArray tail;
    while (!in.atEnd()) {
        const QByteArray piece = tail + in.read(1 << 20);
        if (piece.contains(name)) {
            throw FormatError(QStringLiteral(
                "The file is encrypted (protected by a password); save it without a password and choose it again"));
        }
        // Keeps the last 32 bytes (16 UTF-16 characters), so a name split 10 and 22 bytes across
        // two reads is whole in the next piece.
        tail = piece.right(name.size());
    }
    // Every compound file without that name ends here, whatever program wrote it.
    throw FormatError(QStringLiteral(
        "The file is an old Excel 97-2003 workbook (.xls); save it as .xlsx and choose it again"));
}


}  // namespace tobrin::xlsx
