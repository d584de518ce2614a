/*
 * Draws white symbols on a canvas about 100 units wide and high. A glyph builds outlines and
 * paints them with a QPainter set up by fillWhite for solid shapes or strokeWith for lines; each
 * of these two replaces both pen and brush, so the last one called decides. Details such as doors,
 * eyes and seams are cut out with subtracted(), so what lies behind shows through. Glyphs that
 * move the painter save and restore it, which lets others build on them, as walletRenew does with
 * wallet and cycle. withPlus and text return a new glyph instead of painting.
 */
#include "glyphs.h"

#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPolygonF>
#include <QtMath>

namespace tlk::assetgen::glyph {
namespace {

// A white stroke of the given width, round ends.
void strokeWith(QPainter& p, qreal width) {
    p.setPen(QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
}

void fillWhite(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
}

}  // namespace

// The nose lies 0.45 len to the right of c and the tail's tips 0.55 len to the left, so the fish
// is len long but not centred on c. Body and tail are united, not just added, so their overlap
// leaves no hole; the eye is cut out.
QPainterPath fishPath(QPointF c, qreal len) {
    QPainterPath body;
    const qreal h = len * 0.42;
    body.moveTo(c.x() - len * 0.35, c.y());
    body.cubicTo(c.x() - len * 0.15, c.y() - h, c.x() + len * 0.3, c.y() - h * 0.8, c.x() + len * 0.45, c.y());
    body.cubicTo(c.x() + len * 0.3, c.y() + h * 0.8, c.x() - len * 0.15, c.y() + h, c.x() - len * 0.35, c.y());
    body.closeSubpath();
    QPainterPath tail = polygon({{c.x() - len * 0.3, c.y()}, {c.x() - len * 0.55, c.y() - h * 0.55},
        {c.x() - len * 0.55, c.y() + h * 0.55}});
    QPainterPath eye;
    eye.addEllipse(QPointF(c.x() + len * 0.25, c.y() - h * 0.12), len * 0.05, len * 0.05);
    QPainterPath fish = body.united(tail);
    return fish.subtracted(eye);
}

// Ten points, 36 degrees apart, alternate between r and r * inner, starting at -90 degrees, which
// is straight up as y grows downwards. With r 8 and inner 0.42 the notches lie 3.36 from the
// centre.
QPainterPath starPath(QPointF c, qreal r, qreal inner) {
    QPainterPath star;
    for (int i = 0; i < 10; ++i) {
        const qreal a = qDegreesToRadians(-90.0 + i * 36.0);
        const qreal rr = i % 2 ? r * inner : r;
        QPointF pt(c.x() + rr * qCos(a), c.y() + rr * qSin(a));
        i ? star.lineTo(pt) : star.moveTo(pt);
    }
    star.closeSubpath();
    return star;
}

void home(QPainter& p) {
    QPainterPath house = polygon({{50, 12}, {92, 50}, {80, 50}, {80, 88}, {20, 88}, {20, 50}, {8, 50}});
    QPainterPath door;
    door.addRoundedRect(QRectF(42, 60, 16, 28), 6, 6);
    fillWhite(p);
    p.drawPath(house.subtracted(door));
}

void waves(QPainter& p) {
    strokeWith(p, 9);
    for (int row = 0; row < 3; ++row) {
        QPainterPath w;
        const qreal y = 28 + row * 22;
        w.moveTo(8, y);
        // Each pass adds one crest and one trough over 28 units, so three passes run from 8 to 92.
        // The comma joins both curves into the one statement of the loop.
        for (int i = 0; i < 3; ++i) w.quadTo(15 + i * 28, y - 12, 22 + i * 28, y), w.quadTo(29 + i * 28, y + 12, 36 + i * 28, y);
        p.drawPath(w);
    }
}

void scales(QPainter& p) {
    strokeWith(p, 7);
    p.drawLine(QPointF(50, 14), QPointF(50, 82));
    p.drawLine(QPointF(18, 26), QPointF(82, 26));
    p.drawLine(QPointF(30, 88), QPointF(70, 88));
    fillWhite(p);
    // The cords need a stroke and the pan a fill, so fillWhite is called again at the end of each
    // pass; without it the second pan would be drawn as an outline.
    for (qreal x : {18.0, 82.0}) {
        QPainterPath pan;
        pan.moveTo(x - 16, 56);
        pan.lineTo(x + 16, 56);
        pan.arcTo(QRectF(x - 16, 44, 32, 24), 0, -180);
        p.drawPath(pan);
        strokeWith(p, 3);
        p.drawLine(QPointF(x, 26), QPointF(x - 14, 56));
        p.drawLine(QPointF(x, 26), QPointF(x + 14, 56));
        fillWhite(p);
    }
}

void chest(QPainter& p) {
    QPainterPath box;
    box.addRoundedRect(QRectF(12, 24, 76, 60), 10, 10);
    QPainterPath seam;
    seam.addRect(QRectF(12, 44, 76, 5));
    QPainterPath lockHole;
    lockHole.addRoundedRect(QRectF(43, 40, 14, 18), 4, 4);
    fillWhite(p);
    p.drawPath(box.subtracted(seam).subtracted(lockHole));
}

void bag(QPainter& p) {
    QPainterPath body = polygon({{16, 36}, {84, 36}, {90, 90}, {10, 90}});
    fillWhite(p);
    p.drawPath(body);
    strokeWith(p, 7);
    p.drawArc(QRectF(32, 12, 36, 44), 0, 180 * 16);
}

void wallet(QPainter& p) {
    QPainterPath body;
    body.addRoundedRect(QRectF(10, 24, 80, 60), 10, 10);
    // The clasp: a tab cut free of the body by a thin gap, with a stud hole.
    QPainterPath gap;
    // The gap is 6 units wider than the tab at the left, top and bottom and runs past the body's
    // right edge at 90, so the tab stands free and juts out to 96.
    gap.addRoundedRect(QRectF(54, 38, 46, 32), 10, 10);
    QPainterPath tab;
    tab.addRoundedRect(QRectF(60, 44, 36, 20), 7, 7);
    QPainterPath stud;
    stud.addEllipse(QPointF(72, 54), 5, 5);
    fillWhite(p);
    p.drawPath(body.subtracted(gap));
    p.drawPath(tab.subtracted(stud));
}

void trophy(QPainter& p) {
    QPainterPath cup;
    cup.moveTo(26, 14);
    cup.lineTo(74, 14);
    cup.cubicTo(74, 46, 62, 58, 50, 60);
    cup.cubicTo(38, 58, 26, 46, 26, 14);
    cup.closeSubpath();
    cup.addRect(QRectF(45, 58, 10, 16));
    cup.addRoundedRect(QRectF(30, 74, 40, 12), 4, 4);
    fillWhite(p);
    p.drawPath(cup.simplified());
    strokeWith(p, 6);
    // Both half ellipses start at the top: the positive span goes anticlockwise round the left
    // side and the negative one clockwise round the right, so the handles mirror each other.
    p.drawArc(QRectF(12, 20, 22, 24), 90 * 16, 180 * 16);
    p.drawArc(QRectF(66, 20, 22, 24), 90 * 16, -180 * 16);
}

void gear(QPainter& p) {
    QPainterPath g;
    g.addEllipse(QPointF(50, 50), 30, 30);
    for (int i = 0; i < 8; ++i) {
        QPainterPath tooth;
        // Each tooth is built upright, 24 to 44 units from the origin, then turned and moved to
        // the centre. Its foot reaches 6 units into the disc of radius 30, so the union leaves no
        // gap.
        tooth.addRoundedRect(QRectF(-8, -44, 16, 20), 3, 3);
        QTransform t;
        t.translate(50, 50);
        t.rotate(i * 45.0);
        g = g.united(t.map(tooth));
    }
    QPainterPath hole;
    hole.addEllipse(QPointF(50, 50), 13, 13);
    fillWhite(p);
    p.drawPath(g.subtracted(hole));
}

void fish(QPainter& p) {
    fillWhite(p);
    p.drawPath(fishPath(QPointF(54, 52), 86));
}

void hookedFish(QPainter& p) {
    fillWhite(p);
    p.drawPath(fishPath(QPointF(46, 64), 70));
    strokeWith(p, 6);
    QPainterPath line;
    line.moveTo(70, 4);
    line.lineTo(70, 36);
    // arcTo first draws a straight line from (70, 36) to the start of the arc at (82, 42), then
    // sweeps clockwise round the bottom and 20 degrees past the left side.
    line.arcTo(QRectF(58, 30, 24, 24), 0, -200);
    p.drawPath(line);
}

void newspaper(QPainter& p) {
    QPainterPath sheet;
    sheet.addRoundedRect(QRectF(14, 14, 72, 72), 8, 8);
    QPainterPath cut;
    cut.addRect(QRectF(24, 26, 52, 12));
    for (int i = 0; i < 4; ++i) cut.addRect(QRectF(24, 46 + i * 9, i % 2 ? 52 : 40, 4));
    fillWhite(p);
    p.drawPath(sheet.subtracted(cut));
}

void speech(QPainter& p) {
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(8, 14, 84, 58), 22, 22);
    QPainterPath tail = polygon({{26, 66}, {20, 90}, {46, 70}});
    QPainterPath dots;
    for (int i = 0; i < 3; ++i) dots.addEllipse(QPointF(30 + i * 20, 43), 6, 6);
    fillWhite(p);
    p.drawPath(bubble.united(tail).subtracted(dots));
}

void person(QPainter& p) {
    fillWhite(p);
    p.drawEllipse(QPointF(50, 32), 18, 18);
    QPainterPath body;
    body.moveTo(16, 90);
    body.cubicTo(16, 58, 84, 58, 84, 90);
    body.closeSubpath();
    p.drawPath(body);
}

void people(QPainter& p) {
    fillWhite(p);
    // The figure behind is fainter, so that it stands apart from the white one in front. The
    // opacity must go back to 1 before the front figure is painted.
    p.setOpacity(0.75);
    p.drawEllipse(QPointF(66, 32), 14, 14);
    QPainterPath back;
    back.moveTo(44, 80);
    back.cubicTo(44, 54, 92, 54, 92, 80);
    back.closeSubpath();
    p.drawPath(back);
    p.setOpacity(1);
    p.drawEllipse(QPointF(38, 40), 16, 16);
    QPainterPath front;
    front.moveTo(8, 90);
    front.cubicTo(8, 60, 68, 60, 68, 90);
    front.closeSubpath();
    p.drawPath(front);
}

void rings(QPainter& p) {
    strokeWith(p, 9);
    p.drawEllipse(QPointF(36, 50), 24, 24);
    p.drawEllipse(QPointF(64, 50), 24, 24);
}

void coinLetter(QPainter& p) {
    // text() only returns a glyph; the second pair of brackets paints it at once, centred on (50,
    // 50). The four stubs lie evenly about that centre, from 8 to 26 and from 74 to 92.
    text("B", 70)(p);
    fillWhite(p);
    p.drawRoundedRect(QRectF(40, 8, 6, 18), 2, 2);
    p.drawRoundedRect(QRectF(54, 8, 6, 18), 2, 2);
    p.drawRoundedRect(QRectF(40, 74, 6, 18), 2, 2);
    p.drawRoundedRect(QRectF(54, 74, 6, 18), 2, 2);
}

void cross(QPainter& p) {
    strokeWith(p, 16);
    p.drawLine(QPointF(24, 24), QPointF(76, 76));
    p.drawLine(QPointF(76, 24), QPointF(24, 76));
}

void minus(QPainter& p) {
    strokeWith(p, 16);
    p.drawLine(QPointF(22, 50), QPointF(78, 50));
}

void nameTag(QPainter& p) {
    QPainterPath card;
    card.addRoundedRect(QRectF(6, 22, 88, 56), 10, 10);
    QPainterPath cut;
    cut.addEllipse(QPointF(30, 44), 9, 9);
    cut.addRoundedRect(QRectF(16, 56, 28, 12), 6, 6);
    cut.addRect(QRectF(52, 38, 32, 6));
    cut.addRect(QRectF(52, 52, 24, 6));
    fillWhite(p);
    p.drawPath(card.subtracted(cut));
}

void picture(QPainter& p) {
    QPainterPath frame;
    frame.addRoundedRect(QRectF(10, 18, 80, 64), 8, 8);
    QPainterPath inside;
    inside.addRect(QRectF(18, 26, 64, 48));
    QPainterPath hills = polygon({{18, 74}, {42, 46}, {58, 62}, {66, 54}, {82, 74}});
    hills.addEllipse(QPointF(68, 38), 6, 6);
    fillWhite(p);
    // The window is cut out of the frame first and the hills and sun are put back into it; the
    // other way round they would be cut away too.
    p.drawPath(frame.subtracted(inside).united(hills));
}

void release(QPainter& p) {
    fillWhite(p);
    p.drawPath(fishPath(QPointF(50, 56), 52));
    strokeWith(p, 7);
    // The ring runs 280 degrees anticlockwise from 30 degrees, which is near (83, 31), and stays
    // open on the right. The arrow head is painted over that starting point.
    p.drawArc(QRectF(12, 12, 76, 76), 30 * 16, 280 * 16);
    fillWhite(p);
    QPainterPath head = polygon({{82, 10}, {92, 34}, {68, 32}});
    p.drawPath(head);
}

void speaker(QPainter& p) {
    QPainterPath s = polygon({{10, 38}, {28, 38}, {52, 16}, {52, 84}, {28, 62}, {10, 62}});
    fillWhite(p);
    p.drawPath(s);
}

void speakerOff(QPainter& p) {
    speaker(p);
    strokeWith(p, 8);
    p.drawLine(QPointF(64, 36), QPointF(88, 64));
    p.drawLine(QPointF(88, 36), QPointF(64, 64));
}

void speakerOn(QPainter& p) {
    speaker(p);
    strokeWith(p, 7);
    p.drawArc(QRectF(42, 32, 30, 36), -50 * 16, 100 * 16);
    p.drawArc(QRectF(40, 18, 50, 64), -50 * 16, 100 * 16);
}

void info(QPainter& p) {
    fillWhite(p);
    p.drawEllipse(QPointF(50, 20), 10, 10);
    p.drawRoundedRect(QRectF(40, 38, 20, 52), 6, 6);
}

void swords(QPainter& p) {
    for (int side : {-1, 1}) {
        // Each sword needs its own save and restore: turns add up, so without them the second one,
        // 45 after -45, would stand upright instead of crossing the first.
        p.save();
        p.translate(50, 50);
        p.rotate(side * 45.0);
        fillWhite(p);
        QPainterPath blade = polygon({{-5, 22}, {-5, -36}, {0, -46}, {5, -36}, {5, 22}});
        p.drawPath(blade);
        p.drawRoundedRect(QRectF(-16, 20, 32, 7), 3, 3);
        p.drawRoundedRect(QRectF(-4, 26, 8, 16), 3, 3);
        p.restore();
    }
}

void lock(QPainter& p) {
    fillWhite(p);
    QPainterPath body;
    body.addRoundedRect(QRectF(20, 44, 60, 46), 8, 8);
    QPainterPath hole;
    hole.addEllipse(QPointF(50, 64), 7, 7);
    p.drawPath(body.subtracted(hole));
    strokeWith(p, 9);
    p.drawArc(QRectF(30, 14, 40, 56), 0, 180 * 16);
}

void star(QPainter& p) {
    fillWhite(p);
    // A star reaches its full 46 units upwards but only about 37 down, so a centre at y 54 makes
    // it span roughly 8 to 91.
    p.drawPath(starPath(QPointF(50, 54), 46));
}

void arrowUp(QPainter& p) {
    QPainterPath a = polygon({{50, 8}, {90, 50}, {64, 50}, {64, 92}, {36, 92}, {36, 50}, {10, 50}});
    fillWhite(p);
    p.drawPath(a);
}

void crate(QPainter& p) {
    // A shipping box seen from above one corner: each face a shade of white.
    fillWhite(p);
    p.setOpacity(0.8);
    p.drawPath(polygon({{14, 38}, {40, 20}, {88, 20}, {62, 38}}));
    p.setOpacity(0.6);
    p.drawPath(polygon({{62, 38}, {88, 20}, {88, 68}, {62, 88}}));
    p.setOpacity(1);
    // The front starts 2 units away from the other two faces, at 40 against 38 and 60 against 62,
    // and the gap shows as the box's edge.
    QPainterPath front = polygon({{14, 40}, {60, 40}, {60, 88}, {14, 88}});
    QPainterPath tape;
    tape.addRect(QRectF(31, 40, 12, 18));
    p.drawPath(front.subtracted(tape));
}

void ticket(QPainter& p) {
    QPainterPath t;
    t.addRoundedRect(QRectF(6, 26, 88, 48), 6, 6);
    QPainterPath notches;
    notches.addEllipse(QPointF(6, 50), 9, 9);
    notches.addEllipse(QPointF(94, 50), 9, 9);
    for (int i = 0; i < 4; ++i) notches.addRect(QRectF(66, 31 + i * 11, 4, 6));
    notches.addPath(starPath(QPointF(38, 50), 15));
    fillWhite(p);
    p.drawPath(t.subtracted(notches));
}

void factory(QPainter& p) {
    QPainterPath f = polygon({{8, 90}, {8, 50}, {30, 62}, {30, 50}, {52, 62}, {52, 50}, {70, 62}, {70, 14}, {86, 14},
        {86, 90}});
    QPainterPath windows;
    for (int i = 0; i < 3; ++i) windows.addRect(QRectF(16 + i * 20, 72, 10, 8));
    fillWhite(p);
    p.drawPath(f.subtracted(windows));
}

void pickaxe(QPainter& p) {
    p.save();
    p.translate(50, 50);
    p.rotate(-45);
    fillWhite(p);
    p.drawRoundedRect(QRectF(-5, -26, 10, 70), 4, 4);
    QPainterPath head;
    // Two curves share their end points, one bent more than the other: the head is about 7 units
    // thick in the middle, from -29 to -22, and runs out to points. The handle's top at -26 ends
    // inside it.
    head.moveTo(-44, -14);
    head.quadTo(0, -44, 44, -14);
    head.quadTo(0, -30, -44, -14);
    head.closeSubpath();
    p.drawPath(head);
    p.restore();
}

void flask(QPainter& p) {
    QPainterPath f;
    f.moveTo(38, 10);
    f.lineTo(62, 10);
    f.lineTo(62, 16);
    f.lineTo(58, 16);
    f.lineTo(58, 40);
    f.lineTo(86, 84);
    f.quadTo(88, 92, 80, 92);
    f.lineTo(20, 92);
    f.quadTo(12, 92, 14, 84);
    f.lineTo(42, 40);
    f.lineTo(42, 16);
    f.lineTo(38, 16);
    f.closeSubpath();
    QPainterPath bubble;
    bubble.addEllipse(QPointF(44, 74), 6, 6);
    bubble.addEllipse(QPointF(60, 64), 4, 4);
    fillWhite(p);
    p.drawPath(f.subtracted(bubble));
}

void ship(QPainter& p) {
    QPainterPath hull = polygon({{6, 62}, {94, 62}, {80, 84}, {20, 84}});
    QPainterPath sail = polygon({{52, 10}, {52, 56}, {86, 56}});
    sail.addPath(polygon({{46, 18}, {46, 56}, {18, 56}}));
    fillWhite(p);
    p.drawPath(hull.united(sail));
}

void clock(QPainter& p) {
    QPainterPath face;
    face.addEllipse(QPointF(50, 50), 42, 42);
    QPainterPath inner;
    inner.addEllipse(QPointF(50, 50), 32, 32);
    fillWhite(p);
    p.drawPath(face.subtracted(inner));
    strokeWith(p, 8);
    p.drawLine(QPointF(50, 50), QPointF(50, 28));
    p.drawLine(QPointF(50, 50), QPointF(66, 58));
}

void anchor(QPainter& p) {
    strokeWith(p, 8);
    p.drawEllipse(QPointF(50, 16), 8, 8);
    p.drawLine(QPointF(50, 24), QPointF(50, 88));
    p.drawLine(QPointF(32, 36), QPointF(68, 36));
    // The arc goes anticlockwise from 190 to 350 degrees, so the arms curve under the shank; its
    // lowest point is at y 88, where the shank ends.
    p.drawArc(QRectF(14, 40, 72, 48), 190 * 16, 160 * 16);
}

void coins(QPainter& p) {
    fillWhite(p);
    for (int i = 0; i < 4; ++i) p.drawRoundedRect(QRectF(14, 70 - i * 14, 48, 12), 6, 6);
    QPainterPath coin;
    coin.addEllipse(QPointF(70, 40), 22, 22);
    QPainterPath mark;
    mark.addRect(QRectF(66, 28, 8, 24));
    p.drawPath(coin.subtracted(mark));
}

void siren(QPainter& p) {
    // A mermaid's tail rising from a wave.
    QPainterPath tail;
    tail.moveTo(42, 80);
    tail.cubicTo(30, 56, 60, 44, 52, 22);
    tail.lineTo(40, 8);
    tail.lineTo(56, 14);
    tail.lineTo(70, 6);
    tail.lineTo(62, 24);
    tail.cubicTo(72, 48, 48, 58, 58, 80);
    tail.closeSubpath();
    fillWhite(p);
    p.drawPath(tail);
    strokeWith(p, 7);
    QPainterPath w;
    w.moveTo(8, 84);
    w.quadTo(22, 72, 36, 84);
    w.quadTo(50, 96, 64, 84);
    w.quadTo(78, 72, 92, 84);
    p.drawPath(w);
}

void wrench(QPainter& p) {
    p.save();
    p.translate(50, 50);
    p.rotate(45);
    QPainterPath w;
    w.addRoundedRect(QRectF(-7, -18, 14, 62), 6, 6);
    // The open jaw: a ring with its top cut away.
    QPainterPath head;
    head.addEllipse(QPointF(0, -26), 20, 20);
    QPainterPath mouth;
    // The cut begins above the ring's top at -46 and ends at -24, just past its centre, so the jaw
    // is open at the top with an arm on each side.
    mouth.addRect(QRectF(-7, -50, 14, 26));
    fillWhite(p);
    p.drawPath(w.united(head).subtracted(mouth));
    p.restore();
}
void paidWrench(QPainter& p) {
    p.save();
    p.translate(-8, -8);
    // Points are scaled first and shifted after: the wrench's pivot at 50 comes to 35, up and to
    // the left, which makes room for the coin at the lower right.
    p.scale(0.86, 0.86);
    wrench(p);
    p.restore();
    // The coin: a white disc with the coin letter cut out of it.
    QPainterPath coin;
    coin.addEllipse(QPointF(72, 72), 24, 24);
    QPainterPath letter = textPath("B", 36);
    letter.translate(QPointF(72, 72) - letter.boundingRect().center());
    fillWhite(p);
    p.drawPath(coin.subtracted(letter));
}
void hammer(QPainter& p) {
    p.save();
    p.translate(50, 50);
    p.rotate(-40);
    fillWhite(p);
    p.drawRoundedRect(QRectF(-6, -16, 12, 62), 4, 4);
    p.drawPath(polygon({{-34, -40}, {24, -40}, {38, -30}, {24, -16}, {-34, -16}}));
    p.restore();
}
void transfer(QPainter& p) {
    fillWhite(p);
    p.drawPath(polygon({{10, 34}, {34, 12}, {34, 26}, {88, 26}, {88, 42}, {34, 42}, {34, 56}}));
    // This is the first arrow turned half round about (50, 50): (10, 34) becomes (90, 66). A
    // change to one needs the same change to the other.
    p.drawPath(polygon({{90, 66}, {66, 44}, {66, 58}, {12, 58}, {12, 74}, {66, 74}, {66, 88}}));
}
namespace {
QPainterPath clipboardPath() {
    QPainterPath board;
    board.addRoundedRect(QRectF(18, 14, 64, 80), 8, 8);
    QPainterPath lines;
    for (int i = 0; i < 3; ++i) lines.addRoundedRect(QRectF(30, 40 + i * 16, 40, 7), 3, 3);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(36, 6, 28, 16), 5, 5);
    return board.subtracted(lines).united(clip);
}
}  // namespace
void clipboard(QPainter& p) {
    fillWhite(p);
    p.drawPath(clipboardPath());
}
void clipboardCancelled(QPainter& p) {
    // The stroke stands in a gap cut through the board.
    QPainterPath stroke;
    stroke.moveTo(12, 88);
    stroke.lineTo(88, 12);
    QPainterPathStroker gap;
    gap.setWidth(26);
    gap.setCapStyle(Qt::RoundCap);
    QPainterPathStroker bar;
    bar.setWidth(11);
    bar.setCapStyle(Qt::RoundCap);
    fillWhite(p);
    // The gap is cut before the bar is joined on: in the other order the wide gap would remove the
    // bar as well. With widths 26 and 11, 7.5 units stay empty on each side of the bar.
    p.drawPath(clipboardPath().subtracted(gap.createStroke(stroke)).united(bar.createStroke(stroke)));
}
void cycle(QPainter& p) {
    strokeWith(p, 12);
    // Two arcs of 130 degrees, half a turn apart, end at 160 and 340 degrees, close to where the
    // arrow heads sit.
    p.drawArc(QRectF(18, 18, 64, 64), 30 * 16, 130 * 16);
    p.drawArc(QRectF(18, 18, 64, 64), 210 * 16, 130 * 16);
    fillWhite(p);
    // Arrow heads at the ends of the two arcs, pointing on round.
    p.drawPath(polygon({{4, 44}, {30, 44}, {16, 64}}));
    p.drawPath(polygon({{96, 56}, {70, 56}, {84, 36}}));
}
void cannon(QPainter& p) {
    fillWhite(p);
    p.save();
    p.translate(44, 56);
    p.rotate(-22);
    p.drawRoundedRect(QRectF(-30, -14, 74, 28), 12, 12);
    p.drawRoundedRect(QRectF(38, -17, 10, 34), 4, 4);
    // The turn is undone here because the wheel and the base are given in level canvas
    // coordinates.
    p.restore();
    QPainterPath wheel;
    wheel.addEllipse(QPointF(36, 72), 18, 18);
    QPainterPath hub;
    hub.addEllipse(QPointF(36, 72), 6, 6);
    p.drawPath(wheel.subtracted(hub));
    p.drawRoundedRect(QRectF(8, 82, 60, 10), 4, 4);
}
void plus(QPainter& p) {
    strokeWith(p, 18);
    p.drawLine(QPointF(50, 18), QPointF(50, 82));
    p.drawLine(QPointF(18, 50), QPointF(82, 50));
}
void arrowRight(QPainter& p) {
    fillWhite(p);
    p.drawPath(polygon({{92, 50}, {52, 12}, {52, 34}, {10, 34}, {10, 66}, {52, 66}, {52, 88}}));
}

