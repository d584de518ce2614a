/*
 * Turns a navigation event into text, the enum's name and the value's name joined by a dot. It
 * keeps no state, and each of the seven values returns straight from its own case.
 */
#include "widgets/bloc.navigation_bloc/navigation_bloc.h"

namespace tlk::widgets::navigation_bloc {

QString toString(NavigationEvents event) {
    switch (event) {
        case NavigationEvents::HomePageClickedEvent:
            return QStringLiteral("NavigationEvents.HomePageClickedEvent");
        case NavigationEvents::SettingsPageClickedEvent:
            return QStringLiteral("NavigationEvents.SettingsPageClickedEvent");
        case NavigationEvents::InventoryPageClickEvent:
            return QStringLiteral("NavigationEvents.InventoryPageClickEvent");
        case NavigationEvents::ShopPageClickEvent:
            return QStringLiteral("NavigationEvents.ShopPageClickEvent");
        case NavigationEvents::MarketPageClickEvent:
            return QStringLiteral("NavigationEvents.MarketPageClickEvent");
        case NavigationEvents::WalletPageClickEvent:
            return QStringLiteral("NavigationEvents.WalletPageClickEvent");
        case NavigationEvents::AchievementPageClickEvent:
            return QStringLiteral("NavigationEvents.AchievementPageClickEvent");
    }
    // Reached only by a number cast to the enum that matches no enumerator; the result is then a
    // null QString.
    return {};
}

}  // namespace tlk::widgets::navigation_bloc
