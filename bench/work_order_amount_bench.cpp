// Amount formatting and parsing as the work-order forms and PDFs run them, once per line and per total.
#include <benchmark/benchmark.h>

#include "features/work_order/domain/work_order_amount.h"

namespace {

void BM_FormatWorkOrderAmount(benchmark::State& state) {
    // The value changes on every pass (1234567.891, then 1234568.261), so the figure does not rest
    // on one repeated amount; the addition is timed too.
    double value = 1234567.891;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tobrin::formatWorkOrderAmount(value));
        value += 0.37;
    }
}
BENCHMARK(BM_FormatWorkOrderAmount);

void BM_FormatSmallAmount(benchmark::State& state) {
    // Starts below one and creeps up by 0.0001: after ten passes it is about 0.002, and only after
    // some 10,000 passes does it reach 1.
    double value = 0.001;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tobrin::formatWorkOrderAmount(value));
        value += 0.0001;
    }
}
BENCHMARK(BM_FormatSmallAmount);

void BM_ParseWorkOrderAmount(benchmark::State& state) {
    // Grouped by no-break spaces, with a decimal comma: 1234567.89 as text. Built before the loop,
    // so only the parsing is timed.
    const std::optional<QString> text = QStringLiteral("1\u00A0234\u00A0567,89");
    for (auto _ : state) {
        benchmark::DoNotOptimize(tobrin::parseWorkOrderAmount(text));
    }
}
BENCHMARK(BM_ParseWorkOrderAmount);

void BM_MultiplyWorkOrderAmount(benchmark::State& state) {
    const std::optional<QString> quantity = QStringLiteral("2,5");
    // Unlike the parsing input above, the group separator here is an ordinary space. The factors
    // are 2.5 and 1500.5, whose product is 3751.25.
    const std::optional<QString> price = QStringLiteral("1 500,50");
    for (auto _ : state) {
        benchmark::DoNotOptimize(tobrin::multiplyWorkOrderAmount(quantity, price));
    }
}
BENCHMARK(BM_MultiplyWorkOrderAmount);

}  // namespace

BENCHMARK_MAIN();
