// What screens pay on every rebuild and repaint: a hit of the image cache
// (one hash lookup after the first fetch) and an amount as text in either
// unit. Both run for every picture and amount of a page, every 3 seconds and
// on each repaint, so they should stay in the sub-microsecond range.
#include "helper/currency_helper.h"
#include "helper/image_cache.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>

namespace {

tlk::api::Backend& facade() {
    static tlk::api::Backend backend(TLK_FAKE_LIB);
    return backend;
}

void BM_CachedImageHit(benchmark::State& state) {
    // The fake answers the one fetch with a tiny picture (a 1x1 GIF).
    void* fake = dlopen(TLK_FAKE_LIB, RTLD_NOW);
    auto push = reinterpret_cast<int (*)(const char*, const char*)>(fake ? dlsym(fake, "fake_push") : nullptr);
    if (!push) {
        state.SkipWithError("the fake backend library has no fake_push");
        return;
    }
    push("M91", "R0lGODlhAQABAAAAACw=");
    tlk::helper::InternalImageCache cache(facade());
    if (cache.getCachedImage("assets/icons/chat.png")->isPlaceholder()) {
        state.SkipWithError("the picture was not fetched");
        return;
    }
    const QString path = QStringLiteral("assets/icons/chat.png");
    for (auto _ : state) {
        auto image = cache.getCachedImage(path);
        benchmark::DoNotOptimize(image);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CachedImageHit);

void BM_StringValue(benchmark::State& state) {
    const bool showSatoshi = state.range(0) != 0;
    std::int64_t amount = 87'654'321;
    for (auto _ : state) {
        auto text = tlk::helper::CurrencyHelper::getStringValue(amount, showSatoshi);
        benchmark::DoNotOptimize(text);
        amount += 100'000'007;  // short and long amounts alike
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StringValue)->ArgName("showSatoshi")->Arg(1)->Arg(0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
