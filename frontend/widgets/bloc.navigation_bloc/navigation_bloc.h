// Which page the game layout shows (`navigationProvider`) and which menu
// item the top bar draws as active (`activeMenuProvider`, numbered 1 Home,
// 2 Market, 3 Inventory, 4 Shop, 5 Wallet, 6 Achievements, 7 Settings).
// Whoever opens a page sets both, so that they agree.
//
// Threads: the GUI thread only.
#pragma once

#include "global_state_container.h"
#include "observable.h"

#include <QString>

namespace tlk::widgets::navigation_bloc {

enum class NavigationEvents {
    HomePageClickedEvent,
    SettingsPageClickedEvent,
    InventoryPageClickEvent,
    ShopPageClickEvent,
    MarketPageClickEvent,
    WalletPageClickEvent,
    AchievementPageClickEvent,
};

// "NavigationEvents." and the value's name.
QString toString(NavigationEvents event);

using NavigationNotifier = frontend::Observable<NavigationEvents>;

inline const frontend::Provider<NavigationNotifier> navigationProvider{
    "navigationProvider", &frontend::makeValue<NavigationEvents, NavigationEvents::HomePageClickedEvent>};
inline const frontend::Provider<frontend::Observable<int>> activeMenuProvider{"activeMenuProvider",
                                                                              &frontend::makeValue<int, 1>};

}  // namespace tlk::widgets::navigation_bloc
