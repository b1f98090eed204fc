/*
 * Answers host channel calls within the test. One handler per channel records each call, looks up
 * the scripted answer by channel and method, and either replies at once or queues the reply while
 * that channel is held. Answers are looked up when a call arrives, so a test can replace them at
 * any point before that call. The default connectivity and secure storage answers read this
 * object's fields, which the setters and the storage methods change, so later calls see the
 * current state.
 */
#include "support/fake_host_services.h"

#include <QStringList>
#include <QVariantMap>

#include <algorithm>

#include "tobrin/engine/host_channels.h"

namespace tobrin::test {

namespace ch = host_channels;
using engine::ChannelReply;

namespace {
// The line break keeps the two names apart: without it, "a" with "bc" and "ab" with "c" would
// share the key "abc".
QString keyOf(const QString& channel, const QString& method) { return channel + QLatin1Char('\n') + method; }
}  // namespace

FakeHostServices::FakeHostServices()
    : messenger_(std::make_unique<engine::Messenger>()),
      connectivity_(ch::kStateOnline),
      connectionKinds_{ch::kKindWifi} {
    // Only channels in this list get a handler; setAnswer() on another channel stores the answer
    // but nothing would ever look it up.
    for (const QString& channel : {ch::kConnectivity, ch::kFileSelector, ch::kContacts, ch::kSecureStorage,
                                   ch::kGallerySaver, ch::kAppMetadata, ch::kShare, ch::kSqlite, ch::kUrlLauncher}) {
        install(channel);
    }
    // Captures this rather than the current value, so the answer follows setConnectivity() and
    // setConnectionKinds() without being scripted again.
    setAnswer(ch::kConnectivity, ch::kConnectivityCheck,
              [this](const QVariant&) { return ChannelReply::success(connectivity_); });
    setAnswer(ch::kConnectivity, ch::kConnectivityKinds,
              [this](const QVariant&) { return ChannelReply::success(connectionKinds_); });
    setAnswer(ch::kFileSelector, ch::kFileSelectorOpen,
              [](const QVariant&) { return ChannelReply::success(QStringList{}); });
    setAnswer(ch::kContacts, ch::kContactsRequestPermission,
              [](const QVariant&) { return ChannelReply::success(false); });
    setAnswer(ch::kContacts, ch::kContactsPick, [](const QVariant&) {
        return ChannelReply::error(ch::kErrorUnavailable, QStringLiteral("No contact picker"));
    });
    // A missing key gives a null QVariant, which a caller can tell from a stored empty string. The
    // lookup happens when the answer runs, so entries a test puts in through secureItems() are
    // found too.
    setAnswer(ch::kSecureStorage, ch::kSecureStorageRead, [this](const QVariant& args) {
        const QString key = args.toMap().value(QStringLiteral("key")).toString();
        return ChannelReply::success(secureItems_.contains(key) ? QVariant(secureItems_.value(key)) : QVariant());
    });
    setAnswer(ch::kSecureStorage, ch::kSecureStorageWrite, [this](const QVariant& args) {
        const QVariantMap map = args.toMap();
        secureItems_.insert(map.value(QStringLiteral("key")).toString(), map.value(QStringLiteral("value")).toString());
        return ChannelReply::success();
    });
    setAnswer(ch::kSecureStorage, ch::kSecureStorageDelete, [this](const QVariant& args) {
        secureItems_.remove(args.toMap().value(QStringLiteral("key")).toString());
        return ChannelReply::success();
    });
    setAnswer(ch::kSecureStorage, ch::kSecureStorageStatus, [](const QVariant&) {
        return ChannelReply::success(
            QVariantMap{{QStringLiteral("backend"), QStringLiteral("keychain")}, {QStringLiteral("error"), QString()}});
    });
    setAnswer(ch::kGallerySaver, ch::kGallerySaverSave, [](const QVariant&) { return ChannelReply::success(false); });
    setAnswer(ch::kAppMetadata, ch::kAppMetadataGetInfo, [](const QVariant&) {
        return ChannelReply::success(QVariantMap{{QStringLiteral("appName"), QStringLiteral("Tobrin")},
                                                 {QStringLiteral("packageName"), QStringLiteral("tobrin")},
                                                 {QStringLiteral("version"), QStringLiteral(TOBRIN_VERSION)},
                                                 {QStringLiteral("buildNumber"), QStringLiteral(TOBRIN_BUILD_NUMBER)}});
    });
    setAnswer(ch::kShare, ch::kShareFiles, [](const QVariant&) { return ChannelReply::success(QStringLiteral("shown")); });
    setAnswer(ch::kShare, ch::kShareAvailable, [](const QVariant&) { return ChannelReply::success(true); });
    setAnswer(ch::kUrlLauncher, ch::kUrlLauncherCanLaunch, [](const QVariant&) { return ChannelReply::success(true); });
    setAnswer(ch::kUrlLauncher, ch::kUrlLauncherLaunch, [](const QVariant&) { return ChannelReply::success(true); });
}

FakeHostServices::~FakeHostServices() = default;

void FakeHostServices::install(const QString& channel) {
    // The channel is captured by value because the handler outlives the caller's string.
    messenger_->setMethodHandler(channel, [this, channel](const QString& method, const QVariant& arguments,
                                                          const engine::MethodResponder& responder) {
        // Recorded before the hold is looked at, so a test can see a call in callsOn() while its
        // reply is still pending.
        calls_.append(Call{channel, method, arguments});
        const Answer answer = answers_.value(keyOf(channel, method));
        // The answer function is fixed here, but it runs only when the reply goes out. A
        // setAnswer() made during a hold leaves a queued call alone, while a held secure storage
        // read returns what the store contains at release.
        auto respond = [answer, channel, method, arguments, responder] {
            // A method without a script yields an empty function, which is reported as an unknown
            // method instead of being called.
            responder.reply(answer ? answer(arguments) : ChannelReply::unknownMethod(channel, method));
        };
        if (holding_.contains(channel)) {
            held_[channel].append(respond);
        } else {
            respond();
        }
    });
}

void FakeHostServices::setAnswer(const QString& channel, const QString& method, Answer answer) {
    answers_.insert(keyOf(channel, method), std::move(answer));
}

void FakeHostServices::setReply(const QString& channel, const QString& method, const ChannelReply& reply) {
    setAnswer(channel, method, [reply](const QVariant&) { return reply; });
}

// Holds do not nest: after two calls for one channel, a single release() ends the hold.
void FakeHostServices::holdReplies(const QString& channel) {
    if (!holding_.contains(channel)) {
        holding_.append(channel);
    }
}

void FakeHostServices::release(const QString& channel) {
    // The hold ends and the queue is taken out before any reply runs. A reply may lead to another
    // call on the same channel; that call is answered at once and cannot alter the list being
    // walked. The held replies go out in the order their calls came.
    holding_.removeAll(channel);
    const auto pending = held_.take(channel);
    for (const auto& respond : pending) {
        respond();
    }
}

QList<FakeHostServices::Call> FakeHostServices::callsOn(const QString& channel) const {
    QList<Call> result;
    for (const Call& call : calls_) {
        if (call.channel == channel) {
            result.append(call);
        }
    }
    return result;
}

// Works through the kinds so that the state and the kinds cannot disagree. Any string but the
// online and offline states counts as unknown.
void FakeHostServices::setConnectivity(const QString& state) {
    if (state == ch::kStateOffline) {
        setConnectionKinds({ch::kKindNone});
    } else if (state == ch::kStateOnline) {
        setConnectionKinds({ch::kKindWifi});
    } else {
        setConnectionKinds({ch::kKindOther});
    }
}

void FakeHostServices::setConnectionKinds(const QStringList& kinds) {
    connectionKinds_ = kinds;
    // An empty list counts as offline, just like one that holds only the none kind.
    const bool online =
        std::any_of(kinds.begin(), kinds.end(), [](const QString& kind) { return kind != ch::kKindNone; });
    // Unknown needs the other kind alone: other together with Wi-Fi is online.
    connectivity_ = online ? (kinds == QStringList{ch::kKindOther} ? ch::kStateUnknown : ch::kStateOnline)
                           : ch::kStateOffline;
    // Sent after both fields are set, so a listener that reacts by asking for the state gets the
    // new one. The event goes out even when nothing changed.
    messenger_->sendEvent(ch::kConnectivityEvents, QVariantMap{{QStringLiteral("state"), connectivity_},
                                                               {QStringLiteral("kinds"), connectionKinds_}});
}

}  // namespace tobrin::test
