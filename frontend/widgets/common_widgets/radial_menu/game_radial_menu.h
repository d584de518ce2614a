// GameRadialMenu: the radial menu of a sea-map decoration, opened in the
// middle of the map area over a clear layer. Only one map menu is open at a
// time: `radialMenuOpenProvider` is set from the moment a menu opens until
// its decoration's closeMenu clears it.
//
// Threads: the GUI thread only.
#pragma once

#include "widgets/common_widgets/radial_menu/radial_menu_detail.h"

#include <QObject>
#include <QPointer>

namespace tlk::widgets::common_widgets::radial_menu {

class GameRadialMenu : public QObject {
    Q_OBJECT

public:
    GameRadialMenu(std::vector<RadialMenuItem> items, std::function<void()> closing, QObject* parent = nullptr);

    const std::vector<RadialMenuItem>& items() const { return items_; }
    std::chrono::milliseconds duration() const { return kGameMenuDuration; }

    // Opens the menu over the window of `context` and answers true; answers
    // false at once, opening nothing, while another map menu is open.
    bool openMenu(QWidget* context);
    // The open overlay (null before opening and once closed).
    OverlayDialog* overlay() const { return overlay_; }

signals:
    // The overlay has closed, by any way.
    void closed();

private:
    std::vector<RadialMenuItem> items_;
    std::function<void()> closing_;
    QPointer<OverlayDialog> overlay_;
};

}  // namespace tlk::widgets::common_widgets::radial_menu
