// The card menus: RadialMenu (an inventory item), ControlRadialMenu (a
// facility card of the control centre) and VehicleRadialMenu (a boat card).
// Each wraps its card; a click runs the opening callback (hosts fill their
// panel there), waits until it reports ready, then opens the ring around
// the card in a see-through overlay above every open dialog. A long press
// (held 500 ms without moving) only runs the opening callback.
//
// The card takes no hover, highlight or press look of its own.
//
// Threads: the GUI thread only.
#pragma once

#include "widgets/common_widgets/radial_menu/radial_menu_detail.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace tlk::widgets::common_widgets::radial_menu {

class CardRadialMenu : public QWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kLongPress{500};

    // Runs the host's preparation and calls `ready` when it is done (now
    // or later).
    using OpeningCallback = std::function<void(std::function<void()> ready)>;

    QWidget* child() const { return child_; }
    // The buttons of the next opening (hosts rebuild them when their
    // options change).
    void setItems(std::vector<RadialMenuItem> items) { items_ = std::move(items); }
    const std::vector<RadialMenuItem>& items() const { return items_; }
    // Opens the overlay around the card now; answers its handle.
    OverlayDialog* openMenu();
    // The open overlay (null before opening and once closed).
    OverlayDialog* overlay() const { return overlay_; }

protected:
    // `maxSize` is the largest size the card's area allows: the parent the
    // inventory card menu keeps its ring in.
    CardRadialMenu(MenuKind kind, QWidget* child, std::vector<RadialMenuItem> items, OpeningCallback opening,
                   std::function<void()> closing, std::chrono::milliseconds duration, QSize maxSize,
                   QWidget* parent);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void click();

    MenuKind kind_;
    QWidget* child_;
    std::vector<RadialMenuItem> items_;
    OpeningCallback opening_;
    std::function<void()> closing_;
    std::chrono::milliseconds duration_;
    QSize parentSize_;
    QPointer<OverlayDialog> overlay_;
    // The press being held: where it began and whether it became a long
    // press; a fresh token per press, so an old timer finds it gone.
    struct Press {
        QPoint at;
        bool longPress = false;
        QObject* token = nullptr;
    };
    std::optional<Press> press_;
};

// An inventory item's menu: the card drawn again in the middle, the ring
// on the side of the card that has room.
class RadialMenu : public CardRadialMenu {
    Q_OBJECT
public:
    RadialMenu(QWidget* child, std::vector<RadialMenuItem> items, OpeningCallback opening,
               std::function<void()> closing, std::chrono::milliseconds duration, QSize maxSize,
               QWidget* parent = nullptr)
        : CardRadialMenu(MenuKind::Card, child, std::move(items), std::move(opening), std::move(closing), duration,
                         maxSize, parent) {}
};

}  // namespace tlk::widgets::common_widgets::radial_menu
