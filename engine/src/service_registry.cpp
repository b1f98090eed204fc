/*
 * Hands out registrars by service name, passing on the messenger and view a service needs to hook
 * itself up; names are listed in the order they were first requested.
 */
#include "tobrin/engine/service_registry.h"

namespace tobrin::engine {

ServiceRegistrar::ServiceRegistrar(QString name, Messenger* messenger, QWidget* view)
    : name_(std::move(name)), messenger_(messenger), view_(view) {}

ServiceRegistry::ServiceRegistry(Messenger* messenger, QWidget* view) : messenger_(messenger), view_(view) {}

ServiceRegistry::~ServiceRegistry() = default;

// A linear search comes first so that a repeated name shares one registrar. Callers borrow the
// pointer; the registry keeps ownership and frees it in its destructor.
ServiceRegistrar* ServiceRegistry::registrarForService(const QString& name) {
    for (const auto& registrar : registrars_) {
        if (registrar->name() == name) {
            return registrar.get();
        }
    }
    registrars_.push_back(std::make_unique<ServiceRegistrar>(name, messenger_, view_));
    return registrars_.back().get();
}

QStringList ServiceRegistry::registeredServiceNames() const {
    QStringList names;
    names.reserve(static_cast<qsizetype>(registrars_.size()));
    for (const auto& registrar : registrars_) {
        names.append(registrar->name());
    }
    return names;
}

}  // namespace tobrin::engine
