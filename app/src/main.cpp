#include "main.h"

#include <QPointer>
#include <QWidget>

#include <atomic>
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

// Holds the process's core for as long as the engine's view lives. The view goes with the window, at the
// end of the host's main() and before the process's static objects are destroyed, so the core never
// outlives what it relies on (the engine's error hooks, Qt's application object). The root view is
// destroyed first: its screens use the core until they are gone.
class CoreHolder final : public QObject {
public:
    CoreHolder(std::unique_ptr<AppCore> core, QObject* view) : QObject(view), core_(std::move(core)) {}
    ~CoreHolder() override {
        delete root_.data();
        core_.reset();
    }

    AppCore& core() const { return *core_; }
    void setRoot(QWidget* root) { root_ = root; }

private:
    std::unique_ptr<AppCore> core_;
    QPointer<QWidget> root_;
};

std::atomic<bool> started{false};

}  // namespace

int startApplication(const TobrinAppLaunch& launch) {
    if (started.exchange(true)) {
        return engine::kAppEntryFailed;  // one application per process
    }
    std::unique_ptr<AppCore> core;
    try {
        AppCore::Options options;
        options.messenger = launch.messenger;
        core = std::make_unique<AppCore>(options);
    } catch (...) {
        // Nothing can be logged yet: say it where a person can see it, and refuse the start.
        const QString text = errorText(std::current_exception());
        std::fprintf(stderr, "tobrin: the application cannot start: %s\n", text.toLocal8Bit().constData());
        Dialogs::inform(launch.view, QStringLiteral("Tobrin"),
                        QStringLiteral("Не удалось запустить приложение / The application cannot start:\n%1").arg(text),
                        QStringLiteral("OK"));
        return engine::kAppEntryFailed;
    }
    auto* holder = new CoreHolder(std::move(core), launch.view);
    holder->core().crashReporter().installErrorHooks();
    auto* root = new TobrinApp(holder->core().repositories());
    holder->setRoot(root);
    launch.view->setRootWidget(root);
    if (QWidget* window = launch.view->window()) {
        window->setWindowTitle(QStringLiteral("Tobrin"));
    }
    return engine::kAppEntryOk;
}

}  // namespace tobrin
