/*
 * Builds the looping "splash" and "fishit" animations as compact JSON, and the frames and palette
 * of a spinner GIF. In the JSON, each shape is outlined in coordinates of its own and then placed,
 * scaled or turned by key tracks, so a movement can change without touching the outline. Tracks
 * come from `sampled` or from keys set by hand, and since the documents loop, the last key must
 * look like the first.
 */
#include "animations.h"

#include "glyphs.h"
#include "style.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <functional>

namespace tlk::assetgen {
namespace {

double round1(double v) {
    // Halves go away from zero: 0.25 becomes 0.3. An input of -0.04 gives negative zero, which
    // equals 0.0 and so is replaced by the plain one.
    double r = std::round(v * 10.0) / 10.0;
    return r == 0.0 ? 0.0 : r;  // no "-0"
}

QString num(double v) { return QString::number(round1(v), 'g', 10); }

// Alpha goes last, as #RRGGBBAA, unlike Qt's own #AARRGGBB: white at alpha 60 is "#FFFFFF3C".
QString hex(const QColor& c, int alpha = 255) {
    return QString("#%1%2%3%4")
        .arg(c.red(), 2, 16, QChar('0'))
        .arg(c.green(), 2, 16, QChar('0'))
        .arg(c.blue(), 2, 16, QChar('0'))
        .arg(alpha, 2, 16, QChar('0'))
        .toUpper();
}

// Keys sampled from a function of the phase (0..1) at `steps` even steps.
// A periodic function gives a track whose end equals its start, so the loop
// has no jump.
QJsonArray sampled(int duration, int steps, const std::function<QJsonValue(double)>& at) {
    QJsonArray keys;
    for (int k = 0; k <= steps; ++k) {
        // The last key asks for phase 0, not 1, so it equals the first exactly and not just within
        // rounding.
        const double phase = k == steps ? 0.0 : double(k) / steps;
        keys.append(QJsonObject{{"t", duration * k / steps}, {"v", at(phase)}});
    }
    return keys;
}

QJsonArray point(double x, double y) { return QJsonArray{round1(x), round1(y)}; }

QJsonObject key(int t, QJsonValue v, bool ease = false) {
    QJsonObject k{{"t", t}, {"v", v}};
    if (ease) k.insert("ease", "inOut");
    return k;
}

QJsonObject shape(const QPainterPath& path, const QString& fill, const QString& stroke = {}, double strokeWidth = 0) {
    QJsonObject s{{"path", svgPathData(path)}};
    if (!fill.isEmpty()) s.insert("fill", fill);
    if (!stroke.isEmpty()) {
        s.insert("stroke", stroke);
        s.insert("strokeWidth", round1(strokeWidth));
    }
    return s;
}

// A wavy line from x0 to x1 around y = 0: `waves` whole wavelengths.
QPainterPath wave(double x0, double wavelength, int waves, double amplitude) {
    QPainterPath w;
    w.moveTo(x0, 0);
    for (int i = 0; i < waves; ++i) {
        const double x = x0 + i * wavelength;
        // A quadratic curve reaches half its control point's height, so the control is set at
        // twice the amplitude: 18 gives a crest of 9. The first half wave goes up, as y grows
        // downwards.
        w.quadTo(x + wavelength / 4, -amplitude * 2, x + wavelength / 2, 0);
        w.quadTo(x + wavelength * 3 / 4, amplitude * 2, x + wavelength, 0);
    }
    return w;
}

QByteArray document(QSize size, const QString& name, int duration, const QJsonArray& shapes) {
    QJsonObject anim{{"name", name}, {"duration", duration}, {"loop", true}, {"shapes", shapes}};
    QJsonObject doc{{"format", "flr"}, {"version", 1}, {"width", size.width()}, {"height", size.height()},
                    {"animations", QJsonArray{anim}}};
    return QJsonDocument(doc).toJson(QJsonDocument::Compact);
}

}  // namespace

QString svgPathData(const QPainterPath& path) {
    QString out;
    QPointF start;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
            case QPainterPath::MoveToElement:
                if (!out.isEmpty()) out += ' ';
                out += "M" + num(e.x) + " " + num(e.y);
                start = e;
                break;
            case QPainterPath::LineToElement: {
                // A line back to the subpath's start becomes Z only as its last element, so a path
                // passing through its start midway keeps its L. A closed triangle comes out as "M0
                // 0L10 0L10 10Z".
                const bool closes = QPointF(e) == start &&
                                    (i + 1 == path.elementCount() ||
                                     path.elementAt(i + 1).type == QPainterPath::MoveToElement);
                out += closes ? QString("Z") : "L" + num(e.x) + " " + num(e.y);
                break;
            }
            case QPainterPath::CurveToElement: {
                // QPainterPath stores a cubic as three elements: the first control point here,
                // then the second and the end as data. They are used together, and `i` skips the
                // two. quadTo curves are stored as cubics too, so no Q is needed.
                const QPainterPath::Element c2 = path.elementAt(i + 1), end = path.elementAt(i + 2);
                out += "C" + num(e.x) + " " + num(e.y) + " " + num(c2.x) + " " + num(c2.y) + " " + num(end.x) + " " +
                       num(end.y);
                i += 2;
                break;
            }
            case QPainterPath::CurveToDataElement:
                break;
        }
    }
    return out;
}

