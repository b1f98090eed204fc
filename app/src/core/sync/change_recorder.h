#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "core/sync/uuid_generator.h"

namespace tobrin {

class Clock;
class Transaction;

// Marks rows of the 20 synchronised tables as changed or deleted and keeps exactly one sync_outbox entry
// per changed row. It works only inside its caller's transaction (hence the Transaction& parameter), so
// the row change and its outbox entry commit together or not at all:
//
//   db->transaction([&](Transaction& tx) {
//       tx.execute("INSERT INTO defects (...) VALUES (...) ON CONFLICT(id) DO UPDATE SET ...", {...});
//       recorder.markUpsert(tx, "defects", defect.id);
//   });
//
// Every writer of synchronised rows holds its own recorder. A table outside the synchronised tables is
// refused with ArgumentError before any statement runs; a failing statement throws DatabaseError, which
// the caller lets roll back its transaction.
class ChangeRecorder {
  public:
    explicit ChangeRecorder(const Clock& clock, UuidGenerator uuids = randomUuidV4);

    // The caller inserted or updated the row in this transaction: rev + 1, dirty 1, and on the document
    // family created_by_user_id filled from the signed-in user when still empty; outbox "upsert".
    // Records the zone of this device's clock with the times of a document just written here: its last
    // change's, and its creation's when it has none yet.
    void stampDocumentTimes(Transaction& transaction, const QString& documentId) const;
    void markUpsert(Transaction& transaction, const QString& table, const QString& id) const;
    // The same for many rows of one table, each statement prepared once for all of them.
    void markUpserts(Transaction& transaction, const QString& table, const QStringList& ids) const;
    // The outbox entries of many rows of one table that the caller wrote in this transaction with rev + 1
    // and dirty 1 in the same statement (so rows it inserted had rev 1), in two statements for all of them.
    // `staged` is a temporary table of the connection with the columns row_id (the row's id), outbox_id
    // (the id of its new entry; NULL for a row whose entry was found waiting), base_rev (the row's
    // server_rev) and seq (the order in which new entries are made); `entriesWait` tells whether any
    // entry was found waiting. A waiting entry becomes "upsert" again, a new one records the base: the
    // entries markUpserts writes.
    // With `knowledgeCounted` the caller's statements already counted this device's change into each row's
    // change_knowledge (stagedKnowledge), and the rows are not written a second time for it.
    void queueStagedUpserts(Transaction& transaction, const QString& table, const QString& staged,
                            bool entriesWait, bool knowledgeCounted = false) const;
    // How a statement that writes staged rows counts this device's change into a row's change_knowledge,
    // as markUpserts counts it: `counted` over the row's own change_knowledge (for an UPDATE), `fresh` for
    // a row inserted, both taking the path of this device's count as parameter `parameter`, and that path;
    // none when this device has no usable mark.
    struct StagedKnowledge {
        QString counted;
        QString fresh;
        QString path;
    };
    static std::optional<StagedKnowledge> stagedKnowledge(Transaction& transaction, const QString& now,
                                                          int parameter);
    // Soft deletion: deleted_at = now, rev + 1, dirty 1 (the row stays); outbox "delete". The deletion is
    // this device's own (DeletionsMadeHere).
    void markDelete(Transaction& transaction, const QString& table, const QString& id) const;
    // As markDelete, with the deletion time given: the rows one deletion takes all carry the same time. The
    // caller records whose deletion it is.
    void markDeleteAt(Transaction& transaction, const QString& table, const QString& id,
                      const QString& deletedAt) const;
    // Queues an entry for a row the caller already wrote as it must stay (rows applied from a peer). A
    // directory row's printed change among them takes approvals away as a change made here does.
    void queuePending(Transaction& transaction, const QString& table, const QString& id, bool deleted) const;
    // A row of a document received from another device and written as it stays here, changing what the
    // document prints unseen by the server: the review's approval (and its comment) is taken away here, as a
    // change made here takes it away, and the document's change is queued.
    void withdrawApprovalOverReceived(Transaction& transaction, const QString& table, const QString& id) const;

  private:
    // Takes away the approvals that this transaction's change of directory rows of `table` (those of `ids`;
    // all of them when empty) left not covering what their PDFs print, and queues each document's change.
    void withdrawApprovalsOver(Transaction& transaction, const QString& table, const QStringList& ids) const;
    void writeOutboxEntry(Transaction& transaction, const QString& table, const QString& id,
                          const QString& operation) const;
    class OutboxEntries;

    const Clock& clock_;
    UuidGenerator uuids_;
};

}  // namespace tobrin
