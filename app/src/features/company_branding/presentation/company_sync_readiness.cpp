/*
 * Announces the active company first, then starts the readiness check, either unobserved or with
 * its future watched so that the callback follows success and a failure is only logged.
 */
#include "features/company_branding/presentation/company_sync_readiness.h"

#include <QDebug>

#include "core/app_error.h"
#include "features/documents/data/app_repositories.h"
#include "features/sync/application/sync_controller.h"
#include "platform/future_watch.h"

namespace tobrin {

void startSyncReadinessCheck(AppRepositories& repositories, QObject* guard, std::function<void()> afterCheck) {
    repositories.syncController().notifyActiveCompanyChanged();
    // A callback without a guard is not run, as nothing would bound its lifetime.
    if (!afterCheck || guard == nullptr) {
        repositories.syncController().ensureSyncReadyInBackground();
        return;
    }
    whenFinished(guard, repositories.syncController().ensureSyncReady(), std::move(afterCheck),
                 [](std::exception_ptr failure) {
                     qWarning().noquote() << "The sync readiness check failed:" << errorText(failure);
                 });
}

}  // namespace tobrin
