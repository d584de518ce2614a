// The sprites and sheets of the map views. Sheets are drawn from a phase
// that runs once round per loop (frame i at phase i / frames), so the last
// frame leads back into the first without a jump; the explosions are
// one-shot bursts instead.
#include "glyphs.h"
#include "sea_geometry.h"
#include "style.h"
#include "world.h"
#include "world_art.h"

#include <QHash>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTransform>

#include <cmath>
#include <functional>

namespace tlk::assetgen {
namespace {

using Frame = std::function<void(QPainter&, QSizeF, double phase)>;

// ---- Ships: a boat seen from above, bow up before turning, in a 100-unit
// long frame. "L" mirrors it about its long axis: the wheelhouse, the mast's
// sail and the dinghy change sides.

void drawShip(QPainter& p, double size, int heading, bool mirrored, bool pirate) {
    // Points pass through these calls in reverse: mirrored about the boat's own long axis, then
    // turned, then moved to the canvas centre. Mirroring after the turn would change the course as
    // well. Headings step clockwise from straight up, so heading 3 points the bow right and 12
    // equals 0.
    p.save();
    p.translate(size / 2, size / 2);
    p.rotate(30.0 * heading);
    const double k = size * 0.9 / 100.0;  // the hull stays inside the canvas at any turn
    p.scale(mirrored ? -k : k, k);
    QPainterPath hull;
    hull.moveTo(0, -50);
    hull.cubicTo(14, -36, 19, -12, 18, 14);
    hull.cubicTo(18, 36, 14, 46, 0, 47);
    hull.cubicTo(-14, 46, -18, 36, -18, 14);
    hull.cubicTo(-19, -12, -14, -36, 0, -50);
    p.setPen(outline(3.5));
    p.setBrush(pirate ? c::kPirateHull : c::kWhite);
    p.drawPath(hull);
    // The deck is the hull shrunk towards the origin, so it follows a change of the hull's shape
    // and leaves a rim of hull colour round it.
    const QPainterPath deck = QTransform::fromScale(0.72, 0.82).map(hull);
    p.setPen(Qt::NoPen);
    p.setBrush(pirate ? c::kDeckDark : c::kDeck);
    p.drawPath(deck);
    // Planks.
    p.setPen(QPen(pirate ? c::kPirateHull : c::kDeckDark, 1.2));
    for (double x : {-6.5, 0.0, 6.5}) p.drawLine(QPointF(x, -28), QPointF(x, 38));
    // Wheelhouse on the starboard side aft.
    p.setPen(outline(2.5));
    p.setBrush(pirate ? colour::kRed : colour::kSea);
    p.drawRoundedRect(QRectF(-2, 14, 13, 20), 3, 3);
    // A dinghy on the port side.
    p.setBrush(pirate ? c::kWood : colour::kOrange);
    p.drawRoundedRect(QRectF(-12, -8, 7, 16), 3.5, 3.5);
    // Mast with its sail swung out to starboard.
    QPainterPath sail;
    sail.moveTo(0, -22);
    sail.quadTo(16, -12, 22, 6);
    sail.lineTo(0, 4);
    sail.closeSubpath();
    p.setBrush(pirate ? c::kPirateSail : c::kWallCream);
    p.drawPath(sail);
    p.setBrush(c::kOutline);
    p.drawEllipse(QPointF(0, -9), 3, 3);
    if (pirate) {
        // A white skull mark on the black sail.
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(9, -5), 3.5, 3.5);
    }
    p.restore();
}

// ---- Towns: houses on a small paved ground, in one of two styles.

void house(QPainter& p, QRectF r, const QColor& wall, const QColor& roof) {
    // r holds the walls alone. The roof rises 0.7 of their height above r and overhangs by 3 on
    // each side, so walls 26 high need 18.2 free above them.
    p.setPen(outline(1.5));
    p.setBrush(wall);
    p.drawRect(r);
    QPainterPath top;
    top.moveTo(r.left() - 3, r.top() + 1);
    top.lineTo(r.center().x(), r.top() - r.height() * 0.7);
    top.lineTo(r.right() + 3, r.top() + 1);
    top.closeSubpath();
    p.setBrush(roof);
    p.drawPath(top);
    p.setBrush(c::kOutline);
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(r.center().x() - r.width() * 0.12, r.bottom() - r.height() * 0.5, r.width() * 0.24, r.height() * 0.5));
}

