#include "platform/host/secure_key_store.h"

#include <QThread>
#include <QVariantMap>

#include "core/app_error.h"
#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"

namespace tobrin {

namespace ch = host_channels;

namespace {

engine::ChannelReply call(engine::Messenger* messenger, const QString& method, const QVariantMap& arguments) {
    if (QThread::currentThread() == messenger->thread()) {
        throw StateError("The secure key store cannot be called from the UI thread");
    }
    const engine::ChannelReply reply = messenger->invokeMethod(ch::kSecureStorage, method, arguments).result();
    if (!reply.ok()) {
        throw StateError(QStringLiteral("Secure key store: %1 (%2)").arg(reply.errorMessage, reply.errorCode));
    }
    return reply;
}

}  // namespace

SecureKeyStore::SecureKeyStore(engine::Messenger* messenger) : messenger_(messenger) {}

std::optional<QString> SecureKeyStore::read(const QString& key) const {
    const engine::ChannelReply reply = call(messenger_, ch::kSecureStorageRead, {{QStringLiteral("key"), key}});
    if (!reply.value.isValid() || reply.value.isNull()) {
        return std::nullopt;
    }
    return reply.value.toString();
}

void SecureKeyStore::write(const QString& key, const QString& value) const {
    call(messenger_, ch::kSecureStorageWrite, {{QStringLiteral("key"), key}, {QStringLiteral("value"), value}});
}

void SecureKeyStore::remove(const QString& key) const {
    call(messenger_, ch::kSecureStorageDelete, {{QStringLiteral("key"), key}});
}

QString SecureKeyStore::backend() const {
    return call(messenger_, ch::kSecureStorageStatus, {}).value.toMap().value(QStringLiteral("backend")).toString();
}

}  // namespace tobrin
