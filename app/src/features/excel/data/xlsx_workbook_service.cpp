#include "features/excel/data/xlsx_workbook_service.h"

#include <QDir>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <algorithm>
#include <future>
#include <memory>

#include "core/app_error.h"
#include "platform/zip/zip_archive.h"

namespace tobrin {

namespace {

const QString kMainNs = QStringLiteral("http://schemas.openxmlformats.org/spreadsheetml/2006/main");
const QString kRelationshipsNs =
    QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
const QString kPackageRelationshipsNs =
    QStringLiteral("http://schemas.openxmlformats.org/package/2006/relationships");

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// --- writing -----------------------------------------------------------------------------------------

QByteArray contentTypes(int sheets) {
    QByteArray xml = kDeclaration;
    xml +=
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
        "  <Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
        "  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
        "  <Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>\n"
        "  <Override PartName=\"/xl/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>\n";
    for (int i = 1; i <= sheets; ++i) {
        xml +=
            "  <Override PartName=\"/xl/worksheets/sheet" + QByteArray::number(i) +
            ".xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>\n";
    }
    xml += "</Types>\n";
    return xml;
}

QByteArray packageRelationships() {
    QByteArray xml = kDeclaration;
    xml +=
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
        "  <Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"xl/workbook.xml\"/>\n"
        "</Relationships>\n";
    return xml;
}

QByteArray workbook(const std::vector<XlsxSheet>& sheets) {
    QString xml = QString::fromLatin1(kDeclaration);
    xml += QStringLiteral(
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">\n"
        "  <sheets>\n");
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const QString n = QString::number(i + 1);
        xml += QStringLiteral("    <sheet name=\"") + XlsxWorkbookService::escape(sheets[i].name) +
               QStringLiteral("\" sheetId=\"") + n + QStringLiteral("\" r:id=\"rId") + n +
               QStringLiteral("\"/>\n");
    }
    xml += QStringLiteral("  </sheets>\n</workbook>\n");
    return xml.toUtf8();
}

QByteArray workbookRelationships(int sheets) {
    QByteArray xml = kDeclaration;
    xml += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n";
    for (int i = 1; i <= sheets; ++i) {
        const QByteArray n = QByteArray::number(i);
        xml += "  <Relationship Id=\"rId" + n +
               "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
               "Target=\"worksheets/sheet" +
               n + ".xml\"/>\n";
    }
    xml += "  <Relationship Id=\"rId" + QByteArray::number(sheets + 1) +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
           "Target=\"styles.xml\"/>\n"
           "</Relationships>\n";
    return xml;
}

QByteArray styles() {
    QByteArray xml = kDeclaration;
    xml +=
        "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">\n"
        "  <fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Arial\"/></font></fonts>\n"
        "  <fills count=\"1\"><fill><patternFill patternType=\"none\"/></fill></fills>\n"
        "  <borders count=\"1\"><border/></borders>\n"
        "  <cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
        "borderId=\"0\"/></cellStyleXfs>\n"
        "  <cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
        "xfId=\"0\"/></cellXfs>\n"
        "</styleSheet>\n";
    return xml;
}

QByteArray worksheet(const XlsxSheet& sheet) {
    QString xml = QString::fromLatin1(kDeclaration);
    xml += QStringLiteral(
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">\n"
        "  <sheetData>");
    for (std::size_t k = 0; k < sheet.rows.size(); ++k) {
        const QString r = QString::number(k + 1);
        xml += QStringLiteral("\n    <row r=\"") + r + QStringLiteral("\">");
        const QStringList& row = sheet.rows[k];
        for (qsizetype j = 0; j < row.size(); ++j) {
            xml += QStringLiteral("<c r=\"") + XlsxWorkbookService::columnLetters(static_cast<int>(j + 1)) +
                   r + QStringLiteral("\" t=\"inlineStr\"><is><t>") + XlsxWorkbookService::escape(row[j]) +
                   QStringLiteral("</t></is></c>");
        }
        xml += QStringLiteral("</row>");
    }
    xml += QStringLiteral("\n  </sheetData>\n</worksheet>\n");
    return xml.toUtf8();
}

// --- reading -----------------------------------------------------------------------------------------

// One part of the package parsed as it is inflated: the XML reader is fed piece by piece, so no part is
// ever held whole. A document type declaration and malformed XML end the read with FormatError.
class PartReader {
  public:
    PartReader(ZipReader& zip, const QString& name) : entry_(zip.open(name)), name_(name) {}

