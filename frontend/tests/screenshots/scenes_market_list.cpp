// The market screen in its page as the player sees it: a city with the
// city choice and badges in both colours, the lake before the cities can be
// seen, both sections' content collapsed but "Faucet", two tiers hidden, and
// a city while the wallet syncs (no count known).
#include "api/fetch_data_api.h"
#include "global_state_container.h"
#include "models/providers/city_providers.h"
#include "models/providers/game_data_provider.h"
#include "screenshots/scene.h"
#include "screenshots/scene_views.h"
#include "widgets/moduls/market/market_list.h"
#include "widgets/pages/pages.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QVBoxLayout>

namespace tlk::test {
namespace {
namespace scenes_market_list {

namespace market = widgets::moduls::market;

// One market item as plain literals. kLines fills it by position, so the member order is part of
// the data: sunfish's "3, 1, 2, 0" means 3 on sale, 1 buy order, 2 in the faucet and 0 in the
// lottery.
struct Line {
    const char* code;
    const char* label;
    const char* image;
    int tier;
    int sell, buy, faucet, lottery;
    bool isNew;
};

// The rows cover tiers 0 to 4, an item with every count at zero (rudd), items new and not new, and
// a label too long for a usual card. Changing a tier here also changes what the hidden-tiers scene
// shows.
const Line kLines[] = {
    {"rudd", "Rudd", "assets/fishes/01-rudd.png", 0, 0, 0, 0, 0, false},
    {"sunfish", "Sunfish", "assets/fishes/03-sunfish.png", 0, 3, 1, 2, 0, true},
    {"fe-ore", "Iron ore", "constructs/fe_100.png", 1, 12, 4, 0, 0, false},
    {"braid-line", "Braid line", "constructs/braid-line.png", 1, 0, 2, 0, 0, false},
    {"broken-rod", "Broken rod with a very long name indeed", "constructs/broken-rod.png", 1, 1, 0, 0, 0, true},
    {"zander", "Zander", "assets/fishes/05-zander.png", 2, 5, 7, 0, 0, false},
    {"pike", "Pike", "assets/fishes/09-pike.png", 2, 0, 0, 0, 3, true},
    {"catfish", "Catfish", "assets/fishes/08-catfish.png", 3, 2, 0, 0, 0, false},
    {"carp", "Carp", "assets/fishes/10-carp.png", 3, 0, 0, 6, 0, false},
    {"salmon", "Salmon", "assets/fishes/15-salmon.png", 4, 1, 1, 0, 0, false},
};

// Builds the market view's JSON text from kLines. Only the location code and label vary; the items
// are the same for a city and for the lake. The ordered JSON type keeps the keys as written.
std::string view(const char* code, const char* label) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const Line& l : kLines)
        items.push_back({{"assetCode", l.code},
                         {"assetImgUrl", l.image},
                         {"assetLabel", l.label},
                         {"assetTier", l.tier},
                         {"faucetCount", l.faucet},
                         {"tokenSellCount", l.sell},
                         {"tokenBuyCount", l.buy},
                         {"lotteryCount", l.lottery},
                         {"isNew", l.isNew}});
    return nlohmann::ordered_json{{"locationCode", code}, {"locationLabel", label}, {"items", items}}.dump();
}

// The settings of one scene. The defaults give the plain city, so a scene names only what differs.
// Designated initialisers must follow the declaration order, which matters when a member is added
// or moved.
struct Setup {
    const char* code = "AL";
    const char* label = "Alderon";
    bool canSeeCities = true;
    bool chosen = true;
    std::vector<std::int64_t> hiddenTiers{};
    QStringList collapsed{};
    bool walletSyncing = false;
};

// Wraps the settings in a scene. The lambda holds its own copy of s, because the argument is gone
// once pageScene returns.
SceneRegistration pageScene(const char* name, Setup s) {
    return SceneRegistration({name, false, [s](SceneContext& ctx) {
                                  auto& store = frontend::globalStateContainer();
                                  // The reply is handed to the fake before getMarketData is called
                                  // below, so it is in place when the request is made.
                                  ctx.fake.push("M43", view(s.code, s.label));
                                  // The store is global, so each scene writes these four states
                                  // even when its value is the default. Otherwise a lake scene's
                                  // false or a list of hidden tiers would carry over into the
                                  // scene built next.
                                  store.read(models::providers::game_data_provider::canSeeCitiesProvider)
                                      .set(s.canSeeCities);
                                  store.read(models::providers::city_providers::cityProviderMarket)
                                      .set(s.chosen ? std::optional<QString>(s.code) : std::nullopt);
                                  store.read(market::tierVisibility).set(s.hiddenTiers);
                                  store.read(market::gridVisibility).set(s.collapsed);
                                  (void)api::FetchDataApi().getMarketData(s.code);
                                  // A wallet before its first sync; the store goes back to no
                                  // snapshot when the scene is done.
                                  namespace gd = models::providers::game_data_provider;
                                  // A reference into the global store, not a copy. The handler
                                  // connected below still uses it after this function has
                                  // returned.
                                  auto& snapshot = store.read(gd::gameDataProvider);
                                  if (s.walletSyncing) {
                                      models::backend::a_loop::ALoopContent content;
                                      content.wallet.emplace().walletStatus = "WAITING FOR FULL SYNC";
                                      snapshot.set(std::make_shared<const models::backend::a_loop::ALoopContent>(
                                          std::move(content)));
                                  }
                                  auto window = backdrop("Market");
                                  // The layout belongs to the window, and adding the page makes it
                                  // the window's child, so both plain allocations are freed with
                                  // the window.
                                  auto* column = new QVBoxLayout(window.get());
                                  column->setContentsMargins(0, 0, 0, 0);
                                  column->addWidget(new widgets::pages::Market(store));
                                  window->show();
                                  // Handles the events already queued by showing the window, so
                                  // that the page is laid out before it is handed back.
                                  QCoreApplication::processEvents();
                                  if (s.walletSyncing)
                                      QObject::connect(window.get(), &QObject::destroyed, [&snapshot] {
                                          // Runs while the window is being destroyed. It puts back
                                          // a default content without the waiting wallet, and the
                                          // pointer itself is not null.
                                          snapshot.set(std::make_shared<const models::backend::a_loop::ALoopContent>());
                                      });
                                  return window;
                              }});
}

const SceneRegistration kCity = pageScene("market_screen_city", {});
// With chosen false the city provider gets no value, while "SAT-LAKE" still goes into the view and
// the request.
const SceneRegistration kLake =
    pageScene("market_screen_lake", {.code = "SAT-LAKE", .label = "Lake", .canSeeCities = false, .chosen = false});
const SceneRegistration kCollapsed = pageScene("market_screen_collapsed_free_market", {.collapsed = {"OTHER"}});
// Tiers 0 and 2 hold four of the ten rows: rudd, sunfish, zander and pike. The six rows of tiers
// 1, 3 and 4 are left.
const SceneRegistration kHidden = pageScene("market_screen_hidden_tiers", {.hiddenTiers = {0, 2}});
const SceneRegistration kSyncing = pageScene("market_screen_wallet_syncing", {.walletSyncing = true});

}  // namespace scenes_market_list
}  // namespace

// Gives code outside this unnamed namespace the same market data. It only returns text: the caller
// has to push it to the fake and set the store.
std::string marketSceneView(const char* code, const char* label) { return scenes_market_list::view(code, label); }

}  // namespace tlk::test
