// One peer apply of 45,000 rows (what a paired device sends in one /peer/apply): the wall time and the
// longest hold of the receiving device's database lease, which is how long any other reader of that
// device (a screen, another peer's request) may have to wait. Rows are written in slices of their own
// transactions; before, the whole apply was one transaction. Arg 0: the log checkpointed inside a commit,
// under the lease; Arg 1: by the connection's thread (bench::checkpointAtCommitWhenAsked).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>

#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/time/clock.h"
#include "features/sync/peer/data/peer_repository.h"
#include "ui_read_probe.h"

namespace tobrin {
namespace {

const QString kOrg = QStringLiteral("org-bench");
constexpr int kRows = 45000;

struct Device {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/tobrin-peer-apply-bench-XXXXXX")};
    AppPaths paths{dir.path()};
    SystemClock clock;
    AppDatabase database{paths, clock};
    PeerRepository peer{
        PeerRepository::Collaborators{database, paths, clock, [] { return std::optional<QString>(kOrg); }}};
};

std::vector<PeerRow> clientRows(int count) {
    std::vector<PeerRow> rows;
    rows.reserve(static_cast<size_t>(count));
    const std::string stamp = "2026-05-04T09:00:00.000";
    for (int i = 0; i < count; ++i) {
        PeerRow row;
        row.table = QStringLiteral("clients");
        row.id = QStringLiteral("c-%1").arg(i);
        row.updatedAt = QString::fromStdString(stamp);
        row.rev = 1;
        row.data = Json{{"id", row.id.toStdString()},
                        {"name", "ООО Клиент " + std::to_string(i)},
                        {"inn", "7707083893"},
                        {"address", "г. Москва, ул. Примерная"},
                        {"org_id", kOrg.toStdString()},
                        {"created_at", stamp},
                        {"updated_at", stamp}};
        rows.push_back(std::move(row));
    }
    return rows;
}

// Applies the rows to a fresh device in every iteration, with the window reading meanwhile when asked.
void applyToFreshDevices(benchmark::State& state, bool windowReads) {
    const std::vector<PeerRow> rows = clientRows(kRows);
    double longestMs = 0;
    double holds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto device = std::make_unique<Device>();
        bench::checkpointAtCommitWhenAsked(*device->database.instance(), state.range(0) == 0);
        device->database.instance()->resetLeaseStatistics();
        state.ResumeTiming();
        std::optional<bench::UiReadProbe> probe;
        if (windowReads) {
            probe.emplace(device->database);
        }
        const int applied = device->peer.applyRows(rows);
        state.PauseTiming();
        if (probe) {
            probe->stop();
            probe->report(state);
        }
        if (applied != kRows) {
            state.SkipWithError("not every row was written");
        }
        const auto statistics = device->database.instance()->leaseStatistics();
        longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(statistics.longestHold).count());
        holds = static_cast<double>(statistics.holds);
        bench::reportCheckpoints(state, *device->database.instance());
        device.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = kRows;
    state.counters["longest_lease_ms"] = longestMs;
    state.counters["lease_holds"] = holds;
}

void BM_PeerApplyLongestHold(benchmark::State& state) {
    applyToFreshDevices(state, false);
}
BENCHMARK(BM_PeerApplyLongestHold)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same apply while the window reads for 5 ms once a frame: how long those reads wait for the lease.
void BM_PeerApplyWhileTheWindowReads(benchmark::State& state) {
    applyToFreshDevices(state, true);
}
BENCHMARK(BM_PeerApplyWhileTheWindowReads)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
}  // namespace tobrin

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
