// The cost of the facade over a direct call: M92 of the fake backend library
// through Backend (binding check, argument copies, strict UTF-8 into a
// QString, free) and through the dlsym'd function alone. The image cache and
// the poll call through this path; the ratio printed last is the overhead.
#include "api/backend.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

tlk::api::Backend& facade() {
    static tlk::api::Backend backend(TLK_FAKE_LIB);
    return backend;
}

void BM_FacadeVersion(benchmark::State& state) {
    auto& game = facade().game();
    for (auto _ : state) {
        auto version = game.getAppVersionString();
        benchmark::DoNotOptimize(version);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FacadeVersion);

void BM_DirectVersion(benchmark::State& state) {
    auto fn = reinterpret_cast<char* (*)()>(facade().library().bind(tlk::api::Export::M92).value());
    for (auto _ : state) {
        char* version = fn();
        benchmark::DoNotOptimize(version);
        std::free(version);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectVersion);

// Keeps each benchmark's time per call for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                nsPerCall[r.benchmark_name()] = r.GetAdjustedCPUTime();
    }
    std::map<std::string, double> nsPerCall;
};

}  // namespace

int main(int argc, char** argv) {
    // Nothing here draws, but frontend programs never need a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto facadeNs = reporter.nsPerCall.find("BM_FacadeVersion");
    auto directNs = reporter.nsPerCall.find("BM_DirectVersion");
    if (facadeNs != reporter.nsPerCall.end() && directNs != reporter.nsPerCall.end() && directNs->second > 0)
        std::printf("facade overhead: %.2fx the direct call (%.0f ns against %.0f ns of CPU per M92)\n",
                    facadeNs->second / directNs->second, facadeNs->second, directNs->second);
    return 0;
}
