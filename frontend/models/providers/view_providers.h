// The view state providers: the frontend's last copy of each backend view
// that several screens show (inventory, melds, achievements, shop, wallet,
// market overview and listings, stock and lotteries, auto-release settings,
// world, news feed). The view loaders (api/fetch_data_api) and a few screens
// fill them; screens watch them.
//
// Each state is a shared pointer, so "the same value" means the same object:
// a fill with the object already held publishes nothing, while a freshly
// decoded equal record always publishes. "None" (no view loaded yet) is a
// null pointer. Lists are published as new list objects.
//
// Threads: the GUI thread only.
#pragma once

#include "global_state_container.h"
#include "models/backend/achievement_data.h"
#include "models/backend/autorelease_data.h"
#include "models/backend/inventory_content_data.h"
#include "models/backend/market_items.h"
#include "models/backend/market_view_data.h"
#include "models/backend/meld_content_data.h"
#include "models/backend/shop_content_data.h"
#include "models/backend/shop_market_items.h"
#include "models/backend/wallet_data.h"
#include "models/game/news_feed.h"
#include "models/game/world_loop.h"
#include "observable.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace tlk::models::providers::view_providers {

using frontend::Observable;
using frontend::Provider;

using backend::achievement_data::AchievementData;
using backend::autorelease_data::AutoReleaseData;
using backend::inventory_content_data::InventoryContent;
using backend::market_items::MarketItems;
using backend::market_view_data::MarketView;
using backend::meld_content_data::MeldContent;
using backend::shop_content_data::ShopContent;
using backend::shop_market_items::ShopMarketItems;
using backend::wallet_data::WalletData;
using game::news_feed::NewsFeed;
using game::world_loop::WorldLoop;

// A record that is replaced whole by each load, publishing unless the very
// same object is filled again.
template <class R>
class RecordNotifier : public Observable<std::shared_ptr<R>> {
protected:
    void fill(std::shared_ptr<R> value) { this->replaceUnlessSame(std::move(value)); }
};

// A list that every fill publishes as a new list of the given entries.
template <class E>
class ListNotifier : public Observable<std::shared_ptr<std::vector<E>>> {
public:
    ListNotifier() : Observable<std::shared_ptr<std::vector<E>>>(std::make_shared<std::vector<E>>()) {}

protected:
    void fill(std::vector<E> list) { this->set(std::make_shared<std::vector<E>>(std::move(list))); }
};

class InventoryDataNotifier : public RecordNotifier<InventoryContent> {
public:
    void fillInventory(std::shared_ptr<InventoryContent> value) { fill(std::move(value)); }
};

class ShopDataNotifier : public RecordNotifier<ShopContent> {
public:
    void fillShop(std::shared_ptr<ShopContent> value) { fill(std::move(value)); }
};

class MarketDataNotifier : public RecordNotifier<MarketView> {
public:
    void fillMarketData(std::shared_ptr<MarketView> value) { fill(std::move(value)); }
};

// The stock, gold lottery and silver lottery views.
class ShopMarketItemsNotifier : public RecordNotifier<ShopMarketItems> {
public:
    void fillMarketData(std::shared_ptr<ShopMarketItems> value) { fill(std::move(value)); }
    // No view: a record with every field empty; a shown view is dropped.
    void setNull() { set(std::make_shared<ShopMarketItems>()); }
};
using StockItemsNotifier = ShopMarketItemsNotifier;
using GoldLotteryNotifier = ShopMarketItemsNotifier;
using SilverLotteryNotifier = ShopMarketItemsNotifier;

// The listings of one asset; none until a market detail loads them.
class MarketItemsNotifier : public RecordNotifier<std::vector<MarketItems>> {
public:
    void fillMarketData(std::shared_ptr<std::vector<MarketItems>> list) { fill(std::move(list)); }
    // No listings: an empty list, not none.
    void setNull() { set(std::make_shared<std::vector<MarketItems>>()); }
    // Drops every listing numbered `id` and publishes the rest as a new list.
    // Without a list there is nothing to drop, and nothing is published.
    void removeItem(std::int64_t id);
};

