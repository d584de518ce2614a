// Scenes of the market's price dialogs: the asking price and the offering
// price, each with a typed price so that the unit line shows, in satoshis
// and in coins as the unit preference chooses.
#include "global_state_container.h"
#include "models/providers/preferences.h"
#include "screenshots/scene.h"
#include "widgets/moduls/market/price_dialog.h"

#include <QLineEdit>

namespace tlk::test {
namespace {

using namespace widgets::moduls::market;
using widgets::common_widgets::OverlayDialog;

models::backend::inventory_content_data::Item pike() {
    models::backend::inventory_content_data::Item item;
    item.code = "pike";
    item.label = "Zander";
    item.image = "assets/fishes/05-zander.png";
    item.quantity = 12;
    return item;
}

SceneRegistration scene(const char* name, bool showSatoshi, std::function<OverlayDialog*(QWidget*)> open) {
    return SceneRegistration({name, false, [showSatoshi, open](SceneContext&) {
                                  frontend::globalStateContainer()
                                      .read(models::providers::preferences::sharedPrefsProvider)
                                      .setShowSatoshi(showSatoshi);
                                  auto window = backdrop("Price dialog");
                                  OverlayDialog* dialog = open(window.get());
                                  dialog->findChild<QLineEdit*>("priceField")->setText("1234");
                                  dialog->findChild<QLineEdit*>("quantityField")->setText("3");
                                  return std::unique_ptr<QWidget>(std::move(window));
                              }});
}

OverlayDialog* asking(QWidget* w) { return showBidDialog(w, pike(), "Create new buy"); }
OverlayDialog* offering(QWidget* w) { return showCreateOfferDialog(w, "assets/fishes/05-zander.png", "Zander"); }

const SceneRegistration kAskingSat = scene("market_price_asking_sat", true, asking);
const SceneRegistration kAskingCoins = scene("market_price_asking_coins", false, asking);
const SceneRegistration kOfferingSat = scene("market_price_offering_sat", true, offering);
const SceneRegistration kOfferingCoins = scene("market_price_offering_coins", false, offering);

}  // namespace
}  // namespace tlk::test
