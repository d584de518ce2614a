// RadialMenuItem: one round icon button of a radial menu. Hosts describe
// their buttons as RadialMenuItem values (a menu may open many times and
// each opening builds its own buttons); the overlay makes a
// RadialMenuItemView of each and places it.
//
// Normal mode runs the on-enter and on-exit callbacks when the pointer
// enters or leaves the 80 by 80 box (hosts rewrite their information panel
// there); tooltip mode shows the tooltip text through ButtonTooltip and runs
// no hover callback. A click turns the icon once in 300 ms and runs the
// action. Disabled buttons are ordinary items with their disabled icon: the
// host decides what their click does.
//
// Threads: the GUI thread only.
#pragma once

#include "helper/image_cache.h"
#include "widgets/common_widgets/radial_menu/ring_animation.h"

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace tlk::widgets::common_widgets::radial_menu {

struct RadialMenuItem {
    std::function<void()> action;
    std::function<void()> onEnter;
    std::function<void()> onExit;
    bool tooltipMode = false;
    QString tooltipText;
    QString icon;  // an image path such as "assets/icons/CanEquip.png"
    // The button's objectName in the ring ("radialMenuItem" when empty).
    QString objectName;
};

// The icon, 60 wide and scaled smoothly into the button, turned by the
// flight's turn plus the click's spin.
class RadialMenuIcon : public QAbstractButton {
    Q_OBJECT

public:
    RadialMenuIcon(const QString& icon, QWidget* parent = nullptr);

    const QString& iconPath() const { return path_; }
    void setTurn(double radians);
    double spin() const { return spin_.value(); }
    void startSpin() { spin_.forward(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString path_;
    std::shared_ptr<const helper::CachedImage> image_;
    double turn_ = 0;
    RingAnimation spin_;
};

class RadialMenuItemView : public QWidget {
    Q_OBJECT

public:
    explicit RadialMenuItemView(RadialMenuItem item, QWidget* parent = nullptr);

    const RadialMenuItem& item() const { return item_; }
    RadialMenuIcon& icon() const { return *icon_; }
    // Where the overlay puts it for the animation: the scaled box and the
    // turn of its icon.
    void place(const QRectF& box, double turn);
    double turn() const { return turn_; }

signals:
    void clicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    RadialMenuItem item_;
    RadialMenuIcon* icon_;
    QWidget* inner_;  // the icon, or the tooltip around it
    double turn_ = 0;
};

}  // namespace tlk::widgets::common_widgets::radial_menu
