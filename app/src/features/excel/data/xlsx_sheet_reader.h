#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "features/excel/data/xlsx_merged_ranges.h"
#include "features/excel/data/xlsx_number_formats.h"
#include "features/excel/data/xlsx_parts.h"
#include "features/excel/data/xlsx_shared_strings.h"

// The sheet reader: the sheet part read row by row, keeping only the columns asked for.
namespace tobrin::xlsx {

// One kept data row: its number, the key and text of each kept column (a shared string's index
// while `shared` marks it), and whether a header column that is not kept holds something (then the row
// is no blank).
struct KeptRow {
    int number = 0;
    std::vector<QString> values;  // by slot
    std::vector<char> shared;  // by slot; empty while the row holds no shared string
    bool otherFilled = false;
    std::vector<int> lostDigits;  // the slots of numbers that lost digits (see plainNumber)
    std::vector<int> noResult;    // the slots of formulas stored without their result
    // The slots of error values (#N/A, #REF!...) with their cells' references.
    std::vector<std::pair<int, QString>> errorCells;

    bool blank() const {
        return !otherFilled && noResult.empty() && errorCells.empty() &&
               std::all_of(values.begin(), values.end(), [](const QString& v) { return v.isEmpty(); }) &&
               std::none_of(shared.begin(), shared.end(), [](char s) { return s != 0; });
    }
};

// What a sheet's reading keeps: the header, the kept rows and the merged ranges.
struct SheetRead {
    QStringList headers;                      // each non-empty header text once, in column order
    std::vector<std::pair<int, int>> keptColumns;   // (column, slot) of each kept header column, by column
    QStringList slotKeys;                     // the key of each slot
    // A deque: it grows without moving what it holds, and gives back its memory from the front as the
    // rows are taken from it one by one.
    std::deque<KeptRow> rows;
    std::vector<MergedRange> merges;
    int headerNumber = 0;
    // How many columns asked for the header names, and whether the first row under it with anything in
    // it reads as data of those columns (names none of them and fills one).
    int headerNamed = 0;
    bool headerHasData = false;
    // Another row that would have been as good a header (0 when none): the earliest one is read.
    int tiedHeaderNumber = 0;
    // The last row of the header: the header's own row, or the row under it when the column names stand
    // over two rows (titles merged down over both, a group's title over the names under it).
    int headerLastNumber = 0;
    // What the row probe found: the rows it was shown, the records among them, and whether the reading
    // stopped because too many rows from the top held none.
    int rowsProbed = 0;
    int records = 0;
    bool notAList = false;
    // When records stood above the rows that made the sheet no list: the first of those rows and how many
    // there were in a row; 0 when no record stood above them.
    int nonRecordsFrom = 0;
    int nonRecordRun = 0;
};

// Looks at the data rows as they are read (their kept columns, texts resolved and trimmed): whether a row
// is a record of the list. Without `countOnly` the rows are kept and probed until the first record, then one
// in kSampledRows, and every row again from a row that is none until a record comes (the rows since the last
// probed one judged back to the first that is none); when `limit` rows in a row come without one, at the top
// or after records, the reading stops and the sheet is no list. With `countOnly` every row is probed and none
// is kept (the records of a sheet counted), still stopping at `limit` rows in a row without one.
struct RowProbe {
    static constexpr int kSampledRows = 64;
    std::function<bool(const ExcelRowValues&)> isRecord;
    int limit = 0;
    bool countOnly = false;
};

// Long texts kept once: a text that stands in many cells (a standard clause under every client) is
// held once and shared, and counts against the part's budget once. Shorter texts are shared with the
// same column's text in the row before when they equal it (a type, a city), without a lookup.
class TextPool {
  public:
    static constexpr qsizetype kPooledFrom = 64;
    explicit TextPool(qsizetype slotCount) : previous_(static_cast<std::size_t>(slotCount)) {}
    // The text to keep in `slot`, shared with an earlier equal one where there is one; counts what is new
    // against `part`'s budget (nothing when `part` is null: counted already).
    QString keep(PartReader* part, int slot, QString text);

  private:
    QSet<QString> long_;
    std::vector<QString> previous_;
};

// A cell reference's column (0 for A) and, when it has digits, its row; out-of-range references fail.
int columnIndex(QStringView reference, int* rowOut = nullptr);
// The cell's text; a shared string's index stays as it is written, marked in `sharedIndex`; a number
// that lost digits is marked in `lostDigits`, a formula stored without its result in `noResult`, an
// error value (an error cell, or a formula's text result that is an error) in `errorValue`.
QString cellText(PartReader& part, QStringView type, int style, const CellContext& context, bool& sharedIndex,
                 bool* lostDigits = nullptr, bool* noResult = nullptr, bool* errorValue = nullptr);
// Whether `text` is one of the error values a formula gives (#N/A, #REF!, #DIV/0!, #VALUE!, #NAME?,
// #NUM!, #NULL!).
bool isFormulaErrorText(QStringView text);

// How many rows from the top of a sheet are looked at for the header (a title block or notes may stand
// above it: a company's requisites, a period, a signature take a dozen rows and more).
inline constexpr int kHeaderSearchRows = 30;

// Reads the sheet part row by row, keeping of each data row only the columns whose header is in
// `keep` (every header column when `keep` is empty): memory follows what is kept, not what the file
// declares. The header is the row among the first kHeaderSearchRows whose next row with anything in it
// reads as data of the columns it names (a legend listing the column names stands above another list of
// them, not above data), and of those the one that names the most columns of `keep`; the earliest of
// those that are as good (`tiedHeaderNumber` names the next one); the first row when none names one or
// `keep` is empty. `headerNumber` says which. Two rows next to each other, each naming columns the other
// leaves empty (or holds no column name in), are one header over two rows when data stands under the
// second and together they name more. A row under the header counts as data although it names a column in
// one cell (a comment that reads "email"), as long as it names fewer than two or fewer than half of the
// header's. With `headerOnly` the reading ends once the header is known.
SheetRead readSheet(ZipReader& zip, const QString& path, const QStringList& keep, const CellContext& context,
                    SharedStringTable* shared, bool headerOnly = false, const RowProbe* probe = nullptr);

}  // namespace tobrin::xlsx
