// From nothing to the first window, and to the decision where the user goes, on a fresh folder:
// the core, the root view and the start-up check with the creation of the database.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

#include "app/app_core.h"
#include "app/tobrin_app.h"
#include "platform/background_task.h"
#include "platform/router/router.h"
#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"

namespace {

// A key store that holds nothing: a fresh machine.
void installEmptyKeyStore(tobrin::engine::Messenger& messenger) {
    messenger.setMethodHandler(tobrin::host_channels::kSecureStorage,
                               [](const QString&, const QVariant&, const tobrin::engine::MethodResponder& r) {
                                   r.success(QVariant());
                               });
}

void runUntil(const std::function<bool()>& done) {
    QElapsedTimer bound;
    bound.start();
    while (!done() && bound.elapsed() < 60'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

void startOnce(benchmark::State& state, bool waitForRoute) {
    QTemporaryDir dir;
    tobrin::engine::Messenger messenger;
    installEmptyKeyStore(messenger);
    tobrin::AppCore::Options options;
    options.documentsRoot = dir.path();
    options.messenger = &messenger;
    auto core = std::make_unique<tobrin::AppCore>(options);
    auto app = std::make_unique<tobrin::TobrinApp>(core->repositories());
    app->resize(1280, 800);
    app->show();
    QCoreApplication::processEvents();
    if (waitForRoute) {
        runUntil([&] { return app->router().currentLocation() == QLatin1String("/auth/welcome"); });
    }
    state.PauseTiming();
    app.reset();
    runUntil([] { return tobrin::BackgroundTask::pool()->activeThreadCount() == 0; });
    core.reset();
    state.ResumeTiming();
}

void BM_LaunchToFirstWindow(benchmark::State& state) {
    for (auto _ : state) {
        startOnce(state, false);
    }
}
BENCHMARK(BM_LaunchToFirstWindow)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly();

void BM_LaunchToRouteDecision(benchmark::State& state) {
    for (auto _ : state) {
        startOnce(state, true);
    }
}
BENCHMARK(BM_LaunchToRouteDecision)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly();

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
