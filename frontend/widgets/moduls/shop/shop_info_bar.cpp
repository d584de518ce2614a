/*
 * Keeps the shop page's pinned items and market rows in one list and draws a card for each. The
 * add methods hand the list an element and a match on its code or id, and a shop card's close
 * button comes back through removeItem.
 */
#include "widgets/moduls/shop/shop_info_bar.h"

#include "later_screens.h"
#include "widgets/moduls/info_bar.h"

namespace tlk::widgets::moduls::shop {

void InfoShopItemsNotifier::addShopItem(const QString& code, const ShopInfoBarItem& item) {
    pin(InfoShopItem{code, std::nullopt, item}, [&](const InfoShopItem& e) { return e.code == code; });
}

void InfoShopItemsNotifier::addMarketItem(std::int64_t id, const market::MarketInfoBarItem& item) {
    pin(InfoShopItem{std::nullopt, id, item}, [&](const InfoShopItem& e) { return e.id == id; });
}

void InfoShopItemsNotifier::removeItem(const ShopInfoKey& key) {
    // Two empty optionals compare equal, so the second branch first asks whether an id was given.
    // Without that, a key with neither field would match every shop item.
    if (key.code)
        unpin([&](const InfoShopItem& e) { return e.code == key.code; }, true);
    else
        unpin([&](const InfoShopItem& e) { return key.id && e.id == key.id; }, true);
}

QWidget* makeShopInfoBar(frontend::GlobalStateContainer& container) {
    auto* bar = new InfoBar(container, "ShopInfoBar", "shop_info_bar", true);
    auto& list = container.read(infoShopItemsProvider);
    bar->start({&list}, [&container, &list] {
        QList<QWidget*> cards;
        // The variant has two alternatives, so once get_if fails std::get cannot throw.
        for (const auto& element : list.value()) {
            if (const auto* shopCard = std::get_if<ShopInfoBarItem>(&element.item))
                cards.append(buildShopCard(*shopCard, container));
            else
                cards.append(market::buildMarketCard(std::get<market::MarketInfoBarItem>(element.item), container));
        }
        return cards;
    });
    return bar;
}

void registerShopInfoBar(frontend::LaterScreens& screens) {
    screens.registerWidget(frontend::LaterScreens::kShopInfoBar,
                           [](const QVariantList&) { return makeShopInfoBar(frontend::globalStateContainer()); });
}

}  // namespace tlk::widgets::moduls::shop
