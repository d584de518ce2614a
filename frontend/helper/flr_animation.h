// The game's vector animations (".flr" files of the built-in asset tree):
// the parser of the document and the painter of one frame at a time t.
//
// A document is ASCII JSON: {"width", "height", "animations": [{"name",
// "duration" (whole milliseconds), "loop", "shapes": [...]}]}. A shape has
// SVG path data ("path": M, L, C, Q, Z, absolute and relative) drawn about
// its own origin, an optional "fill" and "stroke" ("#RRGGBB" or
// "#RRGGBBAA") with "strokeWidth", and keyframe tracks "position" ([x, y]),
// "rotation" (degrees), "scale" ([sx, sy]) and "opacity" (0..1). A key is
// {"t": ms, "v": value, "ease": "linear" | "inOut"}, the ease shaping the
// step that ends at it. Keys are in increasing time within the duration;
// before the first key a track holds its first value, after the last its
// last. Unknown keys are ignored.
//
// The documents come from outside the frontend, so parsing is bounded (input
// size, shapes, keys, number range) and every fault is an error, never a
// crash. Parsed documents are plain values; any thread may parse, painting
// follows QPainter's rules.
#pragma once

#include "base/result.h"

#include <QByteArrayView>
#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>

#include <optional>
#include <vector>

class QPainter;

namespace tlk::frontend::helper {

enum class FlrEase { Linear, InOut };

template <class T>
struct FlrKey {
    double t = 0;
    T value{};
    FlrEase ease = FlrEase::Linear;
};

template <class T>
using FlrTrack = std::vector<FlrKey<T>>;

struct FlrShape {
    QPainterPath path;
    std::optional<QColor> fill;
    std::optional<QColor> stroke;
    double strokeWidth = 1;
    FlrTrack<QPointF> position;
    FlrTrack<double> rotation;
    FlrTrack<QPointF> scale;
    FlrTrack<double> opacity;
};

struct FlrAnimation {
    QString name;
    int durationMs = 0;
    bool loop = false;
    std::vector<FlrShape> shapes;
};

struct FlrDocument {
    QSizeF size;
    std::vector<FlrAnimation> animations;

    // The animation of that name, or null.
    const FlrAnimation* find(const QString& name) const;
};

// Limits on what a document may hold.
inline constexpr qsizetype kFlrMaxBytes = 1 << 20;
inline constexpr std::size_t kFlrMaxShapes = 1000;
inline constexpr std::size_t kFlrMaxKeys = 100;
inline constexpr double kFlrMaxMagnitude = 1e6;

// The document; with `required`, an error also when it has no animation of
// that name.
Result<FlrDocument> parseFlr(QByteArrayView bytes, const QString& required = {});

// Scales the document's area to fill the target (the larger of the two
// ratios, so nothing of the target stays empty) and centres it.
QTransform flrFillTransform(QSizeF documentSize, const QRectF& target);

// Paints the frame at tMs (a looping animation wraps, others hold their
// ends) into the target, filled and centred, clipped to the target.
void paintFlrFrame(QPainter& painter, const QRectF& target, const FlrDocument& document,
                   const FlrAnimation& animation, double tMs);

// Paints the frames of one animation faster than paintFlrFrame, for screens
// that play one at 60 frames per second: each shape is drawn once into a
// picture at the target's scale (again when that changes), and every frame
// only places the pictures. Shapes beyond the pictures' memory budget are
// drawn as paths. The document and animation must outlive the painter.
class FlrSpritePainter {
public:
    FlrSpritePainter(const FlrDocument& document, const FlrAnimation& animation);

    void paint(QPainter& painter, const QRectF& target, double tMs);

private:
    struct Sprite {
        QRectF local;  // the picture's place about the shape's origin
        QImage image;
    };

    void rasterise(double scale);

    const FlrDocument& document_;
    const FlrAnimation& animation_;
    double scale_ = 0;
    std::vector<Sprite> sprites_;
};

}  // namespace tlk::frontend::helper