void town(QPainter& p, QSizeF s, bool styleOne, bool home) {
    const QColor wall = styleOne ? c::kWallCream : c::kWallOchre;
    const QColor roof = styleOne ? c::kRoofRed : c::kRoofBlue;
    p.setPen(outline(2));
    p.setBrush(QColor(0xD8, 0xCF, 0xBC));
    p.drawRoundedRect(QRectF(2, s.height() * 0.45, s.width() - 4, s.height() * 0.53), 10, 10);
    // Houses back to front; the home town has a church tower.
    struct H {
        double x, y, w, h;
    };
    // Fractions of the frame, with x and y at the walls' top left corner. In a 100 by 100 frame
    // the first house of style one has walls from (8, 42) to (30, 68) and its ridge at y = 23.8.
    // Later entries paint over earlier ones, so the order decides which house stands in front.
    const QList<H> houses = styleOne ? QList<H>{{0.08, 0.42, 0.22, 0.26}, {0.36, 0.36, 0.26, 0.3}, {0.68, 0.44, 0.22, 0.24},
                                                {0.16, 0.7, 0.24, 0.24}, {0.55, 0.68, 0.26, 0.26}}
                                     : QList<H>{{0.06, 0.46, 0.26, 0.24}, {0.40, 0.40, 0.22, 0.28}, {0.70, 0.48, 0.24, 0.22},
                                                {0.22, 0.72, 0.22, 0.22}, {0.58, 0.72, 0.28, 0.22}};
    for (const H& h : houses) house(p, QRectF(h.x * s.width(), h.y * s.height(), h.w * s.width(), h.h * s.height()), wall, roof);
    if (home) {
        // Painted after the houses, so the tower stands in front of them; the spire ends 2 pixels
        // below the frame's top at any size.
        const QRectF tower(s.width() * 0.44, s.height() * 0.12, s.width() * 0.1, s.height() * 0.5);
        p.setPen(outline(1.5));
        p.setBrush(wall);
        p.drawRect(tower);
        QPainterPath spire;
        spire.moveTo(tower.left() - 2, tower.top());
        spire.lineTo(tower.center().x(), 2);
        spire.lineTo(tower.right() + 2, tower.top());
        spire.closeSubpath();
        p.setBrush(roof);
        p.drawPath(spire);
        // A pennant in the town's colour.
        p.setBrush(styleOne ? colour::kAmber : colour::kGreen);
        p.drawEllipse(QPointF(tower.center().x(), tower.top() + tower.height() * 0.3), 3, 3);
    }
}

// ---- Works.

void factory(QPainter& p, QSizeF s, double phase, bool working) {
    // With working false the smoke is left out and the wheel stays at angle 0, whatever the phase;
    // nothing else in the picture moves.
    const double w = s.width(), h = s.height();
    // Smoke puffs rise from the chimney and fade; three puffs a loop.
    if (working) {
        // The puffs sit a third of a loop apart: at phase 0 they have t = 0, 0.33 and 0.67 with
        // alpha 230, 153 and 76. By the end of the loop each has reached the next one's place, and
        // fmod sends the highest, by then faded out, back to the start. The chimney is painted
        // later and covers that start.
        for (int i = 0; i < 3; ++i) {
            const double t = std::fmod(phase + i / 3.0, 1.0);
            const double r = w * (0.05 + 0.07 * t);
            QColor smoke = c::kSmoke;
            smoke.setAlpha(int(230 * (1 - t)));
            p.setPen(Qt::NoPen);
            p.setBrush(smoke);
            p.drawEllipse(QPointF(w * (0.78 + 0.08 * t), h * (0.26 - 0.22 * t)), r, r);
        }
    }
    p.setPen(outline(2));
    p.setBrush(c::kBrick);
    p.drawRect(QRectF(w * 0.72, h * 0.22, w * 0.12, h * 0.4));  // chimney
    // Saw-tooth roofed hall.
    QPainterPath hall;
    hall.moveTo(w * 0.06, h * 0.92);
    hall.lineTo(w * 0.06, h * 0.48);
    // Each tooth rises over 0.28 w and drops straight down, at x = 0.34, 0.62 and 0.90 w. The last
    // drop is the top of the right wall, which the line after the loop continues.
    for (int i = 0; i < 3; ++i) {
        const double x = w * (0.06 + 0.28 * i);
        hall.lineTo(x + w * 0.28, h * 0.36);
        hall.lineTo(x + w * 0.28, h * 0.48);
    }
    hall.lineTo(w * 0.9, h * 0.92);
    hall.closeSubpath();
    p.setBrush(c::kSteel);
    p.drawPath(hall);
    p.setBrush(c::kWallCream);
    for (int i = 0; i < 3; ++i) p.drawRect(QRectF(w * (0.12 + 0.26 * i), h * 0.58, w * 0.14, h * 0.12));
    p.setBrush(c::kOutline);
    p.drawRect(QRectF(w * 0.4, h * 0.76, w * 0.16, h * 0.16));
    // The wheel turns one spoke step per loop: spokes are symmetric every 60°.
    p.save();
    p.translate(w * 0.2, h * 0.82);
    p.rotate(working ? 60 * phase : 0);
    p.setBrush(colour::kAmber);
    p.drawEllipse(QPointF(0, 0), w * 0.1, w * 0.1);
    for (int i = 0; i < 6; ++i) {
        p.drawLine(QPointF(0, 0), QPointF(w * 0.1 * std::cos(i * M_PI / 3), w * 0.1 * std::sin(i * M_PI / 3)));
    }
    p.restore();
}

