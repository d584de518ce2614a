/*
 * Draws one menu item and turns pointer events into the host's callbacks and a clicked signal.
 * place() sets the view's geometry and hands the turn to the icon; the resize that follows fits
 * the inner widget, and the icon's paint adds its own spin to that turn. A click starts the spin
 * and then emits clicked, leaving the item's action to whoever listens.
 */
#include "widgets/common_widgets/radial_menu/radial_menu_item.h"

#include "widgets/common_widgets/button_tooltip.h"
#include "widgets/common_widgets/radial_menu/radial_menu_geometry.h"

#include <QPainter>

namespace tlk::widgets::common_widgets::radial_menu {

RadialMenuIcon::RadialMenuIcon(const QString& icon, QWidget* parent)
    : QAbstractButton(parent),
      path_(icon),
      image_(helper::InternalImageCache::instance().getCachedImage(icon, QSize(kIconWidth, kIconWidth))),
      spin_(kItemSpinDuration, QEasingCurve(QEasingCurve::Linear), QEasingCurve(QEasingCurve::Linear), this) {
    setObjectName("radialMenuIcon");
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // Fills what the tooltip's layout gives it: a button has no height of
    // its own.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(&spin_, &RingAnimation::changed, this, qOverload<>(&QWidget::update));
}

void RadialMenuIcon::setTurn(double radians) {
    turn_ = radians;
    update();
}

void RadialMenuIcon::paintEvent(QPaintEvent*) {
    const QImage& image = image_->image();
    // The width is a divisor below, so an image without one is left undrawn.
    if (image.isNull() || image.width() <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The icon fills the width and keeps its aspect, centred.
    const double width = this->width();
    const double height = width * image.height() / image.width();
    // QRect::center() answers a whole pixel; the half moves the pivot to that pixel's middle.
    p.translate(rect().center() + QPointF(0.5, 0.5));
    // QPainter takes degrees. A spin value of 1 is a whole turn, so the icon ends as it started.
    p.rotate((turn_ + spin() * 2 * kPi) * 180 / kPi);
    p.drawImage(QRectF(-width / 2, -height / 2, width, height), image);
}

RadialMenuItemView::RadialMenuItemView(RadialMenuItem item, QWidget* parent)
    : QWidget(parent), item_(std::move(item)), icon_(new RadialMenuIcon(item_.icon)) {
    setObjectName(item_.objectName.isEmpty() ? QStringLiteral("radialMenuItem") : item_.objectName);
    // The icon is made without a parent, so each branch has to find it a place: inside the tooltip
    // widget or directly in this view. inner_ is the outer one of the two, the one resizeEvent
    // lays out.
    if (item_.tooltipMode) {
        inner_ = new ButtonTooltip(item_.tooltipText, icon_, this);
    } else {
        icon_->setParent(this);
        inner_ = icon_;
    }
    // The spin starts before the signal, so nothing here touches the item after a listener has
    // acted on it.
    connect(icon_, &QAbstractButton::clicked, this, [this] {
        icon_->startSpin();
        emit clicked();
    });
    place(QRectF(0, 0, kItemBox, kItemBox), 0);
}

void RadialMenuItemView::place(const QRectF& box, double turn) {
    turn_ = turn;
    icon_->setTurn(turn);
    // Rounds outwards to whole pixels, so the scaled box is never cut.
    setGeometry(box.toAlignedRect());
    // At animation value 0 the box has no width, and the item is hidden until it is at least 1
    // wide.
    setVisible(box.width() >= 1);
}

void RadialMenuItemView::resizeEvent(QResizeEvent*) {
    // The margin scales with the box while the button flies out.
    const double margin = width() * kItemMargin / kItemBox;
    // A box 40 wide gets a margin of 5, which leaves 30 for the button.
    inner_->setGeometry(QRectF(rect()).adjusted(margin, margin, -margin, -margin).toRect());
}

void RadialMenuItemView::enterEvent(QEnterEvent*) {
    // The callbacks are optional, and calling an empty std::function would throw.
    if (!item_.tooltipMode && item_.onEnter) item_.onEnter();
}

void RadialMenuItemView::leaveEvent(QEvent*) {
    if (!item_.tooltipMode && item_.onExit) item_.onExit();
}

}  // namespace tlk::widgets::common_widgets::radial_menu