QByteArray splashDocument(QSize size) {
    constexpr int kDuration = 6000;
    const double cx = size.width() / 2.0, cy = size.height() / 2.0;
    QJsonArray shapes;

    // A pale halo behind the title, breathing.
    QPainterPath halo;
    halo.addEllipse(QPointF(0, 0), 230, 150);
    QJsonObject haloShape = shape(halo, hex(colour::kLake, 60));
    haloShape.insert("position", QJsonArray{key(0, point(cx, cy - 20))});
    haloShape.insert("scale", sampled(kDuration, 12, [](double ph) {
                         // Swings between 0.94 and 1.06 once per loop. Rounding the hundredfold
                         // value keeps three decimals: 1.05196 becomes 105.2, then 1.052.
                         const double s = 1.0 + 0.06 * std::sin(2 * M_PI * ph);
                         return QJsonValue(QJsonArray{round1(s * 100) / 100, round1(s * 100) / 100});
                     }));
    shapes.append(haloShape);

    // A fish leaping over the title, then resting unseen until the loop ends.
    QPainterPath fish = glyph::fishPath(QPointF(0, 0), 150);
    QJsonObject fishShape = shape(fish, hex(Qt::white), hex(colour::kDarkTeal), 5);
    fishShape.insert("position", QJsonArray{key(0, point(cx - 260, cy + 150)), key(1500, point(cx, cy - 230), true),
                                            key(3000, point(cx + 260, cy + 150), true),
                                            key(kDuration, point(cx - 260, cy + 150))});
    // Position and rotation return to their first values from 3000 to 6000, while the opacity
    // below is 0 at both ends, so the way back is not seen.
    fishShape.insert("rotation", QJsonArray{key(0, -60), key(3000, 60), key(kDuration, -60)});
    fishShape.insert("opacity",
                     QJsonArray{key(0, 0), key(400, 1), key(2600, 1), key(3000, 0), key(kDuration, 0)});
    shapes.append(fishShape);

    // The title, bobbing like a float.
    QPainterPath title = textPath("TideLurker", 150);
    title.translate(-title.boundingRect().center());
    QJsonObject titleShape = shape(title, hex(colour::kAmber), hex(colour::kDarkTeal), 7);
    titleShape.insert("position", sampled(kDuration, 24, [cx, cy](double ph) {
                          return QJsonValue(point(cx, cy - 20 + 10 * std::sin(4 * M_PI * ph)));
                      }));
    titleShape.insert("rotation", sampled(kDuration, 24, [](double ph) {
                          return QJsonValue(round1(1.5 * std::sin(2 * M_PI * ph)));
                      }));
    shapes.append(titleShape);

    // Two wave ribbons under the title, drifting one wavelength each way.
    const double wavelength = 160;
    // The two spare wavelengths cover the start left of the edge and the drift. At a width of 800
    // this makes 7 waves, from -160 to 960; the second ribbon, moved by -160, still ends at 800.
    const int waves = int(std::ceil(size.width() / wavelength)) + 2;
    struct Ribbon {
        QColor colour;
        double y, drift, width;
    };
    for (const Ribbon& r : {Ribbon{colour::kLake, cy + 95, wavelength, 14}, Ribbon{colour::kSea, cy + 120, -wavelength, 16}}) {
        QJsonObject w = shape(wave(-wavelength, wavelength, waves, 9), {}, hex(r.colour), r.width);
        // The end differs from the start by one whole wavelength, which looks the same, so the
        // loop shows no jump.
        w.insert("position", QJsonArray{key(0, point(r.drift > 0 ? -wavelength / 2 : 0, r.y)),
                                        key(kDuration, point(r.drift > 0 ? -wavelength / 2 + r.drift : r.drift, r.y))});
        shapes.append(w);
    }

    // Three sparkles around the title, twinkling in turn.
    const QPointF sparkles[] = {{cx - 330, cy - 110}, {cx + 340, cy - 90}, {cx + 250, cy + 40}};
    for (int i = 0; i < 3; ++i) {
        QJsonObject s = shape(glyph::starPath(QPointF(0, 0), 22, 0.35), hex(Qt::white));
        s.insert("position", QJsonArray{key(0, point(sparkles[i].x(), sparkles[i].y()))});
        s.insert("scale", sampled(kDuration, 24, [i](double ph) {
                     // Two pulses per loop; the negative half is held at 0, so each sparkle
                     // vanishes for half of every 3000 ms. i / 3.0 shifts each by a third of that,
                     // 1000 ms.
                     const double v = std::max(0.0, std::sin(2 * M_PI * (ph * 2 + i / 3.0)));
                     return QJsonValue(QJsonArray{round1(v * 100) / 100, round1(v * 100) / 100});
                 }));
        s.insert("rotation", QJsonArray{key(0, 0), key(kDuration, 360)});
        shapes.append(s);
    }
    return document(size, "splash", kDuration, shapes);
}

