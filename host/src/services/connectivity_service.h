#pragma once

#include <QObject>

namespace tobrin::engine {
class Messenger;
class PluginRegistrar;
}  // namespace tobrin::engine

namespace tobrin::host {

// The network connectivity monitor (QNetworkInformation). Answers "unknown" when no backend loads.
class ConnectivityService : public QObject {
    Q_OBJECT
public:
    static void registerWith(engine::PluginRegistrar* registrar);

    static QString currentState();

private:
    explicit ConnectivityService(engine::Messenger* messenger, QObject* parent);
    engine::Messenger* messenger_;
};

}  // namespace tobrin::host
