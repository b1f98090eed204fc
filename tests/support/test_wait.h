#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFuture>
#include <QFutureWatcher>
#include <QThread>

#include <functional>

namespace tobrin::test {

// Runs the event loop until `done` holds or `timeoutMs` passed (a bound, not a measurement).
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::yieldCurrentThread();
    }
    return true;
}

template <typename T>
bool waitForFuture(const QFuture<T>& future, int timeoutMs = 10000) {
    return waitUntil([&] { return future.isFinished(); }, timeoutMs);
}

// Until every future that `owner` watches (its QFutureWatcher children, gone once their answer is handled)
// has been handled: for a step whose right outcome is that nothing visible happens.
inline bool waitUntilAnswered(const QObject* owner, int timeoutMs = 10000) {
    return waitUntil(
        [owner] {
            return owner->findChildren<QFutureWatcherBase*>(Qt::FindDirectChildrenOnly).isEmpty();
        },
        timeoutMs);
}

}  // namespace tobrin::test
