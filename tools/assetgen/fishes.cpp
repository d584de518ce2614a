// The catch: one fish template, facing right, whose body, fins, pattern and
// colours follow the tier and a hash of the code, so every fish differs from
// every other and a new fish draws itself; and the junk and the mermaid, which
// are drawn each on its own. Bold outlines: they are shown from 16 pixels high.
#include "glyphs.h"
#include "style.h"
#include "world_art.h"
#include "world_pictures.h"

#include <QHash>

#include <cmath>

namespace tlk::assetgen {
namespace {

const QColor kRust(0x9A, 0x5A, 0x3A);
const QColor kRustDark(0x6A, 0x4E, 0x44);
const QColor kLeather(0x7A, 0x4E, 0x2C);

// Numbers from 0 to 1 that follow from the code alone.
class Dice {
public:
    // The lowest bit is forced on because the shifts and xors in next() would leave a state of 0
    // at 0 for good, and the same number would come out each time.
    explicit Dice(const QString& code) : state_(stableHash(code) | 1u) {}
    double next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        // The result stops at 0.99999, and callers rely on it staying below 1: int(next() * 3) can
        // be 0, 1 or 2, but not 3.
        return (state_ % 100000) / 100000.0;
    }

private:
    quint32 state_;
};

// The tier's colour family: silver-green, olive, river blue, coral, violet,
// deep teal, gold.
QColor tierColour(int tier, Dice& dice) {
    struct Hsv {
        int h, s, v;
    };
    static const Hsv tiers[] = {{90, 70, 190}, {48, 130, 175}, {205, 150, 205}, {8, 170, 228},
                                {272, 120, 205}, {176, 175, 175}, {44, 205, 238}};
    // A tier outside 1 to 7 has no row in the table, so its hue comes from the dice, which costs
    // one draw more.
    const Hsv base = tier >= 1 && tier <= 7 ? tiers[tier - 1] : Hsv{int(dice.next() * 360), 150, 200};
    // The hue shifts by up to 18 degrees either way. Adding 360 keeps the remainder from going
    // negative: coral at 8 shifted by -18 gives 350, not -10.
    const int hue = (base.h + int((dice.next() - 0.5) * 36) + 360) % 360;
    return QColor::fromHsv(hue, std::clamp(base.s + int((dice.next() - 0.5) * 60), 40, 255),
                           std::clamp(base.v + int((dice.next() - 0.5) * 40), 90, 250));
}

// The fins and the body are worked out first and then painted from back to front: fins, body,
// belly and pattern, outline, face. The traits take their numbers from one Dice in turn, so a draw
// added, removed or moved changes the later traits of existing fish.
void fish(QPainter& p, const QString& code, int tier) {
    Dice dice(code);
    const QColor body = tierColour(tier, dice);
    // Adding 336 and taking the remainder is a turn back by 24 degrees, so the fins lie 24 degrees
    // to one side or the other of the body's hue.
    const QColor fin = QColor::fromHsv((body.hsvHue() + (dice.next() < 0.5 ? 24 : 336)) % 360,
                                       std::min(255, body.hsvSaturation() + 40), body.value() * 0.8);
    // With the nose at 94 and a length of 60 to 74, the tail's root xt falls between 20 and 34,
    // which leaves room for a tail fin about 19 units long.
    const double xn = 94, bodyLen = 60 + dice.next() * 14, xt = xn - bodyLen;
    const double hh = 9 + dice.next() * 15, cy = 52, noseDrop = dice.next() * 5;
    // Pattern 0 has no branch below and leaves the fish with only its pale belly.
    const int tail = int(dice.next() * 3), pattern = int(dice.next() * 4);
    const double dorsal = 6 + dice.next() * 12;
    QPainterPath shape;
    shape.moveTo(xt, cy);
    // A cubic curve stays short of its control points: with both near 1.3 hh, the back rises only
    // about hh above the centre line.
    shape.cubicTo(xt + bodyLen * 0.25, cy - hh * 1.3, xn - bodyLen * 0.3, cy - hh * 1.25, xn, cy + noseDrop);
    shape.cubicTo(xn - bodyLen * 0.25, cy + hh * 1.2, xt + bodyLen * 0.3, cy + hh * 1.1, xt, cy);
    shape.closeSubpath();
    const double th = hh * 0.9 + 6;  // the tail's half height
    QPainterPath tailFin;
    if (tail == 0) {  // forked
        tailFin = polygon({{xt + 4, cy}, {xt - 18, cy - th}, {xt - 10, cy}, {xt - 18, cy + th}});
    } else if (tail == 1) {  // a round fan
        tailFin.moveTo(xt + 4, cy);
        tailFin.cubicTo(xt - 10, cy - th * 1.1, xt - 24, cy - th * 0.4, xt - 18, cy);
        tailFin.cubicTo(xt - 24, cy + th * 0.4, xt - 10, cy + th * 1.1, xt + 4, cy);
    } else {  // a crescent
        tailFin.moveTo(xt + 4, cy);
        tailFin.quadTo(xt - 8, cy - th * 0.5, xt - 16, cy - th * 1.05);
        tailFin.quadTo(xt - 10, cy, xt - 16, cy + th * 1.05);
        tailFin.quadTo(xt - 8, cy + th * 0.5, xt + 4, cy);
    }
    const double d0 = xt + bodyLen * 0.3, d1 = xt + bodyLen * 0.68;
    QPainterPath dorsalFin;
    dorsalFin.moveTo(d0, cy - hh * 0.95);
    if (tier >= 4 && dice.next() < 0.6) {  // spiny
        const int spines = 3 + int(dice.next() * 3);
        for (int i = 0; i < spines; ++i) {
            // Peaks stand in the middle of equal slots and notches at their ends: 4 spines peak at
            // 1/8, 3/8, 5/8 and 7/8 of the way, and the last notch lands on d1.
            const double x = d0 + (d1 - d0) * (i + 0.5) / spines;
            dorsalFin.lineTo(x, cy - hh * 1.05 - dorsal);
            dorsalFin.lineTo(x + (d1 - d0) / spines / 2, cy - hh * 1.05 - dorsal * 0.3);
        }
    } else {
        dorsalFin.quadTo(d0 + (d1 - d0) * 0.3, cy - hh - dorsal * 1.3, d1, cy - hh * 0.95);
    }
    // The fin is closed at 0.6 hh, below the line of the back. The body is painted later and hides
    // this base, so no gap shows between them.
    dorsalFin.lineTo(d1, cy - hh * 0.6);
    dorsalFin.lineTo(d0, cy - hh * 0.6);
    dorsalFin.closeSubpath();
    const double v = xt + bodyLen * (0.45 + dice.next() * 0.15), trail = tier >= 5 ? 16 : 8;
    const QPainterPath ventral = polygon({{v - 6, cy + hh * 0.7}, {v + 6, cy + hh * 0.8}, {v - 6, cy + hh * 0.85 + trail}});

    p.setPen(outline(3));
    p.setBrush(fin);
    p.drawPath(tailFin);
    p.drawPath(dorsalFin);
    p.drawPath(ventral);
    p.setBrush(body);
    p.drawPath(shape);
    // A pale belly, then the pattern, both kept inside the body.
    p.save();
    p.setClipPath(shape);
    p.setPen(Qt::NoPen);
    p.setBrush(body.lighter(135));
    // The ellipse starts just under the centre line and hangs below the body; the clip keeps only
    // the part inside.
    p.drawEllipse(QRectF(xt, cy + hh * 0.15, bodyLen, hh * 1.6));
    p.setBrush(fin.darker(115));
    if (pattern == 1) {
        const int bands = 3 + int(dice.next() * 3);
        // Bands are as tall as the canvas and the clip trims them to the body. With 4 bands they
        // start at 0.2, 0.3375, 0.475 and 0.6125 of its length, short of the gill at 0.74.
        for (int i = 0; i < bands; ++i) p.drawRect(QRectF(xt + bodyLen * (0.2 + 0.55 * i / bands), 0, 4.5, 100));
    } else if (pattern == 2) {
        const int spots = 5 + int(dice.next() * 5);
        for (int i = 0; i < spots; ++i)
            p.drawEllipse(QPointF(xt + bodyLen * (0.15 + dice.next() * 0.6), cy + (dice.next() - 0.6) * hh * 1.6),
                          2 + dice.next() * 2.5, 2 + dice.next() * 2.5);
    } else if (pattern == 3) {
        p.drawRect(QRectF(xt, cy - 2.5 - hh * 0.1, bodyLen, 5));
    }
    p.restore();
    // The belly and the pattern cover the inner half of the first outline, which lies astride the
    // edge, so the shape is stroked again without a fill.
    p.setPen(outline(3));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
    // Gill, pectoral fin, eye and mouth.
    const double head = xn - bodyLen * 0.26;
    p.setPen(outline(2));
    p.drawArc(QRectF(head - 6, cy - hh * 0.7, 12, hh * 1.4), -60 * 16, 120 * 16);
    p.setBrush(fin);
    p.drawPath(polygon({{head - 1, cy + hh * 0.15}, {head - 14, cy + hh * 0.05}, {head - 12, cy + hh * 0.55}}));
    p.setBrush(Qt::white);
    const QPointF eye(xn - bodyLen * 0.12, cy - hh * 0.3);
    p.drawEllipse(eye, 4.8, 4.8);
    p.setPen(Qt::NoPen);
    p.setBrush(c::kOutline);
    p.drawEllipse(eye + QPointF(1, 0), 2.4, 2.4);
    p.setPen(outline(2));
    p.drawLine(QPointF(xn - 1, cy + noseDrop), QPointF(xn - 7, cy + noseDrop + 2));
    // The rarest catches glitter.
    if (tier >= 6) {
        // Tier 6 gets one star, at (20, 16), and tier 7 a second one at (82, 20).
        const int sparkles = tier - 5;
        for (int i = 0; i < sparkles; ++i) {
            p.setPen(outline(1.5));
            p.setBrush(colour::kAmber);
            p.drawPath(glyph::starPath(QPointF(20 + i * 62, 16 + i * 4), 8, 0.42));
        }
    }
}

// Scatters half-transparent blotches over the path's bounding box and clips them to the path, so
// what falls in a gap vanishes. The code seeds the dice and fixes the places. The restore gives
// the caller back its pen, which rustyCannon needs for the outline of the muzzle.
void rustSpots(QPainter& p, const QPainterPath& on, const QString& code) {
    Dice dice(code);
    p.save();
    p.setClipPath(on);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xC0, 0x6A, 0x2E, 170));
    const QRectF b = on.boundingRect();
    for (int i = 0; i < 7; ++i)
        p.drawEllipse(QPointF(b.left() + dice.next() * b.width(), b.top() + dice.next() * b.height()), 3 + dice.next() * 4,
                      2 + dice.next() * 3);
    p.restore();
}

