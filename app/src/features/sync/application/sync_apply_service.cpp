/*
 * Pulls the server's changes page by page and writes them into the local synced tables. pullPages
 * asks for the page after the stored cursor and hands it to applyPull, which sorts the changes by
 * table dependency, feeds them one at a time to applyChange, retries the waiting children and only
 * then stores the next cursor. applyChange decides the outcome of one change: written, merged with
 * an unsent local edit, deferred until its parent arrives, or ignored. The deferredExist_ flag
 * links these steps by telling retryDeferred whether its table needs reading. Counts reach
 * written_ only after the transaction that made them has committed.
 */
#include "features/sync/application/sync_apply_service.h"

#include "core/database/pdf_currency_queue.h"

#include "features/sync/application/sync_row_base.h"

#include <utility>

#include <QHash>

#include "core/database/app_database.h"
#include "core/database/database_schema.h"
#include "core/database/write_turns.h"
#include "core/time/clock.h"
#include "features/sync/application/server_version_merge.h"
#include "features/sync/data/sync_api_client.h"
#include "features/sync/data/sync_config_store.h"
#include "features/sync/domain/synced_tables.h"

namespace tobrin {

// The database, store and clock are kept as references, so they must outlive this object; the
// logger is the service's own.
SyncApplyService::SyncApplyService(AppDatabase& database, const SyncConfigStore& store, const Clock& clock,
                                   SyncLogger logger)
    : database_(database), store_(store), clock_(clock), logger_(std::move(logger)) {}

// Static and run in the caller's session, so code that resets the cursor needs no service object
// to call it.
void SyncApplyService::clearDeferred(SqlSession& session) {
    session.execute(QStringLiteral("DELETE FROM sync_deferred_rows"));
}

// The cursor is read from the store again on each turn, because applyPull has just moved it. An
// exception from a pull or a page leaves the loop at once and skips the closing retry; pages
// finished before it stay applied.
int SyncApplyService::pullPages(const SyncApiClient& api, int maxPages) {
    int pulled = 0;
    for (int page = 0; page < maxPages; ++page) {
        const qint64 cursor = store_.cursor();
        // A pull from cursor 0 starts from the beginning, so children left waiting by earlier
        // pulls are dropped before the first page can add its own.
        if (cursor == 0 && page == 0) {
            database_.instance()->withLease([](SqlSession& session) { clearDeferred(session); });
        }
        const PullResponse response = api.pull(cursor);
        pulled += applyPull(response);
        // Tested before the cursor check, because a last page may well repeat the cursor it was
        // asked for. With cursor 700 sent and 700 returned, no more pages is a normal end, while
        // more pages announced would request the same page until maxPages ran out.
        if (!response.hasMore) {
            reachedEnd_ = true;
            break;
        }
        if (response.nextCursor <= cursor) {
            incomplete_ = true;
            SyncNotes notes;
            notes.add(QStringLiteral("Pull stopped: the next cursor %1 does not pass %2")
                          .arg(response.nextCursor)
                          .arg(cursor));
            notes.flush(logger_);
            break;
        }
    }
    // The closing retry passes endOfPull, which makes it read the waiting table whatever the flag
    // says and then apply the size bound. It uses its own notes, since applyPull has already
    // flushed those of its page.
    if (maxPages > 0) {
        SyncNotes notes;
        const QString now = clock_.now().toIsoString();
        retryDeferred(*database_.instance(), now, true, notes);
        notes.flush(logger_);
    }
    return pulled;
}

// Nothing is caught here: if a slice or the retry throws, the cursor stays where it was and the
// next pull asks for this page again. An empty page still runs one transaction, because the loop
// tests its condition at the end.
int SyncApplyService::applyPull(const PullResponse& response) {
    const QString now = clock_.now().toIsoString();
    int received = 0;
    SyncNotes notes;
    const std::vector<PullChange> changes(response.changes.begin(), response.changes.end());
    const std::vector<PullChange> ordered =
        orderedByDependency(changes, [](const PullChange& change) { return change.table; });
    const std::shared_ptr<DatabaseConnection> db = database_.instance();
    // In slices, each its own transaction, so that the window and other readers get the database between
    // two. Parents come before their rows, so every slice stands on its own. The cursor moves on only once
    // the last slice is in: a page cut short is pulled again, and its rows already here are written again
    // as they are.
    size_t next = 0;
    // Makes the lookup of waiting rows run once per page, in the first slice. It has to come from
    // the table because an earlier cycle, with another service object, may have left rows there.
    bool first = true;
    do {
        // Cleared before each transaction, so changes counted in one that was rolled back cannot
        // leak into the next total.
        uncommitted_ = 0;
        // Work that must see no other writer between its slices may ask this one to wait between two.
        WriteTurns::waitTurn(*db);
        db->transaction([&](Transaction& transaction) {
            StatementCache statements(transaction);
            if (std::exchange(first, false)) {
                deferredExist_ =
                    transaction.queryOne(QStringLiteral("SELECT 1 FROM sync_deferred_rows LIMIT 1"))
                        .has_value();
            }
            while (next < ordered.size()) {
                const PullChange& change = ordered[next++];
                bool newHere = false;
                applyChange(transaction, statements, change.table, change.serverRev, change.data, now, notes,
                            &newHere);
                // Counts revisions new to this device: a row held at revision 12 and pulled at 12
                // adds nothing, pulled at 15 it adds one. A missing row, or one without a server
                // revision, also adds one.
                received += newHere ? 1 : 0;
                // Tested after a change has been handled, so every slice moves on by at least one
                // change and the loop must end.
                if (db->sliceDue()) {
                    break;
                }
            }
            // The server's versions carry its own decision on the approvals over what they change.
            PdfCurrencyQueue::forgetApprovals(transaction);
        });
        // Reached only once the transaction has returned without an exception, so written() never
        // includes rolled back rows.
        written_ += std::exchange(uncommitted_, 0);
    } while (next < ordered.size());
    // Runs after the whole page, when the parents it brought are in place, and before the cursor
    // is stored.
    retryDeferred(*db, now, false, notes);
    store_.setCursor(response.nextCursor);
    notes.flush(logger_);
    return received;
}

// Serves both fresh changes from applyPull and waiting ones from retryDeferred. Checks that need
// no row come first and return before the savepoint opens; after that, each way out has to release
// the savepoint. Standard exceptions raised inside it end as a note and the result ignored, so
// they do not reach the caller's transaction.
SyncApplyService::Applied SyncApplyService::applyChange(Transaction& transaction, StatementCache& statements,
                                                        const QString& table, qint64 serverRev,
                                                        const Json& data, const QString& now,
                                                        SyncNotes& notes, bool* newHere) {
    if (newHere != nullptr) {
        *newHere = false;
    }
    if (!isSyncedTable(table)) {
        // The table name comes from the server, so only its first 80 characters go into the log.
        notes.add(QStringLiteral("Pulled change ignored: table %1 is not synchronised").arg(table.left(80)));
        return Applied::ignored;
    }
    const SyncColumnCache::Table& columns = columnCache_.columns(transaction, table);
    if (columns.names.isEmpty()) {
        return Applied::ignored;
    }
    const auto idValue = data.find("id");
    if (idValue == data.end() || !idValue->is_string() || idValue->get<std::string>().empty()) {
        if (newHere != nullptr && idValue != data.end() && idValue->is_string()) {
            // An empty id counts as received when no row holds it, as any other id.
            const SqlValue held =
                statements.queryValue(QStringLiteral("SELECT server_rev FROM %1 WHERE id = ? LIMIT 1")
                                          .arg(quotedSyncedTable(table)),
                                      {QStringLiteral("")});
            *newHere = !held.isInteger() || held.toInt64() < serverRev;
        }
        notes.add(QStringLiteral("Pulled change of %1 skipped: no id").arg(table));
        return Applied::ignored;
    }
    const QString id = QString::fromStdString(idValue->get<std::string>());
    const QString quoted = quotedSyncedTable(table);

    statements.run(QStringLiteral("SAVEPOINT pull_change"));
    try {
        // Read before anything is written: the revision, the dirty flag and the later check for an
        // undone deletion all need the row as it was.
        const std::optional<RowImage> local = localRowImage(statements, table, id);
        if (newHere != nullptr) {
            const SqlValue held = local ? local->value(QStringLiteral("server_rev")) : SqlValue();
            *newHere = !held.isInteger() || held.toInt64() < serverRev;
        }
        const SqlValue localDirty = local ? local->value(QStringLiteral("dirty")) : SqlValue();
        Applied applied = Applied::written;
        if (local && localDirty.isInteger() && localDirty.toInt64() == 1) {
            const SqlValue held = local->value(QStringLiteral("server_rev"));
            // Without mergeUnsentRows the local edit stands whatever the revision. With it, a row
            // held at revision 7 ignores a pulled 7 and merges a pulled 9; a row without a
            // revision counts as 0, so any positive revision is merged.
            if (!mergeUnsent_ || serverRev <= (held.isInteger() ? held.toInt64() : 0)) {
                applied = Applied::ignored;  // the local edit stays and is pushed later
            } else {
                // The local edit was made on an older version than this one: merged with it now.
                LocalRowValues server = localRowFromServer(table, data, columns);
                adoptServerNumber(table, server);
                ServerVersionMerge merge = mergeServerVersion(transaction, statements, columnCache_, clock_,
                                                              table, id, server, serverRev, local, now);
                // A refusal comes back as a value; throwing it leads to the rollback below, which
                // undoes anything done since the savepoint.
                if (merge.refused) {
                    throw StateError(*merge.refused);
                }
                SyncLostFieldLog::record(transaction, merge.lost, now);
                conflicts_ += merge.conflicts;
                for (SyncLostField& field : merge.lost) {
                    notes.add(QStringLiteral("Merged (%1): the server's later version of %2 replaced this "
                                             "device's unsent value in %3 %4")
                                  .arg(SyncLostFieldLog::kindText(field.kind), field.column, table, id));
                    // Moved last, because the record and the note above still read the field.
                    lost_.push_back(std::move(field));
                }
            }
        } else {
            LocalRowValues row = localRowFromServer(table, data, columns);
            setRowValue(row, columns, QStringLiteral("id"), id);
            setRowValue(row, columns, QStringLiteral("server_rev"), serverRev);
            // The row now equals the server's version, so nothing of it waits for the push and the
            // next pulled change takes this plain path again.
            setRowValue(row, columns, QStringLiteral("dirty"), 0);
            setRowValue(row, columns, QStringLiteral("last_synced_at"), now);
            adoptServerNumber(table, row);

            const SyncParentLink* link = syncParentLinkOf(table);
            if (link != nullptr) {
                const auto parent = std::find_if(
                    row.begin(), row.end(), [&](const auto& pair) { return pair.first == link->column; });
                // A row whose parent column is absent or null needs no parent. The lookup does not
                // filter on deleted_at, so a parent marked as deleted still counts as present.
                if (parent != row.end() && !parent->second.isNull() &&
                    !statements.queryOne(QStringLiteral("SELECT id FROM %1 WHERE id = ? LIMIT 1")
                                             .arg(quotedSyncedTable(link->table)),
                                         {parent->second})) {
                    const auto deletedAt = data.find("deleted_at");
                    if (deletedAt != data.end() && !deletedAt->is_null()) {
                        // A deleted row of a parent this device does not hold: nothing to keep.
                        statements.run(
                            QStringLiteral("DELETE FROM sync_deferred_rows WHERE table_name = ? AND row_id = ?"),
                            {table, id});
                        statements.run(QStringLiteral("RELEASE pull_change"));
                        return Applied::ignored;
                    }
                    // One version waits per row: a later one replaces it. The change is kept as
                    // the server's JSON, not as the row built above, so a retry goes through
                    // applyChange from the start, including the dirty check.
                    statements.run(
                        QStringLiteral("INSERT INTO sync_deferred_rows (table_name, row_id, server_rev, data, "
                                       "updated_at) VALUES (?, ?, ?, ?, ?) ON CONFLICT(table_name, row_id) DO "
                                       "UPDATE SET server_rev = excluded.server_rev, data = excluded.data, "
                                       "updated_at = excluded.updated_at"),
                        {table, id, serverRev, toJsonQString(data), now});
                    statements.run(QStringLiteral("RELEASE pull_change"));
                    // Without this the retry after the page would return early and leave the child
                    // waiting.
                    deferredExist_ = true;
                    return Applied::deferred;
                }
            }

            if (deferredExist_ && link != nullptr) {
                // A newer version than the one waiting for its parent: the waiting one is obsolete.
                statements.run(QStringLiteral("DELETE FROM sync_deferred_rows WHERE table_name = ? AND row_id = ?"),
                               {table, id});
            }
            if (const std::optional<QString> refused = writeReceivedRow(
                    statements, table, id, row, local, columns, RowBaseVersion{serverRev, row})) {
                throw StateError(*refused);
            }
            // Compares the image read before the write with the row now stored; a row that was not
            // here had no deletion to undo.
            if (local) {
                // A later change made elsewhere undid this device's own deletion of the row: it is told.
                if (std::optional<SyncLostField> told =
                        deletionUndoneHere(statements, table, id, *local, row)) {
                    SyncLostFieldLog::record(transaction, {*told}, now);
                    notes.add(
                        QStringLiteral("Pulled: this device's deletion of %1 %2 was undone").arg(table, id));
                    lost_.push_back(std::move(*told));
                }
            }
        }
        statements.run(QStringLiteral("RELEASE pull_change"));
        if (applied == Applied::written) {
            ++uncommitted_;
        }
        return applied;
    } catch (const std::exception& error) {
        // ROLLBACK TO undoes the work but leaves the savepoint open, so it must also be released
        // before the next change opens one of the same name.
        transaction.execute(QStringLiteral("ROLLBACK TO pull_change"));
        transaction.execute(QStringLiteral("RELEASE pull_change"));
        notes.add(QStringLiteral("Pulled change of %1 %2 not applied: %3")
                      .arg(table, id, QString::fromUtf8(error.what())));
        return Applied::ignored;
    }
}

// Loads the waiting changes into memory in one transaction, then applies them in slices.
void SyncApplyService::retryDeferred(DatabaseConnection& db, const QString& now, bool endOfPull,
                                     SyncNotes& notes) {
    if (!deferredExist_ && !endOfPull) {
        return;
    }
    struct Waiting {
        QString table;
        QString id;
        qint64 serverRev = 0;
        Json data;
    };
    std::vector<Waiting> waiting;
    db.transaction([&](Transaction& transaction) {
        const auto rows =
            transaction.query(QStringLiteral("SELECT table_name, row_id, server_rev, data FROM "
                                             "sync_deferred_rows ORDER BY table_name, row_id"));
        for (const SqlRow& row : rows) {
            Waiting item;
            item.table = row.text(QStringLiteral("table_name"));
            item.id = row.text(QStringLiteral("row_id"));
            item.serverRev = row.int64Or(QStringLiteral("server_rev"), 0);
            // Text that does not parse to a JSON object could never be applied, so it is removed
            // here and does not come up again at every retry.
            try {
                item.data = parseJsonText(row.text(QStringLiteral("data")));
                if (!item.data.is_object()) {
                    throw FormatError(QStringLiteral("not an object"));
                }
            } catch (...) {
                transaction.execute(
                    QStringLiteral("DELETE FROM sync_deferred_rows WHERE table_name = ? AND row_id = ?"),
                    {item.table, item.id});
                notes.add(
                    QStringLiteral("Deferred change %1|%2 dropped: unreadable").arg(item.table, item.id));
                continue;
            }
            waiting.push_back(std::move(item));
        }
    });
    // Set from what was actually read, which also clears the flag once nothing waits, so later
    // pages skip the query.
    deferredExist_ = !waiting.empty();
    // Parents go first, so one pass can settle a chain: if a row and its own child both wait and
    // the missing top parent has arrived, the row is written and the child then finds it.
    const std::vector<Waiting> ordered =
        orderedByDependency(waiting, [](const Waiting& item) { return item.table; });
    // In slices as the page's own changes. Only the pull writes the waiting changes, so the list read
    // above still holds in every slice.
    size_t next = 0;
    while (next < ordered.size()) {
        uncommitted_ = 0;
        WriteTurns::waitTurn(db);
        db.transaction([&](Transaction& transaction) {
            StatementCache statements(transaction);
            while (next < ordered.size()) {
                const Waiting& item = ordered[next++];
                // The change is taken out first; applyChange puts it back when its parent is still missing.
                statements.run(
                    QStringLiteral("DELETE FROM sync_deferred_rows WHERE table_name = ? AND row_id = ?"),
                    {item.table, item.id});
                // Called without newHere: the change was already judged for the received count
                // when its page was applied.
                applyChange(transaction, statements, item.table, item.serverRev, item.data, now, notes);
                if (db.sliceDue()) {
                    break;
                }
            }
            PdfCurrencyQueue::forgetApprovals(transaction);
        });
        written_ += std::exchange(uncommitted_, 0);
    }
    // Applied after the retries, so changes whose parent has arrived no longer take up room under
    // the bound.
    if (endOfPull && deferredExist_) {
        db.transaction([&](Transaction& transaction) { dropOldestDeferredBeyondLimit(transaction, notes); });
    }
}

void SyncApplyService::dropOldestDeferredBeyondLimit(Transaction& transaction, SyncNotes& notes) {
    // The changes that wait are kept however many pulls pass; only their size is bounded, the newest
    // first. What falls beyond the bound is dropped and logged.
    const auto rows = transaction.query(
        QStringLiteral("SELECT table_name, row_id, length(data) + length(row_id) AS size FROM sync_deferred_rows "
                       "ORDER BY updated_at DESC, table_name DESC, row_id DESC"));
    qint64 kept = 0;
    for (const SqlRow& row : rows) {
        // Dropped rows stay in the running sum, so once the bound is passed all rows after that go
        // too. With a bound of 64 MiB and sizes of 40, 20, 10 and 1 MiB the sums are 40, 60, 70
        // and 71: the first two stay and the last two are dropped. A sum exactly at the bound is
        // kept.
        kept += row.int64Or(QStringLiteral("size"), 0);
        if (kept <= kMaxDeferredBytes) {
            continue;
        }
        const QString table = row.text(QStringLiteral("table_name"));
        const QString id = row.text(QStringLiteral("row_id"));
        transaction.execute(QStringLiteral("DELETE FROM sync_deferred_rows WHERE table_name = ? AND row_id = ?"),
                            {table, id});
        notes.add(
            QStringLiteral("Deferred change %1|%2 dropped: the changes waiting for their parent exceed %3 bytes")
                .arg(table, id)
                .arg(kMaxDeferredBytes));
    }
}

}  // namespace tobrin