void gavel(QPainter& p) {
    fillWhite(p);
    p.save();
    p.translate(58, 36);
    p.rotate(40);
    p.drawRoundedRect(QRectF(-28, -13, 56, 26), 7, 7);
    p.drawRoundedRect(QRectF(-6, 10, 12, 50), 5, 5);
    p.restore();
    p.drawRoundedRect(QRectF(54, 80, 40, 12), 4, 4);
}

void priceTag(QPainter& p) {
    QPainterPath tag = polygon({{8, 50}, {36, 20}, {90, 20}, {90, 80}, {36, 80}});
    QPainterPath hole;
    hole.addEllipse(QPointF(32, 50), 8, 8);
    QPainterPath stripes;
    stripes.addRoundedRect(QRectF(50, 36, 30, 8), 4, 4);
    stripes.addRoundedRect(QRectF(50, 56, 30, 8), 4, 4);
    fillWhite(p);
    p.save();
    // Shifting to the centre and back makes the tag turn about (50, 50). The painter applies the
    // last call to a point first, so the order of these three matters.
    p.translate(50, 50);
    p.rotate(-30);
    p.translate(-50, -50);
    p.drawPath(tag.subtracted(hole).subtracted(stripes));
    p.restore();
}

void copySheets(QPainter& p) {
    QPainterPath back;
    back.addRoundedRect(QRectF(12, 8, 52, 64), 9, 9);
    QPainterPath backInside;
    backInside.addRoundedRect(QRectF(22, 18, 32, 44), 4, 4);
    QPainterPath front;
    front.addRoundedRect(QRectF(36, 28, 52, 64), 9, 9);
    QPainterPath frontMargin;
    // This is the front sheet grown by 8 units on each side. Cut from the back sheet, it leaves a
    // clear gap between the two, which would otherwise merge in white.
    frontMargin.addRoundedRect(QRectF(28, 20, 68, 80), 14, 14);
    fillWhite(p);
    p.drawPath(back.subtracted(backInside).subtracted(frontMargin));
    p.drawPath(front);
}

