// A world refresh while the control centre's ships page shows 200 boats of
// 4 cities: the cards are kept and given their new records, no option is
// read again. The sea map rewrites the world after every change while the
// dialog is open, so one refresh should stay under 5 ms ("refresh_us").
#include "global_state_container.h"
#include "models/providers/view_providers.h"
#include "widgets/game/control_center/vehicle_control.h"

#include "support.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <memory>
#include <string>

namespace {

namespace vp = tlk::models::providers::view_providers;
namespace wl = tlk::models::game::world_loop;

template <class Fn>
Fn fakeFn(const char* name) {
    static void* fake = dlopen(TLK_FAKE_LIB, RTLD_NOW);
    return fake ? reinterpret_cast<Fn>(dlsym(fake, name)) : nullptr;
}

// 200 boats, half anchored at the four cities, half on their way; `step`
// moves the travellers on.
std::shared_ptr<wl::WorldLoop> world(int step) {
    static const char* const cities[] = {"AL", "CU", "FE", "TI"};
    std::string json = R"({"proffesion":{"code":"FISHERMAN"},"cities":[)";
    for (int c = 0; c < 4; ++c)
        json += std::string(c ? "," : "") + R"({"base":{"code":")" + cities[c] + R"(","label":"City"},"facilities":[]})";
    json += R"(],"vechicles":[)";
    for (int i = 0; i < 200; ++i) {
        const std::string place =
            i % 2 ? R"("isAnchored":true,"anchoredAt":")" + std::string(cities[i % 4]) + R"(")"
                  : R"("isAnchored":false,"route":{"startPoint":"AL","destinationPoint":"X","distanceDone":)" +
                        std::to_string((i + step) % 100) + "}";
        json += std::string(i ? "," : "") + R"({"base":{"code":"b)" + std::to_string(i) + R"(","label":"Boat )" +
                std::to_string(i) + R"(","level":2},"health":70,"maxHealth":100,"crewCount":3,)" + place + "}";
    }
    json += "]}";
    auto decoded = wl::worldLoopFromJson(json);
    return decoded ? std::make_shared<wl::WorldLoop>(std::move(*decoded)) : nullptr;
}

void BM_ControlCentreWorldRefresh(benchmark::State& state) {
    auto reset = fakeFn<void (*)()>("fake_reset");
    auto setDefault = fakeFn<int (*)(const char*, const char*)>("fake_set_default");
    if (!reset || !setDefault) {
        state.SkipWithError("the fake backend library cannot be scripted");
        return;
    }
    reset();
    if (!tlk::bench::serveGeneratedAssets(state)) return;
    setDefault("M61", R"({"canEquip":true,"canEmbark":false})");
    auto& store = tlk::frontend::globalStateContainer();
    std::vector<std::shared_ptr<wl::WorldLoop>> worlds{world(0), world(1)};
    if (!worlds[0] || !worlds[1]) {
        state.SkipWithError("the world does not decode");
        return;
    }
    store.read(vp::worldLoopProvider).set(worlds[0]);
    tlk::frontend::Observable<QString> filter{"All"};
    tlk::widgets::game::VehicleControl page(filter, [] {});
    page.resize(890, 460);
    page.show();
    QCoreApplication::processEvents();

    double total = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        store.read(vp::worldLoopProvider).set(worlds[++i % 2]);
        QCoreApplication::processEvents();
        total += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["refresh_us"] = total / static_cast<double>(state.iterations());
    reset();
}
BENCHMARK(BM_ControlCentreWorldRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return tlk::bench::runOffscreen(argc, argv); }
