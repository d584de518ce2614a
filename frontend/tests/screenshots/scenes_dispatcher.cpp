// Scenes of the snapshot dispatcher and the top bar's fish button: the
// toast overlay, the cool-down ring, the dialogs one busy snapshot stacks,
// and what a fishing start shows.
#include "models/providers/game_data_provider.h"
#include "models/providers/snack_provider.h"
#include "screenshots/scene.h"
#include "support/paths.h"
#include "widgets/common_widgets/custom_snackbar.h"
#include "widgets/common_widgets/fish_button.h"

#include <nlohmann/json.hpp>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHBoxLayout>

namespace tlk::test {
namespace {
namespace scenes_dispatcher {

namespace cw = widgets::common_widgets;
namespace sp = models::providers::snack_provider;

// Each scene keeps its own store for the life of the program: its widgets
// hold on to it.
// A store the scene's window owns. It goes once the window's widgets have
// gone: a widget's `destroyed` comes after its children are deleted.
frontend::GlobalStateContainer& freshStore(QWidget* window) {
    // The store lives exactly as long as the window, not as long as the program. Each call makes a
    // separate store with its own clean-up, so one window can have several, as the ring scene
    // does. The reference must not be used after the window is gone.
    auto* store = new frontend::GlobalStateContainer;
    QObject::connect(window, &QObject::destroyed, [store] { delete store; });
    return *store;
}

const SceneRegistration kToast({"toast_two_lines", false, [](SceneContext&) {
                                    auto window = backdrop("Toast with a long text");
                                    auto& store = freshStore(window.get());
                                    // The snackbar gets the window as its parent, which deletes
                                    // it. It is created before the snack is added, so it is
                                    // already there when the store changes.
                                    new cw::CustomSnackbar(window.get(), store);
                                    sp::takeSnack(store, std::vector<models::backend::a_loop::SnackEntry>{
                                                             {"A payment of 0.0125 BCH arrived in your wallet from the "
                                                              "harbour master, thanks for the fine catch of last week",
                                                              ""}});
                                    return window;
                                }});

const SceneRegistration kRing({"fish_button_ring", false, [](SceneContext&) {
                                   auto window = backdrop("Fish button at 0, 0.5 and 1");
                                   // Two stores on one window, because the cool-down flag belongs
                                   // to the store: with a single one, all three buttons would be
                                   // in the same state.
                                   auto& ready = freshStore(window.get());
                                   auto& cooling = freshStore(window.get());
                                   cooling.read(cw::fishCoolDownProvider).set(false);
                                   auto* row = new QHBoxLayout(window.get());
                                   row->addStretch();
                                   // The button at 0 uses the untouched store and the ones at 0.5
                                   // and 1 use the store with the flag set to false. The values
                                   // are literals, so the exact comparison with 0 is reliable.
                                   for (double v : {0.0, 0.5, 1.0}) {
                                       // Made without a parent; the layout hands it to the window,
                                       // which then deletes it.
                                       auto* button = new cw::FishButton(nullptr, v == 0 ? ready : cooling);
                                       button->setValue(v);
                                       row->addWidget(button);
                                   }
                                   row->addStretch();
                                   return window;
                               }});

const SceneRegistration kStacked({"dialogs_of_a_busy_snapshot", false, [](SceneContext& ctx) {
                                      auto window = backdrop("Dialogs of the eleventh tick");
                                      nlohmann::json achievements = nlohmann::json::array();
                                      // Three entries that differ only in their code, so the one
                                      // reply asks for several achievements at once.
                                      for (const char* code : {"caught-a-fish", "sailed-boat", "refreshed-timer"})
                                          achievements.push_back({{"code", code},
                                                                  {"label", "First catch"},
                                                                  {"message", "You caught your first fish."},
                                                                  {"imgActive", "achievement/won-a-lottery.png"}});
                                      ctx.fake.push("M88", achievements.dump());
                                      ctx.fake.setDefault("M56", "SAT-LAKE");
                                      // Starts from the recorded snapshot of the backend's tests,
                                      // so a change to that recording also changes this picture.
                                      // The ordered type keeps the keys in the order of the
                                      // recording, where the plain one would sort them.
                                      auto snapshot = nlohmann::ordered_json::parse(
                                          readSourceFile("backend/tests/game/golden/events_after_eleventh_tick.json"));
                                      // Overwrites the name and the image of the first delivery
                                      // and leaves its other fields alone. On a json value that
                                      // can be changed, the brackets create what is missing, so a
                                      // recording without deliveries would gain one that has only
                                      // these two fields.
                                      snapshot["tokenDelivery"][0]["assetLabel"] = "Golden Tuna";
                                      snapshot["tokenDelivery"][0]["assetImage"] = "achievement/won-a-lottery.png";
                                      // The edited snapshot is turned back into text and decoded
                                      // by the regular decoder, so the scene works on the same
                                      // type as the program.
                                      auto decoded = models::backend::a_loop::aLoopContentFromJson(snapshot.dump());
                                      // A recording that no longer decodes gives no window at all,
                                      // not a picture without its dialogs.
                                      if (!decoded) return std::unique_ptr<QWidget>();
                                      // The replies for M88 and M56 are set up above, before this
                                      // call, because the snapshot is what sets off the dialogs.
                                      // The decoded content is moved out here and must not be used
                                      // afterwards.
                                      freshStore(window.get())
                                          .read(models::providers::game_data_provider::gameDataProvider)
                                          .changeGameData(std::make_shared<const models::backend::a_loop::ALoopContent>(
                                              std::move(*decoded)));
                                      return window;
                                  }});

// Taps a fish button on the backdrop and waits, bounded, for what the start
// shows.
std::unique_ptr<QWidget> fishingAnswer(SceneContext& ctx, const char* title, const std::string& answer) {
    // The answer is queued before the tap, since the tap starts the request. The dialogs are then
    // read from the window's own host, so those of other windows do not end the wait.
    auto window = backdrop(title);
    auto* button = new cw::FishButton(window.get(), freshStore(window.get()));
    button->move(20, 20);
    ctx.fake.push("M27", answer);
    button->tap();
    // Real time, not a stepped clock: ten seconds at most. When it runs out, the window is
    // returned as it is, so a missing answer shows up as a picture without the expected dialog and
    // not as a hang.
    QDeadlineTimer deadline(10000);
    // The wait ends when the topmost dialog is something other than the wait dialog. The test for
    // an empty list has to come first, because last() needs at least one entry. The list is asked
    // for again in each round, as handling events changes it.
    const auto& host = cw::DialogHost::of(window.get());
    while (!deadline.hasExpired() &&
           (host.dialogs().isEmpty() || host.dialogs().last()->objectName() == "waitDialog"))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return window;
}

// The answer is the JSON word null, not an empty text: a valid reply that holds no event.
const SceneRegistration kNoFish({"fishing_no_fish", false,
                                 [](SceneContext& ctx) { return fishingAnswer(ctx, "Nothing bit", "null"); }});

const SceneRegistration kMishap({"fishing_event", false, [](SceneContext& ctx) {
                                     // The answer is a list even for one event, and json::array
                                     // makes sure of that. The description contains the mark #XP#
                                     // and the event has an xpValue of 15, so the picture shows
                                     // what becomes of the mark.
                                     return fishingAnswer(
                                         ctx, "A lone mishap",
                                         nlohmann::json::array({{{"EventLabel", "Caught in a storm"},
                                                                 {"EventDescription",
                                                                  "The storm tore your nets, but the crew learnt a "
                                                                  "lot. #XP#"},
                                                                 {"EventImageUrl", "achievement/won-a-lottery.png"},
                                                                 {"isObtainable", false},
                                                                 {"xpValue", 15}}})
                                             .dump());
                                 }});

const SceneRegistration kRefused({"fishing_refused", false, [](SceneContext& ctx) {
                                      // A refusal comes as an object with an errorId, where the
                                      // other two scenes get null or a list. The ordered type
                                      // keeps errorId first, and dump(4) spreads the text over
                                      // indented lines, so the reader of the answer also has to
                                      // cope with line breaks.
                                      return fishingAnswer(
                                          ctx, "A start refused by the 50-second guard",
                                          nlohmann::ordered_json{{"errorId", 20},
                                                                 {"errorDescription",
                                                                  "Failed during call on game start session due to: "
                                                                  "you are running too fast, kill that cheat engine."},
                                                                 {"Content", ""}}
                                              .dump(4));
                                  }});

}  // namespace scenes_dispatcher
}  // namespace
}  // namespace tlk::test
