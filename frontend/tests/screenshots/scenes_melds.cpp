// The meld options dialog with enabled and lacking melds (one with a long
// name), the meld dialog of a prepared meld, and the achievements and melds
// screen in its page with both chips, each chip off, and collapsed tiers.
#include "api/fetch_data_api.h"
#include "global_state_container.h"
#include "screenshots/scene.h"
#include "screenshots/scene_views.h"
#include "widgets/moduls/achievement/achievement_list.h"
#include "widgets/pages/pages.h"
#include "widgets/moduls/inventory/inventory_list.h"
#include "widgets/moduls/inventory/meld_dialog.h"

#include <nlohmann/json.hpp>

#include <QVBoxLayout>

namespace tlk::test {
namespace {
namespace scenes_melds {

namespace inv = widgets::moduls::inventory;
using models::backend::inventory_item_options::Meld;

// Sets the four fields that the options scene varies and leaves any others at their defaults.
Meld meld(const char* code, const char* label, const char* image, bool enabled) {
    Meld m;
    m.meldCode = code;
    m.meldLabel = label;
    m.meldImageUrl = image;
    m.isEnabled = enabled;
    return m;
}

const SceneRegistration kOptions({"meld_options", false, [](SceneContext&) {
                                      auto window = backdrop("Meld options");
                                      // The dialog is given the selection by reference and stays
                                      // open after this lambda returns, so a local variable would
                                      // not do. Making the window its parent keeps it alive as
                                      // long as the dialog's parent and frees it afterwards.
                                      auto* selection = new frontend::Observable<std::optional<QString>>;
                                      selection->setParent(window.get());
                                      inv::showMeldOptionsDialog(
                                          window.get(),
                                          {meld("cannon-lvl-2", "Cannon level 2", "assets/constructs/cannon-lvl-2.png",
                                                true),
                                           meld("copolymer-line", "Copolymer line for the deep northern waters",
                                                "assets/constructs/copolymer-line.png", false),
                                           meld("boat", "Boat", "assets/constructs/boat.png", false)},
                                          *selection);
                                      return std::unique_ptr<QWidget>(std::move(window));
                                  }});

const SceneRegistration kMeld({"meld_dialog", false, [](SceneContext&) {
                                   auto window = backdrop("Meld");
                                   // Describes a single prepared meld directly, so this scene
                                   // needs no reply from the fake and no store state.
                                   models::backend::meld_info_data::MeldInfoData info;
                                   info.maxQuantity = 1;
                                   info.meldAssetCode = "cannon-lvl-2";
                                   info.meldAssetImgUrl = "assets/constructs/cannon-lvl-2.png";
                                   info.meldAssetLabel = "Cannon level 2";
                                   info.meldAssetDescription =
                                       "A heavier cannon that reaches further and hits harder. #XP#";
                                   inv::showMeldDialog(window.get(), info);
                                   return std::unique_ptr<QWidget>(std::move(window));
                               }});

namespace ach = widgets::moduls::achievement;

// The file name serves twice: as the badge's code and as the stem of its two picture paths, the
// active one and the "-na" one.
struct Badge {
    const char* file;
    const char* label;
};
// The numbers in the file names are not the IDs. loadViews counts rows from 1, so
// "08-caught-the-gold-fish" gets ID 7 and "12-built-factory" gets ID 8.
const Badge kBadges[] = {
    {"01-fished-a-fish", "Fished a fish"},
    {"02-released-a-fish", "Released a fish"},
    {"03-wrote-something-in-a-chat", "Wrote something in the chat"},
    {"04-listed-an-item-on-the-market-for-sale", "Listed an item on the market for sale"},
    {"05-bought-an-item-of-the-market", "Bought an item on the market"},
    {"06-bought-something-in-the-shop", "Bought something in the shop"},
    {"08-caught-the-gold-fish", "Caught the gold fish"},
    {"12-built-factory", "Built a factory"},
};

// Owning a meld and being able to make it are separate flags. Braid line is owned three times but
// cannot be melded, copolymer line is the reverse, and cannon level 1 is both.
struct MeldLine {
    const char* code;
    const char* label;
    int tier;
    bool hasMeld;
    int quantity;
    bool meldable;
};
// Three rows are in tier 1, two in tier 2 and one in tier 3. The rows cover all four pairings of
// the two flags, and the last one has an overlong label.
const MeldLine kMeldLines[] = {
    {"braid-line", "Braid line", 1, true, 3, false},
    {"copolymer-line", "Copolymer line", 1, false, 0, true},
    {"cannon-lvl-1", "Cannon level 1", 1, true, 1, true},
    {"cannon-lvl-2", "Cannon level 2", 2, false, 0, false},
    {"boat", "Boat", 2, false, 0, true},
    {"cannon-lvl-3", "Cannon level 3 with the longest name of the catalogue", 3, false, 0, false},
};

// Builds the badge and meld replies, hands both to the fake and only then requests them. It leaves
// the visibility states alone, so callers that need certain ones set them themselves.
void loadViews(SceneContext& ctx) {
    nlohmann::ordered_json badges = nlohmann::ordered_json::array();
    int id = 0;
    for (const Badge& b : kBadges) {
        ++id;
        const std::string file = b.file;
        // Inserting at the front reverses the table, so the reply runs from ID 8 down to ID 1.
        // Every third ID counts as not achieved: 3 (the chat) and 6 (the shop), which leaves six
        // achieved badges.
        badges.insert(badges.begin(), nlohmann::ordered_json{{"ID", id},
                                                             {"code", file},
                                                             {"label", b.label},
                                                             {"imgActive", "assets/achievement/" + file + ".png"},
                                                             {"imgNa", "assets/achievement/" + file + "-na.png"},
                                                             {"hasAchivement", id % 3 != 0}});
    }
    nlohmann::ordered_json melds = nlohmann::ordered_json::array();
    for (const MeldLine& m : kMeldLines)
        melds.push_back({{"asset",
                          {{"code", m.code},
                           {"label", m.label},
                           {"image", std::string("assets/constructs/") + m.code + ".png"},
                           {"tier", m.tier}}},
                         {"hasMeld", m.hasMeld},
                         {"quantity", m.quantity},
                         {"isMeldable", m.meldable}});
    ctx.fake.push("M88", badges.dump());
    ctx.fake.push("M89", melds.dump());
    (void)api::FetchDataApi().getAchievementData();
    (void)api::FetchDataApi().getMeldData();
}

// Loads the data, sets the visibility states and then builds the page on the same store. The
// window is returned without being shown here.
std::unique_ptr<QWidget> achievementScreen(SceneContext& ctx, std::vector<std::int64_t> off,
                                           std::vector<std::int64_t> collapsedTiers) {
    loadViews(ctx);
    auto& store = frontend::globalStateContainer();
    // The list names the types switched off, so an empty list shows both. All three states are
    // written each time, empty or not, because the global store keeps what an earlier scene left
    // there.
    store.read(ach::typeVisibility).set(std::move(off));
    store.read(ach::gridVisibility).set({});
    store.read(ach::tierVisibility).set(std::move(collapsedTiers));
    auto window = backdrop("Achievements and melds");
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new widgets::pages::Achievement(store));
    return window;
}

// The lambda owns copies of both lists and passes fresh copies on each call. achievementScreen may
// therefore move from its arguments without emptying what the scene holds.
SceneRegistration screenScene(const char* name, std::vector<std::int64_t> off, std::vector<std::int64_t> collapsed) {
    return SceneRegistration({name, false, [off, collapsed](SceneContext& ctx) {
                                  return achievementScreen(ctx, off, collapsed);
                              }});
}

const SceneRegistration kBoth = screenScene("achievements_melds", {}, {});
const SceneRegistration kAchievedOff = screenScene("achievements_melds_achieved_off", {ach::kAchieved}, {});
const SceneRegistration kMissingOff = screenScene("achievements_melds_missing_off", {ach::kMissing}, {});
// With both types off, none of the badges or melds has a chip that lets it through, which shows
// the screen's empty state.
const SceneRegistration kBothOff =
    screenScene("achievements_melds_both_off", {ach::kAchieved, ach::kMissing}, {});
// Tiers 1 and 2 hold five of the six melds, so only the long-named cannon level 3 stays in an open
// tier.
const SceneRegistration kCollapsed = screenScene("achievements_melds_collapsed_tiers", {}, {1, 2});

}  // namespace scenes_melds
}  // namespace

// Lets scenes outside this unnamed namespace use the same badges and melds. Unlike
// achievementScreen it sets no visibility, so the store's current state applies.
void loadAchievementSceneViews(SceneContext& ctx) { scenes_melds::loadViews(ctx); }

}  // namespace tlk::test
