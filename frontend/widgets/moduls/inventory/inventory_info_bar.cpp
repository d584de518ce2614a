/*
 * Keeps the pinned items by code and draws one card for each. A pin or unpin publishes a new list,
 * the bar watching that list runs its card maker again, and the maker builds the cards afresh from
 * the list.
 */
#include "widgets/moduls/inventory/inventory_info_bar.h"

#include "later_screens.h"
#include "widgets/moduls/info_bar.h"

namespace tlk::widgets::moduls::inventory {

void InfoInvItemsNotifier::addItemCode(const QString& code, const InventoryInfoBarItem& item) {
    // The code alone decides: pinning a known code again keeps the item stored first, even if the
    // new one differs.
    pin(InfoInventoryItem{code, item}, [&](const InfoInventoryItem& e) { return e.code == code; });
}

void InfoInvItemsNotifier::removeItemCode(const QString& code) {
    unpin([&](const InfoInventoryItem& e) { return e.code == code; });
}

QWidget* makeInventoryInfoBar(frontend::GlobalStateContainer& container) {
    auto* bar = new InfoBar(container, "InventoryInfoBar", "inventory_info_bar", true);
    auto& list = container.read(infoInvItemsProvider);
    bar->start({&list}, [&container, &list] {
        QList<QWidget*> cards;
        for (const auto& element : list.value()) cards.append(buildInventoryCard(element.item, container));
        return cards;
    });
    return bar;
}

void registerInventoryInfoBar(frontend::LaterScreens& screens) {
    screens.registerWidget(frontend::LaterScreens::kInventoryInfoBar,
                           [](const QVariantList&) { return makeInventoryInfoBar(frontend::globalStateContainer()); });
}

}  // namespace tlk::widgets::moduls::inventory
