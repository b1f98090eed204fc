// Adding camera photos to a document: read, decode (to check and measure), hash and store each file,
// then its row with the change record and the touch of the document. Pictures are made here: 12 MP
// (4000 x 3000) JPEGs with noise, so they compress like photos and not like flat colour.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/time/clock.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/photo_metadata_service.h"
#include "features/documents/data/photo_repository.h"

namespace {

using namespace tobrin;
using namespace tobrin::bench;

// The three pictures the benchmarks add: 12 MP (4000 x 3000), each different.
QStringList cameraFiles(const QTemporaryDir& sources) {
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        const QString path = sources.filePath(QStringLiteral("IMG_%1.JPG").arg(i));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(cameraLikeJpeg(4000, 3000, 7 + i));
        files.append(path);
    }
    return files;
}

// Adds 30 photos of 12 MP to one defect of a new document, one after the other as the photo group does.
void BM_AddThirtyPhotosOf12MP(benchmark::State& state) {
    QTemporaryDir sources;
    const QStringList files = cameraFiles(sources);  // three different pictures, each added ten times
    qint64 bytesAdded = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<QTemporaryDir>();
        AppPaths paths(dir->path());
        SystemClock clock;
        AppDatabase database(paths, clock);
        DocumentRepository documents(database, paths, clock);
        PhotoRepository photos(database, documents, paths, clock);
        const QString documentId = documents.create(DocumentType::defectReport, std::nullopt);
        state.ResumeTiming();
        for (int i = 0; i < 30; ++i) {
            photos.addFromPath(QStringLiteral("defect-1"), documentId, std::nullopt, std::nullopt,
                               files[i % files.size()]);
            bytesAdded += QFileInfo(files[i % files.size()]).size();
        }
        state.PauseTiming();
        database.close();
        dir.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(bytesAdded);
    state.counters["peak_rss_MiB"] = peakResidentMiB();
}
BENCHMARK(BM_AddThirtyPhotosOf12MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Adds one photo of 12 MP to a document that already holds some, as one pick of the photo group does: the
// time from the picked path to the stored row.
void BM_AddOnePhotoOf12MP(benchmark::State& state) {
    QTemporaryDir sources;
    const QStringList files = cameraFiles(sources);
    QTemporaryDir dir;
    AppPaths paths(dir.path());
    SystemClock clock;
    AppDatabase database(paths, clock);
    DocumentRepository documents(database, paths, clock);
    PhotoRepository photos(database, documents, paths, clock);
    const QString documentId = documents.create(DocumentType::defectReport, std::nullopt);
    int added = 0;
    for (auto _ : state) {
        photos.addFromPath(QStringLiteral("defect-1"), documentId, std::nullopt, std::nullopt,
                           files[added++ % files.size()]);
    }
    database.close();
}
BENCHMARK(BM_AddOnePhotoOf12MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)->Repetitions(3);

// The part of an add that looks at the picture: the size and EXIF turn from the header and the one decode
// that tells the picture is whole.
void BM_MeasureOnePhotoOf12MP(benchmark::State& state) {
    const QByteArray bytes = cameraLikeJpeg(4000, 3000, 7);
    for (auto _ : state) {
        benchmark::DoNotOptimize(PhotoMetadataService::fromBytes(bytes));
    }
}
BENCHMARK(BM_MeasureOnePhotoOf12MP)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20)
    ->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
