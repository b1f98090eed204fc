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

namespace set_aside_parts {

// The rows of a set as they come back.
SetAsideRow rowOfItem(const Item& item) {
    return SetAsideRow{item.table, item.id, item.operation, *item.row, item.base};
}

// True when every row of the set is here with what the set holds of it (setRowIsHere): its work is in
// the database already (a set written but never committed, or one brought back before a backup of it
// was restored). Read a slice of rows per lease, each ended once another thread waits or after a slice's
// time.
bool allRowsHere(DatabaseConnection& connection, const ReadSet& set) {
    constexpr int kRowsPerLease = 200;
    size_t next = 0;
    while (next < set.items.size()) {
        const bool here = connection.withLease([&](SqlSession& session) {
            StatementCache statements(session);
            for (int rows = 0; next < set.items.size(); ++rows) {
                if (rows > 0 && (rows >= kRowsPerLease || connection.sliceDue())) {
                    break;
                }
                const Item& item = set.items[next++];
                if (item.row && !setRowIsHere(statements, rowOfItem(item))) {
                    return false;
                }
            }
            return true;
        });
        if (!here) {
            return false;
        }
    }
    return true;
}

namespace {

std::optional<qint64> revisionIn(const SqlValue& value) {
    return value.isInteger() ? std::optional<qint64>(value.toInt64()) : std::nullopt;
}

std::optional<qint64> serverRevisionOf(const std::vector<std::pair<QString, SqlValue>>& row) {
    for (const auto& [column, value] : row) {
        if (column == QLatin1String("server_rev")) {
            return revisionIn(value);
        }
    }
    return std::nullopt;
}

std::optional<qint64> serverRevisionOf(const RowImage& row) {
    return revisionIn(row.value(QStringLiteral("server_rev")));
}

}  // namespace

bool anyRowOut(DatabaseConnection& connection, const ReadSet& set) {
    constexpr int kRowsPerLease = 200;
    size_t next = 0;
    while (next < set.items.size()) {
        const bool out = connection.withLease([&](SqlSession& session) {
            StatementCache statements(session);
            for (int rows = 0; next < set.items.size(); ++rows) {
                if (rows > 0 && (rows >= kRowsPerLease || connection.sliceDue())) {
                    break;
                }
                const Item& item = set.items[next++];
                if (!item.row) {
                    continue;
                }
                const std::optional<RowImage> here = localRowImage(statements, item.table, item.id);
                if (!here) {
                    return true;
                }
                // A waiting row here in the same version of the server's as the set's copy is this device's
                // own row, which never left or came back: the set's change is in it, or was edited since.
                // In another version (a pull, a peer, or this device's own sending since), the set's change
                // is here only when its values are (setRowIsHere).
                if (!item.operation.isEmpty() && serverRevisionOf(*item.row) != serverRevisionOf(*here) &&
                    !setRowIsHere(statements, rowOfItem(item))) {
                    return true;
                }
            }
            return false;
        });
        if (out) {
            return true;
        }
    }
    return false;
}

}  // namespace set_aside_parts

std::vector<SetAsideSet> SetAsideWork::setsOf(const QString& owner, const std::optional<QString>& org) const {
    std::vector<SetAsideSet> sets;
    const QString setAsideFolder = folder();
    if (!QFileInfo(setAsideFolder).isDir()) {
        return sets;
    }
    const QStringList names = QDir(setAsideFolder)
                                  .entryList({kFilePrefix + safeOwner(owner) + QStringLiteral("_*.json")},
                                             QDir::Files | QDir::NoSymLinks, QDir::Name);
    auto connection = database_.instance();
    const ColumnsOf columns = columnsByLease(*connection);
    for (const QString& name : names) {
        SetAsideSet set;
        set.file = setAsideFolder + QLatin1Char('/') + name;
        set.owner = owner;
        try {
            // Read outside the lease: a large set never holds the database.
            const QString hash = brought_back::contentHash(set.file);
            if (connection->withLease(
                    [&](SqlSession& session) { return brought_back::recorded(session, set.file, hash); })) {
                continue;  // brought back: what is left of it goes with the next bring-back
            }
            const ReadSet read = readSet(columns, paths_, setAsideFolder, set.file);
            if (read.owner != owner || (read.org && org && *read.org != *org)) {
                continue;
            }
            if (!anyRowOut(*connection, read)) {
                // Every row of it is here (a set written but never taken out, or one brought back before a
                // backup of it was restored): nothing to bring back, whatever was written here since.
                continue;
            }
            set.setAt = read.setAt;
            set.rows = read.waiting;
        } catch (const std::exception& error) {
            set.problem = errorText(error);
        }
        sets.push_back(set);
    }
    return sets;
}

}  // namespace tobrin
