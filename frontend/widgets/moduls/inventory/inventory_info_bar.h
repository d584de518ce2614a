// The inventory page's info bar: the pinned inventory items, or a help card
// while none is pinned.
//
// Threads: the GUI thread only.
#pragma once

#include "widgets/moduls/info_list.h"
#include "widgets/moduls/inventory/inventory_info_bar_item.h"

namespace tlk::frontend {
class LaterScreens;
}

namespace tlk::widgets::moduls::inventory {

struct InfoInventoryItem {
    QString code;
    InventoryInfoBarItem item;
};

class InfoInvItemsNotifier : public InfoList<InfoInventoryItem> {
public:
    using InfoList::InfoList;
    void addItemCode(const QString& code, const InventoryInfoBarItem& item);
    void removeItemCode(const QString& code);
};

inline const frontend::Provider<InfoInvItemsNotifier> infoInvItemsProvider{
    "infoInvItemsProvider",
    [](frontend::GlobalStateContainer& c) { return std::make_unique<InfoInvItemsNotifier>(c); }};

QWidget* makeInventoryInfoBar(frontend::GlobalStateContainer& container);

void registerInventoryInfoBar(frontend::LaterScreens& screens);

}  // namespace tlk::widgets::moduls::inventory