void openExternal(QPainter& p) {
    QPainterPath frame;
    frame.addRoundedRect(QRectF(8, 22, 70, 70), 12, 12);
    QPainterPath inside;
    inside.addRoundedRect(QRectF(19, 33, 48, 48), 4, 4);
    QPainterPath corner;
    corner.addRect(QRectF(46, 10, 46, 38));
    fillWhite(p);
    // The frame loses its upper right corner so that the arrow can pass out through the opening.
    p.drawPath(frame.subtracted(inside).subtracted(corner));
    strokeWith(p, 12);
    p.drawLine(QPointF(40, 60), QPointF(76, 24));
    fillWhite(p);
    p.drawPath(polygon({{94, 6}, {94, 44}, {56, 6}}));
}

void cart(QPainter& p) {
    strokeWith(p, 9);
    p.drawPolyline(QPolygonF({QPointF(6, 16), QPointF(20, 16), QPointF(32, 68), QPointF(82, 68)}));
    fillWhite(p);
    p.drawPath(polygon({{22, 26}, {92, 26}, {82, 58}, {29, 58}}));
    p.drawEllipse(QPointF(38, 84), 9, 9);
    p.drawEllipse(QPointF(74, 84), 9, 9);
}

void recycle(QPainter& p) {
    const QPointF c(50, 50);
    const qreal r = 33;
    for (int i = 0; i < 3; ++i) {
        // Three arcs of 78 degrees start 120 apart, which leaves 42 between them; the head takes
        // up about 31 of these, with its 18 units on a radius of 33.
        const qreal start = 100 + i * 120, span = 78;
        strokeWith(p, 11);
        p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), int(start * 16), int(span * 16));
        // The head continues the arc anticlockwise from its end.
        const qreal e = qDegreesToRadians(start + span);
        // Angles grow anticlockwise while y grows downwards, hence the minus signs. For i = 0 the
        // arc ends at 178 degrees, near (17, 49); along points almost straight down there, so the
        // tip lands near (16, 67).
        const QPointF at = c + QPointF(r * qCos(e), -r * qSin(e));
        const QPointF along(-qSin(e), -qCos(e)), out(qCos(e), -qSin(e));
        fillWhite(p);
        p.drawPath(polygon({at + along * 18, at + out * 14, at - out * 14}));
    }
}

