/*
 * Reads a JSON animation into shapes with keyframe tracks and paints any moment of it. While
 * parsing, the helpers throw Fault at the first bad value and parseFlr turns that into an error.
 * For painting, the time is brought into the animation's duration, each track is sampled there,
 * and the shape is drawn with the resulting transform and opacity, as a path by paintFlrFrame or
 * from a prepared picture by FlrSpritePainter. Both go through paintShapes and so share timing,
 * clipping and drawing order.
 */
#include "helper/flr_animation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

namespace tlk::frontend::helper {
namespace {

// Parsing reports its first fault as text; every check is explicit, so a bad
// document can never reach the painter.
struct Fault {
    std::string message;
};

[[noreturn]] void fault(const std::string& message) { throw Fault{message}; }

double bounded(double v, const std::string& what) {
    // NaN compares false with the limit, so it needs the finiteness test.
    if (!std::isfinite(v) || std::abs(v) > kFlrMaxMagnitude) fault(what + ": number out of range");
    return v;
}

double number(const QJsonValue& v, const std::string& what) {
    if (!v.isDouble()) fault(what + ": not a number");
    return bounded(v.toDouble(), what);
}

QPointF pair(const QJsonValue& v, const std::string& what) {
    const QJsonArray a = v.toArray();
    if (!v.isArray() || a.size() != 2) fault(what + ": not a pair of numbers");
    return {number(a[0], what), number(a[1], what)};
}

// Takes # with 6 digits as opaque RGB, or with 8 digits as RGBA: #FF000080 is red 255 with alpha
// 128. Qt's packed form has alpha on top, so the long form is taken apart by hand.
QColor colour(const QJsonValue& v, const std::string& what) {
    const QString s = v.toString();
    if (!v.isString() || !s.startsWith('#') || (s.size() != 7 && s.size() != 9)) fault(what + ": not a colour");
    bool ok = false;
    const uint rgba = s.mid(1).toUInt(&ok, 16);
    if (!ok) fault(what + ": not a colour");
    return s.size() == 7 ? QColor::fromRgb(rgba) : QColor((rgba >> 24) & 0xff, (rgba >> 16) & 0xff, (rgba >> 8) & 0xff, rgba & 0xff);
}

// SVG path data: M, L, C, Q, Z in absolute and relative form; a command
// letter may be followed by several coordinate groups.
class PathReader {
public:
    explicit PathReader(const QString& text) : text_(text.toStdString()) {}

