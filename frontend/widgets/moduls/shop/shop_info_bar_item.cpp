/*
 * Builds a pinned item's card, whose close action holds its own copy of the code because the item
 * passed in may be gone by the time of the click.
 */
#include "widgets/moduls/shop/shop_info_bar_item.h"

#include "widgets/moduls/info_bar.h"
#include "widgets/moduls/shop/shop_info_bar.h"

namespace tlk::widgets::moduls::shop {

QWidget* buildShopCard(const ShopInfoBarItem& item, frontend::GlobalStateContainer& container, QWidget* parent) {
    return itemCard("shopInfo", item.label, item.imagePath, item.description, 6,
                    [&container, code = item.code] { container.read(infoShopItemsProvider).removeItem({.code = code}); },
                    parent);
}

}  // namespace tlk::widgets::moduls::shop
