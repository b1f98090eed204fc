#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "features/excel/domain/excel_models.h"

namespace tobrin {

// One sheet to write: its name and its rows of texts.
struct XlsxSheet {
    QString name;
    std::vector<QStringList> rows;
};

// One data row read from a sheet: its number in the sheet and its texts by header.
struct XlsxDataRow {
    int rowNumber = 0;
    ExcelRowValues values;
    // The keys of the columns whose cell is a number written with an exponent or a fraction beyond the
    // 15 digits a number holds: the digits shown past them are not the ones typed.
    QStringList lostDigits;
    // The keys of the columns whose cell is a formula stored without the value it gives.
    QStringList noResult;
    // The cells holding an error value (#N/A, #REF!...): their column's key and the cell's reference.
    std::vector<std::pair<QString, QString>> errorCells;
};

// Takes the rows of a sheet one after another as they are written.
class XlsxSheetSink {
  public:
    virtual ~XlsxSheetSink() = default;
    virtual void addRow(const QStringList& cells) = 0;
};

// One sheet to write whose rows come from `rows`, which hands them to the sink one by one.
struct XlsxSheetSource {
    QString name;
    std::function<void(XlsxSheetSink&)> rows;
};

// A sheet of a workbook that holds rows of the list asked for: its name and how many records it holds.
struct XlsxDataSheet {
    QString name;
    int records = 0;
};

// What to read from a workbook for an import.
struct XlsxReadRequest {
    // The sheet with the list's own name; the columns to keep (all when empty).
    QString sheetName;
    QStringList keep;
    // The sheet to read whatever the others hold (a person's choice); none: the one that holds the most
    // records. A name no sheet has is FormatError("Sheet not found").
    std::optional<QString> chosenSheet;
    // Whether a row (its kept texts, trimmed) is a record of the list; none: rows are not judged, and
    // the sheet is chosen as readRows(file, sheetName, keep) chooses it.
    std::function<bool(const ExcelRowValues&)> isRecord;
    // How many rows from the top without a record make a sheet no list: its reading stops there.
    int recordlessLimit = 2'000;
    // The names that mean the list besides sheetName (its name in the interface's languages), compared
    // without case and blanks around them.
    QStringList listNames;
};

struct XlsxSheetRows {
    // The trimmed, non-empty header texts in column order, each once.
    QStringList headers;
    // The non-blank rows under the header, in sheet order. A deque, so that a reader that takes them one by
    // one from the front gives their memory back as it goes.
    std::deque<XlsxDataRow> rows;
    // The name of the sheet read (empty when the workbook lists none) and why it was read.
    QString sheetName;
    ExcelSheetChoice sheetChoice = ExcelSheetChoice::named;
    // The sheet's row that was read as the header (1 unless a title or notes stand above it).
    int headerRow = 1;
    // Another row that would have been as good a header; 0 when none was.
    int tiedHeaderRow = 0;
    // The header's last row: headerRow, or the row under it for the column names over two rows.
    int headerLastRow = 1;
    // With a record test: the sheets that hold records of the list (the one read among them), in
    // workbook order, when more than one does; the rows judged; and whether the reading stopped because
    // none of the first recordlessLimit rows was a record (the rows then are those read).
    std::vector<XlsxDataSheet> dataSheets;
    // The hidden sheets among dataSheets; the sheet with more records passed over for its columns.
    QStringList hiddenSheets;
    QString passedOverSheet;
    int rowsJudged = 0;
    bool notAList = false;
    // When records stood before the rows that made the sheet no list: the first of those rows and how many
    // there were in a row (0 when the sheet held no record before them).
    int nonRecordsFrom = 0;
    int nonRecordRun = 0;
};

// The system's own minimal XLSX writer and reader. Every cell is written as an inline string, so what
// is written is text in every program that opens it. Reading is bounded: the archive may inflate to
// 256 MB, or to 100 times the file's size when that is more; the sheet is read row by row and only the
// columns asked for are kept; a sheet may hold 1,048,576 rows and references up to XFD1048576; a
// document type declaration in any part is refused, so no entity is ever expanded; deep nesting, very
// long texts and elements with very many attributes are refused before they are held. Elements are
// matched by namespace (transitional or strict) and local name. Numbers read as people see them (dates
// in the interface's "dd.MM.yyyy", fixed decimals and percent as their format shows them), a merged
// cell's value copied down its first column, the covered cells of its other columns empty. The header is
// the row among the first thirty that names the most columns asked for (a title may stand above it). Error
// values (#N/A, #REF!...) are marked by cell; in a workbook that asks to be recalculated on load every
// formula is one without a stored result. Each part has budgets for its elements and the reader's work on
// attributes from its size, and for the text it keeps from the memory that takes (see PartReader). The old
// binary workbook and encrypted workbooks are refused by name. All failures of reading are FormatError;
// of writing, StateError.
class XlsxWorkbookService {
  public:
    static constexpr int kMaxRows = 1'048'576;
    static constexpr int kMaxColumns = 16'384;
    static constexpr int kProbedSheets = 16;

    static constexpr std::int64_t kMaxInflateRatio = 100;
    static constexpr int kDeflateLevel = 1;

    // Creates the parent folders, then writes the workbook under a temporary name and renames it over
    // `file`.
    void writeWorkbook(const QString& file, const std::vector<XlsxSheet>& sheets) const;
    // The same with sheets whose rows are streamed: no sheet is held whole in memory.
    void writeWorkbook(const QString& file, const std::vector<XlsxSheetSource>& sheets) const;
    // The package parts in entry order, as writeWorkbook stores them.
    static std::vector<std::pair<QString, QByteArray>> packageParts(const std::vector<XlsxSheet>& sheets);

    // The rows of the sheet named `sheetName` (else the first sheet).
    XlsxSheetRows readRows(const QString& file, const QString& sheetName) const;
    // The same keeping, of each row, only the columns whose header is in `keep` (all when it is empty);
    // the headers list every header of the sheet. When no sheet has the name, the one of the first
    // kProbedSheets sheets whose header stands above data and holds the most keys of `keep` is read (the
    // earliest of those as good; a help sheet that names a column is not it), else the first sheet.
    XlsxSheetRows readRows(const QString& file, const QString& sheetName, const QStringList& keep) const;
    // The rows an import reads. With a record test and no sheet chosen, among the first kProbedSheets
    // sheets whose header stands above data, the one that holds the most records is read (the one with
    // the list's name of those as good, else the earliest); every sheet that holds records is listed.
    // The sheet read stops at recordlessLimit rows from the top without a record.
    XlsxSheetRows readRows(const QString& file, const XlsxReadRequest& request) const;
    // What an archive of `fileSize` bytes may inflate to.
    static std::int64_t inflateLimit(std::int64_t fileSize);

    // "A" for 1, "AA" for 27, "AAA" for 703.
    static QString columnLetters(int column);
    // The five XML escapes, a carriage return as "&#13;", characters XML 1.0 does not allow as _xHHHH_
    // and the underscore of a text that looks like that escape as _x005F_.
    static QString escape(const QString& text);
    // Every _xHHHH_ of a text read from a cell as its character.
    static QString unescapeText(const QString& text);
};

}  // namespace tobrin
