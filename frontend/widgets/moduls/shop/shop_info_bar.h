// The shop page's info bar: pinned shop items and pinned draft and stock
// rows (as market cards), or a help card while none is pinned.
//
// Threads: the GUI thread only.
#pragma once

#include "widgets/moduls/info_list.h"
#include "widgets/moduls/market/market_info_bar_item.h"
#include "widgets/moduls/shop/shop_info_bar_item.h"

#include <optional>
#include <variant>

namespace tlk::frontend {
class LaterScreens;
}

namespace tlk::widgets::moduls::shop {

// A shop item (code and shop card) or a draft or stock row (id and market
// card); the two keys never match each other.
struct InfoShopItem {
    std::optional<QString> code;
    std::optional<std::int64_t> id;
    std::variant<ShopInfoBarItem, market::MarketInfoBarItem> item;
};

// What `removeItem` drops: every element with `code` when it is given, else
// every element with `id`.
struct ShopInfoKey {
    std::optional<QString> code = std::nullopt;
    std::optional<std::int64_t> id = std::nullopt;
};

class InfoShopItemsNotifier : public InfoList<InfoShopItem> {
public:
    using InfoList::InfoList;
    void addShopItem(const QString& code, const ShopInfoBarItem& item);
    void addMarketItem(std::int64_t id, const market::MarketInfoBarItem& item);
    // Publishes the rest even when nothing matched.
    void removeItem(const ShopInfoKey& key);
};

inline const frontend::Provider<InfoShopItemsNotifier> infoShopItemsProvider{
    "infoShopItemsProvider",
    [](frontend::GlobalStateContainer& c) { return std::make_unique<InfoShopItemsNotifier>(c); }};

QWidget* makeShopInfoBar(frontend::GlobalStateContainer& container);

void registerShopInfoBar(frontend::LaterScreens& screens);

}  // namespace tlk::widgets::moduls::shop
