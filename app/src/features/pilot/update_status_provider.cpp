/*
 * Runs the update check in the background and holds its one result for later readers. The first
 * read() and a later invalidate() both go through start(), and either outcome of the task ends in
 * the same finish step. That step stores a status or an error and leaves the other empty.
 */
#include "features/pilot/update_status_provider.h"

#include "core/app_error.h"
#include "platform/background_task.h"

namespace tobrin {

UpdateStatusProvider::UpdateStatusProvider(const UpdateChecker& checker, QObject* parent)
    : QObject(parent), checker_(checker) {}

void UpdateStatusProvider::read() {
    if (read_) {
        return;
    }
    read_ = true;
    start();
}

void UpdateStatusProvider::invalidate() {
    if (!read_) {
        return;  // nothing was read, so nothing is kept
    }
    if (loading_) {
        again_ = true;
        return;
    }
    start();
}

void UpdateStatusProvider::start() {
    loading_ = true;
    again_ = false;
    emit changed();
    const UpdateChecker* checker = &checker_;
    const auto finish = [this](std::optional<UpdateStatus> status, std::optional<QString> error) {
        loading_ = false;
        ++completed_;
        // The stale result is counted but not stored; start() sets loading_ again before the
        // watchers are told.
        if (again_) {
            start();
            return;
        }
        status_ = std::move(status);
        error_ = std::move(error);
        emit changed();
    };
    BackgroundTask::run<UpdateStatus>(
        this, [checker] { return checker->check(); },
        [finish](UpdateStatus status) { finish(std::move(status), std::nullopt); },
        [finish](std::exception_ptr failure) { finish(std::nullopt, errorText(failure)); });
}

}  // namespace tobrin
