#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/database/sql_value.h"
#include "features/sync/domain/row_merge.h"
#include "tobrin/shared/change_knowledge.h"

namespace tobrin {

// The fields of a row whose changes are known one by one: what the row says, not where or when it was written,
// nor what the server or this device alone writes into it (numbers, totals computed, paths, the deletion).
bool isKnowledgeField(const QString& table, const QString& column);

// The check of a stored value that its field's knowledge holds (1 and 1.0 check the same).
std::string fieldValueCheck(const SqlValue& value);

// The knowledge of a row held in `text` after this device (`mark`) counted one more change of it: every field of
// `row` whose value no longer matches what the knowledge held of it took its value in that change.
// With `countNow` false the change was counted into `text` already (by a statement that wrote many rows):
// the fields only take it.
QString countedRowKnowledge(const QString& table, const RowImage& row, const SqlValue& text, const QString& mark,
                            bool countNow = true);

// The knowledge fields among the columns of a statement that reads whole rows of `table`, decided once for
// all the rows it reads: their positions and names, and the position of change_knowledge (-1 when none).
struct KnowledgeColumns {
    std::vector<std::pair<int, std::string>> fields;
    int knowledge = -1;
};
KnowledgeColumns knowledgeColumnsOf(const QString& table, const QStringList& columns);

// countedRowKnowledge for a row read by such a statement: `valueAt` gives the value at a position.
QString countedRowKnowledge(const KnowledgeColumns& columns, const std::function<SqlValue(int)>& valueAt,
                            const SqlValue& text, const std::string& mark, bool countNow = true);

// The knowledge a row image holds.
change_knowledge::RowKnowledge rowKnowledgeOf(const RowImage& row);

// The change that gave `value` of `column` in a version knowing `knowledge`; none when unknown (no field
// knowledge, or the value changed since without it).
std::optional<change_knowledge::FieldChange> fieldChangeOf(const change_knowledge::RowKnowledge& knowledge,
                                                          const QString& column, const SqlValue& value);

}  // namespace tobrin
