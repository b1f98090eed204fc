// Sign-in to the dashboard on loopback: the sync controller's sign-in (the login with the server's
// password check, the device-owner claim, the device registration, the update of the active company
// profile from the selected company, the session gate), then the route change to "/dashboard" of a
// shown root view. The server runs in-process with its real password hashing (PBKDF2-SHA256, 120,000
// rounds); the password check alone is measured too.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

#include "app/app_core.h"
#include "app/tobrin_app.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/documents/data/app_repositories.h"
#include "features/sync/application/sync_controller.h"
#include "features/sync/data/sync_api_client.h"
#include "features/sync/data/sync_config_store.h"
#include "platform/background_task.h"
#include "platform/router/router.h"
#include "server_store.h"
#include "sync_server.h"
#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"

namespace {

using namespace tobrin;
namespace ch = host_channels;

const QString kEmail = QStringLiteral("admin@example.org");
const QString kPassword = QStringLiteral("admin-password");

// Runs the events as the application's event loop does, objects given to deleteLater included: called
// outside any event loop, processEvents leaves those alone, and every page the router drops (the home
// shell with its screens, still following the sync controller's signals) would stay alive.
void runUntil(const std::function<bool()>& done) {
    QElapsedTimer bound;
    bound.start();
    while (!done() && bound.elapsed() < 60'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

template <typename T>
void await(QFuture<T> future) {
    runUntil([&] { return future.isFinished(); });
    future.waitForFinished();  // rethrows a failure
}

// The host services a sign-in needs: a key store in memory and a connection.
struct Host {
    Host() {
        messenger.setMethodHandler(
            ch::kSecureStorage, [this](const QString& method, const QVariant& arguments,
                                       const engine::MethodResponder& responder) {
                const QVariantMap map = arguments.toMap();
                const QString key = map.value(QStringLiteral("key")).toString();
                if (method == ch::kSecureStorageRead) {
                    responder.success(items.contains(key) ? QVariant(items.value(key)) : QVariant());
                } else if (method == ch::kSecureStorageWrite) {
                    items.insert(key, map.value(QStringLiteral("value")).toString());
                    responder.success();
                } else if (method == ch::kSecureStorageDelete) {
                    items.remove(key);
                    responder.success();
                } else {
                    responder.unknownMethod();
                }
            });
        messenger.setMethodHandler(
            ch::kConnectivity, [](const QString&, const QVariant&, const engine::MethodResponder& responder) {
                responder.success(QStringList{ch::kKindEthernet});
            });
    }

    engine::Messenger messenger;
    QHash<QString, QString> items;
};

struct Fixture {
    Fixture() {
        server::SyncServer::Options options;
        options.dataDir = serverDir.path().toStdString();
        server = std::make_unique<server::SyncServer>(options);  // the real password hashing
        server->start();
        baseUrl = QString::fromStdString(server->baseUrl());
        SyncApiClient(baseUrl).registerOrganization(
            QString::fromStdString(server->store().createRegistrationCode()), kEmail,
            QStringLiteral("ООО Север"), kPassword);

        AppCore::Options coreOptions;
        coreOptions.documentsRoot = appDir.path();
        coreOptions.messenger = &host.messenger;
        core = std::make_unique<AppCore>(coreOptions);
        AppRepositories& repos = core->repositories();
        CompanyProfileDraft profile;
        profile.name = QStringLiteral("Мастерская");
        profile.makeActive = true;
        repos.companies().save(profile);
        app = std::make_unique<TobrinApp>(repos);
        app->resize(1280, 800);
        app->show();
        runUntil([&] { return app->router().currentLocation() == QLatin1String("/auth/welcome"); });
        // Only the user's own steps: no automatic sync in between.
        repos.syncConfigStore().setSyncMode(SyncMode::manual);
    }

    ~Fixture() {
        app.reset();
        runUntil([] { return BackgroundTask::pool()->activeThreadCount() == 0; });
        core.reset();
        server->stop();
    }

    SyncController& controller() const { return core->repositories().syncController(); }

    QTemporaryDir serverDir{QDir::tempPath() + QStringLiteral("/tobrin-signin-server-XXXXXX")};
    QTemporaryDir appDir{QDir::tempPath() + QStringLiteral("/tobrin-signin-app-XXXXXX")};
    std::unique_ptr<server::SyncServer> server;
    QString baseUrl;
    Host host;
    std::unique_ptr<AppCore> core;
    std::unique_ptr<TobrinApp> app;
};

void BM_SignInToDashboard(benchmark::State& state) {
    Fixture fixture;
    Router& router = fixture.app->router();
    double signInMs = 0;
    double routeMs = 0;
    double syncMs = 0;
    int syncFailures = 0;
    for (auto _ : state) {
        state.PauseTiming();
        await(fixture.controller().signOut());
        router.go(QStringLiteral("/auth/welcome"));
        runUntil([&] { return router.currentLocation() == QLatin1String("/auth/welcome"); });
        state.ResumeTiming();

        // What the welcome screen does on "Войти".
        QElapsedTimer phase;
        phase.start();
        QFuture<AuthSession> signIn = fixture.controller().signIn(fixture.baseUrl, kEmail, kPassword);
        await(signIn);
        signInMs += static_cast<double>(phase.nsecsElapsed()) / 1e6;
        phase.restart();
        QElapsedTimer sync;
        sync.start();
        await(fixture.controller().refreshSessionGate());
        fixture.controller().ensureSyncReadyInBackground();
        router.go(QStringLiteral("/dashboard"));
        runUntil([&] { return router.currentLocation() == QLatin1String("/dashboard"); });
        if (router.currentLocation() != QLatin1String("/dashboard")) {
            state.SkipWithError("the dashboard was not reached");
            break;
        }
        routeMs += static_cast<double>(phase.nsecsElapsed()) / 1e6;

        state.PauseTiming();
        // A sign-in with a company starts the first sync, which goes on in the background while the
        // dashboard is built. Let it and the readiness check end before the next sign-out, so that no
        // iteration's sign-in waits behind the sync of the one before.
        runUntil([&] { return fixture.controller().state().phase != SyncPhase::syncing; });
        syncMs += static_cast<double>(sync.nsecsElapsed()) / 1e6;
        syncFailures += fixture.controller().state().phase == SyncPhase::error ? 1 : 0;
        runUntil([] { return BackgroundTask::pool()->activeThreadCount() == 0; });
        state.ResumeTiming();
    }
    // The sign-in's own part (login to the stored, device-bound session) and the gate with the route.
    state.counters["sign_in_ms"] = signInMs / static_cast<double>(state.iterations());
    state.counters["gate_and_route_ms"] = routeMs / static_cast<double>(state.iterations());
    // The first sync the sign-in started, from the sign-in's end to its own (not timed: it overlaps the
    // gate and the route and then runs alone).
    state.counters["sync_after_ms"] = syncMs / static_cast<double>(state.iterations());
    if (syncFailures > 0) {
        state.SkipWithError("the sync after the sign-in failed");
    }
    // Every step ran: the device is registered and the active profile took the selected company.
    const std::optional<CompanyProfile> profile = fixture.core->repositories().companies().chosen();
    if (!profile || profile->name != QStringLiteral("ООО Север") ||
        !fixture.host.items.contains(QStringLiteral("sync_access_token"))) {
        state.SkipWithError("the session was not stored as expected");
    }
}
BENCHMARK(BM_SignInToDashboard)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(3);

// The server's check of one password (PBKDF2-SHA256, 120,000 rounds), inside its login.
void BM_ServerPasswordCheck(benchmark::State& state) {
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tobrin-password-XXXXXX"));
    server::ServerStore store(dir.path().toStdString(), 120000);
    const std::string code = store.createRegistrationCode();
    store.registerOrganisation(server::Json{{"org_name", "ООО Север"},
                                            {"email", kEmail.toStdString()},
                                            {"password", kPassword.toStdString()},
                                            {"bootstrap_token", code}});
    const server::Json body{{"email", kEmail.toStdString()}, {"password", kPassword.toStdString()}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.login(body));
    }
}
BENCHMARK(BM_ServerPasswordCheck)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10)
    ->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
