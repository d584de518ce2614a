// The constructs: the boats of the cards, the cargo signs, the facilities by
// level and every construct of the catalogue, one template per family. Each
// is drawn in a 100-unit box with the map sprites' outline; a level shows as a
// row of amber studs, so a later level of a family draws itself.
#include "glyphs.h"
#include "style.h"
#include "world_art.h"
#include "world_pictures.h"

#include <QHash>
#include <QPolygonF>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace tlk::assetgen {
namespace {

const QColor kGunMetal(0x4A, 0x52, 0x5C);
const QColor kBrass(0xD8, 0xA8, 0x48);
const QColor kBlueprint(0x1F, 0x5F, 0xB4);
const QColor kWindow(0xBF, 0xE6, 0xF5);
const QColor kEarth(0xB8, 0xA0, 0x78);
const QColor kPavement(0xD8, 0xCF, 0xBC);

// The level: a row of n amber studs on a dark plate along the bottom.
void studs(QPainter& p, int n, double y = 89) {
    // Up to seven studs keep the full spacing of 10.5 and radius of 4.2. From eight on they close
    // up to fit a span of 78: eight studs stand 9.75 apart with radius 3.9. The max keeps a count
    // of zero from dividing by zero.
    const double gap = std::min(10.5, 78.0 / std::max(n, 1)), r = std::min(4.2, gap * 0.4);
    // The span runs from the first stud's centre to the last one's, so it holds n - 1 gaps. The
    // plate adds 7.5 at each end, which makes it 78 wide for seven studs: 6 * 10.5 + 15.
    const double width = (n - 1) * gap;
    p.setPen(outline(1.5));
    p.setBrush(c::kOutline);
    p.drawRoundedRect(QRectF(50 - width / 2 - 7.5, y - 7, width + 15, 14), 7, 7);
    p.setBrush(colour::kAmber);
    for (int i = 0; i < n; ++i) p.drawEllipse(QPointF(50 - width / 2 + i * gap, y), r, r);
}

// A white label with a dark rim, centred on c.
void caption(QPainter& p, const QString& text, QPointF c, double size) {
    QPainterPath t = textPath(text, size);
    // Shifting by the centre of the path's own bounds centres the ink itself, wherever textPath
    // puts its origin or baseline.
    t.translate(c - t.boundingRect().center());
    // The pen straddles the letter's edge, and the second, penless pass covers its inner half. The
    // letters keep their full weight and the rim shows at half the pen's width, about 1.9 units
    // for size 24.
    p.setPen(QPen(colour::kDarkTeal, size * 0.16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::white);
    p.drawPath(t);
    p.setPen(Qt::NoPen);
    p.drawPath(t);
}

// A white glyph of the badges, placed in the box.
void glyphIn(QPainter& p, QRectF box, const Glyph& g) {
    // The glyph draws in its own 100-unit box, which is mapped onto the given one: a 20 by 20 box
    // gives a scale of 0.2. Width and height scale separately, so a box that is not square would
    // stretch the glyph. The save and restore also give the caller its pen and brush back.
    p.save();
    p.translate(box.topLeft());
    p.scale(box.width() / 100, box.height() / 100);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    g(p);
    p.restore();
}

// ---- Boats, side on, bow to the right, in the liveries of the map's ships.

void sideBoat(QPainter& p, bool pirate) {
    // Mast and sail first: the hull stands in front of the mast's foot.
    p.setPen(QPen(c::kWood, 3.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(58, 58), QPointF(58, 8));
    QPainterPath sail;
    sail.moveTo(61, 12);
    sail.quadTo(84, 28, 86, 52);
    sail.lineTo(61, 52);
    sail.closeSubpath();
    p.setPen(outline(2.5));
    p.setBrush(pirate ? c::kPirateSail : c::kWallCream);
    p.drawPath(sail);
    if (pirate) {
        // Skull and crossbones on the sail, a black flag at the masthead.
        p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap));
        // The bones go down before the skull and jaw, which have to lie over them.
        p.drawLine(QPointF(66, 44), QPointF(80, 34));
        p.drawLine(QPointF(66, 34), QPointF(80, 44));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(73, 32), 5.5, 5);
        p.drawRect(QRectF(70, 34, 6, 5));
        // Eye sockets in the sail's colour look like holes through the skull. The masthead flag
        // below is filled with this same brush, so a brush change in between would recolour the
        // flag.
        p.setBrush(c::kPirateSail);
        p.drawEllipse(QPointF(71, 32), 1.5, 1.5);
        p.drawEllipse(QPointF(75, 32), 1.5, 1.5);
        p.setPen(outline(1.5));
        p.drawRect(QRectF(42, 4, 15, 11));
        p.setPen(QPen(Qt::white, 1.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(46, 13), QPointF(53, 10));
        p.drawLine(QPointF(46, 10), QPointF(53, 13));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(49.5, 8), 2.6, 2.4);
    } else {
        p.setPen(outline(1.5));
        p.setBrush(colour::kRed);
        p.drawPath(polygon({{57, 5}, {44, 9}, {57, 13}}));
    }
    // The hull with its stripe.
    QPainterPath hull;
    hull.moveTo(6, 56);
    hull.lineTo(96, 52);
    hull.quadTo(90, 76, 76, 82);
    hull.lineTo(18, 82);
    hull.quadTo(8, 74, 6, 56);
    hull.closeSubpath();
    p.setPen(outline(3));
    p.setBrush(pirate ? c::kPirateHull : c::kWhite);
    p.drawPath(hull);
    QPainterPath band;
    // The band spans the whole box and is cut to the hull by the intersection, so the stripe
    // follows the curve of bow and stern without a path of its own. A change to the hull's shape
    // carries over to it.
    band.addRect(QRectF(0, 62, 100, 6));
    p.setPen(Qt::NoPen);
    p.setBrush(pirate ? colour::kRed : colour::kSea);
    p.drawPath(hull.intersected(band));
    // The wheelhouse aft.
    p.setPen(outline(2.5));
    p.setBrush(pirate ? c::kWood : c::kWallCream);
    p.drawRect(QRectF(18, 38, 24, 17));
    p.setBrush(pirate ? colour::kRed : colour::kSea);
    p.drawRoundedRect(QRectF(15, 33, 30, 6), 2, 2);
    p.setBrush(kWindow);
    p.drawRect(QRectF(22, 42, 7, 6));
    p.drawRect(QRectF(32, 42, 7, 6));
    if (!pirate) {
        // A lifebuoy at the rail.
        p.setBrush(colour::kOrange);
        // The ring is one path with the hole taken out, so the hull and its stripe show through
        // the middle and both edges get the outline.
        QPainterPath buoy;
        buoy.addEllipse(QPointF(48, 62), 5, 5);
        QPainterPath hole;
        hole.addEllipse(QPointF(48, 62), 2.2, 2.2);
        p.drawPath(buoy.subtracted(hole));
    }
}