void dropDown(QPainter& p) {
    fillWhite(p);
    p.drawPath(polygon({{38, 6}, {62, 6}, {62, 40}, {80, 40}, {50, 70}, {20, 40}, {38, 40}}));
    strokeWith(p, 8);
    QPainterPath wave;
    wave.moveTo(8, 86);
    // Control points at 76 and 96 in turn make four half waves of 21 units each, from 8 to 92.
    for (int i = 0; i < 4; ++i) wave.quadTo(18 + i * 21, 76 + (i % 2) * 20, 29 + i * 21, 86);
    p.drawPath(wave);
}

void qrCode(QPainter& p) {
    QPainterPath code;
    for (const QPointF at : {QPointF(8, 8), QPointF(62, 8), QPointF(8, 62)}) {
        QPainterPath finder;
        finder.addRect(QRectF(at, QSizeF(30, 30)));
        QPainterPath hollow;
        hollow.addRect(QRectF(at + QPointF(6, 6), QSizeF(18, 18)));
        finder = finder.subtracted(hollow);
        // The core goes in after the hollow is cut, or it would be cut away too. This gives a ring
        // 6 units thick, a gap of 4 and a core of 10.
        finder.addRect(QRectF(at + QPointF(10, 10), QSizeF(10, 10)));
        code.addPath(finder);
    }
    // A fixed scatter of modules in the free corner and along the edges.
    const QPoint modules[] = {{44, 8}, {44, 26}, {52, 17}, {44, 44}, {62, 44}, {80, 44}, {8, 44}, {26, 44},
                              {53, 53}, {71, 53}, {89, 53}, {44, 62}, {62, 71}, {80, 71}, {44, 80}, {53, 89},
                              {71, 89}, {89, 80}, {17, 53}};
    // The squares are added, not united, and the path's default odd-even rule turns an overlap
    // into a hole, so a new module must not cover another one or a finder.
    for (const QPoint m : modules) code.addRect(QRectF(m, QSizeF(9, 9)));
    fillWhite(p);
    p.drawPath(code);
}

