/*
 * Turns merge references into row and column bounds, then fills in the kept cells that those
 * ranges cover. applyMerges works in place on a SheetRead: it sorts the rows, finds the rows and
 * column slots of a range by binary search, copies what the range's first cell holds down the
 * first column and blanks the other columns. It has to run once the rows, kept columns and merges
 * are collected, and it needs keptColumns already in column order, because it searches them
 * without sorting.
 */
#include "features/excel/data/xlsx_merged_ranges.h"

#include <algorithm>

#include "core/app_error.h"
#include "features/excel/data/xlsx_sheet_reader.h"

namespace tobrin::xlsx {

std::optional<MergedRange> mergedRange(const QString& reference) {
    const qsizetype colon = reference.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        return std::nullopt;
    }
    MergedRange range{};
    // The column is the return value and the row comes back through the pointer, so "B2:C4" gives
    // rows 2 to 4. The rows start at 0, which the check below refuses.
    range.firstColumn = columnIndex(QStringView(reference).left(colon), &range.firstRow);
    range.lastColumn = columnIndex(QStringView(reference).mid(colon + 1), &range.lastRow);
    if (range.firstRow < 1 || range.lastRow < range.firstRow || range.lastColumn < range.firstColumn) {
        return std::nullopt;
    }
    return range;
}

void applyMerges(SheetRead& sheet) {
    if (sheet.merges.empty() || sheet.rows.empty() || sheet.keptColumns.empty()) {
        return;
    }
    // rowAt searches by halves and needs ascending numbers; rows sharing a number keep their
    // order.
    std::stable_sort(sheet.rows.begin(), sheet.rows.end(),
                     [](const KeptRow& a, const KeptRow& b) { return a.number < b.number; });
    const auto rowAt = [&](int number) {
        return std::lower_bound(sheet.rows.begin(), sheet.rows.end(), number,
                                [](const KeptRow& row, int n) { return row.number < n; });
    };
    // Paired with -1, the search lands on the column's own entry, or on the next kept column when
    // that one was dropped.
    const auto slotAt = [&](int column) {
        return std::lower_bound(sheet.keptColumns.begin(), sheet.keptColumns.end(), std::make_pair(column, -1));
    };
    // Ranges that do not overlap visit a kept cell once at most: 3 rows of 4 columns allow 12
    // visits, a range's first cell included.
    qint64 budget = static_cast<qint64>(sheet.rows.size()) * static_cast<qint64>(sheet.keptColumns.size());
    for (const MergedRange& range : sheet.merges) {
        const auto firstSlot = slotAt(range.firstColumn);
        // The value shown down the range's first column: its first cell's, when that cell is kept.
        const auto first = rowAt(range.firstRow);
        // Both searches may land past a first cell that was not kept; the value is then empty and
        // the covered cells are blanked.
        const bool sourceKept = first != sheet.rows.end() && first->number == range.firstRow &&
                                firstSlot != sheet.keptColumns.end() && firstSlot->first == range.firstColumn;
        const auto source = sourceKept ? static_cast<std::size_t>(firstSlot->second) : 0;
        const QString value = sourceKept ? first->values[source] : QString();
        const char shared = sourceKept && !first->shared.empty() ? first->shared[source] : 0;
        const bool noResult = sourceKept && std::find(first->noResult.begin(), first->noResult.end(),
                                                      static_cast<int>(source)) != first->noResult.end();
        // An error value shown down the range is the first cell's error.
        std::optional<QString> errorCell;
        for (std::size_t e = 0; sourceKept && e < first->errorCells.size(); ++e) {
            if (first->errorCells[e].first == static_cast<int>(source)) {
                errorCell = first->errorCells[e].second;
            }
        }
        for (auto row = first; row != sheet.rows.end() && row->number <= range.lastRow; ++row) {
            for (auto slot = firstSlot; slot != sheet.keptColumns.end() && slot->first <= range.lastColumn; ++slot) {
                if (--budget < 0) {
                    throw FormatError(QStringLiteral("The merged cells of the sheet overlap"));
                }
                if (row->number == range.firstRow && slot->first == range.firstColumn) {
                    continue;
                }
                const auto at = static_cast<std::size_t>(slot->second);
                // An empty list stands for no flags, so it gets one zero per value before a flag
                // is written by slot.
                if (shared != 0 && row->shared.empty()) {
                    row->shared.assign(row->values.size(), 0);
                }
                if (slot->first == range.firstColumn) {
                    row->values[at] = value;
                    if (!row->shared.empty()) {
                        row->shared[at] = shared;
                    }
                    if (noResult) {
                        row->noResult.push_back(slot->second);
                    }
                    if (errorCell) {
                        row->errorCells.emplace_back(slot->second, *errorCell);
                    }
                } else {
                    row->values[at].clear();
                    if (!row->shared.empty()) {
                        row->shared[at] = 0;
                    }
                }
            }
        }
    }
}

}  // namespace tobrin::xlsx
