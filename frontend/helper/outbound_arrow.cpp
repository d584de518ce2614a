#include "helper/outbound_arrow.h"

#include <QPolygonF>
#include <QTransform>

namespace tlk::helper {

QPainterPath outboundArrowPath(qreal side) {
    // Drawn pointing right in a 100-unit box, then turned to the upper right.
    QPainterPath arrow;
    arrow.addPolygon(QPolygonF({QPointF(12, 40), QPointF(56, 40), QPointF(56, 22), QPointF(92, 50), QPointF(56, 78),
                                QPointF(56, 60), QPointF(12, 60)}));
    arrow.closeSubpath();
    QTransform turn;
    turn.scale(side / 100, side / 100);
    turn.translate(50, 50);
    turn.rotate(-45);
    turn.translate(-50, -50);
    return turn.map(arrow);
}

}  // namespace tlk::helper
