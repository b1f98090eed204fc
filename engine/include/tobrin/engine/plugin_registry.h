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
class TOBRIN_ENGINE_EXPORT PluginRegistrar {
public:
    PluginRegistrar(QString name, Messenger* messenger, QWidget* view);

    const QString& name() const { return name_; }
    Messenger* messenger() const { return messenger_; }
    // The engine's view: the parent for dialogs a service shows.
    QWidget* view() const { return view_; }

private:
    QString name_;
    Messenger* messenger_;
    QWidget* view_;
};

// Hands out one registrar per plug-in name and remembers the order in which they were asked for.
class TOBRIN_ENGINE_EXPORT PluginRegistry {
public:
    PluginRegistry(Messenger* messenger, QWidget* view);
    virtual ~PluginRegistry();

    PluginRegistry(const PluginRegistry&) = delete;
    PluginRegistry& operator=(const PluginRegistry&) = delete;

    // The registrar of `name`; asking twice for one name gives the same registrar.
    PluginRegistrar* registrarForPlugin(const QString& name);
    QStringList registeredPluginNames() const;

private:
    Messenger* messenger_;
    QWidget* view_;
    std::vector<std::unique_ptr<PluginRegistrar>> registrars_;
};

}  // namespace tobrin::engine
