#pragma once

#include <QFuture>
#include <QString>

namespace tobrin::engine {
class Messenger;
}

namespace tobrin {

// What the build tells testers about itself.
struct AppInfo {
    QString appName;
    QString appVersion;
    QString buildNumber;
    QString platform;
    QString buildMode;

    // "App: …", "Version: …", "Build: …", "Platform: …", "Build mode: …", one per line (no line feed at
    // the end).
    QString technicalInfo() const;
};

// Reads the name, version and build number from the host's application metadata and adds the platform
// and the build mode. Holds no state.
class AppInfoService {
  public:
    static constexpr const char* kPlatform = "linux";
    static constexpr const char* kBuildMode = "release";

    explicit AppInfoService(engine::Messenger& messenger);

    // Finishes once the host has answered; a host failure fails it with StateError. Callable from any
    // thread (the host answers on the UI thread, so a caller on the UI thread must not block on it).
    QFuture<AppInfo> load() const;

  private:
    engine::Messenger& messenger_;
};

}  // namespace tobrin
