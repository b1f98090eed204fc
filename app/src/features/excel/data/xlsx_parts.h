#pragma once

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/app_error.h"
#include "features/excel/data/xlsx_workbook_service.h"
#include "platform/zip/zip_archive.h"

// The package side of reading a workbook: each part parsed as it is inflated, under the guards that
// keep a hostile part from holding memory or time, and the workbook part's pointers to the sheet.
namespace tobrin::xlsx {

// A part that holds more than a file of its size can (text, elements, work on attributes): what a user
// may meet with a legitimate but unusual file, so the screen says it in the interface's language
// (`excelFileTooDense`, with the part's name) and what to do. The message stays the reader's own.
class PartBudgetError : public FormatError {
  public:
    PartBudgetError(const QString& message, QString part) : FormatError(message), part_(std::move(part)) {}
    const QString& part() const { return part_; }

  private:
    QString part_;
};

// The namespaces of the spreadsheet elements: the transitional form and the strict one.
bool isMainNs(QStringView ns);
bool isRelationshipsNs(QStringView ns);

// Looks at the raw bytes of a part before the XML reader sees them, so that what the reader would hold
// or repeat is refused first: a run of text or an attribute value longer than a cell can hold, and an
// element with more attributes than any spreadsheet part uses (the reader checks each attribute
// against all earlier ones of its element: many of them would take quadratic time). Linear in the bytes.
// Budgets hold for the whole part, from what a real part of its size holds: its elements by the bytes
// it takes in the archive (a million, and 16 for each stored byte: real sheets hold far under one), and
// the reader's work on attributes by the bytes inflated (one element of the most attributes, and 4
// comparisons for each byte: real rows and cells need well under one).
class RawXmlGuard {
  public:
    static constexpr qsizetype kMaxRun = 4 * 1024 * 1024;
    static constexpr int kMaxAttributes = 1024;
    static constexpr std::int64_t kBaseElements = 1 << 20;
    static constexpr std::int64_t kElementsPerStoredByte = 16;
    static constexpr std::int64_t kBaseAttributeWork = std::int64_t{kMaxAttributes} * kMaxAttributes / 2;
    static constexpr std::int64_t kAttributeWorkPerByte = 4;

    // `storedSize`: what the part takes in the archive.
    RawXmlGuard(QString part, std::int64_t storedSize)
        : part_(std::move(part)),
          elementLimit_(kBaseElements + kElementsPerStoredByte * std::max<std::int64_t>(storedSize, 0)) {}

    // The bytes of the part scanned so far.
    std::int64_t bytes() const { return bytes_; }

