// Writing the PDF of a defect report with many camera photos: every photo is read, turned upright, shrunk
// to 1600 pixels and re-encoded at JPEG quality 75 before layout, then the layout is rendered and the file
// written and recorded. Photos are 12 MP (4000 x 3000) JPEGs with noise, so they compress like photos.
//
// Counters: file size, pages, peak resident memory of the run, and the bytes each photo takes in the PDF
// against the size of its prepared JPEG (Qt re-encodes every image it draws into a PDF).
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/app_core.h"
#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "features/documents/pdf/pdf_photos.h"
#include "tobrin/engine/messenger.h"

namespace {

using namespace tobrin;
using namespace tobrin::bench;

// A defect report with one defect whose photos are `count` copies of five 12 MP pictures.
void BM_DefectReportWithPhotos(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    QTemporaryDir root;
    engine::Messenger messenger;
    AppCore::Options options;
    options.documentsRoot = root.path();
    options.messenger = &messenger;
    AppCore core(options);
    AppRepositories& r = core.repositories();

    const QString documentId = r.documents().create(DocumentType::defectReport, std::nullopt);
    const QString defectId =
        r.defects().save(documentId, QStringLiteral("Трещина корпуса"), QStringLiteral("Корпус"),
                         std::nullopt, std::nullopt, QStringLiteral("Заменить"), QStringLiteral("high"));
    QTemporaryDir sources;
    QStringList pictures;
    for (int i = 0; i < 5; ++i) {
        const QString path = sources.filePath(QStringLiteral("IMG_%1.JPG").arg(i));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(cameraLikeJpeg(4000, 3000, 11 + i));
        pictures.append(path);
    }
    // Rows straight into the table: adding through the repository would decode every photo once more.
    const QString folder =
        core.paths().pathIn({"tobrin", "documents", documentId, "photos", "defects", defectId});
    core.paths().ensureDirectory(folder);
    auto db = core.database().instance();
    for (int i = 0; i < count; ++i) {
        const QString path = QStringLiteral("%1/p%2.jpg").arg(folder).arg(i);
        QFile::copy(pictures[i % pictures.size()], path);
        db->execute(QStringLiteral("INSERT INTO document_photos (id, document_id, defect_id, photo_type, "
                                   "original_path, sort_order, created_at, updated_at) "
                                   "VALUES (?, ?, ?, 'defect', ?, ?, '2026-03-01T10:00:00.000', "
                                   "'2026-03-01T10:00:00.000')"),
                    {QStringLiteral("photo-%1").arg(i), documentId, defectId, core.paths().store(path), i});
    }

    // What the photos weigh once prepared, for the bytes-per-photo comparison.
    qint64 preparedBytes = 0;
    for (const QString& picture : pictures) {
        DocumentPhoto photo;
        photo.id = picture;
        photo.originalPath = picture;
        const PdfPhoto prepared = PdfPhotoPreparer::prepareOne(photo);
        preparedBytes += prepared.image ? prepared.image->bytes.size() : 0;
    }
    const double preparedPerPhoto = static_cast<double>(preparedBytes) / pictures.size();

    qint64 fileSize = 0;
    double peak = 0;
    for (auto _ : state) {
        resetPeakResident();
        const GeneratedFile file = r.pdfLifecycle().generate(documentId);
        peak = std::max(peak, peakResidentMiB());
        fileSize = QFileInfo(file.filePath).size();
    }
    state.counters["file_MiB"] = static_cast<double>(fileSize) / (1024.0 * 1024.0);
    state.counters["peak_MiB"] = peak;
    if (count > 0) {
        // The same report without photos takes the text's share out of the per-photo figure.
        const QString emptyId = r.documents().create(DocumentType::defectReport, std::nullopt);
        r.defects().save(emptyId, QStringLiteral("Трещина корпуса"), QStringLiteral("Корпус"), std::nullopt,
                         std::nullopt, QStringLiteral("Заменить"), QStringLiteral("high"));
        const qint64 baseSize = QFileInfo(r.pdfLifecycle().generate(emptyId).filePath).size();
        const double perPhoto = static_cast<double>(fileSize - baseSize) / count;
        state.counters["pdf_KiB_per_photo"] = perPhoto / 1024.0;
        state.counters["prepared_KiB_per_photo"] = preparedPerPhoto / 1024.0;
        state.counters["pdf_to_prepared"] = perPhoto / preparedPerPhoto;
    }
}
BENCHMARK(BM_DefectReportWithPhotos)
    ->Arg(0)
    ->Arg(10)
    ->Arg(50)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

TOBRIN_BENCHMARK_MAIN_WITH_GUI()
