#pragma once

namespace tobrin::engine {
class PluginRegistrar;
}

namespace tobrin::host {

// The file open panel, filtered by file type (QFileDialog).
class FileOpenPanelService {
public:
    static void registerWith(engine::PluginRegistrar* registrar);
};

}  // namespace tobrin::host
