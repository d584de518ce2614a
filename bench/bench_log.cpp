// Cost of building one log line (the work every enabled log call does).
#include "log/log.h"

#include <benchmark/benchmark.h>

static void BM_BuildLogLine(benchmark::State& state) {
    tlk::log::Logger lg;
    auto t = std::chrono::system_clock::now();
    for (auto _ : state) {
        auto line = lg.buildLine(tlk::log::kInfo, tlk::log::detail::message("height", 123456, "hash", "00ab"), t);
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_BuildLogLine);
