#include "app/app_core.h"

#include "core/database/app_database.h"
#include "core/diagnostics/crash_reporter.h"
#include "core/storage/app_paths.h"
#include "core/time/clock.h"
#include "features/documents/data/app_repositories.h"
#include "tobrin/engine/messenger.h"

namespace tobrin {

AppCore::AppCore(const Options& options) {
    const Clock* clock = options.clock;
    if (clock == nullptr) {
        ownClock_ = std::make_unique<SystemClock>();
        clock = ownClock_.get();
    }
    if (options.documentsRoot.isEmpty()) {
        paths_ = std::make_unique<AppPaths>();
        paths_->init();
    } else {
        paths_ = std::make_unique<AppPaths>(options.documentsRoot);
    }
    database_ = std::make_unique<AppDatabase>(*paths_, *clock);
    engine::Messenger* messenger = options.messenger != nullptr ? options.messenger : &engine::Messenger::instance();
    repositories_ = std::make_unique<AppRepositories>(
        *database_, AppCoreServices{*paths_, *clock, *messenger, options.startupWait, randomUuidV4});
    crashReporter_ = std::make_unique<CrashReporter>(repositories_->errorLog());
}

AppCore::~AppCore() = default;

}  // namespace tobrin
