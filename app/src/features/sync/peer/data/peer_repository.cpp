#include "features/sync/peer/data/peer_repository.h"

#include <QDir>
#include <QSet>

#include <cstdio>

#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/storage/content_hash.h"
#include "core/sync/sync_table_lists.h"
#include "features/documents/data/file_locator.h"
#include "features/sync/application/demo_rows.h"
#include "features/sync/application/document_pdf_linker.h"
#include "features/sync/data/row_codec.h"
#include "features/sync/domain/synced_tables.h"

namespace tobrin {

namespace {

// Rows read per statement when rows are exported.
constexpr int kIdsPerStatement = 200;

const QString kOrgIdColumn = QStringLiteral("org_id");
// What rows made before the device joined an organisation carry (the built-in seeds among them): no
// organisation yet, so they belong to whichever the device joins.
const QString kNoOrganisationYet = QStringLiteral("local-default");
const QString kDeletedAtColumn = QStringLiteral("deleted_at");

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
      orgId_(std::move(collaborators.orgId)),
      logger_(std::move(collaborators.logger)),
      recorder_(collaborators.clock, collaborators.uuids),
      uuids_(collaborators.uuids) {}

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
        for (const QString& name : strippedColumns()) {
            if (columns.table.required.contains(name)) {
                columns.requiredStripped.insert(name);
            }
        }
    }
    return columns_.emplace(table, std::move(columns)).first->second;
}

PeerManifest PeerRepository::manifest() {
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
            const QString created = columns.table.names.contains(QStringLiteral("created_at"))
                                        ? QStringLiteral(", created_at")
                                        : QString();
            const auto rows = session.query(QStringLiteral("SELECT id, updated_at, deleted_at%1 FROM %2")
                                                .arg(created, quotedSyncedTable(table)));
            for (const SqlRow& row : rows) {
                const QString key = table + QLatin1Char('|') + row.value(QStringLiteral("id")).toText();
                if (!demo.contains(key)) {
                    manifest.insert(key, timestampOfRow(row));
                }
            }
        });
    }
    return manifest;
}

std::vector<PeerRow> PeerRepository::rowsFor(const std::vector<PeerKey>& keys) {
    QStringList tables;
    QHash<QString, QStringList> idsOf;
    for (const PeerKey& key : keys) {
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
            db->withLease([&](SqlSession& session) {
                if (columnsOf(session, table).table.names.isEmpty()) {
                    return;
                }
                SqlParams params;
                for (const QString& id : chunk) {
                    params.push_back(id);
                }
                found = session.query(QStringLiteral("SELECT * FROM %1 WHERE id IN (%2)")
                                          .arg(quotedSyncedTable(table), placeholders(chunk.size())),
                                      params);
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
                rows.push_back(std::move(peerRow));
            }
        }
    }
    return rows;
}

