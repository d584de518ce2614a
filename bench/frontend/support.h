// Set-up shared by the frontend benchmarks: the facade over the fake backend
// library, the fake serving the built pictures, and a main that runs the
// benchmarks inside an offscreen application.
#pragma once

#include "api/backend.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <dlfcn.h>

namespace tlk::bench {

inline api::Backend& fakeFacade() {
    static api::Backend backend(TLK_FAKE_LIB);
    return backend;
}

// Points the fake at the generated pictures; when the fake cannot, the
// benchmark is skipped and false returned.
inline bool serveGeneratedAssets(benchmark::State& state) {
    void* fake = dlopen(TLK_FAKE_LIB, RTLD_NOW);
    auto folders = reinterpret_cast<void (*)(const char*)>(fake ? dlsym(fake, "fake_asset_folders") : nullptr);
    if (!folders) {
        state.SkipWithError("the fake backend library has no fake_asset_folders");
        return false;
    }
    folders(TLK_GENERATED_ASSETS "\n");
    return true;
}

inline int runOffscreen(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("TLK_BACKEND_LIB", TLK_FAKE_LIB, 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace tlk::bench
