// The white glyphs that sit on badges, each drawn in a 100 by 100 box with
// the painter's brush (white) and no pen.
#pragma once

#include "style.h"

namespace tlk::assetgen::glyph {

void home(QPainter& p);
void waves(QPainter& p);
void scales(QPainter& p);
void chest(QPainter& p);
void bag(QPainter& p);
void wallet(QPainter& p);
void trophy(QPainter& p);
void gear(QPainter& p);
void fish(QPainter& p);
void hookedFish(QPainter& p);
void newspaper(QPainter& p);
void speech(QPainter& p);
void person(QPainter& p);
void people(QPainter& p);
void rings(QPainter& p);
void coinLetter(QPainter& p);
void cross(QPainter& p);
void minus(QPainter& p);
void nameTag(QPainter& p);
void picture(QPainter& p);
void release(QPainter& p);
void speaker(QPainter& p);
void speakerOff(QPainter& p);
void speakerOn(QPainter& p);
void info(QPainter& p);
void swords(QPainter& p);
void lock(QPainter& p);
void star(QPainter& p);
void arrowUp(QPainter& p);
void crate(QPainter& p);
void ticket(QPainter& p);
void factory(QPainter& p);
void pickaxe(QPainter& p);
void flask(QPainter& p);
void ship(QPainter& p);
void clock(QPainter& p);
void anchor(QPainter& p);
void coins(QPainter& p);
void siren(QPainter& p);
void wrench(QPainter& p);
// A wrench over a coin: repair paid for.
void paidWrench(QPainter& p);
void hammer(QPainter& p);
// Two arrows passing each other: goods moved between two holds.
void transfer(QPainter& p);
void clipboard(QPainter& p);
// The clipboard struck through: work called off.
void clipboardCancelled(QPainter& p);
// Two arrows chasing round a circle: work that restarts by itself.
void cycle(QPainter& p);
void cannon(QPainter& p);
void plus(QPainter& p);
// A fat arrow pointing right; mirrored it points back.
void arrowRight(QPainter& p);
// An auction gavel lifted over its block.
void gavel(QPainter& p);
// A price tag, its hole on the left.
void priceTag(QPainter& p);
// A sheet in front of its copy.
void copySheets(QPainter& p);
// A window with an arrow leaving it at the upper right.
void openExternal(QPainter& p);
void cart(QPainter& p);
// Three arrows chasing round a circle.
void recycle(QPainter& p);
// A fat arrow dropping into the waves.
void dropDown(QPainter& p);
void qrCode(QPainter& p);
// A coin with an arrow leaving it: coins sent.
void coinSend(QPainter& p);
// A token with an arrow leaving it: tokens sent.
void tokenSend(QPainter& p);
// A wallet inside two chasing arrows: the wallet made anew.
void walletRenew(QPainter& p);
// The glyph with a small plus in its upper right: something to be added.
Glyph withPlus(Glyph g);
// A centred text, for chemical symbols and numbers.
Glyph text(const QString& label, qreal size = 56);

// The fish of every fish glyph, c its middle, len its length: body, tail
// and a hollow eye.
QPainterPath fishPath(QPointF c, qreal len);
// A five-pointed star path of outer radius r around c.
QPainterPath starPath(QPointF c, qreal r, qreal inner = 0.45);

}  // namespace tlk::assetgen::glyph
