/*
 * Turns a served path and a size into one finished image. A path is looked up first in a table of
 * drawing functions; if it is not there, it may still be a numbered achievement badge, whose
 * drawing is built from its digits. Either way the result is a function that paints into a given
 * box, so the table holds no pixels and the same entry can be drawn at whatever size the manifest
 * asks for. Inactive twins are not drawn separately: the coloured picture is painted and then
 * greyed as often as its entry says. Both lookup tables are built on first use and kept for the
 * run.
 */
#include "pictures.h"

#include "glyphs.h"
#include "style.h"
#include "world_art.h"
#include "world_pictures.h"

#include <QHash>
#include <QLinearGradient>
#include <QRadialGradient>
#include <QPolygonF>
#include <QRegularExpression>

#include <functional>

namespace tlk::assetgen {
namespace {

using Draw = std::function<void(QPainter&, QRectF)>;

// Holds the fill and the glyph by value, because the returned function lives on in the table long
// after this call; the box only arrives when the picture is drawn.
Draw badge(QColor fill, Glyph g) {
    return [fill, g](QPainter& p, QRectF box) { drawBadge(p, box, fill, g); };
}

Draw pill(QColor fill, QString label) {
    return [fill, label](QPainter& p, QRectF box) { drawPill(p, box, fill, label); };
}

// The caption stays empty for the medals listed in the table; drawPicture passes the two digits of
// a numbered achievement.
Draw medal(QColor fill, Glyph g, QString caption = {}) {
    return [fill, g, caption](QPainter& p, QRectF box) { drawMedal(p, box, fill, g, caption); };
}

// Centres are fractions of the box's width and height, radii fractions of its height alone, so the
// stars keep their shape in a wide box. In a 300 by 200 box the side stars sit at x 60 and 240
// with radius 60, the middle one at x 150 with radius 84. It comes last in the list and so
// overlaps both.
void stars(QPainter& p, QRectF box) {
    struct Star {
        double x, y, r, tilt;
    };
    const double w = box.width(), h = box.height();
    for (const Star& s : {Star{0.2, 0.62, 0.30, -14}, Star{0.8, 0.62, 0.30, 14}, Star{0.5, 0.5, 0.42, 0}}) {
        p.save();
        p.translate(box.left() + s.x * w, box.top() + s.y * h);
        p.rotate(s.tilt);
        const double r = s.r * h;
        // The painter is already moved and tilted, so the star is built around the origin and
        // turns about its own centre.
        QPainterPath star = glyph::starPath(QPointF(0, 0), r, 0.5);
        p.setPen(QPen(colour::kDarkTeal, h * 0.035, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(colour::kAmber);
        p.drawPath(star);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 90));
        // A translucent smaller star, shifted up and to the left, gives the shine. It is drawn
        // before the restore so that it tilts with its star.
        p.drawPath(glyph::starPath(QPointF(-r * 0.08, -r * 0.1), r * 0.45, 0.5));
        p.restore();
    }
}

// The radius comes from the width alone, so the box is expected to be square; in a lower one the
// rays and the disc would run past its top and bottom.
void glow(QPainter& p, QRectF box) {
    const QPointF c = box.center();
    const double r = box.width() / 2;
    p.setPen(Qt::NoPen);
    // Soft rays, then the round glow over them.
    for (int i = 0; i < 16; ++i) {
        p.save();
        p.translate(c);
        // Sixteen steps of 22.5 degrees make one full turn. Each ray is drawn pointing up and the
        // painter is turned, which the restore undoes before the next step.
        p.rotate(i * 22.5);
        QPainterPath ray;
        ray.moveTo(0, 0);
        ray.lineTo(-r * 0.09, -r * 0.98);
        ray.lineTo(r * 0.09, -r * 0.98);
        ray.closeSubpath();
        // This gradient lies in the moved coordinates, hence its centre at the origin. It reaches
        // zero alpha at r, and the ray ends at 0.98 r, so the ray's blunt end is hardly seen.
        QRadialGradient fade(QPointF(0, 0), r);
        fade.setColorAt(0, QColor(255, 236, 170, 150));
        fade.setColorAt(1, QColor(252, 205, 99, 0));
        p.setBrush(fade);
        p.drawPath(ray);
        p.restore();
    }
    // Back in the box's own coordinates, the disc is centred on c. It also covers the bright
    // middle where all the rays meet.
    QRadialGradient g(c, r);
    g.setColorAt(0.0, QColor(255, 248, 214, 235));
    g.setColorAt(0.35, QColor(252, 205, 99, 170));
    g.setColorAt(1.0, QColor(252, 205, 99, 0));
    p.setBrush(g);
    p.drawEllipse(c, r, r);
}

// The catalogue's achievements by number: glyph and fill of one design.
const QHash<QString, std::pair<Glyph, QColor>>& achievementDesigns() {
    // Keyed by the two digits as text, leading zero included. The numbers have gaps: one that is
    // missing here makes drawPicture return nothing, so a new achievement needs its row first.
    static const QHash<QString, std::pair<Glyph, QColor>> designs{
        {"01", {glyph::fish, colour::kSea}},
        {"02", {glyph::release, colour::kTeal}},
        {"03", {glyph::speech, colour::kGreen}},
        {"04", {glyph::scales, colour::kOrange}},
        {"05", {glyph::chest, colour::kOrange}},
        {"06", {glyph::bag, colour::kOrange}},
        {"08", {glyph::fish, QColor(0xE0, 0xA0, 0x20)}},
        {"09", {glyph::siren, colour::kSea}},
        {"12", {glyph::factory, colour::kTeal}},
        {"13", {glyph::pickaxe, colour::kIron}},
        {"15", {glyph::flask, colour::kTeal}},
        {"17", {glyph::ship, colour::kSea}},
        {"19", {glyph::swords, colour::kRed}},
        {"20", {glyph::anchor, QColor(0x1E, 0x4E, 0x8C)}},
        {"22", {glyph::clock, colour::kOrange}},
        {"23", {glyph::gear, colour::kTeal}},
        {"28", {glyph::crate, colour::kCopper}},
        {"29", {glyph::ship, colour::kGreen}},
        {"30", {glyph::coinLetter, colour::kCoin}},
        {"31", {glyph::hookedFish, colour::kRed}},
        {"32", {glyph::rings, colour::kSea}},
        {"33", {glyph::rings, QColor(0xE0, 0xA0, 0x20)}},
        {"34", {glyph::wallet, colour::kCoin}},
        {"36", {glyph::arrowUp, colour::kGreen}},
    };
    return designs;
}

// A radial icon with a green mark in its lower right: the state is on. The
// mark stays inside the badge's circle.
Draw withMark(QColor fill, Glyph g) {
    return [fill, g](QPainter& p, QRectF box) {
        drawBadge(p, box, fill, g);
        const qreal d = qMin(box.width(), box.height());
        // The offset of 0.25 d both ways puts the mark about 0.354 d from the centre. With its
        // radius of 0.13 d and half its pen, 0.0125 d, it reaches 0.496 d, just within the badge's
        // 0.5 d. A larger mark has to move inwards.
        const QPointF at = box.center() + QPointF(d * 0.25, d * 0.25);
        p.setPen(QPen(colour::kDarkTeal, d * 0.025));
        p.setBrush(colour::kGreen);
        p.drawEllipse(at, d * 0.13, d * 0.13);
        p.setPen(QPen(Qt::white, d * 0.04, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The tick runs from its left end down to the low point and up to the right, all measured
        // from the mark's centre.
        p.drawPolyline(QPolygonF({at + QPointF(-d * 0.06, 0), at + QPointF(-d * 0.015, d * 0.05), at + QPointF(d * 0.065, -d * 0.05)}));
    };
}

// A city's embark badge: an anchor over its two-letter code.
Glyph port(QString code) {
    return [code](QPainter& p) {
        p.save();
        // Scaled by 0.48 the anchor's 100 box is 48 wide, and moved by 26 it spans 26 to 74,
        // centred on 50. The restore drops the scale so that the letters keep their own size.
        p.translate(26, -2);
        p.scale(0.48, 0.48);
        glyph::anchor(p);
        p.restore();
        p.save();
        // Moves the centred text down by 24, into the room left under the anchor.
        p.translate(0, 24);
        glyph::text(code, 44)(p);
        p.restore();
    };
}

// The beach bar's island: a striped parasol over the bar.
void beachBar(QPainter& p) {
    // The pole goes first, so that the canopy covers its top and the bar its foot.
    p.setPen(QPen(colour::kDarkTeal, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(50, 30), QPointF(50, 70));
    QPainterPath canopy;
    canopy.moveTo(8, 38);
    // The curve passes only halfway to its control point: its top lies at y = 12, not at -14.
    canopy.quadTo(50, -14, 92, 38);
    canopy.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(canopy);
    p.setPen(Qt::NoPen);
    p.setBrush(colour::kRed);
    // The canopy's base, 84 wide, is split into five stripes of 16.8, and steps of two paint the
    // first, third and fifth red: 8 to 24.8, 41.6 to 58.4 and 75.2 to 92.
    for (int i = 0; i < 5; i += 2) {
        // The wedge starts above the canopy's top and ends below its base, and the intersection
        // trims it to the curved outline.
        QPainterPath wedge = polygon({{50, 6}, {8 + i * 16.8, 40}, {8 + (i + 1) * 16.8, 40}});
        p.drawPath(wedge.intersected(canopy));
    }
    // The wedges have painted over the inner half of the first outline, so the rim is drawn once
    // more without a fill.
    p.setPen(QPen(colour::kDarkTeal, 3));
    p.setBrush(Qt::NoBrush);
    p.drawPath(canopy);
    p.setBrush(c::kWoodLight);
    p.drawRect(QRectF(20, 64, 60, 24));
    p.drawLine(QPointF(20, 74), QPointF(80, 74));
}

// The lighthouse's island: the map's lighthouse, its beam to the right.
void lighthouseIsland(QPainter& p) {
    p.save();
    // The lighthouse is drawn in a box 72 wide; 14 on either side centres it in the glyph's 100.
    p.translate(14, 0);
    drawLighthouse(p, QSizeF(72, 100), 0.08);
    p.restore();
}

// The arrow between a level and the next, green with a dark rim.
void levelUpArrow(QPainter& p, QRectF box) {
    p.save();
    p.translate(box.topLeft());
    // The two axes scale separately, so the arrow fills the box and stretches with it when it is
    // not square. The pen is scaled along with the shape.
    p.scale(box.width() / 100, box.height() / 100);
    p.setPen(QPen(colour::kDarkTeal, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(colour::kGreen);
    const QPainterPath arrow = polygon({{94, 50}, {54, 12}, {54, 34}, {8, 34}, {8, 66}, {54, 66}, {54, 88}});
    p.drawPath(arrow);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 70));
    // The shine sits on the shaft just inside the rim: the rim's inner edge is at 37.5 from the
    // top and 11.5 from the left, the bar starts at 38 and 12.
    p.drawRect(QRectF(12, 38, 44, 8));
    p.restore();
}

// A coin dialog's fraction button: the round badge as a coin filled from
// twelve o'clock by the quarters it stands for, the quarters marked, and the
// fraction written over it.
Draw fraction(int quarters, QString label) {
    // Takes 1 to 4 quarters; the label is written as given and is not derived from the count.
    return [quarters, label](QPainter& p, QRectF box) {
        const qreal d = qMin(box.width(), box.height());
        const QRectF circle(box.center().x() - d / 2, box.center().y() - d / 2, d, d);
        const qreal rim = d * 0.07;
        const QRectF inner = circle.adjusted(rim, rim, -rim, -rim);
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(colour::kDarkTeal);
        p.drawEllipse(circle.adjusted(1, 1, -1, -1));
        p.setBrush(colour::kPanelFill);
        p.drawEllipse(inner);
        p.setBrush(colour::kCoin);
        // Qt counts pie angles in sixteenths of a degree, anticlockwise from three o'clock. The
        // pie therefore starts at 90 * 16, and its negative span runs clockwise: three quarters
        // give -4320, or 270 degrees. Four quarters are simply the whole disc.
        if (quarters == 4) p.drawEllipse(inner);
        else p.drawPie(inner, 90 * 16, -quarters * 90 * 16);
        p.setPen(QPen(colour::kDarkTeal, d * 0.025));
        p.drawLine(QPointF(inner.center().x(), inner.top()), QPointF(inner.center().x(), inner.bottom()));
        p.drawLine(QPointF(inner.left(), inner.center().y()), QPointF(inner.right(), inner.center().y()));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 60));
        // The shine comes after the coin and the quarter lines, so it lightens them, and before
        // the text, which stays clear of it.
        const QSizeF s = inner.size();
        p.drawEllipse(QRectF(inner.left() + s.width() * 0.16, inner.top() + s.height() * 0.05, s.width() * 0.68,
                             s.height() * 0.42));
        QPainterPath text = textPath(label, d * 0.3);
        // Centres the outline of the letters themselves, so labels of different shape, such as
        // "1/4" and "All", sit equally in the middle.
        text.translate(inner.center() - text.boundingRect().center());
        p.setPen(QPen(colour::kDarkTeal, d * 0.05, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::white);
        p.drawPath(text);
        // The rim's inner half has eaten into the letters. Filling them again without a pen brings
        // back their full width and leaves only the outer half of the rim.
        p.setPen(Qt::NoPen);
        p.drawPath(text);
        p.restore();
    };
}

// The info cards' strip: sea waves and bubbles on teal, its left corners
// rounded as the card's (30 points at the 200-point card), fading out to the
// right where the card's text begins.
void informationStrip(QPainter& p, QRectF box) {
    const qreal w = box.width(), h = box.height();
    const qreal corner = h * 30 / 200;
    // The strip is painted on an image of its own because the fade at the end works on whatever is
    // already in the target; done directly on p it would also fade what lies beneath.
    QImage strip = blank(int(w), int(h));
    {
        QPainter s(&strip);
        prepare(s);
        QPainterPath shape;
        // The shape runs two corner radii past the right edge, so its right corners fall outside
        // the image and only the left ones are seen.
        shape.addRoundedRect(QRectF(0, 0, w + corner * 2, h), corner, corner);
        s.setClipPath(shape);
        QLinearGradient sea(0, 0, 0, h);
        sea.setColorAt(0, colour::kTeal);
        sea.setColorAt(1, colour::kSea);
        s.fillRect(QRectF(0, 0, w, h), sea);
        s.setPen(QPen(QColor(255, 255, 255, 90), w * 0.05, Qt::SolidLine, Qt::RoundCap));
        s.setBrush(Qt::NoBrush);
        // The step of 0.16 h from 0.12 h gives six waves, the last at 0.92 h.
        for (qreal y = h * 0.12; y < h; y += h * 0.16) {
            QPainterPath wave;
            wave.moveTo(-w * 0.1, y);
            // Three arches, each 0.4 w wide, run from -0.1 w to 1.1 w, so the line's round ends
            // lie outside the strip. Each rises 0.06 w, half the height of its control point.
            for (int i = 0; i < 3; ++i) wave.quadTo(w * (0.1 + i * 0.4), y - w * 0.12, w * (0.3 + i * 0.4), y);
            s.drawPath(wave);
        }
        s.setPen(QPen(QColor(255, 255, 255, 150), w * 0.025));
        const QPointF bubbles[] = {{0.25, 0.2}, {0.45, 0.31}, {0.18, 0.47}, {0.38, 0.6}, {0.22, 0.78}, {0.5, 0.9}};
        // The brush is still off from the waves, so the bubbles are open rings.
        for (const QPointF b : bubbles) s.drawEllipse(QPointF(b.x() * w, b.y() * h), w * 0.06, w * 0.06);
        s.setPen(Qt::NoPen);
        s.setBrush(colour::kAmber);
        for (const QPointF b : {QPointF(0.3, 0.08), QPointF(0.3, 0.93)})
            s.drawPath(glyph::starPath(QPointF(b.x() * w, b.y() * h), w * 0.08));
        // The fade: opaque over the left half, gone at the right edge.
        s.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        // DestinationIn keeps the strip's colours and multiplies their alpha by the gradient's, so
        // the black here stands for full opacity and is never seen. Ending at w - 1 leaves the
        // last column wholly clear.
        QLinearGradient fade(0, 0, w - 1, 0);
        fade.setColorAt(0, Qt::black);
        fade.setColorAt(0.5, Qt::black);
        fade.setColorAt(1, Qt::transparent);
        s.fillRect(QRectF(0, 0, w, h), fade);
    }
    p.drawImage(box.topLeft(), strip);
}

// The market's custom-token tile: the catalogue's generic token with a
// green plus badge at its lower right.
void newToken(QPainter& p, QRectF box) {
    // If the construct has no drawing, a null image takes its place; drawing that paints nothing,
    // and only the plus badge remains.
    const QImage token = drawConstruct("generic-token", box.size().toSize()).value_or(QImage());
    p.drawImage(box.topLeft(), token);
    // The badge takes 0.4 of the shorter side and keeps a margin of 0.04: in a 100 by 100 box it
    // spans 56 to 96 both ways.
    const qreal d = qMin(box.width(), box.height()) * 0.4;
    drawBadge(p, QRectF(box.right() - d - box.width() * 0.04, box.bottom() - d - box.height() * 0.04, d, d),
              colour::kGreen, glyph::plus);
}

// One table entry: how to paint the picture in colour, and how many greying passes follow.
struct Picture {
    Draw draw;
    int greyings = 0;  // how often the greyed form is applied
};

// The keys are whole served paths and must match the manifest's letter for letter. Assigning a key
// twice would silently keep only the later entry.
const QHash<QString, Picture>& pictures() {
    static const QHash<QString, Picture> table = [] {
        QHash<QString, Picture> t;
        const QColor sea = colour::kSea;
        t["buttons/yes.png"] = {pill(colour::kGreen, "Yes")};
        t["buttons/no.png"] = {pill(colour::kRed, "No")};
        t["buttons/confirm.png"] = {pill(sea, "Confirm")};
        t["buttons/close.png"] = {pill(colour::kTeal, "Close")};
        t["buttons/close-x.png"] = {badge(colour::kRed, glyph::cross)};
        t["buttons/minimize.png"] = {badge(colour::kTeal, glyph::minus)};
        t["buttons/username-btn.png"] = {badge(sea, glyph::nameTag)};
        t["buttons/avatar-btn.png"] = {badge(sea, glyph::picture)};
        t["buttons/auto-release.png"] = {badge(sea, glyph::release)};
        t["buttons/volume-off-btn.png"] = {badge(sea, glyph::speakerOff)};
        t["buttons/volume-btn.png"] = {badge(sea, glyph::speakerOn)};
        t["buttons/information-i.png"] = {badge(sea, glyph::info)};

        const std::pair<const char*, Glyph> menu[] = {
            {"market", glyph::scales}, {"inventory", glyph::chest},    {"shop", glyph::bag},
            {"wallet", glyph::wallet}, {"achievements", glyph::trophy}, {"settings", glyph::gear}};
        // Each name yields a pair, such as "icons/market-active.png" and
        // "icons/market-non-active.png". The true in the second entry becomes one greying.
        for (const auto& [name, g] : menu) {
            t[QString("icons/%1-active.png").arg(name)] = {badge(sea, g)};
            t[QString("icons/%1-non-active.png").arg(name)] = {badge(sea, g), true};
        }
        t["icons/home-active.png"] = {badge(sea, glyph::home)};
        t["icons/home-non-active.png"] = {badge(sea, glyph::home), true};
        // The ocean and fish-it pairs are written out because their greyed twins are named
        // differently: one has no suffix, the other ends in "-disabled".
        t["icons/ocean-active.png"] = {badge(sea, glyph::waves)};
        t["icons/ocean.png"] = {badge(sea, glyph::waves), true};
        t["icons/fish-it-active.png"] = {badge(colour::kOrange, glyph::hookedFish)};
        t["icons/fish-it-disabled.png"] = {badge(colour::kOrange, glyph::hookedFish), true};
        t["icons/news-feed.png"] = {badge(colour::kTeal, glyph::newspaper)};
        t["icons/chat.png"] = {badge(sea, glyph::speech)};
        t["icons/user-avatar.png"] = {badge(colour::kTeal, glyph::person)};
        // The lights get an empty glyph and differ by their fill alone.
        t["icons/green-light.png"] = {badge(colour::kGreen, {})};
        t["icons/orange-light.png"] = {badge(colour::kOrange, {})};
        t["icons/red-light.png"] = {badge(colour::kRed, {})};
        t["icons/bitcoin-cash.png"] = {badge(colour::kCoin, glyph::coinLetter)};
        t["icons/users-online.png"] = {badge(sea, glyph::people)};
        t["icons/meld-header-icon.png"] = {badge(colour::kOrange, glyph::rings)};
        t["icons/al.png"] = {badge(colour::kAluminium, glyph::text("Al"))};
        t["icons/fe.png"] = {badge(colour::kIron, glyph::text("Fe"))};
        t["icons/cu.png"] = {badge(colour::kCopper, glyph::text("Cu"))};
        t["icons/ti.png"] = {badge(colour::kTitanium, glyph::text("Ti"))};
        t["images/game/change-profession-disabled.png"] = {badge(colour::kTeal, glyph::lock), true};
        t["images/game/change-profession-to-fisherman.png"] = {badge(sea, glyph::fish)};
        t["images/game/change-profession-to-pirate.png"] = {badge(colour::kRed, glyph::swords)};

        // The world's radial menus: each action in full colour beside its
        // dimmed "-non-active" or "-disabled" twin.
        struct Action {
            const char* name;
            QColor fill;
            Glyph glyph;
            // The suffix of the dimmed twin; only "transfer-inventory" takes "-disabled".
            const char* off;
        };
        const Action actions[] = {
            {"canequip", sea, glyph::cannon, "-non-active"},
            {"canrepair", colour::kGreen, glyph::wrench, "-non-active"},
            {"canpayforrepair", colour::kCoin, glyph::paidWrench, "-non-active"},
            {"transfer-inventory", colour::kOrange, glyph::transfer, "-disabled"},
            {"candismantle", colour::kRed, glyph::hammer, "-non-active"},
            {"canupgrade", colour::kGreen, glyph::arrowUp, "-non-active"},
            {"canassignnewwork", sea, glyph::clipboard, "-non-active"},
            {"cancancelwork", colour::kOrange, glyph::clipboardCancelled, "-non-active"},
            {"cansetautowork", colour::kTeal, glyph::cycle, "-non-active"},
            {"canaddmine", colour::kIron, glyph::withPlus(glyph::pickaxe), "-non-active"},
            {"canaddfactory", colour::kTeal, glyph::withPlus(glyph::factory), "-non-active"},
            {"canaddresearchcentre", sea, glyph::withPlus(glyph::flask), "-non-active"},
        };
        for (const Action& a : actions) {
            t[QString("icons/%1.png").arg(a.name)] = {badge(a.fill, a.glyph)};
            t[QString("icons/%1%2.png").arg(a.name, a.off)] = {badge(a.fill, a.glyph), true};
        }
        t["icons/isautoworkset.png"] = {withMark(colour::kTeal, glyph::cycle)};
        // The boat's inventory item shows the shell's inactive inventory icon
        // when enabled, so its own disabled look is that icon dimmed again.
        t["icons/caninventory-disabled.png"] = {badge(sea, glyph::chest), 2};
        // Each port takes the fill of the metal badge above with the same letters, so "AL" matches
        // "icons/al.png". Change the two together.
        t["icons/canembarkalderon.png"] = {badge(colour::kAluminium, port("AL"))};
        t["icons/canembarkcudworth.png"] = {badge(colour::kCopper, port("CU"))};
        t["icons/canembarkfengxiang.png"] = {badge(colour::kIron, port("FE"))};
        t["icons/canembarktijuana.png"] = {badge(colour::kTitanium, port("TI"))};
        t["icons/canembarkbeachbar.png"] = {badge(colour::kAmber, beachBar)};
        t["icons/canembarklighthouse.png"] = {badge(sea, lighthouseIsland)};
        t["icons/level-up-arrow.png"] = {levelUpArrow};
        t["buttons/cancel.png"] = {pill(colour::kRed, "Cancel")};
        t["buttons/auto.png"] = {pill(colour::kGreen, "Auto")};
        t["buttons/random.png"] = {pill(colour::kOrange, "Random")};
        t["buttons/forward.png"] = {badge(sea, glyph::arrowRight)};
        // Moving by 100 and flipping maps x to 100 - x, so the mirrored arrow stays within the
        // glyph's box.
        t["buttons/back.png"] = {badge(sea, [](QPainter& p) {
            p.translate(100, 0);
            p.scale(-1, 1);
            glyph::arrowRight(p);
        })};
        t["buttons/equip.png"] = {badge(colour::kGreen, glyph::plus)};
        // The trading and player screens: row and card buttons, the
        // inventory ring, the shop's and the wallet's actions, the coin
        // dialog's fractions.
        t["buttons/close-x-red.png"] = {badge(colour::kPanelFill, [](QPainter& p) {
            // Glyphs start without a pen, so this one sets its own. Half the width of 16 adds 8 at
            // each end, and the cross spans 16 to 84.
            p.setPen(QPen(colour::kRed, 16, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(24, 24), QPointF(76, 76));
            p.drawLine(QPointF(76, 24), QPointF(24, 76));
        })};
        t["buttons/bid.png"] = {badge(colour::kOrange, glyph::gavel)};
        t["buttons/plus.png"] = {badge(colour::kGreen, glyph::plus)};
        t["buttons/plus-non-active.png"] = {badge(colour::kGreen, glyph::plus), true};
        t["buttons/information-background.png"] = {informationStrip};
        t["buttons/copy.png"] = {badge(sea, glyph::copySheets)};
        t["buttons/open-in-browser.png"] = {badge(sea, glyph::openExternal)};
        t["icons/meld-active.png"] = {badge(colour::kOrange, glyph::rings)};
        t["icons/listing-active.png"] = {badge(sea, glyph::priceTag)};
        t["icons/listing-non-active.png"] = {badge(sea, glyph::priceTag), true};
        t["icons/drop-active.png"] = {badge(colour::kRed, glyph::dropDown)};
        t["icons/auto-release.png"] = {badge(colour::kTeal, glyph::release)};
        t["icons/auto-release-active.png"] = {withMark(colour::kTeal, glyph::release)};
        t["icons/recycle.png"] = {badge(colour::kGreen, glyph::recycle)};
        t["icons/bidding-active.png"] = {badge(colour::kCoin, glyph::withPlus(glyph::coins))};
        t["icons/bidding-non-active.png"] = {badge(colour::kCoin, glyph::withPlus(glyph::coins)), true};
        t["icons/buy.png"] = {badge(colour::kGreen, glyph::cart)};
        t["icons/add-new-token.png"] = {newToken};
        t["icons/wallet-reinitialize.png"] = {badge(colour::kOrange, glyph::walletRenew)};
        t["icons/token-sell.png"] = {badge(sea, glyph::tokenSend)};
        t["icons/payment-addresses.png"] = {badge(colour::kCoin, glyph::coinSend)};
        t["icons/mnemonic-string.png"] = {badge(colour::kTeal, glyph::qrCode)};
        t["icons/bitcoin-cash-for-transfer.png"] = {badge(colour::kCoin, glyph::coinSend)};
        t["icons/tranfer-quarter.png"] = {fraction(1, "1/4")};
        t["icons/transfer-half.png"] = {fraction(2, "1/2")};
        t["icons/transfer-three-quarters.png"] = {fraction(3, "3/4")};
        t["icons/transfer-all.png"] = {fraction(4, "All")};
        t["achievement/stars.png"] = {stars};
        t["achievement/star-illumination-background.png"] = {glow};
        // These medals have no number in their path, so the achievement pattern cannot match them
        // and they need entries here.
        t["achievement/game-stock-delivered.png"] = {medal(sea, glyph::crate)};
        t["achievement/won-a-lottery.png"] = {medal(colour::kRed, glyph::ticket)};
        return t;
    }();
    return table;
}

}  // namespace

// An empty result means that the path is unknown here, not that drawing failed; the caller may
// then try another source, as it does for constructs.
std::optional<QImage> drawPicture(const QString& path, QSize size) {
    Picture picture;
    if (auto it = pictures().find(path); it != pictures().end()) {
        picture = *it;
    } else {
        // Achievement badges: "achievement/NN-name.png" and its "-na" form.
        static const QRegularExpression badgeName("^achievement/(\\d\\d)-[a-z0-9-]+?(-na)?\\.png$");
        // The name is matched lazily so that a closing "-na" falls into the second group:
        // "achievement/08-some-name-na.png" gives "08" and "-na". A greedy match would take the
        // suffix as part of the name, and the badge would come out in colour.
        const QRegularExpressionMatch m = badgeName.match(path);
        if (!m.hasMatch()) return std::nullopt;
        auto design = achievementDesigns().find(m.captured(1));
        if (design == achievementDesigns().end()) return std::nullopt;
        // The hash iterator's arrow reaches the stored pair, not key and value: first is the
        // glyph, second the fill. The digits serve as the caption too.
        picture = {medal(design->second, design->first, m.captured(1)), m.hasCaptured(2) ? 1 : 0};
    }
    QImage image = blank(size.width(), size.height());
    QPainter p(&image);
    prepare(p);
    picture.draw(p, QRectF(QPointF(0, 0), QSizeF(size)));
    // The painter has to let go of the image before the loop replaces it with its greyed copy.
    p.end();
    // No pass leaves the colours as they are; each further pass works on the result of the last,
    // so two dim an already grey picture again.
    for (int i = 0; i < picture.greyings; ++i) image = greyed(image);
    return image;
}

}  // namespace tlk::assetgen
