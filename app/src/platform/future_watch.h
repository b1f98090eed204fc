#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

#include <exception>
#include <functional>

#include "tobrin/engine/error_hooks.h"

namespace tobrin {

// Hears the end of `future` on the guard's thread, only while the guard still lives: a screen closed
// meanwhile hears nothing. A failure of the future goes to `onError`; without one it is an uncaught
// error of the "zone" hook, as is anything the callbacks throw. Nothing crosses the event loop.
template <typename T>
void whenFinished(QObject* guard, QFuture<T> future, std::function<void(T)> onValue,
                  std::function<void(std::exception_ptr)> onError = {}) {
    auto* watcher = new QFutureWatcher<T>(guard);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, onValue = std::move(onValue), onError = std::move(onError)] {
                         watcher->deleteLater();
                         engine::guardedCall(engine::ErrorSource::Zone, [&] {
                             QFuture<T> done = watcher->future();
                             std::exception_ptr failure;
                             try {
                                 done.waitForFinished();  // rethrows what the work threw
                             } catch (...) {
                                 failure = std::current_exception();
                             }
                             if (failure) {
                                 if (!onError) {
                                     std::rethrow_exception(failure);
                                 }
                                 onError(failure);
                                 return;
                             }
                             if (onValue) {
                                 onValue(done.result());
                             }
                         });
                     });
    watcher->setFuture(std::move(future));
}

inline void whenFinished(QObject* guard, QFuture<void> future, std::function<void()> onDone,
                         std::function<void(std::exception_ptr)> onError = {}) {
    auto* watcher = new QFutureWatcher<void>(guard);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, onDone = std::move(onDone), onError = std::move(onError)] {
                         watcher->deleteLater();
                         engine::guardedCall(engine::ErrorSource::Zone, [&] {
                             std::exception_ptr failure;
                             try {
                                 watcher->future().waitForFinished();
                             } catch (...) {
                                 failure = std::current_exception();
                             }
                             if (failure) {
                                 if (!onError) {
                                     std::rethrow_exception(failure);
                                 }
                                 onError(failure);
                             } else if (onDone) {
                                 onDone();
                             }
                         });
                     });
    watcher->setFuture(std::move(future));
}

}  // namespace tobrin
