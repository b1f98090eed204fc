#include "core/sync/change_recorder.h"

#include "core/app_error.h"
#include "core/database/database_connection.h"
#include "core/database/database_schema.h"
#include "core/sync/deletions_made_here.h"
#include "core/time/clock.h"

namespace tobrin {

namespace {

// The quoted table name, after checking it against the synchronised tables.
QString synchronisedTable(const QString& table) {
    if (!DatabaseSchema::isSynchronisedTable(table)) {
        throw ArgumentError(QStringLiteral("Not a synchronised table: %1").arg(table.left(80)));
    }
    return DatabaseSchema::quoted(table);
}

}  // namespace

ChangeRecorder::ChangeRecorder(const Clock& clock, UuidGenerator uuids) : clock_(clock), uuids_(std::move(uuids)) {
    if (!uuids_) {
        uuids_ = randomUuidV4;
    }
}

void ChangeRecorder::markUpsert(Transaction& transaction, const QString& table, const QString& id) const {
    const QString quoted = synchronisedTable(table);
    if (DatabaseSchema::isDocumentFamilyTable(table)) {
        SqlValue userId;
        try {
            userId = transaction.queryValue(
                QStringLiteral("SELECT value FROM app_settings WHERE key = 'sync_user_id' LIMIT 1"));
        } catch (const std::exception&) {
            userId = SqlValue();
        }
        transaction.execute(QStringLiteral("UPDATE %1 SET rev = rev + 1, dirty = 1, "
                                           "created_by_user_id = COALESCE(created_by_user_id, ?) WHERE id = ?")
                                .arg(quoted),
                            {userId, id});
    } else {
        transaction.execute(QStringLiteral("UPDATE %1 SET rev = rev + 1, dirty = 1 WHERE id = ?").arg(quoted), {id});
    }
    writeOutboxEntry(transaction, table, id, QStringLiteral("upsert"));
}

void ChangeRecorder::markDelete(Transaction& transaction, const QString& table, const QString& id) const {
    const QString deletedAt = clock_.now().toIsoString();
    markDeleteAt(transaction, table, id, deletedAt);
    DeletionsMadeHere::record(transaction, table, id, deletedAt);
}

void ChangeRecorder::markDeleteAt(Transaction& transaction, const QString& table, const QString& id,
                                  const QString& deletedAt) const {
    const QString quoted = synchronisedTable(table);
    transaction.execute(
        QStringLiteral("UPDATE %1 SET deleted_at = ?, rev = rev + 1, dirty = 1 WHERE id = ?").arg(quoted),
        {deletedAt, id});
    writeOutboxEntry(transaction, table, id, QStringLiteral("delete"));
}

void ChangeRecorder::queuePending(Transaction& transaction, const QString& table, const QString& id,
                                  bool deleted) const {
    synchronisedTable(table);
    writeOutboxEntry(transaction, table, id, deleted ? QStringLiteral("delete") : QStringLiteral("upsert"));
}

void ChangeRecorder::writeOutboxEntry(Transaction& transaction, const QString& table, const QString& id,
                                      const QString& operation) const {
    const QString quoted = synchronisedTable(table);
    const QString now = clock_.now().toIsoString();
    const int updated = transaction.execute(
        QStringLiteral("UPDATE sync_outbox SET operation = ?, created_at = ?, attempts = 0, last_error = NULL "
                       "WHERE entity_table = ? AND entity_id = ?"),
        {operation, now, table, id});
    if (updated > 0) {
        return;
    }
    transaction.execute(QStringLiteral("INSERT INTO sync_outbox (id, entity_table, entity_id, operation, base_rev, "
                                       "created_at, attempts) VALUES (?, ?, ?, ?, (SELECT server_rev FROM %1 "
                                       "WHERE id = ?), ?, 0)")
                            .arg(quoted),
                        {uuids_(), table, id, operation, id, now});
}

}  // namespace tobrin