void oldShoe(QPainter& p) {
    QPainterPath boot;
    boot.moveTo(18, 22);
    boot.lineTo(44, 22);
    boot.lineTo(46, 52);
    boot.quadTo(82, 54, 90, 70);
    boot.lineTo(90, 78);
    boot.lineTo(14, 78);
    boot.closeSubpath();
    p.setPen(outline(3.5));
    p.setBrush(kLeather);
    p.drawPath(boot);
    p.setBrush(c::kOutline);
    p.drawRoundedRect(QRectF(10, 76, 82, 9), 4, 4);
    p.setPen(QPen(c::kWallCream, 2.5, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) p.drawLine(QPointF(44, 30 + i * 8), QPointF(56 + i * 4, 48 + i * 2));
    p.setPen(outline(2));
    p.setBrush(QColor(0x4E, 0x30, 0x1C));
    p.drawEllipse(QPointF(68, 66), 5, 3.5);  // a hole
}

void toilet(QPainter& p) {
    p.setPen(outline(3.5));
    p.setBrush(c::kWhite);
    p.drawRoundedRect(QRectF(16, 14, 26, 40), 4, 4);  // the tank
    QPainterPath bowl;
    bowl.moveTo(26, 50);
    bowl.lineTo(86, 50);
    bowl.quadTo(84, 72, 62, 74);
    bowl.lineTo(64, 88);
    bowl.lineTo(36, 88);
    bowl.lineTo(38, 72);
    bowl.quadTo(26, 66, 26, 50);
    bowl.closeSubpath();
    p.drawPath(bowl);
    p.setBrush(QColor(0xD6, 0xE4, 0xEA));
    p.drawRoundedRect(QRectF(24, 44, 64, 8), 4, 4);  // the seat
    p.setBrush(c::kSteel);
    p.drawRoundedRect(QRectF(38, 20, 10, 5), 2, 2);  // the handle
    // Weed caught on it.
    p.setPen(QPen(colour::kGreen, 3, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    QPainterPath weed;
    weed.moveTo(70, 74);
    weed.quadTo(76, 82, 70, 92);
    p.drawPath(weed);
}

void horseShoe(QPainter& p) {
    QPainterPath shoe;
    shoe.moveTo(20, 14);
    shoe.lineTo(36, 14);
    shoe.lineTo(36, 50);
    // The inner arc runs anticlockwise from (36, 50) under the centre to (64, 50); the outer one
    // below has a negative span and comes back clockwise from (80, 50) to (20, 50). Together they
    // close a band 16 units thick.
    shoe.arcTo(QRectF(36, 36, 28, 28), 180, 180);
    shoe.lineTo(64, 14);
    shoe.lineTo(80, 14);
    shoe.lineTo(80, 50);
    shoe.arcTo(QRectF(20, 20, 60, 60), 0, -180);
    shoe.closeSubpath();
    p.setPen(outline(3.5));
    p.setBrush(c::kSteel.darker(110));
    p.drawPath(shoe);
    rustSpots(p, shoe, "old-horse-shoe");
    p.setPen(Qt::NoPen);
    p.setBrush(c::kOutline);
    for (const QPointF h : {QPointF(28, 26), QPointF(28, 42), QPointF(72, 26), QPointF(72, 42), QPointF(34, 66), QPointF(66, 66)})
        p.drawEllipse(h, 2.5, 2.5);
}

void fishCan(QPainter& p) {
    p.setPen(outline(3.5));
    p.setBrush(c::kSteel.lighter(140));
    p.drawRect(QRectF(16, 34, 68, 48));
    p.drawEllipse(QRectF(16, 74, 68, 14));
    p.setPen(Qt::NoPen);
    // The ellipse has hidden the lower edge of the first rectangle; this one, in the same metal
    // colour but without a border, hides the ellipse's upper rim, so only the curve of the base
    // remains.
    p.drawRect(QRectF(18, 40, 64, 40));
    p.setPen(outline(3));
    p.setBrush(colour::kSea);
    p.drawRect(QRectF(16, 44, 68, 28));
    p.save();
    p.translate(50, 58);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(glyph::fishPath(QPointF(0, 0), 44));
    p.restore();
    // The lid, half rolled back.
    p.setPen(outline(3));
    p.setBrush(c::kSteel.lighter(125));
    p.drawEllipse(QRectF(16, 27, 68, 14));
    p.setBrush(c::kSteel.lighter(150));
    p.drawPath(polygon({{50, 34}, {82, 30}, {90, 12}, {60, 14}}));
}

void anvil(QPainter& p) {
    QPainterPath a;
    a.moveTo(6, 30);
    a.quadTo(20, 30, 28, 26);
    a.lineTo(92, 26);
    a.lineTo(92, 42);
    a.lineTo(70, 46);
    a.lineTo(64, 64);
    a.lineTo(80, 82);
    a.lineTo(20, 82);
    a.lineTo(36, 64);
    a.lineTo(32, 46);
    a.quadTo(16, 44, 6, 30);
    a.closeSubpath();
    p.setPen(outline(3.5));
    p.setBrush(kRustDark);
    p.drawPath(a);
    rustSpots(p, a, "old-rusty-anvil");
}

void rustyCannon(QPainter& p) {
    p.save();
    p.translate(50, 56);
    p.rotate(-10);
    QPainterPath barrel;
    barrel.addRoundedRect(QRectF(-40, -13, 80, 26), 12, 12);
    barrel.addEllipse(QPointF(-42, 0), 8, 8);
    // Where the knob overlaps the barrel, the default odd-even rule would leave a hole. With the
    // winding rule simplified() merges both into one contour, so no line crosses the joint and the
    // rust clip has no gap.
    barrel.setFillRule(Qt::WindingFill);
    barrel = barrel.simplified();
    p.setPen(outline(3.5));
    p.setBrush(kRustDark);
    p.drawPath(barrel);
    p.setBrush(kRust);
    for (double x : {-22.0, 6.0, 30.0}) p.drawRect(QRectF(x, -14, 5, 28));
    rustSpots(p, barrel, "old-rusty-cannon");
    p.setBrush(c::kOutline);
    p.drawEllipse(QPointF(40, 0), 4, 9);
    p.restore();
}

void mermaid(QPainter& p) {
    // The tail sweeps from the waist down and round to the fluke.
    QPainterPath tail;
    tail.moveTo(38, 50);
    tail.cubicTo(34, 74, 52, 86, 74, 80);
    tail.lineTo(74, 72);
    tail.cubicTo(60, 74, 54, 66, 58, 50);
    tail.closeSubpath();
    const QPainterPath fluke = polygon({{72, 76}, {94, 62}, {88, 78}, {96, 92}});
    p.setPen(outline(3));
    p.setBrush(colour::kTeal.lighter(120));
    // The fluke comes first so that the tail, painted over it, covers the joint.
    p.drawPath(fluke);
    p.setBrush(colour::kTeal);
    p.drawPath(tail);
    p.save();
    p.setClipPath(tail);
    p.setPen(QPen(colour::kTeal.lighter(150), 1.5));
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 6; ++i) p.drawArc(QRectF(38 + i * 5, 54 + i * 4, 8, 8), 180 * 16, 180 * 16);
    p.restore();
    // Hair behind, body, arms, shell top, face.
    p.setPen(outline(3));
    p.setBrush(colour::kRed);
    p.drawPath(polygon({{36, 14}, {60, 12}, {66, 40}, {56, 46}, {30, 44}}));
    p.setBrush(c::kSkin);
    p.drawRoundedRect(QRectF(38, 28, 20, 26), 8, 8);
    p.drawEllipse(QPointF(48, 20), 10, 10);
    p.setBrush(QColor(0x9C, 0x5C, 0xC8));
    p.drawEllipse(QPointF(43, 36), 5, 4);
    p.drawEllipse(QPointF(53, 36), 5, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(c::kOutline);
    p.drawEllipse(QPointF(45, 19), 1.5, 1.5);
    p.drawEllipse(QPointF(52, 19), 1.5, 1.5);
    p.setBrush(colour::kRed);
    p.drawPath(polygon({{38, 10}, {60, 8}, {58, 16}, {40, 16}}));
}

}  // namespace

// A code in the table gets its own drawing, and its tier is ignored; any other code falls through
// to the fish template, so an unknown one still gives a picture. The table is built once, on the
// first call. A new item with its own drawing needs an entry here under its exact code.
QImage drawFish(const QString& code, int tier, QSize size) {
    static const QHash<QString, Glyph> ownDrawings{
        {"old-shoe", oldShoe}, {"toilet", toilet},        {"old-horse-shoe", horseShoe}, {"fish-can", fishCan},
        {"old-rusty-anvil", anvil}, {"old-rusty-cannon", rustyCannon}, {"mermaid", mermaid},
    };
    if (auto it = ownDrawings.find(code); it != ownDrawings.end()) return drawScaled(size, *it);
    return drawScaled(size, [code, tier](QPainter& p) { fish(p, code, tier); });
}

}  // namespace tlk::assetgen
