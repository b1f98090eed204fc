#include "features/company_branding/presentation/company_sync_readiness.h"

#include "features/documents/data/app_repositories.h"
#include "features/sync/application/sync_controller.h"

namespace tobrin {

void startSyncReadinessCheck(AppRepositories& repositories) {
    repositories.syncController().notifyActiveCompanyChanged();
    repositories.syncController().ensureSyncReadyInBackground();
}

}  // namespace tobrin