namespace {
// A disc with the mark cut out of it and an arrow leaving it at the upper
// right, a gap between them.
void discSent(QPainter& p, QPainterPath mark) {
    QPainterPath disc;
    disc.addEllipse(QPointF(42, 58), 34, 34);
    const QPainterPath arrow = polygon({{56, 18}, {74, 18}, {74, 4}, {96, 26}, {74, 48}, {74, 34}, {56, 34}});
    QPainterPathStroker margin;
    margin.setWidth(12);
    margin.setJoinStyle(Qt::RoundJoin);
    const QRectF b = mark.boundingRect();
    // The mark is a copy, so it can be moved here. Centring it by its bounding box lets callers
    // build it anywhere, and evens out a star, which reaches further up than down from its own
    // centre.
    mark.translate(QPointF(42, 58) - b.center());
    fillWhite(p);
    // The stroker yields only a band along the arrow's edge, 6 units out and 6 in, so the arrow
    // itself is united with it to cut the full area.
    p.drawPath(disc.subtracted(mark).subtracted(margin.createStroke(arrow).united(arrow)));
    p.drawPath(arrow);
}
}  // namespace

void coinSend(QPainter& p) { discSent(p, textPath("B", 52)); }

void tokenSend(QPainter& p) { discSent(p, starPath(QPointF(0, 0), 22)); }

