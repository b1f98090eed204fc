/*
 * Reads and writes the lines of a work order, which live in four tables, one per kind, and belong
 * to a document through document_id. The typed save methods pass a small lambda down to one shared
 * path: a guard check, then the common head of the line, then the caller's fields, then a
 * comparison with the stored row, and last the upsert with its change record. That path runs
 * inside a single transaction, and the document is touched after it, only if a row was really
 * written. Reads skip rows that have deleted_at set, so a deleted line counts as absent
 * throughout.
 */
#include "features/work_order/data/work_order_repository.h"

#include <algorithm>

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/database/database_schema.h"
#include "core/time/clock.h"
#include "features/documents/data/document_repository.h"

namespace tobrin {
namespace {

// The quoted name of a kind's table (always one of the four fixed names).
QString quotedTable(WorkOrderLineKind kind) {
    // A table name cannot be bound as a SQL parameter, so it goes into the statement text; taking
    // it from the kind rather than from a caller's string keeps the possible names fixed.
    return DatabaseSchema::quoted(workOrderLineKindTable(kind));
}

// INSERT of the record's columns that, for an existing id, updates exactly those columns and makes the row
// live again, so the synchronisation and author columns of the row stay as they are.
QString upsertSql(WorkOrderLineKind kind, const WorkOrderRowValues& values) {
    // Placeholders follow the iteration order of `values`, and paramsOf must walk the same
    // container in the same order. For the columns id and name the result is an INSERT of both
    // with two question marks, whose conflict part sets name from `excluded` and clears
    // deleted_at.
    QStringList columns;
    QStringList placeholders;
    QStringList updates;
    for (const auto& entry : values) {
        const QString column = DatabaseSchema::quoted(entry.first);
        columns << column;
        placeholders << QStringLiteral("?");
        // The id is the conflict key, so it already matches and needs no update.
        if (entry.first != QLatin1String("id")) {
            updates << QStringLiteral("%1 = excluded.%1").arg(column);
        }
    }
    // Reviving the row here also means the SET list is not empty even when id is the only column.
    updates << QStringLiteral("deleted_at = NULL");
    // The four-argument form of arg() substitutes in one pass, so a percent sign inside an
    // inserted piece is not taken for a place marker.
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT(id) DO UPDATE SET %4")
        .arg(quotedTable(kind), columns.join(QStringLiteral(", ")), placeholders.join(QStringLiteral(", ")),
             updates.join(QStringLiteral(", ")));
}

// Only NULL and empty text are blank. A number is not, so 0 and NULL still count as different
// values.
bool blankValue(const SqlValue& value) {
    return value.isNull() || (value.isText() && value.toText().isEmpty());
}

// True when the stored row holds every value of the line's own columns (the times and the place of the
// line do not count); a stored NULL and an empty text are the same to the person who edits the line.
bool holdsAllValues(const SqlRow& stored, const WorkOrderRowValues& values) {
    // updated_at has to be left out because lineHead sets it to the current time on each save; if
    // it were compared, an unchanged line would look changed and be written again.
    static const QStringList kIgnored = {QStringLiteral("id"), QStringLiteral("created_at"),
                                         QStringLiteral("updated_at"), QStringLiteral("sort_order")};
    // Only columns present in `values` are compared, so other columns of the stored row have no
    // say in whether a write is needed.
    return std::all_of(values.begin(), values.end(), [&](const auto& entry) {
        if (kIgnored.contains(entry.first)) {
            return true;
        }
        const SqlValue& current = stored.value(entry.first);
        return current == entry.second || (blankValue(current) && blankValue(entry.second));
    });
}

// Values in the order in which upsertSql emitted their placeholders; a different order would bind
// them to the wrong columns.
SqlParams paramsOf(const WorkOrderRowValues& values) {
    SqlParams params;
    params.reserve(values.size());
    for (const auto& entry : values) {
        params.push_back(entry.second);
    }
    return params;
}

// The texts are UTF-8 literals and are turned into QString with fromUtf8 when the lines are
// seeded.
struct StandardCostLine {
    const char* name;
    const char* unit;
};

// Travel time in hours, work performed in standard hours, vehicle mileage in kilometres, other expenses
// in pieces.
constexpr StandardCostLine kStandardCostLines[] = {
    {"Время в пути", "ч"},
    {"Выполненные работы", "н/ч"},
    {"Пробег автомобиля", "км"},
    {"Прочие расходы", "шт"},
};

}  // namespace

// An empty generator falls back to random version 4 UUIDs. The recorder is built from the member
// `uuids_`, not from the parameter, which may have been moved from by then; this needs `uuids_` to
// be declared before `recorder_` in the class, since members are initialised in declaration order.
WorkOrderRepository::WorkOrderRepository(AppDatabase& database, DocumentRepository& documents, const Clock& clock,
                                         UuidGenerator uuids)
    : database_(database),
      documents_(documents),
      clock_(clock),
      uuids_(uuids ? std::move(uuids) : UuidGenerator(randomUuidV4)),
      recorder_(clock, uuids_) {}

// One query serves all kinds: Record supplies its table through `kind` and its row conversion
// through `fromMap`. created_at settles the order of lines that share a sort_order.
template <typename Record>
std::vector<Record> WorkOrderRepository::list(const QString& documentId) const {
    const std::vector<SqlRow> rows = database_.instance()->query(
        QStringLiteral("SELECT * FROM %1 WHERE document_id = ? AND deleted_at IS NULL "
                       "ORDER BY sort_order ASC, created_at ASC")
            .arg(quotedTable(Record::kind)),
        {documentId});
    std::vector<Record> lines;
    lines.reserve(rows.size());
    for (const SqlRow& row : rows) {
        lines.push_back(Record::fromMap(row));
    }
    return lines;
}

std::vector<WorkOrderOperation> WorkOrderRepository::operations(const QString& documentId) const {
    return list<WorkOrderOperation>(documentId);
}

std::vector<WorkOrderCostLine> WorkOrderRepository::costLines(const QString& documentId) const {
    return list<WorkOrderCostLine>(documentId);
}

std::vector<WorkOrderMaterial> WorkOrderRepository::materials(const QString& documentId) const {
    return list<WorkOrderMaterial>(documentId);
}

std::vector<WorkOrderPeriod> WorkOrderRepository::periods(const QString& documentId) const {
    return list<WorkOrderPeriod>(documentId);
}

// An unknown id and a deleted line give the same empty result.
std::optional<AnyWorkOrderLine> WorkOrderRepository::byId(WorkOrderLineKind kind, const QString& lineId) const {
    const std::optional<SqlRow> row = database_.instance()->queryOne(
        QStringLiteral("SELECT * FROM %1 WHERE id = ? AND deleted_at IS NULL LIMIT 1").arg(quotedTable(kind)),
        {lineId});
    if (!row) {
        return std::nullopt;
    }
    // The kind that chose the table must also choose the record type, as the columns differ
    // between tables. A new kind needs a case here, otherwise its rows fall through to the empty
    // result below.
    switch (kind) {
        case WorkOrderLineKind::operation:
            return WorkOrderOperation::fromMap(*row);
        case WorkOrderLineKind::costLine:
            return WorkOrderCostLine::fromMap(*row);
        case WorkOrderLineKind::material:
            return WorkOrderMaterial::fromMap(*row);
        case WorkOrderLineKind::period:
            return WorkOrderPeriod::fromMap(*row);
    }
    return std::nullopt;
}

// Fills the part common to all kinds, with three outcomes. Without an id the line gets a new UUID
// and the next place; with the id of a live line it keeps its place and creation time; with an id
// that has no live row it keeps that id but is placed and dated like a new line. It reads through
// the caller's transaction, so it sees lines inserted earlier in the same one.
WorkOrderLine WorkOrderRepository::lineHead(Transaction& transaction, WorkOrderLineKind kind,
                                            const std::optional<QString>& lineId, const QString& documentId,
                                            const LocalDateTime& now) const {
    const QString table = quotedTable(kind);
    WorkOrderLine head;
    head.id = lineId ? *lineId : uuids_();
    head.documentId = documentId;
    head.updatedAt = now;
    std::optional<SqlRow> existing;
    if (lineId) {
        existing = transaction.queryOne(
            QStringLiteral("SELECT sort_order, created_at FROM %1 WHERE id = ? AND deleted_at IS NULL LIMIT 1")
                .arg(table),
            {*lineId});
    }
    // Carrying both values over matters because the upsert writes them back: without this, editing
    // a line would move it to the end and reset its creation time.
    if (existing) {
        head.sortOrder = static_cast<int>(existing->int64Or(QStringLiteral("sort_order"), 0));
        head.createdAt = LocalDateTime::parse(existing->text(QStringLiteral("created_at")));
    } else {
        // The next place after the live lines of the document; deleted lines do not count.
        const SqlValue maxOrder = transaction.queryValue(
            QStringLiteral("SELECT MAX(sort_order) AS max_order FROM %1 WHERE document_id = ? AND deleted_at IS NULL")
                .arg(table),
            {documentId});
        // MAX over no rows is NULL, so the first line gets 1. With live lines at 1, 2 and 5 the
        // next one gets 6; gaps are not filled.
        head.sortOrder = maxOrder.isNull() ? 1 : static_cast<int>(maxOrder.toInt64()) + 1;
        head.createdAt = now;
    }
    return head;
}

// Must run inside the caller's transaction, so that the checks, the reads and the write belong
// together. Returns the line's id and whether a row was written; the caller uses the flag to
// decide about touching the document. Throws GoneError before anything is written for this line if
// a guard fails.
template <typename Record, typename Build>
std::pair<QString, bool> WorkOrderRepository::write(Transaction& tx, const std::optional<QString>& lineId,
                                                    const QString& documentId, const LocalDateTime& now,
                                                    WorkOrderSaveGuard guard, Build build) const {
    // Any guard other than `none` requires a live document, so `liveLine` includes this check as
    // well.
    if (guard != WorkOrderSaveGuard::none &&
        !tx.queryOne(QStringLiteral("SELECT id FROM documents WHERE id = ? AND deleted_at IS NULL LIMIT 1"),
                     {documentId})) {
        throw GoneError(QStringLiteral("The document %1 no longer exists").arg(documentId));
    }
    // Applies only when the caller names a line. Without this guard, an id whose row was deleted
    // goes on to the upsert, which makes that row live again.
    if (guard == WorkOrderSaveGuard::liveLine && lineId &&
        !tx.queryOne(
            QStringLiteral("SELECT id FROM %1 WHERE id = ? AND deleted_at IS NULL LIMIT 1").arg(quotedTable(Record::kind)),
            {*lineId})) {
        throw GoneError(QStringLiteral("The work-order line %1 no longer exists").arg(*lineId));
    }
    Record record;
    // Assigns only the WorkOrderLine base part of the record. The kind's own fields start from
    // their defaults, not from the stored row, so `build` has to set each one that matters.
    static_cast<WorkOrderLine&>(record) = lineHead(tx, Record::kind, lineId, documentId, now);
    build(record);
    const WorkOrderRowValues values = record.toMap();
    // A line without an id is new, has nothing to compare with and is written even if all its
    // fields are blank.
    if (lineId) {
        const std::optional<SqlRow> stored = tx.queryOne(
            QStringLiteral("SELECT * FROM %1 WHERE id = ? AND deleted_at IS NULL LIMIT 1").arg(quotedTable(Record::kind)),
            {*lineId});
        if (stored && holdsAllValues(*stored, values)) {
            return {record.id, false};  // nothing differs: no write, no change record, no touch
        }
    }
    // The row and its change record go through the same transaction, and the record is made only
    // after the row has been written.
    tx.execute(upsertSql(Record::kind, values), paramsOf(values));
    recorder_.markUpsert(tx, workOrderLineKindTable(Record::kind), record.id);
    return {record.id, true};
}

// The time is read once before the transaction, so a new line has equal created_at and updated_at.
// A GoneError thrown by write leaves this method before the document is touched.
template <typename Record, typename Build>
QString WorkOrderRepository::save(const std::optional<QString>& lineId, const QString& documentId,
                                  WorkOrderSaveGuard guard, Build build) const {
    const LocalDateTime now = clock_.now();
    const auto [id, written] = database_.instance()->transaction(
        [&](Transaction& tx) { return write<Record>(tx, lineId, documentId, now, guard, build); });
    if (written) {
        documents_.touch(documentId);
    }
    return id;
}

// Saves the whole list in one transaction and touches the document at most once. The ids come back
// in input order, including those of unchanged lines. `documentId` applies to every entry; the
// documentId inside the fields is not read here. New entries take successive places: after a live
// maximum of 2, two new ones get 3 and 4.
QStringList WorkOrderRepository::saveOperations(const QString& documentId,
                                                const std::vector<WorkOrderOperationFields>& operations) const {
    const LocalDateTime now = clock_.now();
    bool anyWritten = false;
    const QStringList ids = database_.instance()->transaction([&](Transaction& tx) {
        QStringList written;
        // Reset inside the lambda so that the flag describes this run of the body alone.
        anyWritten = false;
        for (const WorkOrderOperationFields& fields : operations) {
            const auto [id, wrote] =
                write<WorkOrderOperation>(tx, fields.lineId, documentId, now, fields.guard,
                                          [&](WorkOrderOperation& line) {
                    line.defectReason = fields.defectReason;
                    line.operationName = fields.operationName;
                    line.laborHours = fields.laborHours;
                });
            written.append(id);
            // One written line is enough to touch the document; a later unchanged line must not
            // clear the flag.
            anyWritten = anyWritten || wrote;
        }
        return written;
    });
    if (anyWritten) {
        documents_.touch(documentId);
    }
    return ids;
}

QString WorkOrderRepository::saveOperation(const WorkOrderOperationFields& fields) const {
    return save<WorkOrderOperation>(fields.lineId, fields.documentId, fields.guard, [&](WorkOrderOperation& line) {
        line.defectReason = fields.defectReason;
        line.operationName = fields.operationName;
        line.laborHours = fields.laborHours;
    });
}

// totalPrice is stored as the caller passes it and is not worked out from quantity and unitPrice
// here, so the caller keeps the three consistent.
QString WorkOrderRepository::saveCostLine(const WorkOrderCostLineFields& fields) const {
    return save<WorkOrderCostLine>(fields.lineId, fields.documentId, fields.guard, [&](WorkOrderCostLine& line) {
        line.name = fields.name;
        line.unit = fields.unit;
        line.quantity = fields.quantity;
        line.unitPrice = fields.unitPrice;
        line.totalPrice = fields.totalPrice;
    });
}

// As with cost lines, the total comes from the caller. partId is stored next to the name, unit and
// price, which are taken from the fields and not looked up through it.
QString WorkOrderRepository::saveMaterial(const WorkOrderMaterialFields& fields) const {
    return save<WorkOrderMaterial>(fields.lineId, fields.documentId, fields.guard, [&](WorkOrderMaterial& line) {
        line.articleOrName = fields.articleOrName;
        line.unit = fields.unit;
        line.quantity = fields.quantity;
        line.unitPrice = fields.unitPrice;
        line.totalPrice = fields.totalPrice;
        line.partId = fields.partId;
    });
}

// The date and times are stored as given; no check here compares startTime with endTime.
QString WorkOrderRepository::savePeriod(const WorkOrderPeriodFields& fields) const {
    return save<WorkOrderPeriod>(fields.lineId, fields.documentId, fields.guard, [&](WorkOrderPeriod& line) {
        line.workDate = fields.workDate;
        line.startTime = fields.startTime;
        line.endTime = fields.endTime;
        line.comment = fields.comment;
    });
}

// `documentId` serves only to touch the document, so the caller must pass the one the line belongs
// to. Unlike a save, this touches the document without asking whether anything changed.
void WorkOrderRepository::remove(WorkOrderLineKind kind, const QString& documentId, const QString& lineId) const {
    database_.instance()->transaction(
        [&](Transaction& tx) { recorder_.markDelete(tx, workOrderLineKindTable(kind), lineId); });
    documents_.touch(documentId);
}

// Does nothing once the document has any live cost line, so repeated calls do not add duplicates.
// Deleted lines do not count: a document whose cost lines were all removed is seeded again.
void WorkOrderRepository::seedStandardCostLines(const QString& documentId) const {
    if (!costLines(documentId).empty()) {
        return;
    }
    // Each line is saved in its own transaction, and array order decides the places: with no live
    // line before, the four get 1 to 4. Quantity and prices are left at the defaults of the
    // fields.
    for (const StandardCostLine& line : kStandardCostLines) {
        WorkOrderCostLineFields fields;
        fields.documentId = documentId;
        fields.name = QString::fromUtf8(line.name);
        fields.unit = QString::fromUtf8(line.unit);
        saveCostLine(fields);
    }
}

}  // namespace tobrin