int PeerRepository::applyRows(const std::vector<PeerRow>& rows) {
    if (rows.empty()) {
        return 0;
    }
    const std::optional<QString> orgId = orgId_ ? orgId_() : std::nullopt;
    const std::vector<PeerRow> ordered =
        orderedByDependency(rows, [](const PeerRow& row) { return row.table; });
    SyncNotes notes;
    auto db = database_.instance();
    int written = 0;
    try {
        written = db->transaction([&](Transaction& transaction) {
            StatementCache statements(transaction);
            int count = 0;
            for (const PeerRow& row : ordered) {
                if (applyRow(transaction, statements, row, orgId, notes)) {
                    ++count;
                }
            }
            return count;
        });
    } catch (...) {
        notes.flush(logger_);
        throw;
    }
    notes.flush(logger_);
    return written;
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

bool PeerRepository::applyRow(Transaction& transaction, StatementCache& statements, const PeerRow& row,
                              const std::optional<QString>& orgId, SyncNotes& notes) {
    if (!isSyncedTable(row.table)) {
        notes.add(
            QStringLiteral("Peer sync: a row of an unknown table was refused (%1)").arg(row.table.left(80)));
        return false;
    }
    const Columns& columns = columnsOf(transaction, row.table);
    const QSet<QString>& names = columns.table.names;
    if (names.isEmpty()) {
        return false;
    }
    const QString table = quotedSyncedTable(row.table);
    // No row of another organisation is written here.
    if (const auto org = row.data.find(kOrgIdColumn.toStdString());
        org != row.data.end() && !org->is_null()) {
        const QString rowOrg = org->is_string() ? QString::fromStdString(org->get<std::string>()) : QString();
        if (rowOrg != kNoOrganisationYet && (!orgId || rowOrg != *orgId)) {
            notes.add(QStringLiteral("Peer sync: %1 %2 of another organisation was refused")
                          .arg(row.table, row.id));
            return false;
        }
    }

    const std::optional<SqlRow> existing = transaction.queryOne(
        QStringLiteral("SELECT updated_at, deleted_at FROM %1 WHERE id = ? LIMIT 1").arg(table), {row.id});
    if (existing && !incomingWins(peerTimestampOf(textOf(*existing, QStringLiteral("updated_at")),
                                                  textOf(*existing, kDeletedAtColumn)),
                                  row.updatedAt)) {
        return false;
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
    setRowValue(values, columns.table, QStringLiteral("rev"), row.rev);
    setRowValue(values, columns.table, QStringLiteral("server_rev"), SqlValue(row.serverRev));
    setRowValue(values, columns.table, QStringLiteral("dirty"), row.dirty);

    if (const SyncParentLink* parent = syncParentLinkOf(row.table)) {
        for (const auto& [column, value] : values) {
            if (column == parent->column && !value.isNull()) {
                if (!transaction.queryOne(QStringLiteral("SELECT id FROM %1 WHERE id = ? LIMIT 1")
                                              .arg(quotedSyncedTable(parent->table)),
                                          {value})) {
                    return false;  // its parent has not come yet: offered again by the next exchange
                }
            }
        }
    }

    QStringList quoted;
    SqlParams params;
    for (const auto& [column, value] : values) {
        quoted.append(quotedColumn(column));
        params.push_back(value);
    }
    if (!existing) {
        for (const QString& column : columns.requiredStripped) {
            quoted.append(quotedColumn(column));
            params.push_back(QStringLiteral(""));
        }
        if (sync_tables::fileTable(row.table.toStdString()) != nullptr &&
            names.contains(QStringLiteral("blob_status"))) {
            quoted.append(quotedColumn(QStringLiteral("blob_status")));
            params.push_back(QStringLiteral("remote"));
        }
        statements.run(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                           .arg(table, quoted.join(QLatin1Char(',')), placeholders(quoted.size())),
                       params);
    } else {
        QStringList assignments;
        for (const QString& column : quoted) {
            assignments.append(column + QStringLiteral(" = ?"));
        }
        params.push_back(row.id);
        statements.run(
            QStringLiteral("UPDATE %1 SET %2 WHERE id = ?").arg(table, assignments.join(QLatin1Char(','))),
            params);
    }

    if (row.dirty) {
        bool deleted = false;
        for (const auto& [column, value] : values) {
            deleted = deleted || (column == kDeletedAtColumn && !value.isNull());
        }
        recorder_.queuePending(transaction, row.table, row.id, deleted);
    }
    return true;
}

std::vector<std::pair<QString, QString>> PeerRepository::localBlobs() {
    auto db = database_.instance();
    const FileLocator locator(paths_);
    std::vector<std::pair<QString, QString>> blobs;
    QSet<QString> seen;
    for (const sync_tables::FileTable& entry : sync_tables::kFileTables) {
        const QString table = toQString(entry.table);
        const auto rows =
            db->query(QStringLiteral("SELECT document_id, content_hash, %1 AS path FROM %2 WHERE "
                                     "content_hash IS NOT NULL AND deleted_at IS NULL")
                          .arg(quotedColumn(toQString(entry.pathColumn)), quotedSyncedTable(table)));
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

std::optional<QString> PeerRepository::blobFile(const QString& hash) {
    if (!isContentHash(hash)) {
        return std::nullopt;
    }
    auto db = database_.instance();
    const FileLocator locator(paths_);
    for (const sync_tables::FileTable& entry : sync_tables::kFileTables) {
        const auto rows = db->query(
            QStringLiteral("SELECT document_id, %1 AS path FROM %2 WHERE content_hash = ? "
                           "AND deleted_at IS NULL")
                .arg(quotedColumn(toQString(entry.pathColumn)), quotedSyncedTable(toQString(entry.table))),
            {hash});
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

QStringList PeerRepository::blobsNotHere(const QStringList& hashes) {
    QSet<QString> here;
    for (const auto& [hash, path] : localBlobs()) {
        here.insert(hash);
    }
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
    if (!file_.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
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
    if (file_.write(data, size) != size) {
        throw StateError(
            QStringLiteral("Cannot write a file in the blob folder: %1").arg(file_.errorString()));
    }
    sha_.addData(QByteArrayView(data, size));
}

void PeerRepository::BlobWriter::commit() {
    if (!file_.flush()) {
        throw StateError(
            QStringLiteral("Cannot write a file in the blob folder: %1").arg(file_.errorString()));
    }
    file_.close();
    if (QString::fromLatin1(sha_.result().toHex()) != hash_) {
        throw FormatError(QStringLiteral("The bytes received for %1 do not have that hash").arg(hash_));
    }
    repository_.paths_.requireInsideRoot(target_);
    if (std::rename(QFile::encodeName(file_.fileName()).constData(),
                    QFile::encodeName(target_).constData()) != 0) {
        throw StateError(QStringLiteral("Cannot keep the file of %1").arg(hash_));
    }
    committed_ = true;
    repository_.pointRowsAt(hash_, target_);
}

void PeerRepository::storeBlob(const QString& hash, const QByteArray& bytes) {
    BlobWriter writer(*this, hash);
    writer.write(bytes.constData(), bytes.size());
    writer.commit();
}

void PeerRepository::pointRowsAt(const QString& hash, const QString& absolutePath) {
    auto db = database_.instance();
    const FileLocator locator(paths_);
    const QString stored = paths_.store(absolutePath);
    for (const sync_tables::FileTable& entry : sync_tables::kFileTables) {
        const QString table = quotedSyncedTable(toQString(entry.table));
        const QString column = quotedColumn(toQString(entry.pathColumn));
        const auto rows =
            db->query(QStringLiteral("SELECT id, document_id, %1 AS path FROM %2 WHERE content_hash = ?")
                          .arg(column, table),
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
            db->execute(QStringLiteral("UPDATE %1 SET %2 = ? WHERE id = ? AND %2 IS ?").arg(table, column),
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

int PeerRepository::linkDocumentPdfs() {
    return linkPdfsFor(database_, paths_);
}

}  // namespace tobrin
