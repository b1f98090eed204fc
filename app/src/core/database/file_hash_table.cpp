/*
 * Keeps one hash per path together with the size, modification time and inode it was saved with.
 * find() returns that stamp as stored and compares nothing with the file on disk, so the hash
 * speaks only for a file that still matches the stamp.
 */
#include "core/database/file_hash_table.h"

#include "core/database/app_database.h"

namespace tobrin {

std::optional<FileHashStore::Entry> FileHashTable::find(const QString& storedPath) {
    try {
        if (!database_.isOpen()) {
            return std::nullopt;
        }
        const std::optional<SqlRow> row = database_.instance()->queryOne(
            QStringLiteral("SELECT size, modified_ns, inode, content_hash FROM file_hashes WHERE path = ?"),
            {storedPath});
        if (!row) {
            return std::nullopt;
        }
        return Entry{FileStamp{row->int64(QStringLiteral("size")), row->int64(QStringLiteral("modified_ns")),
                               row->int64(QStringLiteral("inode"))},
                     row->text(QStringLiteral("content_hash"))};
    } catch (...) {
        // A failed query looks the same to the caller as a path with no row.
        return std::nullopt;
    }
}

void FileHashTable::save(const QString& storedPath, const Entry& entry) {
    try {
        if (!database_.isOpen()) {
            return;
        }
        // The upsert replaces stamp and hash in one statement, so a row never pairs a new stamp
        // with an old hash.
        database_.instance()->execute(
            QStringLiteral("INSERT INTO file_hashes (path, size, modified_ns, inode, content_hash) VALUES "
                           "(?, ?, ?, ?, ?) ON CONFLICT(path) DO UPDATE SET size = excluded.size, "
                           "modified_ns = excluded.modified_ns, inode = excluded.inode, "
                           "content_hash = excluded.content_hash"),
            {storedPath, entry.stamp.size, entry.stamp.modifiedNs, entry.stamp.inode, entry.hash});
    } catch (...) {
    }
}

}  // namespace tobrin
