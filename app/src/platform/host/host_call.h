#pragma once

#include <QString>
#include <QVariant>

#include <chrono>

#include "tobrin/engine/messenger.h"

namespace tobrin {

// Calls a method of a host service and blocks until the host answers, for code on worker threads. A call
// from the messenger's own thread would wait for an answer that thread can never deliver: it is refused
// with StateError("<service> cannot be called from the UI thread"). No answer within `limit` gives
// StateError("<service>: no answer within N ms (<method>)"); a refusal or failure of the host gives
// StateError("<service>: <host's message> (<code>)"). The answer of a call no longer awaited is dropped.
engine::ChannelReply callHostAndWait(engine::Messenger& messenger, const QString& service,
                                     const QString& channel, const QString& method, const QVariant& arguments,
                                     std::chrono::milliseconds limit);

}  // namespace tobrin
