#include "app/app_core.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include "core/database/app_database.h"
#include "core/diagnostics/crash_reporter.h"
#include "core/diagnostics/error_log_queue.h"
#include "core/storage/app_paths.h"
#include "core/time/clock.h"
#include "features/documents/data/app_repositories.h"
#include "features/pilot/restore_service.h"
#include "features/security/startup_service.h"
#include "platform/background_task.h"
#include "tobrin/engine/messenger.h"

namespace tobrin {

AppCore::AppCore(const Options& options) {
    // The first text laid out (the splash screen's) needs the font database: fontconfig's configuration
    // and the list of the system's fonts, read once per process. A thread of its own reads it while the
    // core and the root view are made, instead of the UI thread when it first measures a text; Qt's font
    // database may be used from any thread. It takes no place in the pool the start-up work runs on.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        fontDatabaseReader_ = std::jthread([] { QFontDatabase::families(); });
    }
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
    // A restore or backup that died with the process is finished or undone and its leftovers go before
    // anything opens the database (a half-swapped folder would open as an empty database).
    RestoreService::finishInterruptedWork(*paths_);
    database_ = std::make_unique<AppDatabase>(*paths_, *clock);
    engine::Messenger* messenger = options.messenger != nullptr ? options.messenger : &engine::Messenger::instance();
    repositories_ = std::make_unique<AppRepositories>(
        *database_, AppCoreServices{*paths_, *clock, *messenger, options.startupWait, randomUuidV4,
                                    options.keyStoreReadLimit, options.monotonicClock, options.websiteUrl});
    crashReporter_ = std::make_unique<CrashReporter>(repositories_->errorLogQueue());
}

AppCore::~AppCore() {
    if (fontDatabaseReader_.joinable()) {
        fontDatabaseReader_.join();
    }
    // Nothing reports into this core any more; the hooks installed before it come back.
    crashReporter_.reset();
    // A start-up check that waits for the database or for its log entry returns now.
    repositories_->startupService().abandonWaits();
    // Work started by this core's screens ends before the services it uses go.
    BackgroundTask::pool()->waitForDone();
    repositories_->errorLogQueue().drain(ErrorLogQueue::kDrainLimit);
    // The registry's members wait for work of their own threads (an open that outlived its wait).
    repositories_.reset();
    database_.reset();
}

}  // namespace tobrin