    // The next token; EndDocument at the end.
    QXmlStreamReader::TokenType next() {
        for (;;) {
            const QXmlStreamReader::TokenType token = xml_.readNext();
            if (token == QXmlStreamReader::DTD) {
                throw FormatError(
                    QStringLiteral("Document type declarations are not allowed (%1)").arg(name_));
            }
            if (token == QXmlStreamReader::EndDocument) {
                // Read the entry to its end, so that a damaged one (its checksum, its size) is noticed.
                while (!entry_->next().isEmpty()) {
                }
            }
            if (token != QXmlStreamReader::Invalid) {
                return token;
            }
            if (xml_.error() != QXmlStreamReader::PrematureEndOfDocumentError) {
                fail();
            }
            const QByteArray piece = entry_->next();
            if (piece.isEmpty()) {
                fail();
            }
            countTextRun(piece);
            xml_.addData(piece);
        }
    }

    bool isStart(const QString& ns, QLatin1StringView local) const {
        return xml_.tokenType() == QXmlStreamReader::StartElement && xml_.name() == local &&
               xml_.namespaceUri() == ns;
    }
    bool isEnd() const { return xml_.tokenType() == QXmlStreamReader::EndElement; }
    QXmlStreamReader& xml() { return xml_; }

    // The text of the element just started, up to its end (text of child elements included).
    QString elementText() {
        QString text;
        for (int depth = 1; depth > 0;) {
            const QXmlStreamReader::TokenType token = next();
            if (token == QXmlStreamReader::StartElement) {
                ++depth;
            } else if (token == QXmlStreamReader::EndElement) {
                --depth;
            } else if (token == QXmlStreamReader::Characters) {
                text += xml_.text();
            } else if (token == QXmlStreamReader::EndDocument) {
                fail();
            }
        }
        return text;
    }

    // The texts of the `t` elements under the element just started, phonetic runs left out, joined.
    QString runText() {
        QString text;
        for (int depth = 1; depth > 0;) {
            const QXmlStreamReader::TokenType token = next();
            if (token == QXmlStreamReader::StartElement) {
                if (isStart(kMainNs, QLatin1StringView("t"))) {
                    text += elementText();
                } else if (isStart(kMainNs, QLatin1StringView("rPh"))) {
                    skipElement();
                } else {
                    ++depth;
                }
            } else if (token == QXmlStreamReader::EndElement) {
                --depth;
            } else if (token == QXmlStreamReader::EndDocument) {
                fail();
            }
        }
        return text;
    }

    void skipElement() { elementText(); }

  private:
    // The XML reader holds a text until its end: a run without markup longer than any cell can hold
    // (a cell takes 32,767 characters) is refused before it is held.
    static constexpr qsizetype kMaxTextRun = 4 * 1024 * 1024;

    void countTextRun(const QByteArray& piece) {
        const qsizetype first = piece.indexOf('<');
        if (first < 0) {
            textRun_ += piece.size();
        } else {
            textRun_ += first;
            if (textRun_ <= kMaxTextRun) {
                textRun_ = piece.size() - piece.lastIndexOf('<') - 1;
            }
        }
        if (textRun_ > kMaxTextRun) {
            throw FormatError(QStringLiteral("A text in %1 is longer than a cell can hold").arg(name_));
        }
    }

    [[noreturn]] void fail() {
        const QString reason =
            xml_.hasError() ? xml_.errorString() : QStringLiteral("unexpected end of the part");
        throw FormatError(
            QStringLiteral("Malformed XML in %1: %2 (line %3)").arg(name_, reason).arg(xml_.lineNumber()));
    }

