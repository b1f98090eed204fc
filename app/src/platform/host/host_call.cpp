#include "platform/host/host_call.h"

#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "core/app_error.h"

namespace tobrin {

engine::ChannelReply callHostAndWait(engine::Messenger& messenger, const QString& service,
                                     const QString& channel, const QString& method, const QVariant& arguments,
                                     std::chrono::milliseconds limit) {
    if (QThread::currentThread() == messenger.thread()) {
        throw StateError(QStringLiteral("%1 cannot be called from the UI thread").arg(service));
    }
    // The answer is handed over to this thread; past the limit it is no longer awaited (and dropped when
    // it comes after all).
    struct Answer {
        std::mutex mutex;
        std::condition_variable arrived;
        std::optional<engine::ChannelReply> reply;
    };
    auto answer = std::make_shared<Answer>();
    // The call and the continuation are made on the messenger's own thread, where the reply is finished:
    // a continuation attached from this thread while that one finishes the future races inside QFuture
    // (Qt 6.4) and can run on a half-made continuation.
    engine::Messenger* host = &messenger;
    QMetaObject::invokeMethod(
        host,
        [host, channel, method, arguments, answer] {
            host->invokeMethod(channel, method, arguments)
                .then(QtFuture::Launch::Sync, [answer](QFuture<engine::ChannelReply> future) {
                    std::lock_guard lock(answer->mutex);
                    answer->reply = future.resultCount() > 0
                                        ? future.result()
                                        : engine::ChannelReply::error(QStringLiteral("no_reply"),
                                                                      QStringLiteral("No reply"));
                    answer->arrived.notify_all();
                });
        },
        Qt::QueuedConnection);
    engine::ChannelReply reply;
    {
        std::unique_lock lock(answer->mutex);
        if (!answer->arrived.wait_for(lock, limit, [&] { return answer->reply.has_value(); })) {
            throw StateError(QStringLiteral("%1: no answer within %2 ms (%3)")
                                 .arg(service)
                                 .arg(limit.count())
                                 .arg(method));
        }
        reply = *answer->reply;
    }
    if (!reply.ok()) {
        throw StateError(QStringLiteral("%1: %2 (%3)").arg(service, reply.errorMessage, reply.errorCode));
    }
    return reply;
}

}  // namespace tobrin