void walletRenew(QPainter& p) {
    p.save();
    // The wallet's body is centred at (50, 54).
    p.translate(30, 28.4);
    p.scale(0.4, 0.4);
    wallet(p);
    p.restore();
    cycle(p);
}

// The glyph g shrinks to x 0 to 80 and y 10 to 90, then the plus is drawn at full size round (80,
// 18). The result keeps its own copy of g, and the save and restore undo what g changes in the
// painter's state.
Glyph withPlus(Glyph g) {
    return [g](QPainter& p) {
        p.save();
        p.translate(0, 10);
        p.scale(0.8, 0.8);
        g(p);
        p.restore();
        strokeWith(p, 10);
        p.drawLine(QPointF(80, 2), QPointF(80, 34));
        p.drawLine(QPointF(64, 18), QPointF(96, 18));
    };
}

// The result holds copies of label and size and builds the path each time it is painted. Centring
// uses the box of the letters' outlines, not the baseline, so labels with and without descenders
// both sit round (50, 50).
Glyph text(const QString& label, qreal size) {
    return [label, size](QPainter& p) {
        QPainterPath t = textPath(label, size);
        const QRectF b = t.boundingRect();
        t.translate(QPointF(50, 50) - b.center());
        fillWhite(p);
        p.drawPath(t);
    };
}

}  // namespace tlk::assetgen::glyph
