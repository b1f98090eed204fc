/*
 * Deletes the stored files of the given content hashes that no table listed in kFileTables names
 * any more, and returns how many it deleted.
 */
#include "features/sync/peer/data/peer_repository.h"

#include <QFile>

#include "core/database/app_database.h"
#include "core/sync/sync_table_lists.h"
#include "features/sync/application/sync_engine_support.h"
#include "features/documents/data/file_locator.h"
#include "tobrin/shared/sync_tables.h"

namespace tobrin {

int PeerRepository::removeUnnamedFiles(const QStringList& hashes) {
    const FileLocator locator(paths_);
    auto db = database_.instance();
    int removed = 0;
    for (const QString& hash : hashes) {
        const QString file = locator.blobFile(hash);  // empty for a text that is no content hash
        if (file.isEmpty() || !QFile::exists(file)) {
            continue;
        }
        bool named = false;
        // One table that names the hash is enough to keep the file; the || then skips the queries
        // for the remaining tables.
        for (const sync_tables::FileTable& entry : sync_tables::kFileTables) {
            named = named || db->queryOne(QStringLiteral("SELECT 1 AS named FROM %1 WHERE content_hash = ? LIMIT 1")
                                              .arg(quotedSyncedTable(toQString(entry.table))),
                                          {hash})
                                 .has_value();
        }
        // A file that could not be deleted is left out of the count and does not stop the loop.
        if (!named && QFile::remove(paths_.requireInsideRoot(file))) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace tobrin
