/*
 * Maps the four kinds of work-order lines to and from database rows, and each kind to its route
 * text and table name. Reading goes through shared helpers that check the type of a column's value
 * before taking it, so a value of the wrong type raises a FormatError instead of being converted.
 * Writing builds an ordered list of columns: the common head, the kind's own fields, then the two
 * times. Optional texts keep the difference between none and empty in both directions, while
 * required texts turn a missing value into the empty text.
 */
#include "features/work_order/domain/work_order_line.h"

#include <array>

#include "core/app_error.h"

namespace tobrin {
namespace {

// Ties a kind to its two fixed names. Neither name can be derived from the other ("cost" goes with
// "work_order_cost_lines"), so both are spelled out.
struct KindInfo {
    WorkOrderLineKind kind;
    const char* storage;
    const char* table;
};

// infoOf indexes this array by the enum's numeric value, so the entries must stand in the order in
// which WorkOrderLineKind declares its kinds. A new kind needs an entry at the matching position.
constexpr std::array<KindInfo, 4> kKinds{{
    {WorkOrderLineKind::operation, "operations", "work_order_operations"},
    {WorkOrderLineKind::costLine, "cost", "work_order_cost_lines"},
    {WorkOrderLineKind::material, "materials", "work_order_materials"},
    {WorkOrderLineKind::period, "periods", "work_order_periods"},
}};

const KindInfo& infoOf(WorkOrderLineKind kind) {
    return kKinds[static_cast<std::size_t>(kind)];
}

// Names the type of a value for wrongType's message. Blob is what remains once null, integer, real
// and text are ruled out.
QString kindOfValue(const SqlValue& value) {
    if (value.isNull()) {
        return QStringLiteral("null");
    }
    if (value.isInteger()) {
        return QStringLiteral("integer");
    }
    if (value.isReal()) {
        return QStringLiteral("real");
    }
    return value.isText() ? QStringLiteral("text") : QStringLiteral("blob");
}

// Always throws, which lets the readers below go on to use the value after their check without an
// else branch. A null id gives "Column 'id' must be text, got null".
[[noreturn]] void wrongType(const QString& column, const char* wanted, const SqlValue& value) {
    throw FormatError(QStringLiteral("Column '%1' must be %2, got %3")
                          .arg(column, QString::fromLatin1(wanted), kindOfValue(value)));
}

// Stricter than requiredText: a null is an error here, because a line without its own id or its
// document's id cannot be addressed. An empty text still passes.
QString requiredId(const SqlRow& row, const QString& column) {
    const SqlValue& value = row.value(column);
    if (!value.isText()) {
        wrongType(column, "text", value);
    }
    return value.toText();
}

// A required text column is NOT NULL: an unset text is written as the empty text.
QString nonNull(const QString& text) {
    return text.isNull() ? QStringLiteral("") : text;
}

// The record's one required text: a stored null or empty value reads as the empty text.
QString requiredText(const SqlRow& row, const QString& column) {
    const SqlValue& value = row.value(column);
    if (value.isNull()) {
        return QStringLiteral("");
    }
    // Only null is forgiven. A number stored in this column throws instead of being turned into
    // text.
    if (!value.isText()) {
        wrongType(column, "text", value);
    }
    return nonNull(value.toText());
}

// Null gives none and "" gives an empty text, the same distinction that textValue writes back, so
// reading and saving a row does not turn one into the other.
std::optional<QString> optionalText(const SqlRow& row, const QString& column) {
    const SqlValue& value = row.value(column);
    if (value.isNull()) {
        return std::nullopt;
    }
    if (!value.isText()) {
        wrongType(column, "text", value);
    }
    return nonNull(value.toText());
}

// Null and the empty text count as position 0. Any other value that is not an integer throws, even
// a text such as "3".
int sortOrderOf(const SqlRow& row) {
    const SqlValue& value = row.value(QStringLiteral("sort_order"));
    if (value.isNull() || (value.isText() && value.toText().isEmpty())) {
        return 0;
    }
    if (!value.isInteger()) {
        wrongType(QStringLiteral("sort_order"), "an integer", value);
    }
    return static_cast<int>(value.toInt64());
}

// A null time is refused as well: there is no default for a missing timestamp.
LocalDateTime timeOf(const SqlRow& row, const QString& column) {
    const SqlValue& value = row.value(column);
    if (!value.isText()) {
        wrongType(column, "a date-time text", value);
    }
    return LocalDateTime::parse(value.toText());
}

// Fills the base part of any record, so every fromMap calls it first and then reads only its own
// columns.
void readCommon(WorkOrderLine& line, const SqlRow& row) {
    line.id = requiredId(row, QStringLiteral("id"));
    line.documentId = requiredId(row, QStringLiteral("document_id"));
    line.sortOrder = sortOrderOf(row);
    line.createdAt = timeOf(row, QStringLiteral("created_at"));
    line.updatedAt = timeOf(row, QStringLiteral("updated_at"));
}

// An optional text as written: none is NULL, any text (the empty one included) is that text.
SqlValue textValue(const std::optional<QString>& text) {
    return text ? SqlValue(nonNull(*text)) : SqlValue();
}

// Opens the column list of every toMap; appendTimes closes it. The fields of the kind go between
// the two calls, which keeps the columns in table order.
WorkOrderRowValues headOf(const WorkOrderLine& line) {
    return {
        {QStringLiteral("id"), line.id},
        {QStringLiteral("document_id"), line.documentId},
        {QStringLiteral("sort_order"), SqlValue(line.sortOrder)},
    };
}

void appendTimes(WorkOrderRowValues& values, const WorkOrderLine& line) {
    values.emplace_back(QStringLiteral("created_at"), line.createdAt.toIsoString());
    values.emplace_back(QStringLiteral("updated_at"), line.updatedAt.toIsoString());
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

// The pattern of all four readers: common fields first, then the kind's own. A null operation name
// is read as "", while a null reason or null hours stay none.
WorkOrderOperation WorkOrderOperation::fromMap(const SqlRow& row) {
    WorkOrderOperation line;
    readCommon(line, row);
    line.defectReason = optionalText(row, QStringLiteral("defect_reason"));
    line.operationName = requiredText(row, QStringLiteral("operation_name"));
    line.laborHours = optionalText(row, QStringLiteral("labor_hours"));
    return line;
}

WorkOrderRowValues WorkOrderOperation::toMap() const {
    WorkOrderRowValues values = headOf(*this);
    values.emplace_back(QStringLiteral("defect_reason"), textValue(defectReason));
    // The name passes through nonNull because the column takes no NULL; the optional fields around
    // it use textValue, which writes none as NULL.
    values.emplace_back(QStringLiteral("operation_name"), nonNull(operationName));
    values.emplace_back(QStringLiteral("labor_hours"), textValue(laborHours));
    appendTimes(values, *this);
    return values;
}

// The total is read as stored and is not recomputed from quantity and price, so a record shows the
// total it was saved with.
WorkOrderCostLine WorkOrderCostLine::fromMap(const SqlRow& row) {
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
    values.emplace_back(QStringLiteral("name"), nonNull(name));
    values.emplace_back(QStringLiteral("unit"), textValue(unit));
    values.emplace_back(QStringLiteral("quantity"), textValue(quantity));
    values.emplace_back(QStringLiteral("unit_price"), textValue(unitPrice));
    values.emplace_back(QStringLiteral("total_price"), textValue(totalPrice));
    appendTimes(values, *this);
    return values;
}

WorkOrderMaterial WorkOrderMaterial::fromMap(const SqlRow& row) {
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

// Must list the same columns that fromMap reads: a field added to only one of them would be lost
// on saving or on loading.
WorkOrderRowValues WorkOrderMaterial::toMap() const {
    WorkOrderRowValues values = headOf(*this);
    values.emplace_back(QStringLiteral("article_or_name"), nonNull(articleOrName));
    values.emplace_back(QStringLiteral("unit"), textValue(unit));
    values.emplace_back(QStringLiteral("quantity"), textValue(quantity));
    values.emplace_back(QStringLiteral("unit_price"), textValue(unitPrice));
    values.emplace_back(QStringLiteral("total_price"), textValue(totalPrice));
    values.emplace_back(QStringLiteral("part_id"), textValue(partId));
    appendTimes(values, *this);
    return values;
}

// All four of its own fields are optional, so a period with no day or times yet is a valid row.
WorkOrderPeriod WorkOrderPeriod::fromMap(const SqlRow& row) {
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
    values.emplace_back(QStringLiteral("work_date"), textValue(workDate));
    values.emplace_back(QStringLiteral("start_time"), textValue(startTime));
    values.emplace_back(QStringLiteral("end_time"), textValue(endTime));
    values.emplace_back(QStringLiteral("comment"), textValue(comment));
    appendTimes(values, *this);
    return values;
}

// The lambda names its return type so that every alternative yields the same reference to the base
// part and nothing is copied. The reference points into the variant and is valid only while that
// variant lives and holds the same record.
const WorkOrderLine& commonLineOf(const AnyWorkOrderLine& line) {
    return std::visit([](const auto& record) -> const WorkOrderLine& { return record; }, line);
}

// The kind comes from the static member of the held type, not from stored data. decay_t strips the
// const reference from the deduced type so that the member can be named.
WorkOrderLineKind kindOf(const AnyWorkOrderLine& line) {
    return std::visit([](const auto& record) { return std::decay_t<decltype(record)>::kind; }, line);
}

// None and any unlisted text count as no, so " Yes " gives true and "y" gives false.
bool isWorkOrderYes(const std::optional<QString>& text) {
    if (!text) {
        return false;
    }
    const QString value = text->trimmed().toLower();
    return value == QLatin1String("yes") || value == QStringLiteral("да") || value == QLatin1String("1") ||
           value == QLatin1String("true");
}

}  // namespace tobrin
