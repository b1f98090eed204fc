// Writing the PDF of a defect report with many camera photos: every photo is read, turned upright, shrunk
// to 1600 pixels and re-encoded at JPEG quality 75 before layout, then the layout is rendered and the file
// written and recorded. Photos are 12 MP (4000 x 3000) JPEGs with noise, so they compress like photos.
//
// Counters: file size, pages, peak resident memory of the run, and the bytes each photo takes in the PDF
// against the size of its prepared JPEG (which goes into the file as it is).
//
// BM_UiStallWhileGenerating100Photos generates the 100-photo report on a worker, as the preview does, while
// the UI thread runs its event loop with a 5 ms timer; each tick paints a line of text and reads the
// document row (as a screen repainting and autosaving would). It reports the longest gap between two ticks,
// the longest single database read and the longest paint of a tick.
//
// BM_FiftyPhotosBesideReportLab makes the report of 50 such photos and, in the same run, a PDF of the same
// photos with ReportLab (bench/pdf_reportlab_compare.py, one photo a page at 1600 pixels), and reports
// Tobrin / ReportLab for time, peak memory and file size.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include "app/app_core.h"
#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "features/documents/pdf/pdf_photos.h"
#include "platform/background_task.h"
#include "tobrin/engine/messenger.h"
#include "ui_read_probe.h"

namespace {

using namespace tobrin;
using namespace tobrin::bench;

// `count` different 12 MP camera-like pictures as files in `folder`: one picture with grain, each copy with
// a block of its own colour and place, so that no two prepared photos are the same (the PDF would hold a
// picture drawn twice once).
QStringList writePictures(const QTemporaryDir& folder, int count) {
    QImage base;
    base.loadFromData(cameraLikeJpeg(4000, 3000, 11), "JPEG");
    QStringList pictures;
    for (int i = 0; i < count; ++i) {
        QImage picture = base.copy();
        QPainter painter(&picture);
        painter.fillRect(QRect(200 + (i % 10) * 350, 300 + (i / 10) * 250, 300, 200),
                         QColor::fromHsv((i * 37) % 360, 200, 220));
        painter.end();
        const QString path = folder.filePath(QStringLiteral("IMG_%1.JPG").arg(i));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        QImageWriter writer(&file, "jpeg");
        writer.setQuality(90);
        writer.write(picture);
        pictures.append(path);
    }
    return pictures;
}

// A new defect report with one defect whose photos are `count` copies of `pictures`, in turn; its id.
QString reportWithPhotos(AppCore& core, const QStringList& pictures, int count) {
    AppRepositories& r = core.repositories();
    const QString documentId = r.documents().create(DocumentType::defectReport, std::nullopt);
    const QString defectId =
        r.defects().save(documentId, QStringLiteral("Трещина корпуса"), QStringLiteral("Корпус"),
                         std::nullopt, std::nullopt, QStringLiteral("Заменить"), QStringLiteral("high"));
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
                    {QStringLiteral("photo-%1-%2").arg(documentId).arg(i), documentId, defectId,
                     core.paths().store(path), i});
    }
    return documentId;
}

