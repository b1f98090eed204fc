#pragma once

#include "features/sync/domain/sync_mode.h"

namespace tobrin {

// What may start an automatic sync. Never stored.
enum class SyncTrigger { appResume, networkRegained, documentCompleted, intervalTimer };

// Whether an automatic trigger may sync, from the stored mode and the connectivity: never in manual
// mode or offline; the interval timer only in interval mode; Wi-Fi-only mode only over Wi-Fi or
// Ethernet.
class AutoSyncPolicy {
  public:
    static bool shouldSync(bool online, bool wifi, SyncMode mode, SyncTrigger trigger);
};

}  // namespace tobrin
