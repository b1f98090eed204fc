#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "tobrin/engine/export.h"

class QWidget;

namespace tobrin::engine {

class Messenger;

// What a host service is given to install its channels.
class TOBRIN_ENGINE_EXPORT ServiceRegistrar {
public:
    ServiceRegistrar(QString name, Messenger* messenger, QWidget* view);

    const QString& name() const { return name_; }
    Messenger* messenger() const { return messenger_; }
    // The engine's view: the parent for dialogs a service shows.
    QWidget* view() const { return view_; }

private:
    QString name_;
    Messenger* messenger_;
    QWidget* view_;
};

// Hands out one registrar per host service name and remembers the order in which they were asked for.
class TOBRIN_ENGINE_EXPORT ServiceRegistry {
public:
    ServiceRegistry(Messenger* messenger, QWidget* view);
    virtual ~ServiceRegistry();

    ServiceRegistry(const ServiceRegistry&) = delete;
    ServiceRegistry& operator=(const ServiceRegistry&) = delete;

    // The registrar of `name`; asking twice for one name gives the same registrar.
    ServiceRegistrar* registrarForService(const QString& name);
    QStringList registeredServiceNames() const;

private:
    Messenger* messenger_;
    QWidget* view_;
    std::vector<std::unique_ptr<ServiceRegistrar>> registrars_;
};

}  // namespace tobrin::engine
