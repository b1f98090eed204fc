#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

namespace tobrin::engine {
class MethodResponder;
class ServiceRegistrar;
}  // namespace tobrin::engine

namespace tobrin::host {

// The secure key store: items in the desktop keychain (Secret Service) through QtKeychain, never with
// its plain-file fallback. When no keychain answers, values live in memory for this run only and the
// failure is reported once on stderr and through the "status" method. Whether a keychain answers on the
// session bus is asked once, on first use, off the UI thread (a bus that does not answer can take the
// D-Bus time-out); calls that come meanwhile wait for that answer in order.
class SecureKeyStoreService : public QObject {
    Q_OBJECT
public:
    enum class Backend { Keychain, Memory };

    static void registerWith(engine::ServiceRegistrar* registrar);

    explicit SecureKeyStoreService(Backend backend, QObject* parent = nullptr);

    void handle(const QString& method, const QVariant& arguments, const engine::MethodResponder& responder);

private:
    void serve(const QString& method, const QVariant& arguments, const engine::MethodResponder& responder);
    void read(const QString& key, const engine::MethodResponder& responder);
    void write(const QString& key, const QString& value, const engine::MethodResponder& responder);
    void remove(const QString& key, const engine::MethodResponder& responder);
    void fallBackToMemory(const QString& reason);

    Backend backend_;
    enum class Probe { NotStarted, Running, Done };
    Probe probe_ = Probe::NotStarted;
    QList<std::function<void()>> waiting_;
    QString failure_;
    QHash<QString, QString> memory_;
};

}  // namespace tobrin::host