// The card's picture: the boat in its water, the water hiding the keel.
void cardBoat(QPainter& p, bool pirate) {
    sideBoat(p, pirate);
    QPainterPath water;
    water.moveTo(0, 78);
    // Each pass adds one wave 25 wide, a crest and then a trough, and the four end exactly at x =
    // 100. A quadratic curve reaches only halfway to its control point, so the surface swings
    // between 75.5 and 80.5. That stays above the hull's bottom at 82, which the water therefore
    // covers.
    for (int i = 0; i < 4; ++i) water.quadTo(i * 25 + 6.25, 73, i * 25 + 12.5, 78), water.quadTo(i * 25 + 18.75, 83, i * 25 + 25, 78);
    water.lineTo(100, 96);
    water.quadTo(100, 100, 96, 100);
    water.lineTo(4, 100);
    water.quadTo(0, 100, 0, 96);
    water.closeSubpath();
    p.setPen(outline(2.5));
    p.setBrush(colour::kSea);
    p.drawPath(water);
    p.setPen(QPen(c::kLakeRipple, 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(14, 88), QPointF(34, 88));
    p.drawLine(QPointF(58, 92), QPointF(84, 92));
}

void rowingBoat(QPainter& p) {
    QPainterPath hull;
    hull.moveTo(6, 44);
    hull.lineTo(94, 40);
    hull.quadTo(86, 70, 70, 74);
    hull.lineTo(26, 74);
    hull.quadTo(10, 68, 6, 44);
    hull.closeSubpath();
    p.setPen(QPen(c::kWood, 4, Qt::SolidLine, Qt::RoundCap));
    // The oar's shaft is drawn before the hull, which hides its middle. The blade is drawn last,
    // below the hull, where the shaft comes out again.
    p.drawLine(QPointF(30, 36), QPointF(70, 86));
    p.setPen(outline(3));
    p.setBrush(c::kWoodLight);
    p.drawPath(hull);
    p.setPen(QPen(c::kWood, 2));
    // The planks rise by 3 towards the bow, close to the slope of the gunwale, which rises by 4.
    for (double y : {54.0, 64.0}) p.drawLine(QPointF(12, y), QPointF(88, y - 3));
    p.setPen(outline(2.5));
    p.setBrush(c::kWood);
    p.drawEllipse(QPointF(72, 88), 9, 4);
}

void motorBoat(QPainter& p) {
    QPainterPath hull;
    hull.moveTo(14, 44);
    hull.lineTo(96, 40);
    hull.quadTo(88, 68, 72, 72);
    hull.lineTo(18, 72);
    hull.closeSubpath();
    // The outboard motor behind the stern.
    p.setPen(outline(2.5));
    p.setBrush(QColor(0x33, 0x33, 0x38));
    p.drawRoundedRect(QRectF(4, 30, 12, 20), 4, 4);
    // The shaft reaches down to 78, below the hull's bottom at 72, so it still shows once the hull
    // is painted over the motor's inner edge.
    p.drawRect(QRectF(8, 50, 4, 28));
    p.setPen(outline(3));
    p.setBrush(c::kWhite);
    p.drawPath(hull);
    QPainterPath band;
    band.addRect(QRectF(0, 52, 100, 6));
    p.setPen(Qt::NoPen);
    p.setBrush(colour::kSea);
    p.drawPath(hull.intersected(band));
    p.setPen(outline(2.5));
    p.setBrush(kWindow);
    // The windscreen comes after the hull and its foot lies just below the deck line, so no gap
    // opens between the two.
    p.drawPath(polygon({{54, 43}, {62, 24}, {70, 42}}));
}

// ---- Cargo, ores and ammunition.

void mixedCargo(QPainter& p) {
    p.save();
    // The fish is laid out around the origin and then moved and turned, so the rotation is about
    // its own middle. The restore must come before the ore and the crate, which use plain box
    // coordinates.
    p.translate(42, 30);
    p.rotate(-28);
    p.setPen(outline(5));
    p.setBrush(colour::kSea);
    p.drawPath(glyph::fishPath(QPointF(0, 0), 62));
    p.restore();
    p.setPen(outline(5));
    p.setBrush(colour::kIron);
    p.drawPath(polygon({{62, 44}, {76, 30}, {92, 40}, {90, 56}, {66, 58}}));
    p.setBrush(c::kWoodLight);
    // The crate is painted last and covers the lower parts of the fish and the ore, which then
    // seem to stick out of it.
    p.drawRect(QRectF(12, 50, 76, 42));
    p.setPen(QPen(c::kWood, 4));
    p.drawLine(QPointF(14, 71), QPointF(86, 71));
}

// Three chunks of ore in the metal's colour, strong enough to read 16 high.
void ore(QPainter& p, const QColor& metal, const QString& symbol) {
    const QList<QPainterPath> chunks{polygon({{8, 62}, {22, 42}, {44, 46}, {50, 72}, {36, 88}, {14, 84}}),
                                     polygon({{50, 56}, {70, 40}, {92, 54}, {90, 82}, {62, 88}}),
                                     polygon({{26, 34}, {44, 12}, {68, 18}, {72, 44}, {50, 56}, {32, 50}})};
    for (const QPainterPath& chunk : chunks) {
        // Pen and brush are set again for each chunk because the facet leaves the pen off and a
        // lighter brush. The third chunk is drawn last and lies on top of the two lower ones. At
        // 16 pixels for 100 units a line of 5 is still 0.8 of a pixel wide.
        p.setPen(outline(5));
        p.setBrush(metal);
        p.drawPath(chunk);
        // One light facet on each.
        const QRectF b = chunk.boundingRect();
        p.setPen(Qt::NoPen);
        p.setBrush(metal.lighter(140));
        // The facet's corners are fractions of the chunk's bounds, so it follows a chunk that is
        // moved or reshaped. For the top chunk, 46 wide and 44 high from (26, 12), the first
        // corner falls at (39.8, 20.8).
        p.drawPath(polygon({b.topLeft() + QPointF(b.width() * 0.3, b.height() * 0.2),
                            b.topLeft() + QPointF(b.width() * 0.6, b.height() * 0.18),
                            b.topLeft() + QPointF(b.width() * 0.45, b.height() * 0.45)}));
    }
    if (!symbol.isEmpty()) caption(p, symbol, QPointF(48, 34), 24);
}

// Ingots stacked by the pack's grade: 1, 3 or 6 of them, the fewer the larger.
void ingots(QPainter& p, const QColor& metal, const QString& symbol, int count) {
    // The rows shrink by one ingot going up, so three rows hold 3 + 2 + 1 = 6 and two rows hold 2
    // + 1 = 3. Other counts fall back to the next lower pile: 4 is drawn as 3.
    const int rows = count >= 6 ? 3 : count >= 3 ? 2 : 1;
    // The factor sizes the ingots so that the bottom row fits the box: three at 30 wide with gaps
    // of 2 take 94, two at 40.5 take 83, and a single one takes 57.
    const double k = rows == 1 ? 1.9 : rows == 2 ? 1.35 : 1.0;
    const double w = 30 * k, h = 16 * k;
    for (int row = 0; row < rows; ++row) {
        const int inRow = rows - row;
        for (int i = 0; i < inRow; ++i) {
            // Dividing by 2.0 rather than 2 matters for rows of two: the offsets become -0.5 and
            // +0.5, so the pair straddles the middle. Integer division would push the row to one
            // side.
            const double x = 50 + (i - (inRow - 1) / 2.0) * (w + 2);
            const double y = 86 - row * (h + 1);
            p.setPen(outline(3));
            p.setBrush(metal);
            p.drawPath(polygon({{x - w / 2, y}, {x + w / 2, y}, {x + w / 2 - 5 * k, y - h}, {x - w / 2 + 5 * k, y - h}}));
            p.setPen(Qt::NoPen);
            p.setBrush(metal.lighter(135));
            p.drawRect(QRectF(x - w / 2 + 6 * k, y - h + 2 * k, w - 12 * k, 3 * k));
        }
    }
    // The label sits 14 above the top of the pile, so it moves with the height: at y = 21 over
    // three rows and at about 40.6 over a single ingot.
    caption(p, symbol, QPointF(50, 86 - rows * (h + 1) - 14), 28);
}

// One round standing on its base at (x, bottom), h tall.
void ammoRound(QPainter& p, bool armourPiercing, double x, double bottom, double h) {
    // Width, case and outline are fractions of the height, so the single round and the small ones
    // in a crate keep the same look. At h = 84 on a base at 92 the round is 28.6 wide and its case
    // starts at 45.8.
    const double w = h * 0.34, caseTop = bottom - h * 0.55;
    p.setPen(outline(h * 0.05));
    if (armourPiercing) {
        QPainterPath head;
        head.moveTo(x - w / 2, caseTop);
        // The second control point lies on the end point, and the two curves mirror each other,
        // which gives the head a sharp tip at exactly h above the base.
        head.cubicTo(x - w / 2, caseTop - h * 0.3, x, bottom - h, x, bottom - h);
        head.cubicTo(x, bottom - h, x + w / 2, caseTop - h * 0.3, x + w / 2, caseTop);
        head.closeSubpath();
        p.setBrush(kGunMetal);
        p.drawPath(head);
    } else {
        // Grape shot: three balls over the canister.
        p.setBrush(kGunMetal);
        // The offsets and radii are in units of the round's width. The upper ball comes last, in
        // front of the two below it, and reaches about 0.95 of the round's height, so both kinds
        // of round stand about equally tall.
        for (const QPointF d : {QPointF(-0.28, -0.6), QPointF(0.28, -0.6), QPointF(0, -0.84)})
            p.drawEllipse(QPointF(x + d.x() * w, caseTop + d.y() * w), w * 0.34, w * 0.34);
    }
    p.setBrush(kBrass);
    p.drawRect(QRectF(x - w / 2, caseTop, w, bottom - caseTop));
    p.setBrush(armourPiercing ? colour::kRed : colour::kGreen);
    // The collar sits at the top of the case, so its colour still tells the two kinds apart when a
    // crate hides the lower part of the round.
    p.drawRect(QRectF(x - w / 2, caseTop, w, h * 0.07));
}

void ammunition(QPainter& p, bool armourPiercing, int pack) {
    // Zero stands for a name without a pack size: one large round, without crate or number.
    if (pack == 0) {
        ammoRound(p, armourPiercing, 50, 92, 84);
        return;
    }
    const int rounds = pack >= 100 ? 5 : 3;
    // The rounds stand 15 apart but are 19.7 wide, so each overlaps the one before it. Five of
    // them reach from about 10 to 90, within the crate's 8 to 92. Their bases at 70 lie behind the
    // crate, which is drawn next and starts at 54.
    for (int i = 0; i < rounds; ++i) ammoRound(p, armourPiercing, 50 + (i - (rounds - 1) / 2.0) * 15, 70, 58);
    p.setPen(outline(3));
    p.setBrush(c::kWoodLight);
    p.drawRect(QRectF(8, 54, 84, 38));
    p.setPen(QPen(c::kWood, 3));
    p.drawLine(QPointF(10, 60), QPointF(90, 60));
    caption(p, QString::number(pack), QPointF(50, 76), 24);
}

// ---- Fishing gear.

void spool(QPainter& p, const QColor& line, bool broken) {
    p.setPen(outline(3));
    p.setBrush(c::kWallCream);
    p.drawEllipse(QPointF(46, 50), 38, 38);
    p.setBrush(line);
    p.drawEllipse(QPointF(46, 50), 29, 29);
    p.setPen(QPen(line.darker(130), 1.5));
    p.setBrush(Qt::NoBrush);
    for (double r : {14.0, 19.0, 24.0}) p.drawEllipse(QPointF(46, 50), r, r);
    p.setPen(outline(3));
    p.setBrush(c::kWallCream);
    p.drawEllipse(QPointF(46, 50), 9, 9);
    p.setBrush(c::kOutline);
    p.drawEllipse(QPointF(46, 50), 3.5, 3.5);
    // The loose end: running off, or snapped in a tangle.
    QPainterPath end;
    // The end starts at the rim of the wound line: (72, 36) is about 29.5 from the spool's centre
    // and the winding has radius 29.
    end.moveTo(72, 36);
    if (broken) {
        end.cubicTo(96, 30, 70, 60, 92, 64);
        end.lineTo(86, 70);
        end.lineTo(96, 74);
    } else {
        end.quadTo(94, 40, 94, 90);
    }
    p.setPen(QPen(line.darker(115), 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // A painter fills an open path as if it were closed, so the brush has to be off here or the
    // loose end would become a solid patch.
    p.setBrush(Qt::NoBrush);
    p.drawPath(end);
}

void rod(QPainter& p, const QColor& shaft, bool broken) {
    // The shaft is stroked twice along the same points, dark at 8 and then coloured at 4.5, which
    // leaves a rim of 1.75 on each side. The rod's grip below is built the same way.
    auto section = [&](QPointF a, QPointF b) {
        p.setPen(QPen(c::kOutline, 8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(a, b);
        p.setPen(QPen(shaft, 4.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(a, b);
    };
    if (broken) {
        section(QPointF(12, 90), QPointF(52, 50));
        section(QPointF(62, 52), QPointF(92, 12));
        p.setPen(outline(2));
        p.setBrush(Qt::white);
        p.drawPath(polygon({{50, 48}, {56, 46}, {54, 52}}));
    } else {
        section(QPointF(12, 90), QPointF(92, 10));
        p.setPen(outline(2));
        p.setBrush(Qt::NoBrush);
        // Here t is the fraction of the way from butt to tip, and the shift of 3 in x and y moves
        // the ring off the shaft to its lower side. For t = 0.55 the point (56, 46) becomes (59,
        // 49).
        for (double t : {0.55, 0.72, 0.88}) p.drawEllipse(QPointF(12 + 80 * t + 3, 90 - 80 * t + 3), 2.5, 2.5);
    }
    // Cork grip and reel.
    p.setPen(QPen(c::kOutline, 11, Qt::SolidLine, Qt::RoundCap));
    // Both the whole rod and the lower half of a broken one run along the same line from (12, 90),
    // so one grip and one reel fit either case. They come after the shaft to cover it.
    p.drawLine(QPointF(14, 88), QPointF(28, 74));
    p.setPen(QPen(c::kWoodLight, 7.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(14, 88), QPointF(28, 74));
    p.setPen(outline(2.5));
    p.setBrush(kGunMetal);
    p.drawEllipse(QPointF(40, 70), 9, 9);
    p.setBrush(c::kSmoke);
    p.drawEllipse(QPointF(40, 70), 3, 3);
}

// ---- Ship parts: one template per family, the level as studs.

void cannonPart(QPainter& p, int level) {
    p.save();
    p.translate(44, 46);
    // With y pointing down, a negative angle turns anticlockwise and lifts the muzzle on the
    // right. The carriage is drawn after the restore so that it stays level.
    p.rotate(-16);
    p.setPen(outline(3));
    p.setBrush(kGunMetal);
    p.drawRoundedRect(QRectF(-34, -11, 76, 22), 10, 10);
    p.drawRoundedRect(QRectF(38, -14, 9, 28), 3, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 70));
    p.drawRoundedRect(QRectF(-28, -7, 62, 5), 2.5, 2.5);
    p.restore();
    p.setPen(outline(3));
    p.setBrush(c::kWood);
    p.drawPath(polygon({{16, 72}, {64, 72}, {56, 54}, {24, 54}}));
    p.setBrush(c::kWoodLight);
    for (double x : {28.0, 54.0}) p.drawEllipse(QPointF(x, 70), 10, 10);
    p.setBrush(c::kOutline);
    for (double x : {28.0, 54.0}) p.drawEllipse(QPointF(x, 70), 3, 3);
    // The plate under the studs starts at y = 82. The wheels end at 80, and the other parts with
    // studs also keep their art above that edge.
    studs(p, level);
}

void hullPlate(QPainter& p, int level) {
    QPainterPath plate;
    plate.moveTo(20, 8);
    plate.lineTo(80, 8);
    plate.lineTo(80, 44);
    plate.quadTo(80, 66, 50, 78);
    plate.quadTo(20, 66, 20, 44);
    plate.closeSubpath();
    p.setPen(outline(3.5));
    // A factor of 100 leaves the colour as it is, and each level adds 6 percent: level 5 gives
    // 130. The plate thus brightens along with its row of studs.
    p.setBrush(c::kSteel.lighter(100 + 6 * level));
    p.drawPath(plate);
    QPainterPath sheen;
    sheen.addRect(QRectF(20, 8, 22, 70));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 55));
    // The intersection keeps the strip of light inside the plate's rounded lower edge.
    p.drawPath(plate.intersected(sheen));
    p.setBrush(c::kOutline);
    for (const QPointF r : {QPointF(27, 15), QPointF(73, 15), QPointF(27, 44), QPointF(73, 44), QPointF(50, 68)})
        p.drawEllipse(r, 2.6, 2.6);
    studs(p, level);
}

void expansionPlate(QPainter& p, int level) {
    p.setPen(outline(3.5));
    p.setBrush(colour::kCopper);
    p.drawRoundedRect(QRectF(20, 8, 60, 66), 6, 6);
    // Four arrows pushing outwards: more room in the hold.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    for (int i = 0; i < 4; ++i) {
        p.save();
        p.translate(50, 41);
        // The arrow is defined pointing straight up from the centre, so 45 degrees plus quarter
        // turns aim it at the four corners. The save and restore in each pass keep the turns from
        // adding up.
        p.rotate(45 + 90 * i);
        p.drawPath(polygon({{0, -26}, {-8, -15}, {-3, -15}, {-3, -6}, {3, -6}, {3, -15}, {8, -15}}));
        p.restore();
    }
    studs(p, level);
}

void engine(QPainter& p, int level) {
    p.setPen(outline(3));
    p.setBrush(c::kSteel);
    // The cylinders reach down to 34 and the block painted next starts at 30, so their rounded
    // feet disappear behind it.
    for (int i = 0; i < 3; ++i) p.drawRoundedRect(QRectF(30 + i * 15, 12, 12, 22), 3, 3);
    p.setBrush(kGunMetal);
    p.drawRoundedRect(QRectF(22, 30, 58, 42), 5, 5);
    p.setBrush(colour::kRed);
    p.drawRoundedRect(QRectF(26, 36, 50, 8), 3, 3);
    // Flywheel and exhaust.
    p.setBrush(c::kSteel.lighter(125));
    p.drawEllipse(QPointF(18, 54), 12, 12);
    p.setBrush(c::kOutline);
    p.drawEllipse(QPointF(18, 54), 3.5, 3.5);
    p.setBrush(c::kSteel);
    p.drawRoundedRect(QRectF(80, 20, 8, 40), 3, 3);
    studs(p, level);
}

void warehouseCrate(QPainter& p, int level) {
    p.setPen(outline(3.5));
    p.setBrush(c::kWoodLight);
    p.drawRect(QRectF(18, 14, 64, 60));
    p.setPen(QPen(c::kWood, 3));
    for (double y : {29.0, 44.0, 59.0}) p.drawLine(QPointF(20, y), QPointF(80, y));
    p.drawLine(QPointF(20, 16), QPointF(80, 72));
    p.setPen(outline(2.5));
    p.setBrush(colour::kGreen);
    p.drawEllipse(QPointF(74, 18), 13, 13);
    // The glyph's box has the same centre as the green disc, (74, 18). The two have to move
    // together.
    glyphIn(p, QRectF(64, 8, 20, 20), glyph::plus);
    studs(p, level);
}

void radar(QPainter& p, bool ships) {
    p.setPen(outline(4));
    p.setBrush(QColor(0x0E, 0x4D, 0x3A));
    p.drawEllipse(QPointF(50, 50), 40, 40);
    p.setPen(QPen(QColor(0x6F, 0xE3, 0x9A, 150), 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(50, 50), 24, 24);
    QPainterPath sweep;
    // Starting at the centre makes the closed path a wedge rather than a segment. arcTo counts in
    // whole degrees, anticlockwise from the right, so the beam covers 20 to 90 degrees. Its radius
    // of 38 stays inside the screen's 40.
    sweep.moveTo(50, 50);
    sweep.arcTo(QRectF(12, 12, 76, 76), 20, 70);
    sweep.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x6F, 0xE3, 0x9A, 120));
    p.drawPath(sweep);
    // The blip: a fish or a ship.
    glyphIn(p, QRectF(26, 40, 40, 40), ships ? glyph::ship : glyph::fish);
}

void toolbox(QPainter& p) {
    p.setPen(outline(3.5));
    p.setBrush(Qt::NoBrush);
    // The handle goes first, without a fill, and the box hides its lower part.
    p.drawRoundedRect(QRectF(36, 16, 28, 20), 6, 6);
    p.setBrush(colour::kRed);
    p.drawRoundedRect(QRectF(12, 30, 76, 56), 5, 5);
    p.setBrush(colour::kRed.darker(120));
    p.drawRect(QRectF(12, 44, 76, 6));
    glyphIn(p, QRectF(32, 48, 36, 36), glyph::wrench);
}

void coin(QPainter& p, const QColor& fill, const Glyph& g) {
    p.setPen(outline(3.5));
    p.setBrush(fill.darker(115));
    p.drawEllipse(QPointF(50, 50), 42, 42);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(QPointF(50, 50), 34, 34);
    p.setBrush(QColor(255, 255, 255, 60));
    // The translucent highlight lies under the glyph, so the sign itself stays plain white.
    p.drawEllipse(QRectF(28, 20, 44, 22));
    glyphIn(p, QRectF(26, 26, 48, 48), g);
}

void stockCertificate(QPainter& p) {
    p.setPen(outline(3));
    p.setBrush(c::kWallCream);
    p.drawRect(QRectF(10, 18, 80, 64));
    p.setPen(QPen(colour::kGreen, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(16, 24, 68, 52));
    p.setPen(QPen(colour::kGreen, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(22, 64), QPointF(38, 50), QPointF(50, 56), QPointF(74, 32)}));
    p.setPen(outline(2.5));
    p.setBrush(colour::kRed);
    p.drawEllipse(QPointF(74, 70), 10, 10);
}

// The stock page's header: a sheaf of share certificates, the front one the
// game stock's.
void shareSheaf(QPainter& p) {
    p.setPen(outline(3));
    // The loop goes from back to front and stops before 0, the place of the front sheet. Each step
    // back moves the sheet by (6, -8) and darkens it by 8 more.
    for (int i = 2; i > 0; --i) {
        p.setBrush(c::kWallCream.darker(100 + i * 8));
        p.drawRect(QRectF(4 + i * 6, 26 - i * 8, 80, 64));
    }
    p.save();
    // The certificate draws its paper at (10, 18). This shift brings it to (4, 26), the position
    // the loop above would give for i = 0, so the three sheets are evenly staggered.
    p.translate(-6, 8);
    stockCertificate(p);
    p.restore();
}

// ---- Facilities: one footprint and ground line per kind; each level adds.

void ground(QPainter& p, const QColor& fill) {
    p.setPen(outline(2));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(3, 86, 94, 10), 5, 5);
}

// Level 1 is the hill with its entrance, and each threshold adds to what lower levels already
// show. The blocks stand in painting order, not in level order. There are no studs here and the
// highest test is for 7, so a level above that gives the same picture as 7.
void mineFacility(QPainter& p, int level) {
    ground(p, kEarth);
    QPainterPath hill;
    hill.moveTo(4, 88);
    hill.quadTo(8, 30, 28, 26);
    hill.quadTo(46, 22, 52, 48);
    hill.lineTo(54, 88);
    hill.closeSubpath();
    p.setPen(outline(2.5));
    p.setBrush(c::kRockLight);
    p.drawPath(hill);
    p.setBrush(c::kRockDark);
    p.drawEllipse(QPointF(16, 50), 4, 5);
    p.drawEllipse(QPointF(40, 38), 3, 4);
    QPainterPath arch;
    arch.moveTo(18, 88);
    arch.lineTo(18, 66);
    arch.quadTo(28, 50, 38, 66);
    arch.lineTo(38, 88);
    arch.closeSubpath();
    p.setBrush(c::kWood);
    p.drawPath(arch);
    p.setBrush(c::kOutline);
    // The dark opening is an ellipse that reaches below the ground, cut off by the arch. What
    // remains visible of the arch around it is the timber frame, 4 units wide at its narrowest on
    // each side.
    p.drawPath(arch.intersected([] {
        QPainterPath inner;
        inner.addEllipse(QRectF(22, 62, 12, 40));
        return inner;
    }()));
    p.setPen(QPen(c::kOutline, 1.8));
    p.drawLine(QPointF(14, 86), QPointF(96, 86));
    // The wheel sets its own pen and brush and leaves them set, so code that draws after a call
    // has to choose its own again.
    auto wheel = [&](QPointF at, double r) {
        p.setPen(outline(2));
        p.setBrush(colour::kAmber);
        p.drawEllipse(at, r, r);
        p.drawLine(at - QPointF(r, 0), at + QPointF(r, 0));
        p.drawLine(at - QPointF(0, r), at + QPointF(0, r));
    };
    if (level >= 2) {  // a winding wheel over the shaft
        p.setPen(QPen(c::kWood, 3));
        p.drawLine(QPointF(28, 26), QPointF(28, 16));
        wheel(QPointF(28, 14), 6);
    }
    if (level >= 4) {  // the headframe
        p.setPen(outline(2));
        p.setBrush(c::kSteel);
        p.drawPath(polygon({{56, 88}, {62, 20}, {68, 20}, {74, 88}, {70, 88}, {65, 30}, {60, 88}}));
        p.setPen(QPen(c::kSteel.darker(130), 1.5));
        // The braces widen with the legs. At y = 40 one runs from 60.4 to 69.6. The factor 0.08 is
        // a little under the legs' own slope of 6 in 68, which keeps the ends from poking out.
        for (double y : {40.0, 56.0, 72.0}) p.drawLine(QPointF(62 - (y - 20) * 0.08, y), QPointF(68 + (y - 20) * 0.08, y));
        wheel(QPointF(65, 18), 8);
    }
    if (level >= 5) {  // a second wheel and the cable between them
        wheel(QPointF(65, 36), 5);
        p.setPen(QPen(c::kOutline, 1.2));
        // The cable's ends meet the rims of the wheels from levels 2 and 4. Both are present here
        // because the thresholds build on each other.
        p.drawLine(QPointF(34, 12), QPointF(58, 16));
    }
    if (level >= 6) {  // the engine house
        p.setPen(outline(2));
        p.setBrush(c::kBrick);
        // The chimney is drawn first so that the roof covers its foot.
        p.drawRect(QRectF(86, 48, 6, 16));
        p.setBrush(c::kWallCream);
        p.drawRect(QRectF(76, 60, 20, 26));
        p.setBrush(c::kRoofRed);
        p.drawPath(polygon({{74, 61}, {86, 50}, {98, 61}}));
        p.setBrush(level >= 7 ? colour::kAmber : kWindow);
        p.drawRect(QRectF(82, 68, 8, 7));
    }
    if (level >= 7) {  // a cabin and a pennant on the headframe
        p.setPen(outline(2));
        p.setBrush(c::kWallCream);
        p.drawRect(QRectF(58, 4, 14, 8));
        p.setBrush(colour::kRed);
        p.drawPath(polygon({{71, 0}, {82, 3}, {71, 6}}));
    }
    if (level >= 3) {  // an ore cart on the rails
        p.setPen(outline(2));
        p.setBrush(colour::kIron.lighter(115));
        for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(40 + i * 5, 67), 3.5, 3.5);
        p.setBrush(c::kSteel);
        p.drawRect(QRectF(36, 69, 18, 12));
        p.setBrush(c::kOutline);
        // Wheels of radius 3 centred at 83 touch the rail, which lies at y = 86.
        p.drawEllipse(QPointF(40, 83), 3, 3);
        p.drawEllipse(QPointF(50, 83), 3, 3);
    }
}

void factoryFacility(QPainter& p, int level) {
    ground(p, kPavement);
    // Odd levels add a floor and even ones a chimney, so neighbouring levels differ by one
    // feature: level 3 has two floors and two chimneys, level 4 two floors and three chimneys.
    const int floors = (level + 1) / 2, chimneys = level / 2 + 1;
    const double floorHeight = 15, top = 86 - floorHeight * floors;
    // Chimneys: first beside the hall, then behind its roof.
    const double xs[] = {78, 88, 22, 40};
    for (int i = chimneys - 1; i >= 0; --i) {
        // The first two chimneys stand on the ground and grow with the hall, ending 24 and 18
        // above its top line. At level 3 that line is at 56, so the first is 54 high. Later ones
        // are 22 high and start at the top line. The modulo keeps the index within the four
        // places, which repeat after that.
        const double x = xs[i % 4], h = i < 2 ? 86 - top + 24 - i * 6 : 22;
        const double bottom = i < 2 ? 86 : top;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xD8, 0xDC, 0xE0, 200));
        p.drawEllipse(QPointF(x + 6, bottom - h - 6), 5, 4);
        p.setPen(outline(2));
        p.setBrush(c::kBrick);
        p.drawRect(QRectF(x - 4, bottom - h, 8, h));
        p.setBrush(c::kBrick.lighter(120));
        p.drawRect(QRectF(x - 5, bottom - h, 10, 3));
    }
    // The hall, floor on floor, with a saw-tooth roof.
    QPainterPath hall;
    hall.moveTo(8, 86);
    hall.lineTo(8, top);
    // Each tooth climbs 9 over a width of 21.3 and then drops straight down. The hall is painted
    // after the chimneys, so its teeth hide the feet of those on the roof.
    for (int i = 0; i < 3; ++i) hall.lineTo(8 + 21.3 * (i + 1), top - 9), hall.lineTo(8 + 21.3 * (i + 1), top);
    hall.lineTo(72, 86);
    hall.closeSubpath();
    p.setPen(outline(2));
    p.setBrush(c::kSteel);
    p.drawPath(hall);
    p.setBrush(c::kWallCream);
    // The middle window of the ground floor is left out because the door goes there.
    for (int f = 0; f < floors; ++f)
        for (int i = 0; i < 3; ++i)
            if (!(f == 0 && i == 1)) p.drawRect(QRectF(14 + i * 19.5, 86 - floorHeight * (f + 1) + 4, 10, 7));
    p.setBrush(c::kOutline);
    p.drawRect(QRectF(33, 76, 14, 10));
}

