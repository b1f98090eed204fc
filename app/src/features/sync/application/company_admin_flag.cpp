/*
 * Runs the stored admin check as a background task and brings success and failure together in one
 * callback, which may be empty.
 */
#include "features/sync/application/company_admin_flag.h"

#include <QDebug>

#include "core/app_error.h"
#include "features/sync/data/sync_config_store.h"
#include "platform/background_task.h"

namespace tobrin {

void readCompanyAdminFlag(QObject* guard, const SyncConfigStore& store, std::function<void(bool)> onAnswer) {
    // The task holds this bare pointer, so the store has to outlive the read.
    const SyncConfigStore* source = &store;
    BackgroundTask::run<bool>(
        guard, [source] { return source->isAdmin(); },
        [onAnswer](bool admin) {
            if (onAnswer) {
                onAnswer(admin);
            }
        },
        [onAnswer](std::exception_ptr error) {
            // Logged even when no callback was given.
            qWarning().noquote() << "The company administrator flag could not be read:" << errorText(error);
            if (onAnswer) {
                onAnswer(false);
            }
        });
}

}  // namespace tobrin
