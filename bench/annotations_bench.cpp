// Annotated copies of large photos: decode, draw ten marks, encode at quality 92 and write.
// Each run reports the peak resident memory of the process during the render (peak_rss_mb; the peak is
// reset before every repetition) and the memory that the render added on top of what was resident before
// it (render_rss_mb).
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#include <fstream>
#include <string>

#include "features/documents/data/annotation_render_service.h"

namespace {

using tobrin::AnnotationRenderService;
using tobrin::PhotoAnnotationElement;

// "VmHWM" (peak) or "VmRSS" (current) of this process in megabytes.
double residentMegabytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::stod(line.substr(prefix.size())) / 1024.0;
        }
    }
    return 0;
}

void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A photo-like JPEG: smooth gradients with fine texture, so the encoder has real work.
QByteArray photoJpeg(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    quint32 state = 12345;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int grain = static_cast<int>(state >> 28);
            line[x] = qRgb((x * 255 / width + grain) & 0xFF, (y * 255 / height + grain) & 0xFF,
                           (128 + grain) & 0xFF);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.write(image);
    return bytes;
}

QList<PhotoAnnotationElement> tenMarks() {
    QList<PhotoAnnotationElement> marks;
    for (int i = 0; i < 5; ++i) {
        marks.append(
            PhotoAnnotationElement::rectangle("#FF0000", 0.05 + i * 0.15, 0.1, 0.12, 0.3, 4 + i * 4));
        marks.append(PhotoAnnotationElement::arrow("#FFD600", {0.1 + i * 0.15, 0.9}, {0.1 + i * 0.15, 0.45},
                                                   6 + i * 4));
    }
    return marks;
}

void BM_RenderAnnotatedCopy(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    QTemporaryDir dir;
    const QString source = dir.filePath("photo.jpg");
    {
        QFile file(source);
        file.open(QIODevice::WriteOnly);
        file.write(photoJpeg(width, height));
    }
    const QString target = dir.filePath("annotations/photo_annotated.jpg");
    const QList<PhotoAnnotationElement> marks = tenMarks();

    const double before = residentMegabytes("VmRSS");
    resetPeakResident();
    for (auto _ : state) {
        benchmark::DoNotOptimize(AnnotationRenderService::renderToFile(marks, source, target));
    }
    const double peak = residentMegabytes("VmHWM");
    state.counters["peak_rss_mb"] = peak;
    state.counters["render_rss_mb"] = peak - before;
    state.counters["megapixels"] = width * static_cast<double>(height) / 1e6;
}

BENCHMARK(BM_RenderAnnotatedCopy)
    ->Args({4000, 3000})
    ->Args({8000, 6000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // image format plug-ins
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
