#pragma once

#include <memory>

#include "app/app_core.h"
#include "app/tobrin_app.h"
#include "core/database/app_database.h"
#include "features/documents/data/app_repositories.h"
#include "platform/background_task.h"
#include "platform/router/router.h"
#include "support/fake_host_services.h"
#include "support/manual_clock.h"
#include "support/temp_documents_dir.h"
#include "support/test_wait.h"
#include "test_core.h"

namespace tobrin::test {

// A whole application core over its own folder and fake host services, with its root view shown.
struct RunningApp {
    explicit RunningApp(std::function<void(TempDocumentsDir&)> prepare = {}) {
        if (prepare) {
            prepare(dir);
        }
        core = makeTestCore(dir.path(), host.messenger(), &clock);
        app = std::make_unique<TobrinApp>(core->repositories());
        app->resize(1280, 800);
        app->show();
    }
    ~RunningApp() {
        app.reset();
        // Let a start-up check that is still running finish before the core goes.
        waitUntil([] { return BackgroundTask::pool()->activeThreadCount() == 0; }, 30000);
    }

    bool waitFor(const QString& location, int timeoutMs = 30000) {
        return waitUntil([&] { return app->router().currentLocation() == location; }, timeoutMs);
    }
    QWidget* page() const { return app->router().currentPage(); }

    TempDocumentsDir dir;
    FakeHostServices host;
    ManualClock clock;
    std::unique_ptr<AppCore> core;
    std::unique_ptr<TobrinApp> app;
};

// Stores what a signed-in start needs: an access token and a server address.
inline void signIn(RunningApp& running) {
    running.host.secureItems().insert(QStringLiteral("sync_access_token"), QStringLiteral("t"));
    running.core->repositories().database().instance()->execute(
        QStringLiteral("INSERT OR REPLACE INTO app_settings(key, value, updated_at) VALUES ('sync_base_url', "
                       "'https://x.example', '')"));
}

}  // namespace tobrin::test
