#include "main.h"

#include <cstdio>
#include <memory>

#include "app/app_core.h"
#include "app/tobrin_app.h"
#include "core/app_error.h"
#include "core/diagnostics/crash_reporter.h"
#include "platform/dialogs/dialogs.h"
#include "tobrin/engine/app_entry.h"
#include "tobrin/engine/engine_view.h"

namespace tobrin {
namespace {

// The process's core: made once and kept until the process ends (there is no shutdown step).
std::unique_ptr<AppCore>& processCore() {
    static std::unique_ptr<AppCore> core;
    return core;
}

}  // namespace

int startApplication(const TobrinAppLaunch& launch) {
    if (processCore() != nullptr) {
        return engine::kAppEntryFailed;
    }
    try {
        AppCore::Options options;
        options.messenger = launch.messenger;
        processCore() = std::make_unique<AppCore>(options);
    } catch (...) {
        // Nothing can be logged yet: say it where a person can see it, and refuse the start.
        const QString text = errorText(std::current_exception());
        std::fprintf(stderr, "tobrin: the application cannot start: %s\n", text.toLocal8Bit().constData());
        Dialogs::inform(launch.view, QStringLiteral("Tobrin"),
                        QStringLiteral("Не удалось запустить приложение / The application cannot start:\n%1").arg(text),
                        QStringLiteral("OK"));
        return engine::kAppEntryFailed;
    }
    AppCore& core = *processCore();
    core.crashReporter().installErrorHooks();
    auto* root = new TobrinApp(core.repositories());
    launch.view->setRootWidget(root);
    if (QWidget* window = launch.view->window()) {
        window->setWindowTitle(QStringLiteral("Tobrin"));
    }
    return engine::kAppEntryOk;
}

}  // namespace tobrin
