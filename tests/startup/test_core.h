#pragma once

#include <QString>

#include <memory>

#include "app/app_core.h"

namespace tobrin::test {

// An application core over a test's own folder and host services. Its update check asks `websiteUrl`, by
// default a loopback port where nothing listens, so no test reaches the internet; tests of the check name
// their own stub.
inline std::unique_ptr<AppCore> makeTestCore(
    const QString& root, engine::Messenger* messenger, const Clock* clock = nullptr,
    const QString& websiteUrl = QStringLiteral("http://127.0.0.1:1")) {
    AppCore::Options options;
    options.documentsRoot = root;
    options.messenger = messenger;
    options.clock = clock;
    options.websiteUrl = websiteUrl;
    return std::make_unique<AppCore>(options);
}

}  // namespace tobrin::test
