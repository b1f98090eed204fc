#include "features/sync/domain/row_merge.h"

#include <algorithm>
#include <cmath>

#include "features/work_order/domain/work_order_amount.h"
#include "tobrin/shared/change_knowledge.h"

namespace tobrin {

bool isBookkeepingColumn(const QString& column) {
    static const QSet<QString> columns = {
        QStringLiteral("id"),         QStringLiteral("created_at"),     QStringLiteral("updated_at"),
        QStringLiteral("rev"),        QStringLiteral("server_rev"),     QStringLiteral("dirty"),
        QStringLiteral("last_synced_at"), QStringLiteral("org_id"),     QStringLiteral("created_by_user_id"),
        QStringLiteral("blob_status"), QStringLiteral("blob_key"),      QStringLiteral("is_pdf_outdated"),
        QStringLiteral("pdf_path"),   QStringLiteral("change_knowledge"),
    };
    return columns.contains(column);
}

bool sameStoredValue(const SqlValue& left, const SqlValue& right) {
    if (left.isNull() || right.isNull()) {
        return left.isNull() && right.isNull();
    }
    const bool leftNumber = left.isInteger() || left.isReal();
    const bool rightNumber = right.isInteger() || right.isReal();
    if (leftNumber && rightNumber) {
        if (left.isInteger() && right.isInteger()) {
            return left.toInt64() == right.toInt64();
        }
        return std::fabs(left.toDouble() - right.toDouble()) < 1e-9;
    }
    if (leftNumber != rightNumber) {
        return false;
    }
    return left.toText() == right.toText();
}

RowImage rowImageOf(const LocalRowValues& values) {
    RowImage image;
    for (const auto& [column, value] : values) {
        image.insert(column, value);
    }
    return image;
}

bool isServerWrittenColumn(const QString& table, const QString& column, const LocalRowValues& incoming) {
    if (table != QLatin1String("documents")) {
        return false;
    }
    if (column == QLatin1String("server_document_number")) {
        return true;
    }
    if (column != QLatin1String("document_number")) {
        return false;
    }
    // Once the server numbered the document, that number is the one shown.
    for (const auto& [name, value] : incoming) {
        if (name == QLatin1String("server_document_number")) {
            return value.isText() && !value.toText().isEmpty();
        }
    }
    return false;
}

bool isDerivedColumn(const QString& table, const QString& column) {
    return column == QLatin1String("total_price") &&
           (table == QLatin1String("work_order_cost_lines") || table == QLatin1String("work_order_materials"));
}

namespace {

const QString kDeletedAt = QStringLiteral("deleted_at");
const QString kChangeKnowledge = QStringLiteral("change_knowledge");

bool isEmptyValue(const SqlValue& value) {
    return value.isNull() || (value.isText() && value.toText().trimmed().isEmpty());
}

bool isDeleted(const SqlValue& value) { return !isEmptyValue(value); }

// Columns whose change is no change of what the row says.
bool isContentColumn(const QString& table, const QString& column, const LocalRowValues& incoming) {
    return !isBookkeepingColumn(column) && !isServerWrittenColumn(table, column, incoming) &&
           !isDerivedColumn(table, column) && column != kDeletedAt &&
           column != QLatin1String("pdf_generated_at");
}

std::optional<SqlValue> valueIn(const LocalRowValues& row, const QString& column) {
    for (const auto& [name, value] : row) {
        if (name == column) {
            return value;
        }
    }
    return std::nullopt;
}

// True when `version` says something else than `reference` in a content column.
bool contentDiffers(const QString& table, const RowImage& reference, const RowImage& version,
                    const LocalRowValues& incoming) {
    for (const auto& [column, value] : incoming) {
        if (!isContentColumn(table, column, incoming) || !reference.contains(column) || !version.contains(column)) {
            continue;
        }
        if (!sameStoredValue(reference.value(column), version.value(column))) {
            return true;
        }
    }
    return false;
}

// The derived total of a merged line: the one of the version whose inputs the merged row holds, else
// computed again from the merged inputs.
void settleDerived(const QString& table, const RowImage& local, const LocalRowValues& incoming,
                   ColumnMerge& result) {
    const QString total = QStringLiteral("total_price");
    if (!isDerivedColumn(table, total)) {
        return;
    }
    const auto slot = std::find_if(result.merged.begin(), result.merged.end(),
                                   [&](const auto& pair) { return pair.first == total; });
    if (slot == result.merged.end()) {
        return;
    }
    const std::optional<SqlValue> quantity = valueIn(result.merged, QStringLiteral("quantity"));
    const std::optional<SqlValue> price = valueIn(result.merged, QStringLiteral("unit_price"));
    if (!quantity || !price) {
        return;
    }
    const auto sameInputs = [&](const SqlValue& q, const SqlValue& p) {
        return sameStoredValue(q, *quantity) && sameStoredValue(p, *price);
    };
    if (sameInputs(valueIn(incoming, QStringLiteral("quantity")).value_or(SqlValue()),
                   valueIn(incoming, QStringLiteral("unit_price")).value_or(SqlValue()))) {
        slot->second = valueIn(incoming, total).value_or(SqlValue());
    } else if (local.contains(total) &&
               sameInputs(local.value(QStringLiteral("quantity")), local.value(QStringLiteral("unit_price")))) {
        slot->second = local.value(total);
    } else {
        const auto text = [](const SqlValue& value) {
            return value.isNull() ? std::optional<QString>() : std::optional<QString>(value.toText());
        };
        const QString computed = multiplyWorkOrderAmount(text(*quantity), text(*price));
        slot->second = computed.isEmpty() ? SqlValue() : SqlValue(computed);
    }
    // A total the other version lacks travels with the merged row.
    result.keptLocal.removeAll(total);
    if (const std::optional<SqlValue> theirs = valueIn(incoming, total);
        theirs && !sameStoredValue(*theirs, slot->second)) {
        result.keptLocal.append(total);
    }
}

change_knowledge::Knowledge knowledgeIn(const RowImage& row) {
    const SqlValue value = row.value(kChangeKnowledge);
    return value.isText() ? change_knowledge::parse(value.toText().toStdString()) : change_knowledge::Knowledge();
}

// A merged row that keeps values of this device's knows what both versions knew.
void mergeKnowledge(const RowImage& local, const RowImage& incoming, ColumnMerge& result) {
    if (result.keptLocal.isEmpty()) {
        return;
    }
    const std::string known =
        change_knowledge::text(change_knowledge::merged(knowledgeIn(local), knowledgeIn(incoming)));
    if (known.empty()) {
        return;
    }
    const SqlValue value(QString::fromStdString(known));
    for (auto& [column, held] : result.merged) {
        if (column == kChangeKnowledge) {
            held = value;
            return;
        }
    }
    result.merged.emplace_back(kChangeKnowledge, value);
}

}  // namespace

ColumnMerge mergeRowColumns(const QString& table, const std::optional<RowImage>& base, const RowImage& local,
                            const LocalRowValues& incoming, bool incomingWinsBoth) {
    ColumnMerge result;
    // A deletion against a change of what the row says: one version stands whole.
    const RowImage theirsImage = rowImageOf(incoming);
    const bool baseDeleted = base && base->contains(kDeletedAt) && isDeleted(base->value(kDeletedAt));
    const bool localDeletes = !baseDeleted && local.contains(kDeletedAt) && isDeleted(local.value(kDeletedAt));
    const bool incomingDeletes =
        !baseDeleted && theirsImage.contains(kDeletedAt) && isDeleted(theirsImage.value(kDeletedAt));
    if (localDeletes != incomingDeletes) {
        const bool otherChanged = localDeletes
                                      ? contentDiffers(table, base ? *base : local, theirsImage, incoming)
                                      : contentDiffers(table, base ? *base : theirsImage, local, incoming);
        if (otherChanged) {
            // The change undoes the deletion unless the deleting device had received it; only versions
            // that carry no knowledge at all (made before devices kept it) fall back to the version given
            // precedence.
            const change_knowledge::Knowledge localKnows = knowledgeIn(local);
            const change_knowledge::Knowledge incomingKnows = knowledgeIn(theirsImage);
            bool takeIncoming = incomingWinsBoth;
            if (!localKnows.empty() || !incomingKnows.empty()) {
                const bool changeStands = localDeletes
                                              ? change_knowledge::changeUndoesDeletion(incomingKnows, localKnows)
                                              : change_knowledge::changeUndoesDeletion(localKnows, incomingKnows);
                takeIncoming = localDeletes == changeStands;
            }
            if (takeIncoming) {
                result.merged = incoming;
                result.fate = localDeletes ? RowFate::deleteCancelled : RowFate::deletedElsewhere;
                result.conflicting.append(kDeletedAt);
            } else {
                for (const auto& [column, theirs] : incoming) {
                    const auto mine = local.find(column);
                    if (isBookkeepingColumn(column) || mine == local.end()) {
                        result.merged.emplace_back(column, theirs);
                        continue;
                    }
                    result.merged.emplace_back(column, *mine);
                    if (!sameStoredValue(*mine, theirs)) {
                        result.keptLocal.append(column);
                    }
                }
                // Nothing of this device's gave way: the other device is told when it meets this version.
                mergeKnowledge(local, theirsImage, result);
            }
            return result;
        }
    }
    for (const auto& [column, theirs] : incoming) {
        const auto mine = local.find(column);
        if (isBookkeepingColumn(column) || isServerWrittenColumn(table, column, incoming) || mine == local.end() ||
            sameStoredValue(*mine, theirs)) {
            result.merged.emplace_back(column, theirs);
            continue;
        }
        if (isDerivedColumn(table, column)) {
            result.merged.emplace_back(column, theirs);  // settled below from the merged inputs
            continue;
        }
        if (column == kDeletedAt && isDeleted(*mine) && isDeleted(theirs)) {
            result.merged.emplace_back(column, theirs);  // deleted on both sides: one deletion, whenever made
            continue;
        }
        const std::optional<SqlValue> before =
            base && base->contains(column) ? std::optional<SqlValue>(base->value(column)) : std::nullopt;
        if (before && sameStoredValue(*before, *mine)) {
            result.merged.emplace_back(column, theirs);  // only the other side changed it
        } else if (before && sameStoredValue(*before, theirs)) {
            result.merged.emplace_back(column, *mine);  // only this device changed it
            result.keptLocal.append(column);
        } else if (!before && isEmptyValue(theirs)) {
            result.merged.emplace_back(column, *mine);  // no base: the side that filled it changed it
            result.keptLocal.append(column);
        } else if (!before && isEmptyValue(*mine)) {
            result.merged.emplace_back(column, theirs);
        } else {
            result.conflicting.append(column);
            if (incomingWinsBoth) {
                result.merged.emplace_back(column, theirs);
            } else {
                result.merged.emplace_back(column, *mine);
                result.keptLocal.append(column);
            }
        }
    }
    settleDerived(table, local, incoming, result);
    mergeKnowledge(local, theirsImage, result);
    return result;
}

}  // namespace tobrin