    // A letter sets the command; anything else must begin a coordinate group for the command in
    // force. That command stays in force, so L 1 2 3 4 draws two lines. Separators are skipped
    // before each end test, so trailing blanks end the loop cleanly.
    QPainterPath read() {
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        char command = 0;
        // start is where the open subpath began; Z sets current back to it, so a relative command
        // after Z is measured from there.
        QPointF current, start;
        while (skipSpace(), pos_ < text_.size()) {
            const char c = text_[pos_];
            if (std::isalpha(static_cast<unsigned char>(c))) {
                command = c;
                ++pos_;
                if (command == 'Z' || command == 'z') {
                    path.closeSubpath();
                    current = start;
                    // Z takes no coordinates, so numbers directly after it are refused until
                    // another letter comes.
                    command = 0;
                }
                continue;
            }
            if (command == 0) fault("path: coordinates without a command");
            const bool relative = std::islower(static_cast<unsigned char>(command));
            // Fixed before current changes: in a relative curve the control points and the end
            // point are all measured from where the segment starts.
            const QPointF base = relative ? current : QPointF();
            switch (command) {
                case 'M':
                case 'm':
                    current = base + point();
                    start = current;
                    path.moveTo(current);
                    command = relative ? 'l' : 'L';  // further pairs are lines
                    break;
                case 'L':
                case 'l':
                    current = base + point();
                    path.lineTo(current);
                    break;
                case 'C':
                case 'c': {
                    // Declarators are evaluated from left to right, so c1 gets the first pair and
                    // c2 the second.
                    const QPointF c1 = base + point(), c2 = base + point();
                    current = base + point();
                    path.cubicTo(c1, c2, current);
                    break;
                }
                case 'Q':
                case 'q': {
                    const QPointF c1 = base + point();
                    current = base + point();
                    path.quadTo(c1, current);
                    break;
                }
                default:
                    fault(std::string("path: unknown command ") + command);
            }
        }
        return path;
    }

private:
    void skipSpace() {
        while (pos_ < text_.size() && (std::isspace(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == ','))
            ++pos_;
    }

    // Reads the longest prefix that forms a number, whatever the locale, so separators may be left
    // out: 10-5 reads as 10, then -5.
    double coordinate() {
        skipSpace();
        const char* begin = text_.data() + pos_;
        const char* end = text_.data() + text_.size();
        if (begin < end && *begin == '+') ++begin;  // from_chars takes no plus sign
        double v = 0;
        auto [next, ec] = std::from_chars(begin, end, v, std::chars_format::general);
        if (ec != std::errc() || next == begin) fault("path: bad number");
        pos_ = static_cast<std::size_t>(next - text_.data());
        return bounded(v, "path");
    }

    QPointF point() {
        const double x = coordinate();
        return {x, coordinate()};
    }

    std::string text_;
    std::size_t pos_ = 0;
};

// Reads one named track, using read for the key values. A missing or null track comes back empty,
// for which sample answers its fallback. Key times must lie within the duration and rise strictly,
// because sample searches them by order and divides by the difference between neighbours.
template <class T, class Read>
FlrTrack<T> track(const QJsonObject& shape, const char* name, int duration, Read read) {
    const QJsonValue v = shape.value(QLatin1String(name));
    if (v.isUndefined() || v.isNull()) return {};
    if (!v.isArray()) fault(std::string(name) + ": not a list of keys");
    const QJsonArray keys = v.toArray();
    if (static_cast<std::size_t>(keys.size()) > kFlrMaxKeys) fault(std::string(name) + ": too many keys");
    FlrTrack<T> out;
    for (const QJsonValue& k : keys) {
        if (!k.isObject()) fault(std::string(name) + ": a key is not an object");
        FlrKey<T> key;
        key.t = number(k["t"], name);
        if (key.t < 0 || key.t > duration) fault(std::string(name) + ": key time outside the duration");
        if (!out.empty() && key.t <= out.back().t) fault(std::string(name) + ": key times not increasing");
        key.value = read(k["v"], name);
        // The ease belongs to the stretch leading up to this key, as sample uses it, not to the
        // one after. An absent ease and "linear" both leave the key's default.
        const QJsonValue ease = k["ease"];
        if (ease == QJsonValue("inOut")) key.ease = FlrEase::InOut;
        else if (!ease.isUndefined() && ease != QJsonValue("linear")) fault(std::string(name) + ": unknown ease");
        out.push_back(key);
    }
    return out;
}

// Only the path is required; absent colours and stroke width keep the defaults of FlrShape. The
// duration is needed to check the key times.
FlrShape shapeFrom(const QJsonValue& v, int duration) {
    if (!v.isObject()) fault("shape: not an object");
    const QJsonObject o = v.toObject();
    FlrShape s;
    if (!o["path"].isString()) fault("shape: no path");
    s.path = PathReader(o["path"].toString()).read();
    if (o.contains("fill")) s.fill = colour(o["fill"], "fill");
    if (o.contains("stroke")) s.stroke = colour(o["stroke"], "stroke");
    if (o.contains("strokeWidth")) {
        s.strokeWidth = number(o["strokeWidth"], "strokeWidth");
        if (s.strokeWidth < 0) fault("strokeWidth: negative");
    }
    s.position = track<QPointF>(o, "position", duration, pair);
    s.rotation = track<double>(o, "rotation", duration, number);
    s.scale = track<QPointF>(o, "scale", duration, pair);
    s.opacity = track<double>(o, "opacity", duration, number);
    return s;
}

FlrDocument documentFrom(QByteArrayView bytes) {
    // Tested before parsing, so that oversized input is refused without the cost of reading it.
    if (bytes.size() > kFlrMaxBytes) fault("larger than 1 MiB");
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(bytes.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError) fault("not JSON: " + error.errorString().toStdString());
    if (!json.isObject()) fault("not a JSON object");
    const QJsonObject root = json.object();
    FlrDocument doc;
    doc.size = QSizeF(number(root["width"], "width"), number(root["height"], "height"));
    // flrFillTransform divides by both sides.
    if (doc.size.width() <= 0 || doc.size.height() <= 0) fault("empty size");
    if (!root["animations"].isArray()) fault("no animations");
    std::size_t shapes = 0;
    for (const QJsonValue& a : root["animations"].toArray()) {
        if (!a.isObject()) fault("animation: not an object");
        FlrAnimation anim;
        if (!a["name"].isString()) fault("animation: no name");
        anim.name = a["name"].toString();
        const double duration = number(a["duration"], "duration");
        // frameTime needs a positive duration, as fmod by 0 gives NaN. A whole number survives the
        // cast to int unchanged.
        if (duration <= 0 || duration != std::floor(duration)) fault("duration: not a whole number of milliseconds");
        anim.durationMs = static_cast<int>(duration);
        if (a["loop"].isBool()) anim.loop = a["loop"].toBool();
        else if (!a["loop"].isUndefined()) fault("loop: not a boolean");
        if (!a["shapes"].isArray()) fault("animation: no shapes");
        const QJsonArray list = a["shapes"].toArray();
        // Counted over all animations together, and before the shapes of this one are read.
        shapes += static_cast<std::size_t>(list.size());
        if (shapes > kFlrMaxShapes) fault("too many shapes");
        for (const QJsonValue& s : list) anim.shapes.push_back(shapeFrom(s, anim.durationMs));
        doc.animations.push_back(std::move(anim));
    }
    return doc;
}

QPointF lerp(const QPointF& a, const QPointF& b, double u) { return a + (b - a) * u; }
double lerp(double a, double b, double u) { return a + (b - a) * u; }

template <class T>
T sample(const FlrTrack<T>& track, double t, T fallback) {
    if (track.empty()) return fallback;
    if (t <= track.front().t) return track.front().value;
    if (t >= track.back().t) return track.back().value;
    // Here t lies strictly between the first and last key, so upper_bound finds neither begin nor
    // end, and both neighbours exist.
    const auto next = std::upper_bound(track.begin(), track.end(), t, [](double v, const FlrKey<T>& k) { return v < k.t; });
    const auto prev = next - 1;
    double u = (t - prev->t) / (next->t - prev->t);
    if (next->ease == FlrEase::InOut) u = u * u * (3 - 2 * u);
    return lerp(prev->value, next->value, u);
}

}  // namespace

// Answers the first animation of that name, or null. The pointer leads into this document's list
// and lasts only while that list stays unchanged.
const FlrAnimation* FlrDocument::find(const QString& name) const {
    for (const FlrAnimation& a : animations)
        if (a.name == name) return &a;
    return nullptr;
}

Result<FlrDocument> parseFlr(QByteArrayView bytes, const QString& required) {
    try {
        FlrDocument doc = documentFrom(bytes);
        // An empty required name asks for no particular animation.
        if (!required.isEmpty() && !doc.find(required)) fault("no animation named " + required.toStdString());
        return doc;
    } catch (const Fault& f) {
        return fail("animation: " + f.message);
    }
}

// Takes the larger of the two ratios, so the document covers the whole target and overhangs evenly
// on the longer side. Example: 100 x 100 in a 200 x 100 target at the origin gives s = 2 and a
// shift of (0, -50), so 50 units fall outside above and below. An empty size gives the identity.
QTransform flrFillTransform(QSizeF documentSize, const QRectF& target) {
    if (documentSize.isEmpty()) return {};
    const double s = std::max(target.width() / documentSize.width(), target.height() / documentSize.height());
    QTransform t;
    t.translate(target.center().x() - documentSize.width() * s / 2, target.center().y() - documentSize.height() * s / 2);
    t.scale(s, s);
    return t;
}

namespace {

// A loop wraps the time; otherwise the first or last frame is held. With a duration of 1000, 2300
// becomes 300 in a loop and 1000 without one. fmod keeps the sign, so -200 in a loop needs the
// duration added to become 800.
double frameTime(const FlrAnimation& animation, double tMs) {
    if (!std::isfinite(tMs)) tMs = 0;
    const double duration = animation.durationMs;
    double t = animation.loop ? std::fmod(tMs, duration) : std::clamp(tMs, 0.0, duration);
    if (t < 0) t += duration;
    return t;
}

// Where a shape stands at t, about the document's origin.
QTransform shapeTransform(const FlrShape& s, double t) {
    const QPointF pos = sample(s.position, t, QPointF());
    const QPointF scale = sample(s.scale, t, QPointF(1, 1));
    // Qt applies the later calls to a point first: it is scaled, then rotated in degrees, then
    // moved. Another order would let the scale distort the movement.
    QTransform m;
    m.translate(pos.x(), pos.y());
    m.rotate(sample(s.rotation, t, 0.0));
    m.scale(scale.x(), scale.y());
    return m;
}

void drawShape(QPainter& painter, const FlrShape& s) {
    // Brush and pen are both set each time, or a shape would inherit those of the one before.
    painter.setBrush(s.fill ? QBrush(*s.fill) : QBrush(Qt::NoBrush));
    painter.setPen(s.stroke ? QPen(*s.stroke, s.strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin)
                            : QPen(Qt::NoPen));
    painter.drawPath(s.path);
}

// Each frame of `paint` runs `draw` per visible shape with the painter set
// to the shape's place and opacity.
template <class Draw>
void paintShapes(QPainter& painter, const QRectF& target, const FlrDocument& document, const FlrAnimation& animation,
                 double tMs, Draw draw) {
    const double t = frameTime(animation, tMs);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Set before the loop changes the transform, since the rectangle is in the caller's
    // coordinates. Intersecting keeps a clip the caller already has.
    painter.setClipRect(target, Qt::IntersectClip);
    const QTransform base = flrFillTransform(document.size, target) * painter.transform();
    const double baseOpacity = painter.opacity();
    for (std::size_t i = 0; i < animation.shapes.size(); ++i) {
        const FlrShape& s = animation.shapes[i];
        const double opacity = std::clamp(sample(s.opacity, t, 1.0), 0.0, 1.0);
        // A skipped shape still uses up its index, by which draw finds the matching picture.
        if (opacity == 0) continue;
        // Products apply from left to right: from shape to document, then to the target, then
        // through the caller's transform. Setting it whole keeps one shape's place from adding to
        // the next.
        painter.setTransform(shapeTransform(s, t) * base);
        painter.setOpacity(baseOpacity * opacity);
        draw(i, s);
    }
    painter.restore();
}

// The largest scale a shape's track reaches (at least 1).
double largestScale(const FlrShape& s) {
    double most = 1;
    // Looking at the keys is enough: u stays within 0 to 1 with either ease, so no value between
    // two keys exceeds both.
    for (const auto& key : s.scale) most = std::max({most, std::abs(key.value.x()), std::abs(key.value.y())});
    return most;
}

// The pixels all pictures of one painter may hold (64 MiB); shapes beyond
// them are drawn as paths.
constexpr double kMaxSpritePixels = 4096.0 * 4096.0;

}  // namespace

void paintFlrFrame(QPainter& painter, const QRectF& target, const FlrDocument& document,
                   const FlrAnimation& animation, double tMs) {
    paintShapes(painter, target, document, animation, tMs, [&painter](std::size_t, const FlrShape& s) {
        drawShape(painter, s);
    });
}

FlrSpritePainter::FlrSpritePainter(const FlrDocument& document, const FlrAnimation& animation)
    : document_(document), animation_(animation) {}

// Draws each shape once, without its tracks, at the resolution its largest scale will need, so
// that growing does not blur it. sprites_ gets an entry for every shape, with or without a
// picture, because paint looks them up by the shape's index.
void FlrSpritePainter::rasterise(double scale) {
    scale_ = scale;
    sprites_.clear();
    double pixels = 0;
    for (const FlrShape& s : animation_.shapes) {
        Sprite sprite;
        // Half the stroke lies outside the path, and one more unit leaves room for the smoothed
        // edge: a stroke 4 wide gives a pad of 3.
        const double pad = (s.stroke ? s.strokeWidth / 2 : 0) + 1;
        // A curve stays within its control points, so their rectangle is large enough and cheaper
        // to find than the exact bounds.
        sprite.local = s.path.controlPointRect().adjusted(-pad, -pad, pad, pad);
        const double pixelsPerUnit = scale * largestScale(s);
        const double width = std::ceil(sprite.local.width() * pixelsPerUnit);
        const double height = std::ceil(sprite.local.height() * pixelsPerUnit);
        // Tested as doubles, because casting a value too large for int is undefined. A shape over
        // the remaining budget goes without a picture, while a smaller one after it may still get
        // one.
        if (std::isfinite(width) && std::isfinite(height) && width >= 1 && height >= 1 &&
            pixels + width * height <= kMaxSpritePixels) {
            pixels += width * height;
            // Example: 10.4 units at 2 pixels per unit are 20.8, rounded up to 21 pixels, so the
            // local width becomes 10.5 units.
            const QSize size(static_cast<int>(width), static_cast<int>(height));
            // Whole pixels: the picture covers exactly its share of the shape's space.
            sprite.local.setSize(QSizeF(size) / pixelsPerUnit);
            sprite.image = QImage(size, QImage::Format_ARGB32_Premultiplied);
            // A new QImage holds arbitrary pixels until it is filled.
            sprite.image.fill(Qt::transparent);
            QPainter p(&sprite.image);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(pixelsPerUnit, pixelsPerUnit);
            // Follows the scale, so it counts in shape units and brings the rectangle's corner to
            // pixel (0, 0).
            p.translate(-sprite.local.topLeft());
            drawShape(p, s);
        }
        sprites_.push_back(std::move(sprite));
    }
}

void FlrSpritePainter::paint(QPainter& painter, const QRectF& target, double tMs) {
    const QTransform base = flrFillTransform(document_.size, target) * painter.transform();
    // The determinant is the factor by which areas grow, so its root is one scale for both
    // directions, unaffected by rotation: 2 by 2 gives 4, then 2. With pictures made at scale 2, a
    // change of up to 0.02 keeps them.
    const double scale = std::sqrt(std::abs(base.determinant()));
    // Made again only when the size changes noticeably.
    if (scale_ == 0 || std::abs(scale - scale_) > scale_ * 0.01) rasterise(scale);
    paintShapes(painter, target, document_, animation_, tMs, [this, &painter](std::size_t i, const FlrShape& s) {
        const Sprite& sprite = sprites_[i];
        if (sprite.image.isNull())
            drawShape(painter, s);
        else
            painter.drawImage(sprite.local, sprite.image);
    });
}

}  // namespace tlk::frontend::helper