// Rock, shaft, wheel and rails are painted before the cart, so the cart passes in front of the
// shaft. The winding wheel, the cart's run and its wheels all follow the one phase, and each looks
// the same at phase 1 as at 0.
void mine(QPainter& p, QSizeF s, double phase, const QColor& metal) {
    const double w = s.width(), h = s.height();
    // The rock with its shaft.
    QPainterPath rock;
    rock.moveTo(w * 0.02, h * 0.8);
    rock.quadTo(w * 0.08, h * 0.1, w * 0.35, h * 0.06);
    rock.quadTo(w * 0.55, h * 0.02, w * 0.62, h * 0.3);
    rock.lineTo(w * 0.62, h * 0.8);
    rock.closeSubpath();
    p.setPen(outline(2));
    p.setBrush(c::kRockLight);
    p.drawPath(rock);
    p.setBrush(c::kRockDark);
    p.drawEllipse(QPointF(w * 0.2, h * 0.32), w * 0.05, h * 0.06);
    p.drawEllipse(QPointF(w * 0.45, h * 0.2), w * 0.04, h * 0.05);
    QPainterPath arch;
    arch.moveTo(w * 0.2, h * 0.8);
    arch.lineTo(w * 0.2, h * 0.52);
    arch.quadTo(w * 0.32, h * 0.3, w * 0.44, h * 0.52);
    arch.lineTo(w * 0.44, h * 0.8);
    arch.closeSubpath();
    p.setBrush(c::kWood);
    p.drawPath(arch);
    p.setBrush(c::kOutline);
    QPainterPath inner;
    // The ellipse reaches down to 0.94 h; cutting it with the arch ends the opening flat at the
    // floor, 0.8 h.
    inner.addEllipse(QRectF(w * 0.24, h * 0.44, w * 0.16, h * 0.5));
    p.drawPath(inner.intersected(arch));
    // The winding wheel over the shaft turns a quarter a loop (four spokes).
    p.save();
    p.translate(w * 0.32, h * 0.2);
    p.rotate(90 * phase);
    p.setPen(outline(2));
    p.setBrush(colour::kAmber);
    p.drawEllipse(QPointF(0, 0), w * 0.07, w * 0.07);
    for (int i = 0; i < 2; ++i) {
        p.drawLine(QPointF(-w * 0.07, 0), QPointF(w * 0.07, 0));
        p.rotate(90);
    }
    p.restore();
    // Rails from the shaft to the right edge.
    p.setPen(QPen(c::kOutline, 2));
    p.drawLine(QPointF(w * 0.2, h * 0.84), QPointF(w * 0.98, h * 0.84));
    p.drawLine(QPointF(w * 0.2, h * 0.94), QPointF(w * 0.98, h * 0.94));
    for (double x = 0.24; x < 0.98; x += 0.08) p.drawLine(QPointF(w * x, h * 0.82), QPointF(w * x, h * 0.96));
    // The cart rolls out of the shaft and back, full of ore.
    const double x = w * (0.5 + 0.2 * std::sin(2 * M_PI * phase));
    p.setPen(outline(2));
    p.setBrush(metal.lighter(115));
    // The lumps come first and the tub over their lower parts, so the cart looks filled.
    for (int i = 0; i < 4; ++i) p.drawEllipse(QPointF(x - w * 0.09 + w * 0.06 * i, h * 0.5), w * 0.05, w * 0.05);
    p.setBrush(c::kSteel);
    p.drawRect(QRectF(x - w * 0.15, h * 0.54, w * 0.3, h * 0.24));
    p.setBrush(metal);
    p.drawRect(QRectF(x - w * 0.11, h * 0.6, w * 0.22, h * 0.1));
    p.setBrush(c::kOutline);
    // Wheels show they turn: a spoke at the cart's own angle.
    for (double wx : {-0.09, 0.09}) {
        const QPointF hub(x + w * wx, h * 0.8);
        p.setBrush(c::kOutline);
        p.drawEllipse(hub, w * 0.035, w * 0.035);
        // Rolling without slipping: the angle in radians is the distance over the wheel's radius.
        // The cart swings between 0.3 w and 0.7 w, so one way is 0.4 / 0.035 = 11.4 radians, about
        // 1.8 turns, and the spoke runs backwards on the return. With y pointing down a growing
        // angle turns clockwise, which suits a move to the right.
        const double a = (x / (w * 0.035));
        p.setPen(QPen(c::kSmoke, 1.5));
        p.drawLine(hub, hub + QPointF(w * 0.03 * std::cos(a), w * 0.03 * std::sin(a)));
        p.setPen(outline(2));
    }
}

