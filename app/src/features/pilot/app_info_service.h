#pragma once

#include <QString>

#include <chrono>

namespace tobrin::engine {
class Messenger;
}

namespace tobrin {

// What the installation says about itself.
struct AppInfo {
    QString appName;
    QString appVersion;
    QString buildNumber;
    QString platform;
    QString buildMode;
};

// Reads the application's name, version and build number from the host's application-metadata service
// and adds the platform ("linux") and the build mode ("release"). Blocks until the host answers, so it
// runs on worker threads (StateError on the UI thread, when the host refuses, or after `limit`).
class AppInfoService {
  public:
    static constexpr std::chrono::milliseconds kReadLimit{5'000};

    explicit AppInfoService(engine::Messenger& messenger, std::chrono::milliseconds limit = kReadLimit);

    // The name is "Tobrin" when the host gives an empty one.
    AppInfo load() const;

  private:
    engine::Messenger& messenger_;
    std::chrono::milliseconds limit_;
};

}  // namespace tobrin
