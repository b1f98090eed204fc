#pragma once

namespace tobrin::engine {
class PluginRegistrar;
}

namespace tobrin::host {

// Registered only: the application runs SQLite in-process.
class SqliteService {
public:
    static void registerWith(engine::PluginRegistrar* registrar);
};

}  // namespace tobrin::host
