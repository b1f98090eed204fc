#pragma once

#include <QString>

#include <functional>
#include <vector>

#include "features/sync/application/sync_engine_support.h"
#include "features/sync/domain/sync_dtos.h"

namespace tobrin {

class AppDatabase;
class AppPaths;
class Clock;
class SyncApiClient;
class SyncConfigStore;
class SyncMarksRenderer;

// The constant options of one sync cycle.
struct SyncRunOptions {
    bool skipPush = false;
    bool withBlobs = true;  // upload before the pull, download and PDF re-linking after it
    int maxPullPages = 100;

    static SyncRunOptions fullSync() { return {false, true, 100}; }
    static SyncRunOptions beforeApproval() { return {false, true, 0}; }
    static SyncRunOptions afterApproval() { return {true, false, 3}; }
};

struct SyncSummary {
    int pushed = 0;
    int conflicts = 0;
    int pulled = 0;
    int uploaded = 0;
    int downloaded = 0;
    int stuck = 0;
    // Of `stuck`, rows the server keeps for another author: saving them again cannot help.
    int heldForAnotherAuthor = 0;
    // Files that did not arrive or could not be sent in this cycle: wrong bytes, missing on the server,
    // a stalled or failed transfer.
    int failedFiles = 0;
    // The pull stopped before the server's last page (the server sent the same page again).
    bool pullIncomplete = false;
    // The fields of this device that gave way to the server's values (both sides changed them).
    std::vector<SyncLostField> lost;

    // True when the cycle did all it had to: no file failed and the pull reached the end.
    bool complete() const { return failedFiles == 0 && !pullIncomplete; }
};

// What the sync service's provider supplies; an unset function is skipped.
struct SyncHooks {
    std::function<void(const CompanySummary&)> onCompanySelected;
    std::function<void()> afterPullProfile;
    std::function<void()> afterPullLogo;
    // After a cycle's pull wrote rows here (not called when it wrote none), with their number.
    std::function<void(int written)> afterPullWrote;
};

// One sync cycle, its steps strictly one after the other: push of the outbox, upload of files, cleanup
// of foreign documents, pull and apply, the after-pull steps, download of files, PDF re-linking and
// marks, the count of stuck entries. A failure of a step ends the cycle with it; what earlier steps
// committed stays. The after-pull steps' failures are logged and ignored. On data just restored from a
// backup (SyncConfigStore::restoredFromBackup) a pull that merges the unsent rows comes before the push,
// and the push waits until such a pull has reached the end.
class SyncCycle {
  public:
    using UploadProgress = std::function<void(int processed, int total)>;

    SyncCycle(AppDatabase& database, SyncConfigStore& config, const AppPaths& paths, const Clock& clock,
              SyncMarksRenderer& marks, SyncLogger logger);

    SyncSummary run(const SyncApiClient& client, const SyncRunOptions& options, const SyncHooks& hooks,
                    const UploadProgress& onUploadProgress);

  private:
    // Whether a company profile that was never sent waits to be sent.
    bool unsentCompanyWaits() const;
    AppDatabase& database_;
    SyncConfigStore& config_;
    const AppPaths& paths_;
    const Clock& clock_;
    SyncMarksRenderer& marks_;
    SyncLogger logger_;
};

}  // namespace tobrin
