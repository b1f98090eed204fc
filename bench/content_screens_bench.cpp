// Content screens: opening a photo group of 100 camera-sized photos (its thumbnails decoded off the UI
// thread, with the longest UI-thread stall while they fill) and one drag step on the annotation canvas.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <memory>

#include "app/app_core.h"
#include "bench_support.h"
#include "core/l10n/app_localizations.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/presentation/content/annotation_canvas.h"
#include "features/documents/presentation/content/photo_grid.h"
#include "features/documents/presentation/content/photo_group_section.h"
#include "features/documents/presentation/content/photo_thumbnail_cache.h"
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

void BM_PhotoGroupOpen100Photos12MP(benchmark::State& state) {
    static GroupFixture fixture;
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

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
