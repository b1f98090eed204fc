#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

#include "core/app_error.h"
#include "tobrin/engine/error_hooks.h"

namespace tobrin {

// Long work (database open, PDF, imports, exports, network) runs here, off the UI thread, and its
// outcome comes back on the guard's thread, only while the guard still lives: a closed screen never
// hears of work it started. What the work throws goes to `onError`, or, when there is none, to the
// "zone" hook as an uncaught error; so does anything the callbacks throw.
class BackgroundTask {
public:
    template <typename T>
    static void run(QObject* guard, std::function<T()> work, std::function<void(T)> onDone,
                    std::function<void(std::exception_ptr)> onError = {});

    static void run(QObject* guard, std::function<void()> work, std::function<void()> onDone,
                    std::function<void(std::exception_ptr)> onError = {});

    // The pool the tasks run on (shared by the whole process).
    static QThreadPool* pool();

private:
    template <typename T>
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
};

// Work that nobody waits for but that must land in order (settings writes, log rows): one worker
// thread, first in first out. The destructor waits for what was posted.
class SerialTaskQueue {
public:
    SerialTaskQueue();
    ~SerialTaskQueue();

    SerialTaskQueue(const SerialTaskQueue&) = delete;
    SerialTaskQueue& operator=(const SerialTaskQueue&) = delete;

    void post(std::function<void()> task);
    // Blocks until every posted task has run.
    void waitForIdle();

private:
    QThreadPool pool_;
};

template <typename T>
void BackgroundTask::run(QObject* guard, std::function<T()> work, std::function<void(T)> onDone,
                         std::function<void(std::exception_ptr)> onError) {
    static_assert(std::is_copy_constructible_v<T>, "a background result must be copyable");
    if (guard == nullptr) {
        throw ArgumentError("A background task needs a guard");
    }
    using Result = Outcome<T>;
    auto* watcher = new QFutureWatcher<Result>(guard);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, onDone = std::move(onDone), onError = std::move(onError)] {
                         Result outcome = watcher->result();
                         watcher->deleteLater();
                         engine::guardedCall(engine::ErrorSource::Zone, [&] {
                             if (outcome.error) {
                                 if (!onError) {
                                     std::rethrow_exception(outcome.error);
                                 }
                                 onError(outcome.error);
                             } else if (onDone) {
                                 onDone(std::move(*outcome.value));
                             }
                         });
                     });
    watcher->setFuture(QtConcurrent::run(pool(), [work = std::move(work)]() -> Result {
        try {
            return Result{work(), nullptr};
        } catch (...) {
            return Result{std::nullopt, std::current_exception()};
        }
    }));
}

}  // namespace tobrin