void research(QPainter& p, QSizeF s) {
    const double w = s.width(), h = s.height();
    p.setPen(outline(2));
    p.setBrush(c::kWallCream);
    p.drawRect(QRectF(w * 0.1, h * 0.5, w * 0.8, h * 0.44));
    // The observatory dome with its slit.
    p.setBrush(c::kSteel.lighter(130));
    // Qt counts arc angles in sixteenths of a degree, so this is the upper half of the ellipse.
    // Its centre lies at 0.5 h, which sets the flat side on the wall's top edge.
    p.drawChord(QRectF(w * 0.18, h * 0.2, w * 0.64, h * 0.6), 0, 180 * 16);
    p.setBrush(c::kOutline);
    p.drawRect(QRectF(w * 0.46, h * 0.22, w * 0.08, h * 0.28));
    // A flask badge over the door.
    p.save();
    p.translate(w * 0.34, h * 0.56);
    p.scale(w * 0.32 / 100, w * 0.32 / 100);
    p.setPen(Qt::NoPen);
    p.setBrush(colour::kTeal);
    glyph::flask(p);
    p.restore();
    p.setPen(outline(1.5));
    p.setBrush(colour::kSea);
    p.drawRect(QRectF(w * 0.16, h * 0.62, w * 0.14, h * 0.14));
    p.drawRect(QRectF(w * 0.7, h * 0.62, w * 0.14, h * 0.14));
}

// ---- Battle pictures.

void cannonBall(QPainter& p, QSizeF s, bool up) {
    const double w = s.width(), h = s.height();
    p.save();
    if (up) {
        // The picture is laid out pointing right; a quarter turn to the left about the frame's
        // centre points it up. Width and height are not exchanged, so the turned picture expects a
        // square frame.
        p.translate(w / 2, h / 2);
        p.rotate(-90);
        p.translate(-w / 2, -h / 2);
    }
    // Clear at the tail and warm at the ball, which is painted later from 0.40 w on and hides the
    // trail's bright end.
    QLinearGradient trail(0, 0, w * 0.6, 0);
    trail.setColorAt(0, QColor(255, 255, 255, 0));
    trail.setColorAt(1, QColor(255, 220, 150, 200));
    p.setPen(Qt::NoPen);
    p.setBrush(trail);
    p.drawRoundedRect(QRectF(w * 0.05, h * 0.38, w * 0.6, h * 0.24), h * 0.12, h * 0.12);
    p.setPen(outline(1.5));
    p.setBrush(QColor(0x33, 0x33, 0x38));
    p.drawEllipse(QPointF(w * 0.66, h * 0.5), w * 0.26, w * 0.26);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 120));
    p.drawEllipse(QPointF(w * 0.6, h * 0.42), w * 0.07, w * 0.07);
    p.restore();
}

