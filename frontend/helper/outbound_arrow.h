// The wallet table's direction icon: an arrow leaving its box towards the
// upper right. It has no picture file; the table fills it red, or turns it
// half a turn about its centre so that it points inwards and fills it green.
#pragma once

#include <QPainterPath>

namespace tlk::helper {

// The arrow in a square box of the side, its top left at the origin.
QPainterPath outboundArrowPath(qreal side);

}  // namespace tlk::helper
