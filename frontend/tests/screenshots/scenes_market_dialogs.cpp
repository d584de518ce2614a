// Scenes of the market's price dialogs (the asking price and the offering
// price, each with a typed price so that the unit line shows) and of the
// reviews of a market entry and a draft entry, in satoshis and in coins as
// the unit preference chooses.
#include "global_state_container.h"
#include "models/providers/preferences.h"
#include "screenshots/scene.h"
#include "widgets/moduls/market/market_buy_dialog.h"
#include "widgets/moduls/market/market_sell_dialog.h"
#include "widgets/moduls/market/price_dialog.h"

#include <QLineEdit>

namespace tlk::test {
namespace {
namespace scenes_market_dialogs {

using namespace widgets::moduls::market;
using widgets::common_widgets::OverlayDialog;

// With twelve in stock, the quantity of 3 that scene() types stays within what the player holds.
models::backend::inventory_content_data::Item pike() {
    models::backend::inventory_content_data::Item item;
    item.code = "pike";
    item.label = "Zander";
    item.image = "assets/fishes/05-zander.png";
    item.quantity = 12;
    return item;
}

// `open` has to return the dialog it shows, and that dialog must contain line edits named
// "priceField" and "quantityField". Renaming either one in a dialog means changing it here too.
SceneRegistration scene(const char* name, bool showSatoshi, std::function<OverlayDialog*(QWidget*)> open) {
    return SceneRegistration({name, false, [showSatoshi, open](SceneContext&) {
                                  // Set before the dialog is opened, so that it finds the right
                                  // unit from the start.
                                  frontend::globalStateContainer()
                                      .read(models::providers::preferences::sharedPrefsProvider)
                                      .setShowSatoshi(showSatoshi);
                                  auto window = backdrop("Price dialog");
                                  OverlayDialog* dialog = open(window.get());
                                  // The same digits are typed for both units; nothing is converted
                                  // here. setText emits textChanged but not textEdited, so only
                                  // what listens to the former reacts.
                                  dialog->findChild<QLineEdit*>("priceField")->setText("1234");
                                  dialog->findChild<QLineEdit*>("quantityField")->setText("3");
                                  return std::unique_ptr<QWidget>(std::move(window));
                              }});
}

// Despite its name, showBidDialog serves the asking side here: it gets the held item and the title
// of a listing. The offering side gets just a picture and a label, since an offer needs no item in
// stock.
OverlayDialog* asking(QWidget* w) { return showBidDialog(w, pike(), "Create listing"); }
OverlayDialog* offering(QWidget* w) { return showCreateOfferDialog(w, "assets/fishes/05-zander.png", "Zander"); }

const SceneRegistration kAskingSat = scene("market_price_asking_sat", true, asking);
const SceneRegistration kAskingCoins = scene("market_price_asking_coins", false, asking);
const SceneRegistration kOfferingSat = scene("market_price_offering_sat", true, offering);
const SceneRegistration kOfferingCoins = scene("market_price_offering_coins", false, offering);

namespace mv = models::backend::market_view_data;
namespace mi = models::backend::market_items;

// All the reviews share this row. It carries no price: the amounts come from the TokenSaleAcceptTx
// handed over beside it.
mi::MarketItems entry() {
    mi::MarketItems row;
    row.txHash = "4f1c9a7be0d2c35a8e6b71f09d4c2a83b5e7f10c6d9a2b4e8f3c1d7a5b9e0f24";
    row.txDate = 1725545100;
    row.tokenQuantity = 3;
    return row;
}

// The total is 1046 satoshis above the asking price, so the two figures can be told apart in the
// picture.
models::backend::token_sale_accept_tx::TokenSaleAcceptTx sale() {
    models::backend::token_sale_accept_tx::TokenSaleAcceptTx tx;
    tx.askingPrice = 250000;
    tx.totalCostOfListing = 251046;
    return tx;
}

// Unlike scene(), this needs no dialog back from `open`, because a review is shown as it opens and
// nothing is typed into it.
SceneRegistration review(const char* name, bool showSatoshi, std::function<void(QWidget*)> open) {
    return SceneRegistration({name, false, [showSatoshi, open](SceneContext&) {
                                  frontend::globalStateContainer()
                                      .read(models::providers::preferences::sharedPrefsProvider)
                                      .setShowSatoshi(showSatoshi);
                                  auto window = backdrop("Review dialog");
                                  open(window.get());
                                  return std::unique_ptr<QWidget>(std::move(window));
                              }});
}

mv::MarketViewItem zander() {
    mv::MarketViewItem asset;
    asset.assetImgUrl = "assets/fishes/05-zander.png";
    asset.assetLabel = "Zander";
    // The #VOL# and #tier# markers are passed on as they stand; the volume of 2.5 and the tier 3
    // travel in their own fields below.
    asset.assetDescription = "A predator of clear, deep water, prized at the fish market. #VOL# #tier#";
    asset.assetTier = 3;
    asset.volume = 2.5;
    return asset;
}

// Filling a bid: the bid's coins come back as change, so what the fill needs
// of the wallet is its two 546-satoshi outputs and its fee.
models::backend::token_sale_accept_tx::TokenSaleAcceptTx fill() {
    // The two outputs take 2 x 546 = 1092 satoshis, which leaves 454 of the 1546 for the fee. The
    // total is therefore far below the asking price here, while in sale() it lies above it.
    models::backend::token_sale_accept_tx::TokenSaleAcceptTx tx;
    tx.askingPrice = 250000;
    tx.totalCostOfListing = 1546;
    return tx;
}

void buyReview(QWidget* w) { showBuyDialog(w, zander(), entry(), false, fill()); }
// The flag and the filled fields belong together: false goes with `asset` and `item`, true with
// `marketAsset` and `marketItem` as in draftSellReview.
void marketSellReview(QWidget* w) { showSellDialog(w, false, sale(), {.asset = zander(), .item = entry()}); }
// A draft is described by a ShopMarketItems, not a MarketViewItem, and sets no tier or volume. Row
// and amounts are those of the ordinary sale, so the two reviews differ by their asset alone.
void draftSellReview(QWidget* w) {
    models::backend::shop_market_items::ShopMarketItems draft;
    draft.assetImgUrl = "assets/fishes/05-zander.png";
    draft.assetLabel = "Golden draft";
    draft.assetDescription = "One ticket of the golden draft. The prize goes to the drawn ticket's holder.";
    showSellDialog(w, true, sale(), {.marketAsset = draft, .marketItem = entry()});
}

const SceneRegistration kSellSat = review("market_review_sell_sat", true, marketSellReview);
const SceneRegistration kSellCoins = review("market_review_sell_coins", false, marketSellReview);
const SceneRegistration kDraftSat = review("market_review_draft_sat", true, draftSellReview);
const SceneRegistration kDraftCoins = review("market_review_draft_coins", false, draftSellReview);
// The "bid" scenes go through buyReview and so use the amounts of fill(), not those of sale().
const SceneRegistration kBuySat = review("market_review_bid_sat", true, buyReview);
const SceneRegistration kBuyCoins = review("market_review_bid_coins", false, buyReview);

}  // namespace scenes_market_dialogs
}  // namespace
}  // namespace tlk::test
