#pragma once

#include <QFuture>
#include <QMetaType>
#include <QObject>
#include <QStringList>

namespace tobrin::engine {
class Messenger;
}

namespace tobrin {

// One reading of the host's connectivity monitor: the current connection kinds ("wifi", "ethernet",
// "mobile", "bluetooth", "other", or "none" for no connection).
struct ConnectivityReading {
    QStringList kinds;

    // Some kind other than "none" (an unknown state reads as "other": online).
    bool online() const;
    // Some kind is Wi-Fi or Ethernet.
    bool wifi() const;

    // The reading of an older host that only tells the state ("online", "offline", "unknown").
    static ConnectivityReading fromState(const QString& state);

    friend bool operator==(const ConnectivityReading&, const ConnectivityReading&) = default;
};

// The host's network connectivity monitor over its channel. Lives on the messenger's (UI) thread.
class ConnectivityMonitor : public QObject {
    Q_OBJECT
  public:
    explicit ConnectivityMonitor(engine::Messenger& messenger, QObject* parent = nullptr);

    // The current reading, on demand; fails with StateError when the host refuses to answer.
    QFuture<ConnectivityReading> check();

  signals:
    // Every change the host reports, as a new reading.
    void changed(const tobrin::ConnectivityReading& reading);

  private:
    engine::Messenger& messenger_;
};

}  // namespace tobrin

Q_DECLARE_METATYPE(tobrin::ConnectivityReading)
