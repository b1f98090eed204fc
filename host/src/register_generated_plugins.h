#pragma once

namespace tobrin::engine {
class PluginRegistry;
}

namespace tobrin::host {

// Registers the nine host services with the engine's plug-in registry, each under a registrar named
// by its class name, in a fixed order.
void RegisterGeneratedPlugins(engine::PluginRegistry* registry);

}  // namespace tobrin::host
