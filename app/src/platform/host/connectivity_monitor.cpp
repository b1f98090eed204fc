/*
 * Turns what the host says about the network into readings, by two paths: events on the
 * connectivity channel are re-emitted as changed(), and check() asks on demand. Both take two
 * forms of answer, a list of kinds or a single state word, and fromState() brings the word into
 * the list form. No reading is kept here, so the two paths share just the messenger.
 */
#include "platform/host/connectivity_monitor.h"

#include <QVariantMap>

#include <algorithm>

#include "core/app_error.h"
#include "platform/future_task.h"
#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"

namespace tobrin {

namespace ch = host_channels;

bool ConnectivityReading::online() const {
    // An empty list reads as offline, because no entry differs from "none".
    return std::any_of(kinds.begin(), kinds.end(), [](const QString& kind) { return kind != ch::kKindNone; });
}

bool ConnectivityReading::wifi() const {
    return kinds.contains(ch::kKindWifi) || kinds.contains(ch::kKindEthernet);
}

ConnectivityReading ConnectivityReading::fromState(const QString& state) {
    // Any word but the offline one, even an empty one, gives "other": online() is then true and
    // wifi() false.
    return ConnectivityReading{{state == ch::kStateOffline ? ch::kKindNone : ch::kKindOther}};
}

ConnectivityMonitor::ConnectivityMonitor(engine::Messenger& messenger, QObject* parent)
    : QObject(parent), messenger_(messenger) {
    connect(&messenger_, &engine::Messenger::eventReceived, this,
            [this](const QString& channel, const QVariant& event) {
                // The signal names its channel, so events of other channels are dropped here.
                if (channel != ch::kConnectivityEvents) {
                    return;
                }
                const QVariantMap map = event.toMap();
                // An event that is plain text converts to an empty map, lacks the key and is read
                // as a state word below.
                if (map.contains(QStringLiteral("kinds"))) {
                    emit changed(ConnectivityReading{map.value(QStringLiteral("kinds")).toStringList()});
                } else {
                    emit changed(ConnectivityReading::fromState(event.toString()));
                }
            });
}

QFuture<ConnectivityReading> ConnectivityMonitor::check() {
    // The callbacks run after this function may have returned, so they hold copies of the promise;
    // the copies settle the same future.
    FuturePromise<ConnectivityReading> promise;
    const auto refused = [promise](const engine::ChannelReply& reply) {
        promise.reject(std::make_exception_ptr(
            StateError(QStringLiteral("Connectivity: %1 (%2)").arg(reply.errorMessage, reply.errorCode))));
    };
    messenger_.invokeMethod(
        ch::kConnectivity, ch::kConnectivityKinds, {}, this,
        [this, promise, refused](const engine::ChannelReply& reply) {
            if (reply.ok()) {
                promise.resolve(ConnectivityReading{reply.value.toStringList()});
                return;
            }
            // Just an unknown method leads to the second question; any other failure rejects at
            // once.
            if (reply.kind != engine::ChannelReply::Kind::UnknownMethod) {
                refused(reply);
                return;
            }
            // A host without the kinds tells the state only.
            messenger_.invokeMethod(
                ch::kConnectivity, ch::kConnectivityCheck, {}, this,
                [promise, refused](const engine::ChannelReply& state) {
                    if (state.ok()) {
                        promise.resolve(ConnectivityReading::fromState(state.value.toString()));
                    } else {
                        refused(state);
                    }
                });
        });
    return promise.future();
}

}  // namespace tobrin