    std::unique_ptr<ZipReader::Entry> entry_;
    QString name_;
    QXmlStreamReader xml_;
    qsizetype textRun_ = 0;
};

QString attribute(const QXmlStreamReader& xml, QLatin1StringView name) {
    return xml.attributes().value(QString(), name).toString();
}

QStringList readSharedStrings(ZipReader& zip) {
    // Called on a thread of its own: nothing here is shared with the sheet's reading but the budget.
    const QString name = QStringLiteral("xl/sharedStrings.xml");
    QStringList strings;
    if (!zip.contains(name)) {
        return strings;
    }
    PartReader part(zip, name);
    while (part.next() != QXmlStreamReader::EndDocument) {
        if (part.isStart(kMainNs, QLatin1StringView("si"))) {
            strings.append(part.runText());
        }
    }
    return strings;
}

QString sheetPath(ZipReader& zip, const QString& sheetName) {
    const QString fallback = QStringLiteral("xl/worksheets/sheet1.xml");
    const QString workbookName = QStringLiteral("xl/workbook.xml");
    if (!zip.contains(workbookName)) {
        return fallback;
    }
    std::optional<std::optional<QString>> chosen;  // the sheet's r:id, when a sheet was found
    {
        PartReader part(zip, workbookName);
        while (part.next() != QXmlStreamReader::EndDocument) {
            if (!part.isStart(kMainNs, QLatin1StringView("sheet"))) {
                continue;
            }
            const QXmlStreamAttributes attributes = part.xml().attributes();
            const std::optional<QString> id =
                attributes.hasAttribute(kRelationshipsNs, QStringLiteral("id"))
                    ? std::optional<QString>(
                          attributes.value(kRelationshipsNs, QStringLiteral("id")).toString())
                    : std::nullopt;
            if (attributes.value(QString(), QStringLiteral("name")) == sheetName) {
                chosen = id;
                break;
            }
            if (!chosen) {
                chosen = id;
            }
        }
    }
    if (!chosen || !*chosen) {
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
                attribute(part.xml(), QLatin1StringView("Id")) == **chosen) {
                const QXmlStreamAttributes attributes = part.xml().attributes();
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
    if (target->startsWith(QLatin1String("xl/"))) {
        return *target;
    }
    if (target->startsWith(QLatin1Char('/'))) {
        return target->mid(1);
    }
    return QStringLiteral("xl/") + *target;
}

// A cell reference's column (0 for A) and, when it has digits, its row; out-of-range references fail.
int columnIndex(QStringView reference) {
    qint64 column = 0;
    qsizetype i = 0;
    for (; i < reference.size(); ++i) {
        const QChar ch = reference[i].toUpper();
        if (ch < QLatin1Char('A') || ch > QLatin1Char('Z')) {
            break;
        }
        column = column * 26 + (ch.unicode() - 'A' + 1);
        if (column > XlsxWorkbookService::kMaxColumns) {
            throw FormatError(QStringLiteral("Cell reference out of range: %1").arg(reference.left(32)));
        }
    }
    qint64 row = 0;
    for (qsizetype k = i; k < reference.size() && reference[k].isDigit(); ++k) {
        row = row * 10 + reference[k].digitValue();
        if (row > XlsxWorkbookService::kMaxRows) {
            throw FormatError(QStringLiteral("Cell reference out of range: %1").arg(reference.left(32)));
        }
    }
    return column == 0 ? 0 : static_cast<int>(column - 1);
}

// The cell's text; a shared string's index stays as it is written, marked in `sharedIndex`.
QString cellText(PartReader& part, QStringView type, bool& sharedIndex) {
    if (type == QLatin1String("inlineStr")) {
        return part.runText();
    }
    std::optional<QString> value;
    for (int depth = 1; depth > 0;) {
        const QXmlStreamReader::TokenType token = part.next();
        if (token == QXmlStreamReader::StartElement) {
            if (depth == 1 && !value && part.isStart(kMainNs, QLatin1StringView("v"))) {
                value = part.elementText();
            } else {
                part.skipElement();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        } else if (token == QXmlStreamReader::EndDocument) {
            throw FormatError(QStringLiteral("Malformed XML in the sheet: unexpected end"));
        }
    }
    const QString text = value.value_or(QString());
    if (type == QLatin1String("s")) {
        sharedIndex = true;
        return text;
    }
    if (type == QLatin1String("b")) {
        return text == QLatin1String("1") ? QStringLiteral("true") : QStringLiteral("false");
    }
    return text;
}

// One row element as read: its number, its cells by column, and which cells hold shared-string indexes.
struct RawRow {
    int number = 0;
    QStringList cells;
    std::vector<qsizetype> sharedCells;

    bool blank() const {
        return sharedCells.empty() &&
               std::all_of(cells.begin(), cells.end(), [](const QString& c) { return c.isEmpty(); });
    }
};

// The cells of the row element just started, by column; blank positions are empty texts.
void readRow(PartReader& part, RawRow& row) {
    QStringList& cells = row.cells;
    int position = 0;
    for (int depth = 1; depth > 0;) {
        const QXmlStreamReader::TokenType token = part.next();
        if (token == QXmlStreamReader::StartElement) {
            if (depth == 1 && part.isStart(kMainNs, QLatin1StringView("c"))) {
                const QXmlStreamAttributes attributes = part.xml().attributes();
                const QStringView reference = attributes.value(QLatin1StringView("r"));
                const QString type = attributes.value(QLatin1StringView("t")).toString();
                const int index = reference.isEmpty() ? position : columnIndex(reference);
                if (index >= XlsxWorkbookService::kMaxColumns) {
                    throw FormatError(
                        QStringLiteral("Cell reference out of range: column %1").arg(index + 1));
                }
                ++position;
                bool sharedIndex = false;
                const QString text = cellText(part, type, sharedIndex);
                while (cells.size() <= index) {
                    cells.append(QString());
                }
                cells[index] = text;
                if (sharedIndex) {
                    row.sharedCells.push_back(index);
                }
            } else {
                part.skipElement();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        } else if (token == QXmlStreamReader::EndDocument) {
            throw FormatError(QStringLiteral("Malformed XML in the sheet: unexpected end"));
        }
    }
}

int rowNumber(PartReader& part, int previous) {
    const QString r = attribute(part.xml(), QLatin1StringView("r"));
    if (r.isEmpty()) {
        return previous + 1;
    }
    bool ok = false;
    const qint64 number = r.toLongLong(&ok);
    if (!ok || number < 1 || number > XlsxWorkbookService::kMaxRows) {
        throw FormatError(QStringLiteral("Row number out of range: %1").arg(r.left(32)));
    }
    return static_cast<int>(number);
}

}  // namespace

QString XlsxWorkbookService::columnLetters(int column) {
    QString letters;
    for (int j = column; j > 0; j = (j - 1) / 26) {
        letters.prepend(QChar(u'A' + (j - 1) % 26));
    }
    return letters;
}

QString XlsxWorkbookService::escape(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        switch (c) {
            case u'&':
                out += QLatin1String("&amp;");
                break;
            case u'<':
                out += QLatin1String("&lt;");
                break;
            case u'>':
                out += QLatin1String("&gt;");
                break;
            case u'"':
                out += QLatin1String("&quot;");
                break;
            case u'\'':
                out += QLatin1String("&apos;");
                break;
            default:
                if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') {
                    break;  // not allowed in XML 1.0
                }
                out += ch;
        }
    }
    return out;
}

std::vector<std::pair<QString, QByteArray>> XlsxWorkbookService::packageParts(
    const std::vector<XlsxSheet>& sheets) {
    const int n = static_cast<int>(sheets.size());
    std::vector<std::pair<QString, QByteArray>> parts;
    parts.emplace_back(QStringLiteral("[Content_Types].xml"), contentTypes(n));
    parts.emplace_back(QStringLiteral("_rels/.rels"), packageRelationships());
    parts.emplace_back(QStringLiteral("xl/workbook.xml"), workbook(sheets));
    parts.emplace_back(QStringLiteral("xl/_rels/workbook.xml.rels"), workbookRelationships(n));
    parts.emplace_back(QStringLiteral("xl/styles.xml"), styles());
    for (int i = 0; i < n; ++i) {
        parts.emplace_back(QStringLiteral("xl/worksheets/sheet%1.xml").arg(i + 1),
                           worksheet(sheets[static_cast<std::size_t>(i)]));
    }
    return parts;
}

void XlsxWorkbookService::writeWorkbook(const QString& file, const std::vector<XlsxSheet>& sheets) const {
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder)) {
        throw StateError(QStringLiteral("Cannot create the folder %1").arg(folder));
    }
    ZipWriter writer(file);
    for (auto& [name, bytes] : packageParts(sheets)) {
        writer.addBytes(name, std::move(bytes));
    }
    writer.commit();
}

