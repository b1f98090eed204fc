#include "features/company_branding/presentation/company_sync_readiness.h"

namespace tobrin {

void startSyncReadinessCheck(AppRepositories& /*repositories*/) {
    // SyncController::ensureSyncReady starts here, not awaited and with its failure ignored, once the
    // sync controller is part of the registry; until then there is nothing to start.
}

}  // namespace tobrin
