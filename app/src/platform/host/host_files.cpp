/*
 * Sends share and file panel requests over the host channels and turns each reply into a future of
 * a plain value. The reply is checked in a continuation, where a thrown StateError becomes the
 * failure of the returned future instead of reaching the caller directly.
 */
#include "platform/host/host_files.h"

#include "core/app_error.h"
#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"

namespace tobrin {

namespace ch = host_channels;

// Used inside continuations and as one itself. The code stands in when the message is empty, so
// the error still says something.
void throwIfHostFailed(const engine::ChannelReply& reply) {
    if (!reply.ok()) {
        throw StateError(reply.errorMessage.isEmpty() ? reply.errorCode : reply.errorMessage);
    }
}

namespace {

// The host takes lists, so the one path and its type are each wrapped in a list of one. The text
// key is left out altogether when there is no text.
QVariantMap shareArguments(const QString& path, const QString& mimeType, const QString& text) {
    QVariantMap arguments{
        {QStringLiteral("paths"), QStringList{path}},
        {ch::kShareMimeTypes, QStringList{mimeType}},
    };
    if (!text.isEmpty()) {
        arguments.insert(QStringLiteral("text"), text);
    }
    return arguments;
}

}  // namespace

QFuture<bool> shareFileShownByHost(engine::Messenger& messenger, const QString& path, const QString& mimeType,
                                   const QString& text) {
    return messenger.invokeMethod(ch::kShare, ch::kShareFiles, shareArguments(path, mimeType, text))
        .then([](const engine::ChannelReply& reply) {
            throwIfHostFailed(reply);
            // Any other successful answer, an empty one included, counts as shown.
            return reply.value.toString() != QLatin1String("unavailable");
        });
}

QFuture<void> shareFileWithHost(engine::Messenger& messenger, const QString& path, const QString& mimeType,
                                const QString& text) {
    // The paths and the types are lists of one entry each, matching by position.
    QVariantMap arguments{
        {QStringLiteral("paths"), QStringList{path}},
        {ch::kShareMimeTypes, QStringList{mimeType}},
    };
    if (!text.isEmpty()) {
        arguments.insert(QStringLiteral("text"), text);
    }
    // throwIfHostFailed returns nothing, so it serves directly as the continuation: a good reply
    // finishes the future without a value.
    return messenger.invokeMethod(ch::kShare, ch::kShareFiles, arguments).then(throwIfHostFailed);
}

QFuture<QStringList> chooseFilesWithHost(engine::Messenger& messenger, const QVariantMap& arguments) {
    return messenger.invokeMethod(ch::kFileSelector, ch::kFileSelectorOpen, arguments)
        .then([](const engine::ChannelReply& reply) {
            if (!reply.ok()) {
                throw StateError(QStringLiteral("The file panel failed: %1 (%2)")
                                     .arg(reply.errorMessage, reply.errorCode));
            }
            // A reply without a value converts to an empty list, the same result as a cancelled
            // panel.
            return reply.value.toStringList();
        });
}

}  // namespace tobrin
