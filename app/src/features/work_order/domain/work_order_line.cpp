#include "features/work_order/domain/work_order_line.h"

#include <array>

#include "core/app_error.h"

namespace tobrin {
namespace {

struct KindInfo {
    WorkOrderLineKind kind;
    const char* storage;
    const char* table;
};

constexpr std::array<KindInfo, 4> kKinds{{
    {WorkOrderLineKind::operation, "operations", "work_order_operations"},
    {WorkOrderLineKind::costLine, "cost", "work_order_cost_lines"},
    {WorkOrderLineKind::material, "materials", "work_order_materials"},
    {WorkOrderLineKind::period, "periods", "work_order_periods"},
}};

const KindInfo& infoOf(WorkOrderLineKind kind) {
    return kKinds[static_cast<std::size_t>(kind)];
}

bool isNull(const QVariant& value) {
    return !value.isValid() || value.isNull();
}

QString describe(const QVariant& value) {
    return isNull(value) ? QStringLiteral("null") : QString::fromUtf8(value.metaType().name());
}

QString requiredId(const QVariantMap& row, const QString& column) {
    const QVariant value = row.value(column);
    if (value.typeId() != QMetaType::QString || isNull(value)) {
        throw FormatError(QStringLiteral("Column %1 must be text, got %2").arg(column, describe(value)));
    }
    return value.toString();
}

// A required text column is NOT NULL: an unset text is written as the empty text.
QString nonNull(const QString& text) {
    return text.isNull() ? QStringLiteral("") : text;
}

// The record's one required text: a stored null or empty value reads as the empty text.
QString requiredText(const QVariantMap& row, const QString& column) {
    const QVariant value = row.value(column);
    if (isNull(value)) {
        return QStringLiteral("");
    }
    if (value.typeId() != QMetaType::QString) {
        throw FormatError(QStringLiteral("Column %1 must be text, got %2").arg(column, describe(value)));
    }
    return nonNull(value.toString());
}

std::optional<QString> optionalText(const QVariantMap& row, const QString& column) {
    const QVariant value = row.value(column);
    if (isNull(value)) {
        return std::nullopt;
    }
    if (value.typeId() != QMetaType::QString) {
        throw FormatError(QStringLiteral("Column %1 must be text, got %2").arg(column, describe(value)));
    }
    return value.toString();
}

int sortOrderOf(const QVariantMap& row) {
    const QVariant value = row.value(QStringLiteral("sort_order"));
    if (isNull(value)) {
        return 0;
    }
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return value.toInt();
        case QMetaType::QString:
            if (value.toString().isEmpty()) {
                return 0;
            }
            break;
        default:
            break;
    }
    throw FormatError(QStringLiteral("Column sort_order must be an integer, got %1").arg(describe(value)));
}

LocalDateTime timeOf(const QVariantMap& row, const QString& column) {
    const QVariant value = row.value(column);
    if (value.typeId() != QMetaType::QString || isNull(value)) {
        throw FormatError(QStringLiteral("Column %1 must be a date-time, got %2").arg(column, describe(value)));
    }
    return LocalDateTime::parse(value.toString());
}

void readCommon(WorkOrderLine& line, const QVariantMap& row) {
    line.id = requiredId(row, QStringLiteral("id"));
    line.documentId = requiredId(row, QStringLiteral("document_id"));
    line.sortOrder = sortOrderOf(row);
    line.createdAt = timeOf(row, QStringLiteral("created_at"));
    line.updatedAt = timeOf(row, QStringLiteral("updated_at"));
}

QVariant textValue(const std::optional<QString>& text) {
    return text ? QVariant(*text) : QVariant(QMetaType(QMetaType::QString));
}

WorkOrderRowValues headOf(const WorkOrderLine& line) {
    return {
        {QStringLiteral("id"), line.id},
        {QStringLiteral("document_id"), line.documentId},
        {QStringLiteral("sort_order"), line.sortOrder},
    };
}

void appendTimes(WorkOrderRowValues& values, const WorkOrderLine& line) {
    values.append({QStringLiteral("created_at"), line.createdAt.toIsoString()});
    values.append({QStringLiteral("updated_at"), line.updatedAt.toIsoString()});
}

}  // namespace

QString workOrderLineKindStorageValue(WorkOrderLineKind kind) {
    return QString::fromLatin1(infoOf(kind).storage);
}

WorkOrderLineKind workOrderLineKindFromStorage(QStringView text) {
    for (const KindInfo& info : kKinds) {
        if (text == QLatin1String(info.storage)) {
            return info.kind;
        }
    }
    return WorkOrderLineKind::operation;
}

