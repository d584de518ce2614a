// The market page's info bar: the market rows the player pinned, or a help
// card while none is pinned.
//
// Threads: the GUI thread only.
#pragma once

#include "global_state_container.h"
#include "widgets/moduls/info_list.h"
#include "widgets/moduls/market/market_info_bar_item.h"

namespace tlk::frontend {
class LaterScreens;
}

namespace tlk::widgets::moduls::market {

struct InfoMarketItem {
    std::int64_t code = 0;  // the row's id
    bool type = false;  // a bid or faucet row
    MarketInfoBarItem item;
};

class InfoMarketItemsNotifier : public InfoList<InfoMarketItem> {
public:
    using InfoList::InfoList;
    void addItemCode(std::int64_t id, bool type, const MarketInfoBarItem& item);
    void removeItemCode(std::int64_t id, bool type);
};

inline const frontend::Provider<InfoMarketItemsNotifier> infoMarketItemsProvider{
    "infoMarketItemsProvider",
    [](frontend::GlobalStateContainer& c) { return std::make_unique<InfoMarketItemsNotifier>(c); }};

QWidget* makeMarketInfoBar(frontend::GlobalStateContainer& container);

void registerMarketInfoBar(frontend::LaterScreens& screens);

}  // namespace tlk::widgets::moduls::market
