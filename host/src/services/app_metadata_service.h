#pragma once

namespace tobrin::engine {
class ServiceRegistrar;
}

namespace tobrin::host {

// Application name, version and build number.
class AppMetadataService {
public:
    static void registerWith(engine::ServiceRegistrar* registrar);
};

}  // namespace tobrin::host