QString workOrderLineKindTable(WorkOrderLineKind kind) {
    return QString::fromLatin1(infoOf(kind).table);
}

WorkOrderOperation WorkOrderOperation::fromMap(const QVariantMap& row) {
    WorkOrderOperation line;
    readCommon(line, row);
    line.defectReason = optionalText(row, QStringLiteral("defect_reason"));
    line.operationName = requiredText(row, QStringLiteral("operation_name"));
    line.laborHours = optionalText(row, QStringLiteral("labor_hours"));
    return line;
}

WorkOrderRowValues WorkOrderOperation::toMap() const {
    WorkOrderRowValues values = headOf(*this);
    values.append({QStringLiteral("defect_reason"), textValue(defectReason)});
    values.append({QStringLiteral("operation_name"), nonNull(operationName)});
    values.append({QStringLiteral("labor_hours"), textValue(laborHours)});
    appendTimes(values, *this);
    return values;
}

WorkOrderCostLine WorkOrderCostLine::fromMap(const QVariantMap& row) {
    WorkOrderCostLine line;
    readCommon(line, row);
    line.name = requiredText(row, QStringLiteral("name"));
    line.unit = optionalText(row, QStringLiteral("unit"));
    line.quantity = optionalText(row, QStringLiteral("quantity"));
    line.unitPrice = optionalText(row, QStringLiteral("unit_price"));
    line.totalPrice = optionalText(row, QStringLiteral("total_price"));
    return line;
}

WorkOrderRowValues WorkOrderCostLine::toMap() const {
    WorkOrderRowValues values = headOf(*this);
    values.append({QStringLiteral("name"), nonNull(name)});
    values.append({QStringLiteral("unit"), textValue(unit)});
    values.append({QStringLiteral("quantity"), textValue(quantity)});
    values.append({QStringLiteral("unit_price"), textValue(unitPrice)});
    values.append({QStringLiteral("total_price"), textValue(totalPrice)});
    appendTimes(values, *this);
    return values;
}

WorkOrderMaterial WorkOrderMaterial::fromMap(const QVariantMap& row) {
    WorkOrderMaterial line;
    readCommon(line, row);
    line.articleOrName = requiredText(row, QStringLiteral("article_or_name"));
    line.unit = optionalText(row, QStringLiteral("unit"));
    line.quantity = optionalText(row, QStringLiteral("quantity"));
    line.unitPrice = optionalText(row, QStringLiteral("unit_price"));
    line.totalPrice = optionalText(row, QStringLiteral("total_price"));
    line.partId = optionalText(row, QStringLiteral("part_id"));
    return line;
}

WorkOrderRowValues WorkOrderMaterial::toMap() const {
    WorkOrderRowValues values = headOf(*this);
    values.append({QStringLiteral("article_or_name"), nonNull(articleOrName)});
    values.append({QStringLiteral("unit"), textValue(unit)});
    values.append({QStringLiteral("quantity"), textValue(quantity)});
    values.append({QStringLiteral("unit_price"), textValue(unitPrice)});
    values.append({QStringLiteral("total_price"), textValue(totalPrice)});
    values.append({QStringLiteral("part_id"), textValue(partId)});
    appendTimes(values, *this);
    return values;
}

WorkOrderPeriod WorkOrderPeriod::fromMap(const QVariantMap& row) {
    WorkOrderPeriod line;
    readCommon(line, row);
    line.workDate = optionalText(row, QStringLiteral("work_date"));
    line.startTime = optionalText(row, QStringLiteral("start_time"));
    line.endTime = optionalText(row, QStringLiteral("end_time"));
    line.comment = optionalText(row, QStringLiteral("comment"));
    return line;
}

WorkOrderRowValues WorkOrderPeriod::toMap() const {
    WorkOrderRowValues values = headOf(*this);
    values.append({QStringLiteral("work_date"), textValue(workDate)});
    values.append({QStringLiteral("start_time"), textValue(startTime)});
    values.append({QStringLiteral("end_time"), textValue(endTime)});
    values.append({QStringLiteral("comment"), textValue(comment)});
    appendTimes(values, *this);
    return values;
}

const WorkOrderLine& commonLineOf(const AnyWorkOrderLine& line) {
    return std::visit([](const auto& record) -> const WorkOrderLine& { return record; }, line);
}

WorkOrderLineKind kindOf(const AnyWorkOrderLine& line) {
    return std::visit([](const auto& record) { return std::decay_t<decltype(record)>::kind; }, line);
}

}  // namespace tobrin
