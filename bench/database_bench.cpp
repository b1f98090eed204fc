// Opening the database happens at every start: a new file, the verification of a large file, and the
// migration of an old one. Each run reports the longest single hold of the connection's lease.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <thread>

#include "core/database/app_database.h"
#include "core/database/database_schema.h"
#include "core/storage/app_paths.h"
#include "core/time/clock.h"

// The writer of old-version files that the database tests use.
#include "../tests/database/legacy_files.cpp"

namespace {

using namespace tobrin;

SystemClock& clock() {
    static SystemClock instance;
    return instance;
}

void reportLease(benchmark::State& state, double longestMs) {
    state.counters["longest_lease_ms"] = benchmark::Counter(longestMs, benchmark::Counter::kAvgIterations);
}

double longestLeaseMs(DatabaseConnection& connection) {
    return std::chrono::duration<double, std::milli>(connection.leaseStatistics().longestHold).count();
}

// Fills a database with `documents` documents and `childrenPerDocument` child rows each (defects,
// stages, photos and materials in turn), in one transaction.
void fill(DatabaseConnection& db, int documents, int childrenPerDocument, bool legacy) {
    db.exclusiveTransaction([&](Transaction& tx) {
        SqlStatement document = tx.prepare(
            "INSERT INTO documents (id, document_type, document_number, status, language, created_at, updated_at) "
            "VALUES (?, 'defectReport', ?, 'draft', 'ru', '2025-01-01T00:00:00.000', '2025-01-01T00:00:00.000')");
        SqlStatement defect = tx.prepare(
            "INSERT INTO defects (id, document_id, number, description, created_at, updated_at) "
            "VALUES (?, ?, ?, 'Leak at the seal', 'x', 'x')");
        SqlStatement stage = tx.prepare(
            "INSERT INTO inspection_stages (id, document_id, number, title, created_at, updated_at) "
            "VALUES (?, ?, ?, 'Stage', 'x', 'x')");
        std::unique_ptr<SqlStatement> photo;
        if (!legacy) {
            photo = std::make_unique<SqlStatement>(tx.prepare(
                "INSERT INTO document_photos (id, document_id, comment, sort_order, created_at, updated_at) "
                "VALUES (?, ?, 'General view', ?, 'x', 'x')"));
        }
        for (int d = 0; d < documents; ++d) {
            const QString documentId = QStringLiteral("doc-%1").arg(d);
            document.reset();
            document.bindAll({documentId, QStringLiteral("N-%1").arg(d)});
            document.run();
            for (int c = 0; c < childrenPerDocument; ++c) {
                SqlStatement* target = (c % 3 == 0) ? &defect : (c % 3 == 1 || !photo) ? &stage : photo.get();
                target->reset();
                target->bindAll({QStringLiteral("%1-%2").arg(documentId).arg(c), documentId, c});
                target->run();
            }
        }
    });
}

struct Folder {
    QTemporaryDir dir{QDir::tempPath() + "/tobrin-bench-XXXXXX"};
    AppPaths paths{dir.path()};
    QString databasePath() const { return dir.path() + "/" + DatabaseSchema::fileName(); }
};

// Times the open of a new folder that `prepare` fills first (not timed).
template <typename Prepare>
void timeOpens(benchmark::State& state, Prepare prepare) {
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto folder = std::make_unique<Folder>();
        prepare(*folder);
        // The database refers to the folder's paths: it goes first.
        auto database = std::make_unique<AppDatabase>(folder->paths, clock());
        state.ResumeTiming();
        auto connection = database->instance();
        state.PauseTiming();
        longest += longestLeaseMs(*connection);
        connection.reset();
        database.reset();
        folder.reset();
        state.ResumeTiming();
    }
    reportLease(state, longest);
}

void BM_OpenNewFile(benchmark::State& state) {
    timeOpens(state, [](Folder&) {});
}
BENCHMARK(BM_OpenNewFile)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_OpenLargeFile(benchmark::State& state) {
    Folder folder;
    {
        AppDatabase database(folder.paths, clock());
        fill(*database.instance(), 10000, 20, false);
    }
    double longest = 0;
    for (auto _ : state) {
        AppDatabase database(folder.paths, clock());
        auto connection = database.instance();
        state.PauseTiming();
        longest += longestLeaseMs(*connection);
        database.close();
        state.ResumeTiming();
    }
    reportLease(state, longest);
}
BENCHMARK(BM_OpenLargeFile)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_MigrateOldFile(benchmark::State& state) {
    const int version = static_cast<int>(state.range(0));
    QTemporaryDir source(QDir::tempPath() + "/tobrin-bench-XXXXXX");
    const QString original = source.path() + "/old.sqlite";
    test::writeLegacyFile(original, version);
    {
        auto connection = DatabaseConnection::open(original);
        fill(*connection, 5000, 20, version < 3);
        connection->close();
    }
    timeOpens(state, [&](Folder& folder) { QFile::copy(original, folder.databasePath()); });
}
BENCHMARK(BM_MigrateOldFile)->Arg(1)->Arg(24)->Unit(benchmark::kMillisecond)->Iterations(5);

// Reading rows into SqlRow copies: the cost every repository list pays.
void BM_QueryRows(benchmark::State& state) {
    Folder folder;
    AppDatabase database(folder.paths, clock());
    auto db = database.instance();
    fill(*db, 1, static_cast<int>(state.range(0)) * 3, false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(db->query("SELECT * FROM defects"));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_QueryRows)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// What taking and giving back the connection's lease costs when nobody else wants it: an empty lease, and
// the smallest statement under its own lease (what every repository call pays at least).
void BM_LeaseTakenAndGivenBack(benchmark::State& state) {
    Folder folder;
    AppDatabase database(folder.paths, clock());
    auto db = database.instance();
    for (auto _ : state) {
        benchmark::DoNotOptimize(db->withLease([](SqlSession&) { return 1; }));
    }
}
BENCHMARK(BM_LeaseTakenAndGivenBack);

void BM_SmallestStatement(benchmark::State& state) {
    Folder folder;
    AppDatabase database(folder.paths, clock());
    auto db = database.instance();
    for (auto _ : state) {
        benchmark::DoNotOptimize(db->queryValue(QStringLiteral("SELECT 1")));
    }
}
BENCHMARK(BM_SmallestStatement);

// Two threads taking the lease in turn as fast as they can: what a hand-over costs. Counts the holds
// each thread got, which shows how evenly the lease is shared.
void BM_LeaseSharedByTwoThreads(benchmark::State& state) {
    Folder folder;
    AppDatabase database(folder.paths, clock());
    auto db = database.instance();
    std::atomic<bool> stop{false};
    std::atomic<qint64> otherHolds{0};
    std::thread other([&] {
        while (!stop) {
            db->withLease([&](SqlSession&) { ++otherHolds; });
        }
    });
    qint64 ownHolds = 0;
    for (auto _ : state) {
        db->withLease([&](SqlSession&) { ++ownHolds; });
    }
    stop = true;
    other.join();
    state.counters["other_thread_share_pct"] =
        100.0 * static_cast<double>(otherHolds) /
        static_cast<double>(std::max<qint64>(1, otherHolds + ownHolds));
}
BENCHMARK(BM_LeaseSharedByTwoThreads)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