// A burst that flashes, swells and dies into smoke; t runs 0 to 1 once.
void explosion(QPainter& p, QSizeF s, double t) {
    const QPointF c(s.width() / 2, s.height() / 2);
    const double r = s.width() / 2;
    p.setPen(Qt::NoPen);
    // The smoke outlasts the fire. Five puffs start together at the centre, drift out to 0.45 r
    // and grow from 0.2 r to 0.5 r, so they never pass 0.95 r. Their alpha falls from 200 to 0,
    // which leaves the picture at t = 1 empty.
    QColor smoke(0x80, 0x80, 0x86, int(200 * (1 - t)));
    p.setBrush(smoke);
    for (int i = 0; i < 5; ++i) {
        const double a = i * 2 * M_PI / 5 + 0.6, d = r * 0.45 * t;
        p.drawEllipse(c + QPointF(d * std::cos(a), d * std::sin(a)), r * (0.2 + 0.3 * t), r * (0.2 + 0.3 * t));
    }
    // Reaches zero at t = 0.8; the max keeps the alpha from going negative after that.
    const double fire = std::max(0.0, 1 - t * 1.25);
    if (fire > 0) {
        QPainterPath star;
        for (int i = 0; i < 16; ++i) {
            // Even points reach 0.95 and odd ones 0.45 of the radius, which makes eight spikes.
            // The square root lets the star grow fast at first: 0.35 of full size at t = 0, 0.675
            // at 0.25, 0.81 at 0.5.
            const double a = i * M_PI / 8, k = (i % 2 ? 0.45 : 0.95) * r * (0.35 + 0.65 * std::sqrt(t));
            const QPointF pt = c + QPointF(k * std::cos(a), k * std::sin(a));
            i == 0 ? star.moveTo(pt) : star.lineTo(pt);
        }
        star.closeSubpath();
        p.setBrush(QColor(0xF5, 0x8B, 0x1F, int(255 * fire)));
        p.drawPath(star);
        p.setBrush(QColor(0xFC, 0xE0, 0x63, int(255 * fire)));
        // The disc shrinks while the star grows. At t = 0 its 0.4 r covers the spikes, which reach
        // 0.33 r, so the burst opens as a plain flash.
        p.drawEllipse(c, r * 0.4 * (1 - t * 0.5), r * 0.4 * (1 - t * 0.5));
    }
}

// ---- The lake scenes.

