#include "platform/host/secure_key_store.h"

#include <QFuture>
#include <QThread>
#include <QVariantMap>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "core/app_error.h"
#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"

namespace tobrin {

namespace ch = host_channels;

namespace {

engine::ChannelReply call(engine::Messenger* messenger, const QString& method, const QVariantMap& arguments,
                          std::chrono::milliseconds limit) {
    if (QThread::currentThread() == messenger->thread()) {
        throw StateError("The secure key store cannot be called from the UI thread");
    }
    // The answer is handed over to this thread; past the limit it is no longer awaited (and dropped when
    // it comes after all).
    struct Answer {
        std::mutex mutex;
        std::condition_variable arrived;
        std::optional<engine::ChannelReply> reply;
    };
    auto answer = std::make_shared<Answer>();
    messenger->invokeMethod(ch::kSecureStorage, method, arguments)
        .then(QtFuture::Launch::Sync, [answer](QFuture<engine::ChannelReply> future) {
            std::lock_guard lock(answer->mutex);
            answer->reply = future.resultCount() > 0
                                ? future.result()
                                : engine::ChannelReply::error(QStringLiteral("no_reply"), QStringLiteral("No reply"));
            answer->arrived.notify_all();
        });
    engine::ChannelReply reply;
    {
        std::unique_lock lock(answer->mutex);
        if (!answer->arrived.wait_for(lock, limit, [&] { return answer->reply.has_value(); })) {
            throw StateError(QStringLiteral("Secure key store: no answer within %1 ms (%2)").arg(limit.count()).arg(method));
        }
        reply = *answer->reply;
    }
    if (!reply.ok()) {
        throw StateError(QStringLiteral("Secure key store: %1 (%2)").arg(reply.errorMessage, reply.errorCode));
    }
    return reply;
}

}  // namespace

SecureKeyStore::SecureKeyStore(engine::Messenger* messenger, std::chrono::milliseconds readLimit,
                               std::chrono::milliseconds writeLimit)
    : messenger_(messenger), readLimit_(readLimit), writeLimit_(writeLimit) {}

std::optional<QString> SecureKeyStore::read(const QString& key) const {
    const engine::ChannelReply reply = call(messenger_, ch::kSecureStorageRead, {{QStringLiteral("key"), key}}, readLimit_);
    if (!reply.value.isValid() || reply.value.isNull()) {
        return std::nullopt;
    }
    return reply.value.toString();
}

void SecureKeyStore::write(const QString& key, const QString& value) const {
    call(messenger_, ch::kSecureStorageWrite, {{QStringLiteral("key"), key}, {QStringLiteral("value"), value}},
         writeLimit_);
}

void SecureKeyStore::remove(const QString& key) const {
    call(messenger_, ch::kSecureStorageDelete, {{QStringLiteral("key"), key}}, writeLimit_);
}

QString SecureKeyStore::backend() const {
    return call(messenger_, ch::kSecureStorageStatus, {}, readLimit_).value.toMap().value(QStringLiteral("backend")).toString();
}

}  // namespace tobrin
