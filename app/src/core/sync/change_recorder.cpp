#include "core/sync/change_recorder.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSysInfo>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "core/app_error.h"
#include "core/database/database_connection.h"
#include "core/database/database_schema.h"
#include "core/database/pdf_currency_queue.h"
#include "core/sync/deletions_made_here.h"
#include "core/time/clock.h"
#include "features/sync/domain/field_knowledge.h"

#include <tobrin/shared/printed_columns.h>

namespace tobrin {

namespace {

// The quoted table name, after checking it against the synchronised tables.
QString synchronisedTable(const QString& table) {
    if (!DatabaseSchema::isSynchronisedTable(table)) {
        throw ArgumentError(QStringLiteral("Not a synchronised table: %1").arg(table.left(80)));
    }
    return DatabaseSchema::quoted(table);
}

// Takes the review's approval of a live document away, with the comment given with it. "approved" is the
// review's approval (agreement_status also holds the agreement a user picks, which stays). True when the
// document was approved.
bool withdrawApprovalOf(Transaction& transaction, const SqlValue& document, const QString& now) {
    transaction.execute(
        QStringLiteral(
            "UPDATE documents SET agreement_status = NULL, agreement_comment = NULL, updated_at = ?, "
            "rev = rev + 1, dirty = 1 WHERE id = ? AND TRIM(COALESCE(agreement_status, '')) = "
            "'approved' AND deleted_at IS NULL"),
        {now, document});
    return transaction.changes() > 0;
}

// A change made here of a row a document prints: the review's approval of the document did not see it and
// is taken away, as an edit of the document itself takes it away. Gives the document when it was.
std::optional<QString> withdrawApprovalOver(Transaction& transaction, const QString& table, const QString& id,
                          const QString& now) {
    // The rows a document prints: all of its family but the document (its repository judges its own edits)
    // and the PDFs themselves.
    if (!DatabaseSchema::isDocumentFamilyTable(table) || table == QLatin1String("documents") ||
        table == QLatin1String("generated_files")) {
        return std::nullopt;
    }
    const SqlValue document =
        table == QLatin1String("photo_annotations")
            ? transaction.queryValue(QStringLiteral("SELECT p.document_id FROM photo_annotations a JOIN "
                                                    "document_photos p ON p.id = a.photo_id WHERE a.id = ?"),
                                     {id})
            : transaction.queryValue(
                  QStringLiteral("SELECT document_id FROM %1 WHERE id = ?").arg(synchronisedTable(table)), {id});
    if (!document.isText()) {
        return std::nullopt;
    }
    return withdrawApprovalOf(transaction, document, now) ? std::optional<QString>(document.toText())
                                                          : std::nullopt;
}

// The approvals that a change made here of directory rows of `table` (those of `ids`; every row of the
// table when `ids` is empty) left not covering what their PDFs print, as the triggers found them: taken
// away. Gives the documents whose approval went.
std::vector<QString> withdrawApprovalsOverDirectoryRows(Transaction& transaction, const QString& table,
                                                        const QStringList& ids, const QString& now) {
    std::vector<QString> withdrawn;
    if (!printed_columns::isPrintedDirectory(table.toStdString())) {
        return withdrawn;
    }
    const QString approvals = DatabaseSchema::quoted(PdfCurrencyQueue::approvalsTableName());
    const std::vector<SqlRow> found = transaction.query(
        QStringLiteral("SELECT row_id, document_id FROM %1 WHERE row_table = ?").arg(approvals), {table});
    if (found.empty()) {
        return withdrawn;
    }
    const QSet<QString> rows(ids.begin(), ids.end());
    QSet<QString> documents;
    for (const SqlRow& entry : found) {
        const QString row = entry.text(QStringLiteral("row_id"));
        if (rows.isEmpty() || rows.contains(row)) {
            documents.insert(entry.text(QStringLiteral("document_id")));
            transaction.execute(
                QStringLiteral("DELETE FROM %1 WHERE row_table = ? AND row_id = ?").arg(approvals), {table, row});
        }
    }
    for (const QString& document : documents) {
        if (withdrawApprovalOf(transaction, document, now)) {
            withdrawn.push_back(document);
        }
    }
    std::sort(withdrawn.begin(), withdrawn.end());
    return withdrawn;
}

// The first column of the first row of a statement the connection keeps from one lease to the next (the
// recorder asks the same few things at every save).
SqlValue keptValue(Transaction& transaction, const QString& sql) {
    SqlStatement& statement = transaction.kept(sql);
    statement.reset();
    statement.clearBindings();
    const SqlValue value = statement.step() ? statement.value(0) : SqlValue();
    statement.reset();
    return value;
}

// Where this database is: the computer (its own id) and the database file's path. A program folder copied to
// another computer, or beside the original, is somewhere else.
QString placeOf(Transaction& transaction) {
    static const QByteArray machine = QSysInfo::machineUniqueId();
    QString file;
    try {
        file = keptValue(transaction, QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"))
                   .toText();
    } catch (const std::exception&) {
        file.clear();
    }
    // The place of a file path, worked out once (the path resolved on disk, then hashed): every save asks.
    static std::mutex placesMutex;
    static QHash<QString, QString> places;
    {
        const std::lock_guard lock(placesMutex);
        const auto known = places.constFind(file);
        if (known != places.cend()) {
            return known.value();
        }
    }
    QString resolved = file;
    if (!resolved.isEmpty()) {
        const QString canonical = QFileInfo(resolved).canonicalFilePath();
        resolved = canonical.isEmpty() ? QFileInfo(resolved).absoluteFilePath() : canonical;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(machine);
    hash.addData(QByteArrayView("\n"));
    hash.addData(resolved.toUtf8());
    const QString place = QString::fromLatin1(hash.result().toHex().left(32));
    if (!file.isEmpty()) {
        const std::lock_guard lock(placesMutex);
        if (places.size() >= 64) {
            places.clear();
        }
        places.insert(file, place);
    }
    return place;
}

// The mark this device counts its changes under in a row's knowledge (change_knowledge), made once where the
// database is. Two computers never share one: a database found elsewhere than where its mark was made (a
// copied program folder) takes a mark of its own before its first change counts. A mark an earlier build
// made, with no place beside it, stays where it is found first.
std::optional<QString> deviceMark(Transaction& transaction, const QString& now) {
    try {
        const QString place = placeOf(transaction);
        const SqlValue mark = keptValue(
            transaction, QStringLiteral("SELECT value FROM app_settings WHERE key = 'change_device_mark' LIMIT 1"));
        const SqlValue markPlace = keptValue(
            transaction,
            QStringLiteral("SELECT value FROM app_settings WHERE key = 'change_device_mark_place' LIMIT 1"));
        const bool held = mark.isText() && !mark.toText().isEmpty();
        if (held && markPlace.isText() && markPlace.toText() == place) {
            return mark.toText();
        }
        const QString own = held && !markPlace.isText() ? mark.toText() : randomUuidV4();
        for (const auto& [key, value] : {std::pair<QString, QString>{QStringLiteral("change_device_mark"), own},
                                         {QStringLiteral("change_device_mark_place"), place}}) {
            transaction.execute(QStringLiteral("INSERT INTO app_settings (key, value, updated_at) VALUES (?, ?, ?) "
                                               "ON CONFLICT(key) DO UPDATE SET value = excluded.value, "
                                               "updated_at = excluded.updated_at"),
                                {key, value, now});
        }
        return own;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The JSON path of a device's count in a knowledge object. A mark is the device's own UUID; anything else
// (a settings value edited by hand) is not used.
std::optional<QString> markPath(const std::optional<QString>& mark) {
    if (!mark || mark->isEmpty() || mark->size() > 64) {
        return std::nullopt;
    }
    for (const QChar c : *mark) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-')) {
            return std::nullopt;
        }
    }
    return QStringLiteral("$.\"%1\"").arg(*mark);
}

// The SQL that counts one more change of this device into a row's knowledge (a broken value starts again),
// the device's path being parameter `parameter`.
QString countedKnowledge(int parameter = 1) {
    return QStringLiteral(
               "json_set(CASE WHEN json_valid(change_knowledge) AND json_type(change_knowledge) = 'object' THEN "
               "change_knowledge ELSE '{}' END, ?%1, COALESCE((CASE WHEN json_valid(change_knowledge) AND "
               "json_type(change_knowledge) = 'object' THEN json_extract(change_knowledge, ?%1) END), 0) + 1)")
        .arg(parameter);
}

}  // namespace

ChangeRecorder::ChangeRecorder(const Clock& clock, UuidGenerator uuids) : clock_(clock), uuids_(std::move(uuids)) {
    if (!uuids_) {
        uuids_ = randomUuidV4;
    }
}

// The statements that keep exactly one sync_outbox entry per changed row of one table, prepared once.
class ChangeRecorder::OutboxEntries {
  public:
    OutboxEntries(const ChangeRecorder& recorder, Transaction& transaction, const QString& table)
        : recorder_(recorder),
          transaction_(transaction),
          table_(table),
          quoted_(synchronisedTable(table)),
          update_(transaction.prepare(QStringLiteral(
              "UPDATE sync_outbox SET operation = ?, created_at = ?, attempts = 0, last_error = NULL "
              "WHERE entity_table = ? AND entity_id = ?"))) {}

    void write(const QString& id, const QString& operation) {
        const QString now = recorder_.clock_.now().toIsoString();
        transaction_.requireLiveTransaction();
        update_.reset();
        update_.bindAll({operation, now, table_, id});
        update_.run();
        if (transaction_.changes() > 0) {
            return;
        }
        if (!insert_) {
            insert_.emplace(transaction_.prepare(
                QStringLiteral("INSERT INTO sync_outbox (id, entity_table, entity_id, operation, base_rev, "
                               "created_at, attempts) VALUES (?, ?, ?, ?, (SELECT server_rev FROM %1 "
                               "WHERE id = ?), ?, 0)")
                    .arg(quoted_)));
        }
        insert_->reset();
        insert_->bindAll({recorder_.uuids_(), table_, id, operation, id, now});
        insert_->run();
    }

  private:
    const ChangeRecorder& recorder_;
    Transaction& transaction_;
    QString table_;
    QString quoted_;
    SqlStatement update_;
    std::optional<SqlStatement> insert_;  // prepared when a row first needs a new entry
};

void ChangeRecorder::stampDocumentTimes(Transaction& transaction, const QString& documentId) const {
    transaction.execute(QStringLiteral("UPDATE documents SET updated_at_offset = ?1, created_at_offset = "
                                       "COALESCE(created_at_offset, ?1) WHERE id = ?2"),
                        {clock_.utcOffsetMinutes(), documentId});
}

void ChangeRecorder::markUpsert(Transaction& transaction, const QString& table, const QString& id) const {
    markUpserts(transaction, table, {id});
}

void ChangeRecorder::markUpserts(Transaction& transaction, const QString& table,
                                 const QStringList& ids) const {
    const QString quoted = synchronisedTable(table);
    const bool documentFamily = DatabaseSchema::isDocumentFamilyTable(table);
    SqlValue userId;
    if (documentFamily) {
        try {
            userId = transaction.queryValue(
                QStringLiteral("SELECT value FROM app_settings WHERE key = 'sync_user_id' LIMIT 1"));
        } catch (const std::exception&) {
            userId = SqlValue();
        }
    }
    // The statements are kept by the connection from one save to the next: a save of one row prepares none
    // of them again.
    const QString setRevision = documentFamily
                                    ? QStringLiteral("rev = rev + 1, dirty = 1, created_by_user_id = "
                                                     "COALESCE(created_by_user_id, ?)")
                                    : QStringLiteral("rev = rev + 1, dirty = 1");
    SqlStatement& revision =
        transaction.kept(QStringLiteral("UPDATE %1 SET %2 WHERE id = ? /* recorder */").arg(quoted, setRevision));
    OutboxEntries outbox(*this, transaction, table);
    const std::optional<QString> mark = deviceMark(transaction, clock_.now().toIsoString());
    const bool counts = markPath(mark).has_value();
    // The row as the caller left it and what it knew: the change counts under this device's mark, and every
    // field whose value it changed took its value in this change. The row is read before its revision is
    // counted (which changes none of its fields), and both are written by one statement.
    SqlStatement* read = nullptr;
    SqlStatement* counted = nullptr;
    // The columns the knowledge takes, found once for all the rows.
    std::optional<KnowledgeColumns> knowledgeColumns;
    const std::string device = mark ? mark->toStdString() : std::string();
    if (counts) {
        read = &transaction.kept(QStringLiteral("SELECT * FROM %1 WHERE id = ? /* recorder */").arg(quoted));
        counted = &transaction.kept(QStringLiteral("UPDATE %1 SET %2, change_knowledge = ? WHERE id = ? /* recorder */")
                                        .arg(quoted, setRevision));
    }
    for (const QString& id : ids) {
        transaction.requireLiveTransaction();
        std::optional<QString> known;
        if (read) {
            read->reset();
            read->clearBindings();
            read->bindAll({id});
            if (read->step()) {
                if (!knowledgeColumns) {
                    QStringList names;
                    for (int column = 0; column < read->columnCount(); ++column) {
                        names.append(read->columnName(column));
                    }
                    knowledgeColumns = knowledgeColumnsOf(table, names);
                }
                known = countedRowKnowledge(
                    *knowledgeColumns, [read](int column) { return read->value(column); },
                    knowledgeColumns->knowledge >= 0 ? read->value(knowledgeColumns->knowledge) : SqlValue(),
                    device);
            }
            read->reset();
        }
        SqlStatement& write = known ? *counted : revision;
        write.reset();
        write.clearBindings();
        SqlParams params;
        if (documentFamily) {
            params.push_back(userId);
        }
        if (known) {
            params.push_back(*known);
        }
        params.push_back(id);
        write.bindAll(params);
        write.run();
        outbox.write(id, QStringLiteral("upsert"));
        if (const auto document = withdrawApprovalOver(transaction, table, id, clock_.now().toIsoString())) {
            writeOutboxEntry(transaction, QStringLiteral("documents"), *document, QStringLiteral("upsert"));
            stampDocumentTimes(transaction, *document);
        }
    }
    withdrawApprovalsOver(transaction, table, ids);
}

void ChangeRecorder::withdrawApprovalsOver(Transaction& transaction, const QString& table,
                                           const QStringList& ids) const {
    for (const QString& document :
         withdrawApprovalsOverDirectoryRows(transaction, table, ids, clock_.now().toIsoString())) {
        writeOutboxEntry(transaction, QStringLiteral("documents"), document, QStringLiteral("upsert"));
        stampDocumentTimes(transaction, document);
    }
}

std::optional<ChangeRecorder::StagedKnowledge> ChangeRecorder::stagedKnowledge(Transaction& transaction,
                                                                               const QString& now, int parameter) {
    const std::optional<QString> path = markPath(deviceMark(transaction, now));
    if (!path) {
        return std::nullopt;
    }
    // A row without knowledge counts its first change.
    return StagedKnowledge{countedKnowledge(parameter), QStringLiteral("json_set('{}', ?%1, 1)").arg(parameter),
                           *path};
}

void ChangeRecorder::queueStagedUpserts(Transaction& transaction, const QString& table, const QString& staged,
                                        bool entriesWait, bool knowledgeCounted) const {
    synchronisedTable(table);
    const QString source = QStringLiteral("temp.") + DatabaseSchema::quoted(staged);
    const QString now = clock_.now().toIsoString();
    const std::optional<QString> mark = deviceMark(transaction, now);
    if (const std::optional<QString> path = knowledgeCounted ? std::nullopt : markPath(mark)) {
        transaction.execute(QStringLiteral("UPDATE %1 SET change_knowledge = %2 WHERE id IN (SELECT row_id FROM %3)")
                                .arg(DatabaseSchema::quoted(table), countedKnowledge(), source),
                            {*path});
    }
    if (markPath(mark)) {
        // The fields each row's change gave a value take that change, as markUpserts records them.
        SqlStatement counted = transaction.prepare(
            QStringLiteral("UPDATE %1 SET change_knowledge = ? WHERE id = ?").arg(DatabaseSchema::quoted(table)));
        std::optional<KnowledgeColumns> knowledgeColumns;
        int idColumn = -1;
        const std::string device = mark->toStdString();
        for (const SqlRow& stored : transaction.query(
                 QStringLiteral("SELECT * FROM %1 WHERE id IN (SELECT row_id FROM %2)")
                     .arg(DatabaseSchema::quoted(table), source))) {
            if (!knowledgeColumns) {
                const QStringList names = stored.columnNames();
                knowledgeColumns = knowledgeColumnsOf(table, names);
                idColumn = static_cast<int>(names.indexOf(QStringLiteral("id")));
            }
            const SqlValue held =
                knowledgeColumns->knowledge >= 0 ? stored.at(knowledgeColumns->knowledge) : SqlValue();
            const QString known = countedRowKnowledge(
                *knowledgeColumns, [&stored](int column) { return stored.at(column); }, held, device, false);
            if (!held.isText() || held.toText() != known) {
                counted.reset();
                counted.bindAll({known, idColumn >= 0 ? stored.at(idColumn) : SqlValue()});
                counted.run();
            }
        }
    }
    if (entriesWait) {
        transaction.execute(
            QStringLiteral("UPDATE sync_outbox SET operation = 'upsert', created_at = ?, attempts = 0, "
                           "last_error = NULL FROM %1 AS s WHERE s.outbox_id IS NULL AND "
                           "sync_outbox.entity_table = ? AND sync_outbox.entity_id = s.row_id")
                .arg(source),
            {now, table});
    }
    // A new entry finds none waiting unless the row's id was taken before: then it takes that entry's place.
    transaction.execute(
        QStringLiteral(
            "INSERT INTO sync_outbox (id, entity_table, entity_id, operation, base_rev, created_at, "
            "attempts) SELECT s.outbox_id, ?, s.row_id, 'upsert', s.base_rev, ?, 0 FROM %1 AS s WHERE "
            "s.outbox_id IS NOT NULL ORDER BY s.seq "
            "ON CONFLICT (entity_table, entity_id) DO UPDATE SET operation = excluded.operation, "
            "created_at = excluded.created_at, attempts = 0, last_error = NULL")
            .arg(source),
        {table, now});
    withdrawApprovalsOver(transaction, table, {});
}

void ChangeRecorder::markDelete(Transaction& transaction, const QString& table, const QString& id) const {
    const QString deletedAt = clock_.now().toIsoString();
    markDeleteAt(transaction, table, id, deletedAt);
    // A row deleted on its own records its deletion as its last change (updated_at = deleted_at): should its
    // document's deletion later be undone, that tells it from the rows the document's deletion took, however
    // shortly before the document it went (see deletedWithDocument). Rows taken with another row's deletion
    // keep their updated_at and carry that row's deletion time instead.
    transaction.execute(
        QStringLiteral("UPDATE %1 SET updated_at = deleted_at WHERE id = ?").arg(synchronisedTable(table)), {id});
    DeletionsMadeHere::record(transaction, table, id, deletedAt);
    if (const auto document = withdrawApprovalOver(transaction, table, id, deletedAt)) {
        writeOutboxEntry(transaction, QStringLiteral("documents"), *document, QStringLiteral("upsert"));
    }
}

void ChangeRecorder::markDeleteAt(Transaction& transaction, const QString& table, const QString& id,
                                  const QString& deletedAt) const {
    const QString quoted = synchronisedTable(table);
    transaction.execute(
        QStringLiteral("UPDATE %1 SET deleted_at = ?, rev = rev + 1, dirty = 1 WHERE id = ?").arg(quoted),
        {deletedAt, id});
    if (const std::optional<QString> path = markPath(deviceMark(transaction, clock_.now().toIsoString()))) {
        transaction.execute(
            QStringLiteral("UPDATE %1 SET change_knowledge = %2 WHERE id = ?2").arg(quoted, countedKnowledge()),
            {*path, id});
    }
    writeOutboxEntry(transaction, table, id, QStringLiteral("delete"));
    withdrawApprovalsOver(transaction, table, {id});
}

void ChangeRecorder::queuePending(Transaction& transaction, const QString& table, const QString& id,
                                  bool deleted) const {
    synchronisedTable(table);
    writeOutboxEntry(transaction, table, id, deleted ? QStringLiteral("delete") : QStringLiteral("upsert"));
    withdrawApprovalsOver(transaction, table, {id});
}

void ChangeRecorder::withdrawApprovalOverReceived(Transaction& transaction, const QString& table,
                                                  const QString& id) const {
    if (const auto document = withdrawApprovalOver(transaction, table, id, clock_.now().toIsoString())) {
        queuePending(transaction, QStringLiteral("documents"), *document, false);
        stampDocumentTimes(transaction, *document);
    }
}

void ChangeRecorder::writeOutboxEntry(Transaction& transaction, const QString& table, const QString& id,
                                      const QString& operation) const {
    OutboxEntries(*this, transaction, table).write(id, operation);
}

}  // namespace tobrin
