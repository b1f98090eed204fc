/*
 * Each check can only refuse, and what passes them all may sync: in interval mode an app resume
 * syncs too, not just the timer.
 */
#include "features/sync/domain/auto_sync_policy.h"

namespace tobrin {

bool AutoSyncPolicy::shouldSync(bool online, bool wifi, SyncMode mode, SyncTrigger trigger) {
    if (mode == SyncMode::manual) {
        return false;
    }
    if (!online) {
        return false;
    }
    if (trigger == SyncTrigger::intervalTimer && mode != SyncMode::interval) {
        return false;
    }
    if (mode == SyncMode::wifiOnly && !wifi) {
        return false;
    }
    return true;
}

}  // namespace tobrin
