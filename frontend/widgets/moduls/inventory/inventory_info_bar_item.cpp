/*
 * Turns a pinned item into the shared item card with up to 8 description lines. The close button
 * only unpins the copied code; the bar's redraw on the list change replaces the cards.
 */
#include "widgets/moduls/inventory/inventory_info_bar_item.h"

#include "widgets/moduls/info_bar.h"
#include "widgets/moduls/inventory/inventory_info_bar.h"

namespace tlk::widgets::moduls::inventory {

QWidget* buildInventoryCard(const InventoryInfoBarItem& item, frontend::GlobalStateContainer& container,
                            QWidget* parent) {
    return itemCard("inventoryInfo", item.label, item.imagePath, item.description, 8,
                    [&container, code = item.code] { container.read(infoInvItemsProvider).removeItemCode(code); },
                    parent);
}

}  // namespace tlk::widgets::moduls::inventory
