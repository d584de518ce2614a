// The shop screen in its page as the player sees it: every section open with
// two items in the cart, in satoshis and in coins; a type hidden by its chip;
// collapsed groups and sections; the list scrolled to the draft, stock and
// custom-token tiles; the question before a purchase with ore; and the order
// dialog over the checkout.
#include "api/fetch_data_api.h"
#include "global_state_container.h"
#include "later_screens.h"
#include "models/backend/shop_market_items.h"
#include "models/providers/game_data_provider.h"
#include "models/providers/preferences.h"
#include "models/providers/view_providers.h"
#include "screenshots/scene.h"
#include "screenshots/scene_views.h"
#include "widgets/common_widgets/sticky_section_list.h"
#include "widgets/moduls/shop/shop_list.h"
#include "widgets/moduls/shop/shop_list_item.h"
#include "widgets/pages/pages.h"

#include <nlohmann/json.hpp>

#include <optional>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

namespace tlk::test {
namespace {
namespace scenes_shop_list {

namespace shop = widgets::moduls::shop;
namespace vp = models::providers::view_providers;

frontend::GlobalStateContainer& store() { return frontend::globalStateContainer(); }

// One row of the catalogue fixture. item() turns it into the JSON of a shop item.
struct Line {
    const char* code;
    const char* label;
    const char* image;
    const char* filter;
    // Also decides MaxQuantity in item(): 1 gives a limit of 1, any other value gives -1.
    int itemType;
    std::int64_t price;
    // Days before the scene's own clock, not a date, so an item's age stays the same whatever
    // `now` is.
    int ageDays;
    bool canBuy;
};

// The order matters: shopView takes index 4, the fishing boat, as the ore item, and the ore
// question scene looks for that card by its code. The cart in shopScene repeats the codes and
// prices of motor-boat and FE_100, so a change here has to be made there too.
const Line kCoinItems[] = {
    {"boat", "Lake wooden boat", "constructs/boat.png", "EQUIPMENT", 1, 10000, 40, false},
    {"motor-boat", "Lake motor boat", "constructs/motor-boat.png", "EQUIPMENT", 1, 20000, 3, true},
    {"braid-line", "Braided fishing line", "constructs/braid-line.png", "EQUIPMENT", 1, 8000, 40, true},
    {"titanium-rod", "Titanium fishing rod", "constructs/titanium-rod.png", "EQUIPMENT", 1, 12000, 40, true},
    {"fishing-boat", "Fishing boat", "constructs/fishing-boat.png", "EQUIPMENT", 1, 500000, 40, true},
    {"anti-infantry-ammo-50", "Anti infantry ammo x 50", "constructs/anti-infantry-ammo-50.png", "AMMO", 2, 12500,
     40, true},
    {"armor-piercing-ammo-50", "Anti armor ammo x 50", "constructs/armor-piercing-ammo-50.png", "AMMO", 2, 12500, 40,
     false},
    {"FE_100", "Iron x 100", "constructs/fe_100.png", "RESOURCE", 2, 50000, 1, true},
    {"AL_100", "Aluminium x 100", "constructs/al_100.png", "RESOURCE", 2, 20000, 40, true},
    {"CU_250", "Copper x 250", "constructs/cu_250.png", "RESOURCE", 2, 75000, 40, true},
};

// Ticker and price are parameters instead of coming from the row, because the same row can be sold
// for coins and for ore: the fishing boat costs 500000 SAT in one list and 500 FE in the other.
nlohmann::ordered_json item(const Line& l, const QDateTime& now, const char* ticker, std::int64_t price) {
    return {{"ShopID", 1},
            {"PriceTicker", ticker},
            {"Price", price},
            {"AssetTypeID", 7},
            {"Code", l.code},
            {"Label", l.label},
            {"Image", l.image},
            {"Description", std::string("The shop's ") + l.label + "."},
            {"MaxQuantity", l.itemType == 1 ? 1 : -1},
            {"MarketQuantity", -1},
            {"EffectiveDate", now.toSecsSinceEpoch() - l.ageDays * 86400},
            {"ItemType", l.itemType},
            {"FilterType", l.filter},
            {"CanBuy", l.canBuy}};
}

// Every row goes into the coin list; the ore list holds the fishing boat alone, which therefore
// appears in both.
std::string shopView(const QDateTime& now) {
    nlohmann::ordered_json coins = nlohmann::ordered_json::array();
    for (const Line& l : kCoinItems) coins.push_back(item(l, now, "SAT", l.price));
    nlohmann::ordered_json ore = nlohmann::ordered_json::array({item(kCoinItems[4], now, "FE", 500)});
    return nlohmann::ordered_json{{"MonetaryItems", coins}, {"OreItems", ore}}.dump();
}

// The open order with one line per code, as M23 to M25 answer it; the
// payment's network fee is null while the wallet syncs.
std::string order(const std::vector<std::pair<const char*, std::int64_t>>& lines,
                  std::optional<std::int64_t> txFee = 261) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    std::int64_t total = 0;
    for (const auto& [code, price] : lines) {
        items.push_back({{"id", 1}, {"salesOrderId", 4}, {"shopCatalogId", 2}, {"quantity", 1}, {"price", price},
                         {"code", code}});
        // Each line has quantity 1, so adding the bare prices gives the total.
        total += price;
    }
    // An empty order costs nothing. With the cart of 20000 + 50000 the total is 70000, and
    // AmountToPay becomes 70800.
    const std::int64_t fee = total > 0 ? 800 : 0;
    nlohmann::ordered_json doc{{"id", 4},         {"orderDate", 1780000000}, {"TxID", 0},      {"playerId", 1},
                               {"Total", total},  {"commission", 0},         {"status", 1},    {"StatusName", "NEW"},
                               {"statusDate", 0}, {"NetworkFee", fee},       {"AmountToPay", total + fee},
                               {"TxFee", nullptr}, {"Items", items}};
    // TxFee starts as null and stays so when `txFee` is empty. A known fee is written only for an
    // order with a total; an empty order gets 0. TxFee is not part of AmountToPay.
    if (txFee) doc["TxFee"] = total > 0 ? *txFee : 0;
    // Content is the order dumped to text, not a nested object, so a reader has to parse twice.
    return nlohmann::ordered_json{{"errorId", 0}, {"errorDescription", ""}, {"Content", doc.dump(4)}}.dump(4);
}

// Puts a view straight into its provider without a fake answer. The parse result is used through
// value() with no check before it, so the JSON given here must be readable.
void fillView(const frontend::Provider<vp::ShopMarketItemsNotifier>& provider, const std::string& json) {
    store().read(provider).fillMarketData(std::make_shared<models::backend::shop_market_items::ShopMarketItems>(
        models::backend::shop_market_items::shopMarketItemsFromJson(json).value()));
}

// The one step a scene takes after the page is shown. Each value needs its case in the switch in
// shopScene.
enum class Then { Nothing, ScrollToEnd, OreQuestion, OrderDialog, CheckoutWhileSyncing, CheckoutWithoutChainPeers };

// The defaults describe the plain scene: satoshis, a filled cart and a known fee. Scenes name only
// what differs, and designated initializers must follow the order of these fields.
struct Setup {
    bool showSatoshi = true;
    bool withCart = true;
    bool feeKnown = true;  // false: the wallet syncs
    QStringList hiddenTypes{};
    QStringList collapsedTypes{};
    QStringList collapsedTabs{};
    Then then = Then::Nothing;
};

SceneRegistration shopScene(const char* name, Setup s) {
    return SceneRegistration({name, false, [s](SceneContext& ctx) {
        // The store outlives a scene, so each of these values is written every time, even when it
        // is the default; otherwise the choices of the scene before would show up here.
        store().read(models::providers::preferences::sharedPrefsProvider).setShowSatoshi(s.showSatoshi);
        store().read(shop::typeVisibility).set(s.hiddenTypes);
        store().read(shop::shopTypeVisibility).set(s.collapsedTypes);
        store().read(shop::gridVisibility).set(s.collapsedTabs);
        store().read(shop::selectedItemProvider).set(std::nullopt);
        // The list gets the scene's fixed time as its clock, the same one that the item dates are
        // counted from. It is captured by copy, so the clock does not depend on `ctx` staying
        // alive.
        shop::registerShopList(frontend::LaterScreens::instance(), [now = ctx.now] { return now; });
        // The views and the order below are in place before the page is constructed.
        loadShopSceneViews(ctx);
        const std::optional<std::int64_t> txFee = s.feeKnown ? std::optional<std::int64_t>(261) : std::nullopt;
        // An empty cart is still an answer, an order without lines. It leaves the default fee in
        // place, which order() turns into 0.
        ctx.fake.push("M23", s.withCart ? order({{"motor-boat", 20000}, {"FE_100", 50000}}, txFee) : order({}));

        auto window = backdrop("Shop");
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        auto* page = new widgets::pages::Shop(store());
        column->addWidget(page);
        window->show();
        // Lets the page finish its layout, which the scroll range and the card sizes used below
        // depend on.
        QCoreApplication::processEvents();
        auto* screen = page->findChild<shop::ShopList*>("shopList");
        // Without the list the scene is the bare page. The explicit unique_ptr<QWidget> keeps both
        // returns of the lambda at one type, as its return type is deduced.
        if (!screen) return std::unique_ptr<QWidget>(std::move(window));
        auto* list = screen->sectionList();
        switch (s.then) {
            case Then::Nothing: break;
            case Then::ScrollToEnd:
                // maximum() is read after the events above were handled, so it reflects the laid
                // out content.
                list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
                QCoreApplication::processEvents();
                break;
            case Then::OreQuestion:
                // If the section or the card is not found, no click is sent and the scene shows
                // the page as it is.
                if (QWidget* content = list->content("ORE"))
                    if (auto* card = content->findChild<shop::ShopListItem*>("shopItem:fishing-boat")) {
                        // Clicks in the card's own coordinates, at half its width and 12 pixels
                        // above its lower edge.
                        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() / 2, card->height() - 12));
                        QCoreApplication::processEvents();
                    }
                break;
            case Then::OrderDialog:
                screen->checkout();
                QCoreApplication::processEvents();
                break;
            case Then::CheckoutWhileSyncing:
            case Then::CheckoutWithoutChainPeers: {
                // A wallet before its first sync, with chain peers or none;
                // the store goes back to no snapshot for the scenes after
                // this one.
                namespace gd = models::providers::game_data_provider;
                models::backend::a_loop::ALoopContent content;
                // emplace() creates the wallet inside the content and returns a reference to it,
                // so the lines below fill it in place.
                auto& wallet = content.wallet.emplace();
                wallet.walletStatus = "WAITING FOR FULL SYNC";
                wallet.chainStatus = "SYNCING";
                wallet.noOfChainPeers = s.then == Then::CheckoutWhileSyncing ? 3 : 0;
                if (s.then == Then::CheckoutWithoutChainPeers) wallet.syncReason = "no chain peers reachable";
                auto& snapshot = store().read(gd::gameDataProvider);
                // The snapshot must be set before checkout(), so that the checkout finds this
                // wallet, and it is reset only after the events have been handled.
                snapshot.set(std::make_shared<const models::backend::a_loop::ALoopContent>(std::move(content)));
                screen->checkout();
                QCoreApplication::processEvents();
                snapshot.set(std::make_shared<const models::backend::a_loop::ALoopContent>());
                break;
            }
        }
        return std::unique_ptr<QWidget>(std::move(window));
    }});
}

