/*
 * Builds the XML parts of an XLSX package and puts them into a zip archive. The small builders at
 * the top give the fixed parts, and appendRow with appendEscaped turns rows into sheet XML. Two
 * routes share them: packageParts returns all parts in memory, while the streaming writeWorkbook
 * sends each sheet through a SheetFileSink into a file and then hands that file to the ZipWriter.
 * The overload taking XlsxSheet wraps its rows as sources and goes the streaming way. Sheet
 * numbers start at 1 and must agree between the content types, the relationships, the workbook and
 * the part names.
 */
#include "features/excel/data/xlsx_workbook_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cstdio>
#include <memory>

#include "core/app_error.h"
#include "platform/zip/zip_archive.h"

// The writing half of the workbook service: the package parts and the sheets streamed into them.
namespace tobrin {

namespace {

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Sheets are listed as sheet1.xml up to the given count, the same numbering the part names use.
// The .rels parts need no Override, since the Default for their extension covers them.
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

// Reads only the names, so the streaming writer can pass sheets without rows. Sheet i gets i + 1
// both as sheetId and in its rId, and workbookRelationships must give that rId to the same sheet
// file.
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
    // The declaration at the top promises UTF-8, so the text built as a QString has to be
    // converted to just that.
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
    // The styles take the first id after those of the sheets, so none collides: with 3 sheets,
    // rId1 to rId3 are sheets and rId4 is the styles part.
    xml += "  <Relationship Id=\"rId" + QByteArray::number(sheets + 1) +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
           "Target=\"styles.xml\"/>\n"
           "</Relationships>\n";
    return xml;
}

// Holds a single cell format. The cells from appendRow carry no style attribute and so fall back
// to that format, index 0. The count attributes are written by hand and have to follow when an
// entry is added.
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

// A text as the content of an element or attribute, in UTF-8: the five escapes; a carriage return as a
// character reference (a parser would turn a bare one into a line feed); characters XML 1.0 does not
// allow (controls, U+FFFE, U+FFFF, a surrogate without its pair) as _xHHHH_, which spreadsheet programs
// read back as the character; and the underscore of a text that looks like such an escape as _x005F_,
// so that it reads back as itself.
void appendEscaped(QByteArray& out, QStringView text) {
    const qsizetype n = text.size();
    // A view need not end in a null character, so each look ahead below is checked against n
    // first.
    const char16_t* data = reinterpret_cast<const char16_t*>(text.utf16());
    const auto isHex = [](char16_t c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    const auto coded = [&out](char16_t c) {
        // Seven characters and the terminator snprintf adds; only the seven are appended. A 16-bit
        // unit never needs more than four hex digits, so the length is fixed: 0x0B gives _x000B_.
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "_x%04X_", static_cast<unsigned>(c));
        out.append(buffer, 7);
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = data[i];
        // Inside this switch, continue means the character has been written in its escaped form,
        // while leaving the switch falls to the line below it, which writes the character as it
        // is.
        if (c < 0x80) {
            switch (c) {
                case u'&':
                    out += "&amp;";
                    continue;
                case u'<':
                    out += "&lt;";
                    continue;
                case u'>':
                    out += "&gt;";
                    continue;
                case u'"':
                    out += "&quot;";
                    continue;
                case u'\'':
                    out += "&apos;";
                    continue;
                case u'\r':
                    out += "&#13;";
                    continue;
                case u'_':
                    // The pattern spans seven units, i to i + 6. Only its first underscore is
                    // replaced and the rest passes through the loop as usual: _x000D_ becomes
                    // _x005F_x000D_. The closing underscore is tested again in its turn, as it may
                    // open another such pattern.
                    if (i + 6 < n && data[i + 1] == u'x' && isHex(data[i + 2]) && isHex(data[i + 3]) &&
                        isHex(data[i + 4]) && isHex(data[i + 5]) && data[i + 6] == u'_') {
                        out += "_x005F_";
                        continue;
                    }
                    break;
                default:
                    // Tab and line feed are allowed in XML 1.0 and stay as they are; the carriage
                    // return has its own case above.
                    if (c < 0x20 && c != u'\t' && c != u'\n') {
                        coded(c);
                        continue;
                    }
            }
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes, the upper five bits and then the lower six: U+00E9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && data[i + 1] >= 0xDC00 && data[i + 1] <= 0xDFFF) {
            // Joins the two halves of a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600, written as F0 9F 98 80.
            const char32_t u = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (data[i + 1] - 0xDC00);
            // The low half is used up here; otherwise the next round would take it for a surrogate
            // without its pair and write it a second time, as _xDE00_.
            ++i;
            out += static_cast<char>(0xF0 | (u >> 18));
            out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) {
            // This range also contains the high halves of good pairs, so the pair test has to
            // stand before it.
            coded(c);
        } else {
            // Three bytes for the rest of the 16-bit range: U+20AC becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

// Fills the buffer from its end, since the last letter comes out first. The letters have no zero
// digit, hence j - 1 in both steps: 28 gives B, then (28 - 1) / 26 = 1 gives A, so "AB". Eight
// places hold the letters of the largest int; zero or less gives an empty text.
QByteArray columnLettersLatin1(int column) {
    char letters[8];
    int at = 8;
    for (int j = column; j > 0 && at > 0; j = (j - 1) / 26) {
        letters[--at] = static_cast<char>('A' + (j - 1) % 26);
    }
    return QByteArray(letters + at, 8 - at);
}

// Ends without a line feed because appendRow starts each row with one, as kWorksheetEnd does for
// the closing tags.
constexpr char kWorksheetStart[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">\n"
    "  <sheetData>";
constexpr char kWorksheetEnd[] = "\n  </sheetData>\n</worksheet>\n";

// Row k (from 1) of a worksheet, as its XML.
void appendRow(QByteArray& out, int k, const QStringList& row, std::vector<QByteArray>& letters) {
    const QByteArray r = QByteArray::number(k);
    out += "\n    <row r=\"";
    out += r;
    out += "\">";
    // An empty text still gets a cell, and an empty row still gets its row element, so neither
    // shifts what follows.
    for (qsizetype j = 0; j < row.size(); ++j) {
        // The letters are worked out once per column and kept by the caller from row to row; entry
        // j belongs to column j + 1. In row 3, j = 1 gives the reference B3.
        while (static_cast<qsizetype>(letters.size()) <= j) {
            letters.push_back(columnLettersLatin1(static_cast<int>(letters.size()) + 1));
        }
        out += "<c r=\"";
        out += letters[static_cast<std::size_t>(j)];
        out += r;
        out += "\" t=\"inlineStr\"><is><t>";
        appendEscaped(out, row[j]);
        out += "</t></is></c>";
    }
    out += "</row>";
}

// Holds the whole sheet in memory, for packageParts. SheetFileSink puts the same start, rows and
// end together in pieces, so a change to the sheet's frame has to reach both.
QByteArray worksheet(const XlsxSheet& sheet) {
    QByteArray xml = kWorksheetStart;
    std::vector<QByteArray> letters;
    for (std::size_t k = 0; k < sheet.rows.size(); ++k) {
        appendRow(xml, static_cast<int>(k + 1), sheet.rows[k], letters);
    }
    xml += kWorksheetEnd;
    return xml;
}

// The rows of one sheet streamed into a hidden file beside the workbook, in pieces, until the archive
// takes it; the file is removed when the sink ends.
class SheetFileSink final : public XlsxSheetSink {
  public:
    explicit SheetFileSink(const QString& path) : file_(path) {
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            throw StateError(QStringLiteral("Cannot write %1: %2").arg(path, file_.errorString()));
        }
        // The size is looked at only after a whole row has been added, so there is room for a row
        // running past the piece; a longer one just makes the buffer grow.
        buffer_.reserve(kPiece + 64 * 1024);
        buffer_ += kWorksheetStart;
    }
    // Closes first, because some platforms refuse to remove an open file. This also runs when an
    // exception unwinds writeWorkbook, so the piece files go then too.
    ~SheetFileSink() override {
        file_.close();
        QFile::remove(file_.fileName());
    }

    void addRow(const QStringList& cells) override {
        // Counted up before use, as rows in a sheet are numbered from 1.
        appendRow(buffer_, ++rows_, cells, letters_);
        if (buffer_.size() >= kPiece) {
            flush();
        }
    }
    // To be called once, after the last row: it closes the XML, and a row added later would stand
    // behind the end tag. The file's own flush pushes out what QFile still buffers, so that
    // reading by path finds the whole sheet and a late write error is still reported.
    void finish() {
        buffer_ += kWorksheetEnd;
        flush();
        if (!file_.flush()) {
            throw StateError(QStringLiteral("Cannot write %1: %2").arg(file_.fileName(), file_.errorString()));
        }
    }
    QString path() const { return file_.fileName(); }

  private:
    static constexpr qsizetype kPiece = 1024 * 1024;

    void flush() {
        // A short write counts as a failure, just like an error result. The buffer is emptied only
        // after success, so no bytes are written twice.
        if (file_.write(buffer_) != buffer_.size()) {
            throw StateError(QStringLiteral("Cannot write %1: %2").arg(file_.fileName(), file_.errorString()));
        }
        buffer_.clear();
    }

    QFile file_;
    QByteArray buffer_;
    int rows_ = 0;
    std::vector<QByteArray> letters_;
};

}  // namespace

// The same arithmetic as columnLettersLatin1, as a QString: 52 gives Z, then 51 / 26 = 1 gives A,
// so "AZ". Zero or less gives an empty text.
QString XlsxWorkbookService::columnLetters(int column) {
    QString letters;
    for (int j = column; j > 0; j = (j - 1) / 26) {
        letters.prepend(QChar(u'A' + (j - 1) % 26));
    }
    return letters;
}

// The way through UTF-8 and back loses nothing, since appendEscaped has already replaced
// surrogates without a pair. The reserved size is only a starting guess.
QString XlsxWorkbookService::escape(const QString& text) {
    QByteArray out;
    out.reserve(text.size() + 8);
    appendEscaped(out, text);
    return QString::fromUtf8(out);
}

// The order and names of the parts are repeated in the streaming writeWorkbook; the two lists have
// to be changed together.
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
    std::vector<XlsxSheetSource> sources;
    sources.reserve(sheets.size());
    for (const XlsxSheet& sheet : sheets) {
        // The rows are captured by reference, not copied. That holds because the sources are used
        // up by the call below, while the caller's sheets still exist.
        sources.push_back({sheet.name, [&sheet](XlsxSheetSink& sink) {
                               for (const QStringList& row : sheet.rows) {
                                   sink.addRow(row);
                               }
                           }});
    }
    writeWorkbook(file, sources);
}

void XlsxWorkbookService::writeWorkbook(const QString& file, const std::vector<XlsxSheetSource>& sheets) const {
    const QFileInfo target(file);
    const QString folder = target.absolutePath();
    // Comes first because the sheet files are created in this folder as well; mkpath also succeeds
    // when the folder is already there.
    if (!QDir().mkpath(folder)) {
        throw StateError(QStringLiteral("Cannot create the folder %1").arg(folder));
    }
    std::vector<XlsxSheet> names;
    names.reserve(sheets.size());
    for (const XlsxSheetSource& sheet : sheets) {
        names.push_back({sheet.name, {}});
    }
    const int n = static_cast<int>(sheets.size());
    // Each sheet streamed into a hidden file beside the workbook, then deflated into the archive from
    // there: no sheet is ever held whole. A fast deflate level: the parts are plain XML.
    std::vector<std::unique_ptr<SheetFileSink>> sinks;
    // The random number keeps two writes of the same workbook from sharing sheet files. For
    // list.xlsx the first one is named .list.xlsx.<hex number>.sheet1.part.
    const QString stem = folder + QStringLiteral("/.") + target.fileName() + QLatin1Char('.') +
                         QString::number(QRandomGenerator::system()->generate64(), 16);
    for (int i = 0; i < n; ++i) {
        sinks.push_back(std::make_unique<SheetFileSink>(stem + QStringLiteral(".sheet%1.part").arg(i + 1)));
        // The source must hand over all its rows before it returns, as finish closes the sheet
        // right after. An exception from it leaves before the ZipWriter is created.
        sheets[static_cast<std::size_t>(i)].rows(*sinks.back());
        sinks.back()->finish();
    }
    // Declared after the sinks and so destroyed before them: the sheet files exist for as long as
    // the writer does.
    ZipWriter writer(file, DiskIo::system(), kDeflateLevel);
    writer.addBytes(QStringLiteral("[Content_Types].xml"), contentTypes(n));
    writer.addBytes(QStringLiteral("_rels/.rels"), packageRelationships());
    writer.addBytes(QStringLiteral("xl/workbook.xml"), workbook(names));
    writer.addBytes(QStringLiteral("xl/_rels/workbook.xml.rels"), workbookRelationships(n));
    writer.addBytes(QStringLiteral("xl/styles.xml"), styles());
    for (int i = 0; i < n; ++i) {
        writer.addFile(QStringLiteral("xl/worksheets/sheet%1.xml").arg(i + 1), sinks[static_cast<std::size_t>(i)]->path());
    }
    // Reached only when every sheet and part was added without an exception. The sheet files are
    // removed after this, when the sinks go out of scope.
    writer.commit();
}

}  // namespace tobrin
