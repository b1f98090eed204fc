/*
 * Builds the error for unsent work that exceeds a set's limit, stores what SetAsideWork works
 * with, and names the folder the sets live in.
 */
#include "features/sync/application/set_aside_work.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <functional>
#include <iterator>

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/database/database_connection.h"
#include "core/database/lease_slices.h"
#include "core/database/write_turns.h"
#include "core/json/json_text.h"
#include "core/storage/app_paths.h"
#include "core/sync/change_recorder.h"
#include "core/time/clock.h"
#include "features/documents/data/document_folders.h"
#include "features/documents/data/file_locator.h"
#include "features/documents/data/photo_storage_service.h"
#include "features/sync/application/device_owner.h"
#include "features/sync/application/set_aside_bring_back.h"
#include "features/sync/application/sync_engine_support.h"
#include "features/sync/data/row_codec.h"
#include "features/sync/domain/synced_tables.h"
#include "features/sync/peer/domain/peer_protocol.h"
#include "features/sync/application/set_aside_set_file.h"

namespace tobrin {

using namespace set_aside_parts;

// The base class is initialised before owner_, so the message is built while owner still holds its
// text, and only then is owner moved into the member. The byte count is kept nowhere but in the
// message. The limit is divided down to whole MiB, so 256 * 1024 * 1024 bytes reads as 256.
SetAsideWorkTooLarge::SetAsideWorkTooLarge(QString owner, int rows, qint64 bytes)
    : StateError(QStringLiteral("The unsent work of %1 is too large to set aside (%2 rows, %3 bytes; a set "
                                "holds at most %4 MiB): that account must sign in on this device and sync it")
                     .arg(owner)
                     .arg(rows)
                     .arg(bytes)
                     .arg(SetAsideWork::kMaxSetBytes / (1024 * 1024))),
      owner_(std::move(owner)),
      rows_(rows) {}

// The database, paths and clock are held by reference, so they must outlive this object; the
// callback is moved in and owned.
SetAsideWork::SetAsideWork(AppDatabase& database, const AppPaths& paths, const Clock& clock,
                           std::function<void()> afterSlice, int bringBackRows)
    : database_(database),
      paths_(paths),
      clock_(clock),
      afterSlice_(std::move(afterSlice)),
      bringBackRows_(bringBackRows) {}

QString SetAsideWork::folder() const {
    return paths_.pathIn({kFolder});
}

}  // namespace tobrin
