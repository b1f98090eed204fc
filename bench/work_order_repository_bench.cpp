// Work-order lines as the item list and the PDF read them, and one line save (transaction with its
// change record), on the real database file in a temporary folder.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/time/clock.h"
#include "features/documents/data/document_repository.h"
#include "features/work_order/data/work_order_repository.h"

namespace {

using namespace tobrin;

struct Fixture {
    explicit Fixture(int lines)
        : paths(dir.path()),
          database(paths, clock),
          documents(database, paths, clock),
          repository(database, documents, clock),
          documentId(documents.create(DocumentType::workOrder, std::nullopt)) {
        for (int i = 0; i < lines; ++i) {
            // No line id is given, so each call adds a line; the save benchmark below passes an id
            // to edit one instead. The amounts go in as text and agree with each other: 2 ×
            // 1500.50 = 3001.00.
            repository.saveCostLine({documentId, std::nullopt, QStringLiteral("Line %1").arg(i), QStringLiteral("h"),
                                     QStringLiteral("2"), QStringLiteral("1 500,50"), QStringLiteral("3 001,00")});
        }
    }

    // The order of these members matters: each is built from those above it, and they are
    // destroyed in reverse, so the repositories and the database are gone before the temporary
    // folder is removed.
    QTemporaryDir dir;
    AppPaths paths;
    SystemClock clock;
    AppDatabase database;
    DocumentRepository documents;
    WorkOrderRepository repository;
    QString documentId;
};

void BM_ListCostLines(benchmark::State& state) {
    Fixture fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(fixture.repository.costLines(fixture.documentId));
    }
    // Hands the line count to the library, which fits the growth of the time over the 10, 100 and
    // 1000 lines registered below.
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ListCostLines)->Arg(10)->Arg(100)->Arg(1000)->Complexity();

void BM_SaveExistingCostLine(benchmark::State& state) {
    Fixture fixture(static_cast<int>(state.range(0)));
    // Needs at least one line, which the registered sizes give. Saving under this id keeps the
    // number of lines constant however many passes run.
    const QString id = fixture.repository.costLines(fixture.documentId).front().id;
    for (auto _ : state) {
        fixture.repository.saveCostLine({fixture.documentId, id, QStringLiteral("Edited"), QStringLiteral("h"),
                                         QStringLiteral("3"), QStringLiteral("10"), QStringLiteral("30,00")});
    }
}
// The two sizes show whether saving one line costs more when its document holds many.
BENCHMARK(BM_SaveExistingCostLine)->Arg(10)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
