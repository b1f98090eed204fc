#include "features/sync/application/sync_blob_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <filesystem>

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/database/database_schema.h"
#include "core/storage/app_paths.h"
#include "core/storage/content_hash.h"
#include "core/storage/file_hashes.h"
#include "core/sync/parallel_fetches.h"
#include "core/sync/sync_table_lists.h"
#include "core/time/clock.h"
#include "features/documents/data/pdf_branding_service.h"
#include "features/sync/data/sync_api_client.h"
#include "platform/http/http_client.h"

namespace tobrin {

namespace {

const QString kCheckKey = QStringLiteral("sync_blob_check");
// Where the round of looks at stored files goes on: {"table": <file table>, "after": <row id>}.
const QString kPresenceKey = QStringLiteral("sync_file_presence");

}  // namespace

SyncBlobService::SyncBlobService(AppDatabase& database, const SyncApiClient& api, const AppPaths& paths,
                                 const Clock& clock, SyncLogger logger)
    : database_(database),
      api_(api),
      paths_(paths),
      clock_(clock),
      locator_(paths),
      logger_(std::move(logger)) {}

const std::vector<std::pair<QString, QString>>& SyncBlobService::blobTables() {
    static const std::vector<std::pair<QString, QString>> tables = [] {
        std::vector<std::pair<QString, QString>> list;
        for (const sync_tables::FileTable& entry : sync_tables::kFileTables) {
            list.emplace_back(toQString(entry.table), toQString(entry.pathColumn));
        }
        return list;
    }();
    return tables;
}

void SyncBlobService::fileFailed(const std::exception& error, const QString& what) {
    if (const auto* api = dynamic_cast<const SyncApiException*>(&error)) {
        if (api->statusCode() == 401 || api->statusCode() == 403) {
            throw;
        }
    } else if (dynamic_cast<const TimeoutError*>(&error) == nullptr) {
        throw;  // a refused or reset connection, an abort, a format error: the run stops
    }
    ++report_.failed;
    SyncNotes notes;
    notes.add(QStringLiteral("File transfer failed for %1: %2")
                  .arg(what, QString::fromUtf8(error.what()).left(300)));
    notes.flush(logger_);
    if (++failuresInRow_ >= kMaxFailuresInRow) {
        throw;
    }
}

bool SyncBlobService::markStored(const Candidate& candidate, const QString& stored) {
    return database_.instance()->execute(
               QStringLiteral("UPDATE %1 SET %2 = ?, blob_status = 'uploaded', blob_key = ? WHERE id = ? AND "
                              "content_hash IS ? AND %2 IS ? AND deleted_at IS NULL")
                   .arg(quotedSyncedTable(candidate.table), quotedColumn(candidate.pathColumn)),
               {stored, candidate.hash, candidate.id, candidate.hash, candidate.path}) > 0;
}

bool SyncBlobService::upload(const Candidate& candidate, SyncNotes& notes) {
    const QString what = candidate.table + QLatin1Char(' ') + candidate.id;
    if (!isContentHash(candidate.hash)) {
        ++report_.invalidHash;
        notes.add(QStringLiteral("File of %1 not sent: its hash is not a SHA-256").arg(what));
        return false;
    }
    const std::optional<QString> stored =
        candidate.path.isText() ? std::optional(candidate.path.toText()) : std::nullopt;
    const auto noFile = [&] {
        ++report_.missing;
        notes.add(QStringLiteral("File of %1 not sent: no file with its content here").arg(what));
        return false;
    };
    // The place whose hash is known to be the row's (or not known yet); its content is checked below,
    // by the one reading that also sends it, or by the locator when nothing is sent.
    std::optional<QString> file =
        locator_.locate(candidate.documentId, stored, candidate.hash, FileLocator::Check::Known);
    if (!file) {
        return noFile();
    }
    // Reads a file whole and hashes the bytes read (the hash is kept for the file): true when they are
    // the row's content.
    QByteArray bytes;
    const auto readChecked = [&](const QString& path) {
        QFile input(path);
        if (!input.open(QIODevice::ReadOnly)) {
            return false;
        }
        bytes = input.readAll();
        const bool whole = input.error() == QFileDevice::NoError;
        input.close();
        if (!whole) {
            return false;
        }
        const QString actual = sha256OfBytes(bytes);
        paths_.fileHashes().remember(path, actual);
        return actual == candidate.hash;
    };
    try {
        if (!api_.blobExists(candidate.hash)) {
            if (!readChecked(*file)) {
                file = locator_.locate(candidate.documentId, stored, candidate.hash);
                if (!file || !readChecked(*file)) {
                    return noFile();
                }
            }
            api_.putBlob(candidate.hash, bytes);
        } else if (!paths_.fileHashes().knownHash(*file)) {
            file = locator_.locate(candidate.documentId, stored, candidate.hash);
            if (!file) {
                return noFile();
            }
        }
        failuresInRow_ = 0;
    } catch (const std::exception& error) {
        notes.flush(logger_);
        fileFailed(error, what);
        return false;
    }
    return markStored(candidate, paths_.store(*file));
}

std::vector<SyncBlobService::Candidate> SyncBlobService::filesToCheck() {
    auto connection = database_.instance();
    const QString now = clock_.now().toIsoString();
    QString after;
    QString started;
    if (const std::optional<SqlRow> row = connection->queryOne(
            QStringLiteral("SELECT value FROM app_settings WHERE key = ?"), {kCheckKey})) {
        try {
            const Json state = parseJsonText(row->text(QStringLiteral("value")));
            after = QString::fromStdString(state.value("after", std::string()));
            started = QString::fromStdString(state.value("started", std::string()));
        } catch (...) {
            started.clear();
        }
    }
    const auto store = [&](const QString& nextAfter, const QString& roundStart) {
        connection->execute(
            QStringLiteral(
                "INSERT INTO app_settings (key, value, updated_at) VALUES (?, ?, ?) ON CONFLICT(key) "
                "DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at"),
            {kCheckKey,
             toJsonQString(Json{{"after", nextAfter.toStdString()}, {"started", roundStart.toStdString()}}),
             now});
    };
    const std::optional<LocalDateTime> start = LocalDateTime::tryParse(started);
    if (!start) {
        store(QString(), now);  // the files sent until now are known to be there
        return {};
    }
    if (after.isEmpty()) {
        if (clock_.now().wallMicros() - start->wallMicros() < kCheckRoundSeconds * 1'000'000) {
            return {};
        }
        started = now;
    }
    std::vector<Candidate> chosen;
    QStringList unions;
    for (const auto& [table, pathColumn] : blobTables()) {
        unions << QStringLiteral(
                      "SELECT '%1' AS t, id, document_id, content_hash, %2 AS path FROM %3 WHERE "
                      "blob_status = 'uploaded' AND blob_key = content_hash AND deleted_at IS NULL "
                      "AND content_hash > ?")
                      .arg(table, quotedColumn(pathColumn), quotedSyncedTable(table));
    }
    const auto rows = connection->query(
        unions.join(QStringLiteral(" UNION ALL ")) + QStringLiteral(" ORDER BY content_hash LIMIT ?"),
        {after, after, after, kChecksPerRun * 4});
    QSet<QString> hashes;
    QString last;
    for (const SqlRow& row : rows) {
        const QString hash = row.text(QStringLiteral("content_hash"));
        if (!hashes.contains(hash)) {
            if (hashes.size() >= kChecksPerRun) {
                break;
            }
            hashes.insert(hash);
        }
        last = hash;
        const QString table = row.text(QStringLiteral("t"));
        const auto entry = std::find_if(blobTables().begin(), blobTables().end(),
                                        [&](const auto& pair) { return pair.first == table; });
        chosen.push_back({entry->first, entry->second, row.text(QStringLiteral("id")),
                          row.text(QStringLiteral("document_id")), hash, row.value(QStringLiteral("path"))});
    }
    // Fewer than a full run left: the round ends here and the next starts in an hour.
    const bool roundDone =
        hashes.size() < kChecksPerRun && rows.size() < static_cast<size_t>(kChecksPerRun * 4);
    store(roundDone ? QString() : last, started);
    return chosen;
}

SyncBlobService::PresenceRound SyncBlobService::presenceRound() {
    auto connection = database_.instance();
    QString table;
    QString after;
    if (const std::optional<SqlRow> row = connection->queryOne(
            QStringLiteral("SELECT value FROM app_settings WHERE key = ?"), {kPresenceKey})) {
        try {
            const Json state = parseJsonText(row->text(QStringLiteral("value")));
            table = QString::fromStdString(state.value("table", std::string()));
            after = QString::fromStdString(state.value("after", std::string()));
        } catch (...) {
            table.clear();  // unreadable: a new round
        }
    }
    const auto& tables = blobTables();
    auto entry = std::find_if(tables.begin(), tables.end(), [&](const auto& pair) { return pair.first == table; });
    if (entry == tables.end()) {
        entry = tables.begin();
        after.clear();
    }
    PresenceRound round;
    round.from = {table, after};
    for (; entry != tables.end(); ++entry, after.clear()) {
        const int wanted = kPresenceLooksPerRun - static_cast<int>(round.rows.size());
        const auto rows = connection->query(
            QStringLiteral("SELECT id, document_id, content_hash, blob_status, blob_key, %1 AS path FROM %2 "
                           "WHERE id > ? AND blob_status = 'uploaded' AND blob_key = content_hash AND deleted_at "
                           "IS NULL ORDER BY id LIMIT ?")
                .arg(quotedColumn(entry->second), quotedSyncedTable(entry->first)),
            {after.isNull() ? QStringLiteral("") : after, wanted});
        for (const SqlRow& row : rows) {
            round.rows.emplace_back(&*entry, row);
        }
        if (static_cast<int>(rows.size()) >= wanted) {
            round.next = {entry->first, rows.back().text(QStringLiteral("id"))};
            return round;
        }
    }
    return round;  // the round ends with this run; the next starts again at the first row
}

void SyncBlobService::storePresenceCursor(const std::pair<QString, QString>& next) {
    database_.instance()->execute(
        QStringLiteral("INSERT INTO app_settings (key, value, updated_at) VALUES (?, ?, ?) ON CONFLICT(key) "
                       "DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at"),
        {kPresenceKey,
         toJsonQString(Json{{"table", next.first.toStdString()}, {"after", next.second.toStdString()}}),
         clock_.now().toIsoString()});
}

int SyncBlobService::uploadPending(const Progress& onProgress) {
    std::vector<Candidate> candidates;
    auto connection = database_.instance();
    for (const auto& [table, pathColumn] : blobTables()) {
        // Only the rows whose file waits for a transfer are read (a partial index holds them): a row
        // uploaded under its current hash costs nothing here.
        const auto rows = connection->query(
            QStringLiteral(
                "SELECT id, document_id, content_hash, %1 AS path FROM %2 INDEXED BY %3 WHERE %4 AND "
                "(blob_status = 'local' OR (blob_status = 'uploaded' AND blob_key IS NOT content_hash)) "
                // the files of demo documents stay on the device with them
                "AND document_id NOT IN (SELECT id FROM documents WHERE is_demo = 1)")
                .arg(quotedColumn(pathColumn), quotedSyncedTable(table),
                     DatabaseSchema::quoted(DatabaseSchema::fileTransferIndex(table)),
                     DatabaseSchema::fileTransferPending()));
        for (const SqlRow& row : rows) {
            candidates.push_back(
                {table, pathColumn, row.text(QStringLiteral("id")), row.text(QStringLiteral("document_id")),
                 row.text(QStringLiteral("content_hash")), row.value(QStringLiteral("path"))});
        }
    }
    const int total = static_cast<int>(candidates.size());
    if (onProgress) {
        onProgress(0, total);
    }
    int uploaded = 0;
    int processed = 0;
    SyncNotes notes;
    for (const Candidate& candidate : candidates) {
        ++processed;
        try {
            uploaded += upload(candidate, notes) ? 1 : 0;
        } catch (...) {
            if (onProgress) {
                onProgress(processed, total);
            }
            notes.flush(logger_);
            throw;
        }
        if (onProgress) {
            onProgress(processed, total);
        }
    }
    // Files the server may have lost since they were sent: asked about again, sent again when missing.
    QSet<QString> checked;
    for (const Candidate& candidate : filesToCheck()) {
        if (checked.contains(candidate.hash)) {
            continue;
        }
        checked.insert(candidate.hash);
        try {
            const bool there = api_.blobExists(candidate.hash);
            failuresInRow_ = 0;
            if (!there) {
                notes.add(QStringLiteral("File of %1 %2 missing on the server: sent again")
                              .arg(candidate.table, candidate.id));
                // The row's own upload marks it again; the content is the same for every row of the hash.
                if (upload(candidate, notes)) {
                    ++uploaded;
                }
            }
        } catch (const std::exception& error) {
            notes.flush(logger_);
            fileFailed(error, candidate.table + QLatin1Char(' ') + candidate.id);
        }
    }
    notes.flush(logger_);
    return uploaded;
}

QString SyncBlobService::pdfTarget(const Candidate& candidate) {
    const QString blob = locator_.blobFile(candidate.hash);
    if (!AppPaths::isSafeSegment(candidate.documentId)) {
        return blob;
    }
    const std::optional<SqlRow> row = database_.instance()->queryOne(
        QStringLiteral(
            "SELECT d.document_number, c.name AS client, g.created_at FROM generated_files g JOIN documents "
            "d ON d.id = g.document_id LEFT JOIN clients c ON c.id = d.client_id AND c.deleted_at IS "
            "NULL WHERE g.id = ?"),
        {candidate.id});
    const std::optional<LocalDateTime> made =
        row ? LocalDateTime::tryParse(row->textOr(QStringLiteral("created_at"), QString())) : std::nullopt;
    if (!made) {
        return blob;
    }
    const QString name = PdfFileNamingService::buildFileName(
        row->textOr(QStringLiteral("document_number"), QString()),
        row->optionalText(QStringLiteral("client")), made->toQDateTime().date());
    const QString folder = paths_.pathIn({QStringLiteral("generated"), candidate.documentId});
    // A name that another file of the document holds takes the next number, as a generation here would.
    for (int number = 1; number <= 100; ++number) {
        const QString path = folder + QLatin1Char('/') + PdfFileNamingService::numberedName(name, number);
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
            return path;
        }
    }
    return blob;
}