// A fisherman with his rod, feet at (x, y), h tall; the rod swings by angle.
void fisherman(QPainter& p, QPointF feet, double h, double rodAngle) {
    // The figure is laid out in hundredths of h, with the feet at the origin and y negative
    // upwards; pen widths scale along. With the rod he needs more room than h: at rodAngle 0 the
    // tip is near (70 u, -129 u).
    const double u = h / 100;
    p.save();
    p.translate(feet);
    p.setPen(outline(2.5 * u));
    // Legs, body, arms, head, hat.
    p.setBrush(c::kTrousers);
    p.drawRoundedRect(QRectF(-12 * u, -42 * u, 10 * u, 42 * u), 3 * u, 3 * u);
    p.drawRoundedRect(QRectF(2 * u, -42 * u, 10 * u, 42 * u), 3 * u, 3 * u);
    p.setBrush(c::kJacket);
    p.drawRoundedRect(QRectF(-15 * u, -78 * u, 30 * u, 40 * u), 8 * u, 8 * u);
    p.setBrush(c::kSkin);
    p.drawEllipse(QPointF(0, -88 * u), 10 * u, 10 * u);
    p.setBrush(colour::kGreen);
    p.drawChord(QRectF(-13 * u, -104 * u, 26 * u, 20 * u), 0, 180 * 16);
    p.drawRect(QRectF(-16 * u, -95 * u, 32 * u, 3 * u));
    // The rod from the hands, with its line down to the water.
    const QPointF hands(12 * u, -60 * u);
    // At rest the rod points 50° above the horizon. As y runs down, a positive rodAngle lowers the
    // tip: 12 leaves 38°.
    const double a = (-50 + rodAngle) * M_PI / 180;
    const QPointF tip = hands + QPointF(90 * u * std::cos(a), 90 * u * std::sin(a));
    p.setPen(QPen(c::kWood, 3 * u, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(hands, tip);
    p.setPen(QPen(c::kOutline, 1.2 * u));
    p.setBrush(Qt::NoBrush);
    QPainterPath line;
    line.moveTo(tip);
    line.quadTo(tip + QPointF(12 * u, 30 * u), tip + QPointF(18 * u, 62 * u - tip.y() * 0.0));
    p.drawPath(line);
    p.setPen(outline(2.5 * u));
    p.setBrush(c::kSkin);
    p.drawEllipse(hands, 5 * u, 5 * u);
    p.setBrush(colour::kRed);
    // The offset from the tip is that of the line's end, so the float stays on the line at any rod
    // angle.
    p.drawEllipse(tip + QPointF(18 * u, 62 * u), 4 * u, 4 * u);  // the float
    p.restore();
}

void ripples(QPainter& p, QPointF centre, double width, double phase) {
    p.setPen(QPen(c::kLakeRipple, width * 0.012, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Three flat arcs around 0.7, 0.85 and 1.0 of the width, each varying by 0.05. Adding i
    // radians puts them out of step, and the sine still closes after one loop. The angles pick the
    // lower part of each ellipse.
    for (int i = 0; i < 3; ++i) {
        const double k = 0.7 + 0.15 * i + 0.05 * std::sin(2 * M_PI * phase + i);
        p.drawArc(QRectF(centre.x() - width * k / 2, centre.y() - width * 0.06, width * k, width * 0.12), 200 * 16, 140 * 16);
    }
}

// The rod swings 12° either way, once a loop, so it points between 38° and 62° above the horizon.
// At 62° the tip still lies about 0.1 of the height below the top edge; a taller figure or a wider
// swing uses that up.
void shoreScene(QPainter& p, QSizeF s, double phase) {
    // Only the figure: the shore is the lake picture's.
    fisherman(p, QPointF(s.width() * 0.3, s.height() * 0.96), s.height() * 0.62, 12 * std::sin(2 * M_PI * phase));
    // A tackle box beside him.
    p.setPen(outline(3));
    p.setBrush(colour::kGreen);
    p.drawRoundedRect(QRectF(s.width() * 0.06, s.height() * 0.86, s.width() * 0.12, s.height() * 0.09), 4, 4);
}

void boatScene(QPainter& p, QSizeF s, double phase, bool motor) {
    const double w = s.width(), h = s.height();
    const double rock = 3 * std::sin(2 * M_PI * phase);
    const QPointF waterline(w * 0.45, h * 0.78);
    // Painted before the painter is turned, so the ripples stay level and lie behind the hull
    // while the boat rocks 3° either way.
    ripples(p, waterline + QPointF(0, h * 0.08), w * 0.8, phase);
    p.save();
    p.translate(waterline);
    p.rotate(rock);
    // The hull, side on.
    QPainterPath hull;
    // The origin is now on the waterline, with the stern at -len / 2 and the bow at len / 2,
    // raised to 1.15 depth. The hull reaches 0.55 depth below the origin.
    const double len = w * (motor ? 0.72 : 0.62), depth = h * 0.16;
    hull.moveTo(-len / 2, -depth);
    hull.lineTo(len / 2, -depth * 1.15);
    hull.quadTo(len / 2 - len * 0.08, depth * 0.5, len / 2 - len * 0.2, depth * 0.55);
    hull.lineTo(-len / 2 + len * 0.08, depth * 0.55);
    hull.quadTo(-len / 2, depth * 0.2, -len / 2, -depth);
    hull.closeSubpath();
    p.setPen(outline(4));
    p.setBrush(motor ? c::kWhite : c::kWoodLight);
    p.drawPath(hull);
    p.setPen(outline(3));
    p.setBrush(motor ? colour::kSea : c::kWood);
    p.drawRect(QRectF(-len / 2 + 6, -depth * 0.55, len - 18, depth * 0.25));
    if (motor) {
        // The outboard motor at the stern, its propeller spinning.
        p.setBrush(QColor(0x33, 0x33, 0x38));
        p.drawRoundedRect(QRectF(-len / 2 - w * 0.07, -depth * 1.7, w * 0.08, depth * 1.2), 6, 6);
        p.drawRect(QRectF(-len / 2 - w * 0.045, -depth * 0.5, w * 0.025, depth * 1.3));
        // The turning propeller is an ellipse of changing height. The cosine makes two whole turns
        // a loop, so the height peaks at phases 0, 0.25, 0.5 and 0.75; in between, at 0.125 for
        // one, the added 2 keeps it from vanishing.
        const double blade = depth * 0.45 * std::cos(2 * M_PI * phase * 2);
        p.drawEllipse(QPointF(-len / 2 - w * 0.033, depth * 0.8), depth * 0.12, std::abs(blade) + 2);
        // A windscreen in front of the helm.
        p.setBrush(QColor(0xCC, 0xEE, 0xFF));
        QPainterPath screen;
        screen.moveTo(len * 0.12, -depth);
        screen.lineTo(len * 0.2, -depth * 1.9);
        screen.lineTo(len * 0.26, -depth * 1.05);
        screen.closeSubpath();
        p.drawPath(screen);
    } else {
        // An oar resting in its lock, dipping as the boat rocks.
        p.setPen(QPen(c::kWood, w * 0.012, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(-len * 0.05, -depth), QPointF(len * 0.3, depth * 1.4));
        p.setPen(outline(3));
        p.setBrush(c::kWood);
        p.drawEllipse(QPointF(len * 0.3, depth * 1.4), w * 0.03, w * 0.012);
    }
    // He stands in the rocking frame, so subtracting rock cancels the boat's tilt for the rod,
    // which on screen follows its own swing alone. The 0.8 radians keep that swing out of step
    // with the rocking.
    fisherman(p, QPointF(-len * 0.1, -depth * 0.8), h * 0.4, 14 * std::sin(2 * M_PI * phase + 0.8) - rock);
    p.restore();
}

// ---- The table.

QColor metalOf(const QString& code) {
    if (code == "al") return colour::kAluminium;
    if (code == "cu") return colour::kCopper;
    if (code == "fe") return colour::kIron;
    // The caller's pattern lets through al, cu, fe and ti alone, so what is left here is ti.
    return colour::kTitanium;
}

// Tries the two patterns first, then the exact table; an unknown path gives nullopt, which
// drawWorldFrames passes on. The returned function holds copies of what was parsed, so it may
// outlive the match. Drawings that ignore their last argument give the same picture in each frame.
std::optional<Frame> frameDrawing(const QString& path) {
    static const QRegularExpression ship("^images/game/ships/(p-)?([rl])-(\\d+)\\.png$");
    if (const QRegularExpressionMatch m = ship.match(path); m.hasMatch()) {
        // The optional first group marks a pirate: p-l-7.png is a mirrored pirate ship turned by 7
        // * 30 = 210°.
        const bool pirate = m.hasCaptured(1), mirrored = m.captured(2) == "l";
        const int heading = m.captured(3).toInt();
        return [=](QPainter& p, QSizeF s, double) { drawShip(p, s.width(), heading, mirrored, pirate); };
    }
    static const QRegularExpression mineSheet("^images/game/mine-(al|cu|fe|ti)-sprite\\.png$");
    if (const QRegularExpressionMatch m = mineSheet.match(path); m.hasMatch()) {
        const QColor metal = metalOf(m.captured(1));
        return [metal](QPainter& p, QSizeF s, double t) { mine(p, s, t, metal); };
    }
    static const QHash<QString, Frame> table{
        {"images/game/hometown-al-fe.png", [](QPainter& p, QSizeF s, double) { town(p, s, true, true); }},
        {"images/game/hometown-cu-ti.png", [](QPainter& p, QSizeF s, double) { town(p, s, false, true); }},
        {"images/game/town-al-fe.png", [](QPainter& p, QSizeF s, double) { town(p, s, true, false); }},
        {"images/game/town-cu-ti.png", [](QPainter& p, QSizeF s, double) { town(p, s, false, false); }},
        {"images/game/factory-sprite-min.png", [](QPainter& p, QSizeF s, double t) { factory(p, s, t, true); }},
        {"images/game/factory-not-working.png", [](QPainter& p, QSizeF s, double) { factory(p, s, 0, false); }},
        {"images/game/research.png", [](QPainter& p, QSizeF s, double) { research(p, s); }},
        {"images/game/lighthouse-sprite.png", drawLighthouse},
        // Invisible: it only gives the map view its size.
        {"images/game/magic_pixel.png", [](QPainter&, QSizeF, double) {}},
        {"images/game/boat-number-background.png",
         [](QPainter& p, QSizeF s, double) { drawBadge(p, QRectF(QPointF(), s), QColor(0x1E, 0x4E, 0x8C), {}); }},
        {"images/game/control-non-active.png",
         [](QPainter& p, QSizeF s, double) { drawBadge(p, QRectF(QPointF(), s), colour::kTeal, glyph::anchor); }},
        {"images/game/attack/ammo-right.png", [](QPainter& p, QSizeF s, double) { cannonBall(p, s, false); }},
        {"images/game/attack/ammo-up.png", [](QPainter& p, QSizeF s, double) { cannonBall(p, s, true); }},
        {"images/game/attack/explosion-9-30px.png", explosion},
        {"images/game/attack/explosion12-50px.png", explosion},
        {"images/game/ribic-sprite.png", shoreScene},
        {"images/game/ribic-na-camcu-sprite.png", [](QPainter& p, QSizeF s, double t) { boatScene(p, s, t, false); }},
        {"images/game/ribic-na-motornom-sprite.png", [](QPainter& p, QSizeF s, double t) { boatScene(p, s, t, true); }},
        {"images/game/tile/valovi-sprite.png",
         [](QPainter& p, QSizeF s, double t) {
             p.setPen(QPen(c::kLakeRipple, 4, Qt::SolidLine, Qt::RoundCap));
             QPainterPath crest;
             // In a 64-high frame the base line bobs between 22.4 and 41.6 and is back at the end
             // of the loop. The crest runs from 4 to 4 short of the width, which keeps the pen's
             // round caps inside.
             const double y = s.height() * (0.5 + 0.15 * std::sin(2 * M_PI * t));
             crest.moveTo(4, y);
             crest.quadTo(s.width() / 4, y - 12, s.width() / 2, y);
             crest.quadTo(s.width() * 3 / 4, y + 12, s.width() - 4, y);
             p.drawPath(crest);
         }},
    };
    if (auto it = table.find(path); it != table.end()) return *it;
    return std::nullopt;
}

// Decides how drawWorldFrames spreads the phase. The prefix covers both explosion sheets of the
// table; another one-shot drawing needs such a path or a test of its own here.
bool isOneShot(const QString& path) { return path.startsWith("images/game/attack/explosion"); }

}  // namespace

void drawLighthouse(QPainter& p, QSizeF s, double phase) {
    const double w = s.width(), h = s.height();
    const QPointF lamp(w * 0.5, h * 0.2);
    // The beam turns once a loop; the far side of its turn is short.
    const double a = 2 * M_PI * phase;
    // The reach goes from 0.5 w at phase 0, pointing right, to 0.25 w at phase 0.5, pointing left.
    // The factor 0.6 below flattens the circle, so the beam seems to sweep level round the lamp.
    // The tower is painted later and covers the beam where they meet.
    const double reach = w * (0.25 + 0.25 * (1 + std::cos(a)) / 2);
    QPainterPath beam;
    beam.moveTo(lamp);
    beam.lineTo(lamp + QPointF(reach * std::cos(a - 0.35), reach * 0.6 * std::sin(a - 0.35)));
    beam.lineTo(lamp + QPointF(reach * std::cos(a + 0.35), reach * 0.6 * std::sin(a + 0.35)));
    beam.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 240, 150, 170));
    p.drawPath(beam);
    // The striped tower.
    QPainterPath tower;
    tower.moveTo(w * 0.38, h * 0.26);
    tower.lineTo(w * 0.62, h * 0.26);
    tower.lineTo(w * 0.7, h * 0.94);
    tower.lineTo(w * 0.3, h * 0.94);
    tower.closeSubpath();
    p.setPen(outline(2));
    p.setBrush(c::kWhite);
    p.drawPath(tower);
    p.setPen(Qt::NoPen);
    p.setBrush(colour::kRed);
    // Each band is a full-width strip cut to the tower, so its ends follow the sloping sides. The
    // last would run to 0.96 h and is cut off at the tower's foot, 0.94 h.
    for (double y : {0.4, 0.64, 0.86}) p.drawPath(tower.intersected([&] {
        QPainterPath band;
        band.addRect(QRectF(0, h * y, w, h * 0.1));
        return band;
    }()));
    p.setPen(outline(2));
    p.setBrush(colour::kAmber);
    p.drawRect(QRectF(w * 0.4, h * 0.13, w * 0.2, h * 0.13));
    p.setBrush(colour::kRed);
    QPainterPath cap;
    cap.moveTo(w * 0.35, h * 0.13);
    cap.lineTo(w * 0.5, h * 0.03);
    cap.lineTo(w * 0.65, h * 0.13);
    cap.closeSubpath();
    p.drawPath(cap);
    p.setBrush(QColor(255, 250, 200));
    p.drawEllipse(lamp, w * 0.05, w * 0.05);
    p.setBrush(c::kOutline);
    p.drawRect(QRectF(w * 0.45, h * 0.8, w * 0.1, h * 0.14));
}

// Map images come first and return as a single picture in their own size, with frame and frames
// ignored. smallMap calls back into this method for the towns and the lighthouse; that ends there,
// because drawMapImage does not know those paths. A count of 0 gives an empty list, not nullopt,
// so a caller that takes the first frame has to ask for at least one.
std::optional<QList<QImage>> drawWorldFrames(const QString& path, QSize frame, int frames) {
    if (std::optional<QImage> image = drawMapImage(path)) return QList<QImage>{*image};
    const std::optional<Frame> draw = frameDrawing(path);
    if (!draw) return std::nullopt;
    QList<QImage> out;
    // Eight frames of a loop get 0, 1/8 and on to 7/8; nine of a burst get 0, 1/8 and on to 1. A
    // burst of one frame takes phase 0, as frames - 1 would divide by zero.
    for (int i = 0; i < frames; ++i) {
        // A loop's phase never reaches 1 (that is frame 0 again); a burst's does.
        const double phase = isOneShot(path) ? (frames > 1 ? double(i) / (frames - 1) : 0) : double(i) / frames;
        QImage image = blank(frame.width(), frame.height());
        QPainter p(&image);
        prepare(p);
        (*draw)(p, QSizeF(frame), phase);
        // Closing the painter first lets the list share the finished pixels; a QImage copied while
        // it is painted on is copied in full.
        p.end();
        out << image;
    }
    return out;
}

}  // namespace tlk::assetgen
