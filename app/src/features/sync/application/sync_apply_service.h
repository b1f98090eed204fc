#pragma once

#include <QString>

#include <vector>

#include "features/sync/application/sync_engine_support.h"
#include "features/sync/data/sync_lost_field_log.h"
#include "features/sync/domain/sync_dtos.h"

namespace tobrin {

class AppDatabase;
class Clock;
class DatabaseConnection;
class SqlSession;
class SyncApiClient;
class SyncConfigStore;
class Transaction;

// Writes pulled pages into the local tables, each page in short transactions of its own (slices, ended
// when another thread waits for the database or the slice has held it for DatabaseConnection::kSliceHold;
// a page's cursor is stored once its last slice is in): parents before children, rows
// dirty here left alone, local-only columns and columns this device lacks dropped, each change in a
// savepoint of its own (a change that fails is rolled back alone and logged; the page commits). A child
// whose parent is not here yet is kept as a deferred change in the device-local table sync_deferred_rows
// (keyed by table and id) and tried again after every page until its parent arrives, however many pulls that
// takes; a deleted child of a missing parent is not kept. The waiting changes are bounded in size: beyond
// kMaxDeferredBytes the oldest are dropped and logged at the end of a pull. Built for one cycle; blocking.
class SyncApplyService {
  public:
    static constexpr int kPageSize = 500;
    static constexpr qint64 kMaxDeferredBytes = qint64{64} << 20;

    SyncApplyService(AppDatabase& database, const SyncConfigStore& store, const Clock& clock,
                     SyncLogger logger = {});

    // Applies one page, then stores its next cursor. Returns how many of its changes came from elsewhere:
    // not a revision this device already holds (the rows it pushed itself come back with the revision
    // the push stored).
    int applyPull(const PullResponse& response);

    // The pull loop: at most `maxPages` pages from the stored cursor; the number of changes received from
    // elsewhere.
    // A page whose next cursor does not move past the cursor sent while more is announced ends the loop.
    int pullPages(const SyncApiClient& api, int maxPages);

    // The pulled changes written here so far (deferred ones once written), counted by committed slices.
    int written() const { return written_; }
    // True when the last pullPages stopped because the server sent a page that did not move on.
    bool incomplete() const { return incomplete_; }
    // True when the last pullPages received the server's last page.
    bool reachedEnd() const { return reachedEnd_; }

    // From now on a row dirty here that the server changed after the version it was made on (a pulled
    // revision above the row's server_rev) is merged with the server's version as a push conflict is
    // (mergeServerVersion), not left for the push: what data restored from a backup needs, whose unsent
    // changes are older than what the server may hold from this very device. What gave way is recorded
    // (SyncLostFieldLog) and counted here.
    void mergeUnsentRows() { mergeUnsent_ = true; }
    int conflicts() const { return conflicts_; }
    const std::vector<SyncLostField>& lost() const { return lost_; }

    // Deletes every deferred change (with every reset of the cursor).
    static void clearDeferred(SqlSession& session);

  private:
    enum class Applied { written, ignored, deferred };

    // `statements` runs inside `transaction`: the statements of one page are prepared once. `newHere`
    // (when given) is set to whether the change holds a revision of its row that this device did not
    // hold yet (false for a change refused before its row was read).
    Applied applyChange(Transaction& transaction, StatementCache& statements, const QString& table,
                        qint64 serverRev, const Json& data, const QString& now, SyncNotes& notes,
                        bool* newHere = nullptr);
    // Tries the deferred changes again after a page, in slices of their own; `endOfPull` then applies the
    // size bound.
    void retryDeferred(DatabaseConnection& db, const QString& now, bool endOfPull, SyncNotes& notes);
    static void dropOldestDeferredBeyondLimit(Transaction& transaction, SyncNotes& notes);

    AppDatabase& database_;
    const SyncConfigStore& store_;
    const Clock& clock_;
    SyncLogger logger_;
    SyncColumnCache columnCache_;
    bool deferredExist_ = false;
    int written_ = 0;
    bool incomplete_ = false;
    bool reachedEnd_ = false;
    bool mergeUnsent_ = false;
    int conflicts_ = 0;
    std::vector<SyncLostField> lost_;
    int uncommitted_ = 0;  // written inside the transaction that runs
};

}  // namespace tobrin
