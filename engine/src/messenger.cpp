/*
 * Carries method calls and events between code that knows a channel's name and the handler
 * registered for it. A call looks up the handler under the mutex, queues it to the messenger's
 * thread and gives the caller a future at once; the handler answers through a MethodResponder,
 * whose copies share one State holding the promise. The first answer completes the future, and a
 * State dropped without one answers with an error. MessageChannel is a thin front that fills in
 * the channel name.
 */
#include "tobrin/engine/messenger.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QMetaObject>
#include <QMutexLocker>
#include <QPromise>
#include <QThread>

#include <atomic>

#include "tobrin/engine/error_hooks.h"

namespace tobrin::engine {

ChannelReply ChannelReply::success(QVariant value) {
    ChannelReply reply;
    reply.kind = Kind::Success;
    reply.value = std::move(value);
    return reply;
}

ChannelReply ChannelReply::error(QString code, QString message, QVariant details) {
    ChannelReply reply;
    reply.kind = Kind::Error;
    reply.errorCode = std::move(code);
    reply.errorMessage = std::move(message);
    reply.errorDetails = std::move(details);
    return reply;
}

ChannelReply ChannelReply::unknownMethod(const QString& channel, const QString& method) {
    ChannelReply reply;
    reply.kind = Kind::UnknownMethod;
    reply.errorCode = QStringLiteral("unknown_method");
    // The two-argument arg() fills %1 with the method and %2 with the channel in a single pass:
    // method "b" on channel "a" gives "The channel a has no method b", and a percent sign inside
    // either name is not expanded.
    reply.errorMessage = QStringLiteral("The channel %2 has no method %1").arg(method, channel);
    return reply;
}

// Shared by the responder copies and the queued call, so it lives until the last of them is gone.
struct MethodResponder::State {
    QString channel;
    QString method;
    QPromise<ChannelReply> promise;
    std::atomic<bool> answered{false};

    // The atomic exchange lets one caller through, even when two threads answer together; later
    // answers are dropped and get false. The result has to be added before finish(), since a
    // finished promise takes no more results.
    bool answer(ChannelReply reply) {
        bool expected = false;
        if (!answered.compare_exchange_strong(expected, true)) {
            return false;
        }
        promise.addResult(std::move(reply));
        promise.finish();
        return true;
    }

