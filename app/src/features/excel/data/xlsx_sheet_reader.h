#pragma once

#include <QString>
#include <QStringList>

#include <algorithm>
#include <utility>
#include <vector>

#include "features/excel/data/xlsx_merged_ranges.h"
#include "features/excel/data/xlsx_number_formats.h"
#include "features/excel/data/xlsx_parts.h"
#include "features/excel/data/xlsx_shared_strings.h"

// The sheet reader: the sheet part read row by row, keeping only the columns asked for.
namespace tobrin::xlsx {

// One kept data row: its number, the texts of the kept columns, which of them are shared-string
// indexes, and whether a header column that is not kept holds something (then the row is no blank).
struct KeptRow {
    int number = 0;
    std::vector<QString> cells;
    std::vector<char> shared;
    bool otherFilled = false;
    std::vector<int> lostDigits;  // the slots of numbers that lost digits (see plainNumber)

    bool blank() const {
        return !otherFilled && std::all_of(cells.begin(), cells.end(), [](const QString& c) { return c.isEmpty(); }) &&
               std::none_of(shared.begin(), shared.end(), [](char s) { return s != 0; });
    }
};

// What a sheet's reading keeps: the header, the kept rows and the merged ranges.
struct SheetRead {
    QStringList headers;                      // each non-empty header text once, in column order
    std::vector<std::pair<int, int>> keptColumns;   // (column, slot) of each kept header column, by column
    QStringList slotKeys;                     // the key of each slot
    std::vector<KeptRow> rows;
    std::vector<MergedRange> merges;
    int headerNumber = 0;
};

// A cell reference's column (0 for A) and, when it has digits, its row; out-of-range references fail.
int columnIndex(QStringView reference, int* rowOut = nullptr);
// The cell's text; a shared string's index stays as it is written, marked in `sharedIndex`; a number
// that lost digits is marked in `lostDigits`.
QString cellText(PartReader& part, QStringView type, int style, const CellContext& context, bool& sharedIndex,
                 bool* lostDigits = nullptr);

// Reads the sheet part row by row, keeping of each data row only the columns whose header is in
// `keep` (every header column when `keep` is empty): memory follows what is kept, not what the file
// declares.
SheetRead readSheet(ZipReader& zip, const QString& path, const QStringList& keep, const CellContext& context,
                    SharedStringTable* shared);

}  // namespace tobrin::xlsx
