#include "features/sync/domain/field_knowledge.h"

#include <cmath>

#include "tobrin/shared/sync_tables.h"

namespace tobrin {

bool isKnowledgeField(const QString& table, const QString& column) {
    if (isBookkeepingColumn(column) || isDerivedColumn(table, column) || column == QLatin1String("deleted_at") ||
        column == QLatin1String("pdf_generated_at")) {
        return false;
    }
    if (table == QLatin1String("documents") &&
        (column == QLatin1String("document_number") || column == QLatin1String("server_document_number"))) {
        return false;
    }
    const QByteArray tableName = table.toUtf8();
    const QByteArray columnName = column.toUtf8();
    return !sync_tables::isDeviceLocalColumn(std::string_view(tableName.constData(), tableName.size()),
                                             std::string_view(columnName.constData(), columnName.size()));
}

std::string fieldValueCheck(const SqlValue& value) {
    QByteArray form;
    if (value.isNull()) {
        form = "n";
    } else if (value.isInteger()) {
        form = "i" + QByteArray::number(value.toInt64());
    } else if (value.isReal()) {
        const double number = value.toDouble();
        if (std::isfinite(number) && std::floor(number) == number && std::fabs(number) < 9.0e15) {
            form = "i" + QByteArray::number(static_cast<qint64>(number));
        } else {
            form = "r" + QByteArray::number(number, 'g', 15);
        }
    } else if (value.isBlob()) {
        form = "b" + value.toBytes().toBase64();
    } else {
        form = "t" + value.toText().toUtf8();
    }
    return change_knowledge::valueCheck(std::string_view(form.constData(), static_cast<size_t>(form.size())));
}

change_knowledge::RowKnowledge rowKnowledgeOf(const RowImage& row) {
    const SqlValue value = row.value(QStringLiteral("change_knowledge"));
    return value.isText() ? change_knowledge::parseRow(value.toText().toStdString())
                          : change_knowledge::RowKnowledge();
}

QString countedRowKnowledge(const QString& table, const RowImage& row, const SqlValue& text, const QString& mark,
                            bool countNow) {
    change_knowledge::RowKnowledge knowledge =
        text.isText() ? change_knowledge::parseRow(text.toText().toStdString()) : change_knowledge::RowKnowledge();
    const std::string device = mark.toStdString();
    std::int64_t& held = knowledge.counts[device];
    if (countNow || held <= 0) {
        ++held;
    }
    const std::int64_t count = held;
    for (auto column = row.cbegin(); column != row.cend(); ++column) {
        if (!isKnowledgeField(table, column.key())) {
            continue;
        }
        const std::string name = column.key().toStdString();
        const std::string check = fieldValueCheck(column.value());
        const auto held = knowledge.fields.find(name);
        if (held == knowledge.fields.end() || held->second.check != check) {
            knowledge.fields[name] = change_knowledge::FieldChange{device, count, check};
        }
    }
    return QString::fromStdString(change_knowledge::text(knowledge));
}

std::optional<change_knowledge::FieldChange> fieldChangeOf(const change_knowledge::RowKnowledge& knowledge,
                                                          const QString& column, const SqlValue& value) {
    const auto held = knowledge.fields.find(column.toStdString());
    if (held == knowledge.fields.end() || held->second.check != fieldValueCheck(value)) {
        return std::nullopt;
    }
    return held->second;
}

}  // namespace tobrin
