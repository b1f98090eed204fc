#pragma once

namespace tobrin::engine {
class ServiceRegistrar;
}

namespace tobrin::host {

// The file open panel, filtered by file type (QFileDialog).
class FileOpenPanelService {
public:
    static void registerWith(engine::ServiceRegistrar* registrar);
};

}  // namespace tobrin::host
