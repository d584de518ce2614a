/*
 * Collects a map menu's buttons, closing callback, timing and centre into a config and opens it as
 * an overlay, refusing while the shared open flag is set.
 */
#include "widgets/common_widgets/radial_menu/game_radial_menu.h"

#include "widgets/game/sea_map.h"

namespace tlk::widgets::common_widgets::radial_menu {

GameRadialMenu::GameRadialMenu(std::vector<RadialMenuItem> items, std::function<void()> closing, QObject* parent)
    : QObject(parent), items_(std::move(items)), closing_(std::move(closing)) {}

bool GameRadialMenu::openMenu(QWidget* context) {
    auto& open = frontend::globalStateContainer().read(game::sea_map_providers::radialMenuOpenProvider);
    if (open.value()) return false;
    // Set before the overlay is opened, so a second call is refused from here on; nothing in this
    // class resets it.
    open.set(true);
    RadialMenuConfig config;
    config.kind = MenuKind::Game;
    // Copied, not moved, so the same object can open its menu again.
    config.items = items_;
    config.closing = closing_;
    config.duration = kGameMenuDuration;
    config.position = gameMenuCentre(QSizeF(context->window()->size()));
    config.panel = &frontend::globalStateContainer().read(providers::infoWidgetProvider);
    overlay_ = RadialMenuDetail::open(context, std::move(config));
    connect(overlay_, &OverlayDialog::closed, this, &GameRadialMenu::closed);
    return true;
}

}  // namespace tlk::widgets::common_widgets::radial_menu
