/*
 * Translates Qt's network information into the channel's state and kind values. Callers can ask
 * for them, and a service object owned by the view sends an event with both when the network
 * changes. Queries and events use the same two static functions, so they agree on the mapping.
 */
#include "connectivity_service.h"

#include <QNetworkInformation>
#include <QVariantMap>
#include <QWidget>

#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"
#include "tobrin/engine/service_registry.h"

namespace tobrin::host {

namespace ch = host_channels;

QString ConnectivityService::currentState() {
    const QNetworkInformation* info = QNetworkInformation::instance();
    if (info == nullptr) {
        return ch::kStateUnknown;
    }
    switch (info->reachability()) {
        // A network that reaches just the site or the local machine's surroundings also counts as
        // online; this is not a promise of internet access.
        case QNetworkInformation::Reachability::Online:
        case QNetworkInformation::Reachability::Site:
        case QNetworkInformation::Reachability::Local:
            return ch::kStateOnline;
        case QNetworkInformation::Reachability::Disconnected:
            return ch::kStateOffline;
        case QNetworkInformation::Reachability::Unknown:
            break;
    }
    return ch::kStateUnknown;
}

QStringList ConnectivityService::currentKinds() {
    const QNetworkInformation* info = QNetworkInformation::instance();
    if (info == nullptr) {
        return {ch::kKindOther};
    }
    // Checked before the medium, so a disconnected Wi-Fi adapter gives "none" rather than Wi-Fi.
    // Unknown reachability goes on to the medium: with Wi-Fi reported, the state is "unknown" but
    // the kind is still Wi-Fi.
    if (info->reachability() == QNetworkInformation::Reachability::Disconnected) {
        return {ch::kKindNone};
    }
    switch (info->transportMedium()) {
        case QNetworkInformation::TransportMedium::WiFi:
            return {ch::kKindWifi};
        case QNetworkInformation::TransportMedium::Ethernet:
            return {ch::kKindEthernet};
        case QNetworkInformation::TransportMedium::Cellular:
            return {ch::kKindMobile};
        case QNetworkInformation::TransportMedium::Bluetooth:
            return {ch::kKindBluetooth};
        case QNetworkInformation::TransportMedium::Unknown:
            break;
    }
    return {ch::kKindOther};
}

ConnectivityService::ConnectivityService(engine::Messenger* messenger, QObject* parent)
    : QObject(parent), messenger_(messenger) {
    // A backend loaded earlier is kept. If none can be loaded there is nothing to connect to, so
    // no events are sent and queries give their fallback values.
    if (QNetworkInformation::instance() == nullptr) {
        QNetworkInformation::loadDefaultBackend();
    }
    if (const QNetworkInformation* info = QNetworkInformation::instance()) {
        // Sends a full snapshot whichever property changed, so a change of both reachability and
        // medium can produce two events, possibly with the same content.
        const auto changed = [this] {
            messenger_->sendEvent(ch::kConnectivityEvents,
                                  QVariantMap{{QStringLiteral("state"), currentState()},
                                              {QStringLiteral("kinds"), currentKinds()}});
        };
        connect(info, &QNetworkInformation::reachabilityChanged, this, changed);
        connect(info, &QNetworkInformation::transportMediumChanged, this, changed);
    }
}

void ConnectivityService::registerWith(engine::ServiceRegistrar* registrar) {
    // The view owns the object, which exists just to send events. The constructor also loads the
    // backend, so it runs before the handler can be asked; the handler uses static functions and
    // does not depend on the object.
    auto* service = new ConnectivityService(registrar->messenger(), registrar->view());
    Q_UNUSED(service);
    registrar->messenger()->setMethodHandler(
        ch::kConnectivity, [](const QString& method, const QVariant&, const engine::MethodResponder& responder) {
            if (method == ch::kConnectivityCheck) {
                responder.success(currentState());
            } else if (method == ch::kConnectivityKinds) {
                responder.success(currentKinds());
            } else {
                responder.unknownMethod();
            }
        });
}

}  // namespace tobrin::host
