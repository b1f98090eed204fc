#pragma once

// The main of the benchmark programs that run the local sync server in their own process: the process is
// tuned as the server program tunes itself.

#include <benchmark/benchmark.h>

#include "sync_server.h"

#define TOBRIN_SERVER_BENCHMARK_MAIN()                            \
    int main(int argc, char** argv) {                             \
        tobrin::server::tuneMemoryForServing();                   \
        benchmark::Initialize(&argc, argv);                       \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) { \
            return 1;                                             \
        }                                                         \
        benchmark::RunSpecifiedBenchmarks();                      \
        benchmark::Shutdown();                                    \
        return 0;                                                 \
    }