class MeldDataNotifier : public ListNotifier<MeldContent> {
public:
    void fillMelds(std::vector<MeldContent> list) { fill(std::move(list)); }
};

class AchievementDataNotifier : public ListNotifier<AchievementData> {
public:
    void fillAchievement(std::vector<AchievementData> list) { fill(std::move(list)); }
};

class AutoreleaseDataNotifier : public ListNotifier<AutoReleaseData> {
public:
    void fillData(std::vector<AutoReleaseData> list) { fill(std::move(list)); }
};

// Every load publishes the wallet, even the object already held.
class WalletDataNotifier : public Observable<std::shared_ptr<WalletData>> {
public:
    void fillWalletData(std::shared_ptr<WalletData> value) { set(std::move(value)); }
};

// Written directly with set(): the decoded world, an empty world at first.
class WorldLoopNotifier : public Observable<std::shared_ptr<WorldLoop>> {
public:
    WorldLoopNotifier() : Observable(std::make_shared<WorldLoop>()) {}
};

// Written directly with set(): at first a feed without route list.
class NewsFeedNotifier : public Observable<std::shared_ptr<NewsFeed>> {
public:
    NewsFeedNotifier() : Observable(std::make_shared<NewsFeed>()) {}
};

using frontend::makeDefault;

inline const Provider<InventoryDataNotifier> inventoryDataProvider{"inventoryDataProvider",
                                                                   &makeDefault<InventoryDataNotifier>};
inline const Provider<MeldDataNotifier> meldDataProvider{"meldDataProvider", &makeDefault<MeldDataNotifier>};
inline const Provider<AchievementDataNotifier> achievementDataProvider{"achievementDataProvider",
                                                                       &makeDefault<AchievementDataNotifier>};
inline const Provider<ShopDataNotifier> shopDataProvider{"shopDataProvider", &makeDefault<ShopDataNotifier>};
inline const Provider<WalletDataNotifier> walletDataProvider{"walletDataProvider", &makeDefault<WalletDataNotifier>};
inline const Provider<MarketDataNotifier> marketDataProvider{"marketDataProvider", &makeDefault<MarketDataNotifier>};
inline const Provider<MarketItemsNotifier> marketItemsProvider{"marketItemsProvider",
                                                               &makeDefault<MarketItemsNotifier>};
inline const Provider<StockItemsNotifier> stockItemsProvider{"stockItemsProvider", &makeDefault<StockItemsNotifier>};
inline const Provider<GoldLotteryNotifier> goldLotteryProvider{"goldLotteryProvider",
                                                               &makeDefault<GoldLotteryNotifier>};
inline const Provider<SilverLotteryNotifier> silverLotteryProvider{"silverLotteryProvider",
                                                                   &makeDefault<SilverLotteryNotifier>};
inline const Provider<AutoreleaseDataNotifier> autoreleaseDataProvider{"autoreleaseDataProvider",
                                                                       &makeDefault<AutoreleaseDataNotifier>};
inline const Provider<WorldLoopNotifier> worldLoopProvider{"worldLoopProvider", &makeDefault<WorldLoopNotifier>};
inline const Provider<NewsFeedNotifier> newsFeedProvider{"newsFeedProvider", &makeDefault<NewsFeedNotifier>};
// The inventory location the fishing dialog showed when it opened (a null
// text before): the inventory reloaded once the catch is kept.
inline const Provider<Observable<QString>> prevInventoryLocationProvider{"prevInventoryLocationProvider",
                                                                         &makeDefault<Observable<QString>>};
// The sea map must redraw: its boats or the player's profession changed
// outside it; the sea map's one-second tick clears it and redraws.
inline const Provider<Observable<bool>> localIsDirtyProvider{"localIsDirtyProvider",
                                                            &frontend::makeValue<bool, false>};

}  // namespace tlk::models::providers::view_providers