std::optional<QString> SyncBlobService::keptPdf(const Candidate& candidate) const {
    if (candidate.table != QLatin1String("generated_files")) {
        return std::nullopt;
    }
    return locator_.findInDocumentFolders(candidate.documentId, candidate.hash);
}

QString SyncBlobService::ensureCacheDir() {
    if (cacheDir_.isEmpty()) {
        const QString folder = paths_.requireInsideRoot(locator_.blobFolder());
        paths_.ensureDirectory(folder);
        cacheDir_ = folder;
    }
    return cacheDir_;
}

namespace {

// A file fetched into the blob folder under a temporary name, with the SHA-256 of the bytes written; the
// temporary file goes unless it was moved into its place.
struct ReceivedFile {
    QString temporary;
    QString hash;
    bool written = true;  // false: the folder did not take the bytes
    ~ReceivedFile() {
        if (!temporary.isEmpty()) {
            QFile::remove(temporary);
        }
    }
};
using Received = std::shared_ptr<ReceivedFile>;

}  // namespace

int SyncBlobService::downloadMissing() {
    int downloaded = 0;
    auto connection = database_.instance();
    SyncNotes notes;

    // Every row that may lack its file, in table order, and what was found of it here.
    enum class Kind { invalid, present, located, fetch };
    struct Row {
        Candidate candidate;
        QString status;
        QString key;
        Kind kind = Kind::fetch;
        QString here;  // located: the file of its content here
    };
    std::vector<Row> rows;
    const auto add = [&](const QString& table, const QString& pathColumn, const SqlRow& row) {
        rows.push_back(Row{Candidate{table, pathColumn, row.text(QStringLiteral("id")),
                                     row.text(QStringLiteral("document_id")),
                                     row.text(QStringLiteral("content_hash")), row.value(QStringLiteral("path"))},
                           row.text(QStringLiteral("blob_status")),
                           row.textOr(QStringLiteral("blob_key"), QString())});
    };
    // The rows still to be fetched or whose content changed (a partial index holds them)...
    for (const auto& [table, pathColumn] : blobTables()) {
        for (const SqlRow& row : connection->query(
                 QStringLiteral("SELECT id, document_id, content_hash, blob_status, blob_key, %1 AS path FROM %2 "
                                "INDEXED BY %3 WHERE %4 AND blob_status <> 'local'")
                     .arg(quotedColumn(pathColumn), quotedSyncedTable(table),
                          DatabaseSchema::quoted(DatabaseSchema::fileTransferIndex(table)),
                          DatabaseSchema::fileTransferPending()))) {
            add(table, pathColumn, row);
        }
    }
    // ...and this run's share of the rows whose file is stored: each is looked at once a round, so a file
    // that went from this disk comes back without every run looking at every file.
    const PresenceRound round = presenceRound();
    for (const auto& [entry, row] : round.rows) {
        add(entry->first, entry->second, row);
    }
    const auto storedPathOf = [](const Candidate& candidate) {
        return candidate.path.isText() ? std::optional(candidate.path.toText()) : std::nullopt;
    };
    const auto look = [&](Row& row, AppPaths::FolderCheck* check) {
        const Candidate& candidate = row.candidate;
        if (!isContentHash(candidate.hash)) {
            row.kind = Kind::invalid;
            return;
        }
        const std::optional<QString> storedPath = storedPathOf(candidate);
        // A file stored under the row's current hash was checked when it was written or sent: its
        // presence is enough (an idle cycle reads no file).
        if (row.status == QLatin1String("uploaded") && row.key == candidate.hash &&
            locator_.locateDerived(candidate.documentId, storedPath, check)) {
            row.kind = Kind::present;
        } else if (const std::optional<QString> here =
                       locator_.locate(candidate.documentId, storedPath, candidate.hash)) {
            row.kind = Kind::located;
            row.here = *here;
        } else if (const std::optional<QString> kept = keptPdf(candidate)) {
            // The document's PDF is here already under another name (made here before its number
            // changed, or brought by an earlier pull): the row points at it, nothing is fetched or stored
            // a second time.
            row.kind = Kind::located;
            row.here = *kept;
        } else {
            row.kind = Kind::fetch;
        }
    };

    // The files go a few at a time, each written and hashed as it arrives on a thread of its own; the rows
    // are handled here one by one in their order, as each file is taken, with the same checks and
    // outcomes as one fetch after another.
    ParallelFetches<Received> fetches(kFetchesAtOnce, kFilesAhead);
    const auto fetchOf = [&](const QString& hash) {
        const QString folder = ensureCacheDir();
        const std::atomic_bool* stop = &fetches.stopFlag();
        return [this, folder, hash, stop]() {
            auto received = std::make_shared<ReceivedFile>();
            received->temporary =
                folder + QStringLiteral("/.tmp-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
            QFile file(received->temporary);
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
                received->temporary.clear();
                received->written = false;
                return received;
            }
            HashedFileOutput output(file);
            try {
                api_.getBlobInto(hash, [&](const char* data, qint64 size) {
                    if (stop->load()) {
                        return false;
                    }
                    if (!output.write(data, size)) {
                        received->written = false;
                        return false;
                    }
                    return true;
                });
            } catch (const std::exception&) {
                if (received->written) {
                    throw;
                }
            }
            received->written = output.flush() && received->written;
            file.close();
            received->hash = output.hexResult();
            return received;
        };
    };
    QSet<QString> started;
    size_t looked = 0;
    size_t next = 0;
    for (size_t index = 0; index < rows.size(); ++index) {
        if (looked < rows.size() && looked < index + kLookAhead) {
            // Up to twice the look-ahead at once: the rows looked at together share the look at their
            // folders (most of a document's files lie in one folder).
            AppPaths::FolderCheck check(paths_);
            const size_t until = std::min(rows.size(), index + 2 * kLookAhead);
            while (looked < until) {
                look(rows[looked++], &check);
            }
        }
        for (next = std::max(next, index); next < looked && fetches.outstanding() < fetches.capacity();
             ++next) {
            const QString& hash = rows[next].candidate.hash;
            if (rows[next].kind == Kind::fetch && !started.contains(hash)) {
                started.insert(hash);
                fetches.start(hash, fetchOf(hash));
            }
        }

        Row& row = rows[index];
        const Candidate& candidate = row.candidate;
        const QString what = candidate.table + QLatin1Char(' ') + candidate.id;
        if (row.kind == Kind::invalid) {
            ++report_.invalidHash;
            notes.add(QStringLiteral("File of %1 not fetched: its hash is not a SHA-256").arg(what));
            continue;
        }
        if (row.kind == Kind::present) {
            continue;
        }
        if (row.kind == Kind::fetch) {
            look(row, nullptr);  // a row before it may have brought the file meanwhile
        }
        const std::optional<QString> storedPath = storedPathOf(candidate);
        if (row.kind == Kind::located) {
            // The file is here (also when another row brought it): the row points at it.
            // A row that gets its file from another row's download counts as downloaded.
            const QString stored = paths_.store(row.here);
            if ((row.status != QLatin1String("uploaded") || stored != storedPath) &&
                markStored(candidate, stored) && stored != storedPath) {
                ++downloaded;
            }
            continue;
        }
        const QString target = candidate.table == QLatin1String("generated_files")
                                   ? pdfTarget(candidate)
                                   : locator_.blobFile(candidate.hash);
        paths_.ensureDirectory(QFileInfo(target).absolutePath());
        Received received;
        try {
            received = fetches.take(candidate.hash, fetchOf(candidate.hash));
            failuresInRow_ = 0;
        } catch (const SyncApiException& error) {
            if (error.statusCode() == 404) {
                ++report_.notFound;
                notes.add(QStringLiteral("File of %1 not on the server").arg(what));
                continue;
            }
            notes.flush(logger_);
            fileFailed(error, what);
            continue;
        } catch (const std::exception& error) {
            notes.flush(logger_);
            fileFailed(error, what);
            continue;
        }
        if (received->written && received->hash != candidate.hash) {
            ++report_.mismatched;
            notes.add(QStringLiteral("File of %1 received with other content than its hash").arg(what));
            continue;
        }
        std::error_code code;
        if (received->written) {
            // Replaces a file of that name whose content was not the hash's.
            std::filesystem::rename(received->temporary.toStdString(), target.toStdString(), code);
        }
        if (!received->written || code) {
            notes.flush(logger_);
            throw StateError(QStringLiteral("The downloaded file could not be stored: %1").arg(target));
        }
        received->temporary.clear();  // in its place now
        paths_.fileHashes().remember(target, candidate.hash);  // checked above, as it arrived
        if (markStored(candidate, paths_.store(target))) {
            ++downloaded;
        }
    }
    notes.flush(logger_);
    // The run went through its share: the next one goes on after it (a run that stopped looks again).
    // A device whose stored files fit in one share begins every run at the first row: nothing to write.
    if (round.next != round.from) {
        storePresenceCursor(round.next);
    }
    return downloaded;
}

}  // namespace tobrin