namespace {

// The row elements of the sheet part in order; blank ones after the first are left out.
std::vector<RawRow> readRawRows(ZipReader& zip, const QString& path) {
    std::vector<RawRow> rows;
    PartReader part(zip, path);
    int count = 0;
    int number = 0;
    while (part.next() != QXmlStreamReader::EndDocument) {
        if (!part.isStart(kMainNs, QLatin1StringView("row"))) {
            continue;
        }
        if (++count > XlsxWorkbookService::kMaxRows) {
            throw FormatError(
                QStringLiteral("The sheet has more than %1 rows").arg(XlsxWorkbookService::kMaxRows));
        }
        number = rowNumber(part, number);
        if (number > XlsxWorkbookService::kMaxRows) {
            throw FormatError(QStringLiteral("Row number out of range: %1").arg(number));
        }
        RawRow row{number, {}, {}};
        readRow(part, row);
        if (rows.empty() || !row.blank()) {
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

struct SharedStrings {
    QStringList strings;
    std::exception_ptr error;
};

}  // namespace

XlsxSheetRows XlsxWorkbookService::readRows(const QString& file, const QString& sheetName) const {
    ZipReader zip(file);
    const QString path = sheetPath(zip, sheetName);
    if (!zip.contains(path)) {
        throw FormatError(QStringLiteral("Sheet not found"));
    }
    // The shared strings are read on a thread of their own while the sheet is read here, both counting
    // against the one budget of the archive.
    std::future<SharedStrings> shared;
    if (zip.contains(QStringLiteral("xl/sharedStrings.xml"))) {
        shared = std::async(std::launch::async, [file, limit = zip.inflateLimit(), budget = zip.budget()] {
            try {
                ZipReader other(file, limit, budget);
                return SharedStrings{readSharedStrings(other), nullptr};
            } catch (...) {
                return SharedStrings{{}, std::current_exception()};
            }
        });
    }
    std::vector<RawRow> raw;
    std::exception_ptr sheetError;
    try {
        raw = readRawRows(zip, path);
    } catch (...) {
        sheetError = std::current_exception();
    }
    const SharedStrings strings = shared.valid() ? shared.get() : SharedStrings{};
    if (sheetError) {
        std::rethrow_exception(sheetError);
    }
    if (strings.error) {
        std::rethrow_exception(strings.error);
    }

    XlsxSheetRows result;
    // Each header text once, at the place of its first column, read from its last column.
    std::vector<std::pair<QString, qsizetype>> columns;
    bool haveHeader = false;
    for (RawRow& row : raw) {
        for (const qsizetype cell : row.sharedCells) {
            bool ok = false;
            const int index = row.cells[cell].toInt(&ok);
            if (ok && index >= 0 && index < strings.strings.size()) {
                row.cells[cell] = strings.strings[index];
            }
        }
        const QStringList& cells = row.cells;
        if (!haveHeader) {
            haveHeader = true;
            for (qsizetype i = 0; i < cells.size(); ++i) {
                const QString key = cells[i].trimmed();
                if (key.isEmpty()) {
                    continue;
                }
                const qsizetype known = result.headers.indexOf(key);
                if (known < 0) {
                    result.headers.append(key);
                    columns.emplace_back(key, i);
                } else {
                    columns[static_cast<std::size_t>(known)].second = i;
                }
            }
            continue;
        }
        std::vector<std::pair<QString, QString>> values;
        values.reserve(columns.size());
        bool blank = true;
        for (const auto& [key, column] : columns) {
            values.emplace_back(key, column < cells.size() ? cells[column].trimmed() : QString());
            blank = blank && values.back().second.isEmpty();
        }
        if (!blank) {
            result.rows.push_back({row.number, ExcelRowValues(std::move(values))});
        }
    }
    return result;
}

}  // namespace tobrin
