#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace tobrin::engine {
class Messenger;
struct ChannelReply;
}  // namespace tobrin::engine

namespace tobrin {

// The host's share sheet and file panel, for the services that hand files out or take them in. Both are
// called on the UI thread; the futures finish when the host has answered.

// Throws StateError with the host's own words (its message, else its code) when `reply` is a failure.
void throwIfHostFailed(const engine::ChannelReply& reply);

// Shows the one file in the share sheet, typed `mimeType`, with `text` when one is given; the answer is
// not read. A host failure fails the future with StateError carrying the host's message.
QFuture<void> shareFileWithHost(engine::Messenger& messenger, const QString& path, const QString& mimeType,
                                const QString& text = {});

// The same, telling whether something showed the file: false when the host answered that nothing on this
// machine could (no share target, no file manager, no folder opener).
QFuture<bool> shareFileShownByHost(engine::Messenger& messenger, const QString& path, const QString& mimeType,
                                   const QString& text = {});

// The files chosen in the file panel asked with `arguments`; empty when it was cancelled. A host failure
// fails the future with StateError("The file panel failed: ...").
QFuture<QStringList> chooseFilesWithHost(engine::Messenger& messenger, const QVariantMap& arguments);

}  // namespace tobrin
