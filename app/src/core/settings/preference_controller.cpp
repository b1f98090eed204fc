/*
 * Moves preference loads and writes onto the serial queue and brings load results back to the
 * controller's thread, where the flags are changed.
 */
#include "core/settings/preference_controller.h"

#include "core/settings/app_preferences_repository.h"
#include "tobrin/engine/error_hooks.h"

namespace tobrin {

PreferenceController::PreferenceController(AppPreferencesRepository* repository, QObject* parent)
    : QObject(parent), repository_(repository) {}

void PreferenceController::waitForIdle() {
    // Waits for the queue only: a finished load is applied by a queued event, so the state changes
    // once this object's thread handles it.
    queue_.waitForIdle();
}

void PreferenceController::finishLoad(const std::function<void()>& apply) {
    if (apply && !changedByUser_) {
        engine::guardedCall(engine::ErrorSource::Zone, apply);
    }
    loaded_ = true;
    emit loaded();
}

void PreferenceController::startPersist(std::function<void(AppPreferencesRepository&)> write) {
    changedByUser_ = true;
    if (repository_ == nullptr) {
        return;
    }
    queue_.post([this, write = std::move(write)] {
        try {
            write(*repository_);
        } catch (...) {
            // the new state stays on screen for this run
        }
    });
}

}  // namespace tobrin