// A defect report with one defect whose photos are `count` different 12 MP pictures.
void BM_DefectReportWithPhotos(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    QTemporaryDir root;
    engine::Messenger messenger;
    AppCore::Options options;
    options.documentsRoot = root.path();
    options.messenger = &messenger;
    AppCore core(options);
    AppRepositories& r = core.repositories();

    QTemporaryDir sources;
    const QStringList pictures = writePictures(sources, std::max(1, count));
    const QString documentId = reportWithPhotos(core, pictures, count);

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
// What the UI thread felt over a run of its event loop: the longest gap between two ticks of a 5 ms timer
// (the time the loop did not come round, the tick's own work left out), when it came, how many gaps
// exceeded a frame, and the longest paint and database read of a tick.
struct TickFigures {
    double longestGap = 0;
    double longestGapAt = 0;  // seconds from the start
    int gapsOverFrame = 0;
    double longestPaint = 0;
    double longestRead = 0;
    int ticks = 0;
};

// Runs the UI thread's loop until `loop` quits: each tick paints a line of text into `frame` and reads the
// document row, as a screen repainting and autosaving would.
TickFigures runTicks(QEventLoop& loop, QImage& frame, AppRepositories& repositories,
                     const QString& documentId) {
    TickFigures figures;
    QTimer timer;
    timer.setInterval(5);
    QElapsedTimer sinceStart;
    sinceStart.start();
    QElapsedTimer sinceTick;
    sinceTick.start();
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const double gap = sinceTick.nsecsElapsed() / 1e6;
        if (gap > figures.longestGap) {
            figures.longestGap = gap;
            figures.longestGapAt = sinceStart.nsecsElapsed() / 1e9;
        }
        figures.gapsOverFrame += gap > 16.7 ? 1 : 0;
        ++figures.ticks;
        QElapsedTimer step;
        step.start();
        frame.fill(Qt::white);
        QPainter painter(&frame);
        painter.drawText(frame.rect(), Qt::AlignCenter,
                         QStringLiteral("Формирование PDF… %1").arg(figures.ticks));
        painter.end();
        figures.longestPaint = std::max(figures.longestPaint, step.nsecsElapsed() / 1e6);
        step.restart();
        benchmark::DoNotOptimize(repositories.documents().byId(documentId));
        figures.longestRead = std::max(figures.longestRead, step.nsecsElapsed() / 1e6);
        sinceTick.restart();
    });
    timer.start();
    loop.exec();
    return figures;
}

