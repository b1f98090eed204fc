// The dashboard's data: the counters over 20,000 documents and the four newest with their names, as the
// screen's worker loads them.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/time/clock.h"
#include "features/dashboard/data/dashboard_data.h"
#include "features/documents/application/display_name_resolver.h"
#include "features/documents/data/directory_repository.h"

namespace {

using namespace tobrin;

struct Fixture {
    explicit Fixture(int documents)
        : paths(dir.path()), database(paths, clock), directories(database, clock), resolver(directories) {
        // One transaction around all the inserts means one commit for SQLite to write; a commit
        // for each row would make the setup of 20,000 documents far slower. The statements are
        // prepared once and reused through reset, bindAll and run.
        database.instance()->transaction([&](Transaction& tx) {
            const QString time = QStringLiteral("2026-03-01T10:00:00.000");
            SqlStatement client =
                tx.prepare("INSERT INTO clients (id, name, created_at, updated_at) VALUES (?, ?, ?, ?)");
            for (int i = 0; i < 200; ++i) {
                client.reset();
                client.bindAll(
                    {QStringLiteral("cl-%1").arg(i), QStringLiteral("ООО Клиент %1").arg(i), time, time});
                client.run();
            }
            static const char* const types[] = {"defect_report", "inspection_act", "work_order",
                                                "work_completion_act"};
            static const char* const statuses[] = {"draft", "pdf_generated", "synced", "waiting_for_sync",
                                                   "sent"};
            SqlStatement document = tx.prepare(
                "INSERT INTO documents (id, document_type, document_number, status, language, client_id, "
                "pdf_path, "
                "is_pdf_outdated, created_at, updated_at) VALUES (?, ?, ?, ?, 'ru', ?, ?, ?, ?, ?)");
            // The divisors 3, 4, 5 and 7 share no factor, so types, statuses, missing PDFs and
            // outdated marks meet in every combination. For d = 7: work_completion_act,
            // DV-2026-000008, synced, client cl-7, a PDF path and the outdated mark 1.
            for (int d = 0; d < documents; ++d) {
                // Each document is 15 minutes later than the one before, so the highest d is the
                // newest and no two share a time. The product is an int: 19,999 * 900 = 17,999,100
                // fits.
                const QString at = LocalDateTime::fromParts(2025, 6, 1).addSeconds(d * 900).toIsoString();
                const bool pdf = d % 3 != 0;
                document.reset();
                // Values bind by position. The language is a literal in the SQL, so nine values
                // fill ten columns.
                document.bindAll({QStringLiteral("doc-%1").arg(d), QString::fromLatin1(types[d % 4]),
                                  QStringLiteral("DV-2026-%1").arg(d + 1, 6, 10, QLatin1Char('0')),
                                  QString::fromLatin1(statuses[d % 5]), QStringLiteral("cl-%1").arg(d % 200),
                                  pdf ? QStringLiteral("generated/doc-%1/a.pdf").arg(d) : QString(),
                                  d % 7 == 0 ? 1 : 0, at, at});
                document.run();
            }
        });
    }

    // Members are built in this order, whatever the constructor lists: paths needs the folder,
    // database needs paths and clock, and the last two build on database. Destruction runs
    // backwards, so the folder is removed last.
    QTemporaryDir dir;
    AppPaths paths;
    SystemClock clock;
    AppDatabase database;
    DirectoryRepository directories;
    DisplayNameResolver resolver;
};

void BM_DashboardData(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    const LocalDateTime now = LocalDateTime::fromParts(2025, 12, 1, 12, 0, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(loadDashboardData(f.database, f.paths, f.resolver, now));
    }
}
BENCHMARK(BM_DashboardData)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same over 2,000 documents while many rows wait in the outbox, as after an import of clients and an
// offline day: half the entries clients, half rows of documents (defects, ten to a document).
void BM_DashboardDataWaiting(benchmark::State& state) {
    // The 2,000 is also the modulus for the defects' document ids below; the two have to agree, or
    // defects would name documents that do not exist.
    Fixture f(2000);
    const int waiting = static_cast<int>(state.range(0));
    f.database.instance()->transaction([&](Transaction& tx) {
        const QString time = QStringLiteral("2026-03-01T10:00:00.000");
        SqlStatement client =
            tx.prepare("INSERT INTO clients (id, name, created_at, updated_at) VALUES (?, ?, ?, ?)");
        SqlStatement defect = tx.prepare(
            "INSERT INTO defects (id, document_id, number, description, created_at, updated_at) VALUES (?, "
            "?, 1, "
            "'Течь', ?, ?)");
        SqlStatement entry = tx.prepare(
            "INSERT INTO sync_outbox (id, entity_table, entity_id, operation, created_at) VALUES (?, ?, ?, "
            "'upsert', ?)");
        for (int i = 0; i < waiting; ++i) {
            const bool isClient = i % 2 == 0;
            const QString id = QStringLiteral("w-%1").arg(i);
            SqlStatement& row = isClient ? client : defect;
            row.reset();
            if (isClient) {
                row.bindAll({id, QStringLiteral("Клиент %1").arg(i), time, time});
            } else {
                // Of 20 consecutive values of i ten are odd, so i / 20 gives ten defects to a
                // document: i = 1 to 19 go to doc-0, i = 21 to doc-1. With 10,000 waiting rows the
                // defects cover doc-0 to doc-499.
                row.bindAll({id, QStringLiteral("doc-%1").arg((i / 20) % 2000), time, time});
            }
            row.run();
            entry.reset();
            entry.bindAll({QStringLiteral("o-%1").arg(i),
                           isClient ? QStringLiteral("clients") : QStringLiteral("defects"), id, time});
            entry.run();
        }
    });
    const LocalDateTime now = LocalDateTime::fromParts(2025, 12, 1, 12, 0, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(loadDashboardData(f.database, f.paths, f.resolver, now));
    }
}
// Arg(0) adds no waiting rows and is the baseline for the 10,000.
BENCHMARK(BM_DashboardDataWaiting)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
