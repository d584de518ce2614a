// VehicleRadialMenu: the menu of a boat card of the control centre, its
// middle showing `vehicleInfoWidgetProvider`.
#pragma once

#include "widgets/common_widgets/radial_menu/radial_menu.h"

namespace tlk::widgets::common_widgets::radial_menu {

class VehicleRadialMenu : public CardRadialMenu {
    Q_OBJECT
public:
    VehicleRadialMenu(QWidget* child, std::vector<RadialMenuItem> items, OpeningCallback opening,
                      std::function<void()> closing, std::chrono::milliseconds duration, QSize maxSize,
                      QWidget* parent = nullptr);
};

}  // namespace tlk::widgets::common_widgets::radial_menu
