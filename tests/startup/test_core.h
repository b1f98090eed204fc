#pragma once

#include <QString>

#include <memory>

#include "app/app_core.h"

namespace tobrin::test {

// An application core over a test's own folder and host services.
inline std::unique_ptr<AppCore> makeTestCore(const QString& root, engine::Messenger* messenger,
                                             const Clock* clock = nullptr) {
    AppCore::Options options;
    options.documentsRoot = root;
    options.messenger = messenger;
    options.clock = clock;
    return std::make_unique<AppCore>(options);
}

}  // namespace tobrin::test
