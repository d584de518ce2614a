// Scenes of the battle aftermath (winner and loser, fisherman and pirate),
// the battle spoils, the home-city dialog with each city's map, and the
// auto-release settings.
#include "screenshots/scene.h"

#include "api/fetch_data_api.h"
#include "global_state_container.h"
#include "models/providers/fight_log_provider.h"
#include "models/providers/game_data_provider.h"
#include "models/providers/view_providers.h"
#include "widgets/common_widgets/autorelease_dialog.h"
#include "widgets/common_widgets/battle_aftermath_dialog.h"
#include "widgets/common_widgets/home_city_dialog.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QPushButton>

namespace tlk::test {
namespace {
namespace scenes_battle_city_release {

using namespace widgets::common_widgets;
namespace fl = models::providers::fight_log_provider;
namespace bl = models::game::battle_log;
namespace wl = models::game::world_loop;

// Opens game dialogs over a backdrop window, with their data put in place beforehand. The static
// registration objects only record names and lambdas at program start; windows and widgets come
// into being later, when a scene's build function runs. In the battle scenes, control passes from
// the lambda to aftermath, which fills the process-wide store through setPlayer, queues the spoils
// reply, and then opens the dialog on a made-up fight from battle. The player name in the store
// and the one in the fight have to agree, since both describe the same user.
constexpr const char* kSpoils =
    R"([{"assetCode":"TROUT","assetImage":"fishes/13-trout.png","assetLabel":"Rainbow trout","quantity":12,"assetTier":3},)"
    R"({"assetCode":"AL","assetImage":"icons/Al.png","assetLabel":"Aluminium ingots of the finest northern smelter","quantity":250,"assetTier":1},)"
    R"({"assetCode":"CU","assetImage":"icons/Cu.png","assetLabel":"Copper","quantity":40,"assetTier":1},)"
    R"({"assetCode":"TI","assetImage":"icons/Ti.png","assetLabel":"Titanium","quantity":3,"assetTier":4}])";

// Wraps an opener into a registered scene. The title is captured as a bare pointer and read only
// when the scene is built, so it must outlive registration, as the string literals passed here do.
// An empty check means the scene adds none of its own.
SceneRegistration scene(const char* name, const char* title, std::function<void(QWidget*, SceneContext&)> open,
                        std::function<QString(QWidget&)> check = {}) {
    // The braces fill Scene by position: name, mainWindow, build, size, check. Reordering the
    // fields of Scene would break or silently change this list.
    return SceneRegistration({name, false,
                              [title, open](SceneContext& ctx) {
                                  auto window = backdrop(title);
                                  // The opener only borrows the window; ownership stays here and
                                  // passes to the caller with the return.
                                  open(window.get(), ctx);
                                  return std::unique_ptr<QWidget>(std::move(window));
                              },
                              {1100, 650}, std::move(check)});
}

// The battle dialogs keep their close buttons inside their corners.
SceneRegistration battleScene(const char* name, const char* title,
                              std::function<void(QWidget*, SceneContext&)> open) {
    return scene(name, title, std::move(open), closeButtonsInsideTheirPanels);
}

// Replaces the world loop and the game snapshot in the shared store with new objects holding just
// these fields. The values outlast the scene, so each battle scene sets them again before its
// dialog opens.
void setPlayer(const std::string& profession) {
    auto world = std::make_shared<wl::WorldLoop>();
    world->proffesion = wl::Proffesion{profession};
    auto& store = frontend::globalStateContainer();
    store.read(models::providers::view_providers::worldLoopProvider).set(world);
    auto snapshot = std::make_shared<models::backend::a_loop::ALoopContent>();
    snapshot->playerUsername = "captain_nemo";
    store.read(models::providers::game_data_provider::gameDataProvider).set(snapshot);
}

// Builds a fight seen from the player's side: won says whether captain_nemo won, pirate whether he
// is the pirate. The player names swap with the outcome, while the vehicle names stay tied to
// winner and loser.
std::shared_ptr<fl::BattleData> battle(bool won, bool pirate) {
    auto b = std::make_shared<fl::BattleData>();
    b->vehicleInBattleEvent.fightKey = "fight-1";
    bl::FightLogEntry& e = b->fightLogEntry;
    e.winnerVehicleName = "Salty Marlin";
    e.looserVehicleName = "Rusty Heron";
    e.winnerPlayerName = won ? "captain_nemo" : "blackbeard";
    e.looserPlayerName = won ? "blackbeard" : "captain_nemo";
    e.youAre = won ? "WINNER" : "LOOSER";
    bl::FightLog log;
    log.rounds.emplace();
    // Seven rounds with the actors alternating, P first and last. The numbers vary by round:
    // damageDone climbs from 12 to 54, damageDoneToCrew cycles through 0, 1, 2, and damageTaken
    // runs from 0 to 24, so zero values are covered too.
    for (int i = 0; i < 7; ++i) {
        bl::Round round;
        round.actor = i % 2 ? "F" : "P";
        round.damageDone = 12 + 7 * i;
        round.damageDoneToCrew = i % 3;
        round.damageTaken = 4 * i;
        log.rounds->push_back(round);
    }
    // The pirate side won when the player is a winning pirate or a losing fisherman. For example,
    // won = false and pirate = false gives true: the pirate ends with 64 and 9, the fisherman with
    // 0 and 1.
    const bool pirateWon = won == pirate;
    log.pirateAtEnd = bl::AtEnd{pirateWon ? 64 : 0, pirateWon ? 9 : 2, !pirateWon};
    log.fishermanAtEnd = bl::AtEnd{pirateWon ? 0 : 38, pirateWon ? 1 : 5, pirateWon};
    log.spoils.emplace();
    // The same code and quantity as the first entry of kSpoils, so that the log and the scripted
    // reply agree on the trout.
    log.spoils->push_back(bl::Spoil{"TROUT", 12});
    e.log = log;
    return b;
}

void aftermath(QWidget* w, SceneContext& ctx, bool won, bool pirate) {
    setPlayer(pirate ? "PIRATE" : "FISHERMAN");
    // Queued before the dialog opens, so the reply is ready whenever the spoils are asked for.
    ctx.fake.push("M97", kSpoils);
    showBattleAftermathDialog(w, battle(won, pirate), nullptr);
}

const SceneRegistration kWinnerFisherman =
    battleScene("battle_aftermath_winner_fisherman", "A fisherman won",
                [](QWidget* w, SceneContext& ctx) { aftermath(w, ctx, true, false); });
const SceneRegistration kLoserFisherman =
    battleScene("battle_aftermath_loser_fisherman", "A fisherman lost",
                [](QWidget* w, SceneContext& ctx) { aftermath(w, ctx, false, false); });
const SceneRegistration kWinnerPirate =
    battleScene("battle_aftermath_winner_pirate", "A pirate won",
                [](QWidget* w, SceneContext& ctx) { aftermath(w, ctx, true, true); });
const SceneRegistration kLoserPirate =
    battleScene("battle_aftermath_loser_pirate", "A pirate lost",
                [](QWidget* w, SceneContext& ctx) { aftermath(w, ctx, false, true); });

const SceneRegistration kSpoilsScene =
    battleScene("battle_spoils", "The spoils of a won fight", [](QWidget* w, SceneContext& ctx) {
        aftermath(w, ctx, true, false);
        // The aftermath dialog was opened last, so it is the last in the host's list. Without a
        // dialog or a button named spoilsButton nothing is clicked, and the scene shows the plain
        // aftermath.
        QList<OverlayDialog*> open = DialogHost::of(w).dialogs();
        if (!open.isEmpty())
            if (auto* button = open.last()->findChild<QPushButton*>("spoilsButton")) button->click();
    });

// The hovered code is the tail of a tile's object name: "AL" looks for city_AL. A null code leaves
// every tile unpointed, and a code without a tile does the same without an error.
void homeCity(QWidget* w, const char* hovered) {
    OverlayDialog* dialog = showHomeCityDialog(w);
    if (!hovered) return;
    if (auto* tile = dialog->findChild<QWidget*>(QString("city_") + hovered)) {
        // Stands in for a real mouse. sendEvent delivers at once and does not take ownership, so
        // the event can live on the stack and the tile has handled it before the scene is
        // returned.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(tile, &enter);
    }
}

const SceneRegistration kHomeCity =
    scene("home_city", "Choosing the home city", [](QWidget* w, SceneContext&) { homeCity(w, nullptr); });
const SceneRegistration kHomeCityAl =
    scene("home_city_hover_al", "Pointing at Alderon", [](QWidget* w, SceneContext&) { homeCity(w, "AL"); });
const SceneRegistration kHomeCityCu =
    scene("home_city_hover_cu", "Pointing at Cudworth", [](QWidget* w, SceneContext&) { homeCity(w, "CU"); });
const SceneRegistration kHomeCityFe =
    scene("home_city_hover_fe", "Pointing at Fengxiang", [](QWidget* w, SceneContext&) { homeCity(w, "FE"); });
const SceneRegistration kHomeCityTi =
    scene("home_city_hover_ti", "Pointing at Tijuana", [](QWidget* w, SceneContext&) { homeCity(w, "TI"); });

const SceneRegistration kAutoRelease = scene("autorelease_settings", "Auto release settings", [](QWidget* w, SceneContext& ctx) {
    // Has to be queued before the fetch that follows. The entries mix set and unset flags, and one
    // long label tests the layout.
    ctx.fake.push("M32",
                  R"([{"Code":"TROUT","Label":"Rainbow trout","Image":"fishes/13-trout.png","IsAutoReleaseSet":true},)"
                  R"({"Code":"AL","Label":"Aluminium","Image":"icons/Al.png","IsAutoReleaseSet":false},)"
                  R"({"Code":"CU","Label":"Copper","Image":"icons/Cu.png","IsAutoReleaseSet":true},)"
                  R"({"Code":"FE","Label":"Iron","Image":"icons/Fe.png","IsAutoReleaseSet":false},)"
                  R"({"Code":"TI","Label":"Titanium of the deep southern mines","Image":"icons/Ti.png","IsAutoReleaseSet":false},)"
                  R"({"Code":"CN","Label":"Rope","Image":"icons/chat.png","IsAutoReleaseSet":false}])");
    (void)api::FetchDataApi().getAutoReleaseData();
    // Opened after the fetch, whose return value is dropped on purpose.
    showAutoReleaseDialog(w);
});

}  // namespace scenes_battle_city_release
}  // namespace
}  // namespace tlk::test
