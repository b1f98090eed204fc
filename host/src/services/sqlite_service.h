#pragma once

namespace tobrin::engine {
class ServiceRegistrar;
}

namespace tobrin::host {

// Registered only: the application runs SQLite in-process.
class SqliteService {
public:
    static void registerWith(engine::ServiceRegistrar* registrar);
};

}  // namespace tobrin::host
