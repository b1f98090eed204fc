/*
 * Tests method calls, replies and events passed through a messenger. A call to a registered
 * channel is queued, its handler runs on the UI thread, and the responder given to that handler
 * completes the caller's future or callback. The tests must therefore keep the event loop turning
 * while they wait, which the wait helpers do. Failures come back as replies with an error code,
 * and exceptions from handlers and callbacks also reach the error hooks.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>

#include "support/test_wait.h"
#include "tobrin/engine/error_hooks.h"
#include "tobrin/engine/messenger.h"

using tobrin::engine::ChannelReply;
using tobrin::engine::ErrorHook;
using tobrin::engine::ErrorSource;
using tobrin::engine::MessageChannel;
using tobrin::engine::Messenger;
using tobrin::engine::MethodResponder;
using tobrin::engine::UncaughtError;
using tobrin::test::waitForFuture;
using tobrin::test::waitUntil;

namespace {

// Installs a recording hook for one source for the life of the object.
class HookRecorder {
public:
    explicit HookRecorder(ErrorSource source) : source_(source) {
        // The hook captures this, so the recorder has to stay at one address and outlive its
        // installation. The destructor restores the previous hook before the list goes away.
        previous_ = tobrin::engine::setErrorHook(source, [this](const UncaughtError& e) { errors.append(e); });
    }
    ~HookRecorder() { tobrin::engine::setErrorHook(source_, previous_); }
    QList<UncaughtError> errors;

private:
    ErrorSource source_;
    ErrorHook previous_;
};

// Answers before returning: "echo" sends the arguments back unchanged, and other methods are
// reported as unknown.
void echoHandler(const QString& method, const QVariant& args, const MethodResponder& responder) {
    if (method == QLatin1String("echo")) {
        responder.success(args);
    } else {
        responder.unknownMethod();
    }
}

}  // namespace

TEST(Messenger, UnknownChannelAnswersAnErrorAtOnce) {
    Messenger messenger;
    const QFuture<ChannelReply> future = messenger.invokeMethod(QStringLiteral("nobody"), QStringLiteral("x"));
    // No event loop has run yet, so the error must have been stored in the future by invokeMethod
    // itself.
    ASSERT_TRUE(future.isFinished());
    EXPECT_EQ(future.result().kind, ChannelReply::Kind::Error);
    EXPECT_EQ(future.result().errorCode, QStringLiteral("channel_not_found"));
}

TEST(Messenger, ReplyIsAsynchronousAndTheHandlerRunsOnTheUiThread) {
    Messenger messenger;
    QThread* handlerThread = nullptr;
    messenger.setMethodHandler(QStringLiteral("c"), [&](const QString& m, const QVariant& a, const MethodResponder& r) {
        handlerThread = QThread::currentThread();
        echoHandler(m, a, r);
    });
    const QFuture<ChannelReply> future = messenger.invokeMethod(QStringLiteral("c"), QStringLiteral("echo"), 42);
    // Even on the UI thread the handler isn't called from within invokeMethod. Both checks must
    // come before the wait, which lets the queued call run.
    EXPECT_FALSE(future.isFinished());
    EXPECT_EQ(handlerThread, nullptr);
    ASSERT_TRUE(waitForFuture(future));
    EXPECT_TRUE(future.result().ok());
    EXPECT_EQ(future.result().value.toInt(), 42);
    EXPECT_EQ(handlerThread, QCoreApplication::instance()->thread());
}

TEST(Messenger, AMethodTheHandlerDoesNotKnowAnswersUnknownMethod) {
    Messenger messenger;
    messenger.setMethodHandler(QStringLiteral("c"), echoHandler);
    const auto future = MessageChannel(QStringLiteral("c"), &messenger).invokeMethod(QStringLiteral("other"));
    ASSERT_TRUE(waitForFuture(future));
    EXPECT_EQ(future.result().kind, ChannelReply::Kind::UnknownMethod);
    EXPECT_EQ(future.result().errorCode, QStringLiteral("unknown_method"));
}

TEST(Messenger, AHandlerThatThrowsAnswersAnErrorAndReportsToThePlatformHook) {
    // An exception in a handler has two outcomes: the caller gets handler_failed, and the Platform
    // hook gets the original text.
    HookRecorder platform(ErrorSource::Platform);
    Messenger messenger;
    messenger.setMethodHandler(QStringLiteral("c"), [](const QString&, const QVariant&, const MethodResponder&) {
        throw std::runtime_error("handler exploded");
    });
    const auto future = messenger.invokeMethod(QStringLiteral("c"), QStringLiteral("m"));
    ASSERT_TRUE(waitForFuture(future));
    EXPECT_EQ(future.result().errorCode, QStringLiteral("handler_failed"));
    ASSERT_EQ(platform.errors.size(), 1);
    EXPECT_EQ(platform.errors[0].message, QStringLiteral("handler exploded"));
}

TEST(Messenger, ResponderAnswersOnceAndADroppedResponderAnswersNoReply) {
    Messenger messenger;
    // The first answer wins. The later success and error calls are ignored, so the future holds
    // one result, the value 1.
    messenger.setMethodHandler(QStringLiteral("twice"), [](const QString&, const QVariant&, const MethodResponder& r) {
        r.success(1);
        r.success(2);
        r.error(QStringLiteral("late"), QStringLiteral("ignored"));
    });
    // This handler returns without answering or keeping the responder. Once the responder is gone
    // the call is answered with no_reply, so the caller doesn't wait forever.
    messenger.setMethodHandler(QStringLiteral("silent"), [](const QString&, const QVariant&, const MethodResponder&) {});
    const auto twice = messenger.invokeMethod(QStringLiteral("twice"), QStringLiteral("m"));
    const auto silent = messenger.invokeMethod(QStringLiteral("silent"), QStringLiteral("m"));
    ASSERT_TRUE(waitForFuture(twice));
    ASSERT_TRUE(waitForFuture(silent));
    EXPECT_EQ(twice.resultCount(), 1);
    EXPECT_EQ(twice.result().value.toInt(), 1);
    EXPECT_EQ(silent.result().errorCode, QStringLiteral("no_reply"));
}

TEST(Messenger, AHandlerMayAnswerLater) {
    Messenger messenger;
    // Keeping a copy of the responder holds the call open after the handler has returned.
    std::optional<MethodResponder> pending;
    messenger.setMethodHandler(QStringLiteral("slow"),
                               [&](const QString&, const QVariant&, const MethodResponder& r) { pending = r; });
    const auto future = messenger.invokeMethod(QStringLiteral("slow"), QStringLiteral("m"));
    ASSERT_TRUE(waitUntil([&] { return pending.has_value(); }));
    // Gives a premature no_reply the chance to show up before the future is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(future.isFinished());
    // Answering completes the future directly, with no further turn of the event loop.
    pending->success(QStringLiteral("done"));
    EXPECT_TRUE(future.isFinished());
    EXPECT_EQ(future.result().value.toString(), QStringLiteral("done"));
}

TEST(Messenger, CallsFromAWorkerThreadAreAnsweredOnTheUiThread) {
    Messenger messenger;
    messenger.setMethodHandler(QStringLiteral("c"), echoHandler);
    // The worker blocks on the reply while the UI thread keeps its loop running.
    QFuture<int> worker = QtConcurrent::run([&messenger] {
        return messenger.invokeMethod(QStringLiteral("c"), QStringLiteral("echo"), 7).result().value.toInt();
    });
    // The wait must process events here. The worker is blocked until the handler runs on this
    // thread, so a plain blocking wait would leave both threads stuck.
    ASSERT_TRUE(waitForFuture(worker));
    EXPECT_EQ(worker.result(), 7);
}

TEST(Messenger, ACallbackIsDeliveredOnlyWhileItsContextLives) {
    Messenger messenger;
    messenger.setMethodHandler(QStringLiteral("c"), echoHandler);
    // The two echoed values make the sum tell who was called: 1 means only the living context, 100
    // only the deleted one, 101 both.
    int delivered = 0;
    auto* alive = new QObject();
    auto* gone = new QObject();
    messenger.invokeMethod(QStringLiteral("c"), QStringLiteral("echo"), 1, alive,
                           [&](const ChannelReply& reply) { delivered += reply.value.toInt(); });
    messenger.invokeMethod(QStringLiteral("c"), QStringLiteral("echo"), 100, gone,
                           [&](const ChannelReply& reply) { delivered += reply.value.toInt(); });
    // Deleted before the loop runs, so the call is already queued but its callback hasn't been
    // delivered.
    delete gone;
    ASSERT_TRUE(waitUntil([&] { return delivered != 0; }));
    // A few more passes let a wrongly delivered second callback arrive before the sum is checked.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(delivered, 1);
    delete alive;
}

TEST(Messenger, ACallbackThatThrowsGoesToTheZoneHook) {
    // Exceptions from a reply callback are reported under Zone, unlike those from a handler, which
    // go to Platform.
    HookRecorder zone(ErrorSource::Zone);
    Messenger messenger;
    messenger.setMethodHandler(QStringLiteral("c"), echoHandler);
    QObject context;
    messenger.invokeMethod(QStringLiteral("c"), QStringLiteral("echo"), 1, &context,
                           [](const ChannelReply&) { throw std::runtime_error("callback failed"); });
    ASSERT_TRUE(waitUntil([&] { return !zone.errors.isEmpty(); }));
    EXPECT_EQ(zone.errors[0].message, QStringLiteral("callback failed"));
}

TEST(Messenger, EventsArriveOnTheUiThread) {
    Messenger messenger;
    QStringList seen;
    // A connection to a lambda without a context object runs in the thread that emits the signal.
    // The thread check therefore shows that the messenger moves the event to the UI thread before
    // emitting, which also keeps the list on one thread.
    QObject::connect(&messenger, &Messenger::eventReceived, [&](const QString& channel, const QVariant& event) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        seen << channel + QLatin1Char('=') + event.toString();
    });
    QFuture<void> worker =
        QtConcurrent::run([&messenger] { messenger.sendEvent(QStringLiteral("net"), QStringLiteral("offline")); });
    ASSERT_TRUE(waitUntil([&] { return !seen.isEmpty(); }));
    // The worker uses the messenger by reference, so it has to finish before the messenger is
    // destroyed at the end of the test.
    worker.waitForFinished();
    EXPECT_EQ(seen, QStringList{QStringLiteral("net=offline")});
}
