#include "features/sync/application/sync_blob_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <filesystem>

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/storage/content_hash.h"
#include "core/sync/sync_table_lists.h"
#include "features/sync/data/sync_api_client.h"
#include "platform/http/http_client.h"

namespace tobrin {

SyncBlobService::SyncBlobService(AppDatabase& database, const SyncApiClient& api, const AppPaths& paths,
                                 BlobDirectory blobDirectory, SyncLogger logger)
    : database_(database),
      api_(api),
      paths_(paths),
      blobDirectory_(std::move(blobDirectory)),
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

QString SyncBlobService::insideRoot(const QString& stored) const {
    if (stored.isEmpty()) {
        return {};
    }
    const QString absolute = paths_.resolve(stored);
    if (absolute.isEmpty() || !paths_.isInsideRoot(absolute)) {
        return {};
    }
    return AppPaths::normalize(absolute);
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

int SyncBlobService::uploadPending(const Progress& onProgress) {
    struct Candidate {
        QString table;
        QString pathColumn;
        QString id;
        QString hash;
        std::optional<QString> path;
    };
    std::vector<Candidate> candidates;
    auto connection = database_.instance();
    for (const auto& [table, pathColumn] : blobTables()) {
        const auto rows = connection->query(
            QStringLiteral(
                "SELECT id, content_hash, %1 AS path FROM %2 WHERE content_hash IS NOT NULL AND "
                "deleted_at IS NULL AND NOT (blob_status = 'uploaded' AND blob_key IS NOT NULL AND "
                "blob_key = content_hash)")
                .arg(quotedColumn(pathColumn), quotedSyncedTable(table)));
        for (const SqlRow& row : rows) {
            candidates.push_back({table, pathColumn, row.text(QStringLiteral("id")),
                                  row.text(QStringLiteral("content_hash")),
                                  row.optionalText(QStringLiteral("path"))});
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
        const QString what = candidate.table + QLatin1Char(' ') + candidate.id;
        try {
            if (!isContentHash(candidate.hash)) {
                ++report_.invalidHash;
                notes.add(QStringLiteral("File of %1 not sent: its hash is not a SHA-256").arg(what));
            } else if (candidate.path && !candidate.path->isEmpty()) {
                const QString file = insideRoot(*candidate.path);
                QFile input(file);
                if (file.isEmpty() || !QFileInfo(file).isFile() || !input.open(QIODevice::ReadOnly)) {
                    ++report_.missing;
                    notes.add(
                        QStringLiteral("File of %1 not sent: no file inside the documents folder").arg(what));
                } else {
                    const QByteArray bytes = input.readAll();
                    input.close();
                    if (sha256OfBytes(bytes) != candidate.hash) {
                        ++report_.mismatched;
                        notes.add(QStringLiteral("File of %1 not sent: its content does not match its hash")
                                      .arg(what));
                    } else {
                        bool sent = false;
                        try {
                            if (!api_.blobExists(candidate.hash)) {
                                api_.putBlob(candidate.hash, bytes);
                            }
                            sent = true;
                            failuresInRow_ = 0;
                        } catch (const std::exception& error) {
                            notes.flush(logger_);
                            fileFailed(error, what);
                        }
                        if (sent) {
                            connection->execute(
                                QStringLiteral(
                                    "UPDATE %1 SET blob_status = 'uploaded', blob_key = ? WHERE id = ?")
                                    .arg(quotedSyncedTable(candidate.table)),
                                {candidate.hash, candidate.id});
                            ++uploaded;
                        }
                    }
                }
            }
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
    notes.flush(logger_);
    return uploaded;
}

QString SyncBlobService::ensureCacheDir() {
    if (cacheDir_.isEmpty()) {
        const QString folder = paths_.requireInsideRoot(blobDirectory_());
        paths_.ensureDirectory(folder);
        cacheDir_ = folder;
    }
    return cacheDir_;
}

int SyncBlobService::downloadMissing() {
    int downloaded = 0;
    auto connection = database_.instance();
    SyncNotes notes;
    for (const auto& [table, pathColumn] : blobTables()) {
        const auto rows = connection->query(
            QStringLiteral("SELECT id, content_hash, %1 AS path FROM %2 WHERE blob_status != 'local' AND "
                           "content_hash IS NOT NULL AND deleted_at IS NULL")
                .arg(quotedColumn(pathColumn), quotedSyncedTable(table)));
        for (const SqlRow& row : rows) {
            const QString id = row.text(QStringLiteral("id"));
            const QString hash = row.text(QStringLiteral("content_hash"));
            const QString what = table + QLatin1Char(' ') + id;
            const QString current = insideRoot(row.textOr(QStringLiteral("path"), QString()));
            if (!current.isEmpty() && QFileInfo(current).isFile()) {
                continue;
            }
            if (!isContentHash(hash)) {
                ++report_.invalidHash;
                notes.add(QStringLiteral("File of %1 not fetched: its hash is not a SHA-256").arg(what));
                continue;
            }
            const QString folder = ensureCacheDir();
            const QString target = folder + QLatin1Char('/') + hash;
            if (!QFileInfo(target).isFile()) {
                QByteArray bytes;
                try {
                    bytes = api_.getBlob(hash);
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
                if (sha256OfBytes(bytes) != hash) {
                    ++report_.mismatched;
                    notes.add(
                        QStringLiteral("File of %1 received with other content than its hash").arg(what));
                    continue;
                }
                const QString temporary =
                    folder + QStringLiteral("/.tmp-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
                QFile output(temporary);
                bool written = output.open(QIODevice::WriteOnly) && output.write(bytes) == bytes.size();
                written = output.flush() && written;
                output.close();
                std::error_code code;
                if (written) {
                    std::filesystem::rename(temporary.toStdString(), target.toStdString(), code);
                }
                if (!written || code) {
                    QFile::remove(temporary);
                    notes.flush(logger_);
                    throw StateError(
                        QStringLiteral("The downloaded file could not be stored: %1").arg(target));
                }
            }
            connection->execute(
                QStringLiteral("UPDATE %1 SET %2 = ?, blob_status = 'uploaded', blob_key = ? WHERE id = ?")
                    .arg(quotedSyncedTable(table), quotedColumn(pathColumn)),
                {paths_.store(target), hash, id});
            ++downloaded;
        }
    }
    notes.flush(logger_);
    return downloaded;
}

}  // namespace tobrin
