#include "features/sync/application/server_version_merge.h"

#include <algorithm>

#include "core/database/database_connection.h"
#include "core/sync/change_recorder.h"
#include "core/time/clock.h"
#include "features/documents/domain/review_approval.h"
#include "features/sync/application/rows_deleted_with_document.h"
#include "features/sync/application/sync_row_base.h"
#include "features/sync/domain/synced_tables.h"

namespace tobrin {

namespace {

SqlValue valueIn(const LocalRowValues& row, const QString& column) {
    const auto found =
        std::find_if(row.begin(), row.end(), [&](const auto& pair) { return pair.first == column; });
    return found != row.end() ? found->second : SqlValue();
}

// True when the merged document carries the review's approval while it says something the server's
// version (the one the approver saw) does not: the approval does not cover what this device changed.
bool approvalMissesLocalContent(const QString& table, const LocalRowValues& server,
                                const LocalRowValues& merged) {
    if (table != QLatin1String("documents")) {
        return false;
    }
    const SqlValue status = valueIn(merged, QStringLiteral("agreement_status"));
    return status.isText() && isReviewApproval(status.toText()) &&
           changesContent(table, rowImageOf(server), merged);
}

}  // namespace

ServerVersionMerge mergeServerVersion(Transaction& transaction, StatementCache& statements,
                                      SyncColumnCache& columnCache, const Clock& clock, const QString& table,
                                      const QString& id, const LocalRowValues& server, qint64 serverRev,
                                      const std::optional<RowImage>& local, const QString& now) {
    ServerVersionMerge result;
    const SyncColumnCache::Table& columns = columnCache.columns(transaction, table);
    LocalRowValues row = server;
    if (local) {
        const SqlValue localServerRev = local->value(QStringLiteral("server_rev"));
        const std::optional<RowImage> base = SyncRowBase::load(
            statements, table, id, localServerRev.isInteger() ? localServerRev.toInt64() : 0);
        ColumnMerge merge = mergeRowColumns(table, base, *local, server, true);
        row = std::move(merge.merged);
        result.keptLocal = !merge.keptLocal.isEmpty();
        // Told even without a conflict: a version made on the deletion this device holds as its base may
        // undo it.
        result.lost = lostFieldsOfMerge(statements, table, id, *local, row, merge.conflicting, merge.fate);
        if (!merge.conflicting.isEmpty() || merge.fate != RowFate::merged) {
            result.conflicts = 1;
            if (merge.fate == RowFate::deleteCancelled) {
                const ChangeRecorder recorder(clock);
                // What this device deleted with the row comes back with it.
                restoreRowsTakenWith(transaction, columnCache, recorder, table, id,
                                     local->value(QStringLiteral("deleted_at")));
                const std::optional<QString> documentId = table == QLatin1String("documents")
                                                              ? std::nullopt
                                                              : documentOfChange(statements, table, id, *local);
                if (documentId) {
                    // The row lives on, so does its document where this device deleted it with the row.
                    if (std::optional<SyncLostField> told =
                            documentDeletionUndoneHere(statements, *documentId)) {
                        result.lost.push_back(std::move(*told));
                    }
                    restoreDocumentDeletedHere(transaction, columnCache, recorder, *documentId);
                }
            }
        }
        if (approvalMissesLocalContent(table, server, row)) {
            // The approval goes with the comment given with it.
            setRowValue(row, columns, QStringLiteral("agreement_status"), SqlValue());
            setRowValue(row, columns, QStringLiteral("agreement_comment"), SqlValue());
            result.keptLocal = true;
        }
        if (result.keptLocal) {
            const SqlValue mine = local->value(QStringLiteral("updated_at"));
            const auto theirs = std::find_if(row.begin(), row.end(), [](const auto& pair) {
                return pair.first == QLatin1String("updated_at");
            });
            if (mine.isText() && theirs != row.end() &&
                (!theirs->second.isText() || mine.toText() > theirs->second.toText())) {
                theirs->second = mine;
            }
        }
    }
    setRowValue(row, columns, QStringLiteral("id"), id);
    setRowValue(row, columns, QStringLiteral("server_rev"), serverRev);
    setRowValue(row, columns, QStringLiteral("dirty"), result.keptLocal ? 1 : 0);
    setRowValue(row, columns, QStringLiteral("last_synced_at"), now);
    result.refused =
        writeReceivedRow(statements, table, id, row, local, columns, RowBaseVersion{serverRev, server});
    if (result.refused) {
        return result;
    }
    if (result.keptLocal) {
        // The merged row goes to the server again, now against the server's revision.
        transaction.execute(
            QStringLiteral("UPDATE sync_outbox SET base_rev = ? WHERE entity_table = ? AND entity_id = ?"),
            {serverRev, table, id});
    } else {
        transaction.execute(
            QStringLiteral("DELETE FROM sync_outbox WHERE entity_table = ? AND entity_id = ?"), {table, id});
    }
    return result;
}

}  // namespace tobrin
