// ControlRadialMenu: the menu of a facility card of the control centre, its
// middle showing `controlInfoWidgetProvider`.
#pragma once

#include "widgets/common_widgets/radial_menu/radial_menu.h"

namespace tlk::widgets::common_widgets::radial_menu {

class ControlRadialMenu : public CardRadialMenu {
    Q_OBJECT
public:
    ControlRadialMenu(QWidget* child, std::vector<RadialMenuItem> items, OpeningCallback opening,
                      std::function<void()> closing, std::chrono::milliseconds duration, QSize maxSize,
                      QWidget* parent = nullptr);
};

}  // namespace tlk::widgets::common_widgets::radial_menu
