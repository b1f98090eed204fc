#pragma once

namespace tobrin::engine {
class ServiceRegistrar;
}

namespace tobrin::host {

// Registered for completeness; the desktop has no photo library to save into.
class GallerySaverService {
public:
    static void registerWith(engine::ServiceRegistrar* registrar);
};

}  // namespace tobrin::host
