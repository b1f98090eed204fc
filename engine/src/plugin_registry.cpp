/*
 * Keeps one registrar per plug-in name and gives each the registry's messenger and view.
 * Registrars are created on first request and owned by the registry.
 */
#include "tobrin/engine/plugin_registry.h"

namespace tobrin::engine {

PluginRegistrar::PluginRegistrar(QString name, Messenger* messenger, QWidget* view)
    : name_(std::move(name)), messenger_(messenger), view_(view) {}

PluginRegistry::PluginRegistry(Messenger* messenger, QWidget* view) : messenger_(messenger), view_(view) {}

PluginRegistry::~PluginRegistry() = default;

// Asking again for a name returns the registrar made before. The objects are held by unique_ptr,
// so returned pointers stay valid as the list grows, until the registry is destroyed.
PluginRegistrar* PluginRegistry::registrarForPlugin(const QString& name) {
    for (const auto& registrar : registrars_) {
        if (registrar->name() == name) {
            return registrar.get();
        }
    }
    registrars_.push_back(std::make_unique<PluginRegistrar>(name, messenger_, view_));
    return registrars_.back().get();
}

QStringList PluginRegistry::registeredPluginNames() const {
    QStringList names;
    names.reserve(static_cast<qsizetype>(registrars_.size()));
    for (const auto& registrar : registrars_) {
        names.append(registrar->name());
    }
    return names;
}

}  // namespace tobrin::engine