// The UI thread while the report of 100 different 12 MP photos generates on a worker, as the preview
// runs it; first the same loop for three seconds with nothing else running, for the machine's own noise.
void BM_UiStallWhileGenerating100Photos(benchmark::State& state) {
    constexpr int kPhotos = 100;
    QTemporaryDir root;
    engine::Messenger messenger;
    AppCore::Options options;
    options.documentsRoot = root.path();
    options.messenger = &messenger;
    AppCore core(options);
    QTemporaryDir sources;
    const QStringList pictures = writePictures(sources, kPhotos);
    const QString documentId = reportWithPhotos(core, pictures, kPhotos);
    AppRepositories& repositories = core.repositories();

    QImage frame(480, 48, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter warmUp(&frame);  // the first text of the process loads the fonts
        warmUp.drawText(frame.rect(), Qt::AlignCenter, QStringLiteral("Формирование PDF…"));
    }
    TickFigures idle;
    {
        QEventLoop loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        idle = runTicks(loop, frame, repositories, documentId);
    }
    TickFigures busy;
    double seconds = 0;
    repositories.database().instance()->resetLeaseStatistics();
    for (auto _ : state) {
        QObject guard;
        QEventLoop loop;
        bool failed = false;
        QElapsedTimer total;
        total.start();
        BackgroundTask::run<GeneratedFile>(
            &guard, [&repositories, documentId] { return repositories.pdfLifecycle().generate(documentId); },
            [&loop](GeneratedFile) { loop.quit(); },
            [&loop, &failed](std::exception_ptr) {
                failed = true;
                loop.quit();
            });
        busy = runTicks(loop, frame, repositories, documentId);
        seconds = total.nsecsElapsed() / 1e9;
        if (failed) {
            state.SkipWithError("the generation failed");
            return;
        }
    }
    state.counters["generation_s"] = seconds;
    state.counters["ticks"] = busy.ticks;
    state.counters["longest_gap_ms"] = busy.longestGap;
    state.counters["longest_gap_at_s"] = busy.longestGapAt;
    state.counters["gaps_over_16ms"] = busy.gapsOverFrame;
    state.counters["longest_db_read_ms"] = busy.longestRead;
    state.counters["longest_paint_ms"] = busy.longestPaint;
    state.counters["longest_lease_ms"] =
        std::chrono::duration<double, std::milli>(
            repositories.database().instance()->leaseStatistics().longestHold)
            .count();
    state.counters["idle_longest_gap_ms"] = idle.longestGap;
    state.counters["idle_longest_db_read_ms"] = idle.longestRead;
    state.counters["idle_gaps_over_16ms"] = idle.gapsOverFrame;
}
BENCHMARK(BM_UiStallWhileGenerating100Photos)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The window's short reads (5 ms under one lease, once a frame, bench::UiReadProbe) while 20 defect reports,
// each with a client, a defect and 3 photos of 12 MP, are made one after the other on a worker: the longest
// wait of a read for the lease and the 99th percentile.
void BM_WindowReadsWhileTwentyPdfsAreMade(benchmark::State& state) {
    constexpr int kReports = 20;
    QTemporaryDir root;
    engine::Messenger messenger;
    AppCore::Options options;
    options.documentsRoot = root.path();
    options.messenger = &messenger;
    AppCore core(options);
    QTemporaryDir sources;
    const QStringList pictures = writePictures(sources, 3);
    AppRepositories& repositories = core.repositories();
    QStringList documents;
    for (int i = 0; i < kReports; ++i) {
        documents << reportWithPhotos(core, pictures, 3);
        RowMap client;
        client.set(QStringLiteral("name"), QStringLiteral("ООО Клиент %1").arg(i));
        RowMap link;
        link.set(QStringLiteral("client_id"), repositories.directories().save(QStringLiteral("clients"), client));
        repositories.documents().autosave(documents.last(), link);
    }
    for (auto _ : state) {
        repositories.database().instance()->resetLeaseStatistics();
        bench::UiReadProbe probe(core.database());
        for (const QString& document : documents) {
            repositories.pdfLifecycle().generate(document);
        }
        probe.stop();
        probe.report(state);
    }
    state.counters["longest_lease_ms"] =
        std::chrono::duration<double, std::milli>(
            repositories.database().instance()->leaseStatistics().longestHold)
            .count();
}
BENCHMARK(BM_WindowReadsWhileTwentyPdfsAreMade)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Tobrin's report of 50 photos of 12 MP beside ReportLab placing the same photos one a page at 1600 px.
void BM_FiftyPhotosBesideReportLab(benchmark::State& state) {
    constexpr int kPhotos = 50;
    QTemporaryDir root;
    engine::Messenger messenger;
    AppCore::Options options;
    options.documentsRoot = root.path();
    options.messenger = &messenger;
    AppCore core(options);
    QTemporaryDir sources;
    const QStringList pictures = writePictures(sources, kPhotos);
    const QString documentId = reportWithPhotos(core, pictures, kPhotos);
    const QString script = QStringLiteral(TOBRIN_BENCH_SOURCE_DIR "/pdf_reportlab_compare.py");

    double tobrinSeconds = 0;
    double tobrinPeak = 0;
    qint64 tobrinBytes = 0;
    double reportLabSeconds = 0;
    double reportLabPeak = 0;
    qint64 reportLabBytes = 0;
    for (auto _ : state) {
        resetPeakResident();
        QElapsedTimer timer;
        timer.start();
        const GeneratedFile file = core.repositories().pdfLifecycle().generate(documentId);
        tobrinSeconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        tobrinPeak = peakResidentMiB();
        tobrinBytes = QFileInfo(file.filePath).size();

        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     QStringList{script, sources.filePath(QStringLiteral("reportlab.pdf"))} + pictures);
        if (!python.waitForFinished(600000) || python.exitCode() != 0) {
            state.SkipWithError("the ReportLab script failed (is python3-reportlab installed?)");
            return;
        }
        const QJsonObject result = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
        reportLabSeconds = result.value(QStringLiteral("seconds")).toDouble();
        reportLabPeak = result.value(QStringLiteral("peak_mib")).toDouble();
        reportLabBytes = static_cast<qint64>(result.value(QStringLiteral("bytes")).toDouble());
    }
    state.counters["tobrin_s"] = tobrinSeconds;
    state.counters["reportlab_s"] = reportLabSeconds;
    state.counters["time_ratio"] = tobrinSeconds / reportLabSeconds;
    state.counters["tobrin_peak_MiB"] = tobrinPeak;
    state.counters["reportlab_peak_MiB"] = reportLabPeak;
    state.counters["memory_ratio"] = tobrinPeak / reportLabPeak;
    state.counters["tobrin_MiB"] = static_cast<double>(tobrinBytes) / (1024.0 * 1024.0);
    state.counters["reportlab_MiB"] = static_cast<double>(reportLabBytes) / (1024.0 * 1024.0);
    state.counters["size_ratio"] = static_cast<double>(tobrinBytes) / static_cast<double>(reportLabBytes);
}
BENCHMARK(BM_FiftyPhotosBesideReportLab)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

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
