/*
 * Reads, writes and removes text items by key through blocking calls to the host's secure storage
 * channel. Each method goes through call(), which waits for the reply and throws StateError on
 * failure or timeout, so the code after it deals with successful replies alone. No item is cached.
 */
#include "platform/host/secure_key_store.h"

#include <QVariantMap>

#include <optional>

#include "core/app_error.h"
#include "platform/host/host_call.h"
#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"

namespace tobrin {

namespace ch = host_channels;

namespace {

// The service name given here opens the text of each error. The messenger is dereferenced
// unchecked, so it must not be null and must outlive the call.
engine::ChannelReply call(engine::Messenger* messenger, const QString& method, const QVariantMap& arguments,
                          std::chrono::milliseconds limit) {
    return callHostAndWait(*messenger, QStringLiteral("Secure key store"), ch::kSecureStorage, method,
                           arguments, limit);
}

}  // namespace

SecureKeyStore::SecureKeyStore(engine::Messenger* messenger, std::chrono::milliseconds readLimit,
                               std::chrono::milliseconds writeLimit)
    : messenger_(messenger), readLimit_(readLimit), writeLimit_(writeLimit) {}

std::optional<QString> SecureKeyStore::read(const QString& key) const {
    const engine::ChannelReply reply = call(messenger_, ch::kSecureStorageRead, {{QStringLiteral("key"), key}}, readLimit_);
    // A missing item comes back as a successful reply without a value; a stored empty text is
    // still returned as a present, empty string.
    if (!reply.value.isValid() || reply.value.isNull()) {
        return std::nullopt;
    }
    return reply.value.toString();
}

void SecureKeyStore::write(const QString& key, const QString& value) const {
    // The reply carries nothing needed here: returning without an exception is the sign of
    // success.
    call(messenger_, ch::kSecureStorageWrite, {{QStringLiteral("key"), key}, {QStringLiteral("value"), value}},
         writeLimit_);
}

void SecureKeyStore::remove(const QString& key) const {
    call(messenger_, ch::kSecureStorageDelete, {{QStringLiteral("key"), key}}, writeLimit_);
}

QString SecureKeyStore::backend() const {
    // The status reply is a map; without a "backend" entry the result is an empty string.
    return call(messenger_, ch::kSecureStorageStatus, {}, readLimit_).value.toMap().value(QStringLiteral("backend")).toString();
}

}  // namespace tobrin
