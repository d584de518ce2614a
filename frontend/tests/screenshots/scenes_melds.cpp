// The meld options dialog with enabled and lacking melds (one with a long
// name), and the meld dialog of a prepared meld.
#include "global_state_container.h"
#include "screenshots/scene.h"
#include "widgets/moduls/inventory/inventory_list.h"
#include "widgets/moduls/inventory/meld_dialog.h"

namespace tlk::test {
namespace {

namespace inv = widgets::moduls::inventory;
using models::backend::inventory_item_options::Meld;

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

}  // namespace
}  // namespace tlk::test
