#include "features/sync/application/sync_push_service.h"

#include "features/sync/application/sync_row_base.h"

#include <QRegularExpression>

#include <algorithm>

#include "core/database/app_database.h"
#include "core/sync/change_recorder.h"
#include "core/time/clock.h"
#include "core/time/local_date_time.h"
#include "features/sync/application/demo_rows.h"
#include "features/sync/application/server_version_merge.h"
#include "features/sync/data/sync_api_client.h"
#include "features/sync/domain/synced_tables.h"
#include "platform/http/http_client.h"

namespace tobrin {

namespace {

// How often one row may be sent again in one run because it was edited while its batch was in flight.
constexpr int kMaxResendsPerRun = 3;

// The refusal of a row that the server keeps for another author and does not show to this account.
const char* const kHeldForAnotherAuthor = "Conflict without the server's row: held for another author";

bool isTransientNetworkError(const std::exception& error) {
    if (dynamic_cast<const TimeoutError*>(&error) != nullptr ||
        dynamic_cast<const TransportError*>(&error) != nullptr) {
        return true;
    }
    if (dynamic_cast<const SyncApiException*>(&error) != nullptr) {
        return false;
    }
    const QString text = QString::fromUtf8(error.what()).toLower();
    return text.contains(QLatin1String("timed out")) || text.contains(QLatin1String("socketexception")) ||
           text.contains(QLatin1String("connection reset"));
}

}  // namespace

SyncPushService::SyncPushService(AppDatabase& database, const SyncApiClient& api, const Clock& clock,
                                 SyncLogger logger)
    : database_(database), api_(api), clock_(clock), logger_(std::move(logger)) {}

bool SyncPushService::isRefusalStatus(int statusCode) {
    return statusCode >= 400 && statusCode <= 499 && statusCode != 401 && statusCode != 403 &&
           statusCode != 408 && statusCode != 429;
}

QString SyncPushService::refusalText(int statusCode, const QString& body) {
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QString text = QStringLiteral("HTTP %1: %2").arg(statusCode).arg(body);
    text = text.replace(spaces, QStringLiteral(" ")).trimmed();
    if (text.size() > kMaxErrorLength) {
        text = text.left(kMaxErrorLength) + QStringLiteral("...");
    }
    return text;
}

int SyncPushService::heldForAnotherAuthorCount() {
    return countHeldForAnotherAuthor(database_);
}

int SyncPushService::countHeldForAnotherAuthor(AppDatabase& database) {
    const SqlValue count = database.instance()->queryValue(
        QStringLiteral(
            "SELECT COUNT(*) AS n FROM sync_outbox WHERE COALESCE(attempts, 0) >= ? AND last_error = ?"),
        {kMaxAttempts, heldForAnotherAuthorError()});
    return count.isNull() ? 0 : static_cast<int>(count.toInt64());
}

QString SyncPushService::heldForAnotherAuthorError() {
    return QString::fromLatin1(kHeldForAnotherAuthor);
}

int SyncPushService::stuckCount() {
    const SqlValue count = database_.instance()->queryValue(
        QStringLiteral("SELECT COUNT(*) AS n FROM sync_outbox WHERE COALESCE(attempts, 0) >= ?"),
        {kMaxAttempts});
    return count.isNull() ? 0 : static_cast<int>(count.toInt64());
}

SyncPushOutcome SyncPushService::pushPending() {
    SyncPushOutcome outcome;
    refused_.clear();
    resends_.clear();
    for (;;) {
        const Batch batch = loadNextBatch();
        if (batch.events.empty()) {
            return outcome;
        }
        try {
            const PushResponse response = pushBatch(batch.events);
            applyAnswer(batch, batch.events, response, outcome);
        } catch (const SyncApiException& error) {
            if (!isRefusalStatus(error.statusCode())) {
                throw;
            }
            if (batch.events.size() == 1) {
                const PushEvent& event = batch.events.front();
                recordRefusal(event.table, event.id, refusalText(error.statusCode(), error.body()));
                refused_.insert(keyOf(event.table, event.id));
                continue;
            }
            for (const PushEvent& event : batch.events) {
                const std::vector<PushEvent> alone{event};
                try {
                    const PushResponse response = pushBatch(alone);
                    applyAnswer(batch, alone, response, outcome);
                } catch (const SyncApiException& single) {
                    if (!isRefusalStatus(single.statusCode())) {
                        throw;
                    }
                    recordRefusal(event.table, event.id, refusalText(single.statusCode(), single.body()));
                    refused_.insert(keyOf(event.table, event.id));
                }
            }
        }
    }
}

SyncPushService::Batch SyncPushService::loadNextBatch() {
    Batch batch;
    QSet<QString> inBatch;
    SyncNotes notes;
    int skipped = 0;
    database_.instance()->withLease([&](SqlSession& session) {
        StatementCache statements(session, StatementCache::Kept::acrossLeases);
        DemoRowCheck demo(statements, columnCache_);
        // The event of one outbox entry with its row as stored now, or none when the row is gone or is
        // demo data, which never leaves the device (the entry is then deleted), or the entry is not to be
        // sent in this run.
        const auto readEvent =
            [&](const QString& entryId, const QString& table, const QString& id, const QString& operation,
                std::optional<qint64> baseRev) -> std::optional<std::pair<PushEvent, qint64>> {
            SqlStatement& row = statements.bound(
                QStringLiteral("SELECT * FROM %1 WHERE id = ? LIMIT 1").arg(quotedSyncedTable(table)), {id});
            if (!row.step()) {
                row.reset();
                session.execute(QStringLiteral("DELETE FROM sync_outbox WHERE id = ?"), {entryId});
                return std::nullopt;
            }
            PushEvent event;
            event.table = table;
            event.id = id;
            event.operation = operation;
            event.baseRev = baseRev;
            Json data = Json::object();
            // One place per column from the start: the object's list of keys is not grown column by column.
            data.get_ref<Json::object_t&>().reserve(static_cast<size_t>(row.columnCount()));
            qint64 rev = 0;
            const SyncParentLink* link = syncParentLinkOf(table);
            SqlValue marked;
            SqlValue parent;
            for (int i = 0; i < row.columnCount(); ++i) {
                const QString column = row.columnName(i);
                const SqlValue value = row.value(i);
                if (column == QLatin1String("rev") && value.isInteger()) {
                    rev = value.toInt64();
                } else if (column == QLatin1String("is_demo")) {
                    marked = value;
                } else if (link != nullptr && column == link->column) {
                    parent = value;
                }
                if (isDevicePathColumn(table, column)) {
                    continue;  // a place on this disk: the file travels by its content hash
                }
                data[column.toStdString()] = jsonOfSqlValue(value);
            }
            row.reset();
            if (demo.isDemoRow(table, id, marked, parent)) {
                session.execute(QStringLiteral("DELETE FROM sync_outbox WHERE id = ?"), {entryId});
                return std::nullopt;
            }
            event.data = std::move(data);
            return std::make_pair(std::move(event), rev);
        };
        // The parents of `event` that wait in the outbox and are not in the batch yet, the farthest
        // first: a new document goes before its children, so no device receives a child before it.
        const auto waitingParents = [&](const PushEvent& event) {
            std::vector<std::pair<PushEvent, qint64>> parents;
            const PushEvent* child = &event;
            for (int depth = 0; depth < 2; ++depth) {
                const SyncParentLink* link = syncParentLinkOf(child->table);
                if (link == nullptr) {
                    break;
                }
                const auto parentId = child->data.find(link->column.toStdString());
                if (parentId == child->data.end() || !parentId->is_string()) {
                    break;
                }
                const QString id = QString::fromStdString(parentId->get<std::string>());
                const QString key = keyOf(link->table, id);
                if (inBatch.contains(key) || refused_.contains(key) ||
                    resends_.value(key) >= kMaxResendsPerRun) {
                    break;
                }
                SqlStatement& entry = statements.bound(
                    QStringLiteral(
                        "SELECT id, operation, base_rev FROM sync_outbox WHERE entity_table = ? AND "
                        "entity_id = ? AND COALESCE(attempts, 0) < ?"),
                    {link->table, id, kMaxAttempts});
                if (!entry.step()) {
                    entry.reset();
                    break;
                }
                const QString entryId = entry.value(0).toText();
                const QString operation = entry.value(1).toText();
                const std::optional<qint64> baseRev = entry.optionalInt64(2);
                entry.reset();
                std::optional<std::pair<PushEvent, qint64>> parent =
                    readEvent(entryId, link->table, id, operation, baseRev);
                if (!parent) {
                    break;
                }
                parents.insert(parents.begin(), std::move(*parent));
                child = &parents.front().first;
            }
            return parents;
        };
        const auto add = [&](PushEvent event, qint64 rev) {
            const QString key = keyOf(event.table, event.id);
            batch.sentRev.insert(key, rev);
            batch.events.push_back(std::move(event));
            inBatch.insert(key);
            resends_[key] += 1;
        };
        for (;;) {
            const int limit = kBatchSize + static_cast<int>(refused_.size() + inBatch.size()) + skipped;
            const auto entries = session.query(
                QStringLiteral("SELECT id, entity_table, entity_id, operation, base_rev FROM sync_outbox "
                               "WHERE COALESCE(attempts, 0) < ? ORDER BY created_at LIMIT ?"),
                {kMaxAttempts, limit});
            int skippedNow = 0;
            for (const SqlRow& entry : entries) {
                if (batch.events.size() >= static_cast<size_t>(kBatchSize)) {
                    break;
                }
                const QString table = entry.text(QStringLiteral("entity_table"));
                const QString id = entry.text(QStringLiteral("entity_id"));
                const QString key = keyOf(table, id);
                if (refused_.contains(key) || inBatch.contains(key)) {
                    continue;
                }
                if (!isSyncedTable(table)) {
                    session.execute(
                        QStringLiteral("UPDATE sync_outbox SET attempts = COALESCE(attempts, 0) + 1, "
                                       "last_error = ? WHERE entity_table = ? AND entity_id = ?"),
                        {QStringLiteral("Not a synchronised table"), table, id});
                    noteWhenStuck(session, table, id, notes);
                    refused_.insert(key);
                    notes.add(QStringLiteral("Outbox entry refused: table %1 is not synchronised (id %2)")
                                  .arg(table.left(80), id.left(80)));
                    continue;
                }
                if (resends_.value(key) >= kMaxResendsPerRun) {
                    refused_.insert(key);
                    continue;
                }
                std::optional<std::pair<PushEvent, qint64>> event = readEvent(
                    entry.text(QStringLiteral("id")), table, id, entry.text(QStringLiteral("operation")),
                    entry.optionalInt64(QStringLiteral("base_rev")));
                if (!event) {
                    ++skippedNow;
                    continue;
                }
                std::vector<std::pair<PushEvent, qint64>> parents = waitingParents(event->first);
                if (!batch.events.empty() &&
                    batch.events.size() + parents.size() + 1 > static_cast<size_t>(kBatchSize)) {
                    return;  // the next batch starts with them
                }
                for (auto& [parent, rev] : parents) {
                    add(std::move(parent), rev);
                }
                add(std::move(event->first), event->second);
            }
            skipped += skippedNow;
            if (batch.events.size() >= static_cast<size_t>(kBatchSize) ||
                static_cast<int>(entries.size()) < limit) {
                return;
            }
            if (kBatchSize + static_cast<int>(refused_.size() + inBatch.size()) + skipped <= limit) {
                return;  // nothing more could be skipped: the rows are all in the batch
            }
        }
    });
    notes.flush(logger_);
    return batch;
}

PushResponse SyncPushService::pushBatch(const std::vector<PushEvent>& events) {
    try {
        return api_.push(events);
    } catch (const std::exception& error) {
        if (!isTransientNetworkError(error)) {
            throw;
        }
    }
    return api_.push(events);
}

void SyncPushService::applyAnswer(const Batch& batch, const std::vector<PushEvent>& events,
                                  const PushResponse& response, SyncPushOutcome& outcome) {
    QHash<QString, const Json*> sent;
    for (const PushEvent& event : events) {
        sent.insert(keyOf(event.table, event.id), &event.data);
    }
    SyncNotes notes;
    SyncPushOutcome applied;
    QSet<QString> newlyRefused;
    const QString now = clock_.now().toIsoString();
    database_.instance()->transaction([&](Transaction& transaction) {
        StatementCache statements(transaction, StatementCache::Kept::acrossLeases);
        QSet<QString> answered;
        for (const PushResult& result : response.results) {
            const QString key = keyOf(result.table, result.id);
            if (!sent.contains(key)) {
                notes.add(QStringLiteral("Push result ignored: %1 %2 was not sent in this batch")
                              .arg(result.table, result.id));
                continue;
            }
            if (answered.contains(key)) {
                notes.add(QStringLiteral("Push result ignored: a second result for %1 %2")
                              .arg(result.table, result.id));
                continue;
            }
            answered.insert(key);
            statements.run(QStringLiteral("SAVEPOINT push_result"));
            QString whyNot;
            bool done = false;
            SyncPushOutcome one;
            try {
                done = applyResult(transaction, statements, result, batch.sentRev.value(key), sent.value(key),
                                   now, whyNot, one, notes);
            } catch (const std::exception& error) {
                whyNot = QString::fromUtf8(error.what());
            }
            if (done) {
                SyncLostFieldLog::record(transaction, one.lost, now);
                statements.run(QStringLiteral("RELEASE push_result"));
                applied.pushed += one.leftToAuthor > 0 ? 0 : 1;
                applied.leftToAuthor += one.leftToAuthor;
                applied.conflicts += one.conflicts;
                applied.rewritten += one.rewritten;
                applied.received += one.received;
                for (SyncLostField& field : one.lost) {
                    notes.add(QStringLiteral("Conflict (%1): the server's version of %2 replaced this device's in %3 %4")
                                  .arg(SyncLostFieldLog::kindText(field.kind), field.column, field.table, field.id));
                    applied.lost.push_back(std::move(field));
                }
                continue;
            }
            transaction.execute(QStringLiteral("ROLLBACK TO push_result"));
            transaction.execute(QStringLiteral("RELEASE push_result"));
            // Another try cannot change whose row it is: such a refusal makes the entry stuck at once.
            const bool held = whyNot == QLatin1String(kHeldForAnotherAuthor);
            transaction.execute(
                QStringLiteral("UPDATE sync_outbox SET attempts = MAX(COALESCE(attempts, 0) + 1, ?), "
                               "last_error = ? WHERE entity_table = ? AND entity_id = ?"),
                {held ? kMaxAttempts : 0, whyNot.left(kMaxErrorLength), result.table, result.id});
            noteWhenStuck(transaction, result.table, result.id, notes);
            newlyRefused.insert(key);
            notes.add(
                QStringLiteral("Push result refused for %1 %2: %3").arg(result.table, result.id, whyNot));
        }
        for (auto it = sent.cbegin(); it != sent.cend(); ++it) {
            if (!answered.contains(it.key())) {
                newlyRefused.insert(it.key());
                notes.add(QStringLiteral("Push answer without a result for %1").arg(it.key()));
            }
        }
    });
    refused_.unite(newlyRefused);
    outcome.pushed += applied.pushed;
    outcome.conflicts += applied.conflicts;
    outcome.rewritten += applied.rewritten;
    outcome.received += applied.received;
    outcome.leftToAuthor += applied.leftToAuthor;
    for (SyncLostField& field : applied.lost) {
        outcome.lost.push_back(std::move(field));
    }
    notes.flush(logger_);
}

bool SyncPushService::applyResult(Transaction& transaction, StatementCache& statements,
                                  const PushResult& result, std::optional<qint64> sentRev, const Json* sentData,
                                  const QString& now, QString& whyNot, SyncPushOutcome& outcome,
                                  SyncNotes& notes) {
    const QString table = quotedSyncedTable(result.table);
    std::optional<qint64> currentRev;
    {
        SqlStatement& current = statements.bound(
            QStringLiteral("SELECT rev FROM %1 WHERE id = ? LIMIT 1").arg(table), {result.id});
        if (current.step()) {
            currentRev = current.optionalInt64(0).value_or(0);
        }
        current.reset();
    }
    const SqlParams outboxKey{result.table, result.id};
    // What the server holds now when it took the row: the version sent, with the number it gave.
    const auto storeSentBase = [&] {
        if (sentData == nullptr || result.isConflict()) {
            return;
        }
        const SyncColumnCache::Table& columns = columnCache_.columns(transaction, result.table);
        LocalRowValues sentRow = localRowFromServer(result.table, *sentData, columns);
        if (result.serverDocumentNumber) {
            setRowValue(sentRow, columns, QStringLiteral("server_document_number"), *result.serverDocumentNumber);
        }
        adoptServerNumber(result.table, sentRow);
        SyncRowBase::store(statements, result.table, result.id, result.serverRev, sentRow);
        // The server holds what this device passed on of another device's: no longer told apart.
        SyncReceivedValues::forget(statements, result.table, result.id);
    };

    if (currentRev && sentRev && *currentRev != *sentRev && !result.isConflict()) {
        // Edited while the batch was in flight: the edit stays queued against the server's new revision.
        // (A conflict is merged below like any other: the edit was made on the version this device
        // started from, not on the server's.)
        transaction.execute(QStringLiteral("UPDATE %1 SET server_rev = ? WHERE id = ?").arg(table),
                            {result.serverRev, result.id});
        transaction.execute(
            QStringLiteral("UPDATE sync_outbox SET base_rev = ? WHERE entity_table = ? AND entity_id = ?"),
            {result.serverRev, result.table, result.id});
        storeSentBase();
        return true;
    }

    if (result.isConflict()) {
        return applyConflict(transaction, statements, result, now, whyNot, outcome, notes);
    }
    const SyncColumnCache::Table& columns = columnCache_.columns(transaction, result.table);
    const bool withNumber = result.serverDocumentNumber.has_value() &&
                            columns.names.contains(QStringLiteral("server_document_number"));
    if (result.table == QLatin1String("documents") && withNumber) {
        // The PDF is out of date when the number is new here: it printed another number, or this one
        // marked as provisional (every number the server had not given is). Its file travels to other
        // devices: its row says there that it is no longer the document's current PDF.
        const bool printedAnother =
            statements.execute(
                QStringLiteral(
                    "UPDATE documents SET is_pdf_outdated = 1 WHERE id = ?1 AND pdf_path IS NOT NULL "
                    "AND ?2 <> '' AND server_document_number IS NOT ?2"),
                {result.id, *result.serverDocumentNumber}) > 0;
        if (printedAnother) {
            const auto actual = transaction.query(
                QStringLiteral("SELECT id FROM generated_files WHERE document_id = ? AND is_actual = 1 AND "
                               "deleted_at IS NULL"),
                {result.id});
            const ChangeRecorder recorder(clock_);
            for (const SqlRow& file : actual) {
                transaction.execute(QStringLiteral("UPDATE generated_files SET is_actual = 0 WHERE id = ?"),
                                    {file.text(QStringLiteral("id"))});
                recorder.markUpsert(transaction, QStringLiteral("generated_files"), file.text(QStringLiteral("id")));
            }
        }
    }
    if (withNumber) {
        // From now on the organisation's number is the one shown, searched and printed.
        const QString adopt = result.table == QLatin1String("documents") && !result.serverDocumentNumber->isEmpty()
                                  ? QStringLiteral(", document_number = ?3")
                                  : QString();
        statements.run(QStringLiteral("UPDATE %1 SET server_rev = ?1, dirty = 0, last_synced_at = ?2, "
                                      "server_document_number = ?3%2 WHERE id = ?4")
                           .arg(table, adopt),
                       {result.serverRev, now, *result.serverDocumentNumber, result.id});
    } else {
        statements.run(
            QStringLiteral("UPDATE %1 SET server_rev = ?, dirty = 0, last_synced_at = ? WHERE id = ?")
                .arg(table),
            {result.serverRev, now, result.id});
    }
    if (result.table == QLatin1String("companies") && orgId_) {
        statements.run(QStringLiteral("UPDATE companies SET org_id = ? WHERE id = ?"), {*orgId_, result.id});
    }
    statements.run(QStringLiteral("DELETE FROM sync_outbox WHERE entity_table = ? AND entity_id = ?"),
                   outboxKey);
    storeSentBase();
    deleteRowOfDeletedDocument(transaction, statements, result.table, result.id, outcome);
    return true;
}

void SyncPushService::deleteRowOfDeletedDocument(Transaction& transaction, StatementCache& statements,
                                                 const QString& table, const QString& id,
                                                 SyncPushOutcome& outcome) {
    if (table == QLatin1String("documents") || table == QLatin1String("generated_files") ||
        syncParentLinkOf(table) == nullptr) {
        return;  // a PDF's row belongs to no document's work (documentOfChange names none)
    }
    // Nearly every pushed row's document lives: one look-up by the keys says so before the row is read
    // whole (the same document as documentOfChange finds: a mark's through its photo).
    const QString documentOfRow =
        table == QLatin1String("photo_annotations")
            ? QStringLiteral("(SELECT p.document_id FROM document_photos p WHERE p.id = (SELECT r.photo_id FROM "
                             "photo_annotations r WHERE r.id = ?1 LIMIT 1) LIMIT 1)")
            : QStringLiteral("(SELECT r.document_id FROM %1 r WHERE r.id = ?1 LIMIT 1)").arg(quotedSyncedTable(table));
    if (statements
            .queryValue(QStringLiteral("SELECT 1 FROM documents WHERE id = %1 AND deleted_at IS NOT NULL LIMIT 1")
                            .arg(documentOfRow),
                        {id})
            .isNull()) {
        return;
    }
    const std::optional<RowImage> row = localRowImage(statements, table, id);
    if (!row || !row->value(QStringLiteral("deleted_at")).isNull()) {
        return;
    }
    const std::optional<QString> document = documentOfChange(statements, table, id, *row);
    if (!document) {
        return;
    }
    const std::optional<SqlRow> parent = statements.queryOne(
        QStringLiteral("SELECT deleted_at, document_number FROM documents WHERE id = ? LIMIT 1"), {*document});
    if (!parent || parent->value(QStringLiteral("deleted_at")).isNull()) {
        return;
    }
    // The document was deleted on another device while this row was added or changed here: the row goes
    // with it (the server learns that next), and the user is told that this work was not kept.
    const ChangeRecorder recorder(clock_);
    // Not a deletion of this device's user: it follows the other device's (markDelete would record it).
    recorder.markDeleteAt(transaction, table, id, clock_.now().toIsoString());
    outcome.conflicts += 1;
    // What was typed here in the row is kept with the loss, as a field that gives way to an edit is.
    std::vector<SyncLostField> lost =
        lostFieldsOfMerge(statements, table, id, *row,
                          {{QStringLiteral("deleted_at"), parent->value(QStringLiteral("deleted_at"))}}, {},
                          RowFate::deletedElsewhere);
    for (SyncLostField& field : lost) {
        field.documentId = *document;
        field.documentNumber = parent->textOr(QStringLiteral("document_number"), QString());
        outcome.lost.push_back(std::move(field));
    }
}

bool SyncPushService::leaveToItsAuthor(StatementCache& statements, const PushResult& result, SyncNotes& notes) {
    // Whose the row is on the server decides who sends it. This device may send it only when it wrote
    // something of it itself: then the change is the user's own work, it stays held and the user is told
    // (heldForAnotherAuthorCount). A row this device only received (from another device on the local
    // network, or earlier from the server) and has not changed since is exactly the version it has a base
    // of; nothing of this device's is in it, the server does not take it from this account, and its
    // author's device sends whatever it holds of it. Holding such a row would keep it in the outbox forever,
    // where it blocks another user's sign-in on this device, so it leaves the outbox and counts as sent
    // here, keeping what it holds. A row without a base, or with anything that differs from its base, is held as before.
    const std::optional<RowImage> local = localRowImage(statements, result.table, result.id);
    if (!local) {
        return false;
    }
    const std::optional<std::pair<qint64, RowImage>> base =
        SyncRowBase::loadAny(statements, result.table, result.id);
    if (!base || !holdsBaseVersion(result.table, base->second, *local)) {
        return false;
    }
    statements.run(QStringLiteral("UPDATE %1 SET dirty = 0 WHERE id = ?").arg(quotedSyncedTable(result.table)),
                   {result.id});
    statements.run(QStringLiteral("DELETE FROM sync_outbox WHERE entity_table = ? AND entity_id = ?"),
                   {result.table, result.id});
    notes.add(QStringLiteral("Push: %1 %2 belongs to another author on the server and was received here "
                             "unchanged; it is left to its author and no longer sent from this device")
                  .arg(result.table, result.id));
    return true;
}

bool SyncPushService::applyConflict(Transaction& transaction, StatementCache& statements,
                                    const PushResult& result, const QString& now, QString& whyNot,
                                    SyncPushOutcome& outcome, SyncNotes& notes) {
    if (!result.serverRow) {
        if (leaveToItsAuthor(statements, result, notes)) {
            outcome.leftToAuthor += 1;
            return true;
        }
        whyNot = QString::fromLatin1(kHeldForAnotherAuthor);
        return false;
    }
    const auto serverId = result.serverRow->find("id");
    if (serverId == result.serverRow->end() || !serverId->is_string() ||
        QString::fromStdString(serverId->get<std::string>()) != result.id) {
        whyNot = QStringLiteral("Conflict with the row of another id");
        return false;
    }
    const SyncColumnCache::Table& columns = columnCache_.columns(transaction, result.table);
    LocalRowValues server = localRowFromServer(result.table, *result.serverRow, columns);
    adoptServerNumber(result.table, server);
    const std::optional<RowImage> local = localRowImage(statements, result.table, result.id);
    // Another device's version arrived with the answer (the server's revision is newer than the one this
    // device holds): it is received, as a pulled one would be, whatever of it the merge keeps.
    const SqlValue held = local ? local->value(QStringLiteral("server_rev")) : SqlValue();
    const bool arrived = !held.isInteger() || held.toInt64() < result.serverRev;

    // Column by column against the version this device started from: what only this device changed
    // stays and is sent again, what only the server changed is taken, and where both changed a field
    // the server's value wins and the field is named.
    ServerVersionMerge merge = mergeServerVersion(transaction, statements, columnCache_, clock_, result.table,
                                                  result.id, server, result.serverRev, local, now);
    if (merge.refused) {
        whyNot = *merge.refused;
        return false;
    }
    outcome.conflicts += merge.conflicts;
    outcome.lost.insert(outcome.lost.end(), merge.lost.begin(), merge.lost.end());
    outcome.rewritten += 1;
    outcome.received += arrived ? 1 : 0;
    return true;
}

void SyncPushService::recordRefusal(const QString& table, const QString& id, const QString& text) {
    SyncNotes notes;
    database_.instance()->withLease([&](SqlSession& session) {
        session.execute(QStringLiteral("UPDATE sync_outbox SET attempts = COALESCE(attempts, 0) + 1, "
                                       "last_error = ? WHERE entity_table = ? AND entity_id = ?"),
                        {text, table, id});
        noteWhenStuck(session, table, id, notes);
    });
    notes.flush(logger_);
}

void SyncPushService::noteWhenStuck(SqlSession& session, const QString& table, const QString& id,
                                    SyncNotes& notes) {
    // Once, on the refusal that makes the entry stuck: later runs no longer offer it.
    const std::optional<SqlRow> entry = session.queryOne(
        QStringLiteral(
            "SELECT attempts, last_error FROM sync_outbox WHERE entity_table = ? AND entity_id = ?"),
        {table, id});
    if (entry && entry->int64Or(QStringLiteral("attempts"), 0) == kMaxAttempts) {
        notes.add(QStringLiteral("Row %1 %2 refused %3 times, no longer sent until it changes: %4")
                      .arg(table, id)
                      .arg(kMaxAttempts)
                      .arg(entry->optionalText(QStringLiteral("last_error")).value_or(QString())));
    }
}

}  // namespace tobrin
