// The wallet table's direction arrow: inside its box, pointing to the upper
// right, and to the lower left once turned half a turn.
#include "helper/outbound_arrow.h"

#include <gtest/gtest.h>
#include <QTransform>

namespace tlk::helper {
namespace {
namespace outbound_arrow_test {

// The point of the outline farthest from the box's centre: the arrow's tip.
QPointF tipOf(const QPainterPath& path, QPointF centre) {
    QPointF tip = centre;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPointF at = path.elementAt(i);
        if (QLineF(centre, at).length() > QLineF(centre, tip).length()) tip = at;
    }
    return tip;
}

TEST(OutboundArrow, PointsOutOfItsBoxAndInwardsWhenTurned) {
    const qreal side = 20;
    const QPainterPath arrow = outboundArrowPath(side);
    const QRectF box(0, 0, side, side);
    EXPECT_TRUE(box.contains(arrow.boundingRect())) << arrow.boundingRect().width();
    const QPointF centre = box.center();
    const QPointF tip = tipOf(arrow, centre);
    EXPECT_GT(tip.x(), centre.x() + side / 4);
    EXPECT_LT(tip.y(), centre.y() - side / 4);

    QTransform halfTurn;
    halfTurn.translate(centre.x(), centre.y()).rotate(180).translate(-centre.x(), -centre.y());
    const QPointF turned = tipOf(halfTurn.map(arrow), centre);
    EXPECT_LT(turned.x(), centre.x() - side / 4);
    EXPECT_GT(turned.y(), centre.y() + side / 4);
}

}  // namespace outbound_arrow_test
}  // namespace
}  // namespace tlk::helper
