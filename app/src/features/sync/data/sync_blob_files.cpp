/*
 * Decides whether a file in the shared blob folder is still needed and deletes it when it is not.
 * Both functions first turn the stored path into a normalized absolute one and turn away whatever
 * lies outside that folder. The removal then asks the usage check before it touches the disk. That
 * check only reads the database, looking for live rows by path first and by content hash after
 * that.
 */
#include "features/sync/data/sync_blob_files.h"

#include "core/database/app_database.h"
#include "core/database/database_schema.h"
#include "core/storage/app_paths.h"
#include "features/documents/data/file_locator.h"

#include <QDebug>
#include <QFileInfo>

namespace tobrin {

bool isSharedBlobFileInUse(AppDatabase& database, const AppPaths& paths,
                           const std::optional<QString>& storedPath, const QString& exceptRowId) {
    if (!storedPath || storedPath->isEmpty() || !paths.hasRoot()) {
        return false;
    }
    const QString absolute = AppPaths::normalize(paths.resolve(*storedPath));
    const QString folder = FileLocator(paths).blobFolder();
    if (absolute.isEmpty() || !AppPaths::isInside(absolute, folder)) {
        return false;
    }
    const QString stored = paths.store(absolute);
    // ?1 is the path in the form AppPaths::store gives and ?2 the absolute one, so a row counts
    // whichever of the two it holds. ?3 leaves out the same id in each of the four tables.
    static const char* const queries[] = {
        "SELECT 1 FROM document_photos WHERE deleted_at IS NULL AND id IS NOT ?3 AND (original_path IN (?1, "
        "?2) OR optimized_path "
        "IN (?1, ?2) OR annotated_path IN (?1, ?2)) LIMIT 1",
        "SELECT 1 FROM signatures WHERE deleted_at IS NULL AND id IS NOT ?3 AND signature_image_path IN (?1, "
        "?2) LIMIT 1",
        "SELECT 1 FROM generated_files WHERE deleted_at IS NULL AND id IS NOT ?3 AND file_path IN (?1, ?2) "
        "LIMIT 1",
        "SELECT 1 FROM documents WHERE deleted_at IS NULL AND id IS NOT ?3 AND pdf_path IN (?1, ?2) LIMIT 1",
    };
    // The locator finds a received file by its content hash, whatever path a row stores.
    const QString hash = QFileInfo(absolute).fileName();
    const QString except = exceptRowId.isNull() ? QStringLiteral("") : exceptRowId;
    return database.instance()->withLease([&](SqlSession& session) {
        for (const char* sql : queries) {
            if (session.queryOne(QString::fromLatin1(sql), {stored, absolute, except})) {
                return true;
            }
        }
        // A table name cannot be bound in SQL, so it goes in quoted through %1 while the hash and
        // the id stay bound. The id to leave out is ?2 here, not ?3 as above, because only two
        // values are passed.
        for (const QString& table : DatabaseSchema::blobTables()) {
            if (session.queryOne(
                    QStringLiteral("SELECT 1 FROM %1 WHERE deleted_at IS NULL AND id IS NOT ?2 AND "
                                   "content_hash = ?1 LIMIT 1")
                        .arg(DatabaseSchema::quoted(table)),
                    {hash, except})) {
                return true;
            }
        }
        return false;
    });
}

bool removeBlobFileIfUnused(AppDatabase& database, const AppPaths& paths,
                            const std::optional<QString>& storedPath, const QString& exceptRowId) {
    if (!storedPath || storedPath->isEmpty() || !paths.hasRoot()) {
        return false;
    }
    const QString absolute = AppPaths::normalize(paths.resolve(*storedPath));
    if (absolute.isEmpty() || !AppPaths::isInside(absolute, FileLocator(paths).blobFolder())) {
        return false;
    }
    if (isSharedBlobFileInUse(database, paths, storedPath, exceptRowId)) {
        return true;
    }
    // A failed removal is only logged and the answer stays true, so the caller does not start its
    // own delete on a shared file. A file that is already gone ends the same way.
    try {
        if (QFileInfo(absolute).isFile()) {
            paths.removeFile(absolute);
        }
    } catch (const std::exception& error) {
        qWarning().noquote() << "A downloaded file stays:" << QString::fromUtf8(error.what());
    }
    return true;
}

}  // namespace tobrin
