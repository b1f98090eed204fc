// The diagnostics report over a documents folder of 20,000 small files in 400 folders (photos, signatures
// and PDFs of a busy installation), with the file system's cache warm: the status screen collects it each
// time it is built, off the UI thread.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/storage/file_tree.h"
#include "core/time/clock.h"
#include "features/pilot/diagnostics_service.h"

namespace tobrin::bench {
namespace {

constexpr int kFiles = 20'000;
constexpr int kFolders = 400;

struct Installation {
    Installation() : root(dir.path() + QStringLiteral("/docs")), paths((QDir().mkpath(root), root)) {
        database = std::make_unique<AppDatabase>(paths, clock);
        database->instance();
        const QByteArray content(2048, 'x');
        for (int i = 0; i < kFiles; ++i) {
            const int folder = i % kFolders;
            const QString path = root + QStringLiteral("/documents/doc%1/%2").arg(folder / 4).arg(folder % 4);
            if (i < kFolders) {
                QDir().mkpath(path);
            }
            QFile file(path + QStringLiteral("/file_%1.jpg").arg(i));
            file.open(QIODevice::WriteOnly);
            file.write(content.left(1 + i % content.size()));
        }
    }

    QTemporaryDir dir;
    QString root;
    AppPaths paths;
    SystemClock clock;
    std::unique_ptr<AppDatabase> database;
};

Installation& installation() {
    static Installation site;
    return site;
}

void BM_Collect(benchmark::State& state) {
    Installation& site = installation();
    DiagnosticsService diagnostics(*site.database, site.paths, site.clock);
    diagnostics.collect();  // warms the file system's cache
    qint64 size = 0;
    for (auto _ : state) {
        size = diagnostics.collect().storageSizeBytes;
    }
    state.counters["files"] = kFiles;
    state.counters["size_MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_Collect)->Unit(benchmark::kMillisecond)->UseRealTime();

// The storage walk alone, the part that grows with the files.
void BM_StorageWalk(benchmark::State& state) {
    Installation& site = installation();
    for (auto _ : state) {
        qint64 total = 0;
        walkRegularFiles(site.root, [&](const QString&, const QFileInfo& info) { total += info.size(); });
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_StorageWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tobrin::bench

BENCHMARK_MAIN();
