// The inventory screen's first build on the GUI thread, with 2,000 items in
// 9 tiers against 200, in one run, M30 answering at once. Sections are built
// only near the view, and a tier whole: "m30_200" and "m30_2000", the option
// reads of one build of each, count the tiles built, 46 (the first two
// tiers) against 223 (the first tier alone). The "ratio" counter (the larger
// inventory's build time over the smaller's) therefore follows those tiles,
// not the ten times as many items: about 3 (2.8 to 2.9 measured), under
// 223 / 46 since part of a build is the same for both.
#include "global_state_container.h"
#include "models/providers/view_providers.h"
#include "widgets/moduls/inventory/inventory_list.h"

#include "support.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <string>

namespace {

namespace inv = tlk::widgets::moduls::inventory;
namespace vp = tlk::models::providers::view_providers;
using tlk::models::backend::inventory_content_data::InventoryContent;

template <class Fn>
Fn fakeFn(const char* name) {
    static void* fake = dlopen(TLK_FAKE_LIB, RTLD_NOW);
    return fake ? reinterpret_cast<Fn>(dlsym(fake, name)) : nullptr;
}

std::shared_ptr<InventoryContent> content(int count) {
    static const char* const types[] = {"FISH", "EQUIPMENT", "SALVAGE", "RESOURCE"};
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < count; ++i)
        items.push_back({{"ID", i},
                         {"Code", "item-" + std::to_string(i)},
                         {"Label", "Item number " + std::to_string(i)},
                         {"Image", "assets/fishes/05-zander.png"},
                         {"Quantity", 1 + i % 40},
                         {"Tier", 1 + i % 9},
                         {"Type", types[i % 4]},
                         {"Volume", 0.5}});
    const nlohmann::json view{{"LocationCode", "AL"},
                              {"LocationLabel", "Alderon"},
                              {"MaxCapacity", 5000},
                              {"CurrentCapacity", 1200.5},
                              {"Items", items}};
    auto decoded = tlk::models::backend::inventory_content_data::inventoryContentFromJson(view.dump());
    return decoded ? std::make_shared<InventoryContent>(std::move(*decoded)) : nullptr;
}

// Builds and shows the screen over `shown`; answers the microseconds taken.
double firstBuild(const std::shared_ptr<InventoryContent>& shown) {
    auto& store = tlk::frontend::globalStateContainer();
    // A fresh object each time, so the store publishes it.
    store.read(vp::inventoryDataProvider).fillInventory(std::make_shared<InventoryContent>(*shown));
    const auto start = std::chrono::steady_clock::now();
    {
        inv::InventoryList list;
        list.resize(785, 615);
        list.show();
        QCoreApplication::processEvents();
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

std::size_t m30Calls() {
    auto calls = fakeFn<char* (*)()>("fake_calls");
    char* text = calls ? calls() : nullptr;
    if (!text) return 0;
    std::size_t count = 0;
    for (const auto& call : nlohmann::json::parse(text, nullptr, false))
        if (call.is_object() && call.value("export", "") == "M30") ++count;
    std::free(text);
    return count;
}

void BM_InventoryFirstBuild(benchmark::State& state) {
    auto reset = fakeFn<void (*)()>("fake_reset");
    auto setDefault = fakeFn<int (*)(const char*, const char*)>("fake_set_default");
    if (!reset || !setDefault) {
        state.SkipWithError("the fake backend library cannot be scripted");
        return;
    }
    reset();
    if (!tlk::bench::serveGeneratedAssets(state)) return;
    setDefault("M30", R"({"isListable":true,"isBidable":true,"isDroppable":true,"isAutoReleasable":true})");
    const auto small = content(200);
    const auto large = content(2000);
    if (!small || !large) {
        state.SkipWithError("the inventory views do not decode");
        return;
    }
    const std::size_t before = m30Calls();
    firstBuild(small);
    const std::size_t afterSmall = m30Calls();
    firstBuild(large);
    const std::size_t afterLarge = m30Calls();

    double smallTime = 0, largeTime = 0;
    for (auto _ : state) {
        smallTime += firstBuild(small);
        largeTime += firstBuild(large);
    }
    const auto builds = static_cast<double>(state.iterations());
    state.counters["build_us_200"] = smallTime / builds;
    state.counters["build_us_2000"] = largeTime / builds;
    state.counters["ratio"] = smallTime > 0 ? largeTime / smallTime : 0;
    state.counters["m30_200"] = static_cast<double>(afterSmall - before);
    state.counters["m30_2000"] = static_cast<double>(afterLarge - afterSmall);
    reset();
}
BENCHMARK(BM_InventoryFirstBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) { return tlk::bench::runOffscreen(argc, argv); }
