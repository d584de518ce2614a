// Where the radial menus put things: the ring's angles, each item's place
// for an animation value, and the layout numbers of the four menu kinds.
// Plain functions of plain values, so that the overlay, the tests and the
// review scenes share one reading of them.
//
// Angles are in radians, clockwise on screen from the positive x axis (0
// right, pi/2 down, pi left, 3 pi/2 up); y grows downwards.
#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <chrono>
#include <numbers>

namespace tlk::widgets::common_widgets::radial_menu {

inline constexpr double kPi = std::numbers::pi;

// The item box: a 60-wide icon with a margin of 10 on every side.
inline constexpr double kItemBox = 80;
inline constexpr double kItemMargin = 10;
inline constexpr double kIconWidth = 60;

inline constexpr std::chrono::milliseconds kGameMenuDuration{500};
inline constexpr std::chrono::milliseconds kItemSpinDuration{300};

struct RingAngles {
    double start = 3 * kPi / 2;
    double sweep = 2 * kPi;
    // The card's ring needs the larger radius (only ever set).
    bool wideRing = false;

    bool fullCircle() const { return sweep >= 2 * kPi; }
};

// The whole ring, item 0 straight up: the control, vehicle and map menus.
inline constexpr RingAngles kFullRing{};

// The arc of the inventory card menu for a card at `position` (window
// coordinates of its top-left corner) of `size` in a parent of `parent`,
// chosen so that the ring stays on screen.
RingAngles configureAngle(QPointF position, QSizeF size, QSizeF parent);

// The direction of item `index` of `count`: a full ring spaces them evenly;
// an arc puts the first and the last on its ends, and a lone item at its
// start.
double itemAngle(const RingAngles& angles, int index, int count);

// One item at animation value v: its box, scaled by v about its centre,
// whose centre has moved v * radius along its angle, and its turn.
struct ItemPlacement {
    QRectF box;
    double scale = 0;
    double turn = 0;  // radians
};
ItemPlacement placeItem(QPointF origin, double radius, const RingAngles& angles, int index, int count, double v);

enum class MenuKind { Control, Vehicle, Game, Card };

// The layout of one menu kind against its card (position and size); for
// the map menu `position` is the map's centre point and `size` is unused.
struct MenuLayout {
    QColor dim;      // the layer over the window
    QRectF middle;   // the information circle, or the repeated card
    QPointF origin;  // the items' box corner before they fly out
    double radius = 0;
};
MenuLayout menuLayout(MenuKind kind, QPointF position, QSizeF size, bool wideRing = false);

// Where the map menu opens in a window of `window`: the middle of the map
// area, which takes the window's left five sevenths.
QPointF gameMenuCentre(QSizeF window);

// Forward: a bounce at the end; back: fast out, slow in.
QEasingCurve forwardCurve();
QEasingCurve reverseCurve();

}  // namespace tlk::widgets::common_widgets::radial_menu
