#include "widgets/moduls/inventory/inventory_info_bar_item.h"

#include "widgets/moduls/info_bar.h"
#include "widgets/moduls/inventory/inventory_info_bar.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tlk::widgets::moduls::inventory {

QWidget* buildInventoryCard(const InventoryInfoBarItem& item, frontend::GlobalStateContainer& container,
                            QWidget* parent) {
    auto* card = new InfoCard(
        InfoCard::kHeight, [&container, code = item.code] { container.read(infoInvItemsProvider).removeItemCode(code); },
        parent);
    card->setObjectName("inventoryInfoCard");
    auto* head = new QHBoxLayout;
    head->addWidget(infoPicture(item.imagePath, 100, "inventoryInfoPicture"), 0, Qt::AlignTop);
    head->addWidget(infoText(item.label, 6, true, "inventoryInfoLabel"), 1);
    card->bodyLayout()->addLayout(head);
    card->bodyLayout()->addWidget(infoText(item.description, 8, false, "inventoryInfoDescription"), 1);
    return card;
}

}  // namespace tlk::widgets::moduls::inventory