void researchFacility(QPainter& p, int level) {
    ground(p, kPavement);
    // As in the factory, levels add by turns: odd ones a dome, even ones an antenna. The building
    // also grows by 4 with each level, from 30 high at level 1.
    const int domes = (level + 1) / 2, antennas = level / 2;
    const double top = 86 - (26 + 4 * level);
    // Up to two domes keep the full width of 26. Three shrink to 25.3 each, and with gaps of 2
    // they fill exactly the 80 units of the building.
    const double dome = std::min(26.0, 76.0 / domes);
    // Antennas stand between and beside the domes.
    for (int i = 0; i < antennas; ++i) {
        // A single antenna goes to the right-hand end. Treating it apart also avoids dividing by
        // antennas - 1, which would be zero. Two stand at 14 and 86, three at 14, 50 and 86.
        const double x = antennas == 1 ? 86 : 14 + 72.0 * i / (antennas - 1);
        p.setPen(outline(2));
        p.drawLine(QPointF(x, top), QPointF(x, top - 22));
        p.drawLine(QPointF(x - 4, top - 14), QPointF(x + 4, top - 14));
        p.setBrush(colour::kRed);
        p.drawEllipse(QPointF(x, top - 23), 2.8, 2.8);
    }
    for (int i = 0; i < domes; ++i) {
        const double cx = 50 + (i - (domes - 1) / 2.0) * (dome + 2);
        p.setPen(outline(2));
        p.setBrush(c::kSteel.lighter(130));
        // drawChord counts in sixteenths of a degree, unlike arcTo in the radar's beam, so 180 *
        // 16 is the upper half of the circle.
        p.drawChord(QRectF(cx - dome / 2, top - dome / 2, dome, dome), 0, 180 * 16);
        p.setBrush(c::kOutline);
        p.drawRect(QRectF(cx - dome * 0.07, top - dome * 0.45, dome * 0.14, dome * 0.45));
    }
    p.setPen(outline(2));
    p.setBrush(c::kWallCream);
    p.drawRect(QRectF(10, top, 80, 86 - top));
    p.setBrush(colour::kSea);
    // A row is drawn while it fits above the ground with some room to spare. The right-hand side
    // comes to 14 + 4 * level, so the second row, which needs more than 30, first appears at level
    // 5 and the third at level 9.
    for (int row = 0; row * 16 + 14 < 86 - top - 12; ++row)
        for (double x : {16.0, 72.0}) p.drawRect(QRectF(x, top + 6 + row * 16, 12, 9));
    p.setBrush(c::kOutline);
    p.drawRect(QRectF(43, 74, 14, 12));
    // The transform is written out because glyphIn would paint the flask white, which would hardly
    // show on the cream wall.
    p.save();
    p.translate(40, 56);
    p.scale(0.2, 0.2);
    p.setPen(Qt::NoPen);
    p.setBrush(colour::kTeal);
    glyph::flask(p);
    p.restore();
}

