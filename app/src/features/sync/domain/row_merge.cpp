#include "features/sync/domain/row_merge.h"

#include <cmath>

namespace tobrin {

bool isBookkeepingColumn(const QString& column) {
    static const QSet<QString> columns = {
        QStringLiteral("id"),         QStringLiteral("created_at"),     QStringLiteral("updated_at"),
        QStringLiteral("rev"),        QStringLiteral("server_rev"),     QStringLiteral("dirty"),
        QStringLiteral("last_synced_at"), QStringLiteral("org_id"),     QStringLiteral("created_by_user_id"),
        QStringLiteral("blob_status"), QStringLiteral("blob_key"),      QStringLiteral("is_pdf_outdated"),
        QStringLiteral("pdf_path"),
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

ColumnMerge mergeRowColumns(const std::optional<RowImage>& base, const RowImage& local,
                            const LocalRowValues& incoming, bool incomingWinsBoth) {
    ColumnMerge result;
    for (const auto& [column, theirs] : incoming) {
        const auto mine = local.find(column);
        if (isBookkeepingColumn(column) || mine == local.end() || sameStoredValue(*mine, theirs)) {
            result.merged.emplace_back(column, theirs);
            continue;
        }
        const std::optional<SqlValue> before =
            base && base->contains(column) ? std::optional<SqlValue>(base->value(column)) : std::nullopt;
        if (before && sameStoredValue(*before, *mine)) {
            result.merged.emplace_back(column, theirs);  // only the other side changed it
        } else if (before && sameStoredValue(*before, theirs)) {
            result.merged.emplace_back(column, *mine);  // only this device changed it
            result.keptLocal.append(column);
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
    return result;
}

}  // namespace tobrin