    void scan(const QByteArray& piece) {
        const char* data = piece.constData();
        const qsizetype size = piece.size();
        bytes_ += size;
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
                        if (ch != '/' && ++elements_ > elementLimit_) {
                            throw PartBudgetError(
                                QStringLiteral("%1 holds more elements than a part of its size can")
                                    .arg(part_),
                                part_);
                        }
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
            attributeWork_ += attributes_ - 1;
            if (attributeWork_ > kBaseAttributeWork + kAttributeWorkPerByte * bytes_) {
                throw PartBudgetError(
                    QStringLiteral("The elements in %1 have more attributes than a part of its size holds")
                        .arg(part_),
                    part_);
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
    std::int64_t elementLimit_;
    std::int64_t elements_ = 0;
    std::int64_t bytes_ = 0;
    std::int64_t attributeWork_ = 0;
};

// One part of the package parsed as it is inflated: the XML reader is fed piece by piece, so no part is
// ever held whole. A document type declaration, malformed XML, elements nested deeper than any
// spreadsheet part needs and what RawXmlGuard refuses end the read with FormatError.
class PartReader {
  public:
    static constexpr int kMaxDepth = 64;

    // The characters of distinct text a part may hand on to be kept, from what a real part of its size
    // holds: a base every part may keep whatever its size (a header, a few dense rows), and 64 for each
    // byte the part takes in the archive, checked when the part ends. Text people write, and the
    // program's own exports with a long comment under every client, are stored at well under that (an
    // export of long comments of their own, at about 20 to 35 characters a byte) whatever their number;
    // texts repeated only to fill memory are stored at a hundred and more. On the way, the text kept may
    // not pass the base and twice the rate for the share of the archive's bytes read so far (the part's
    // stored size in the proportion of its bytes inflated so far): a part far denser than its size holds
    // is refused once it passes the base, not after it has filled memory, while a part under the budget
    // as a whole never meets that line, as its text comes no faster than its bytes. A text kept again is
    // shared, not held twice, and counts once (see TextPool).
    static constexpr std::int64_t kKeptTextAllowance = std::int64_t{8} << 20;
    static constexpr std::int64_t kKeptTextPerStoredByte = 64;

    // What a part of `storedSize` bytes in the archive may keep.
    static std::int64_t keptTextLimit(std::int64_t storedSize) {
        return kKeptTextAllowance + kKeptTextPerStoredByte * std::max<std::int64_t>(storedSize, 0);
    }

    PartReader(ZipReader& zip, const QString& name)
        : PartReader(zip, name, entryInfo(zip, name)) {}

    // Counts `characters` more of kept text against the part's budget; FormatError past it.
    void keep(qsizetype characters) {
        keptText_ += characters;
        if (keptText_ > kKeptTextAllowance && keptText_ > keptTextLimit(2 * storedSoFar())) {
            refuseKeptText();
        }
    }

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
                if (keptText_ > keptTextLimit(storedSize_)) {
                    refuseKeptText();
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
                // The usual single piece of text is held at its size, not at an appending string's.
                if (text.isNull()) {
                    text = xml_.text().toString();
                } else {
                    text += xml_.text();
                }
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
    PartReader(ZipReader& zip, const QString& name, const ZipReader::EntryInfo& info)
        : entry_(zip.open(name)),
          name_(name),
          guard_(name, info.compressedSize),
          storedSize_(std::max<std::int64_t>(info.compressedSize, 0)),
          declaredSize_(info.declaredSize) {}

    static ZipReader::EntryInfo entryInfo(ZipReader& zip, const QString& name) {
        for (const ZipReader::EntryInfo& entry : zip.entries()) {
            if (entry.name == name) {
                return entry;
            }
        }
        return {};
    }

    // The part's stored bytes in the proportion of its bytes inflated so far (all of them once the
    // inflated bytes reach what the entry declares).
    std::int64_t storedSoFar() const {
        const std::int64_t inflated = guard_.bytes();
        if (declaredSize_ <= 0 || inflated >= declaredSize_) {
            return storedSize_;
        }
        return static_cast<std::int64_t>(static_cast<double>(storedSize_) * static_cast<double>(inflated) /
                                          static_cast<double>(declaredSize_));
    }

    [[noreturn]] void refuseKeptText() {
        throw PartBudgetError(
            QStringLiteral("The texts in %1 are more than a file of its size holds").arg(name_), name_);
    }

    [[noreturn]] void fail() {
        const QString reason =
            xml_.hasError() ? xml_.errorString() : QStringLiteral("unexpected end of the part");
        throw FormatError(
            QStringLiteral("Malformed XML in %1: %2 (line %3)").arg(name_, reason).arg(xml_.lineNumber()));
    }

    std::unique_ptr<ZipReader::Entry> entry_;
    QString name_;
    RawXmlGuard guard_;
    std::int64_t storedSize_;
    std::int64_t declaredSize_;
    std::int64_t keptText_ = 0;
    QXmlStreamReader xml_;
    int depth_ = 0;
};


inline QString attribute(const QXmlStreamReader& xml, QLatin1StringView name) {
    return xml.attributes().value(QString(), name).toString();
}

// One sheet of the workbook part: its name and its relation id (none when it has no r:id).
struct WorkbookSheet {
    QString name;
    std::optional<QString> id;
    bool hidden = false;  // state "hidden" or "veryHidden": the person does not see it
};

// What the workbook part says: its sheets in order (the first kMaxSheets), the one named as asked and
// whether dates count from 1904.
struct WorkbookInfo {
    static constexpr std::size_t kMaxSheets = 256;
    std::vector<WorkbookSheet> sheets;
    // The index of the sheet named as asked; -1 when none is (or it is hidden and not asked for).
    int named = -1;
    bool date1904 = false;
    bool fullCalcOnLoad = false;  // calcPr asks for a full recalculation on load
};

// A hidden sheet is `named` only with `hiddenNamed` (a person chose it by its name).
WorkbookInfo readWorkbook(ZipReader& zip, const QString& sheetName, bool hiddenNamed = true);
// The path of a sheet's part inside the package; nullptr (no sheet listed) gives the first sheet's
// usual path.
QString sheetPath(ZipReader& zip, const WorkbookSheet* sheet);
// Refuses, by name, the files that are no ZIP package although they are spreadsheets: the old binary
// workbook and an encrypted (password-protected) one, both compound files.
void refuseCompoundFile(const QString& file);

}  // namespace tobrin::xlsx