// ---- The table.

QColor metalOfSymbol(const QString& symbol) {
    if (symbol == "al") return colour::kAluminium;
    if (symbol == "cu") return colour::kCopper;
    if (symbol == "ti") return colour::kTitanium;
    // Iron is the fallback and also serves "fe", which has no test of its own.
    return colour::kIron;
}

// Turns the code into the chemical spelling, as in "cu" to "Cu".
QString symbolOf(const QString& code) { return code.left(1).toUpper() + code.mid(1, 1); }

// A line's colour by its code; a new line gets one from its hash.
QColor lineColour(const QString& name) {
    static const QHash<QString, QColor> known{{"copolymer-line", colour::kGreen},
                                              {"fluorocarbon-line", QColor(0x7F, 0xC8, 0xEA)},
                                              {"braid-line", colour::kOrange},
                                              {"broken-line", QColor(0x9A, 0x9A, 0x9A)}};
    // The modulo keeps the hue within 0 to 359. Saturation and value are fixed, so generated
    // colours differ in hue alone and are equally strong.
    return known.value(name, QColor::fromHsv(int(stableHash(name) % 360), 150, 210));
}

// The family drawing of a levelled part, by the family's name.
std::optional<std::function<void(QPainter&, int)>> partFamily(const QString& family) {
    // A family may be listed under two names that share one drawing. An entry here is enough to
    // give a new family both its part picture and its research blueprint.
    static const QHash<QString, std::function<void(QPainter&, int)>> families{
        {"cannon", cannonPart},       {"hull-plate", hullPlate},
        {"expansion-plate", expansionPlate}, {"exp-plate", expansionPlate},
        {"vehicle-engine", engine},   {"engine", engine},
        {"inventory-expansion", warehouseCrate},
    };
    if (auto it = families.find(family); it != families.end()) return *it;
    return std::nullopt;
}

