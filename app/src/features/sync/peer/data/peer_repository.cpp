#include "features/sync/peer/data/peer_repository.h"

#include "core/database/pdf_currency_queue.h"

#include "features/sync/application/sync_row_base.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <cstdio>

#include "core/database/app_database.h"
#include "core/database/write_turns.h"
#include "core/storage/app_paths.h"
#include "core/storage/content_hash.h"
#include "core/storage/file_hashes.h"
#include "core/sync/sync_table_lists.h"
#include "core/time/clock.h"
#include "features/documents/data/file_locator.h"
#include "features/documents/domain/review_approval.h"
#include "features/sync/application/demo_rows.h"
#include "features/sync/application/document_pdf_linker.h"
#include "features/sync/application/rows_deleted_with_document.h"
#include "features/sync/data/row_codec.h"
#include "features/sync/domain/synced_tables.h"
#include "tobrin/shared/change_knowledge.h"

namespace tobrin {

namespace {

// Rows read per statement when rows are exported.
constexpr int kIdsPerStatement = 200;

const QString kOrgIdColumn = QStringLiteral("org_id");
// What rows made before the device joined an organisation carry (the built-in seeds among them): no
// organisation yet, so they belong to whichever the device joins.
const QString kNoOrganisationYet = QStringLiteral("local-default");
const QString kDeletedAtColumn = QStringLiteral("deleted_at");
const QString kKnowledgeColumn = QStringLiteral("change_knowledge");

change_knowledge::Knowledge knowledgeOf(const std::optional<QString>& text) {
    return text ? change_knowledge::parse(text->toStdString()) : change_knowledge::Knowledge();
}

std::optional<QString> textOf(const SqlValue& value) {
    if (value.isNull()) {
        return std::nullopt;
    }
    return value.isText() ? std::get<QString>(value.storage()) : value.toText();
}

std::optional<QString> textOf(const SqlRow& row, const QString& column) {
    return row.has(column) ? textOf(row.value(column)) : std::nullopt;
}

QString timestampOfRow(const SqlRow& row) {
    return peerTimestampOf(textOf(row, QStringLiteral("updated_at")), textOf(row, kDeletedAtColumn),
                           textOf(row, QStringLiteral("created_at")));
}

SqlValue valueIn(const LocalRowValues& values, const QString& column) {
    for (const auto& [name, value] : values) {
        if (name == column) {
            return value.isText() && value.toText().isEmpty() ? SqlValue() : value;
        }
    }
    return SqlValue();
}

// The columns of a row as it travels to another device (the device-local ones never do).
LocalRowValues travellingValues(const SqlRow& row) {
    LocalRowValues values;
    for (const QString& column : row.columnNames()) {
        if (!PeerRepository::strippedColumns().contains(column)) {
            values.emplace_back(column, row.value(column));
        }
    }
    return values;
}

// What tells a version of a row given to another device from any later one: a digest of every column that
// travels (any change here since, of content or bookkeeping, changes it).
QByteArray givenDigest(const SqlRow& row) {
    Json data = Json::object();
    for (const auto& [column, value] : travellingValues(row)) {
        data[column.toStdString()] = jsonOfSqlValue(value);
    }
    return QCryptographicHash::hash(QByteArray::fromStdString(data.dump()), QCryptographicHash::Sha256);
}

QString placeholders(qsizetype count) {
    QStringList marks;
    marks.fill(QStringLiteral("?"), count);
    return marks.join(QLatin1Char(','));
}

}  // namespace

const QStringList& PeerRepository::strippedColumns() {
    static const QStringList columns = {
        QStringLiteral("blob_status"),       QStringLiteral("blob_key"),
        QStringLiteral("last_synced_at"),    QStringLiteral("original_path"),
        QStringLiteral("thumbnail_path"),    QStringLiteral("signature_image_path"),
        QStringLiteral("file_path"),         QStringLiteral("pdf_path"),
        QStringLiteral("logo_original_path")};
    return columns;
}

const QStringList& PeerRepository::travellingPathColumns() {
    static const QStringList columns = {QStringLiteral("optimized_path"), QStringLiteral("annotated_path"),
                                        QStringLiteral("logo_path"), QStringLiteral("logo_optimized_path")};
    return columns;
}

PeerRepository::PeerRepository(Collaborators collaborators)
    : database_(collaborators.database),
      paths_(collaborators.paths),
      clock_(collaborators.clock),
      orgId_(std::move(collaborators.orgId)),
      logger_(std::move(collaborators.logger)),
      recorder_(collaborators.clock, collaborators.uuids),
      uuids_(collaborators.uuids) {}

PeerScope PeerRepository::deviceScope() const {
    return PeerScope{orgId_ ? orgId_() : std::nullopt, false, std::nullopt};
}

QString PeerRepository::scopeCondition(const QString& table, const PeerScope& scope, SqlParams& params) const {
    const bool ownOnly = scope.ownDocumentsOnly && sync_tables::isDocumentFamilyTable(table.toStdString());
    if (!scope.orgId || !isSyncedTable(table) || (ownOnly && (!scope.author || scope.author->isEmpty()))) {
        return QStringLiteral("0");
    }
    QString condition = QStringLiteral("(org_id IS NULL OR org_id = ? OR org_id = ?)");
    params.push_back(*scope.orgId);
    params.push_back(kNoOrganisationYet);
    const SyncParentLink* parent = syncParentLinkOf(table);
    if (!parent) {
        if (ownOnly) {
            condition += QStringLiteral(" AND created_by_user_id = ?");
            params.push_back(*scope.author);
        }
        return condition;
    }
    // The row's own parent, found by its key: a list of every parent in scope would be built again for
    // each statement, and each statement would cost as much as the parents' table.
    const QString parentTable = quotedSyncedTable(parent->table);
    const QString column = quotedSyncedTable(table) + QLatin1Char('.') + quotedColumn(parent->column);
    // A row of a document belongs to the document's author, whoever added it (as the server has it); a row
    // without its document, to its own author.
    QString withoutParent = column + QStringLiteral(" IS NULL");
    if (ownOnly) {
        withoutParent = QStringLiteral("(%1 AND created_by_user_id = ?)").arg(withoutParent);
        params.push_back(*scope.author);
    }
    const QString parentInScope = scopeCondition(parent->table, scope, params);
    condition += QStringLiteral(" AND (%1 OR EXISTS (SELECT 1 FROM %2 WHERE %2.id = %3 AND %4))")
                     .arg(withoutParent, parentTable, column, parentInScope);
    return condition;
}

const PeerRepository::Columns& PeerRepository::columnsOf(SqlSession& session, const QString& table) {
    std::lock_guard lock(columnsMutex_);
    const auto found = columns_.find(table);
    if (found != columns_.end()) {
        return found->second;
    }
    Columns columns;
    if (isSyncedTable(table)) {  // no other name ever reaches the statement
        SyncColumnCache cache;
        columns.table = cache.columns(session, table);
    }
    return columns_.emplace(table, std::move(columns)).first->second;
}

PeerManifest PeerRepository::manifest(const PeerScope& scope, PeerManifest* knowledge) {
    auto db = database_.instance();
    PeerManifest manifest;
    // Demo data stays on this device: it is never offered to a peer.
    const QSet<QString> demo = db->withLease([](SqlSession& session) { return demoRowKeys(session); });
    for (const QString& table : syncedTables()) {
        // One lease per table keeps other threads' statements waiting no longer than one table's read.
        db->withLease([&](SqlSession& session) {
            const Columns& columns = columnsOf(session, table);
            if (columns.table.names.isEmpty()) {
                return;
            }
            QString created = columns.table.names.contains(QStringLiteral("created_at"))
                                  ? QStringLiteral(", created_at")
                                  : QString();
            const bool knows = knowledge != nullptr && columns.table.names.contains(kKnowledgeColumn);
            if (knows) {
                // The counts alone: which version is newer is told by them (what each knows of each field
                // comes with the row).
                created += QStringLiteral(", CASE WHEN json_valid(%1) AND json_type(%1) = 'object' THEN "
                                          "json_remove(%1, '$.\"~\"') ELSE %1 END AS %1")
                               .arg(kKnowledgeColumn);
            }
            SqlParams params;
            const QString condition = scopeCondition(table, scope, params);
            const auto rows =
                session.query(QStringLiteral("SELECT id, updated_at, deleted_at%1 FROM %2 WHERE %3")
                                  .arg(created, quotedSyncedTable(table), condition),
                              params);
            manifest.reserve(manifest.size() + static_cast<qsizetype>(rows.size()));
            for (const SqlRow& row : rows) {
                const QString key = table + QLatin1Char('|') + row.value(QStringLiteral("id")).toText();
                if (!demo.contains(key)) {
                    manifest.insert(key, timestampOfRow(row));
                    if (knows) {
                        const std::optional<QString> known = textOf(row, kKnowledgeColumn);
                        if (known && !known->isEmpty()) {
                            knowledge->insert(key, *known);
                        }
                    }
                }
            }
        });
    }
    return manifest;
}

std::vector<PeerRow> PeerRepository::rowsFor(const std::vector<PeerKey>& keys, const PeerScope& scope,
                                             PeerGivenVersions* given) {
    QStringList tables;
    QHash<QString, QStringList> idsOf;
    for (const PeerKey& key : withDeletedDocuments(keys)) {
        if (!idsOf.contains(key.table)) {
            tables.append(key.table);
        }
        idsOf[key.table].append(key.id);
    }
    auto db = database_.instance();
    std::vector<PeerRow> rows;
    // Nor is it given when asked for by its id.
    const QSet<QString> demo = db->withLease([](SqlSession& session) { return demoRowKeys(session); });
    for (const QString& table : tables) {
        const QStringList& ids = idsOf[table];
        for (qsizetype start = 0; start < ids.size(); start += kIdsPerStatement) {
            const QStringList chunk = ids.mid(start, kIdsPerStatement);
            std::vector<SqlRow> found;
            QHash<QString, std::pair<qint64, QString>> bases;  // of the rows with unsent changes
            db->transaction([&](Transaction& transaction) {
                if (columnsOf(transaction, table).table.names.isEmpty()) {
                    return;
                }
                SqlParams params;
                for (const QString& id : chunk) {
                    params.push_back(id);
                }
                const QString condition = scopeCondition(table, scope, params);
                found = transaction.query(
                    QStringLiteral("SELECT * FROM %1 WHERE id IN (%2) AND %3")
                        .arg(quotedSyncedTable(table), placeholders(chunk.size()), condition),
                    params);
                StatementCache statements(transaction);
                for (const SqlRow& row : found) {
                    const bool dirty =
                        row.has(QStringLiteral("dirty")) && row.int64Or(QStringLiteral("dirty"), 0) == 1;
                    const bool unseenByServer = !row.has(QStringLiteral("server_rev")) ||
                                                row.value(QStringLiteral("server_rev")).isNull();
                    if (!dirty && !unseenByServer) {
                        continue;
                    }
                    const QString id = row.value(QStringLiteral("id")).toText();
                    const std::optional<SqlRow> base = statements.queryOne(
                        QStringLiteral("SELECT server_rev, data FROM sync_row_bases WHERE table_name = ? AND "
                                       "row_id = ?"),
                        {table, id});
                    if (base && dirty) {
                        bases.insert(id, {base->int64Or(QStringLiteral("server_rev"), 0),
                                          base->textOr(QStringLiteral("data"), QString())});
                    }
                    if (given != nullptr && unseenByServer && !demo.contains(table + QLatin1Char('|') + id)) {
                        // A row the server has not seen: once the other device has written it, the version
                        // given is the one both hold and what either changes later merges against it. Until
                        // then it is only offered (the other device's user may say no, the exchange may
                        // stop): nothing is kept here yet (keepTakenVersions).
                        given->insert(table + QLatin1Char('|') + id, givenDigest(row));
                    }
                }
            });
            for (const SqlRow& row : found) {
                PeerRow peerRow;
                peerRow.table = table;
                peerRow.id = row.value(QStringLiteral("id")).toText();
                if (demo.contains(table + QLatin1Char('|') + peerRow.id)) {
                    continue;
                }
                peerRow.updatedAt = timestampOfRow(row);
                peerRow.rev = row.has(QStringLiteral("rev")) ? row.int64Or(QStringLiteral("rev"), 0) : 0;
                if (row.has(QStringLiteral("server_rev"))) {
                    peerRow.serverRev = row.optionalInt64(QStringLiteral("server_rev"));
                }
                peerRow.dirty =
                    row.has(QStringLiteral("dirty")) && row.int64Or(QStringLiteral("dirty"), 0) == 1;
                for (const QString& column : row.columnNames()) {
                    if (!strippedColumns().contains(column)) {
                        peerRow.data[column.toStdString()] = jsonOfSqlValue(row.value(column));
                    }
                }
                // A row here without an organisation (made before the device joined one) lies in this
                // scope's: it travels naming it, as every row must (see decideRow).
                const auto namingOrganisation = [&scope](Json& data) {
                    const auto org = data.find(kOrgIdColumn.toStdString());
                    if (scope.orgId && org != data.end() &&
                        (!org->is_string() || org->get<std::string>() == kNoOrganisationYet.toStdString())) {
                        *org = scope.orgId->toStdString();
                    }
                };
                namingOrganisation(peerRow.data);
                if (const auto base = bases.constFind(peerRow.id); base != bases.constEnd()) {
                    try {
                        Json data = parseJsonText(base->second);
                        if (data.is_object()) {
                            namingOrganisation(data);
                            peerRow.baseRev = base->first;
                            peerRow.base = std::move(data);
                        }
                    } catch (...) {
                        // an unreadable base is not sent: the other device merges as without one
                    }
                }
                rows.push_back(std::move(peerRow));
            }
        }
    }
    return rows;
}

int PeerRepository::keepTakenVersions(const PeerGivenVersions& given, const std::vector<PeerKey>& taken) {
    if (given.isEmpty() || taken.empty()) {
        return 0;
    }
    int kept = 0;
    database_.instance()->transaction([&](Transaction& transaction) {
        StatementCache statements(transaction);
        QSet<QString> done;
        for (const PeerKey& key : taken) {
            const QString name = key.table + QLatin1Char('|') + key.id;
            const auto digest = given.constFind(name);
            // Only what this device gave: any other key the other device names is no version of its own.
            if (digest == given.cend() || done.contains(name) || !isSyncedTable(key.table)) {
                continue;
            }
            done.insert(name);
            const std::optional<SqlRow> row = statements.queryOne(
                QStringLiteral("SELECT * FROM %1 WHERE id = ?").arg(quotedSyncedTable(key.table)), {key.id});
            if (!row || !row->has(QStringLiteral("server_rev")) ||
                !row->value(QStringLiteral("server_rev")).isNull() || givenDigest(*row) != *digest) {
                continue;  // changed here since, or taken by the server meanwhile: its base stays as it is
            }
            SyncRowBase::store(statements, key.table, key.id, 0, travellingValues(*row));
            ++kept;
        }
    });
    return kept;
}

QStringList PeerRepository::documentsOfRows(const std::vector<PeerKey>& keys, bool deletedHere) {
    // The documents the rows are already asked or given with count as found.
    QSet<QString> found;
    QHash<QString, QStringList> childIds;
    for (const PeerKey& key : keys) {
        if (key.table == QLatin1String("documents")) {
            found.insert(key.id);
        } else if (const SyncParentLink* parent = syncParentLinkOf(key.table);
                   parent != nullptr && parent->table == QLatin1String("documents") &&
                   isSyncedTable(key.table)) {
            childIds[key.table].append(key.id);
        }
    }
    QStringList documents;
    if (childIds.isEmpty()) {
        return documents;
    }
    const QString condition = deletedHere
                                  ? QStringLiteral("c.deleted_at IS NOT NULL AND d.deleted_at IS NOT NULL")
                                  : QStringLiteral("d.deleted_at IS NULL");
    database_.instance()->withLease([&](SqlSession& session) {
        for (auto table = childIds.cbegin(); table != childIds.cend(); ++table) {
            const QString column = quotedColumn(syncParentLinkOf(table.key())->column);
            for (qsizetype start = 0; start < table.value().size(); start += kIdsPerStatement) {
                const QStringList chunk = table.value().mid(start, kIdsPerStatement);
                SqlParams params;
                for (const QString& id : chunk) {
                    params.push_back(id);
                }
                for (const SqlRow& row : session.query(
                         QStringLiteral(
                             "SELECT DISTINCT d.id AS document FROM %1 c JOIN documents d ON d.id = "
                             "c.%2 WHERE c.id IN (%3) AND %4")
                             .arg(quotedSyncedTable(table.key()), column, placeholders(chunk.size()),
                                  condition),
                         params)) {
                    const QString document = row.textOr(QStringLiteral("document"), QString());
                    if (!document.isEmpty() && !found.contains(document)) {
                        found.insert(document);
                        documents.append(document);
                    }
                }
            }
        }
    });
    return documents;
}

std::vector<PeerKey> PeerRepository::withDeletedDocuments(const std::vector<PeerKey>& keys) {
    // A row deleted with its document goes with the document's row: the other device decides the document
    // and its rows together (the deletion or its own live version, whole), even where its clock put its own
    // version of the document after the deletion, so that the document's row alone would not have been
    // asked.
    const QStringList documents = documentsOfRows(keys, true);
    if (documents.isEmpty()) {
        return keys;
    }
    std::vector<PeerKey> widened;
    widened.reserve(keys.size() + static_cast<size_t>(documents.size()));
    for (const QString& document : documents) {
        widened.push_back(PeerKey{QStringLiteral("documents"), document});
    }
    widened.insert(widened.end(), keys.begin(), keys.end());
    return widened;
}

std::vector<PeerKey> PeerRepository::withDocumentsOfHeldRows(const std::vector<PeerKey>& keys,
                                                             const PeerManifest& remote) {
    std::vector<PeerKey> widened;
    for (const QString& document : documentsOfRows(keys, false)) {
        if (remote.contains(QStringLiteral("documents|") + document)) {
            widened.push_back(PeerKey{QStringLiteral("documents"), document});
        }
    }
    widened.insert(widened.end(), keys.begin(), keys.end());
    return widened;
}

int PeerRepository::applyRows(const std::vector<PeerRow>& rows, const PeerScope& scope,
                              std::vector<PeerKey>* written) {
    if (rows.empty()) {
        return 0;
    }
    const std::vector<PeerRow> ordered =
        orderedByDependency(rows, [](const PeerRow& row) { return row.table; });
    SyncNotes notes;
    auto db = database_.instance();
    int writtenCount = 0;
    MergeNotes merges;
    const QString now = clock_.now().toIsoString();
    try {
        // In slices, each its own transaction, ended as soon as another thread waits for the database or
        // the slice has held it for DatabaseConnection::kSliceHold: between two, the readers of this device
        // (a screen, the host's other sessions) get the database. Parents come before their rows, so every
        // slice stands.
        size_t next = 0;
        while (next < ordered.size()) {
            // Work that must see no other writer between its slices may ask this one to wait between two.
            WriteTurns::waitTurn(*db);
            std::vector<PeerKey> writtenNow;  // told only once its slice is committed
            writtenCount += db->transaction([&](Transaction& transaction) {
                StatementCache statements(transaction);
                const size_t lostBefore = merges.conflicts.size();
                writtenNow.clear();
                int count = 0;
                while (next < ordered.size()) {
                    const PeerRow& row = ordered[next++];
                    if (applyRow(transaction, statements, row, scope, notes, merges)) {
                        ++count;
                        writtenNow.push_back(PeerKey{row.table, row.id});
                    }
                    if (db->sliceDue()) {
                        break;
                    }
                }
                // A change not sent yet took its approvals away as it was queued; a version the server
                // holds carries the server's decision on them.
                PdfCurrencyQueue::forgetApprovals(transaction);
                // What this device's rows lost is kept with the rows that replaced them.
                if (merges.conflicts.size() > lostBefore) {
                    SyncLostFieldLog::record(
                        transaction,
                        std::vector<SyncLostField>(
                            merges.conflicts.begin() + static_cast<std::ptrdiff_t>(lostBefore),
                            merges.conflicts.end()),
                        now);
                }
                return count;
            });
            if (written != nullptr) {
                written->insert(written->end(), writtenNow.begin(), writtenNow.end());
            }
        }
    } catch (...) {
        notes.flush(logger_);
        throw;
    }
    {
        constexpr size_t kMaxKept = 2000;
        std::lock_guard lock(mergesMutex_);
        for (SyncLostField& field : merges.conflicts) {
            notes.add(QStringLiteral("Peer sync: %1 of %2 %3 was changed on both devices")
                          .arg(field.column, field.table, field.id));
            merges_.conflicts.push_back(std::move(field));
        }
        merges_.sendBack.insert(merges_.sendBack.end(), merges.sendBack.begin(), merges.sendBack.end());
        for (auto& [document, deletedAt] : merges.keptDocuments) {
            merges_.keptDocuments[document] = deletedAt;
        }
        while (merges_.keptDocuments.size() > kMaxKept) {
            merges_.keptDocuments.erase(merges_.keptDocuments.begin());
        }
        for (auto* list : {&merges_.sendBack}) {
            if (list->size() > kMaxKept) {
                list->erase(list->begin(), list->end() - static_cast<std::ptrdiff_t>(kMaxKept));
            }
        }
        if (merges_.conflicts.size() > kMaxKept) {
            merges_.conflicts.erase(merges_.conflicts.begin(),
                                    merges_.conflicts.end() - static_cast<std::ptrdiff_t>(kMaxKept));
        }
    }
    notes.flush(logger_);
    return writtenCount;
}

std::vector<SyncLostField> PeerRepository::takeConflicts() {
    std::lock_guard lock(mergesMutex_);
    return std::exchange(merges_.conflicts, {});
}

std::vector<PeerKey> PeerRepository::takeSendBack() {
    std::lock_guard lock(mergesMutex_);
    return std::exchange(merges_.sendBack, {});
}

SqlValue PeerRepository::safeTravellingPath(const SqlValue& value) const {
    if (!value.isText()) {
        return SqlValue();
    }
    const QString& stored = std::get<QString>(value.storage());
    if (stored.isEmpty() || QDir::isAbsolutePath(stored) || stored.contains(QLatin1Char('\\'))) {
        return SqlValue();
    }
    const QString resolved = AppPaths::normalize(paths_.resolve(stored));
    return !resolved.isEmpty() && paths_.isInsideRoot(resolved) ? value : SqlValue();
}

bool PeerRepository::documentKeptHere(Transaction& transaction, const MergeNotes& merges,
                                      const QString& documentId, const SqlValue& rowDeletedAt,
                                      const SqlValue& rowUpdatedAt) {
    SqlValue documentDeletedAt;
    if (const auto found = merges.keptDocuments.find(documentId); found != merges.keptDocuments.end()) {
        documentDeletedAt = found->second;
    } else {
        std::lock_guard lock(mergesMutex_);
        const auto kept = merges_.keptDocuments.find(documentId);
        if (kept == merges_.keptDocuments.end()) {
            return false;
        }
        documentDeletedAt = kept->second;
    }
    if (!deletedWithDocument(rowDeletedAt, rowUpdatedAt, documentDeletedAt)) {
        return false;
    }
    // Only while the document lives here.
    return transaction
               .queryValue(QStringLiteral("SELECT deleted_at FROM documents WHERE id = ?"), {documentId})
               .isNull() &&
           transaction.queryOne(QStringLiteral("SELECT 1 FROM documents WHERE id = ?"), {documentId})
               .has_value();
}

bool PeerRepository::rowKeptWithItsParent(Transaction& transaction, const MergeNotes& merges,
                                          const QString& table, const LocalRowValues& values) {
    for (const RowTakenWith& taking : rowsTakenWith()) {
        if (taking.table != table) {
            continue;
        }
        const SqlValue parent = valueIn(values, taking.column);
        if (!parent.isText() || parent.toText().isEmpty()) {
            continue;
        }
        const QString key = taking.parentTable + QLatin1Char('|') + parent.toText();
        SqlValue parentDeletedAt;
        if (const auto found = merges.keptDocuments.find(key); found != merges.keptDocuments.end()) {
            parentDeletedAt = found->second;
        } else {
            std::lock_guard lock(mergesMutex_);
            const auto kept = merges_.keptDocuments.find(key);
            if (kept == merges_.keptDocuments.end()) {
                continue;
            }
            parentDeletedAt = kept->second;
        }
        if (!deletedWithDocument(valueIn(values, kDeletedAtColumn), valueIn(values, QStringLiteral("updated_at")),
                                 parentDeletedAt)) {
            continue;
        }
        // Only while that row lives here.
        const std::optional<SqlRow> held = transaction.queryOne(
            QStringLiteral("SELECT deleted_at FROM %1 WHERE id = ?").arg(quotedSyncedTable(taking.parentTable)),
            {parent});
        if (held && held->value(kDeletedAtColumn).isNull()) {
            return true;
        }
    }
    return false;
}

PeerRepository::RowDecision PeerRepository::decideRow(Transaction& transaction, StatementCache& statements,
                                                      const PeerRow& row, const PeerScope& scope,
                                                      SyncNotes& notes, MergeNotes& merges) {
    RowDecision decision;
    if (!isSyncedTable(row.table)) {
        notes.add(
            QStringLiteral("Peer sync: a row of an unknown table was refused (%1)").arg(row.table.left(80)));
        return decision;
    }
    const Columns& columns = columnsOf(transaction, row.table);
    const QSet<QString>& names = columns.table.names;
    if (names.isEmpty()) {
        return decision;
    }
    const QString table = quotedSyncedTable(row.table);
    // Every row names the organisation of the exchange: one that names another, or none (no value, null,
    // or the mark of rows made before a device joined one, which the sender replaces by its organisation),
    // is refused, so that no row moves a row held here out of this organisation.
    if (names.contains(kOrgIdColumn)) {
        const auto org = row.data.find(kOrgIdColumn.toStdString());
        if (!scope.orgId || org == row.data.end() || !org->is_string() ||
            QString::fromStdString(org->get<std::string>()) != *scope.orgId) {
            notes.add(QStringLiteral("Peer sync: %1 %2 naming no organisation or another one was refused")
                          .arg(row.table, row.id));
            return decision;
        }
    }
    SqlParams lookup;
    const QString inScope = scopeCondition(row.table, scope, lookup);
    lookup.push_back(row.id);
    const QString authorColumn = QStringLiteral("created_by_user_id");
    const SyncParentLink* parentLink = syncParentLinkOf(row.table);
    const std::optional<SqlRow> existing = transaction.queryOne(
        QStringLiteral("SELECT updated_at, deleted_at, server_rev, dirty, %3%4%5CASE WHEN %2 THEN 1 ELSE 0 END "
                       "AS in_scope "
                       "FROM %1 WHERE id = ? LIMIT 1")
            .arg(table, inScope,
                 names.contains(authorColumn) ? authorColumn + QStringLiteral(", ") : QString(),
                 parentLink ? QStringLiteral("%1 AS held_parent, ").arg(quotedColumn(parentLink->column))
                            : QString(),
                 names.contains(kKnowledgeColumn) ? kKnowledgeColumn + QStringLiteral(", ") : QString()),
        lookup);
    // What is held here decides, not what the row claims: a row of another organisation (or author) is
    // never replaced, whatever the incoming row says about itself.
    if (existing && existing->int64Or(QStringLiteral("in_scope"), 0) != 1) {
        notes.add(QStringLiteral("Peer sync: %1 %2 held here belongs elsewhere; the change was refused")
                      .arg(row.table, row.id));
        return decision;
    }
    // A row of a document stays with its document (and a photo's marks with their photo): nothing here
    // moves one to another, so a row that comes with another parent than the one it has here is refused.
    if (existing && parentLink && !existing->value(QStringLiteral("held_parent")).isNull()) {
        const auto parent = row.data.find(parentLink->column.toStdString());
        if (parent != row.data.end() &&
            (!parent->is_string() || QString::fromStdString(parent->get<std::string>()) !=
                                         existing->value(QStringLiteral("held_parent")).toText())) {
            notes.add(QStringLiteral("Peer sync: %1 %2 was refused (it would move to another %3)")
                          .arg(row.table, row.id, parentLink->table));
            return decision;
        }
    }
    std::optional<QString> author;
    if (!admitRow(transaction, row, scope, existing, author, notes)) {
        return decision;
    }
    const QString localTimestamp =
        existing ? peerTimestampOf(textOf(*existing, QStringLiteral("updated_at")), textOf(*existing, kDeletedAtColumn))
                 : QString();
    bool incomingNewer = !existing || incomingWins(localTimestamp, row.updatedAt);
    const std::optional<qint64> localServerRev =
        existing ? existing->optionalInt64(QStringLiteral("server_rev")) : std::nullopt;
    // A row that is revision N as the server gave it (nothing unsent in it) is older than what this device
    // holds of a later revision, whatever the clocks that wrote them say: the server ordered them.
    if (existing && localServerRev && row.serverRev && !row.dirty && *localServerRev > *row.serverRev) {
        incomingNewer = false;
    }
    // What each version knows of the changes made to the row decides which is newer, not the clocks that
    // stamped them: a version that knows every change of the other and more is newer; one the other knows
    // whole is not. Two versions made apart (each knowing a change the other lacks) are merged below; when
    // one of them is a deletion the change stands, as the deleting device had not received it.
    if (existing) {
        const change_knowledge::Knowledge localKnows = knowledgeOf(textOf(*existing, kKnowledgeColumn));
        const auto carried = row.data.find(kKnowledgeColumn.toStdString());
        const change_knowledge::Knowledge incomingKnows =
            carried != row.data.end() && carried->is_string()
                ? change_knowledge::parse(carried->get<std::string>())
                : change_knowledge::Knowledge();
        // A version that carries no knowledge (a device or a build that kept none) is ordered by the
        // timestamps: knowledge on one side alone says nothing of the other.
        const bool localCarries = !textOf(*existing, kKnowledgeColumn).value_or(QString()).trimmed().isEmpty();
        const bool incomingCarries = carried != row.data.end() && carried->is_string() &&
                                     !QString::fromStdString(carried->get<std::string>()).trimmed().isEmpty();
        if (localCarries && incomingCarries) {
            const bool heldDeleted = !textOf(*existing, kDeletedAtColumn).value_or(QString()).isEmpty();
            const auto incomingDeleted = row.data.find(kDeletedAtColumn.toStdString());
            const bool comesDeleted = incomingDeleted != row.data.end() && incomingDeleted->is_string() &&
                                      !QString::fromStdString(incomingDeleted->get<std::string>()).trimmed().isEmpty();
            switch (change_knowledge::order(incomingKnows, localKnows)) {
                case change_knowledge::Order::after:
                    incomingNewer = true;
                    break;
                case change_knowledge::Order::before:
                    incomingNewer = false;
                    break;
                case change_knowledge::Order::apart:
                    if (heldDeleted != comesDeleted) {
                        incomingNewer = !comesDeleted;
                    }
                    break;
                case change_knowledge::Order::same:
                    break;  // the same changes: only what the server wrote into them can differ
            }
        } else if (!(localServerRev && row.serverRev && !row.dirty && *localServerRev > *row.serverRev)) {
            // A deletion against a change, either version carrying no knowledge: by the stamps, as the server
            // and a device's merge of the server's version order them (one rule, equal stamps included). (A
            // version the server ordered before the one held here stays older.)
            const bool heldDeleted = !textOf(*existing, kDeletedAtColumn).value_or(QString()).isEmpty();
            const auto incomingDeleted = row.data.find(kDeletedAtColumn.toStdString());
            const std::string comesDeletedAt =
                incomingDeleted != row.data.end() && incomingDeleted->is_string() ? incomingDeleted->get<std::string>()
                                                                                   : std::string();
            if (heldDeleted != !comesDeletedAt.empty()) {
                const auto textIn = [&](const char* column) {
                    const auto found = row.data.find(column);
                    return found != row.data.end() && found->is_string() ? found->get<std::string>() : std::string();
                };
                const std::string incomingKnowledge = textIn("change_knowledge");
                const std::string incomingUpdatedAt = textIn("updated_at");
                const std::string heldKnowledge = textOf(*existing, kKnowledgeColumn).value_or(QString()).toStdString();
                const std::string heldUpdatedAt =
                    textOf(*existing, QStringLiteral("updated_at")).value_or(QString()).toStdString();
                const std::string heldDeletedAt = textOf(*existing, kDeletedAtColumn).value_or(QString()).toStdString();
                const change_knowledge::StampedVersion incoming{incomingKnowledge, incomingUpdatedAt, comesDeletedAt};
                const change_knowledge::StampedVersion held{heldKnowledge, heldUpdatedAt, heldDeletedAt};
                const bool changeStands = heldDeleted ? change_knowledge::changeUndoesDeletion(incoming, held)
                                                      : change_knowledge::changeUndoesDeletion(held, incoming);
                incomingNewer = heldDeleted == changeStands;
            }
        }
    }
    // The base the other device sent with its row, in this table's columns.
    const auto carriedBase = [&] {
        RowImage carried;
        for (const auto& [key, json] : row.base.items()) {
            const QString column = QString::fromStdString(key);
            if (names.contains(column) && !strippedColumns().contains(column)) {
                carried.insert(column, sqlValueOfJson(column, json));
            }
        }
        return carried;
    };
    // Both versions grew from the same version: the same server revision, or (neither on the server yet) the
    // version the two devices exchanged (kept as revision 0). They are merged field by field below, against
    // this device's base of that version or, where it holds none, the one the row carries.
    std::optional<RowImage> base;
    if (existing && localServerRev == row.serverRev) {
        const qint64 baseRev = localServerRev.value_or(0);
        base = SyncRowBase::load(statements, row.table, row.id, baseRev);
        if (!base && row.baseRev == baseRev && row.base.is_object()) {
            base = carriedBase();
        }
    }
    // Versions made on different server revisions, the one made on the older revision holding changes the
    // server has not taken: that one merges onto the later one against the version it was made on, as the
    // server's answer to its push and the device's merge of that answer would merge them. What it changed
    // since its base comes; the rest (a review's decision made meanwhile, its comment, the server's numbers)
    // stays the later version's.
    std::optional<bool> laterIsLocal;
    const bool localUnsentHere = existing && existing->int64Or(QStringLiteral("dirty"), 0) == 1;
    // (A deletion on either side is settled as before: by what each had received, against the stamps.)
    const auto comesDeletedAt = row.data.find(kDeletedAtColumn.toStdString());
    const bool bothLive =
        existing && textOf(*existing, kDeletedAtColumn).value_or(QString()).isEmpty() &&
        (comesDeletedAt == row.data.end() || !comesDeletedAt->is_string() ||
         comesDeletedAt->get<std::string>().empty());
    if (bothLive && !base && localServerRev && row.serverRev && *localServerRev != *row.serverRev) {
        if (row.dirty && *row.serverRev < *localServerRev && row.baseRev == row.serverRev && row.base.is_object()) {
            base = carriedBase();
            laterIsLocal = true;
        } else if (localUnsentHere && *localServerRev < *row.serverRev) {
            base = SyncRowBase::load(statements, row.table, row.id, *localServerRev);
            if (base) {
                laterIsLocal = false;
            }
        }
    }
    const bool commonBase = base.has_value();
    if (existing && !incomingNewer && !commonBase) {
        if (row.table == QLatin1String("documents") &&
            textOf(*existing, kDeletedAtColumn).value_or(QString()).isEmpty()) {
            if (const auto deletedAt = row.data.find(kDeletedAtColumn.toStdString());
                deletedAt != row.data.end() && deletedAt->is_string()) {
                // The other device's older deletion of this document gives way here (see below).
                merges.keptDocuments[row.id] = QString::fromStdString(deletedAt->get<std::string>());
            }
        }
        return decision;
    }

    static const QSet<QString> kRowFields = {QStringLiteral("id"), QStringLiteral("rev"),
                                             QStringLiteral("server_rev"), QStringLiteral("dirty")};
    LocalRowValues values;
    for (const auto& [key, json] : row.data.items()) {
        const QString column = QString::fromStdString(key);
        if (!names.contains(column) || strippedColumns().contains(column) || kRowFields.contains(column)) {
            continue;
        }
        if (row.table == QLatin1String("companies") && column == QLatin1String("is_active")) {
            continue;  // which profile is active is this device's choice
        }
        SqlValue value = sqlValueOfJson(column, json);
        if (travellingPathColumns().contains(column)) {
            SqlValue safe = safeTravellingPath(value);
            if (safe != value) {
                notes.add(QStringLiteral(
                              "Peer sync: %1 of %2 %3 left empty (not a path inside the documents folder)")
                              .arg(column, row.table, row.id));
            }
            value = std::move(safe);
        }
        values.emplace_back(column, std::move(value));
    }
    values.emplace_back(QStringLiteral("id"), row.id);
    if (sync_tables::isDocumentFamilyTable(row.table.toStdString())) {
        setRowValue(values, columns.table, authorColumn, author ? SqlValue(*author) : SqlValue());
    }
    setRowValue(values, columns.table, QStringLiteral("rev"), row.rev);
    setRowValue(values, columns.table, QStringLiteral("server_rev"), SqlValue(row.serverRev));
    setRowValue(values, columns.table, QStringLiteral("dirty"), row.dirty);

    if (const SyncParentLink* parent = parentLink) {
        for (const auto& [column, value] : values) {
            if (column == parent->column && !value.isNull()) {
                SqlParams params{value};
                const QString parentInScope = scopeCondition(parent->table, scope, params);
                if (!transaction.queryOne(QStringLiteral("SELECT id FROM %1 WHERE id = ? AND %2 LIMIT 1")
                                              .arg(quotedSyncedTable(parent->table), parentInScope),
                                          params)) {
                    // Its parent has not come yet (offered again by the next exchange), or lies elsewhere.
                    return decision;
                }
            }
        }
    }

    const SqlValue incomingDeletedAt = valueIn(values, kDeletedAtColumn);
    const bool heldLive = existing && textOf(*existing, kDeletedAtColumn).value_or(QString()).isEmpty();
    const std::optional<QString> documentId =
        heldLive && incomingDeletedAt.isText() ? documentOfRow(statements, row.table, values) : std::nullopt;
    if (documentId && row.table != QLatin1String("documents") &&
        documentKeptHere(transaction, merges, *documentId, incomingDeletedAt,
                         valueIn(values, QStringLiteral("updated_at")))) {
        // The other device deleted this row with its document, and that deletion gave way here to a later
        // change of the document: the row stays as it is here, as the document does. The other device
        // brings its own copy back when it meets the document's version.
        notes.add(
            QStringLiteral("Peer sync: %1 %2 deleted with its document is kept: the document's deletion was "
                           "undone here")
                .arg(row.table, row.id));
        return decision;
    }
    if (heldLive && incomingDeletedAt.isText() && rowKeptWithItsParent(transaction, merges, row.table, values)) {
        // The other device deleted this row with its defect, stage or photo, and that deletion gave way here
        // to a later change of it: the row stays as it is here, as that row does.
        notes.add(QStringLiteral("Peer sync: %1 %2 deleted with the row it belongs to is kept: that row's "
                                 "deletion was undone here")
                      .arg(row.table, row.id));
        return decision;
    }

    decision.received = values;  // as it came, before any merge
    std::optional<RowImage>& before = decision.before;
    if (existing) {
        before = localRowImage(statements, row.table, row.id);
        const bool localUnsent = existing->int64Or(QStringLiteral("dirty"), 0) == 1;
        PeerRowMerge merge = mergePeerRow(row.table, base, *before, values, incomingNewer, localUnsent);
        if (merge.sendBack) {
            merges.sendBack.push_back(PeerKey{row.table, row.id});
        }
        const std::vector<SyncLostField> lost = lostFieldsOfMerge(
            statements, row.table, row.id, *before, merge.values, merge.conflicting, merge.fate);
        merges.conflicts.insert(merges.conflicts.end(), lost.begin(), lost.end());
        if (documentId && (!merge.write || !valueIn(merge.values, kDeletedAtColumn).isText())) {
            if (row.table == QLatin1String("documents")) {
                // The other device's deletion of this document gave way to the change made here: the rows it
                // deleted with the document stay here too.
                merges.keptDocuments[row.id] = incomingDeletedAt;
            } else {
                // What the other device deleted with this row gives way here too.
                merges.keptDocuments[row.table + QLatin1Char('|') + row.id] = incomingDeletedAt;
                // The other device deleted this row with its document, and the change of it made here
                // stands: the row lives on, so does its document where that deletion reached it before, with
                // the rows deleted with it (as when the server undoes a deletion for a changed row).
                const SqlValue documentDeletedAt = transaction.queryValue(
                    QStringLiteral("SELECT deleted_at FROM documents WHERE id = ?"), {*documentId});
                if (deletedWithDocument(incomingDeletedAt, valueIn(values, QStringLiteral("updated_at")),
                                        documentDeletedAt)) {
                    decision.restoreDocument = *documentId;
                    merges.keptDocuments[*documentId] = documentDeletedAt;
                }
            }
        }
        if (!merge.write) {
            return decision;
        }
        values = std::move(merge.values);
        decision.merged = merge.merged;
        if (laterIsLocal) {
            settleAcrossRevisions(decision, columns.table, row, *before, values, *laterIsLocal);
            return decision;
        }
        if (merge.merged) {
            setRowValue(values, columns.table, QStringLiteral("updated_at"),
                        peerTimestampAfter(localTimestamp, row.updatedAt));
            setRowValue(values, columns.table, QStringLiteral("rev"),
                        std::max(row.rev, before->value(QStringLiteral("rev")).isInteger()
                                              ? before->value(QStringLiteral("rev")).toInt64()
                                              : qint64{0}) +
                            1);
            setRowValue(values, columns.table, QStringLiteral("dirty"), row.dirty || localUnsent);
        }
    }
    decision.write = true;
    decision.values = std::move(values);
    return decision;
}

void PeerRepository::settleAcrossRevisions(RowDecision& decision, const SyncColumnCache::Table& columns,
                                           const PeerRow& row, const RowImage& local, LocalRowValues& values,
                                           bool laterIsLocal) {
    const SqlValue localRev = local.value(QStringLiteral("server_rev"));
    const RowImage later = laterIsLocal ? local : rowImageOf(decision.received);
    const bool localUnsent = sameStoredValue(local.value(QStringLiteral("dirty")), SqlValue(qint64{1}));
    // The later revision's numbers and what only the server writes.
    setRowValue(values, columns, QStringLiteral("server_rev"),
                laterIsLocal ? localRev : SqlValue(row.serverRev.value_or(0)));
    if (laterIsLocal) {
        for (auto& [column, value] : values) {
            if (isServerWrittenColumn(row.table, column, values) && local.contains(column)) {
                value = local.value(column);
            }
        }
    }
    // The older version's unsent changes stay unsent in the merged row.
    bool unsent = row.dirty || (laterIsLocal ? true : decision.merged && localUnsent);
    // The review's decision on the later version covers what it said: a merged document that says more is
    // not approved (the comment goes with the decision), as on the server and in a device's server merge.
    if (row.table == QLatin1String("documents")) {
        const SqlValue status = valueIn(values, QStringLiteral("agreement_status"));
        if (status.isText() && isReviewApproval(status.toText()) && changesContent(row.table, later, values)) {
            setRowValue(values, columns, QStringLiteral("agreement_status"), SqlValue());
            setRowValue(values, columns, QStringLiteral("agreement_comment"), SqlValue());
            unsent = true;
        }
    }
    const QString localTimestamp = peerTimestampOf(textOf(local.value(QStringLiteral("updated_at"))),
                                                   textOf(local.value(kDeletedAtColumn)));
    setRowValue(values, columns, QStringLiteral("updated_at"), peerTimestampAfter(localTimestamp, row.updatedAt));
    const SqlValue localRevision = local.value(QStringLiteral("rev"));
    setRowValue(values, columns, QStringLiteral("rev"),
                std::max(row.rev, localRevision.isInteger() ? localRevision.toInt64() : qint64{0}) + 1);
    setRowValue(values, columns, QStringLiteral("dirty"), unsent ? 1 : 0);
    decision.acrossRevisions = true;
    decision.merged = true;
    if (!laterIsLocal) {
        // The later revision becomes the base: the server's version as it came, or the one it was made on.
        if (!row.dirty) {
            decision.laterBase = RowBaseVersion{*row.serverRev, decision.received};
        } else if (row.baseRev == row.serverRev && row.base.is_object()) {
            LocalRowValues carried;
            for (const auto& [key, json] : row.base.items()) {
                const QString column = QString::fromStdString(key);
                if (columns.names.contains(column) && !strippedColumns().contains(column)) {
                    carried.emplace_back(column, sqlValueOfJson(column, json));
                }
            }
            decision.laterBase = RowBaseVersion{*row.serverRev, std::move(carried)};
        }
    }
    decision.write = true;
    decision.values = std::move(values);
}

namespace {

// True when the row as written says something its version held here did not (a row new here says all it
// holds): a column other than the bookkeeping and this device's own files and state differs.
bool changesPrintedContent(const std::optional<RowImage>& before, const LocalRowValues& values) {
    if (!before) {
        return true;
    }
    for (const auto& [column, value] : values) {
        if (isBookkeepingColumn(column) || column == QLatin1String("pdf_generated_at")) {
            continue;
        }
        const auto held = before->constFind(column);
        if (held == before->cend() || !sameStoredValue(*held, value)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool PeerRepository::applyRow(Transaction& transaction, StatementCache& statements, const PeerRow& row,
                              const PeerScope& scope, SyncNotes& notes, MergeNotes& merges) {
    RowDecision decision = decideRow(transaction, statements, row, scope, notes, merges);
    if (decision.restoreDocument) {
        // The change of this row made here stands against its document's deletion there: the document
        // lives on here, with the rows deleted with it (as when the server undoes a deletion).
        restoreDocumentOfRow(transaction, statements, *decision.restoreDocument, merges);
    }
    if (!decision.write) {
        return false;
    }
    const Columns& columns = columnsOf(transaction, row.table);
    const QSet<QString>& names = columns.table.names;
    LocalRowValues& values = decision.values;
    const std::optional<RowImage>& before = decision.before;
    const bool mergedHere = decision.merged;

    // A later version of a row this device holds deleted as the server has it (nothing unsent here), made
    // on an older server version (the other device had not received the deletion): a change made after
    // that deletion. It is built on the server's revision held here and waits to be sent, so that the
    // server takes it over its deletion (which brings the document and its rows back everywhere) instead
    // of meeting it as a conflict that the deletion wins.
    std::optional<qint64> afterServerDeletion;
    if (before && !mergedHere && !before->value(kDeletedAtColumn).toText().isEmpty() &&
        !sameStoredValue(before->value(QStringLiteral("dirty")), SqlValue(qint64{1})) &&
        !valueIn(values, kDeletedAtColumn).isText()) {
        const SqlValue held = before->value(QStringLiteral("server_rev"));
        if (held.isInteger() && held.toInt64() > row.serverRev.value_or(0)) {
            afterServerDeletion = held.toInt64();
            setRowValue(values, columns.table, QStringLiteral("server_rev"), held);
            setRowValue(values, columns.table, QStringLiteral("dirty"), 1);
        }
    }

    // The row's base from now on; none keeps the one held.
    std::optional<RowBaseVersion> keptBase;
    if (afterServerDeletion) {
        // The server's deletion stays the base the change is sent against.
    } else if (decision.acrossRevisions) {
        keptBase = decision.laterBase;  // the later revision's base (none: the one held here is it)
    } else if (mergedHere && !row.serverRev) {
        // Merged here with a version the server has not seen: the other device holds the version it sent,
        // not the merge, until it has written the merge (sent back in this exchange when this device
        // connected, else at the next, and either may not happen: its user says no, the exchange stops). The
        // version received is the one both hold; the merge becomes the base once the other device says it
        // wrote it (keepTakenVersions).
        keptBase = RowBaseVersion{0, decision.received};
    } else if (mergedHere) {
        // The merged row goes to the other device (back in this exchange when this device connected, else
        // at the next): it is the version both hold, and the next changes on either side are merged against
        // it, not against the older one (which would count what one device merged in as changed on both).
        keptBase = RowBaseVersion{row.serverRev.value_or(0), values};
    } else if (!row.dirty && row.serverRev) {
        keptBase = RowBaseVersion{*row.serverRev, values};  // the server's version
    } else if (!row.serverRev) {
        // A version the server has not seen, now held by both devices: their common base until one of them
        // has it accepted by the server.
        keptBase = RowBaseVersion{0, values};
    } else if (row.baseRev == row.serverRev && row.base.is_object() &&
               !SyncRowBase::load(statements, row.table, row.id, *row.serverRev)) {
        // Unsent changes made on a server version this device lacks: their base comes with them, so a
        // conflict with the server later merges as it would have on the sending device.
        LocalRowValues carried;
        for (const auto& [key, json] : row.base.items()) {
            const QString column = QString::fromStdString(key);
            if (names.contains(column) && !strippedColumns().contains(column)) {
                carried.emplace_back(column, sqlValueOfJson(column, json));
            }
        }
        keptBase = RowBaseVersion{*row.serverRev, std::move(carried)};
    }
    if (const std::optional<QString> refused =
            writeReceivedRow(statements, row.table, row.id, values, before, columns.table, keptBase)) {
        notes.add(QStringLiteral("Peer sync: %1 %2 was refused (%3)").arg(row.table, row.id, *refused));
        return false;
    }
    if (row.dirty) {
        // Changes of the other device the server has not taken: what of them is new here was not typed here.
        SyncReceivedValues::remember(statements, row.table, row.id, before, decision.received, values);
    }
    if (before && !before->value(kDeletedAtColumn).toText().isEmpty() &&
        !valueIn(values, kDeletedAtColumn).isText()) {
        // A row this device had deleted lives again (a later change of it on the other device won): what this
        // device deleted with it comes back with it, and so does its document when deleted here.
        SyncColumnCache cache;
        restoreRowsTakenWith(transaction, cache, recorder_, row.table, row.id, before->value(kDeletedAtColumn));
        if (row.table != QLatin1String("documents")) {
            if (const std::optional<QString> document = documentOfRow(statements, row.table, values)) {
                restoreDocumentOfRow(transaction, statements, *document, merges);
            }
        }
    }

    bool unsent = row.dirty;
    for (const auto& [column, value] : values) {
        unsent = unsent || (column == QLatin1String("dirty") && value.isInteger() && value.toInt64() == 1);
    }
    if (unsent) {
        bool deleted = false;
        for (const auto& [column, value] : values) {
            deleted = deleted || (column == kDeletedAtColumn && !value.isNull());
        }
        recorder_.queuePending(transaction, row.table, row.id, deleted);
        if (changesPrintedContent(before, values)) {
            // A change the server has not taken: the review's approval of the document never saw it.
            recorder_.withdrawApprovalOverReceived(transaction, row.table, row.id);
        }
    }
    if (decision.acrossRevisions && unsent) {
        // Sent against the later revision, which both versions now hold.
        transaction.execute(
            QStringLiteral("UPDATE sync_outbox SET base_rev = ? WHERE entity_table = ? AND entity_id = ?"),
            {valueIn(values, QStringLiteral("server_rev")), row.table, row.id});
    } else if (decision.acrossRevisions) {
        // The row is the server's later version as it stands: nothing of it waits to be sent.
        transaction.execute(QStringLiteral("DELETE FROM sync_outbox WHERE entity_table = ? AND entity_id = ?"),
                            {row.table, row.id});
    }
    if (afterServerDeletion) {
        transaction.execute(
            QStringLiteral("UPDATE sync_outbox SET base_rev = ? WHERE entity_table = ? AND entity_id = ?"),
            {*afterServerDeletion, row.table, row.id});
    }
    return true;
}

void PeerRepository::restoreDocumentOfRow(Transaction& transaction, StatementCache& statements,
                                          const QString& documentId, MergeNotes& merges) {
    // Told where the document's deletion was made, before it lives again.
    if (std::optional<SyncLostField> told = documentDeletionUndoneHere(statements, documentId)) {
        merges.conflicts.push_back(std::move(*told));
    }
    SyncColumnCache cache;
    restoreDocumentDeletedHere(transaction, cache, recorder_, documentId);
}

std::vector<std::pair<QString, QString>> PeerRepository::localBlobs(const PeerScope& scope) {
    auto db = database_.instance();
    const FileLocator locator(paths_);
    std::vector<std::pair<QString, QString>> blobs;
    QSet<QString> seen;
    for (const sync_tables::FileTable& entry : sync_tables::kFileTables) {
        const QString table = toQString(entry.table);
        SqlParams params;
        const QString condition = scopeCondition(table, scope, params);
        const auto rows =
            db->query(QStringLiteral("SELECT document_id, content_hash, %1 AS path FROM %2 WHERE "
                                     "content_hash IS NOT NULL AND deleted_at IS NULL AND %3")
                          .arg(quotedColumn(toQString(entry.pathColumn)), quotedSyncedTable(table), condition),
                      params);
        for (const SqlRow& row : rows) {
            const QString hash = row.value(QStringLiteral("content_hash")).toText();
            if (seen.contains(hash) || !isContentHash(hash)) {
                continue;
            }
            if (const std::optional<QString> file =
                    locator.locate(row.textOr(QStringLiteral("document_id"), QString()),
                                   textOf(row, QStringLiteral("path")), hash)) {
                seen.insert(hash);
                blobs.emplace_back(hash, *file);
            }
        }
    }
    return blobs;
}

std::optional<QString> PeerRepository::blobFile(const QString& hash, const PeerScope& scope) {
    if (!isContentHash(hash)) {
        return std::nullopt;
    }
    auto db = database_.instance();
    const FileLocator locator(paths_);
    for (const sync_tables::FileTable& entry : sync_tables::kFileTables) {
        SqlParams params{hash};
        const QString condition = scopeCondition(toQString(entry.table), scope, params);
        const auto rows = db->query(
            QStringLiteral("SELECT document_id, %1 AS path FROM %2 WHERE content_hash = ? "
                           "AND deleted_at IS NULL AND %3")
                .arg(quotedColumn(toQString(entry.pathColumn)), quotedSyncedTable(toQString(entry.table)),
                     condition),
            params);
        for (const SqlRow& row : rows) {
            if (std::optional<QString> file =
                    locator.locate(row.textOr(QStringLiteral("document_id"), QString()),
                                   textOf(row, QStringLiteral("path")), hash)) {
                return file;
            }
        }
    }
    return std::nullopt;
}

std::optional<QByteArray> PeerRepository::blobBytes(const QString& hash) {
    const std::optional<QString> file = blobFile(hash);
    if (!file) {
        return std::nullopt;
    }
    QFile in(*file);
    if (!in.open(QIODevice::ReadOnly)) {
        throw StateError(QStringLiteral("Cannot read the file of %1").arg(hash));
    }
    return in.readAll();
}

QHash<QString, QString> PeerRepository::filesHere(const QStringList& hashes, const PeerScope& scope) {
    // Only the asked hashes are looked at; a file's content is known from when it was written or last
    // read (FileHashes), so the answer costs a look-up and a stat per file, not a reading.
    QStringList asked;
    QSet<QString> askedSet;
    for (const QString& hash : hashes) {
        if (isContentHash(hash) && !askedSet.contains(hash)) {
            askedSet.insert(hash);
            asked.append(hash);
        }
    }
    QHash<QString, QString> here;
    constexpr qsizetype kHashesPerQuery = 200;
    auto db = database_.instance();
    const FileLocator locator(paths_);
    for (qsizetype start = 0; start < asked.size(); start += kHashesPerQuery) {
        const QStringList chunk = asked.mid(start, kHashesPerQuery);
        for (const sync_tables::FileTable& entry : sync_tables::kFileTables) {
            const QString table = toQString(entry.table);
            SqlParams params;
            for (const QString& hash : chunk) {
                params.push_back(hash);
            }
            const QString condition = scopeCondition(table, scope, params);
            const auto rows = db->query(
                QStringLiteral("SELECT document_id, content_hash, %1 AS path FROM %2 WHERE content_hash IN (%3) "
                               "AND deleted_at IS NULL AND %4")
                    .arg(quotedColumn(toQString(entry.pathColumn)), quotedSyncedTable(table),
                         placeholders(chunk.size()), condition),
                params);
            for (const SqlRow& row : rows) {
                const QString hash = row.value(QStringLiteral("content_hash")).toText();
                if (here.contains(hash)) {
                    continue;
                }
                if (std::optional<QString> file = locator.locate(row.textOr(QStringLiteral("document_id"), QString()),
                                                                 textOf(row, QStringLiteral("path")), hash)) {
                    here.insert(hash, *file);
                }
            }
        }
    }
    return here;
}

QStringList PeerRepository::blobsNotHere(const QStringList& hashes, const PeerScope& scope) {
    const QHash<QString, QString> here = filesHere(hashes, scope);
    QStringList missing;
    QSet<QString> listed;
    for (const QString& hash : hashes) {
        if (!here.contains(hash) && !listed.contains(hash)) {
            listed.insert(hash);
            missing.append(hash);
        }
    }
    return missing;
}

std::map<QString, qint64> PeerRepository::blobSizes(const QStringList& hashes, const PeerScope& scope) {
    std::map<QString, qint64> sizes;
    const QHash<QString, QString> here = filesHere(hashes, scope);
    for (auto file = here.cbegin(); file != here.cend(); ++file) {
        const QFileInfo info(file.value());
        if (info.exists()) {
            sizes.emplace(file.key(), info.size());
        }
    }
    return sizes;
}

QStringList PeerRepository::missingBlobs() {
    QSet<QString> here;
    for (const auto& [hash, path] : localBlobs()) {
        here.insert(hash);
    }
    auto db = database_.instance();
    QStringList missing;
    QSet<QString> listed;
    for (const sync_tables::FileTable& entry : sync_tables::kFileTables) {
        const auto rows =
            db->query(QStringLiteral("SELECT content_hash FROM %1 WHERE content_hash IS NOT NULL AND "
                                     "deleted_at IS NULL")
                          .arg(quotedSyncedTable(toQString(entry.table))));
        for (const SqlRow& row : rows) {
            const QString hash = row.value(QStringLiteral("content_hash")).toText();
            // A text that is no content hash is never asked for: it could name no file here.
            if (isContentHash(hash) && !here.contains(hash) && !listed.contains(hash)) {
                listed.insert(hash);
                missing.append(hash);
            }
        }
    }
    return missing;
}

QStringList PeerRepository::missingBlobsOf(const std::vector<PeerRow>& rows) {
    QStringList carried;
    QSet<QString> seen;
    for (const PeerRow& row : rows) {
        if (sync_tables::fileTable(row.table.toStdString()) == nullptr) {
            continue;
        }
        const auto hash = row.data.find(std::string(sync_tables::kContentHashColumn));
        if (hash != row.data.end() && hash->is_string()) {
            const QString text = QString::fromStdString(hash->get<std::string>());
            if (isContentHash(text) && !seen.contains(text)) {
                seen.insert(text);
                carried.append(text);
            }
        }
    }
    if (carried.isEmpty()) {
        return {};
    }
    // Only what a live row here names: a row that was not written asks for no file.
    QSet<QString> named;
    constexpr qsizetype kHashesPerQuery = 200;
    auto db = database_.instance();
    for (qsizetype start = 0; start < carried.size(); start += kHashesPerQuery) {
        const QStringList chunk = carried.mid(start, kHashesPerQuery);
        SqlParams params;
        for (const QString& hash : chunk) {
            params.push_back(hash);
        }
        for (const sync_tables::FileTable& entry : sync_tables::kFileTables) {
            const auto found = db->query(
                QStringLiteral("SELECT DISTINCT content_hash FROM %1 WHERE content_hash IN (%2) AND "
                               "deleted_at IS NULL")
                    .arg(quotedSyncedTable(toQString(entry.table)), placeholders(chunk.size())),
                params);
            for (const SqlRow& row : found) {
                named.insert(row.value(QStringLiteral("content_hash")).toText());
            }
        }
    }
    QStringList wanted;
    for (const QString& hash : carried) {
        if (named.contains(hash)) {
            wanted.append(hash);
        }
    }
    return wanted.isEmpty() ? wanted : blobsNotHere(wanted);
}

PeerRepository::BlobWriter::BlobWriter(PeerRepository& repository, const QString& hash)
    : repository_(repository), hash_(hash) {
    const FileLocator locator(repository_.paths_);
    target_ = locator.blobFile(hash);
    if (target_.isEmpty()) {
        throw ArgumentError(QStringLiteral("Not a content hash: %1").arg(hash.left(80)));
    }
    const QString folder = locator.blobFolder();
    repository_.paths_.ensureDirectory(folder);
    const QString temporary =
        repository_.paths_.requireInsideRoot(folder + QStringLiteral("/.tmp-") + repository_.uuids_());
    file_.setFileName(temporary);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        throw StateError(
            QStringLiteral("Cannot write a file in the blob folder: %1").arg(file_.errorString()));
    }
}

PeerRepository::BlobWriter::~BlobWriter() {
    if (!committed_) {
        file_.close();
        file_.remove();
    }
}

void PeerRepository::BlobWriter::write(const char* data, qint64 size) {
    if (!output_ || !output_->write(data, size)) {
        throw StateError(
            QStringLiteral("Cannot write a file in the blob folder: %1").arg(file_.errorString()));
    }
}

void PeerRepository::BlobWriter::finish() {
    if (!output_) {
        return;
    }
    if (!output_->flush()) {
        throw StateError(
            QStringLiteral("Cannot write a file in the blob folder: %1").arg(file_.errorString()));
    }
    file_.close();
    digest_ = output_->hexResult();
    output_.reset();  // its buffer goes
}

void PeerRepository::BlobWriter::commit() {
    finish();
    if (digest_ != hash_) {
        throw FormatError(QStringLiteral("The bytes received for %1 do not have that hash").arg(hash_));
    }
    repository_.paths_.requireInsideRoot(target_);
    if (std::rename(QFile::encodeName(file_.fileName()).constData(),
                    QFile::encodeName(target_).constData()) != 0) {
        throw StateError(QStringLiteral("Cannot keep the file of %1").arg(hash_));
    }
    committed_ = true;
    // What this file changes in the database, in one transaction.
    repository_.database_.instance()->transaction([&](Transaction& transaction) {
        repository_.paths_.fileHashes().remember(target_, hash_);  // hashed as it was written
        repository_.pointRowsAt(transaction, hash_, target_);
    });
}

void PeerRepository::storeBlob(const QString& hash, const QByteArray& bytes) {
    BlobWriter writer(*this, hash);
    writer.write(bytes.constData(), bytes.size());
    writer.commit();
}

void PeerRepository::pointRowsAt(Transaction& transaction, const QString& hash, const QString& absolutePath) {
    const FileLocator locator(paths_);
    const QString stored = paths_.store(absolutePath);
    for (const sync_tables::FileTable& entry : sync_tables::kFileTables) {
        const QString table = quotedSyncedTable(toQString(entry.table));
        const QString column = quotedColumn(toQString(entry.pathColumn));
        const auto rows = transaction.query(
            QStringLiteral("SELECT id, document_id, %1 AS path FROM %2 WHERE content_hash = ?").arg(column, table),
            {hash});
        for (const SqlRow& row : rows) {
            const std::optional<QString> path = textOf(row, QStringLiteral("path"));
            const std::optional<QString> found =
                locator.locate(row.textOr(QStringLiteral("document_id"), QString()), path, hash);
            if (path && !path->isEmpty() && found && *found != absolutePath) {
                continue;  // its own file is here
            }
            if (path && *path == stored) {
                continue;
            }
            // Only while the row still names what was read.
            transaction.execute(QStringLiteral("UPDATE %1 SET %2 = ? WHERE id = ? AND %2 IS ?").arg(table, column),
                                {stored, row.value(QStringLiteral("id")), row.value(QStringLiteral("path"))});
        }
    }
}

int PeerRepository::shareLocalCopies() {
    auto db = database_.instance();
    const FileLocator locator(paths_);
    std::vector<QString> unplaced;
    for (const sync_tables::FileTable& entry : sync_tables::kFileTables) {
        const auto rows = db->query(
            QStringLiteral("SELECT document_id, content_hash, %1 AS path FROM %2 WHERE "
                           "content_hash IS NOT NULL AND deleted_at IS NULL")
                .arg(quotedColumn(toQString(entry.pathColumn)), quotedSyncedTable(toQString(entry.table))));
        for (const SqlRow& row : rows) {
            const QString hash = row.value(QStringLiteral("content_hash")).toText();
            if (isContentHash(hash) && !locator.locate(row.textOr(QStringLiteral("document_id"), QString()),
                                                       textOf(row, QStringLiteral("path")), hash)) {
                unplaced.push_back(hash);
            }
        }
    }
    if (unplaced.empty()) {
        return 0;
    }
    QHash<QString, QString> here;
    for (const auto& [hash, path] : localBlobs()) {
        here.insert(hash, path);
    }
    int copied = 0;
    QSet<QString> done;
    for (const QString& hash : unplaced) {
        const auto file = here.constFind(hash);
        if (file == here.cend() || done.contains(hash)) {
            continue;
        }
        done.insert(hash);
        QFile in(file.value());
        if (in.open(QIODevice::ReadOnly)) {
            storeBlob(hash, in.readAll());
            ++copied;
        }
    }
    return copied;
}

QSet<QString> PeerRepository::liveDocumentIds() {
    QSet<QString> ids;
    for (const SqlRow& row : database_.instance()->query(QStringLiteral("SELECT id FROM documents WHERE deleted_at IS NULL"))) {
        ids.insert(row.value(QStringLiteral("id")).toText());
    }
    return ids;
}

int PeerRepository::linkDocumentPdfs() {
    return linkPdfsFor(database_, paths_);
}

}  // namespace tobrin
