#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "features/sync/application/sync_row_base.h"

namespace tobrin {

class ChangeRecorder;
class SqlSession;
class Transaction;

// One row of a set of set-aside work as it comes back: the whole row as it was set aside, the operation
// that waited ("upsert", "delete", or "" for a row of a set-aside document that did not wait), and the
// version its change started from (the row's base on the device that set it aside), when the set kept
// one.
struct SetAsideRow {
    QString table;
    QString id;
    QString operation;
    LocalRowValues row;
    std::optional<RowBaseVersion> base;
};

// What merging the rows of a set took from it: the fields and deletions to name, and the deletions of
// the set that a newer version undid (each settled once every row is in).
struct SetAsideMerges {
    std::vector<SyncLostField> lost;
    std::vector<std::pair<QString, SqlValue>> documentsKept;  // a document the set deleted, when it did
    QStringList documentsOfRowsKept;                          // the documents of other rows the set deleted
};

// Brings one row of a set back inside the bring-back's transaction, as a sync meets this device's change
// with a newer version. A row this device does not hold is written as it was (its base kept as the row's
// base when none is held, so that the sync that sends it merges against it). A waiting row this device
// holds (a newer version pulled since, or one edited here since) is merged column by column against the
// set's base: what only the set changed is kept and queued to be sent, what only the other version
// changed stays, and a field both changed keeps the other version's text while the set's text is named
// in `merges` (with the text) as a sync names it. The row's files follow the version whose content the row
// keeps. A row of a document that did not wait and is here already stays as it is. Returns true when the
// row was written; StateError when it cannot be.
bool bringBackRow(Transaction& transaction, StatementCache& statements, SyncColumnCache& columns,
                  const ChangeRecorder& recorder, const SetAsideRow& item, SetAsideMerges& merges);

// True when this device holds the row of a set with what the set holds of it: a row of a set-aside
// document that did not wait is here; a waiting row is here when each value its change made (each
// column the set's row holds other than its base, every column when it kept none; bookkeeping, files and
// what only the server writes aside) is here, or was changed again later than the set's change from
// something other than its base. A row brought back already (and edited or sent since), or one whose set
// was written but never took it out, is here; a version pulled since that lacks the change is not.
bool setRowIsHere(StatementCache& statements, const SetAsideRow& item);

// Once every row of a set is in: a document whose deletion a newer version undid lives with the rows the
// set deleted with it, and a row whose deletion was undone brings its document back to life, as a sync
// does; each is queued to be sent.
void settleUndoneDeletions(Transaction& transaction, SyncColumnCache& columns, const ChangeRecorder& recorder,
                           const SetAsideMerges& merges);

// The sets brought back, kept in the device-local settings by the name of the set's file with a hash of its
// content, recorded in the bring-back's own transaction: a set recorded there is not offered again, and its
// file and folder (copies of what came back) are removed once it is done.
namespace brought_back {

// The SHA-256 of the file as hex; empty when it cannot be read.
QString contentHash(const QString& file);
// True when the set of `file` was brought back: its name is recorded with `hash`, the hash of what it
// holds (contentHash, read beforehand outside the lease).
bool recorded(SqlSession& session, const QString& file, const QString& hash);
void record(SqlSession& session, const QString& file, const QString& hash, const QString& now);
// The file names of the sets recorded as brought back, with their hashes.
std::vector<std::pair<QString, QString>> all(SqlSession& session);
void forget(SqlSession& session, const QString& fileName);

}  // namespace brought_back

}  // namespace tobrin