// The art in blueprint ink: dark outlines turn to white lines, light fills to
// a faint wash.
QImage blueprintInk(QImage image) {
    // In this format the colour channels are not multiplied by alpha, so the brightness below is
    // the true one and white can be written with a lower alpha. It also makes each pixel 32 bits,
    // which the cast to QRgb relies on.
    image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = line[x];
            const double lum = (qRed(px) * 0.299 + qGreen(px) * 0.587 + qBlue(px) * 0.114) / 255;
            // Brightness becomes transparency: opaque black stays at alpha 255, opaque white drops
            // to 127, and clear pixels stay clear. The factor of 0.5 sets how strongly light fills
            // still show on the blue.
            line[x] = qRgba(255, 255, 255, int(qAlpha(px) * (1 - lum * 0.5)));
        }
    }
    return image;
}

// A research item: the family's picture on a blueprint sheet.
QImage blueprint(QSize size, const Glyph& art, bool inInk) {
    QImage sheet = drawScaled(size, [](QPainter& p) {
        p.setPen(outline(3));
        p.setBrush(kBlueprint);
        p.drawRoundedRect(QRectF(5, 5, 90, 90), 4, 4);
        p.setPen(QPen(QColor(255, 255, 255, 60), 1));
        for (int i = 1; i < 9; ++i) {
            p.drawLine(QPointF(5 + i * 10, 7), QPointF(5 + i * 10, 93));
            p.drawLine(QPointF(7, 5 + i * 10), QPointF(93, 5 + i * 10));
        }
        p.setPen(outline(2));
        p.setBrush(kBlueprint.lighter(140));
        p.drawPath(polygon({{80, 5}, {95, 5}, {95, 20}}));
    });
    const QImage drawn = drawScaled(size, art);
    QPainter p(&sheet);
    prepare(p);
    // The art is drawn at full size and then shrunk to the middle 76 percent, which leaves a
    // margin of 12 percent on each side. Its outlines become thinner in the same proportion.
    const QRectF inner(size.width() * 0.12, size.height() * 0.12, size.width() * 0.76, size.height() * 0.76);
    p.drawImage(inner, inInk ? blueprintInk(drawn) : drawn);
    return sheet;
}

}  // namespace

