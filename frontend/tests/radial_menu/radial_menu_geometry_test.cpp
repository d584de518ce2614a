// Where the radial menus put their rings, items and middles.
#include "widgets/common_widgets/radial_menu/radial_menu_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tlk::test {
namespace {
namespace radial_menu_geometry_test {

using namespace widgets::common_widgets::radial_menu;

// The sine and cosine of multiples of pi are not exact in doubles: cos(3 * pi / 2) comes out near
// -2e-16 rather than 0. The comparison therefore allows a small tolerance.
void expectNear(QPointF actual, QPointF expected) {
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9);
}

// The centre of item i of n at v = 1, relative to the centre of the box at
// the origin.
QPointF offset(const RingAngles& angles, int i, int n, double radius = 100) {
    // placeItem takes the top-left corner of the box that the ring is centred on, so half a box is
    // subtracted to measure from the centre. With a box of 80, item 0 at radius 100 is centred on
    // (40, -60), which gives (0, -100).
    const ItemPlacement at = placeItem(QPointF(0, 0), radius, angles, i, n, 1);
    return at.box.center() - QPointF(kItemBox / 2, kItemBox / 2);
}

TEST(RadialMenuGeometry, FullRingStartsStraightUpAndRunsClockwise) {
    expectNear(offset(kFullRing, 0, 1), QPointF(0, -100));
    expectNear(offset(kFullRing, 0, 2), QPointF(0, -100));
    expectNear(offset(kFullRing, 1, 2), QPointF(0, 100));
    const QPointF four[] = {{0, -100}, {100, 0}, {0, 100}, {-100, 0}};
    for (int i = 0; i < 4; ++i) expectNear(offset(kFullRing, i, 4), four[i]);
    // A full ring divides the turn by n, so the last item does not land on the first. The angle 3
    // * pi / 2 points up because y grows downwards on screen, and for the same reason growing
    // angles run clockwise.
    for (int i = 0; i < 7; ++i) {
        const double a = 3 * kPi / 2 + 2 * kPi * i / 7;
        expectNear(offset(kFullRing, i, 7), QPointF(100 * std::cos(a), 100 * std::sin(a)));
    }
    // Item 1 of 7 lies right of the top: clockwise on screen.
    EXPECT_GT(offset(kFullRing, 1, 7).x(), 0);
}

TEST(RadialMenuGeometry, ArcsPutTheEndsOnTheEndsAndALoneItemAtTheStart) {
    // An open arc divides its sweep by n - 1: three items over a quarter stand at 0, 45 and 90
    // degrees. A lone item has no gap to divide and stays at the start. The wide ring flag does
    // not change the radius here; menuLayout accounts for it.
    const RingAngles quarter{0, kPi / 2, true};
    expectNear(offset(quarter, 0, 3), QPointF(100, 0));
    expectNear(offset(quarter, 1, 3), QPointF(100 * std::cos(kPi / 4), 100 * std::sin(kPi / 4)));
    expectNear(offset(quarter, 2, 3), QPointF(0, 100));
    expectNear(offset(quarter, 0, 1), QPointF(100, 0));
    const RingAngles half{kPi / 2, kPi, false};
    expectNear(offset(half, 0, 1), QPointF(0, 100));
}

TEST(RadialMenuGeometry, ItemsGrowTurnAndFlyWithTheValue) {
    // At value 0 the box is empty but already centred on the ring's middle, (10 + 40, 20 + 40), so
    // items grow out of that point.
    const ItemPlacement start = placeItem(QPointF(10, 20), 130, kFullRing, 0, 4, 0);
    EXPECT_EQ(start.box.size(), QSizeF(0, 0));
    expectNear(start.box.center(), QPointF(50, 60));
    EXPECT_EQ(start.turn, 0);
    // Half the value gives half the radius, size and turn: item 1 of 4 points right, so its centre
    // lies 65 of 130 to the right of 50.
    const ItemPlacement half = placeItem(QPointF(10, 20), 130, kFullRing, 1, 4, 0.5);
    EXPECT_EQ(half.box.size(), QSizeF(40, 40));
    expectNear(half.box.center(), QPointF(50 + 65, 60));
    EXPECT_NEAR(half.turn, kPi, 1e-12);
    EXPECT_EQ(half.scale, 0.5);
}

TEST(RadialMenuGeometry, CardArcFollowsWhereTheCardLies) {
    const QSizeF parent(1000, 600);
    const QSizeF card(100, 150);
    // Corners get a quarter arc on the wide ring, sides a half arc facing inwards, the middle a
    // full ring. At y = 450 the card ends at 600, the parent's full height. That counts as the
    // bottom for a card at the side, while one in the middle keeps its full ring until it reaches
    // past the edge, as at 490.
    const struct {
        const char* name;
        QPointF position;
        RingAngles expected;
    } cases[] = {
        {"top left", {10, 50}, {0, kPi / 2, true}},
        {"left at the bottom", {10, 450}, {3 * kPi / 2, kPi / 2, true}},
        {"left", {10, 300}, {3 * kPi / 2, kPi, false}},
        {"top right", {880, 50}, {kPi / 2, kPi / 2, true}},
        {"right at the bottom", {880, 450}, {kPi, kPi / 2, true}},
        {"right", {880, 300}, {kPi / 2, kPi, false}},
        {"top middle", {400, 205}, {0, kPi, false}},
        {"middle, far below", {400, 490}, {kPi, kPi, false}},
        {"middle, at the bottom edge", {400, 450}, {3 * kPi / 2, 2 * kPi, false}},
        {"middle", {400, 300}, {3 * kPi / 2, 2 * kPi, false}},
        // The edges themselves count: 30 from the left, 30 from the right,
        // 205 from the top.
        {"left edge exactly", {30, 300}, {3 * kPi / 2, kPi, false}},
        {"right edge exactly", {870, 300}, {kPi / 2, kPi, false}},
        {"below the top exactly", {400, 206}, {3 * kPi / 2, 2 * kPi, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RingAngles a = configureAngle(c.position, card, parent);
        EXPECT_NEAR(a.start, c.expected.start, 1e-12);
        EXPECT_NEAR(a.sweep, c.expected.sweep, 1e-12);
        EXPECT_EQ(a.wideRing, c.expected.wideRing);
    }
}

TEST(RadialMenuGeometry, EachKindLaysOutAgainstItsCard) {
    const QPointF p(200, 100);
    const QSizeF s(310, 220);
    // For a control, the origin is (200 + 310 / 3.1, 100 + 220 - 85) = (300, 235). A card's radius
    // is half its width plus 40, or plus 80 on the wide ring: 195 and 235. For the map, p is a
    // centre point, so the 150 wide middle starts at 200 - 75 = 125.
    const struct {
        const char* name;
        MenuKind kind;
        bool wide;
        QRectF middle;
        QPointF origin;
        double radius;
        int dimAlpha;
    } cases[] = {
        {"control", MenuKind::Control, false, {200 + 310 / 5.5, 200, 150, 150}, {300, 235}, 120, 153},
        {"vehicle", MenuKind::Vehicle, false, {310, 165, 200, 200}, {200 + 310 / 3.5, 225}, 150, 153},
        {"card", MenuKind::Card, false, {200, 100, 310, 220}, {200 + 310 / 3.8, 235}, 195, 153},
        {"card, wide ring", MenuKind::Card, true, {200, 100, 310, 220}, {200 + 310 / 3.8, 235}, 235, 153},
        {"map, at its centre point", MenuKind::Game, false, {125, 100, 150, 150}, {160, 140}, 130, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MenuLayout layout = menuLayout(c.kind, p, s, c.wide);
        EXPECT_NEAR(layout.middle.left(), c.middle.left(), 1e-9);
        EXPECT_NEAR(layout.middle.top(), c.middle.top(), 1e-9);
        EXPECT_EQ(layout.middle.size(), c.middle.size());
        expectNear(layout.origin, c.origin);
        EXPECT_EQ(layout.radius, c.radius);
        EXPECT_EQ(layout.dim.alpha(), c.dimAlpha);
    }
    // The centre lies at 1 / 2.8 of the width and half the height: 1100 / 2.8 = 392.857 and 650 /
    // 2 = 325.
    expectNear(gameMenuCentre(QSizeF(1100, 650)), QPointF(392.85714285714283, 325));
}

}  // namespace radial_menu_geometry_test
}  // namespace
}  // namespace tlk::test
