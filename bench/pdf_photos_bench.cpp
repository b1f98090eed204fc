// Preparing one camera photo for a PDF (PdfPhotoPreparer::prepareOne) and, separately, its steps: read the
// file, decode it upright, shrink it to 1600 pixels with the box filter, encode the result at quality 75.
// Pictures are made here: 12 MP (4000 x 3000) and 48 MP (8000 x 6000) JPEGs with noise over gradients, so
// they compress like photos and not like flat colour; one more 12 MP picture is stored sideways with EXIF
// orientation 6, as phones held upright write them.
//
// Arguments are megapixels (12 or 48); the "Rotated" variants use the sideways picture.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>

#include <map>

#include "features/documents/pdf/pdf_photos.h"

namespace {

using namespace tobrin;
using namespace tobrin::bench;

constexpr int kDecodeLimitMegabytes = 512;

// The same JPEG with an EXIF block saying "turn 90° clockwise to stand upright".
QByteArray withOrientation6(const QByteArray& jpeg) {
    QByteArray tiff("MM\0*\0\0\0\x08", 8);
    tiff.append("\0\x01", 2);
    tiff.append("\x01\x12\0\x03\0\0\0\x01", 8);
    tiff.append("\0\x06\0\0", 4);
    tiff.append("\0\0\0\0", 4);
    QByteArray app1("Exif\0\0", 6);
    app1.append(tiff);
    const int length = app1.size() + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment.append(char(length >> 8)).append(char(length & 0xFF)).append(app1);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// The pictures on disk, made once per program run.
class Pictures {
  public:
    static Pictures& instance() {
        static Pictures pictures;
        return pictures;
    }

    QString path(int megapixels, bool rotated) {
        const int key = megapixels * 2 + (rotated ? 1 : 0);
        auto it = paths_.find(key);
        if (it != paths_.end()) {
            return it->second;
        }
        const int width = megapixels == 48 ? 8000 : 4000;
        const int height = megapixels == 48 ? 6000 : 3000;
        QByteArray jpeg = cameraLikeJpeg(width, height, 17 + megapixels);
        if (rotated) {
            jpeg = withOrientation6(jpeg);
        }
        const QString file =
            dir_.filePath(QStringLiteral("IMG_%1%2.JPG").arg(megapixels).arg(rotated ? "r" : ""));
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(jpeg);
        return paths_.emplace(key, file).first->second;
    }

  private:
    QTemporaryDir dir_;
    std::map<int, QString> paths_;
};

QByteArray readAll(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Decoded upright; `reduction` 1 is the full picture, 2, 4 or 8 the decoder's scaled decode.
QImage decode(const QByteArray& bytes, int reduction = 1) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(kDecodeLimitMegabytes);
    if (reduction > 1) {
        reader.setScaledSize(reader.size() / reduction);
    }
    return reader.read();
}

QByteArray encode(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(PdfPhotoPreparer::kJpegQuality);
    writer.write(image);
    return bytes;
}

void prepare(benchmark::State& state, bool rotated) {
    DocumentPhoto photo;
    photo.id = QStringLiteral("p1");
    photo.originalPath = Pictures::instance().path(static_cast<int>(state.range(0)), rotated);
    for (auto _ : state) {
        const PdfPhoto prepared = PdfPhotoPreparer::prepareOne(photo);
        if (!prepared.image) {
            state.SkipWithError("photo not prepared");
            return;
        }
        benchmark::DoNotOptimize(prepared.image->bytes.data());
    }
}

void BM_PrepareOne(benchmark::State& state) {
    prepare(state, false);
}
BENCHMARK(BM_PrepareOne)->Arg(12)->Arg(48)->Unit(benchmark::kMillisecond);

void BM_PrepareOneRotated(benchmark::State& state) {
    prepare(state, true);
}
BENCHMARK(BM_PrepareOneRotated)->Arg(12)->Unit(benchmark::kMillisecond);

// A list of ten photos as a document's photo group is prepared (buffers are kept from one photo to the
// next); the time is for all ten.
void BM_PrepareTen(benchmark::State& state) {
    DocumentPhoto photo;
    photo.id = QStringLiteral("p1");
    photo.originalPath = Pictures::instance().path(static_cast<int>(state.range(0)), false);
    const QList<DocumentPhoto> photos(10, photo);
    for (auto _ : state) {
        const QList<PdfPhoto> prepared = PdfPhotoPreparer::prepare(photos);
        if (!prepared.back().image) {
            state.SkipWithError("photo not prepared");
            return;
        }
        benchmark::DoNotOptimize(prepared.back().image->bytes.data());
    }
    state.SetItemsProcessed(state.iterations() * photos.size());
}
BENCHMARK(BM_PrepareTen)->Arg(12)->Unit(benchmark::kMillisecond);

void BM_ReadFile(benchmark::State& state) {
    const QString path = Pictures::instance().path(static_cast<int>(state.range(0)), false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(readAll(path).data());
    }
}
BENCHMARK(BM_ReadFile)->Arg(12)->Arg(48)->Unit(benchmark::kMillisecond);

// Is the JPEG cut short (no end-of-image marker after the last start-of-scan)? Searching backwards for the
// last start-of-scan, which in a baseline JPEG lies near the beginning, against searching backwards for
// the end marker, normally the last two bytes.
void BM_EndMarkerCheck(benchmark::State& state) {
    const QByteArray bytes = readAll(Pictures::instance().path(12, false));
    const QByteArrayView startOfScan("\xFF\xDA", 2);
    const QByteArrayView endOfImage("\xFF\xD9", 2);
    for (auto _ : state) {
        bool truncated = false;
        if (state.range(0) == 0) {
            const qsizetype lastScan = bytes.lastIndexOf(startOfScan);
            truncated = lastScan < 0 || bytes.indexOf(endOfImage, lastScan + 2) < 0;
        } else {
            const qsizetype lastEnd = bytes.lastIndexOf(endOfImage);
            truncated =
                lastEnd < 0 || bytes.indexOf(startOfScan, lastEnd) >= 0 || bytes.indexOf(startOfScan) < 0;
        }
        benchmark::DoNotOptimize(truncated);
    }
}
BENCHMARK(BM_EndMarkerCheck)->ArgName("fromEnd")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void decodeStep(benchmark::State& state, bool rotated, int reduction) {
    const QByteArray bytes = readAll(Pictures::instance().path(static_cast<int>(state.range(0)), rotated));
    for (auto _ : state) {
        const QImage image = decode(bytes, reduction);
        if (image.isNull()) {
            state.SkipWithError("not decoded");
            return;
        }
        benchmark::DoNotOptimize(image.constBits());
    }
}

// The whole picture, as the box filter alone would need it.
void BM_DecodeFull(benchmark::State& state) {
    decodeStep(state, false, 1);
}
BENCHMARK(BM_DecodeFull)->Arg(12)->Arg(48)->Unit(benchmark::kMillisecond);

void BM_DecodeFullRotated(benchmark::State& state) {
    decodeStep(state, true, 1);
}
BENCHMARK(BM_DecodeFullRotated)->Arg(12)->Unit(benchmark::kMillisecond);

// The decoder's own reduction: 1/2 for 12 MP (2000 x 1500), 1/4 for 48 MP (2000 x 1500).
void BM_DecodeReduced(benchmark::State& state) {
    decodeStep(state, false, state.range(0) == 48 ? 4 : 2);
}
BENCHMARK(BM_DecodeReduced)->Arg(12)->Arg(48)->Unit(benchmark::kMillisecond);

void BM_DecodeReducedRotated(benchmark::State& state) {
    decodeStep(state, true, 2);
}
BENCHMARK(BM_DecodeReducedRotated)->Arg(12)->Unit(benchmark::kMillisecond);

void boxStep(benchmark::State& state, int reduction) {
    const QImage image =
        decode(readAll(Pictures::instance().path(static_cast<int>(state.range(0)), false)), reduction);
    for (auto _ : state) {
        const QImage reduced = PdfPhotoPreparer::downscaleForPdf(image);
        benchmark::DoNotOptimize(reduced.constBits());
    }
    state.counters["source_Mpx"] = image.width() * image.height() / 1e6;
}

// Box filter from the full picture to 1600 x 1200.
void BM_BoxFilterFull(benchmark::State& state) {
    boxStep(state, 1);
}
BENCHMARK(BM_BoxFilterFull)->Arg(12)->Arg(48)->Unit(benchmark::kMillisecond);

// Box filter from the decoder's reduced picture (2000 x 1500) to 1600 x 1200.
void BM_BoxFilterReduced(benchmark::State& state) {
    boxStep(state, state.range(0) == 48 ? 4 : 2);
}
BENCHMARK(BM_BoxFilterReduced)->Arg(12)->Unit(benchmark::kMillisecond);

// The prepared 1600 x 1200 picture encoded at quality 75.
void BM_EncodeJpeg(benchmark::State& state) {
    const QImage reduced =
        PdfPhotoPreparer::downscaleForPdf(decode(readAll(Pictures::instance().path(12, false)), 2));
    for (auto _ : state) {
        benchmark::DoNotOptimize(encode(reduced).data());
    }
}
BENCHMARK(BM_EncodeJpeg)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
