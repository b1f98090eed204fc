#pragma once

#include <QObject>
#include <QStringList>

namespace tobrin::engine {
class Messenger;
class ServiceRegistrar;
}  // namespace tobrin::engine

namespace tobrin::host {

// The network connectivity monitor (QNetworkInformation). Answers "unknown" (kinds: "other") when no
// backend loads.
class ConnectivityService : public QObject {
    Q_OBJECT
public:
    static void registerWith(engine::ServiceRegistrar* registrar);

    static QString currentState();
    // The connection kinds: "none" when disconnected, else the transport medium's kind.
    static QStringList currentKinds();

private:
    explicit ConnectivityService(engine::Messenger* messenger, QObject* parent);
    engine::Messenger* messenger_;
};

}  // namespace tobrin::host
