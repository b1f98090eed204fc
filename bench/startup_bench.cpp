// From nothing to the first window, and to the decision where the user goes, on a fresh folder:
// the core, the root view and the start-up check with the creation of the database.
//
// BM_ProcessStartBesideHelloWindow starts whole processes, in turns: a Qt hello window (a label in a
// window that draws "Hello", then exits; build/bench/startup_hello_window), the same window exiting before
// its label draws (the earlier yardstick) and the signed-in application (build/bench/startup_signed_in_app:
// every library of the application loaded, none of the benchmark's, the core, the root view shown) until its
// first paint and until the dashboard is painted; and the floor beside them (build/bench/startup_floor_window:
// Qt and SQLite alone reading the same database's schema and drawing the dashboard's texts in their fonts). Each process ends once the paint of its mark is done, so the time is exec to mark.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/app_core.h"
#include "app/tobrin_app.h"
#include "core/database/app_database.h"
#include "features/documents/data/app_repositories.h"
#include "platform/background_task.h"
#include "platform/router/router.h"
#include "startup_signed_in.h"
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

// --- whole processes ------------------------------------------------------------------------------

using tobrin::startup_bench::installSignedInHost;
using tobrin::startup_bench::prepareSignedInFolder;
using tobrin::startup_bench::runApplicationChild;

// The CPU time (user and system, every thread) of the children this process has waited for, in ms.
double childrenCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Wall time from exec to exit and the child's CPU time, in ms; both -1 when the child failed.
struct ChildCost {
    double wallMs = -1;
    double cpuMs = -1;
};

