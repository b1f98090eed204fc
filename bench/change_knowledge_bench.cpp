// What the knowledge of each written row costs its writer: the change recorder reads every row it marks as
// changed and writes the row's knowledge (the counts and the change that gave each field its value) back.
// 10,000 rows of defects (a narrow row) or documents (a wide one), each written by the caller and marked in
// one transaction (a bulk writer: how long the database lease is held in one go), and the same rows saved
// one by one, each in its own transaction (an editor's autosave: the share of the save). Arg 0: the table
// (0 defects, 1 documents); Arg 1: knowledge counted (1) or not (0: the device has no usable mark, so the
// recorder writes no knowledge: the same writes without it).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

#include "core/database/app_database.h"
#include "core/database/database_connection.h"
#include "core/storage/app_paths.h"
#include "core/sync/change_recorder.h"
#include "core/time/clock.h"

namespace tobrin {
namespace {

constexpr int kRows = 10000;
constexpr int kDocumentsOfDefects = 100;

struct Device {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/tobrin-knowledge-bench-XXXXXX")};
    AppPaths paths{dir.path()};
    SystemClock clock;
    AppDatabase database{paths, clock};
    ChangeRecorder recorder{clock};
    QStringList ids;
    QString table;
    QString column;

    Device(bool documents, bool knowledge) {
        table = documents ? QStringLiteral("documents") : QStringLiteral("defects");
        column = documents ? QStringLiteral("conclusion") : QStringLiteral("description");
        auto db = database.instance();
        db->transaction([&](Transaction& tx) {
            SqlStatement document = tx.prepare(QStringLiteral(
                "INSERT INTO documents (id, document_type, document_number, status, language, created_at, "
                "updated_at, conclusion) VALUES (?, 'defectReport', ?, 'draft', 'ru', '2026-01-01T00:00:00.000', "
                "'2026-01-01T00:00:00.000', 'Требуется ремонт узла.')"));
            SqlStatement defect = tx.prepare(QStringLiteral(
                "INSERT INTO defects (id, document_id, number, description, created_at, updated_at) VALUES (?, ?, "
                "?, 'Течь масла из-под крышки', '2026-01-01T00:00:00.000', '2026-01-01T00:00:00.000')"));
            const int documentCount = documents ? kRows : kDocumentsOfDefects;
            for (int d = 0; d < documentCount; ++d) {
                const QString id = QStringLiteral("doc-%1").arg(d);
                document.reset();
                document.bindAll({id, QStringLiteral("N-%1").arg(d)});
                document.run();
                if (documents) {
                    ids.append(id);
                    continue;
                }
                for (int c = 0; c < kRows / kDocumentsOfDefects; ++c) {
                    const QString defectId = QStringLiteral("%1-d%2").arg(id).arg(c);
                    defect.reset();
                    defect.bindAll({defectId, id, c + 1});
                    defect.run();
                    ids.append(defectId);
                }
            }
            // Every row written and counted once, as rows a device holds are.
            recorder.markUpserts(tx, table, ids);
        });
        if (!knowledge) {
            // A mark the recorder does not use: it counts nothing and writes no knowledge.
            db->execute(QStringLiteral("UPDATE app_settings SET value = 'not a mark!' WHERE key = "
                                       "'change_device_mark'"));
        }
    }
};

double ms(std::chrono::nanoseconds duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Every row written and marked in one transaction.
void BM_TenThousandRowsMarkedInOneTransaction(benchmark::State& state) {
    Device device(state.range(0) == 1, state.range(1) == 1);
    auto db = device.database.instance();
    double longest = 0;
    int round = 0;
    for (auto _ : state) {
        db->resetLeaseStatistics();
        ++round;
        db->transaction([&](Transaction& tx) {
            SqlStatement write = tx.prepare(
                QStringLiteral("UPDATE %1 SET %2 = ? WHERE id = ?").arg(device.table, device.column));
            for (const QString& id : std::as_const(device.ids)) {
                write.reset();
                write.bindAll({QStringLiteral("Текст %1 правки %2").arg(id).arg(round), id});
                write.run();
            }
            device.recorder.markUpserts(tx, device.table, device.ids);
        });
        longest = std::max(longest, ms(db->leaseStatistics().longestHold));
    }
    state.counters["rows"] = kRows;
    state.counters["longest_lease_ms"] = longest;
}
BENCHMARK(BM_TenThousandRowsMarkedInOneTransaction)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Every row saved in its own transaction (the row's write, its mark, the commit), 10,000 saves.
void BM_TenThousandOneRowSaves(benchmark::State& state) {
    Device device(state.range(0) == 1, state.range(1) == 1);
    auto db = device.database.instance();
    int round = 0;
    const QString sql = QStringLiteral("UPDATE %1 SET %2 = ? WHERE id = ?").arg(device.table, device.column);
    for (auto _ : state) {
        ++round;
        for (const QString& id : std::as_const(device.ids)) {
            db->transaction([&](Transaction& tx) {
                tx.execute(sql, {QStringLiteral("Текст %1 правки %2").arg(id).arg(round), id});
                device.recorder.markUpsert(tx, device.table, id);
            });
        }
    }
    state.counters["rows"] = kRows;
    state.counters["us_per_save"] =
        benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TenThousandOneRowSaves)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
}  // namespace tobrin

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
