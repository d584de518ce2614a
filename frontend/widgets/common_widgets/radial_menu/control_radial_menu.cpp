/*
 * Passes its arguments to CardRadialMenu with the Control kind, which selects the control panel's
 * provider when the menu opens; the base class handles the presses and the overlay.
 */
#include "widgets/common_widgets/radial_menu/control_radial_menu.h"

namespace tlk::widgets::common_widgets::radial_menu {

ControlRadialMenu::ControlRadialMenu(QWidget* child, std::vector<RadialMenuItem> items, OpeningCallback opening,
                                    std::function<void()> closing, std::chrono::milliseconds duration, QSize maxSize,
                                    QWidget* parent)
    : CardRadialMenu(MenuKind::Control, child, std::move(items), std::move(opening), std::move(closing), duration,
                     maxSize, parent) {}

}  // namespace tlk::widgets::common_widgets::radial_menu
