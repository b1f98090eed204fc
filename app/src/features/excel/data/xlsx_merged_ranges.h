#pragma once

#include <QString>

#include <optional>

// Merged ranges: a range's reference read, and the covered cells of the kept rows filled.
namespace tobrin::xlsx {

struct MergedRange {
    int firstRow, firstColumn, lastRow, lastColumn;
};

// The range of a reference such as "B2:C4"; none for a single cell or a range that ends before it starts.
std::optional<MergedRange> mergedRange(const QString& reference);

struct SheetRead;
// A merged value is copied down the range's first column (a client's name over several machines); the
// covered cells of its other columns are empty, as spreadsheet programs show them, whatever a file
// left in them. Merged ranges of one sheet never overlap: a file whose ranges fill
// more cells than the kept rows hold is refused, so the work stays linear.
void applyMerges(SheetRead& sheet);

}  // namespace tobrin::xlsx
