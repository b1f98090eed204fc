// The PDF layout layer on its own: long tables and texts cut into pages, and documents full of photos.
// Layout and pagination should grow linearly with the content; photos are decoded one at a time.

#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include "platform/pdf/pdf_document.h"

namespace {

using namespace tobrin::pdf;

// Loaded on the first call and kept for the rest of the process, so the documents built in each
// iteration share one set instead of loading the fonts again.
const PdfFonts& fonts() {
    static const PdfFonts loaded = PdfFonts::load();
    return loaded;
}

PageFormat format() {
    PageFormat result;
    result.margins = Insets{42, 48, 42, 54};
    return result;
}

// Handed to addFlow as a function rather than a finished node, because the text depends on the
// page: page 3 of 12 reads "Страница 3 из 12".
Node footer(const PageContext& page) {
    return text(QStringLiteral("Страница %1 из %2").arg(page.pageNumber).arg(page.pageCount), TextStyle{9},
                Align::end);
}

void BM_TableRows(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // Rebuilt in every iteration because table() takes it by move below; the time measured
        // therefore includes building the rows.
        TableDefinition definition;
        definition.columns = shares({1.15, 2.85});
        definition.lineWidth = 0.6;
        for (int i = 0; i < rows; ++i) {
            definition.rows.push_back(TableRow{
                {TableCell{text(QStringLiteral("Ключ %1").arg(i), TextStyle{12, true}),
                           QColor(0xF5, 0xF5, 0xF5), Insets::all(6)},
                 TableCell{text(QStringLiteral("Значение строки %1 с текстом, который переносится на вторую "
                                               "строку ячейки при обычной ширине таблицы")
                                    .arg(i)),
                           {},
                           Insets::all(6)}}});
        }
        PdfDocument document(fonts());
        document.addFlow(format(), {table(std::move(definition))}, footer);
        benchmark::DoNotOptimize(document.render());
        state.counters["pages"] = document.pageCount();
    }
}
BENCHMARK(BM_TableRows)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParagraphLines(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    QStringList content;
    for (int i = 0; i < lines; ++i) {
        content << QStringLiteral("Строка %1 длинного заключения по итогам осмотра").arg(i);
    }
    // Joined before the timed loop into one string with line breaks, so a single text node has to
    // be cut across pages, unlike the table with its many rows.
    const QString joined = content.join(QChar(u'\n'));
    for (auto _ : state) {
        PdfDocument document(fonts());
        document.addFlow(format(), {text(joined)}, footer);
        benchmark::DoNotOptimize(document.render());
        state.counters["pages"] = document.pageCount();
    }
}
BENCHMARK(BM_ParagraphLines)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Photos as the photo pipeline hands them over: 1600 × 1200 JPEG of quality 75.
QByteArray photo(int index) {
    QImage image(1600, 1200, QImage::Format_RGB32);
    // 37 shares no factor with 360, so the hue repeats only after 360 photos: index 9 gives 333,
    // index 10 wraps to 10. The photos of one run thus all differ in colour.
    image.fill(QColor::fromHsv((index * 37) % 360, 160, 220));
    QPainter painter(&image);
    painter.setPen(QPen(Qt::black, 9));
    for (int x = 0; x < 1600; x += 100) {
        // Each line ends at the mirrored x, so all of them cross at the centre (800, 600).
        painter.drawLine(x, 0, 1600 - x, 1200);
    }
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(75);
    writer.write(image);
    return bytes;
}

// Photos drawn as their JPEGs (second argument 1) or re-encoded by Qt's writer (0).
void BM_Photos(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const bool passThrough = state.range(1) != 0;
    std::vector<PdfImage> photos;
    for (int i = 0; i < count; ++i) {
        // Encoding the pictures stays outside the timed loop; only layout and rendering are
        // measured.
        photos.push_back(*PdfImage::fromEncoded(photo(i)));
    }
    for (auto _ : state) {
        // Built anew each time since addFlow consumes it by move, while `photos` must survive for
        // the next iteration.
        std::vector<Node> body;
        for (const PdfImage& image : photos) {
            // The full qualification is needed: the loop variable `image` hides the function of
            // the same name.
            body.push_back(column({tobrin::pdf::image(image, 460, 260)}, Align::center, true));
            body.push_back(vspace(8));
        }
        PdfDocument document(fonts());
        document.setJpegPassThrough(passThrough);
        document.addFlow(format(), std::move(body), footer);
        const QByteArray bytes = document.render();
        state.counters["pages"] = document.pageCount();
        state.counters["file_mb"] = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
    }
    // Read once after the loop, so the figure also covers the memory used while making the photos.
    state.counters["max_rss_mb"] = tobrin::bench::peakResidentMiB();
}
// The first two pairs show growth with the photo count; the last two compare both ways of writing
// the same 100 photos.
BENCHMARK(BM_Photos)
    ->Args({10, 1})
    ->Args({100, 1})
    ->Args({100, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

TOBRIN_BENCHMARK_MAIN_WITH_GUI()
