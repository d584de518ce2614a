/*
 * Pure arithmetic that turns a card's rectangle into an arc, an arc into item directions, and a
 * direction plus an animation value into an item's box. configureAngle picks the arc; its wideRing
 * result has its counterpart in menuLayout's last parameter, which lengthens the card menu's
 * radius. menuLayout's origin and radius are in turn what placeItem takes, and placeItem asks
 * itemAngle for the direction. No state is kept, so the same input gives the same place on every
 * frame.
 */
#include "widgets/common_widgets/radial_menu/radial_menu_geometry.h"

#include <cmath>

namespace tlk::widgets::common_widgets::radial_menu {

namespace {

constexpr QColor kDim(0, 0, 0, 153);  // black at 60 %
constexpr double kEdge = 30;
constexpr double kTopRoom = 145;
constexpr double kTopEdge = 60;
constexpr double kBottomRoom = 40;

}  // namespace

// Left is tested before right, so a card touching both sides gets a left-edge arc. A card 100 by
// 150 at (10, 300) in an 800 by 600 parent is left, not top (300 - 145 is over 60) and not bottom
// (450 is under 600), so its half ring runs from up through right to down. Corners leave only a
// quarter ring, and those arcs set wideRing.
RingAngles configureAngle(QPointF p, QSizeF s, QSizeF parent) {
    const bool left = p.x() <= kEdge;
    const bool right = p.x() + s.width() + kEdge >= parent.width();
    const bool top = p.y() - kTopRoom <= kTopEdge;
    const double bottomEdge = p.y() + s.height();
    if (left) {
        if (top) return {0, kPi / 2, true};
        if (parent.height() <= bottomEdge) return {3 * kPi / 2, kPi / 2, true};
        return {3 * kPi / 2, kPi, false};
    }
    if (right) {
        if (top) return {kPi / 2, kPi / 2, true};
        if (parent.height() <= bottomEdge) return {kPi, kPi / 2, true};
        return {kPi / 2, kPi, false};
    }
    if (top) return {0, kPi, false};
    if (bottomEdge >= parent.height() + kBottomRoom) return {kPi, kPi, false};
    return kFullRing;
}

double itemAngle(const RingAngles& angles, int index, int count) {
    // On a full ring the end meets the start, so the step is sweep / count: item 1 of 4 lies a
    // quarter turn after item 0. An arc has two separate ends, so it divides by count - 1, and a
    // lone item returns before that could be zero.
    if (angles.fullCircle()) return angles.start + angles.sweep * index / std::max(count, 1);
    if (count <= 1) return angles.start;
    return angles.start + angles.sweep * index / (count - 1);
}

ItemPlacement placeItem(QPointF origin, double radius, const RingAngles& angles, int index, int count, double v) {
    const double a = itemAngle(angles, index, count);
    // origin is the corner of the full-size box, so half a box leads to the centre. At v 0.5 and
    // radius 120 the centre has moved 60, the side is 40 and the turn is pi.
    const QPointF centre = origin + QPointF(kItemBox / 2, kItemBox / 2) +
                           v * radius * QPointF(std::cos(a), std::sin(a));
    const double side = kItemBox * v;
    return {QRectF(centre - QPointF(side / 2, side / 2), QSizeF(side, side)), v, v * 2 * kPi};
}

MenuLayout menuLayout(MenuKind kind, QPointF p, QSizeF s, bool wideRing) {
    switch (kind) {
        case MenuKind::Control:
            return {kDim, QRectF(p.x() + s.width() / 5.5, p.y() + s.height() - 120, 150, 150),
                    QPointF(p.x() + s.width() / 3.1, p.y() + s.height() - 85), 120};
        case MenuKind::Vehicle:
            return {kDim, QRectF(p.x() + s.width() - 200, p.y() + s.height() - 155, 200, 200),
                    QPointF(p.x() + s.width() / 3.5, p.y() + s.height() - 95), 150};
        case MenuKind::Card:
            // A card 200 wide gets radius 140, or 180 with wideRing.
            return {kDim, QRectF(p, s), QPointF(p.x() + s.width() / 3.8, p.y() + s.height() - 85),
                    s.width() / 2 + (wideRing ? 80 : 40)};
        // The map menu leaves the switch for the return below it, which also gives the function a
        // result after the switch.
        case MenuKind::Game: break;
    }
    return {Qt::transparent, QRectF(p.x() - 75, p.y(), 150, 150), QPointF(p.x() - 40, p.y() + 40), 130};
}

// A window 1400 wide gives 1000 for the map area and so x = 500.
QPointF gameMenuCentre(QSizeF window) { return {0.7142857142857143 * window.width() / 2, window.height() / 2}; }

QEasingCurve forwardCurve() { return QEasingCurve(QEasingCurve::OutBounce); }

QEasingCurve reverseCurve() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The last point has to be (1, 1) for the curve to end at 1. RingAnimation reads this curve
    // with a share falling from 1 to 0, so it is travelled from that end.
    curve.addCubicBezierSegment(QPointF(0.4, 0), QPointF(0.2, 1), QPointF(1, 1));
    return curve;
}

}  // namespace tlk::widgets::common_widgets::radial_menu
