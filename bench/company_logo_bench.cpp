// Storing a company logo: decoding the picked file, the full-size PNG, the copy fitted into 1600 x 1200 and
// the replacement of the previous pair, for 4000 x 3000 pictures. Each run reports the peak resident memory
// of the process during the stores (peak_MiB) and how far it rose above what the process held before
// (store_MiB).

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include "bench_support.h"
#include "core/storage/app_paths.h"
#include "core/time/clock.h"
#include "features/company_branding/data/logo_storage_service.h"

namespace tobrin {
namespace {

// A flat wordmark: a coloured field with a few shapes, as most logos are.
QByteArray flatLogoPng(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(11, 61, 145));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(0, height * 0.3, width, height * 0.4), 80, 80);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(width * 0.05, height * 0.35, height * 0.3, height * 0.3));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

QByteArray photoLikePng(int width, int height) {
    QImage image;
    image.loadFromData(bench::cameraLikeJpeg(width, height, 7));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

void BM_SaveLogo4000x3000(benchmark::State& state) {
    QTemporaryDir documents;
    QTemporaryDir picked;
    AppPaths paths(documents.path());
    SystemClock clock;
    LogoStorageService storage(paths, clock);
    QByteArray bytes;
    QString name;
    switch (state.range(0)) {
        case 0:
            bytes = photoLikePng(4000, 3000);
            name = QStringLiteral("photo.png");
            break;
        case 1:
            bytes = bench::cameraLikeJpeg(4000, 3000, 7);
            name = QStringLiteral("photo.jpg");
            break;
        default:
            bytes = flatLogoPng(4000, 3000);
            name = QStringLiteral("logo.png");
    }
    const QString path = picked.filePath(name);
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }
    state.counters["source_MiB"] = bytes.size() / (1024.0 * 1024.0);
    bytes = QByteArray();
    bench::resetPeakResident();
    const double before = bench::peakResidentMiB();
    for (auto _ : state) {
        benchmark::DoNotOptimize(storage.saveLogo(QStringLiteral("company-1"), path));
    }
    const double peak = bench::peakResidentMiB();
    state.counters["peak_MiB"] = peak;
    state.counters["store_MiB"] = peak - before;
}
BENCHMARK(BM_SaveLogo4000x3000)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ArgNames({"photoPng0_photoJpeg1_flatPng2"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
}  // namespace tobrin

TOBRIN_BENCHMARK_MAIN_WITH_GUI()
