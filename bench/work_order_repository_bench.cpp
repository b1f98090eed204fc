// Work-order lines as the item list and the PDF read them, and one line save (transaction with its
// change record), on the real database file in a temporary folder.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/time/clock.h"
#include "features/work_order/data/work_order_repository.h"

namespace {

using namespace tobrin;

struct Fixture {
    explicit Fixture(int lines) : paths(dir.path()), database(paths, clock), repository(database, clock) {
        const QString now = clock.now().toIsoString();
        database.instance()->execute(
            "INSERT INTO documents (id, document_type, document_number, status, language, created_at, updated_at) "
            "VALUES ('doc', 'work_order', 'WO-1', 'draft', 'ru', ?, ?)",
            {now, now});
        for (int i = 0; i < lines; ++i) {
            repository.saveCostLine({"doc", std::nullopt, QStringLiteral("Line %1").arg(i), QStringLiteral("h"),
                                     QStringLiteral("2"), QStringLiteral("1 500,50"), QStringLiteral("3 001,00")});
        }
    }

    QTemporaryDir dir;
    AppPaths paths;
    SystemClock clock;
    AppDatabase database;
    WorkOrderRepository repository;
};

void BM_ListCostLines(benchmark::State& state) {
    Fixture fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(fixture.repository.costLines("doc"));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ListCostLines)->Arg(10)->Arg(100)->Arg(1000)->Complexity();

void BM_SaveExistingCostLine(benchmark::State& state) {
    Fixture fixture(static_cast<int>(state.range(0)));
    const QString id = fixture.repository.costLines("doc").front().id;
    for (auto _ : state) {
        fixture.repository.saveCostLine({"doc", id, QStringLiteral("Edited"), QStringLiteral("h"),
                                         QStringLiteral("3"), QStringLiteral("10"), QStringLiteral("30,00")});
    }
}
BENCHMARK(BM_SaveExistingCostLine)->Arg(10)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
