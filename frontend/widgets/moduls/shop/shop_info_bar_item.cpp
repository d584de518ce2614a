#include "widgets/moduls/shop/shop_info_bar_item.h"

#include "widgets/moduls/info_bar.h"
#include "widgets/moduls/shop/shop_info_bar.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tlk::widgets::moduls::shop {

QWidget* buildShopCard(const ShopInfoBarItem& item, frontend::GlobalStateContainer& container, QWidget* parent) {
    auto* card = new InfoCard(
        InfoCard::kHeight, [&container, code = item.code] { container.read(infoShopItemsProvider).removeItem({.code = code}); },
        parent);
    card->setObjectName("shopInfoCard");
    auto* head = new QHBoxLayout;
    head->addWidget(infoPicture(item.imagePath, 100, "shopInfoPicture"), 0, Qt::AlignTop);
    head->addWidget(infoText(item.label, 6, true, "shopInfoLabel"), 1);
    card->bodyLayout()->addLayout(head);
    card->bodyLayout()->addWidget(infoText(item.description, 6, false, "shopInfoDescription"), 1);
    return card;
}

}  // namespace tlk::widgets::moduls::shop
