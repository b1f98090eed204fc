#pragma once

#include <QHash>
#include <QObject>
#include <QString>

namespace tobrin::engine {
class MethodResponder;
class PluginRegistrar;
}  // namespace tobrin::engine

namespace tobrin::host {

// The secure key store: items in the desktop keychain (Secret Service) through QtKeychain, never with
// its plain-file fallback. When no keychain answers, values live in memory for this run only and the
// failure is reported once on stderr and through the "status" method.
class SecureKeyStoreService : public QObject {
    Q_OBJECT
public:
    enum class Backend { Keychain, Memory };

    static void registerWith(engine::PluginRegistrar* registrar);

    explicit SecureKeyStoreService(Backend backend, QObject* parent = nullptr);

    void handle(const QString& method, const QVariant& arguments, const engine::MethodResponder& responder);

private:
    void read(const QString& key, const engine::MethodResponder& responder);
    void write(const QString& key, const QString& value, const engine::MethodResponder& responder);
    void remove(const QString& key, const engine::MethodResponder& responder);
    void fallBackToMemory(const QString& reason);

    Backend backend_;
    bool probed_ = false;
    QString failure_;
    QHash<QString, QString> memory_;
};

}  // namespace tobrin::host
