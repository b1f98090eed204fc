#include "features/sync/domain/row_merge.h"

#include <algorithm>
#include <cmath>

#include "features/sync/domain/field_knowledge.h"
#include "tobrin/shared/change_order.h"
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

// Which of two versions that hold different values of a field gave it later: the one that had received the
// change that gave the other's value (a value it passed on and changed since is its own). Where neither
// field's change is known, a version that knows every change of the other came after it; versions changed
// apart are neither.
enum class LaterVersion { neither, local, incoming };

LaterVersion laterForField(const QString& column, const change_knowledge::RowKnowledge& localKnows,
                           const SqlValue& mine, const change_knowledge::RowKnowledge& incomingKnows,
                           const SqlValue& theirs) {
    if (localKnows.counts.empty() || incomingKnows.counts.empty()) {
        return LaterVersion::neither;
    }
    const std::optional<change_knowledge::FieldChange> gaveMine = fieldChangeOf(localKnows, column, mine);
    const std::optional<change_knowledge::FieldChange> gaveTheirs = fieldChangeOf(incomingKnows, column, theirs);
    const bool localReceived = gaveTheirs && change_knowledge::knowsChange(localKnows.counts, *gaveTheirs);
    const bool incomingReceived = gaveMine && change_knowledge::knowsChange(incomingKnows.counts, *gaveMine);
    if (localReceived != incomingReceived) {
        return localReceived ? LaterVersion::local : LaterVersion::incoming;
    }
    if (localReceived) {
        return LaterVersion::neither;
    }
    switch (change_knowledge::order(localKnows.counts, incomingKnows.counts)) {
        case change_knowledge::Order::after:
            return LaterVersion::local;
        case change_knowledge::Order::before:
            return LaterVersion::incoming;
        default:
            return LaterVersion::neither;
    }
}

// A merged row that keeps values of this device's knows what both versions knew, and of each field the
// change that gave the value it holds.
void mergeKnowledge(const RowImage& local, const RowImage& incoming, ColumnMerge& result) {
    if (result.keptLocal.isEmpty()) {
        return;
    }
    const change_knowledge::RowKnowledge localKnows = rowKnowledgeOf(local);
    const change_knowledge::RowKnowledge incomingKnows = rowKnowledgeOf(incoming);
    change_knowledge::RowKnowledge known;
    known.counts = change_knowledge::merged(localKnows.counts, incomingKnows.counts);
    known.fields = incomingKnows.fields;
    for (const QString& column : std::as_const(result.keptLocal)) {
        const std::string name = column.toStdString();
        const auto mine = localKnows.fields.find(name);
        if (mine != localKnows.fields.end()) {
            known.fields[name] = mine->second;
        } else {
            known.fields.erase(name);
        }
    }
    const std::string text = change_knowledge::text(known);
    if (text.empty()) {
        return;
    }
    const SqlValue value(QString::fromStdString(text));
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
            // One rule with the sync server (change_knowledge::changeUndoesDeletion): by what the deleting
            // device had received where both versions carry knowledge, else by the stamps.
            const RowImage& deleted = localDeletes ? local : theirsImage;
            const RowImage& changed = localDeletes ? theirsImage : local;
            const auto text = [](const RowImage& row, const QString& column) {
                const SqlValue value = row.value(column);
                return value.isText() ? value.toText().toUtf8() : QByteArray();
            };
            const QByteArray changeKnows = text(changed, kChangeKnowledge);
            const QByteArray changedAt = text(changed, QStringLiteral("updated_at"));
            const QByteArray deletionKnows = text(deleted, kChangeKnowledge);
            const QByteArray deletionUpdatedAt = text(deleted, QStringLiteral("updated_at"));
            const QByteArray deletedAt = text(deleted, kDeletedAt);
            const auto view = [](const QByteArray& bytes) {
                return std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()));
            };
            const bool changeStands = change_knowledge::changeUndoesDeletion(
                change_knowledge::StampedVersion{view(changeKnows), view(changedAt), {}},
                change_knowledge::StampedVersion{view(deletionKnows), view(deletionUpdatedAt), view(deletedAt)});
            const bool takeIncoming = localDeletes == changeStands;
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
    const change_knowledge::RowKnowledge localFields = rowKnowledgeOf(local);
    const change_knowledge::RowKnowledge incomingFields = rowKnowledgeOf(theirsImage);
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
        } else if (const LaterVersion later =
                       laterForField(column, localFields, *mine, incomingFields, theirs);
                   later != LaterVersion::neither) {
            // One of the two had received the value the other holds, and changed it since: that one's stands.
            // A value of this device's that gives way is still named (it may be work never sent, as in a
            // restored backup), once.
            if (later == LaterVersion::local) {
                result.merged.emplace_back(column, *mine);
                result.keptLocal.append(column);
            } else {
                result.merged.emplace_back(column, theirs);
                result.conflicting.append(column);
            }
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
