// Scenes of the market detail at the market page's content width: an
// ordinary asset with the player's own and other players' rows in satoshis
// and in coins (the Buy table sorted by price, descending; no item to sell,
// so its "+" is inactive in coins), the faucet
// detail, an asset without entries, and the cancellation question.
#include "api/fetch_data_api.h"
#include "global_state_container.h"
#include "models/providers/preferences.h"
#include "screenshots/scene.h"
#include "widgets/common_widgets/sortable_table.h"
#include "widgets/moduls/market/market_list_detail.h"

#include <QHeaderView>
#include <QTableView>
#include <QVBoxLayout>

namespace tlk::test {
namespace {
namespace scenes_market_detail {

using widgets::moduls::market::MarketListDetail;

// The market page's content column beside the side column of a 1100 wide
// window.
constexpr QSize kDetailSize{786, 650};

// The counts agree with the rows of kEntries: four TOKEN-SELL (10 to 13), three TOKEN-BUY (20 to
// 22) and two FAUCET (40 and 41). Change both together.
constexpr const char* kView =
    R"({"locationCode":"AL","locationLabel":"Alderon","items":[)"
    R"({"assetCode":"pike","assetImgUrl":"assets/fishes/05-zander.png","assetLabel":"Zander",)"
    R"("assetTier":3,"tokenSellCount":4,"tokenBuyCount":3,"faucetCount":2}]})";

// Each type has exactly one row with canCancel true: 11, 21 and 41. The prices run from 0 to
// 125000000, so narrow and wide figures both appear in the columns.
constexpr const char* kEntries =
    R"([{"ID":10,"type":"TOKEN-SELL","txDate":1779700000,"canCancel":false,"price":2500,"tokenQuantity":5},)"
    R"({"ID":11,"type":"TOKEN-SELL","txDate":1779800000,"canCancel":true,"price":31500,"tokenQuantity":1},)"
    R"({"ID":12,"type":"TOKEN-SELL","txDate":1780000000,"canCancel":false,"price":4000,"tokenQuantity":12},)"
    R"({"ID":13,"type":"TOKEN-SELL","txDate":1780100000,"canCancel":false,"price":125000000,"tokenQuantity":250},)"
    R"({"ID":20,"type":"TOKEN-BUY","txDate":1780200000,"canCancel":false,"price":2200,"tokenQuantity":2},)"
    R"({"ID":21,"type":"TOKEN-BUY","txDate":1780250000,"canCancel":true,"price":2300,"tokenQuantity":7},)"
    R"({"ID":22,"type":"TOKEN-BUY","txDate":1780260000,"canCancel":false,"price":1800000,"tokenQuantity":40},)"
    R"({"ID":40,"type":"FAUCET","txDate":1780270000,"canCancel":false,"price":0,"tokenQuantity":1},)"
    R"({"ID":41,"type":"FAUCET","txDate":1780280000,"canCancel":true,"price":5000,"tokenQuantity":3}])";

constexpr const char* kInventory = R"({"LocationCode":"AL","Items":[{"Code":"pike","Quantity":12}]})";
// Swapped in for kInventory, this leaves the player without the pike the detail is opened for.
constexpr const char* kInventoryWithoutPike = R"({"LocationCode":"AL","Items":[]})";

// The defaults describe the ordinary asset in satoshis, and a scene names just what differs.
// Designated initialisers have to follow the order of these fields.
struct Opening {
    const char* type = "OTHER";
    const char* entries = kEntries;
    bool showSatoshi = true;
    bool sortBuyByPrice = false;
    const char* inventory = kInventory;
    std::function<void(MarketListDetail*)> then = nullptr;
};

SceneRegistration scene(const char* name, Opening opening) {
    // The builder runs after scene() has returned, so it holds its own copy of `opening`. The
    // texts inside are bare pointers and must outlive it, as string literals do.
    return SceneRegistration(
        {name, false,
         [opening](SceneContext& ctx) {
             // The preference sits in the process-wide store, so it is set even when it is the
             // default: otherwise the false of the coins scene could carry over into a later one.
             frontend::globalStateContainer()
                 .read(models::providers::preferences::sharedPrefsProvider)
                 .setShowSatoshi(opening.showSatoshi);
             ctx.fake.setDefault("M43", kView);
             ctx.fake.setDefault("M44", opening.entries);
             ctx.fake.setDefault("M28", opening.inventory);
             ctx.fake.setDefault("M49", R"({"errorDescription":"","Content":""})");
             // The results are dropped because the detail is built from codes and labels alone and
             // gets no rows from here. The answers above must be in place before these calls, and
             // the calls come before the detail is built.
             api::FetchDataApi fetch;
             (void)fetch.getMarketData("AL");
             (void)fetch.getInventoryData("AL");
             (void)fetch.getMarketItems("pike", "AL");
             auto window = std::make_unique<QWidget>();
             window->setWindowTitle("Market detail");
             window->resize(kDetailSize);
             widgets::common_widgets::DialogHost::setApplicationWindow(window.get());
             auto* layout = new QVBoxLayout(window.get());
             layout->setContentsMargins(0, 0, 0, 0);
             auto* detail = new MarketListDetail("pike", "AL", opening.type, "assets/fishes/05-zander.png", "Zander");
             // The layout gives the detail the window as its parent, so the window deletes it.
             layout->addWidget(detail);
             if (opening.sortBuyByPrice) {
                 // Both calls name column 2. The second, with false, decides the final order.
                 detail->sortTable(2, true, widgets::moduls::market::kListingEntry);
                 detail->sortTable(2, false, widgets::moduls::market::kListingEntry);
             }
             // This comes last because the cancellation question needs a finished detail and a
             // window already set as the dialogs' host. An empty function is skipped.
             if (opening.then) opening.then(detail);
             return window;
         },
         kDetailSize});
}

const SceneRegistration kSat = scene("market_detail_sat", {.sortBuyByPrice = true});
const SceneRegistration kCoins = scene("market_detail_coins", {.showSatoshi = false, .inventory = kInventoryWithoutPike});
const SceneRegistration kFaucet = scene("market_detail_faucet", {.type = "FAUCET"});
// Just the entries are empty: kView still reports 4, 3 and 2.
const SceneRegistration kEmpty = scene("market_detail_empty", {.entries = "[]"});
const SceneRegistration kQuestion =
    scene("market_detail_cancel_question", {.then = [](MarketListDetail* detail) {
                                                 // Entry 11 is the one TOKEN-SELL row that can be
                                                 // cancelled.
                                                 detail->_cancelTokenSell(detail, 11);
                                             }});

}  // namespace scenes_market_detail
}  // namespace
}  // namespace tlk::test
