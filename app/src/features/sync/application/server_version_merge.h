#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "features/sync/application/sync_engine_support.h"
#include "features/sync/data/row_codec.h"
#include "features/sync/data/sync_lost_field_log.h"
#include "features/sync/domain/row_merge.h"

namespace tobrin {

class Clock;
class Transaction;

// What merging the server's version of a row into this device's unsent row came to.
struct ServerVersionMerge {
    int conflicts = 0;                // 1 when a value of this device gave way
    std::vector<SyncLostField> lost;  // the values that gave way, with the value this device held
    bool keptLocal = false;           // the merged row keeps changes of this device's: it goes out again
    std::optional<QString> refused;   // why the merged row could not be written (nothing was)
};

// Merges the server's version `server` of a row (revision `serverRev`, server-written numbers adopted)
// into this device's row `local`, which holds changes the server has not taken. The merge is column by
// column against the version the local row was made on: its base at its own server_rev (a row the server
// never had from this device against the version exchanged with another device, kept as revision 0).
// What only this device changed stays, what only the server changed is taken, and where both changed a
// field the server's value wins and the field is named with the value that gave way. A deletion that
// meets a change is settled as the merge says; a row or document this device deleted comes back with the
// change that cancels the deletion. The merged row is written as received (writeReceivedRow), the server's
// version becomes its base, and its outbox entry is queued again against `serverRev` when it keeps local
// changes, else dropped. A review approval the merged document carries does not cover content only this
// device changed: it is taken away (the row then goes out again).
ServerVersionMerge mergeServerVersion(Transaction& transaction, StatementCache& statements,
                                      SyncColumnCache& columnCache, const Clock& clock, const QString& table,
                                      const QString& id, const LocalRowValues& server, qint64 serverRev,
                                      const std::optional<RowImage>& local, const QString& now);

}  // namespace tobrin
