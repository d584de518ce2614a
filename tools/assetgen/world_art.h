// What the map's sprites and the world's other pictures share: the palette
// of the map decorations, their outline, and the lighthouse.
#pragma once

#include "style.h"

#include <QColor>
#include <QPen>
#include <QSizeF>

namespace tlk::assetgen {

namespace c {
inline const QColor kOutline(0x2B, 0x3A, 0x42);
inline const QColor kWhite(0xFA, 0xFA, 0xF5);
inline const QColor kDeck(0xC8, 0x8E, 0x55);
inline const QColor kDeckDark(0x9C, 0x68, 0x3A);
inline const QColor kRoofRed(0xD0, 0x4A, 0x36);
inline const QColor kRoofBlue(0x2E, 0x6F, 0xB0);
inline const QColor kWallCream(0xF4, 0xE6, 0xC8);
inline const QColor kWallOchre(0xE8, 0xC0, 0x7A);
inline const QColor kBrick(0xA4, 0x4A, 0x32);
inline const QColor kSteel(0x6E, 0x7E, 0x8C);
inline const QColor kRockDark(0x6E, 0x66, 0x5E);
inline const QColor kRockLight(0x9E, 0x94, 0x88);
inline const QColor kSmoke(0xD8, 0xDC, 0xE0);
inline const QColor kPirateHull(0x3A, 0x2E, 0x2E);
inline const QColor kPirateSail(0x22, 0x22, 0x22);
inline const QColor kSkin(0xF1, 0xC2, 0x9A);
inline const QColor kJacket(0xE0, 0x8A, 0x1E);
inline const QColor kTrousers(0x2F, 0x4F, 0x7F);
inline const QColor kWood(0x9A, 0x62, 0x34);
inline const QColor kWoodLight(0xC2, 0x86, 0x4E);
inline const QColor kLakeRipple(0xC8, 0xFA, 0xF8);
}  // namespace c

inline QPen outline(double width) { return QPen(c::kOutline, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// The striped lighthouse with its beam at the phase (0 to 1, one turn).
void drawLighthouse(QPainter& p, QSizeF s, double phase);

}  // namespace tlk::assetgen
