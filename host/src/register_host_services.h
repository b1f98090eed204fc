#pragma once

namespace tobrin::engine {
class ServiceRegistry;
}

namespace tobrin::host {

// Registers the nine host services with the engine's service registry, each under a registrar named
// by its class name, in a fixed order.
void registerHostServices(engine::ServiceRegistry* registry);

}  // namespace tobrin::host
