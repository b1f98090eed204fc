#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/database/sql_row.h"
#include "core/database/sql_value.h"
#include "core/time/local_date_time.h"

namespace tobrin {

// One column of a row as it is written: the column name and its value (null for none).
using WorkOrderRowValues = std::vector<std::pair<QString, SqlValue>>;

// The four kinds of work-order lines, in this order.
enum class WorkOrderLineKind { operation, costLine, material, period };

// The text form of a kind ("operations", "cost", "materials", "periods"): the `:kind` segment of the item
// routes and part of the view keys of the item screens.
QString workOrderLineKindStorageValue(WorkOrderLineKind kind);
// The kind whose text form equals `text` exactly (case-sensitive); `operation` for any other text.
WorkOrderLineKind workOrderLineKindFromStorage(QStringView text);
// The table that holds the lines of a kind (one of the four fixed names).
QString workOrderLineKindTable(WorkOrderLineKind kind);

// What every work-order line has. The value fields of the records are texts exactly as the user typed
// them; only the amount functions read them as numbers.
struct WorkOrderLine {
    QString id;
    QString documentId;
    int sortOrder = 0;
    LocalDateTime createdAt;
    LocalDateTime updatedAt;

    friend bool operator==(const WorkOrderLine&, const WorkOrderLine&) = default;
};

// A row of `work_order_operations`.
struct WorkOrderOperation : WorkOrderLine {
    static constexpr WorkOrderLineKind kind = WorkOrderLineKind::operation;

    std::optional<QString> defectReason;
    QString operationName;
    std::optional<QString> laborHours;

    // Reads a row keyed by column name; throws FormatError for a row without text `id` or `document_id`
    // or with a `created_at` or `updated_at` that is not a date-time. Unknown columns are ignored.
    static WorkOrderOperation fromMap(const SqlRow& row);
    // The record columns in table order.
    WorkOrderRowValues toMap() const;

    friend bool operator==(const WorkOrderOperation&, const WorkOrderOperation&) = default;
};

// A row of `work_order_cost_lines`.
struct WorkOrderCostLine : WorkOrderLine {
    static constexpr WorkOrderLineKind kind = WorkOrderLineKind::costLine;

    QString name;
    std::optional<QString> unit;
    std::optional<QString> quantity;
    std::optional<QString> unitPrice;
    std::optional<QString> totalPrice;

    static WorkOrderCostLine fromMap(const SqlRow& row);
    WorkOrderRowValues toMap() const;

    friend bool operator==(const WorkOrderCostLine&, const WorkOrderCostLine&) = default;
};

// A row of `work_order_materials`; `partId` names the `parts` row the material was taken from.
struct WorkOrderMaterial : WorkOrderLine {
    static constexpr WorkOrderLineKind kind = WorkOrderLineKind::material;

    QString articleOrName;
    std::optional<QString> unit;
    std::optional<QString> quantity;
    std::optional<QString> unitPrice;
    std::optional<QString> totalPrice;
    std::optional<QString> partId;

    static WorkOrderMaterial fromMap(const SqlRow& row);
    WorkOrderRowValues toMap() const;

    friend bool operator==(const WorkOrderMaterial&, const WorkOrderMaterial&) = default;
};

// A row of `work_order_periods`; `workDate` is "dd.MM.yyyy" when the editor set it.
struct WorkOrderPeriod : WorkOrderLine {
    static constexpr WorkOrderLineKind kind = WorkOrderLineKind::period;

    std::optional<QString> workDate;
    std::optional<QString> startTime;
    std::optional<QString> endTime;
    std::optional<QString> comment;

    static WorkOrderPeriod fromMap(const SqlRow& row);
    WorkOrderRowValues toMap() const;

    friend bool operator==(const WorkOrderPeriod&, const WorkOrderPeriod&) = default;
};

// A line of any kind, as `WorkOrderRepository::byId` gives it.
using AnyWorkOrderLine = std::variant<WorkOrderOperation, WorkOrderCostLine, WorkOrderMaterial, WorkOrderPeriod>;

// Whether a yes/no header field of a work completion act reads as yes: the text, trimmed and lower-cased,
// is "yes", "да", "1" or "true". Stored as "yes" or "no"; older and synced texts are read the same way.
bool isWorkOrderYes(const std::optional<QString>& text);

// The common fields of a line of any kind.
const WorkOrderLine& commonLineOf(const AnyWorkOrderLine& line);
WorkOrderLineKind kindOf(const AnyWorkOrderLine& line);

}  // namespace tobrin
