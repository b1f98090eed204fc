#pragma once

namespace tobrin::engine {
class PluginRegistrar;
}

namespace tobrin::host {

// Application name, version and build number.
class AppMetadataService {
public:
    static void registerWith(engine::PluginRegistrar* registrar);
};

}  // namespace tobrin::host
