/*
 * Supplies the process-wide pool and adapts work without a result to the header's template by
 * returning a dummy `true`; the serial queue takes its order from a pool limited to one thread.
 */
#include "platform/background_task.h"

#include <QThread>

namespace tobrin {

QThreadPool* BackgroundTask::pool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        // At least two threads, so with an ideal count of 1 a single long task does not hold up
        // the others.
        p->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        return p;
    }();
    return pool;
}

void BackgroundTask::run(QObject* guard, std::function<void()> work, std::function<void()> onDone,
                         std::function<void(std::exception_ptr)> onError) {
    run<bool>(
        guard,
        [work = std::move(work)] {
            work();
            return true;
        },
        [onDone = std::move(onDone)](bool) {
            if (onDone) {
                onDone();
            }
        },
        std::move(onError));
}

SerialTaskQueue::SerialTaskQueue() {
    pool_.setMaxThreadCount(1);
    pool_.setExpiryTimeout(-1);
}

SerialTaskQueue::~SerialTaskQueue() { pool_.waitForDone(); }

void SerialTaskQueue::post(std::function<void()> task) {
    pool_.start([task = std::move(task)] { engine::guardedCall(engine::ErrorSource::Zone, task); });
}

void SerialTaskQueue::waitForIdle() { pool_.waitForDone(); }

}  // namespace tobrin