// Turns a catalogue name into its picture. The patterns are tried first, then the table of single
// names, and last the general rule for tokens. A name that nothing matches gives nullopt, so the
// caller can tell it from a drawn picture.
std::optional<QImage> drawConstruct(const QString& name, QSize size) {
    // "res-engine-lvl-3" splits into the research prefix, the family "engine" and level 3. In
    // "research-centre-lvl-2" the prefix does not match, since an "e" follows "res" where the
    // hyphen should be, so the whole "research-centre" is the family.
    static const QRegularExpression levelled("^(res-)?([a-z-]+?)-lvl-(\\d+)$");
    if (const QRegularExpressionMatch m = levelled.match(name); m.hasMatch()) {
        const bool research = m.hasCaptured(1);
        const QString family = m.captured(2);
        const int level = m.captured(3).toInt();
        // Facilities are drawn only without the prefix. With it their family goes on to
        // partFamily, which does not list them, and the result is nullopt.
        if (!research) {
            if (family == "mine") return drawScaled(size, [level](QPainter& p) { mineFacility(p, level); });
            if (family == "factory") return drawScaled(size, [level](QPainter& p) { factoryFacility(p, level); });
            if (family == "research-centre")
                return drawScaled(size, [level](QPainter& p) { researchFacility(p, level); });
        }
        const auto part = partFamily(family);
        // A levelled name of an unknown family ends here and does not reach the rules further
        // down.
        if (!part) return std::nullopt;
        const Glyph art = [part, level](QPainter& p) { (*part)(p, level); };
        return research ? blueprint(size, art, true) : drawScaled(size, art);
    }
    static const QRegularExpression ammo("^(armor-piercing|anti-infantry)-ammo(?:-(\\d+))?$");
    if (const QRegularExpressionMatch m = ammo.match(name); m.hasMatch()) {
        const bool ap = m.captured(1) == "armor-piercing";
        // Without a number the group is empty and toInt gives 0, which ammunition takes as the
        // single round. "anti-infantry-ammo-100" gives a crate with five rounds.
        const int pack = m.captured(2).toInt();
        return drawScaled(size, [ap, pack](QPainter& p) { ammunition(p, ap, pack); });
    }
    static const QRegularExpression metal("^(al|cu|fe|ti)(?:_(\\d+))?$");
    if (const QRegularExpressionMatch m = metal.match(name); m.hasMatch()) {
        const QColor fill = metalOfSymbol(m.captured(1));
        const QString symbol = symbolOf(m.captured(1));
        const int grade = m.captured(2).toInt();
        // The plain ore is also the 16-high cargo sign: no letters on it.
        if (grade == 0) return drawScaled(size, [fill](QPainter& p) { ore(p, fill, {}); });
        // The grade chooses the pile and is not written on it: "cu_250" shows three ingots marked
        // "Cu", and a grade below 250 shows one large ingot.
        const int count = grade >= 500 ? 6 : grade >= 250 ? 3 : 1;
        return drawScaled(size, [fill, symbol, count](QPainter& p) { ingots(p, fill, symbol, count); });
    }
    if (name.endsWith("-line")) {
        // Any name with this ending gets a spool, since lineColour has an answer for unknown names
        // too.
        const QColor line = lineColour(name);
        const bool broken = name.startsWith("broken-");
        return drawScaled(size, [line, broken](QPainter& p) { spool(p, line, broken); });
    }
    if (name.endsWith("-rod")) {
        const bool broken = name.startsWith("broken-");
        // Whole rods share one shaft colour whatever their name. Only the broken one differs.
        const QColor shaft = broken ? c::kWoodLight : colour::kTitanium.lighter(130);
        return drawScaled(size, [shaft, broken](QPainter& p) { rod(p, shaft, broken); });
    }
    // These two names carry no level, so the pattern at the top does not catch them. They keep
    // their own colours on the sheet: in ink the filled screen would turn into a pale disc.
    if (name == "res-fish-radar" || name == "res-ship-radar") {
        const bool ships = name == "res-ship-radar";
        return blueprint(size, [ships](QPainter& p) { radar(p, ships); }, false);
    }
    // Exact names, looked up before the general token rule below. That order lets the listed
    // tokens keep their own colour and glyph instead of a hashed colour and a star.
    static const QHash<QString, Glyph> singles{
        {"13-fishing-boat", [](QPainter& p) { cardBoat(p, false); }},
        {"13-pirate-boat", [](QPainter& p) { cardBoat(p, true); }},
        {"fishing-boat", [](QPainter& p) { sideBoat(p, false); }},
        {"boat", rowingBoat},
        {"motor-boat", motorBoat},
        {"mixed-cargo", mixedCargo},
        {"vehicle-repair-item", toolbox},
        {"game-stock", stockCertificate},
        {"08-share", shareSheaf},
        {"golden-fish", [](QPainter& p) { coin(p, QColor(0xE0, 0xA0, 0x20), glyph::fish); }},
        {"silver-fish", [](QPainter& p) { coin(p, QColor(0x94, 0xA0, 0xAE), glyph::fish); }},
        {"generic-fish-token", [](QPainter& p) { coin(p, colour::kTeal, glyph::fish); }},
        {"sponsor-reef-token", [](QPainter& p) { coin(p, colour::kOrange, glyph::waves); }},
        {"sponsor-harbour-token", [](QPainter& p) { coin(p, QColor(0x1E, 0x4E, 0x8C), glyph::anchor); }},
    };
    if (auto it = singles.find(name); it != singles.end()) return drawScaled(size, *it);
    // Any other token: the coin in a colour of its own.
    if (name.endsWith("-token")) {
        const QColor fill = QColor::fromHsv(int(stableHash(name) % 360), 170, 190);
        return drawScaled(size, [fill](QPainter& p) { coin(p, fill, glyph::star); });
    }
    return std::nullopt;
}

}  // namespace tlk::assetgen
