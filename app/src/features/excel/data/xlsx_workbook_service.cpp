#include "features/excel/data/xlsx_workbook_service.h"

#include <QDir>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QTime>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>

#include "core/app_error.h"
#include "platform/zip/zip_archive.h"

namespace tobrin {

namespace {

const QString kMainNs = QStringLiteral("http://schemas.openxmlformats.org/spreadsheetml/2006/main");
const QString kRelationshipsNs =
    QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
const QString kStrictMainNs = QStringLiteral("http://purl.oclc.org/ooxml/spreadsheetml/main");
const QString kStrictRelationshipsNs = QStringLiteral("http://purl.oclc.org/ooxml/officeDocument/relationships");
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

// A text as the content of an element or attribute, in UTF-8: the five escapes; a carriage return as a
// character reference (a parser would turn a bare one into a line feed); characters XML 1.0 does not
// allow (controls, U+FFFE, U+FFFF, a surrogate without its pair) as _xHHHH_, which spreadsheet programs
// read back as the character; and the underscore of a text that looks like such an escape as _x005F_,
// so that it reads back as itself.
void appendEscaped(QByteArray& out, QStringView text) {
    const qsizetype n = text.size();
    const char16_t* data = reinterpret_cast<const char16_t*>(text.utf16());
    const auto isHex = [](char16_t c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    const auto coded = [&out](char16_t c) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "_x%04X_", static_cast<unsigned>(c));
        out.append(buffer, 7);
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = data[i];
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
                    if (i + 6 < n && data[i + 1] == u'x' && isHex(data[i + 2]) && isHex(data[i + 3]) &&
                        isHex(data[i + 4]) && isHex(data[i + 5]) && data[i + 6] == u'_') {
                        out += "_x005F_";
                        continue;
                    }
                    break;
                default:
                    if (c < 0x20 && c != u'\t' && c != u'\n') {
                        coded(c);
                        continue;
                    }
            }
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && data[i + 1] >= 0xDC00 && data[i + 1] <= 0xDFFF) {
            const char32_t u = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (data[i + 1] - 0xDC00);
            ++i;
            out += static_cast<char>(0xF0 | (u >> 18));
            out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) {
            coded(c);
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

QByteArray columnLettersLatin1(int column) {
    char letters[8];
    int at = 8;
    for (int j = column; j > 0 && at > 0; j = (j - 1) / 26) {
        letters[--at] = static_cast<char>('A' + (j - 1) % 26);
    }
    return QByteArray(letters + at, 8 - at);
}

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
    for (qsizetype j = 0; j < row.size(); ++j) {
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
        buffer_.reserve(kPiece + 64 * 1024);
        buffer_ += kWorksheetStart;
    }
    ~SheetFileSink() override {
        file_.close();
        QFile::remove(file_.fileName());
    }

    void addRow(const QStringList& cells) override {
        appendRow(buffer_, ++rows_, cells, letters_);
        if (buffer_.size() >= kPiece) {
            flush();
        }
    }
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

// --- reading -----------------------------------------------------------------------------------------

// The namespaces of the spreadsheet elements: the transitional form and the strict one.
bool isMainNs(QStringView ns) {
    return ns == kMainNs || ns == kStrictMainNs;
}
bool isRelationshipsNs(QStringView ns) {
    return ns == kRelationshipsNs || ns == kStrictRelationshipsNs;
}

// Looks at the raw bytes of a part before the XML reader sees them, so that what the reader would hold
// or repeat is refused first: a run of text or an attribute value longer than a cell can hold, and an
// element with more attributes than any spreadsheet part uses (the reader checks each attribute
// against all earlier ones of its element: many of them would take quadratic time). Linear in the bytes.
class RawXmlGuard {
  public:
    static constexpr qsizetype kMaxRun = 4 * 1024 * 1024;
    static constexpr int kMaxAttributes = 1024;

    explicit RawXmlGuard(QString part) : part_(std::move(part)) {}

    void scan(const QByteArray& piece) {
        const char* data = piece.constData();
        const qsizetype size = piece.size();
        for (qsizetype i = 0; i < size; ++i) {
            // Runs of text and of quoted values are skipped at once: only markup is looked at byte by byte.
            if (state_ == State::text || state_ == State::quoted) {
                const char wanted = state_ == State::text ? '<' : quote_;
                const void* found = std::memchr(data + i, wanted, static_cast<std::size_t>(size - i));
                const qsizetype at = found == nullptr ? size : static_cast<const char*>(found) - data;
                run_ += at - i;
                if (run_ > kMaxRun) {
                    throw FormatError(QStringLiteral("A text in %1 is longer than a cell can hold").arg(part_));
                }
                if (at == size) {
                    if (at > i) {
                        last_[0] = at - i >= 2 ? data[at - 2] : last_[1];
                        last_[1] = data[at - 1];
                    }
                    return;
                }
                i = at;
            }
            const char ch = data[i];
            ++run_;
            switch (state_) {
                case State::text:
                    if (ch == '<') {
                        state_ = State::tagStart;
                        run_ = 0;
                    }
                    break;
                case State::tagStart:
                    state_ = ch == '!' ? State::bang : ch == '?' ? State::instruction : State::tag;
                    if (state_ == State::tag) {
                        attributes_ = 0;
                        tagByte(ch);
                    }
                    break;
                case State::bang:
                    state_ = ch == '-' ? State::comment : ch == '[' ? State::cdata : State::tag;
                    attributes_ = 0;
                    break;
                case State::comment:
                    if (ch == '>' && last_[0] == '-' && last_[1] == '-') {
                        endMarkup();
                    }
                    break;
                case State::cdata:
                    if (ch == '>' && last_[0] == ']' && last_[1] == ']') {
                        endMarkup();
                    }
                    break;
                case State::instruction:
                    if (ch == '>' && last_[1] == '?') {
                        endMarkup();
                    }
                    break;
                case State::tag:
                    tagByte(ch);
                    break;
                case State::quoted:
                    if (ch == quote_) {
                        state_ = State::tag;
                    }
                    break;
            }
            last_[0] = last_[1];
            last_[1] = ch;
            if (run_ > kMaxRun) {
                throw FormatError(QStringLiteral("A text in %1 is longer than a cell can hold").arg(part_));
            }
        }
    }

  private:
    enum class State { text, tagStart, bang, comment, cdata, instruction, tag, quoted };

    void tagByte(char ch) {
        if (ch == '"' || ch == '\'') {
            state_ = State::quoted;
            quote_ = ch;
        } else if (ch == '=') {
            if (++attributes_ > kMaxAttributes) {
                throw FormatError(QStringLiteral("An element in %1 has more than %2 attributes")
                                      .arg(part_)
                                      .arg(kMaxAttributes));
            }
        } else if (ch == '>') {
            endMarkup();
        }
    }
    void endMarkup() {
        state_ = State::text;
        run_ = 0;
    }

    QString part_;
    State state_ = State::text;
    char quote_ = '"';
    char last_[2] = {0, 0};
    int attributes_ = 0;
    qsizetype run_ = 0;
};

// One part of the package parsed as it is inflated: the XML reader is fed piece by piece, so no part is
// ever held whole. A document type declaration, malformed XML, elements nested deeper than any
// spreadsheet part needs and what RawXmlGuard refuses end the read with FormatError.
class PartReader {
  public:
    static constexpr int kMaxDepth = 64;

    PartReader(ZipReader& zip, const QString& name) : entry_(zip.open(name)), name_(name), guard_(name) {}

    // The next token; EndDocument at the end.
    QXmlStreamReader::TokenType next() {
        for (;;) {
            const QXmlStreamReader::TokenType token = xml_.readNext();
            if (token == QXmlStreamReader::StartElement) {
                if (++depth_ > kMaxDepth) {
                    throw FormatError(QStringLiteral("The XML in %1 is nested more than %2 levels deep")
                                          .arg(name_)
                                          .arg(kMaxDepth));
                }
                return token;
            }
            if (token == QXmlStreamReader::EndElement) {
                --depth_;
                return token;
            }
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
            guard_.scan(piece);
            xml_.addData(piece);
        }
    }

    bool isStart(QLatin1StringView local) const {
        return xml_.tokenType() == QXmlStreamReader::StartElement && xml_.name() == local &&
               isMainNs(xml_.namespaceUri());
    }
    bool isStart(const QString& ns, QLatin1StringView local) const {
        return xml_.tokenType() == QXmlStreamReader::StartElement && xml_.name() == local &&
               xml_.namespaceUri() == ns;
    }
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
                if (isStart(QLatin1StringView("t"))) {
                    text += elementText();
                } else if (isStart(QLatin1StringView("rPh"))) {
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
        return XlsxWorkbookService::unescapeText(text);
    }

    void skipElement() {
        for (int depth = 1; depth > 0;) {
            const QXmlStreamReader::TokenType token = next();
            if (token == QXmlStreamReader::StartElement) {
                ++depth;
            } else if (token == QXmlStreamReader::EndElement) {
                --depth;
            } else if (token == QXmlStreamReader::EndDocument) {
                fail();
            }
        }
    }

  private:
    [[noreturn]] void fail() {
        const QString reason =
            xml_.hasError() ? xml_.errorString() : QStringLiteral("unexpected end of the part");
        throw FormatError(
            QStringLiteral("Malformed XML in %1: %2 (line %3)").arg(name_, reason).arg(xml_.lineNumber()));
    }

    std::unique_ptr<ZipReader::Entry> entry_;
    QString name_;
    RawXmlGuard guard_;
    QXmlStreamReader xml_;
    int depth_ = 0;
};

QString attribute(const QXmlStreamReader& xml, QLatin1StringView name) {
    return xml.attributes().value(QString(), name).toString();
}

// What the workbook part says: the chosen sheet's relation id and whether dates count from 1904.
struct WorkbookInfo {
    std::optional<std::optional<QString>> sheetId;  // the sheet's r:id, when a sheet was found
    bool date1904 = false;
};

WorkbookInfo readWorkbook(ZipReader& zip, const QString& sheetName) {
    WorkbookInfo info;
    PartReader part(zip, QStringLiteral("xl/workbook.xml"));
    while (part.next() != QXmlStreamReader::EndDocument) {
        if (part.isStart(QLatin1StringView("workbookPr"))) {
            const QString value = attribute(part.xml(), QLatin1StringView("date1904"));
            info.date1904 = value == QLatin1String("1") || value == QLatin1String("true");
            continue;
        }
        if (!part.isStart(QLatin1StringView("sheet"))) {
            continue;
        }
        std::optional<QString> id;
        for (const QXmlStreamAttribute& a : part.xml().attributes()) {
            if (a.name() == QLatin1String("id") && isRelationshipsNs(a.namespaceUri())) {
                id = a.value().toString();
            }
        }
        if (attribute(part.xml(), QLatin1StringView("name")) == sheetName) {
            info.sheetId = id;
            break;
        }
        if (!info.sheetId) {
            info.sheetId = id;
        }
    }
    return info;
}

QString sheetPath(ZipReader& zip, const WorkbookInfo& workbook) {
    const QString fallback = QStringLiteral("xl/worksheets/sheet1.xml");
    if (!workbook.sheetId || !*workbook.sheetId) {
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
                attribute(part.xml(), QLatin1StringView("Id")) == **workbook.sheetId) {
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

// --- cell formats ------------------------------------------------------------------------------------

// How a number is shown by its cell's style: as a date, a time or both, padded with zeros, or plain.
struct NumberFormat {
    bool date = false;
    bool time = false;
    bool seconds = false;
    int zeroPad = 0;  // a format of only zeros ("000000000000"): the digits it shows at least
};

// The format code with quoted texts, escaped characters and bracketed parts removed, first section only.
QString formatTokens(const QString& code) {
    QString out;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar ch = code[i];
        if (ch == QLatin1Char(';')) {
            break;
        }
        if (ch == QLatin1Char('"')) {
            const qsizetype end = code.indexOf(QLatin1Char('"'), i + 1);
            i = end < 0 ? code.size() : end;
        } else if (ch == QLatin1Char('\\') || ch == QLatin1Char('_') || ch == QLatin1Char('*')) {
            ++i;
        } else if (ch == QLatin1Char('[')) {
            const qsizetype end = code.indexOf(QLatin1Char(']'), i + 1);
            const QString inner = code.mid(i + 1, end < 0 ? -1 : end - i - 1).toLower();
            // Elapsed hours, minutes and seconds ([h]:mm) still show a time.
            if (inner == QLatin1String("h") || inner == QLatin1String("hh") || inner == QLatin1String("m") ||
                inner == QLatin1String("mm") || inner == QLatin1String("s") || inner == QLatin1String("ss")) {
                out += inner;
            }
            i = end < 0 ? code.size() : end;
        } else {
            out += ch.toLower();
        }
    }
    return out;
}

NumberFormat numberFormat(int id, const QString& code) {
    NumberFormat format;
    if (code.isEmpty()) {
        format.date = (id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 36) || (id >= 50 && id <= 58);
        format.time = (id >= 18 && id <= 22) || (id >= 45 && id <= 47);
        format.seconds = id == 19 || id == 21 || id == 45 || id == 46 || id == 47;
        return format;
    }
    const QString tokens = formatTokens(code);
    if (!tokens.isEmpty() && tokens.count(QLatin1Char('0')) == tokens.size()) {
        format.zeroPad = static_cast<int>(std::min<qsizetype>(tokens.size(), 32));
        return format;
    }
    const bool day = tokens.contains(QLatin1Char('d')) || tokens.contains(QLatin1Char('y'));
    format.time = tokens.contains(QLatin1Char('h')) || tokens.contains(QLatin1Char('s'));
    format.seconds = tokens.contains(QLatin1Char('s'));
    // An "m" alone is a month ("mmm yyyy" has its y; "mmmm" alone still names one).
    format.date = day || (!format.time && tokens.contains(QLatin1Char('m')) &&
                          !tokens.contains(QLatin1Char('0')) && !tokens.contains(QLatin1Char('#')));
    return format;
}

// The number format of each cell style index (cellXfs), from the style sheet; styles past the first
// 65,536 (more than any program writes) show plain numbers.
std::vector<NumberFormat> readStyles(ZipReader& zip) {
    std::vector<NumberFormat> styles;
    const QString name = QStringLiteral("xl/styles.xml");
    if (!zip.contains(name)) {
        return styles;
    }
    QHash<int, QString> codes;
    PartReader part(zip, name);
    bool inCellXfs = false;
    int depth = 0;
    int cellXfsDepth = -1;
    for (;;) {
        const QXmlStreamReader::TokenType token = part.next();
        if (token == QXmlStreamReader::EndDocument) {
            break;
        }
        if (token == QXmlStreamReader::EndElement) {
            if (--depth == cellXfsDepth) {
                inCellXfs = false;
                cellXfsDepth = -1;
            }
            continue;
        }
        if (token != QXmlStreamReader::StartElement) {
            continue;
        }
        ++depth;
        if (part.isStart(QLatin1StringView("numFmt")) && codes.size() < 65'536) {
            bool ok = false;
            const int id = attribute(part.xml(), QLatin1StringView("numFmtId")).toInt(&ok);
            if (ok) {
                codes.insert(id, attribute(part.xml(), QLatin1StringView("formatCode")));
            }
        } else if (part.isStart(QLatin1StringView("cellXfs"))) {
            inCellXfs = true;
            cellXfsDepth = depth - 1;
        } else if (inCellXfs && depth == cellXfsDepth + 2 && part.isStart(QLatin1StringView("xf")) &&
                   styles.size() < 65'536) {
            const int id = attribute(part.xml(), QLatin1StringView("numFmtId")).toInt();
            styles.push_back(numberFormat(id, codes.value(id)));
        }
    }
    return styles;
}

struct CellContext {
    const std::vector<NumberFormat>* styles = nullptr;
    bool date1904 = false;
};

// A number as people read it: an integer without exponent or ".0", any other number as the shortest
// decimal text that reads back as the same number. Digits written out in full are kept as they are, so
// long numbers (an INN, a phone) never lose one. Text that is no number is returned unchanged.
QString plainNumber(const QString& text) {
    const QString value = text.trimmed();
    if (value.isEmpty()) {
        return text;
    }
    qsizetype i = value[0] == QLatin1Char('-') || value[0] == QLatin1Char('+') ? 1 : 0;
    bool digitsOnly = i < value.size();
    for (qsizetype k = i; k < value.size() && digitsOnly; ++k) {
        digitsOnly = value[k] >= QLatin1Char('0') && value[k] <= QLatin1Char('9');
    }
    if (digitsOnly) {
        qsizetype first = i;
        while (first < value.size() && value[first] == QLatin1Char('0')) {
            ++first;
        }
        if (first == value.size()) {
            return QStringLiteral("0");
        }
        const QString digits = value.mid(first);
        return value[0] == QLatin1Char('-') ? QLatin1Char('-') + digits : digits;
    }
    const QByteArray latin = value.toLatin1();
    double number = 0;
    const char* begin = latin.constData() + (latin.startsWith('+') ? 1 : 0);
    const auto [end, error] = std::from_chars(begin, latin.constData() + latin.size(), number);
    if (error != std::errc() || end != latin.constData() + latin.size() || !std::isfinite(number)) {
        return text;
    }
    if (number == 0) {
        return QStringLiteral("0");
    }
    char buffer[400];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
    if (written.ec != std::errc()) {
        return text;
    }
    return QString::fromLatin1(buffer, written.ptr - buffer);
}

// A date serial shown in the interface's way: "dd.MM.yyyy", with "HH:mm" (and ":ss") for a format with
// a time; a time format alone gives the time only. Serials outside 1900..9999 stay numbers.
std::optional<QString> dateText(double serial, const NumberFormat& format, bool date1904) {
    if (!std::isfinite(serial) || serial < 0 || serial >= 2'958'466) {
        return std::nullopt;
    }
    qint64 days = static_cast<qint64>(std::floor(serial));
    qint64 secondsOfDay = std::llround((serial - static_cast<double>(days)) * 86'400.0);
    if (secondsOfDay >= 86'400) {
        ++days;
        secondsOfDay -= 86'400;
    }
    // Serial 60 is the 29th of February 1900, a day that never was; the days before it count from the
    // 31st of December 1899.
    const QDate epoch = date1904 ? QDate(1904, 1, 1) : days < 60 ? QDate(1899, 12, 31) : QDate(1899, 12, 30);
    const QDate date = epoch.addDays(days);
    const QTime time = QTime(0, 0).addSecs(static_cast<int>(secondsOfDay));
    const QString timeText = time.toString(format.seconds ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
    if (!format.date) {
        return timeText;
    }
    const QString dateText = date.toString(QStringLiteral("dd.MM.yyyy"));
    return format.time ? dateText + QLatin1Char(' ') + timeText : dateText;
}

QString numberCellText(const QString& value, int style, const CellContext& context) {
    const NumberFormat format =
        style >= 0 && context.styles != nullptr && static_cast<std::size_t>(style) < context.styles->size()
            ? (*context.styles)[static_cast<std::size_t>(style)]
            : NumberFormat{};
    if (format.date || format.time) {
        bool ok = false;
        const double serial = value.trimmed().toDouble(&ok);
        if (ok) {
            if (auto text = dateText(serial, format, context.date1904)) {
                return *text;
            }
        }
    }
    QString text = plainNumber(value);
    if (format.zeroPad > 0 && !text.isEmpty() && text.size() < format.zeroPad &&
        std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); })) {
        text = QString(format.zeroPad - text.size(), QLatin1Char('0')) + text;
    }
    return text;
}

// A date written as ISO text (cells of type "d") in the interface's way.
QString isoDateCellText(const QString& value) {
    const QDateTime moment = QDateTime::fromString(value.trimmed(), Qt::ISODate);
    if (moment.isValid()) {
        return moment.time() == QTime(0, 0) ? moment.date().toString(QStringLiteral("dd.MM.yyyy"))
                                            : moment.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    }
    const QDate date = QDate::fromString(value.trimmed(), Qt::ISODate);
    return date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : value;
}

// A cell reference's column (0 for A) and, when it has digits, its row; out-of-range references fail.
int columnIndex(QStringView reference, int* rowOut = nullptr) {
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
    if (rowOut != nullptr) {
        *rowOut = static_cast<int>(row);
    }
    return column == 0 ? 0 : static_cast<int>(column - 1);
}

// The cell's text; a shared string's index stays as it is written, marked in `sharedIndex`.
QString cellText(PartReader& part, QStringView type, int style, const CellContext& context, bool& sharedIndex) {
    if (type == QLatin1String("inlineStr")) {
        return part.runText();
    }
    std::optional<QString> value;
    for (int depth = 1; depth > 0;) {
        const QXmlStreamReader::TokenType token = part.next();
        if (token == QXmlStreamReader::StartElement) {
            if (depth == 1 && !value && part.isStart(QLatin1StringView("v"))) {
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
    if (type.isEmpty() || type == QLatin1String("n")) {
        return numberCellText(text, style, context);
    }
    if (type == QLatin1String("d")) {
        return isoDateCellText(text);
    }
    if (type == QLatin1String("str")) {
        return XlsxWorkbookService::unescapeText(text);
    }
    return text;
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
    QByteArray out;
    out.reserve(text.size() + 8);
    appendEscaped(out, text);
    return QString::fromUtf8(out);
}

QString XlsxWorkbookService::unescapeText(const QString& text) {
    if (!text.contains(QLatin1String("_x"))) {
        return text;
    }
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('_') && i + 6 < text.size() && text[i + 1] == QLatin1Char('x') &&
            text[i + 6] == QLatin1Char('_')) {
            bool ok = false;
            const uint code = QStringView(text).mid(i + 2, 4).toUInt(&ok, 16);
            if (ok) {
                out += QChar(static_cast<char16_t>(code));
                i += 6;
                continue;
            }
        }
        out += text[i];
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
    std::vector<XlsxSheetSource> sources;
    sources.reserve(sheets.size());
    for (const XlsxSheet& sheet : sheets) {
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
    const QString stem = folder + QStringLiteral("/.") + target.fileName() + QLatin1Char('.') +
                         QString::number(QRandomGenerator::system()->generate64(), 16);
    for (int i = 0; i < n; ++i) {
        sinks.push_back(std::make_unique<SheetFileSink>(stem + QStringLiteral(".sheet%1.part").arg(i + 1)));
        sheets[static_cast<std::size_t>(i)].rows(*sinks.back());
        sinks.back()->finish();
    }
    ZipWriter writer(file, DiskIo::system(), kDeflateLevel);
    writer.addBytes(QStringLiteral("[Content_Types].xml"), contentTypes(n));
    writer.addBytes(QStringLiteral("_rels/.rels"), packageRelationships());
    writer.addBytes(QStringLiteral("xl/workbook.xml"), workbook(names));
    writer.addBytes(QStringLiteral("xl/_rels/workbook.xml.rels"), workbookRelationships(n));
    writer.addBytes(QStringLiteral("xl/styles.xml"), styles());
    for (int i = 0; i < n; ++i) {
        writer.addFile(QStringLiteral("xl/worksheets/sheet%1.xml").arg(i + 1), sinks[static_cast<std::size_t>(i)]->path());
    }
    writer.commit();
}

namespace {

// The shared strings as a thread of their own reads them: the sheet's reader waits only for the few
// it needs early (the header's) and takes the rest when both are done.
class SharedStringTable {
  public:
    void append(QString text) {
        const std::lock_guard lock(mutex_);
        strings_.append(std::move(text));
        if (waiting_) {
            changed_.notify_all();
        }
    }
    void finish(std::exception_ptr error) {
        const std::lock_guard lock(mutex_);
        done_ = true;
        error_ = std::move(error);
        changed_.notify_all();
    }
    // The string at `index` once it is read; none when the table ends before it.
    std::optional<QString> waitFor(qsizetype index) {
        std::unique_lock lock(mutex_);
        waiting_ = true;
        changed_.wait(lock, [&] { return done_ || strings_.size() > index; });
        waiting_ = false;
        if (error_) {
            std::rethrow_exception(error_);
        }
        return index < strings_.size() ? std::optional<QString>(strings_[index]) : std::nullopt;
    }
    // After the reading thread has ended.
    const QStringList& strings() const { return strings_; }
    std::exception_ptr error() const { return error_; }

    std::atomic<bool> cancelled{false};

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    QStringList strings_;
    bool done_ = false;
    bool waiting_ = false;
    std::exception_ptr error_;
};

void readSharedStrings(ZipReader& zip, SharedStringTable& table) {
    PartReader part(zip, QStringLiteral("xl/sharedStrings.xml"));
    while (part.next() != QXmlStreamReader::EndDocument) {
        if (table.cancelled.load(std::memory_order_relaxed)) {
            return;
        }
        if (part.isStart(QLatin1StringView("si"))) {
            table.append(part.runText());
        }
    }
}

// One kept data row: its number, the texts of the kept columns, which of them are shared-string
// indexes, and whether a header column that is not kept holds something (then the row is no blank).
struct KeptRow {
    int number = 0;
    std::vector<QString> cells;
    std::vector<char> shared;
    bool otherFilled = false;

    bool blank() const {
        return !otherFilled && std::all_of(cells.begin(), cells.end(), [](const QString& c) { return c.isEmpty(); }) &&
               std::none_of(shared.begin(), shared.end(), [](char s) { return s != 0; });
    }
};

struct MergedRange {
    int firstRow, firstColumn, lastRow, lastColumn;
};

// Reads the cells of the row element just started; `cell` gets each cell's column, text and whether
// the text is a shared-string index. Cells in columns for which `wanted` is false are skipped unread.
template <typename Wanted, typename Cell>
void readRowCells(PartReader& part, const CellContext& context, Wanted&& wanted, Cell&& cell) {
    int position = 0;
    for (int depth = 1; depth > 0;) {
        const QXmlStreamReader::TokenType token = part.next();
        if (token == QXmlStreamReader::StartElement) {
            if (depth == 1 && part.isStart(QLatin1StringView("c"))) {
                const QXmlStreamAttributes attributes = part.xml().attributes();
                const QStringView reference = attributes.value(QLatin1StringView("r"));
                const int index = reference.isEmpty() ? position : columnIndex(reference);
                if (index >= XlsxWorkbookService::kMaxColumns) {
                    throw FormatError(
                        QStringLiteral("Cell reference out of range: column %1").arg(index + 1));
                }
                position = index + 1;
                if (!wanted(index)) {
                    part.skipElement();
                    continue;
                }
                const QStringView style = attributes.value(QLatin1StringView("s"));
                bool sharedIndex = false;
                const QString text =
                    cellText(part, attributes.value(QLatin1StringView("t")),
                             style.isEmpty() ? -1 : style.toInt(), context, sharedIndex);
                cell(index, text, sharedIndex);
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

std::optional<MergedRange> mergedRange(const QString& reference) {
    const qsizetype colon = reference.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        return std::nullopt;
    }
    MergedRange range{};
    range.firstColumn = columnIndex(QStringView(reference).left(colon), &range.firstRow);
    range.lastColumn = columnIndex(QStringView(reference).mid(colon + 1), &range.lastRow);
    if (range.firstRow < 1 || range.lastRow < range.firstRow || range.lastColumn < range.firstColumn) {
        return std::nullopt;
    }
    return range;
}

// What a sheet's reading keeps: the header, the kept rows and the merged ranges.
struct SheetRead {
    QStringList headers;                      // each non-empty header text once, in column order
    std::vector<std::pair<int, int>> keptColumns;   // (column, slot) of each kept header column, by column
    QStringList slotKeys;                     // the key of each slot
    std::vector<KeptRow> rows;
    std::vector<MergedRange> merges;
    int headerNumber = 0;
};

// Reads the sheet part row by row, keeping of each data row only the columns whose header is in
// `keep` (every header column when `keep` is empty): memory follows what is kept, not what the file
// declares.
SheetRead readSheet(ZipReader& zip, const QString& path, const QStringList& keep, const CellContext& context,
                    SharedStringTable* shared) {
    SheetRead sheet;
    PartReader part(zip, path);
    int count = 0;
    int number = 0;
    bool haveHeader = false;
    std::vector<int> slotOfColumn;     // by header column: the slot, or -1
    std::vector<char> headerColumn;    // by header column: a non-empty header text stands there
    while (part.next() != QXmlStreamReader::EndDocument) {
        if (part.isStart(QLatin1StringView("mergeCell"))) {
            if (sheet.merges.size() >= static_cast<std::size_t>(XlsxWorkbookService::kMaxRows)) {
                throw FormatError(QStringLiteral("The sheet has more than %1 merged ranges")
                                      .arg(XlsxWorkbookService::kMaxRows));
            }
            if (auto range = mergedRange(attribute(part.xml(), QLatin1StringView("ref")))) {
                sheet.merges.push_back(*range);
            }
            continue;
        }
        if (!part.isStart(QLatin1StringView("row"))) {
            continue;
        }
        if (++count > XlsxWorkbookService::kMaxRows) {
            throw FormatError(
                QStringLiteral("The sheet has more than %1 rows").arg(XlsxWorkbookService::kMaxRows));
        }
        number = rowNumber(part, number);
        if (!haveHeader) {
            haveHeader = true;
            sheet.headerNumber = number;
            std::vector<std::pair<int, QString>> cells;
            readRowCells(
                part, context, [](int) { return true; },
                [&](int index, const QString& text, bool sharedIndex) {
                    QString value = text;
                    if (sharedIndex && shared != nullptr) {
                        bool ok = false;
                        const int at = text.toInt(&ok);
                        if (ok && at >= 0) {
                            value = shared->waitFor(at).value_or(text);
                        }
                    }
                    cells.emplace_back(index, value.trimmed());
                });
            // Each header text once, at the place of its first column, read from its last column.
            std::stable_sort(cells.begin(), cells.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            QHash<QString, int> lastColumn;
            for (const auto& [index, key] : cells) {
                if (key.isEmpty()) {
                    continue;
                }
                if (!lastColumn.contains(key)) {
                    sheet.headers.append(key);
                }
                lastColumn.insert(key, index);
            }
            const int width = cells.empty() ? 0 : cells.back().first + 1;
            slotOfColumn.assign(static_cast<std::size_t>(width), -1);
            headerColumn.assign(static_cast<std::size_t>(width), 0);
            for (const QString& key : std::as_const(sheet.headers)) {
                const int column = lastColumn.value(key);
                headerColumn[static_cast<std::size_t>(column)] = 1;
                if (keep.isEmpty() || keep.contains(key)) {
                    sheet.keptColumns.emplace_back(column, static_cast<int>(sheet.slotKeys.size()));
                    slotOfColumn[static_cast<std::size_t>(column)] = static_cast<int>(sheet.slotKeys.size());
                    sheet.slotKeys.append(key);
                }
            }
            std::sort(sheet.keptColumns.begin(), sheet.keptColumns.end());
            continue;
        }
        KeptRow row;
        row.number = number;
        row.cells.resize(static_cast<std::size_t>(sheet.slotKeys.size()));
        row.shared.assign(static_cast<std::size_t>(sheet.slotKeys.size()), 0);
        readRowCells(
            part, context,
            [&](int index) {
                return index < static_cast<int>(headerColumn.size()) &&
                       headerColumn[static_cast<std::size_t>(index)] != 0;
            },
            [&](int index, const QString& text, bool sharedIndex) {
                const int slot = slotOfColumn[static_cast<std::size_t>(index)];
                if (slot < 0) {
                    // A shared string in a column not kept counts as a value.
                    row.otherFilled = row.otherFilled || sharedIndex || !text.trimmed().isEmpty();
                    return;
                }
                row.cells[static_cast<std::size_t>(slot)] = text;
                row.shared[static_cast<std::size_t>(slot)] = sharedIndex ? 1 : 0;
            });
        // Blank rows are left out here already; merged ranges fill only rows that are kept.
        if (!row.blank()) {
            sheet.rows.push_back(std::move(row));
        }
    }
    return sheet;
}

// Every kept cell that a merged range covers takes the value of the range's first cell, as a
// spreadsheet program shows it. Merged ranges of one sheet never overlap: a file whose ranges fill
// more cells than the kept rows hold is refused, so the work stays linear.
void applyMerges(SheetRead& sheet) {
    if (sheet.merges.empty() || sheet.rows.empty() || sheet.keptColumns.empty()) {
        return;
    }
    std::stable_sort(sheet.rows.begin(), sheet.rows.end(),
                     [](const KeptRow& a, const KeptRow& b) { return a.number < b.number; });
    const auto rowAt = [&](int number) {
        return std::lower_bound(sheet.rows.begin(), sheet.rows.end(), number,
                                [](const KeptRow& row, int n) { return row.number < n; });
    };
    const auto slotAt = [&](int column) {
        return std::lower_bound(sheet.keptColumns.begin(), sheet.keptColumns.end(), std::make_pair(column, -1));
    };
    qint64 budget = static_cast<qint64>(sheet.rows.size()) * static_cast<qint64>(sheet.keptColumns.size());
    for (const MergedRange& range : sheet.merges) {
        const auto first = rowAt(range.firstRow);
        const auto firstSlot = slotAt(range.firstColumn);
        if (first == sheet.rows.end() || first->number != range.firstRow || firstSlot == sheet.keptColumns.end() ||
            firstSlot->first != range.firstColumn) {
            continue;  // the first cell is in the header, a blank row or a column not kept
        }
        const auto source = static_cast<std::size_t>(firstSlot->second);
        const QString value = first->cells[source];
        const char shared = first->shared[source];
        for (auto row = first; row != sheet.rows.end() && row->number <= range.lastRow; ++row) {
            for (auto slot = firstSlot; slot != sheet.keptColumns.end() && slot->first <= range.lastColumn; ++slot) {
                if (--budget < 0) {
                    throw FormatError(QStringLiteral("The merged cells of the sheet overlap"));
                }
                row->cells[static_cast<std::size_t>(slot->second)] = value;
                row->shared[static_cast<std::size_t>(slot->second)] = shared;
            }
        }
    }
}

// Refuses, by name, the files that are no ZIP package although they are spreadsheets: the old binary
// workbook and an encrypted (password-protected) one, both compound files.
void refuseCompoundFile(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        return;  // the ZIP reader says why
    }
    static const QByteArray kCompound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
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
        tail = piece.right(name.size());
    }
    throw FormatError(QStringLiteral(
        "The file is an old Excel 97-2003 workbook (.xls); save it as .xlsx and choose it again"));
}

}  // namespace

std::int64_t XlsxWorkbookService::inflateLimit(std::int64_t fileSize) {
    return std::max(ZipReader::kDefaultInflateLimit, fileSize * kMaxInflateRatio);
}

XlsxSheetRows XlsxWorkbookService::readRows(const QString& file, const QString& sheetName) const {
    return readRows(file, sheetName, {});
}

XlsxSheetRows XlsxWorkbookService::readRows(const QString& file, const QString& sheetName,
                                            const QStringList& keep) const {
    refuseCompoundFile(file);
    ZipReader zip(file, inflateLimit(QFileInfo(file).size()));
    WorkbookInfo workbook;
    if (zip.contains(QStringLiteral("xl/workbook.xml"))) {
        workbook = readWorkbook(zip, sheetName);
    }
    const QString path = sheetPath(zip, workbook);
    if (!zip.contains(path)) {
        throw FormatError(QStringLiteral("Sheet not found"));
    }
    const std::vector<NumberFormat> styles = readStyles(zip);
    const CellContext context{&styles, workbook.date1904};

    // The shared strings are read on a thread of their own while the sheet is read here, both counting
    // against the one budget of the archive.
    SharedStringTable table;
    std::future<void> sharedReading;
    const bool hasShared = zip.contains(QStringLiteral("xl/sharedStrings.xml"));
    if (hasShared) {
        sharedReading = std::async(std::launch::async, [&table, file, limit = zip.inflateLimit(),
                                                        budget = zip.budget()] {
            try {
                ZipReader other(file, limit, budget);
                readSharedStrings(other, table);
                table.finish(nullptr);
            } catch (...) {
                table.finish(std::current_exception());
            }
        });
    }
    SheetRead sheet;
    std::exception_ptr sheetError;
    try {
        sheet = readSheet(zip, path, keep, context, hasShared ? &table : nullptr);
        applyMerges(sheet);
    } catch (...) {
        sheetError = std::current_exception();
        table.cancelled = true;
    }
    if (sharedReading.valid()) {
        sharedReading.get();
    }
    if (sheetError) {
        std::rethrow_exception(sheetError);
    }
    if (table.error()) {
        std::rethrow_exception(table.error());
    }

    const QStringList& strings = table.strings();
    XlsxSheetRows result;
    result.headers = sheet.headers;
    result.rows.reserve(sheet.rows.size());
    for (KeptRow& row : sheet.rows) {
        std::vector<std::pair<QString, QString>> values;
        values.reserve(static_cast<std::size_t>(sheet.slotKeys.size()));
        bool blank = !row.otherFilled;
        // The kept columns in the header's order.
        for (qsizetype slot = 0; slot < sheet.slotKeys.size(); ++slot) {
            const auto at = static_cast<std::size_t>(slot);
            QString text = std::move(row.cells[at]);
            if (row.shared[at] != 0) {
                bool ok = false;
                const int index = text.toInt(&ok);
                if (ok && index >= 0 && index < strings.size()) {
                    text = strings[index];
                }
            }
            values.emplace_back(sheet.slotKeys[slot], text.trimmed());
            blank = blank && values.back().second.isEmpty();
        }
        if (!blank) {
            result.rows.push_back({row.number, ExcelRowValues(std::move(values))});
        }
        row = KeptRow{};
    }
    return result;
}

}  // namespace tobrin
