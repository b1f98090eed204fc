#pragma once

namespace tobrin::engine {
class PluginRegistrar;
}

namespace tobrin::host {

// Registered for completeness; the desktop has no photo library to save into.
class GallerySaverService {
public:
    static void registerWith(engine::PluginRegistrar* registrar);
};

}  // namespace tobrin::host
