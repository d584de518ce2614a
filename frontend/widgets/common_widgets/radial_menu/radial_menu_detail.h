// RadialMenuDetail: the overlay of an open radial menu, one design for the
// four menu kinds with the layout numbers of radial_menu_geometry. It is
// the full-window panel of a see-through dialog-host overlay, so dialogs
// that open while it is up stack above it, and it stacks above the dialogs
// opened before it (the control centre under its card menus).
//
// It draws the dim layer (clear for the map menu), the middle (the
// information circle of its provider, or the card drawn again) and the
// items, which fly out from the item origin along the ring on a
// RingAnimation. A tap on the dim layer or the middle runs the animation
// back, then the closing callback, then closes; a tap on the repeated card
// closes without the callback. Choosing an item closes at once and runs its
// action instead of the closing callback. The map menu also closes, once,
// when the window changes size.
//
// Threads: the GUI thread only.
#pragma once

#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/radial_menu/info_panel.h"
#include "widgets/common_widgets/radial_menu/radial_menu_geometry.h"
#include "widgets/common_widgets/radial_menu/radial_menu_item.h"
#include "widgets/common_widgets/radial_menu/ring_animation.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace tlk::widgets::common_widgets::radial_menu {

struct RadialMenuConfig {
    MenuKind kind = MenuKind::Game;
    std::vector<RadialMenuItem> items;
    std::function<void()> closing;
    std::chrono::milliseconds duration{kGameMenuDuration};
    // The card's window position and size; for the map menu the centre
    // point and nothing.
    QPointF position;
    QSizeF size;
    // The area the card lies in (card menus of the inventory only).
    QSizeF parentSize;
    // The card drawn again (inventory card menus only).
    QPixmap card;
    // The middle's panel (control, vehicle and map menus).
    const frontend::Observable<InfoPanelPtr>* panel = nullptr;
};

class RadialMenuDetail : public QWidget {
    Q_OBJECT

public:
    // Opens the overlay over the window of `context`; answers its handle.
    static OverlayDialog* open(QWidget* context, RadialMenuConfig config);

    explicit RadialMenuDetail(RadialMenuConfig config, QWidget* parent = nullptr);

    const RingAngles& angles() const { return angles_; }
    const MenuLayout& layout() const { return layout_; }
    RingAnimation& animation() { return animation_; }
    const std::vector<RadialMenuItemView*>& itemViews() const { return items_; }
    QWidget* middle() const { return middle_; }
    bool closing() const { return closing_; }

    // Places the items for the animation's value now (every frame does).
    void placeItems();

    // Runs back and closes; the closing callback runs when `withCallback`.
    void closeWithoutChoice(bool withCallback = true);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void choose(RadialMenuItemView* view);
    void closeOverlay();

    RadialMenuConfig config_;
    RingAngles angles_;
    MenuLayout layout_;
    RingAnimation animation_;
    std::vector<RadialMenuItemView*> items_;
    QWidget* middle_ = nullptr;
    std::optional<QSize> firstSize_;
    bool closing_ = false;
};

}  // namespace tlk::widgets::common_widgets::radial_menu
