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

struct ColumnMerge {
    LocalRowValues merged;    // every column of `incoming` with the value the merged row takes
    QStringList keptLocal;    // columns whose local value stays (only this device changed them)
    QStringList conflicting;  // columns both versions changed to different values
};

// Merges `incoming` into `local` against the version both started from (`base`, none when unknown).
// For each column of `incoming` that is not bookkeeping: a column only one side changed takes that
// side's value; a column both changed to different values takes the incoming value when
// `incomingWinsBoth`, else the local one, and is named in `conflicting`. Without a base every column
// that differs counts as changed on both sides. Bookkeeping columns take the incoming value; columns
// `local` lacks take the incoming value.
ColumnMerge mergeRowColumns(const std::optional<RowImage>& base, const RowImage& local,
                            const LocalRowValues& incoming, bool incomingWinsBoth);

// The row as a map, for the merge.
RowImage rowImageOf(const LocalRowValues& values);

}  // namespace tobrin
