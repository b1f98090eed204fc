#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/database/sql_value.h"
#include "features/sync/data/row_codec.h"

namespace tobrin {

// One version of a row as its columns hold it.
using RowImage = QHash<QString, SqlValue>;

// Columns that say where and when a row was written rather than what it holds (times, revisions, the sync
// state, the organisation and author the server fills in). They never make a conflict by themselves and
// are not merged column by column: the writer of the merged row sets them.
bool isBookkeepingColumn(const QString& column);

// Two stored values are the same when both are NULL, equal numbers (1 and 1.0), or equal texts.
bool sameStoredValue(const SqlValue& left, const SqlValue& right);

// Columns only the server writes (the organisation's document number, and the number shown once the server
// gave one): a device takes the server's value and never counts them as changed on both sides.
bool isServerWrittenColumn(const QString& table, const QString& column, const LocalRowValues& incoming);

// Amounts computed from other columns of the row (a work-order line's total from its quantity and unit
// price): never merged as columns; the merged row's value is computed again from its merged inputs.
bool isDerivedColumn(const QString& table, const QString& column);

// What became of a row whose two versions met.
enum class RowFate {
    merged,            // column by column
    deletedElsewhere,  // the incoming version deleted the row this device changed: the deletion stands
    deleteCancelled,   // this device deleted the row the incoming version changed: the incoming row stands
};

struct ColumnMerge {
    LocalRowValues merged;    // every column of `incoming` with the value the merged row takes
    QStringList keptLocal;    // columns whose local value stays (only this device changed them)
    QStringList conflicting;  // columns both versions changed to different values
    RowFate fate = RowFate::merged;
};

// Merges `incoming` into `local` of `table` against the version both started from (`base`, none when
// unknown). The deletion of a row (deleted_at) is a change of the whole row: against a change of what the
// other version says, one version stands whole as the server judges them
// (change_knowledge::changeUndoesDeletion), and the fate says which way it went. Otherwise, for each column of `incoming` that is not bookkeeping: a column
// only one side changed takes that side's value; a column both changed to different values takes the
// incoming value when `incomingWinsBoth`, else the local one, and is named in `conflicting`. A column the
// base does not know was changed by the side that filled it: a value held on one side only (the other
// empty) is kept, and only a column both hold, filled and different, counts as changed on both. Server-
// written columns take the incoming value silently; derived columns follow their merged inputs;
// bookkeeping columns and columns `local` lacks take the incoming value.
ColumnMerge mergeRowColumns(const QString& table, const std::optional<RowImage>& base, const RowImage& local,
                            const LocalRowValues& incoming, bool incomingWinsBoth);

// The row as a map, for the merge.
RowImage rowImageOf(const LocalRowValues& values);

}  // namespace tobrin
