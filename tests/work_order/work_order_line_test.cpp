/*
 * Checks how work order lines of four kinds are read from database rows and written back, and how
 * each kind maps to its stored name and its table. No database is involved: a test takes a list of
 * column and value pairs, often from baseRow, changes it with put, and rowOf turns it into the
 * SqlRow that fromMap reads. toMap gives such a list back, which closes the round trip. Null cells
 * in optional columns must read as no value, while cells of the wrong type must end in a
 * FormatError.
 */
#include "features/work_order/domain/work_order_line.h"

#include <gtest/gtest.h>

#include "core/app_error.h"

#include <memory>

namespace tobrin {
namespace {

// A result row with these columns, as a query would give it.
SqlRow rowOf(const WorkOrderRowValues& values) {
    auto columns = std::make_shared<SqlRow::Columns>();
    std::vector<SqlValue> cells;
    for (const auto& [column, value] : values) {
        // The number of names before the append is the new column's position: 0 for the first, 1
        // for the second. Appending the name first would make each index point one cell too far.
        columns->indexByName.insert(column, static_cast<int>(columns->names.size()));
        columns->names << column;
        cells.push_back(value);
    }
    return SqlRow(columns, cells);
}

// Sets `column` to `value`, appending the column when it is new.
void put(WorkOrderRowValues& values, const QString& column, const SqlValue& value) {
    // Replacing in place keeps one cell per name and leaves the column order alone. Tests rely on
    // this to overwrite values that baseRow has already set, such as "sort_order".
    for (auto& entry : values) {
        if (entry.first == column) {
            entry.second = value;
            return;
        }
    }
    values.emplace_back(column, value);
}

// A missing column gives a default SqlValue, just like kNull, so a null result does not prove that
// the column was written. expectRoundTrip compares the column names for that.
SqlValue valueOf(const WorkOrderRowValues& values, const QString& column) {
    for (const auto& entry : values) {
        if (entry.first == column) {
            return entry.second;
        }
    }
    return {};
}

QStringList columnsOf(const WorkOrderRowValues& values) {
    QStringList columns;
    for (const auto& entry : values) {
        columns << entry.first;
    }
    return columns;
}

// A default SqlValue stands for SQL NULL in the rows below.
const SqlValue kNull;

// Holds the columns that all kinds share; a test adds those of its own kind. The two times differ
// in precision on purpose of the data: six fraction digits in one and three in the other, and both
// have to be readable.
WorkOrderRowValues baseRow() {
    return {
        {"id", "line-1"},
        {"document_id", "doc-1"},
        {"sort_order", 3},
        {"created_at", "2026-03-01T10:15:30.123456"},
        {"updated_at", "2026-03-02T11:00:00.000"},
        // synchronisation columns the records ignore
        {"org_id", "org"},
        {"rev", 4},
        {"server_rev", 9},
        {"dirty", 0},
        {"deleted_at", kNull},
        {"created_by_user_id", "user"},
    };
}

// The stored name must match exactly, including case and spaces. Any other text in the table, even
// a near miss such as "Cost", " cost" or the table's own name, falls back to operation instead of
// failing.
TEST(WorkOrderLineKind, StorageNamesAndFallbacks) {
    struct Case {
        const char* text;
        WorkOrderLineKind expected;
    };
    const Case cases[] = {
        {"operations", WorkOrderLineKind::operation},
        {"cost", WorkOrderLineKind::costLine},
        {"materials", WorkOrderLineKind::material},
        {"periods", WorkOrderLineKind::period},
        {"Cost", WorkOrderLineKind::operation},
        {"costs", WorkOrderLineKind::operation},
        {"COST", WorkOrderLineKind::operation},
        {"", WorkOrderLineKind::operation},
        {"material", WorkOrderLineKind::operation},
        {"costLine", WorkOrderLineKind::operation},
        {"period", WorkOrderLineKind::operation},
        {" cost", WorkOrderLineKind::operation},
        {"work_order_cost_lines", WorkOrderLineKind::operation},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(workOrderLineKindFromStorage(QString::fromUtf8(c.text)), c.expected) << c.text;
    }
    const struct {
        WorkOrderLineKind kind;
        const char* storage;
        const char* table;
    } names[] = {
        {WorkOrderLineKind::operation, "operations", "work_order_operations"},
        {WorkOrderLineKind::costLine, "cost", "work_order_cost_lines"},
        {WorkOrderLineKind::material, "materials", "work_order_materials"},
        {WorkOrderLineKind::period, "periods", "work_order_periods"},
    };
    for (const auto& n : names) {
        EXPECT_EQ(workOrderLineKindStorageValue(n.kind), n.storage);
        EXPECT_EQ(workOrderLineKindTable(n.kind), n.table);
        // Because unknown names fall back to operation, a misspelt stored name would turn a line
        // into an operation without an error. Reading each written name back guards against that.
        EXPECT_EQ(workOrderLineKindFromStorage(workOrderLineKindStorageValue(n.kind)), n.kind);
    }
}

TEST(WorkOrderLineRecords, ReadRowsAndIgnoreSyncColumns) {
    WorkOrderRowValues row = baseRow();
    put(row, "defect_reason", "worn seal");
    put(row, "operation_name", "Replace seal");
    put(row, "labor_hours", "1,5");
    const WorkOrderOperation op = WorkOrderOperation::fromMap(rowOf(row));
    EXPECT_EQ(op.id, "line-1");
    EXPECT_EQ(op.documentId, "doc-1");
    EXPECT_EQ(op.sortOrder, 3);
    // The fraction .123456 must arrive as 123456 microseconds; cutting it to milliseconds would
    // lose the last three digits.
    EXPECT_EQ(op.createdAt, LocalDateTime::fromParts(2026, 3, 1, 10, 15, 30, 123456));
    EXPECT_EQ(op.defectReason, QString("worn seal"));
    EXPECT_EQ(op.operationName, "Replace seal");
    EXPECT_EQ(op.laborHours, QString("1,5"));
}

// One row carries the columns of all four kinds, and each fromMap picks out its own, so the same
// row can be read as any of them.
TEST(WorkOrderLineRecords, EmptyColumnsReadAsDefaults) {
    WorkOrderRowValues row = baseRow();
    put(row, "sort_order", kNull);
    // required texts stored as null or empty read as the empty text; optional ones as none
    put(row, "operation_name", kNull);
    put(row, "name", "");
    put(row, "article_or_name", kNull);
    for (const char* column : {"defect_reason", "labor_hours", "unit", "quantity", "unit_price", "total_price",
                               "part_id", "work_date", "start_time", "end_time", "comment"}) {
        put(row, column, kNull);
    }
    const auto op = WorkOrderOperation::fromMap(rowOf(row));
    EXPECT_EQ(op.sortOrder, 0);
    EXPECT_EQ(op.operationName, QString(""));
    // QString treats null and empty as equal, so the comparison above would pass for a null string
    // too. This line makes sure the required text is really empty and not null.
    EXPECT_FALSE(op.operationName.isNull());
    EXPECT_EQ(op.defectReason, std::nullopt);
    EXPECT_EQ(op.laborHours, std::nullopt);

    const auto cost = WorkOrderCostLine::fromMap(rowOf(row));
    EXPECT_EQ(cost.name, "");
    EXPECT_EQ(cost.unit, std::nullopt);
    EXPECT_EQ(cost.totalPrice, std::nullopt);

    const auto material = WorkOrderMaterial::fromMap(rowOf(row));
    EXPECT_EQ(material.articleOrName, "");
    EXPECT_EQ(material.partId, std::nullopt);

    const auto period = WorkOrderPeriod::fromMap(rowOf(row));
    EXPECT_EQ(period.workDate, std::nullopt);
    EXPECT_EQ(period.comment, std::nullopt);

    // An empty text in the sort order counts as 0, the same as NULL, whereas a word such as
    // "first" is refused in UnreadableRowsFail.
    put(row, "sort_order", "");
    EXPECT_EQ(WorkOrderPeriod::fromMap(rowOf(row)).sortOrder, 0);
}

// Record needs toMap, a static fromMap and an equality operator. Comparing the names pins both the
// set of columns and their order, which equality of the records alone would not show.
template <typename Record>
void expectRoundTrip(const Record& record, const QStringList& columns) {
    const WorkOrderRowValues values = record.toMap();
    EXPECT_EQ(columnsOf(values), columns);
    EXPECT_EQ(Record::fromMap(rowOf(values)), record);
}

TEST(WorkOrderLineRecords, ToMapRoundTripsWithMicroseconds) {
    // The two times sit at the edges of a second: 999999 microseconds, and 1 microsecond after
    // midnight of the next day. Rounding or cutting to milliseconds would change either of them.
    const LocalDateTime created = LocalDateTime::fromParts(2026, 1, 31, 23, 59, 59, 999999);
    const LocalDateTime updated = LocalDateTime::fromParts(2026, 2, 1, 0, 0, 0, 1);
    const WorkOrderLine common{"id-1", "doc-1", 7, created, updated};

    WorkOrderOperation op;
    // Assigning through the base reference fills only the shared fields, so one set of values
    // serves all four records and their own fields are set afterwards.
    static_cast<WorkOrderLine&>(op) = common;
    op.defectReason = std::nullopt;
    op.operationName = "Diagnose";
    op.laborHours = "2";
    expectRoundTrip(op, {"id", "document_id", "sort_order", "defect_reason", "operation_name", "labor_hours",
                         "created_at", "updated_at"});

    WorkOrderCostLine cost;
    static_cast<WorkOrderLine&>(cost) = common;
    cost.name = "Время в пути";
    cost.unit = "ч";
    // Quantity is an empty text and unit price has no value, so the trip covers both forms of a
    // blank optional column.
    cost.quantity = "";
    cost.unitPrice = std::nullopt;
    cost.totalPrice = "1 000,00";
    expectRoundTrip(cost, {"id", "document_id", "sort_order", "name", "unit", "quantity", "unit_price",
                           "total_price", "created_at", "updated_at"});

    WorkOrderMaterial material;
    static_cast<WorkOrderLine&>(material) = common;
    material.articleOrName = "Filter 12-34";
    material.partId = "part-9";
    material.quantity = "2";
    expectRoundTrip(material, {"id", "document_id", "sort_order", "article_or_name", "unit", "quantity",
                               "unit_price", "total_price", "part_id", "created_at", "updated_at"});

    WorkOrderPeriod period;
    static_cast<WorkOrderLine&>(period) = common;
    period.workDate = "14.12.2026";
    period.startTime = "08:00";
    period.endTime = "17:30";
    expectRoundTrip(period, {"id", "document_id", "sort_order", "work_date", "start_time", "end_time", "comment",
                             "created_at", "updated_at"});

    const WorkOrderRowValues written = period.toMap();
    // The written time has all six fraction digits, with leading zeros: 1 microsecond becomes
    // ".000001".
    EXPECT_EQ(valueOf(written, "created_at"), SqlValue("2026-01-31T23:59:59.999999"));
    EXPECT_EQ(valueOf(written, "updated_at"), SqlValue("2026-02-01T00:00:00.000001"));
    EXPECT_EQ(valueOf(written, "sort_order"), SqlValue(7));
    EXPECT_TRUE(valueOf(written, "comment").isNull());

    // required texts are never written as NULL (their columns are NOT NULL)
    WorkOrderCostLine blank;
    EXPECT_EQ(valueOf(blank.toMap(), "name"), SqlValue(QStringLiteral("")));
    EXPECT_FALSE(valueOf(blank.toMap(), "name").isNull());
}

// Values are not converted to fit: a number in a text column fails, and so does a byte array, even
// one holding "1". The times have no default, so NULL fails there as well, and month 13 is
// refused.
TEST(WorkOrderLineRecords, UnreadableRowsFail) {
    struct Case {
        const char* column;
        SqlValue value;
    };
    const Case cases[] = {
        {"id", kNull},
        {"id", 5},
        {"document_id", kNull},
        {"document_id", 12.5},
        {"created_at", "yesterday"},
        {"created_at", kNull},
        {"updated_at", "2026-13-01T00:00:00"},
        {"sort_order", "first"},
        {"operation_name", 42},
        {"labor_hours", QByteArray("1")},
        {"defect_reason", 3.5},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh row with the operation's columns filled in, so the one bad
        // value is what makes the reading fail. It has to be put last, or the valid values would
        // overwrite it.
        WorkOrderRowValues row = baseRow();
        put(row, "defect_reason", kNull);
        put(row, "operation_name", "x");
        put(row, "labor_hours", kNull);
        put(row, c.column, c.value);
        EXPECT_THROW(WorkOrderOperation::fromMap(rowOf(row)), FormatError) << c.column;
    }
}

TEST(WorkOrderLineRecords, AnyLineGivesCommonFieldsAndKind) {
    WorkOrderMaterial material;
    material.id = "m";
    const AnyWorkOrderLine line = material;
    EXPECT_EQ(commonLineOf(line).id, "m");
    EXPECT_EQ(kindOf(line), WorkOrderLineKind::material);
    // A record with no fields filled in still reports its kind, so the kind comes from the type
    // that was put in and not from its data.
    EXPECT_EQ(kindOf(AnyWorkOrderLine(WorkOrderPeriod{})), WorkOrderLineKind::period);
}

}  // namespace
}  // namespace tobrin
