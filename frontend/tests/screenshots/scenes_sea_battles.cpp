// A sea battle on the sea map at zoom 1 on the two boats: a shot in flight,
// a hit with its damage number, the losing pirate's sinking explosion, and
// the walls around the pair in the kit's debug outline. Each scene plays
// the battle on its own manual clock up to that moment.
#include "global_state_container.h"
#include "helper/random_source.h"
#include "models/providers/fight_log_provider.h"
#include "platform/tilekit/combat.h"
#include "screenshots/scene.h"
#include "support/manual_scheduler.h"
#include "widgets/game/sea_battles.h"
#include "widgets/game/sea_map.h"

#include <QCoreApplication>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace tlk::test {
namespace {
namespace scenes_sea_battles {

using namespace std::chrono_literals;
namespace fl = models::providers::fight_log_provider;
namespace tk = platform::tilekit;

constexpr QSize kSize{786, 510};

fl::FightLogDataNotifier& fights() { return frontend::globalStateContainer().read(fl::fightLogDataProvider); }

std::string battleWorld() {
    nlohmann::json cities = nlohmann::json::array();
    for (const char* code : {"AL", "CU", "FE", "TI"})
        cities.push_back({{"base", {{"code", code}}}, {"isHomeCity", std::string(code) == "AL"}});
    nlohmann::json boats = nlohmann::json::array();
    boats.push_back({{"base", {{"code", "boat-a"}}},
                     {"isAnchored", false},
                     {"route", {{"startPoint", "AL"}, {"destinationPoint", "CU"}, {"distanceDone", 50}}}});
    boats.push_back({{"base", {{"code", "boat-b"}}},
                     {"isAnchored", false},
                     {"route", {{"startPoint", "AL"}, {"destinationPoint", "CU"}, {"distanceDone", 80}}}});
    return nlohmann::json{{"proffesion", {{"code", "FISHERMAN"}}}, {"cities", cities}, {"vechicles", boats}}.dump();
}

// Our fishing boat "boat-a" fires first, the pirate answers and misses, and
// the pirate sinks.
std::shared_ptr<fl::BattleData> queuedBattle() {
    const auto entry = models::game::battle_log::fightLogEntryFromJson(
        R"({"winnerVehicleCode":"boat-a","looserVehicleCode":"raider","youAre":"WINNER","log":{"rounds":[)"
        R"({"actor":"F","fired":true,"damageDone":35},{"actor":"P","fired":true,"damageDone":0}],)"
        R"("pirateAtEnd":{"isSunken":true},"fishermanAtEnd":{"isSunken":false}}})");
    auto battle = std::make_shared<fl::BattleData>();
    battle->vehicleInBattleEvent.fightKey = "scene-fight";
    if (entry) battle->fightLogEntry = *entry;
    battle->vehicleCode = "boat-a";
    battle->canActivateBattle = true;
    return battle;
}

// The sea map with the battle queued, on a clock of its own that stays
// installed while the scene is rendered.
class BattleScene : public QWidget {
public:
    explicit BattleScene(SceneContext& ctx) {
        ctx.fake.setDefault("M57", "FALSE");
        ctx.fake.setDefault("M58", battleWorld());
        previousRandom_ = helper::RandomSource::install(&random_);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        map_ = new widgets::game::SeaMap;
        layout->addWidget(map_);
        resize(kSize);
        show();
        QCoreApplication::processEvents();
        // Queued once the map stands, so that the first world tick places it.
        fights().set(std::make_shared<const fl::BattleList>(fl::BattleList{queuedBattle()}));
        scheduler_.advance(1s);
    }
    ~BattleScene() override {
        delete map_;
        fights().set(std::make_shared<const fl::BattleList>());
        helper::RandomSource::install(previousRandom_);
    }

    widgets::game::SeaMap& map() { return *map_; }
    // Moves the clock on, a frame at a time, until `done` holds (at most 10 s).
    void playUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 625 && !done(); ++i) scheduler_.advance(16ms);
    }
    void play(std::chrono::milliseconds by) { scheduler_.advance(by); }
    template <class T>
    bool has() {
        for (tk::Decoration* d : map_->gameView().decorations())
            if (dynamic_cast<T*>(d)) return true;
        return false;
    }
    // Zoom 1 on the middle of the two boats.
    void lookAtBattle() {
        auto& view = map_->gameView();
        const auto own = view.loader().getObjectAnchors("ac_18");
        const auto other = view.loader().getObjectAnchors("ac_21");
        if (!own.empty() && !other.empty())
            view.camera().setPosition(QPointF((own[0].x + other[0].x) / 2, (own[0].y + other[0].y) / 2));
        view.camera().setZoom(1);
        view.applyCamera();
    }

private:
    ManualScheduler scheduler_;
    helper::RandomSource random_{20260601};
    helper::RandomSource* previousRandom_ = nullptr;
    widgets::game::SeaMap* map_ = nullptr;
};

Scene battleScene(const char* name, std::function<void(BattleScene&)> moment) {
    return {name, false,
            [moment](SceneContext& ctx) -> std::unique_ptr<QWidget> {
                auto scene = std::make_unique<BattleScene>(ctx);
                moment(*scene);
                scene->lookAtBattle();
                return scene;
            },
            kSize};
}

const SceneRegistration kInFlight(battleScene("sea_battle_shot_in_flight", [](BattleScene& s) {
    s.playUntil([&] { return s.has<tk::Projectile>(); });
    s.play(128ms);
}));

const SceneRegistration kHit(battleScene("sea_battle_hit", [](BattleScene& s) {
    s.playUntil([&] { return s.has<tk::FloatingText>(); });
    s.play(96ms);
}));

const SceneRegistration kSinking(battleScene("sea_battle_sinking", [](BattleScene& s) {
    // Round 1 at 3 s, the end at 6 s, the sinking on the next frame.
    s.playUntil([&] { return fights().value()->front()->endBattleP; });
    s.play(400ms);
}));

const SceneRegistration kWalls(battleScene("sea_battle_walls_debug", [](BattleScene& s) {
    s.map().gameView().setDebugMode(true);
    s.play(300ms);
}));

}  // namespace scenes_sea_battles
}  // namespace
}  // namespace tlk::test
