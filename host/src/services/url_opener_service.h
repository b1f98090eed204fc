#pragma once

namespace tobrin::engine {
class PluginRegistrar;
}

namespace tobrin::host {

// Opens web pages and local files in their default application.
class UrlOpenerService {
public:
    static void registerWith(engine::PluginRegistrar* registrar);
};

}  // namespace tobrin::host