    // Runs when the last responder copy goes away. A handler that forgets to answer, or a queued
    // call discarded before it ran, thus still completes the future with "no_reply".
    ~State() {
        if (!answered.load()) {
            answer(ChannelReply::error(QStringLiteral("no_reply"),
                                       QStringLiteral("The handler of %1 did not answer %2").arg(channel, method)));
        }
    }
};

MethodResponder::MethodResponder(std::shared_ptr<State> state) : state_(std::move(state)) {}

void MethodResponder::success(QVariant value) const { reply(ChannelReply::success(std::move(value))); }

void MethodResponder::error(QString code, QString message, QVariant details) const {
    reply(ChannelReply::error(std::move(code), std::move(message), std::move(details)));
}

void MethodResponder::unknownMethod() const {
    reply(ChannelReply::unknownMethod(state_->channel, state_->method));
}

void MethodResponder::reply(ChannelReply reply) const { state_->answer(std::move(reply)); }

bool MethodResponder::answered() const { return state_->answered.load(); }

Messenger::Messenger(QObject* parent) : QObject(parent) {
    qRegisterMetaType<ChannelReply>();
}

Messenger::~Messenger() = default;

// Created on first use and kept for the life of the process. If another thread gets here first,
// the object is moved to the application's thread, because queued handlers and events run on the
// thread the messenger belongs to.
Messenger& Messenger::instance() {
    static Messenger* messenger = [] {
        auto* m = new Messenger();
        if (QCoreApplication::instance() != nullptr) {
            m->moveToThread(QCoreApplication::instance()->thread());
        }
        return m;
    }();
    return *messenger;
}

// A channel has one handler: a second registration replaces the first, and an empty handler
// removes it. Calls already queued hold their own shared pointer and still run the handler they
// found.
void Messenger::setMethodHandler(const QString& channel, MethodHandler handler) {
    QMutexLocker lock(&mutex_);
    if (handler) {
        handlers_.insert(channel, std::make_shared<MethodHandler>(std::move(handler)));
    } else {
        handlers_.remove(channel);
    }
}

bool Messenger::hasHandler(const QString& channel) const {
    QMutexLocker lock(&mutex_);
    return handlers_.contains(channel);
}

// May be called from any thread. The handler runs later from the messenger's event loop, even for
// a caller on that same thread, so blocking that thread on the future would keep the answer from
// arriving.
QFuture<ChannelReply> Messenger::invokeMethod(const QString& channel, const QString& method,
                                              const QVariant& arguments) {
    auto state = std::make_shared<MethodResponder::State>();
    state->channel = channel;
    state->method = method;
    state->promise.start();
    QFuture<ChannelReply> future = state->promise.future();

    std::shared_ptr<MethodHandler> handler;
    {
        // The lock covers the lookup alone, so a handler can itself register handlers or make
        // calls without deadlocking on the mutex.
        QMutexLocker lock(&mutex_);
        handler = handlers_.value(channel);
    }
    if (!handler) {
        state->answer(ChannelReply::error(QStringLiteral("channel_not_found"),
                                          QStringLiteral("No handler is registered for channel %1").arg(channel)));
        return future;
    }

    QMetaObject::invokeMethod(
        this,
        [handler, state, method, arguments] {
            const MethodResponder responder(state);
            const bool ran = guardedCall(ErrorSource::Platform, [&] { (*handler)(method, arguments, responder); });
            // If the handler had already answered before it failed, this error is ignored and the
            // first answer stands.
            if (!ran) {
                responder.error(QStringLiteral("handler_failed"),
                                QStringLiteral("The handler of %1 failed on %2").arg(state->channel, method));
            }
        },
        Qt::QueuedConnection);
    return future;
}

// With a null context the call is still made but the callback is dropped. Otherwise call it on the
// context's thread, as the watcher becomes the context's child; destroying the context first
// cancels the callback.
void Messenger::invokeMethod(const QString& channel, const QString& method, const QVariant& arguments,
                             QObject* context, std::function<void(const ChannelReply&)> callback) {
    QFuture<ChannelReply> future = invokeMethod(channel, method, arguments);
    if (context == nullptr) {
        return;
    }
    // The signal is connected before setFuture() so that a future already finished, as for an
    // unknown channel, is still reported.
    auto* watcher = new QFutureWatcher<ChannelReply>(context);
    QObject::connect(watcher, &QFutureWatcher<ChannelReply>::finished, watcher,
                     [watcher, callback = std::move(callback)] {
                         const ChannelReply reply = watcher->future().resultCount() > 0
                                                        ? watcher->result()
                                                        : ChannelReply::error(QStringLiteral("no_reply"),
                                                                              QStringLiteral("No reply"));
                         watcher->deleteLater();
                         if (callback) {
                             guardedCall(ErrorSource::Zone, [&] { callback(reply); });
                         }
                     });
    watcher->setFuture(future);
}

// Queued, so the signal is emitted on the messenger's thread after this returns, whichever thread
// sends the event.
void Messenger::sendEvent(const QString& channel, const QVariant& event) {
    QMetaObject::invokeMethod(
        this, [this, channel, event] { emit eventReceived(channel, event); }, Qt::QueuedConnection);
}

MessageChannel::MessageChannel(QString name, Messenger* messenger) : name_(std::move(name)), messenger_(messenger) {}

QFuture<ChannelReply> MessageChannel::invokeMethod(const QString& method, const QVariant& arguments) const {
    return messenger_->invokeMethod(name_, method, arguments);
}

void MessageChannel::invokeMethod(const QString& method, const QVariant& arguments, QObject* context,
                                  std::function<void(const ChannelReply&)> callback) const {
    messenger_->invokeMethod(name_, method, arguments, context, std::move(callback));
}

void MessageChannel::setMethodHandler(MethodHandler handler) const {
    messenger_->setMethodHandler(name_, std::move(handler));
}

}  // namespace tobrin::engine