const SceneRegistration kOpenSat = shopScene("shop_screen_cart_sat", {});
const SceneRegistration kOpenCoins = shopScene("shop_screen_cart_coins", {.showSatoshi = false});
const SceneRegistration kFeeUnknown = shopScene("shop_screen_cart_wallet_syncing", {.feeKnown = false});
// Hiding and collapsing are separate lists in the store, so AMMO has to be named in both.
const SceneRegistration kHidden = shopScene("shop_screen_ammo_hidden", {.withCart = false, .hiddenTypes = {"AMMO"},
                                                                        .collapsedTypes = {"AMMO"}});
const SceneRegistration kCollapsed =
    shopScene("shop_screen_collapsed_groups", {.collapsedTypes = {"EQUIPMENT", "RESOURCE"}, .collapsedTabs = {"ORE"}});
const SceneRegistration kTiles = shopScene("shop_screen_tiles", {.then = Then::ScrollToEnd});
const SceneRegistration kOreQuestion = shopScene("shop_ore_question", {.then = Then::OreQuestion});
// Relies on the default cart, which gives the dialog its two lines.
const SceneRegistration kOrderDialog = shopScene("shop_order_dialog", {.showSatoshi = false, .then = Then::OrderDialog});
// The syncing state comes from the wallet snapshot here. The order itself keeps its known fee,
// unlike in the scene with feeKnown off.
const SceneRegistration kCheckoutSyncing = shopScene("shop_checkout_wallet_syncing", {.then = Then::CheckoutWhileSyncing});
const SceneRegistration kCheckoutNoPeers =
    shopScene("shop_checkout_no_chain_peers", {.then = Then::CheckoutWithoutChainPeers});

}  // namespace scenes_shop_list
}  // namespace

// Stands outside the unnamed namespace, so that other scenes can load the same shop views; the
// using directive gives it the helpers above.
void loadShopSceneViews(SceneContext& ctx) {
    using namespace scenes_shop_list;
    // Must come before getShopData(), whose request takes this answer. The call's own result is
    // dropped.
    ctx.fake.push("M21", shopView(ctx.now));
    (void)api::FetchDataApi().getShopData();
    // The two drafts and the stock tile do not go through the fake; fillView writes them straight
    // into their providers, each with an empty item list.
    fillView(vp::goldLotteryProvider,
             R"({"assetCode":"gold-draft","assetImgUrl":"assets/constructs/golden-fish.png",)"
             R"("assetLabel":"Golden draft","lotteryCount":3,"items":[]})");
    fillView(vp::silverLotteryProvider,
             R"({"assetCode":"silver-draft","assetImgUrl":"assets/constructs/golden-fish.png",)"
             R"("assetLabel":"Silver draft","lotteryCount":1,"items":[]})");
    fillView(vp::stockItemsProvider, R"({"assetCode":"stock","assetImgUrl":"assets/constructs/08-share.png",)"
                                     R"("assetLabel":"Stocks","tokenSellCount":12,"items":[]})");
}

}  // namespace tlk::test