ChildCost runChild(const QString& program, const QStringList& arguments) {
    QProcess child;
    const double cpuBefore = childrenCpuMs();
    QElapsedTimer timer;
    timer.start();
    child.start(program, arguments);
    child.waitForFinished(120'000);
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        return {};
    }
    return {static_cast<double>(timer.nsecsElapsed()) / 1e6, childrenCpuMs() - cpuBefore};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_ProcessStartBesideHelloWindow(benchmark::State& state) {
    QTemporaryDir dir;
    prepareSignedInFolder(dir.path());
    // The application's processes run startup_signed_in_app: the application's libraries without this
    // program's benchmark library.
    const QString app = QCoreApplication::applicationDirPath() + QStringLiteral("/startup_signed_in_app");
    const QString hello = QCoreApplication::applicationDirPath() + QStringLiteral("/startup_hello_window");
    const QString floor = QCoreApplication::applicationDirPath() + QStringLiteral("/startup_floor_window");
    // The floor draws the dashboard's texts as the application drew them, over the same database.
    const QString texts = dir.filePath(QStringLiteral("dashboard_texts.tsv"));
    const QStringList databases = QDir(dir.path()).entryList({QStringLiteral("*.sqlite")}, QDir::Files);
    if (runChild(app, {QStringLiteral("--write-dashboard-texts"), dir.path(), texts}).cpuMs < 0 ||
        databases.size() != 1) {
        state.SkipWithError("the dashboard's texts or the database are missing");
        return;
    }
    const QString database = dir.filePath(databases.front());
    std::vector<double> hellos;
    std::vector<double> windows;
    std::vector<double> dashboards;
    std::vector<double> helloCpu;
    std::vector<double> windowCpu;
    std::vector<double> dashboardCpu;
    std::vector<double> beforeTextCpu;
    std::vector<double> floorCpu;
    std::vector<double> unusedWall;
    const auto record = [](const ChildCost& cost, std::vector<double>& wall, std::vector<double>& cpu) {
        wall.push_back(cost.wallMs);
        cpu.push_back(cost.cpuMs);
    };
    for (auto _ : state) {
        for (int round = 0; round < 10; ++round) {
            record(runChild(hello, {}), hellos, helloCpu);
            record(runChild(hello, {QStringLiteral("--before-text")}), unusedWall, beforeTextCpu);
            record(runChild(floor, {database, texts}), unusedWall, floorCpu);
            record(runChild(app, {QStringLiteral("--child-app=window"), dir.path()}), windows, windowCpu);
            record(runChild(app, {QStringLiteral("--child-app=dashboard"), dir.path()}), dashboards,
                   dashboardCpu);
        }
    }
    const auto failed = [](const std::vector<double>& values) {
        return std::any_of(values.begin(), values.end(), [](double v) { return v < 0; });
    };
    if (failed(hellos) || failed(windows) || failed(dashboards) || failed(unusedWall)) {
        state.SkipWithError("a child process failed");
        return;
    }
    // The CPU of each process (every thread, user and system): what the start costs, which waiting for a
    // core on a loaded machine does not change as it changes the wall time.
    state.counters["hello_cpu_ms"] = median(helloCpu);
    state.counters["first_window_cpu_ms"] = median(windowCpu);
    state.counters["dashboard_cpu_ms"] = median(dashboardCpu);
    state.counters["first_window_cpu_ratio"] = median(windowCpu) / median(helloCpu);
    state.counters["dashboard_cpu_ratio"] = median(dashboardCpu) / median(helloCpu);
    // The same against the window that exits before its label draws (the yardstick of the earlier figures).
    state.counters["hello_before_text_cpu_ms"] = median(beforeTextCpu);
    state.counters["dashboard_cpu_ratio_to_before_text"] = median(dashboardCpu) / median(beforeTextCpu);
    // What any program showing the dashboard pays at least, beside the hello window.
    state.counters["floor_cpu_ms"] = median(floorCpu);
    state.counters["floor_cpu_ratio"] = median(floorCpu) / median(helloCpu);
    // Each round's own ratios (hello, then the application, in the same seconds), and their medians.
    std::vector<double> windowRatios;
    std::vector<double> dashboardRatios;
    std::vector<double> floorRatios;
    for (size_t i = 0; i < helloCpu.size(); ++i) {
        windowRatios.push_back(windowCpu[i] / helloCpu[i]);
        dashboardRatios.push_back(dashboardCpu[i] / helloCpu[i]);
        floorRatios.push_back(floorCpu[i] / helloCpu[i]);
        std::fprintf(stderr,
                     "round %zu: hello %.1f ms (before its text %.1f), floor %.1f ms (%.2fx), first window %.1f ms "
                     "(%.2fx), dashboard %.1f ms (%.2fx)\n",
                     i + 1, helloCpu[i], beforeTextCpu[i], floorCpu[i], floorRatios.back(), windowCpu[i],
                     windowRatios.back(), dashboardCpu[i], dashboardRatios.back());
    }
    state.counters["floor_cpu_ratio_median_of_rounds"] = median(floorRatios);
    state.counters["first_window_cpu_ratio_median_of_rounds"] = median(windowRatios);
    state.counters["dashboard_cpu_ratio_median_of_rounds"] = median(dashboardRatios);
    state.counters["hello_ms"] = median(hellos);
    state.counters["first_window_ms"] = median(windows);
    state.counters["dashboard_ms"] = median(dashboards);
    state.counters["first_window_ratio"] = median(windows) / median(hellos);
    state.counters["dashboard_ratio"] = median(dashboards) / median(hellos);
}
BENCHMARK(BM_ProcessStartBesideHelloWindow)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc >= 3 && qstrncmp(argv[1], "--child-app=", 12) == 0) {
        int childArgc = 1;
        return runApplicationChild(childArgc, argv, QString::fromLocal8Bit(argv[2]),
                                   QString::fromLocal8Bit(argv[1] + 12));
    }
    if (argc >= 3 && qstrcmp(argv[1], "--prepare") == 0) {
        // A signed-in folder kept for profiling one child: `startup_bench --prepare <dir>`, then
        // `startup_signed_in_app --child-app=dashboard <dir>` under the profiler.
        QApplication app(argc, argv);
        prepareSignedInFolder(QString::fromLocal8Bit(argv[2]));
        return 0;
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
