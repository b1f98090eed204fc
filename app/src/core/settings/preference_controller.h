#pragma once

#include <QObject>

#include <functional>

#include "platform/background_task.h"

namespace tobrin {

class AppPreferencesRepository;

// The common part of the theme and locale controllers: the state starts at a default, the stored value
// is loaded once in the background, and every change is shown at once and written in the background.
// Loads and writes go through one serial queue, so writes land in the order they were made ("dark" then
// "light" leaves "light"), and no call waits for the database. Errors are swallowed: a failed load keeps
// the state, a failed write keeps the new state for this run only.
class PreferenceController : public QObject {
    Q_OBJECT
  public:
    // Blocks until the load and every write made so far have run (shutdown and tests).
    void waitForIdle();
    // True once the stored value was read (or failed to be read) and applied.
    bool isLoaded() const { return loaded_; }

  signals:
    void loaded();

  protected:
    // `repository` may be null: the controller then keeps its state and writes nothing.
    PreferenceController(AppPreferencesRepository* repository, QObject* parent);

    // Reads on the queue; `apply` runs on this object's thread with what `read` returned, unless the
    // user changes the state in the meantime (the newer choice wins over the stored one). A load started
    // later (the stored value was replaced) wins over the choices made before it.
    template <typename T>
    void startLoad(std::function<T(AppPreferencesRepository&)> read, std::function<void(T)> apply);
    // Writes on the queue; marks the state as the user's choice.
    void startPersist(std::function<void(AppPreferencesRepository&)> write);

  private:
    void finishLoad(const std::function<void()>& apply);

    AppPreferencesRepository* repository_;
    bool changedByUser_ = false;
    bool loaded_ = false;
    SerialTaskQueue queue_;  // last: destroyed first, waiting for what was posted
};

template <typename T>
void PreferenceController::startLoad(std::function<T(AppPreferencesRepository&)> read,
                                     std::function<void(T)> apply) {
    changedByUser_ = false;
    if (repository_ == nullptr) {
        finishLoad({});
        return;
    }
    queue_.post([this, read = std::move(read), apply = std::move(apply)] {
        std::function<void()> applyOnUi;
        try {
            T value = read(*repository_);
            applyOnUi = [apply, value] { apply(value); };
        } catch (...) {
            // the state stays at its default
        }
        QMetaObject::invokeMethod(
            this, [this, applyOnUi] { finishLoad(applyOnUi); }, Qt::QueuedConnection);
    });
}

}  // namespace tobrin
