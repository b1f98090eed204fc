// Content screens: opening a photo group of 100 camera-sized photos (its thumbnails decoded off the UI
// thread, with the longest UI-thread stall while they fill), one drag step on the annotation canvas, and
// saving a signature drawn on a large pad (the longest UI-thread stall while it renders, encodes and stores).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "app/app_core.h"
#include "bench_support.h"
#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/data/signature_repository.h"
#include "features/documents/presentation/content/annotation_canvas.h"
#include "features/documents/presentation/content/photo_grid.h"
#include "features/documents/presentation/content/photo_group_section.h"
#include "features/documents/presentation/content/photo_thumbnail_cache.h"
#include "features/documents/presentation/content/signature_pad_screen.h"
#include "platform/background_task.h"
#include "screen_bench_support.h"

namespace {

using namespace tobrin;

constexpr int kPhotos = 100;

struct GroupFixture : bench::CoreFixture {
    GroupFixture() : CoreFixture(DocumentType::defectReport) {
        AppRepositories& repos = this->repos();
        const QString source = dir.path() + QStringLiteral("/camera.jpg");
        QFile file(source);
        file.open(QIODevice::WriteOnly);
        file.write(bench::cameraLikeJpeg(4000, 3000, 7));
        file.close();
        for (int i = 0; i < kPhotos; ++i) {
            repos.photos().addFromPath(std::nullopt, id, std::nullopt, std::nullopt, source);
        }
    }
};

GroupFixture& groupFixture() {
    static GroupFixture fixture;
    return fixture;
}

// Opens the group and waits until its list is loaded; gives the milliseconds.
double openGroup(GroupFixture& fixture) {
    QElapsedTimer open;
    open.start();
    QWidget host;
    host.resize(1280, 800);
    PhotoGroupParams params;
    params.documentId = fixture.id;
    auto* section = new PhotoGroupSection(fixture.core->repositories(), params, &host);
    section->resize(1248, 700);
    host.show();
    while (!section->isLoaded()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const double ms = static_cast<double>(open.nsecsElapsed()) / 1e6;
    while (BackgroundTask::pool()->activeThreadCount() > 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return ms;
}

// The first opening after the application started, with none of the photo files in the page cache:
// a new core over the same folder (nothing known in memory) and every file dropped from the cache.
void BM_PhotoGroupFirstOpenCold100Photos12MP(benchmark::State& state) {
    GroupFixture& fixture = groupFixture();
    for (auto _ : state) {
        fixture.core.reset();
        QDirIterator files(fixture.dir.path(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const int fd = ::open(QFile::encodeName(files.next()).constData(), O_RDONLY);
            if (fd >= 0) {
                ::fdatasync(fd);
                ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                ::close(fd);
            }
        }
        AppCore::Options options;
        options.documentsRoot = fixture.dir.path();
        fixture.core = std::make_unique<AppCore>(options);
        PhotoThumbnailCache::shared().clear();
        state.SetIterationTime(openGroup(fixture) / 1000.0);
    }
}
BENCHMARK(BM_PhotoGroupFirstOpenCold100Photos12MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_PhotoGroupOpen100Photos12MP(benchmark::State& state) {
    GroupFixture& fixture = groupFixture();
    double longestStall = 0;
    double fill = 0;
    for (auto _ : state) {
        PhotoThumbnailCache::shared().clear();
        QElapsedTimer open;
        open.start();
        QWidget host;
        host.resize(1280, 800);
        PhotoGroupParams params;
        params.documentId = fixture.id;
        auto* section = new PhotoGroupSection(fixture.core->repositories(), params, &host);
        section->resize(1248, 700);
        host.show();
        while (!section->isLoaded()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        state.SetIterationTime(open.elapsed() / 1000.0);
        // The tiles fill in while the UI thread keeps running: the longest gap between two turns of the
        // event loop is the longest stall a user would feel.
        QElapsedTimer filling;
        filling.start();
        QElapsedTimer turn;
        while (section->grid()->pendingThumbnails() > 0) {
            turn.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const double stall = turn.nsecsElapsed() / 1e6;
            longestStall = std::max(longestStall, stall);
        }
        fill = filling.elapsed();
        while (BackgroundTask::pool()->activeThreadCount() > 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    state.counters["thumbnails_fill_ms"] = fill;
    state.counters["longest_ui_stall_ms"] = longestStall;
}
BENCHMARK(BM_PhotoGroupOpen100Photos12MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_AnnotationDragStep12MPTenMarks(benchmark::State& state) {
    AnnotationEditorState editor;
    QList<PhotoAnnotationElement> elements;
    for (int i = 0; i < 10; ++i) {
        elements.append(i % 2 == 0
                            ? PhotoAnnotationElement::rectangle("#FF0000", 0.05 + i * 0.08, 0.1, 0.1, 0.2)
                            : PhotoAnnotationElement::arrow("#FFFF00", {0.1, 0.5 + i * 0.03}, {0.6, 0.4}));
    }
    editor.elements = elements;
    AnnotationCanvas canvas(editor, QSizeF(4000, 3000));
    canvas.resize(1280, 760);
    canvas.show();
    QImage photo(4000, 3000, QImage::Format_RGB32);
    photo.fill(QColor(70, 130, 180));
    canvas.setPicture(photo);
    const QRectF image = canvas.imageRect();
    canvas.pressAt(AnnotationCoordinateMapper::toScreen({0.15, 0.2}, image));
    // The frame the window system would get: the whole canvas painted into a backing-store-like image.
    QImage frame(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    int step = 0;
    for (auto _ : state) {
        const double dx = (step++ % 2 == 0) ? 0.01 : -0.01;
        canvas.dragTo(AnnotationCoordinateMapper::toScreen({0.15 + dx, 0.2}, image));
        canvas.render(&frame);
    }
    canvas.release();
}
BENCHMARK(BM_AnnotationDragStep12MPTenMarks)->Unit(benchmark::kMillisecond);

// A signature as a hand draws it on a pad of `size`: five strokes of 200 points each.
QList<SignatureStroke> handwriting(QSizeF size) {
    QList<SignatureStroke> strokes;
    for (int s = 0; s < 5; ++s) {
        SignatureStroke stroke;
        for (int i = 0; i < 200; ++i) {
            const double t = i / 199.0;
            stroke.append(QPointF(size.width() * (0.1 + 0.16 * s + 0.14 * t),
                                  size.height() * (0.5 + 0.3 * std::sin(t * 12 + s))));
        }
        strokes.append(stroke);
    }
    return strokes;
}

constexpr QSize kWidePad(1248, 620);

// What a save did on the UI thread before it moved off it: the render and the PNG encoding of the pad.
void BM_SignatureRenderAndEncode1248x620(benchmark::State& state) {
    const QList<SignatureStroke> strokes = handwriting(QSizeF(kWidePad));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            encodeSignaturePad(QSizeF(kWidePad), strokes, AppTheme::light().scheme().outline));
    }
}
BENCHMARK(BM_SignatureRenderAndEncode1248x620)->Unit(benchmark::kMillisecond)->Iterations(5);

// "Save signature" on the pad screen: from the press until the stored image is reported, the longest turn
// of the UI thread's event loop (what a user would feel as a frozen window) and the whole save.
void BM_SignatureSave1248x620(benchmark::State& state) {
    QTemporaryDir dir;
    AppCore::Options options;
    options.documentsRoot = dir.path();
    AppCore core(options);
    AppLocalizations::setCurrent(std::make_shared<AppLocalizations>(QLocale(QStringLiteral("ru"))));
    AppRepositories& repos = core.repositories();
    const QString id = repos.documentCreation().create(DocumentType::defectReport);
    SignatureRepository::SaveRequest request;
    request.documentId = id;
    request.personName = QStringLiteral("Иванов");
    request.signatureType = QStringLiteral("executor");
    const QString signature = repos.signatures().save(request);
    const QList<SignatureStroke> strokes = handwriting(QSizeF(kWidePad));
    double press = 0;
    double waiting = 0;
    double landing = 0;
    double longestCpu = 0;
    for (auto _ : state) {
        QWidget host;
        auto* screen = new SignaturePadScreen(repos, id, signature, false, &host);
        screen->pad()->resize(kWidePad);
        for (const SignatureStroke& stroke : strokes) {
            screen->pad()->startStroke(stroke.first());
            for (qsizetype i = 1; i < stroke.size(); ++i) {
                screen->pad()->extendStroke(stroke[i]);
            }
            screen->pad()->endStroke();
        }
        QElapsedTimer whole;
        whole.start();
        QElapsedTimer turn;
        turn.start();
        double cpu = bench::threadCpuMs();
        screen->save();
        press = std::max(press, turn.nsecsElapsed() / 1e6);
        longestCpu = std::max(longestCpu, bench::threadCpuMs() - cpu);
        double stall = 0;
        while (screen->isSaving()) {
            waiting = std::max(waiting, stall);
            turn.start();
            cpu = bench::threadCpuMs();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            stall = turn.nsecsElapsed() / 1e6;
            longestCpu = std::max(longestCpu, bench::threadCpuMs() - cpu);
        }
        landing = std::max(landing, stall);  // the turn that hears the result
        state.SetIterationTime(whole.nsecsElapsed() / 1e9);
    }
    state.counters["longest_ui_stall_ms"] = std::max({press, waiting, landing});
    state.counters["press_ms"] = press;
    state.counters["waiting_turn_ms"] = waiting;
    state.counters["result_turn_ms"] = landing;
    state.counters["longest_ui_turn_cpu_ms"] = longestCpu;
    AppLocalizations::setCurrent(nullptr);
}
BENCHMARK(BM_SignatureSave1248x620)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
