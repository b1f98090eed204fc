#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "core/sync/change_recorder.h"
#include "core/sync/uuid_generator.h"
#include "features/work_order/domain/work_order_line.h"

namespace tobrin {

class AppDatabase;
class Clock;
class DocumentRepository;
class Transaction;

// What a save checks inside its transaction before it writes. An editor saves a new line with
// `liveDocument` and a line it read live with `liveLine` (which checks the document too): a document or
// line deleted meanwhile (here or by a sync) then takes nothing and is not brought back; the save throws
// GoneError.
enum class WorkOrderSaveGuard { none, liveDocument, liveLine };

// The values of one line to save. `lineId` none makes a new line; a given id with no live line behind it
// creates (or revives) the line under that id, unless `guard` says otherwise. Every value field replaces
// the stored one: a field left none is stored as NULL.
struct WorkOrderOperationFields {
    QString documentId;
    std::optional<QString> lineId;
    std::optional<QString> defectReason;
    QString operationName;
    std::optional<QString> laborHours;    WorkOrderSaveGuard guard = WorkOrderSaveGuard::none;
};

struct WorkOrderCostLineFields {
    QString documentId;
    std::optional<QString> lineId;
    QString name;
    std::optional<QString> unit;
    std::optional<QString> quantity;
    std::optional<QString> unitPrice;
    std::optional<QString> totalPrice;    WorkOrderSaveGuard guard = WorkOrderSaveGuard::none;
};

struct WorkOrderMaterialFields {
    QString documentId;
    std::optional<QString> lineId;
    QString articleOrName;
    std::optional<QString> unit;
    std::optional<QString> quantity;
    std::optional<QString> unitPrice;
    std::optional<QString> totalPrice;
    std::optional<QString> partId;    WorkOrderSaveGuard guard = WorkOrderSaveGuard::none;
};

struct WorkOrderPeriodFields {
    QString documentId;
    std::optional<QString> lineId;
    std::optional<QString> workDate;
    std::optional<QString> startTime;
    std::optional<QString> endTime;
    std::optional<QString> comment;    WorkOrderSaveGuard guard = WorkOrderSaveGuard::none;
};

// The only reader and writer of the four work-order line tables. Lists give the live lines of a document
// by `sort_order`, then `created_at`. Every write runs in one transaction with the line's change record;
// the synchronisation columns of an existing row (org_id, server_rev, created_by_user_id, ...) survive an
// edit. After the commit every write that changed a line touches the owning document, so a document with a
// PDF becomes changed after generation and is queued for synchronisation too; a save that finds the line
// already holding every value (NULL and the empty text count as the same) writes nothing and touches
// nothing. A failed touch reaches the caller while the line change stays committed. Every operation throws the database's error; a row that cannot be read fails the
// whole read.
class WorkOrderRepository {
public:
    WorkOrderRepository(AppDatabase& database, DocumentRepository& documents, const Clock& clock,
                        UuidGenerator uuids = randomUuidV4);

    std::vector<WorkOrderOperation> operations(const QString& documentId) const;
    std::vector<WorkOrderCostLine> costLines(const QString& documentId) const;
    std::vector<WorkOrderMaterial> materials(const QString& documentId) const;
    std::vector<WorkOrderPeriod> periods(const QString& documentId) const;

    // The live line of that kind, or none.
    std::optional<AnyWorkOrderLine> byId(WorkOrderLineKind kind, const QString& lineId) const;

    // Each returns the line id. An existing live line keeps its `sort_order` and `created_at`; a new (or
    // revived) line goes after the live lines of its document.
    QString saveOperation(const WorkOrderOperationFields& fields) const;
    QString saveCostLine(const WorkOrderCostLineFields& fields) const;
    QString saveMaterial(const WorkOrderMaterialFields& fields) const;
    QString savePeriod(const WorkOrderPeriodFields& fields) const;
    // Saves several operations of one document in one transaction, in the given order: all are stored or,
    // when one fails, none (so a retry never stores a row twice). Returns the ids in that order.
    QStringList saveOperations(const QString& documentId,
                               const std::vector<WorkOrderOperationFields>& operations) const;

    // Soft-deletes the line (it stays in the table with `deleted_at` set) and queues its deletion.
    void remove(WorkOrderLineKind kind, const QString& documentId, const QString& lineId) const;

    // Adds the four standard cost lines to a document that has no live cost line; otherwise does nothing.
    void seedStandardCostLines(const QString& documentId) const;

private:
    template <typename Record>
    std::vector<Record> list(const QString& documentId) const;

    // The common fields of a line about to be written under `lineId` (read inside the transaction).
    WorkOrderLine lineHead(Transaction& transaction, WorkOrderLineKind kind, const std::optional<QString>& lineId,
                           const QString& documentId, const LocalDateTime& now) const;
    // Writes the record's columns and its change record inside `transaction`, unless the live line already
    // holds them; the record is built from the head that `build` receives. Gives the id and whether a row
    // was written.
    template <typename Record, typename Build>
    std::pair<QString, bool> write(Transaction& transaction, const std::optional<QString>& lineId,
                                   const QString& documentId, const LocalDateTime& now, WorkOrderSaveGuard guard,
                                   Build build) const;
    // write() in a transaction of its own, then the touch of the document when a row was written.
    template <typename Record, typename Build>
    QString save(const std::optional<QString>& lineId, const QString& documentId, WorkOrderSaveGuard guard,
                 Build build) const;

    AppDatabase& database_;
    DocumentRepository& documents_;
    const Clock& clock_;
    UuidGenerator uuids_;
    ChangeRecorder recorder_;
};

}  // namespace tobrin
