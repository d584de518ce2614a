// The sea map on the GUI thread with a world of 4 cities of 3 facilities
// and 200 boats spread over every route and anchor, against the fake (M58
// answering at once, M91 from the generated asset folder). A redraw after a
// world change (decode, remove, draw, one image header read per drawn boat;
// goal: under 10 ms) and one frame at 786 by 510 with every sheet animating
// and two battles firing, their shots flying (goal: at least 60 frames per
// second).
#include "global_state_container.h"
#include "helper/scheduler.h"
#include "models/providers/fight_log_provider.h"
#include "widgets/game/sea_map.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include <dlfcn.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

tlk::api::Backend& facade() {
    static tlk::api::Backend backend(TLK_FAKE_LIB);
    return backend;
}

template <class Fn>
Fn fakeFn(const char* name) {
    static void* fake = dlopen(TLK_FAKE_LIB, RTLD_NOW);
    return fake ? reinterpret_cast<Fn>(dlsym(fake, name)) : nullptr;
}

// Keeps the periodic tasks so that the benchmark runs them by hand.
class HandScheduler : public tlk::helper::Scheduler {
public:
    void after(std::chrono::milliseconds, QObject*, std::function<void()>) override {}
    void every(std::chrono::milliseconds, QObject*, std::function<void()> task) override {
        tasks.push_back(std::move(task));
    }
    std::chrono::milliseconds now() const override { return time; }
    std::vector<std::function<void()>> tasks;
    std::chrono::milliseconds time{0};
};

std::string benchWorld() {
    const char* routes[][3] = {{"AL", "X", ""}, {"AL", "CU", ""}, {"CU", "FE", ""}, {"FE", "X", ""},
                               {"FE", "Y", ""}, {"TI", "Y", ""},  {"TI", "X", ""}};
    const char* cities[] = {"AL", "CU", "FE", "TI"};
    std::string boats;
    for (int i = 0; i < 200; ++i) {
        std::string b = R"({"base":{"code":"boat-)" + std::to_string(i) + R"("},)";
        if (i % 10 == 0) {
            b += R"("isAnchored":true,"anchoredAt":")" + std::string(cities[(i / 10) % 4]) + "\"}";
        } else {
            const auto& r = routes[i % 7];
            const bool back = (i / 7) % 2;
            b += std::string(R"("isAnchored":false,"route":{"startPoint":")") + (back ? r[1] : r[0]) +
                 R"(","destinationPoint":")" + (back ? r[0] : r[1]) + R"(","distanceDone":)" +
                 std::to_string((i * 13) % 101) + "}}";
        }
        boats += (boats.empty() ? "" : ",") + b;
    }
    std::string list;
    for (const char* c : cities)
        list += (list.empty() ? "" : ",") + std::string(R"({"base":{"code":")") + c +
                R"("},"facilities":[{"type":"mine"},{"type":"factory","work":{}},{"type":"research-centre"}]})";
    return R"({"proffesion":{"code":"FISHERMAN"},"cities":[)" + list + R"(],"vechicles":[)" + boats + "]}";
}

// The shown map; its world tick is the last task but one (the view's frame
// ticker comes first, the battle step last).
std::unique_ptr<tlk::widgets::game::SeaMap> shownMap(benchmark::State& state, HandScheduler& scheduler) {
    auto folders = fakeFn<void (*)(const char*)>("fake_asset_folders");
    auto setDefault = fakeFn<int (*)(const char*, const char*)>("fake_set_default");
    if (!folders || !setDefault) {
        state.SkipWithError("the fake backend library cannot be scripted");
        return nullptr;
    }
    folders(TLK_GENERATED_ASSETS "\n");
    static const std::string world = benchWorld();
    setDefault("M58", world.c_str());
    setDefault("M57", "TRUE");
    auto map = std::make_unique<tlk::widgets::game::SeaMap>(facade());
    map->resize(786, 510);
    map->show();
    QCoreApplication::processEvents();
    if (scheduler.tasks.size() < 3) state.SkipWithError("the sea map did not start its world check");
    return map;
}

void BM_SeaMapRenderWorld(benchmark::State& state) {
    HandScheduler scheduler;
    tlk::helper::Scheduler::install(&scheduler);
    if (auto map = shownMap(state, scheduler)) {
        // Every tick finds the world changed and redraws it.
        const auto worldTick = scheduler.tasks[scheduler.tasks.size() - 2];
        for (auto _ : state) worldTick();
        state.counters["decorations"] = double(map->gameView().decorations().size());
    }
    tlk::helper::Scheduler::install(nullptr);
}
BENCHMARK(BM_SeaMapRenderWorld)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace fl = tlk::models::providers::fight_log_provider;

// A battle of a boat of the bench world that fires a round at every step
// for as long as the benchmark runs.
std::shared_ptr<fl::BattleData> endlessBattle(const std::string& key, const std::string& boat) {
    nlohmann::json rounds = nlohmann::json::array();
    for (int i = 0; i < 10000; ++i) rounds.push_back({{"actor", i % 2 ? "P" : "F"}, {"fired", true}, {"damageDone", 5}});
    const auto entry = tlk::models::game::battle_log::fightLogEntryFromJson(
        nlohmann::json{{"winnerVehicleCode", boat},
                       {"looserVehicleCode", "raider"},
                       {"youAre", "WINNER"},
                       {"log", {{"rounds", rounds}, {"pirateAtEnd", nlohmann::json::object()},
                                {"fishermanAtEnd", nlohmann::json::object()}}}}
            .dump());
    auto battle = std::make_shared<fl::BattleData>();
    battle->vehicleInBattleEvent.fightKey = key;
    if (entry) battle->fightLogEntry = *entry;
    battle->vehicleCode = boat;
    battle->canActivateBattle = true;
    return battle;
}

void BM_SeaMapFrame(benchmark::State& state) {
    HandScheduler scheduler;
    tlk::helper::Scheduler::install(&scheduler);
    auto& fights = tlk::frontend::globalStateContainer().read(fl::fightLogDataProvider);
    if (auto map = shownMap(state, scheduler)) {
        const auto frameTick = scheduler.tasks.front();
        const auto battleStep = scheduler.tasks.back();
        // A tick without a redraw places both (a redraw would queue the
        // second behind the first).
        fakeFn<int (*)(const char*, const char*)>("fake_set_default")("M57", "FALSE");
        fights.set(std::make_shared<const fl::BattleList>(
            fl::BattleList{endlessBattle("bench-1", "boat-1"), endlessBattle("bench-2", "boat-2")}));
        scheduler.tasks[scheduler.tasks.size() - 2]();
        int placed = 0;
        for (const auto& battle : *fights.value()) placed += battle->isBattleActive;
        if (placed != 2) state.SkipWithError("the battles were not placed");
        QImage frame(786, 510, QImage::Format_ARGB32_Premultiplied);
        long frames = 0;
        for (auto _ : state) {
            scheduler.time += 16ms;
            if (++frames % 188 == 0) battleStep();  // every 3 seconds
            frameTick();
            map->gameView().viewport()->render(&frame);
            benchmark::DoNotOptimize(frame.constBits());
        }
        state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    }
    fights.set(std::make_shared<const fl::BattleList>());
    tlk::helper::Scheduler::install(nullptr);
}
BENCHMARK(BM_SeaMapFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
