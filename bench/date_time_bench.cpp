// Timestamps are parsed for every row a sync or an import touches.
#include <benchmark/benchmark.h>

#include "core/json/json_text.h"
#include "core/time/local_date_time.h"

static void BM_ParseLocalDateTime(benchmark::State& state) {
    const QString text = QStringLiteral("2026-03-01T10:15:30.123456");
    for (auto _ : state) {
        benchmark::DoNotOptimize(tobrin::LocalDateTime::tryParse(text));
    }
}
BENCHMARK(BM_ParseLocalDateTime);

static void BM_FormatLocalDateTime(benchmark::State& state) {
    // Parsed once before the loop, so the loop times the formatting alone.
    const auto value = tobrin::LocalDateTime::parse(u"2026-03-01T10:15:30.123456");
    for (auto _ : state) {
        benchmark::DoNotOptimize(value.toIsoString());
    }
}
BENCHMARK(BM_FormatLocalDateTime);

static void BM_JsonRoundTripOfASyncRow(benchmark::State& state) {
    // Cyrillic text, an integer and a floating-point 4.0 make both directions handle multi-byte
    // characters and two kinds of number.
    tobrin::Json row;
    row["id"] = "4b0f8e8e-6a55-4f44-9a4e-0a6a0d6c2c11";
    row["updated_at"] = "2026-03-01T10:15:30.123456";
    row["rev"] = 11;
    row["title"] = "Гидроцилиндр подъёма стрелы";
    row["amount"] = 4.0;
    // The loop starts from text that toJsonText wrote itself; each pass parses it and writes it
    // again, so the figure is the sum of both directions.
    const std::string text = tobrin::toJsonText(row);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tobrin::toJsonText(tobrin::parseJsonText(text)));
    }
}
BENCHMARK(BM_JsonRoundTripOfASyncRow);

BENCHMARK_MAIN();