QByteArray fishItDocument(QSize size) {
    constexpr int kDuration = 2000;
    // `r` is half the smaller side, and the shapes below scale with it. The disc with half its
    // outline reaches 0.9 + 0.035 = 0.935 of `r`, so it stays inside the canvas.
    const double cx = size.width() / 2.0, cy = size.height() / 2.0, r = std::min(cx, cy);
    QJsonArray shapes;
    QPainterPath disc;
    disc.addEllipse(QPointF(0, 0), r * 0.9, r * 0.9);
    QJsonObject back = shape(disc, hex(colour::kOrange), hex(colour::kDarkTeal), r * 0.07);
    back.insert("position", QJsonArray{key(0, point(cx, cy))});
    shapes.append(back);
    QPainterPath line;
    line.moveTo(0, -r * 0.9);
    line.lineTo(0, -r * 0.25);
    QJsonObject lineShape = shape(line, {}, hex(Qt::white), r * 0.05);
    lineShape.insert("position", QJsonArray{key(0, point(cx + r * 0.25, cy))});
    shapes.append(lineShape);
    QJsonObject fish = shape(glyph::fishPath(QPointF(0, 0), r * 1.1), hex(Qt::white));
    fish.insert("position", sampled(kDuration, 16, [cx, cy, r](double ph) {
                    return QJsonValue(point(cx, cy + r * 0.12 + r * 0.08 * std::sin(2 * M_PI * ph)));
                }));
    fish.insert("rotation", sampled(kDuration, 16, [](double ph) {
                    return QJsonValue(round1(-20 + 12 * std::cos(2 * M_PI * ph)));
                }));
    shapes.append(fish);
    return document(size, "fishit", kDuration, shapes);
}

GifFrames spinnerFrames(QSize size, int frames) {
    GifFrames gif;
    const QColor fill = colour::kPanelFill;
    // Palette: the fill (transparent), then ramps from the fill to each ring
    // colour, which hold every antialiased edge pixel.
    gif.palette.append(fill.rgb());
    gif.transparentIndex = 0;
    for (const QColor& ring : {colour::kSea, colour::kDarkTeal}) {
        // Starts at 1, as a mix of 0 would repeat the fill; 127 gives the ring colour itself. Two
        // ramps and the fill make 255 colours, within GIF's 256.
        for (int k = 1; k <= 127; ++k) {
            auto mix = [k](int a, int b) { return (a * (127 - k) + b * k) / 127; };
            gif.palette.append(qRgb(mix(fill.red(), ring.red()), mix(fill.green(), ring.green()),
                                    mix(fill.blue(), ring.blue())));
        }
    }
    gif.delayCentiseconds = 4;
    const double d = std::min(size.width(), size.height());
    for (int f = 0; f < frames; ++f) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(fill);
        QPainter p(&image);
        prepare(p);
        // Stops one step short of 360, since that frame would repeat frame 0: 30 frames turn 12
        // degrees each.
        const double turn = 360.0 * f / frames;
        auto arc = [&](const QColor& c, double radius, double width, double start) {
            p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap));
            QRectF box(size.width() / 2.0 - radius, size.height() / 2.0 - radius, 2 * radius, 2 * radius);
            // Qt counts in sixteenths of a degree, counter-clockwise. Two opposite arcs of 100
            // degrees leave gaps of 80.
            p.drawArc(box, int(start * 16), 100 * 16);
            p.drawArc(box, int((start + 180) * 16), 100 * 16);
        };
        // Opposite signs turn the rings against each other. Their strokes span 0.355 to 0.445 and
        // 0.195 to 0.285 of `d`, so they do not touch.
        arc(colour::kSea, d * 0.40, d * 0.09, -turn);
        arc(colour::kDarkTeal, d * 0.24, d * 0.09, turn + 45);
        p.end();
        gif.frames.append(image);
    }
    return gif;
}

}  // namespace tlk::assetgen
