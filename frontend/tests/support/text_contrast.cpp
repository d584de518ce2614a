#include "support/text_contrast.h"

#include <QGraphicsEffect>
#include <QGraphicsOpacityEffect>
#include <QHash>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace tlk::test {

namespace {

double relativeLuminance(QRgb rgb) {
    // A table: every text is read against thousands of pixels.
    static const std::array<double, 256> channel = [] {
        std::array<double, 256> linear{};
        for (int v = 0; v < 256; ++v) {
            const double c = v / 255.0;
            linear[std::size_t(v)] = c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        return linear;
    }();
    return 0.2126 * channel[std::size_t(qRed(rgb))] + 0.7152 * channel[std::size_t(qGreen(rgb))] +
           0.0722 * channel[std::size_t(qBlue(rgb))];
}

// A premultiplied colour in doubles, for composing without rounding.
struct Colour {
    double r = 0, g = 0, b = 0, a = 0;

    static Colour of(QRgb premultiplied) {
        return {double(qRed(premultiplied)), double(qGreen(premultiplied)), double(qBlue(premultiplied)),
                double(qAlpha(premultiplied))};
    }
    // `top` over this.
    Colour under(const Colour& top) const {
        const double keep = 1 - top.a / 255;
        return {top.r + r * keep, top.g + g * keep, top.b + b * keep, top.a + a * keep};
    }
    // This at `weight`, the rest `other`.
    Colour mixedWith(const Colour& other, double weight) const {
        return {r * weight + other.r * (1 - weight), g * weight + other.g * (1 - weight),
                b * weight + other.b * (1 - weight), a * weight + other.a * (1 - weight)};
    }
    QRgb over(QRgb backdrop) const {
        const Colour flat = of(backdrop).under(*this);
        return qRgb(qRound(flat.r), qRound(flat.g), qRound(flat.b));
    }
};

// A pixel as stored: premultiplied, unlike QImage::pixel's answer.
QRgb stored(const QImage& image, int x, int y) { return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x]; }
QRgb stored(const QImage& image, QPoint p) { return stored(image, p.x(), p.y()); }

// A widget whose opacity effect fades what it and its children draw, and
// what lay behind it before it drew.
struct OpacityGroup {
    double opacity = 1;
    QRect area;                      // in the picture
    std::optional<QImage> backdrop;  // taken at its first drawing
};

// One run of text as the engine met it.
struct RawText {
    QString text;
    QPointer<QWidget> painter;
    QFont font;
    double scale = 1;
    std::optional<Colour> pen;  // a plain pen's colour at the painter's opacity
    QRect box;      // in the picture
    QRect line;     // in the picture: advance, ascent and descent
    QRect visible;  // the part of the box the clip lets through
    QImage seen;    // over `box`: opaque where the clip lets the run through
    QImage before, after;
    std::vector<std::pair<double, QImage>> fades;  // innermost first: opacity, backdrop over `box`
};

// Draws everything through a QPainter on a raster image, and keeps each run
// of text with the pixels around it just before and after it was drawn.
class RecordingEngine : public QPaintEngine {
public:
    RecordingEngine(QImage& image, QWidget& root, std::map<QWidget*, OpacityGroup>& groups)
        : QPaintEngine(AllFeatures), image_(image), root_(root), groups_(groups) {}

    std::vector<RawText> texts;

    bool begin(QPaintDevice*) override {
        if (!inner_.begin(&image_)) return false;
        userClips_.clear();
        clipEnabled_ = false;
        systemClip_ = systemClip();
        applyClip();
        return true;
    }

    bool end() override { return inner_.end(); }

    Type type() const override { return User; }

    void updateState(const QPaintEngineState& state) override {
        const DirtyFlags dirty = state.state();
        if (dirty & DirtyTransform) inner_.setTransform(state.transform());
        if (dirty & DirtyPen) inner_.setPen(state.pen());
        if (dirty & DirtyBrush) inner_.setBrush(state.brush());
        if (dirty & DirtyBrushOrigin) inner_.setBrushOrigin(state.brushOrigin());
        if (dirty & DirtyFont) inner_.setFont(state.font());
        if (dirty & DirtyBackground) inner_.setBackground(state.backgroundBrush());
        if (dirty & DirtyBackgroundMode) inner_.setBackgroundMode(state.backgroundMode());
        if (dirty & DirtyHints) {
            inner_.setRenderHints(~QPainter::RenderHints(), false);
            inner_.setRenderHints(state.renderHints(), true);
        }
        if (dirty & DirtyCompositionMode) inner_.setCompositionMode(state.compositionMode());
        if (dirty & DirtyOpacity) inner_.setOpacity(state.opacity());
        // QPainter::restore replays the clips since the last replacement,
        // after a bare "no clip", each with the transform it was set under:
        // one that already holds the widget's offset in the picture, which
        // the replay adds once more.
        const DirtyFlags clipFlags = DirtyClipRegion | DirtyClipPath;
        bool replayed = false;
        if (dirty == DirtyClipPath && state.clipOperation() == Qt::NoClip)
            replaying_ = true;
        else if (replaying_ && (dirty & DirtyTransform) && (dirty & clipFlags) &&
                 !(dirty & ~(DirtyTransform | clipFlags)))
            replayed = true;
        else
            replaying_ = false;
        bool clipChanged = false;
        if (dirty & clipFlags) {
            QPainterPath area;
            if (dirty & DirtyClipPath)
                area = state.clipPath();
            else
                area.addRegion(state.clipRegion());
            const QTransform under = replayed ? state.transform() * offsetOfPainter().inverted() : state.transform();
            switch (state.clipOperation()) {
                case Qt::NoClip:
                    userClips_.clear();
                    break;
                case Qt::ReplaceClip:
                    userClips_.clear();
                    userClips_.push_back(under.map(area));
                    break;
                case Qt::IntersectClip:
                    userClips_.push_back(under.map(area));
                    break;
            }
            clipEnabled_ = state.clipOperation() != Qt::NoClip;
            clipChanged = true;
        }
        if (dirty & DirtyClipEnabled) {
            clipEnabled_ = state.isClipEnabled();
            clipChanged = true;
        }
        if (clipChanged) applyClip();
    }

    void drawRects(const QRectF* rects, int count) override {
        prepare();
        inner_.drawRects(rects, count);
    }
    void drawLines(const QLineF* lines, int count) override {
        prepare();
        inner_.drawLines(lines, count);
    }
    void drawEllipse(const QRectF& r) override {
        prepare();
        inner_.drawEllipse(r);
    }
    void drawPath(const QPainterPath& path) override {
        prepare();
        inner_.drawPath(path);
    }
    void drawPoints(const QPointF* points, int count) override {
        prepare();
        inner_.drawPoints(points, count);
    }
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
        prepare();
        if (mode == PolylineMode)
            inner_.drawPolyline(points, count);
        else
            inner_.drawPolygon(points, count, mode == WindingMode ? Qt::WindingFill : Qt::OddEvenFill);
    }
    void drawPixmap(const QRectF& r, const QPixmap& pm, const QRectF& sr) override {
        prepare();
        inner_.drawPixmap(r, pm, sr);
    }
    void drawTiledPixmap(const QRectF& r, const QPixmap& pixmap, const QPointF& s) override {
        prepare();
        inner_.drawTiledPixmap(r, pixmap, s);
    }
    void drawImage(const QRectF& r, const QImage& pm, const QRectF& sr, Qt::ImageConversionFlags flags) override {
        prepare();
        inner_.drawImage(r, pm, sr, flags);
    }

    void drawTextItem(const QPointF& at, const QTextItem& item) override {
        QWidget* widget = prepare();
        RawText raw;
        raw.text = item.text();
        raw.painter = widget;
        raw.font = item.font();
        const QTransform t = inner_.transform();
        raw.scale = std::sqrt(std::abs(t.determinant()));
        const QPen pen = inner_.pen();
        if (pen.style() != Qt::NoPen && pen.brush().style() == Qt::SolidPattern) {
            QColor c = pen.color();
            c.setAlphaF(c.alphaF() * inner_.opacity());
            raw.pen = Colour::of(qPremultiply(c.rgba()));
        }
        // The run's box with room for letters that reach past their advance
        // (italics, overhanging glyphs).
        const double slack = item.ascent();
        const QRectF logical(at.x() - slack / 2, at.y() - item.ascent(), item.width() + slack,
                             item.ascent() + item.descent());
        raw.box = t.mapRect(logical).toAlignedRect().adjusted(-2, -2, 2, 2) & image_.rect();
        raw.line = t.mapRect(QRectF(at.x(), at.y() - item.ascent(), item.width(), item.ascent() + item.descent()))
                       .toAlignedRect();
        raw.visible = clipped(raw.box, &raw.seen);
        raw.before = image_.copy(raw.box);
        inner_.drawTextItem(at, item);
        raw.after = image_.copy(raw.box);
        for (QWidget* w = widget; w; w = w == &root_ ? nullptr : w->parentWidget()) {
            auto group = groups_.find(w);
            if (group == groups_.end() || !group->second.backdrop) continue;
            // Outside the group's own area its fading does not reach.
            QImage behind = raw.before.copy();
            const QRect inside = raw.box & group->second.area;
            QPainter over(&behind);
            over.setCompositionMode(QPainter::CompositionMode_Source);
            over.drawImage(inside.topLeft() - raw.box.topLeft(), *group->second.backdrop,
                           inside.translated(-group->second.area.topLeft()));
            over.end();
            raw.fades.emplace_back(group->second.opacity, behind);
        }
        texts.push_back(std::move(raw));
    }

private:
    // Brings the clip up to date and notes the backdrop of a fading group
    // that draws for the first time; answers the widget that draws.
    QWidget* prepare() {
        if (systemClip() != systemClip_) {
            systemClip_ = systemClip();
            applyClip();
        }
        QPainter* outer = painter();
        QPaintDevice* device = outer ? outer->device() : nullptr;
        QWidget* widget = device && device->devType() == QInternal::Widget ? static_cast<QWidget*>(device) : nullptr;
        for (QWidget* w = widget; w; w = w == &root_ ? nullptr : w->parentWidget()) {
            auto group = groups_.find(w);
            if (group != groups_.end() && !group->second.backdrop)
                group->second.backdrop = image_.copy(group->second.area);
        }
        return widget;
    }

    // The painting widget's place in the picture, which the painter adds to
    // every transform.
    QTransform offsetOfPainter() const {
        QPainter* outer = painter();
        QPaintDevice* device = outer ? outer->device() : nullptr;
        if (!device || device->devType() != QInternal::Widget) return {};
        const QPoint at = static_cast<QWidget*>(device)->mapTo(&root_, QPoint());
        return QTransform::fromTranslate(at.x(), at.y());
    }

    // What of `box` (device pixels) the clip lets through, to a pixel; and
    // in `mask`, over the box, which of its pixels.
    QRect clipped(const QRect& box, QImage* mask) const {
        QPainterPath area;
        area.addRect(box);
        if (!systemClip_.isEmpty()) {
            QPainterPath system;
            system.addRegion(systemClip_);
            area = area.intersected(system);
        }
        if (clipEnabled_)
            for (const QPainterPath& clip : userClips_) area = area.intersected(clip);
        *mask = QImage(box.size(), QImage::Format_Alpha8);
        mask->fill(0);
        QPainter fill(mask);
        fill.fillPath(area.translated(-box.topLeft()), Qt::black);
        fill.end();
        return area.boundingRect().toAlignedRect() & box;
    }

    // The system clip (device pixels) and, while clipping is on, every
    // painter clip since the last replacement.
    void applyClip() {
        const QTransform kept = inner_.transform();
        inner_.resetTransform();
        inner_.setClipping(false);
        bool clipped = false;
        if (!systemClip_.isEmpty()) {
            inner_.setClipRegion(systemClip_);
            clipped = true;
        }
        if (clipEnabled_)
            for (const QPainterPath& area : userClips_) {
                inner_.setClipPath(area, clipped ? Qt::IntersectClip : Qt::ReplaceClip);
                clipped = true;
            }
        inner_.setTransform(kept);
    }

    QImage& image_;
    QWidget& root_;
    std::map<QWidget*, OpacityGroup>& groups_;
    QPainter inner_;
    QRegion systemClip_;
    std::vector<QPainterPath> userClips_;
    bool clipEnabled_ = false;
    bool replaying_ = false;
};

class RecordingDevice : public QPaintDevice {
public:
    RecordingDevice(QWidget& root, std::map<QWidget*, OpacityGroup>& groups)
        : image_(root.size(), QImage::Format_ARGB32_Premultiplied), engine_(image_, root, groups) {
        image_.fill(Qt::transparent);
    }

    QPaintEngine* paintEngine() const override { return &engine_; }
    QImage& image() { return image_; }
    std::vector<RawText>& texts() { return engine_.texts; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
            case PdmWidth: return image_.width();
            case PdmHeight: return image_.height();
            case PdmWidthMM: return image_.widthMM();
            case PdmHeightMM: return image_.heightMM();
            case PdmNumColors: return image_.colorCount();
            case PdmDepth: return image_.depth();
            case PdmDpiX: return image_.logicalDpiX();
            case PdmDpiY: return image_.logicalDpiY();
            case PdmPhysicalDpiX: return image_.physicalDpiX();
            case PdmPhysicalDpiY: return image_.physicalDpiY();
            case PdmDevicePixelRatio: return 1;
            case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QImage image_;
    mutable RecordingEngine engine_;
};

QString painterName(QWidget* widget) {
    QStringList names;
    for (int level = 0; widget && level < 3; ++level, widget = widget->parentWidget())
        names.prepend(widget->objectName().isEmpty() ? QString(widget->metaObject()->className())
                                                     : widget->objectName());
    return names.join(" > ");
}

double pointsOf(const RawText& raw) {
    const double dpi = raw.painter ? raw.painter->logicalDpiY() : 96;
    const double points = raw.font.pixelSize() > 0 ? raw.font.pixelSize() * 72.0 / dpi : raw.font.pointSizeF();
    return points * raw.scale;
}

enum class Unseen { Covered, Clipped };

// A run's two figures: its letters against what lay under them, and against
// the ring of pixels around them.
struct Measured {
    double letters = 21;
    double ring = 21;
    QRect ink;  // in the picture
};

// The value all but a tenth of `ratios` reach.
double mostReach(std::vector<double>& ratios) {
    if (ratios.empty()) return 21;
    const auto tenth = ratios.begin() + std::ptrdiff_t(ratios.size() / 10);
    std::nth_element(ratios.begin(), tenth, ratios.end());
    return *tenth;
}

// How far around its letters a text's surroundings are read.
constexpr int kRingWidth = 2;

// The contrast that all but a tenth of the run's letter pixels reach, and
// that all but a tenth of the pixels around them reach, or why the run is
// not seen: something was painted over most of its letters later, or the
// clip let none of it through.
std::variant<Measured, Unseen> contrastOf(const RawText& raw, const QImage& picture) {
    std::vector<QPoint> letters;
    std::vector<char> isLetter(std::size_t(raw.box.width()) * std::size_t(std::max(0, raw.box.height())), 0);
    for (int y = 0; y < raw.box.height(); ++y) {
        for (int x = 0; x < raw.box.width(); ++x)
            if (stored(raw.before, x, y) != stored(raw.after, x, y)) {
                letters.emplace_back(x, y);
                isLetter[std::size_t(y) * std::size_t(raw.box.width()) + std::size_t(x)] = 1;
            }
    }
    if (letters.empty()) {
        // Nothing changed where the clip lets the run through: its letters
        // are the colour of their plate, the most common colour there.
        if (raw.visible.isEmpty()) return Unseen::Clipped;
        if (!raw.pen) return Measured{1.0, 1.0, raw.visible};
        QHash<QRgb, int> counts;
        const QRect seen = raw.visible.translated(-raw.box.topLeft());
        for (int y = seen.top(); y <= seen.bottom(); ++y)
            for (int x = seen.left(); x <= seen.right(); ++x) ++counts[stored(raw.before, x, y)];
        const QRgb plate = std::max_element(counts.cbegin(), counts.cend()).key();
        const QRgb letter = Colour::of(plate).under(*raw.pen).over(qRgb(0, 0, 0));
        const double ratio = contrastRatio(letter, Colour::of(plate).over(qRgb(0, 0, 0)));
        return Measured{ratio, ratio, raw.visible};
    }
    // Painted over: most of its letter pixels changed later.
    int repainted = 0;
    for (const QPoint& p : letters)
        if (stored(picture, p + raw.box.topLeft()) != stored(raw.after, p)) ++repainted;
    if (repainted * 2 > int(letters.size())) return Unseen::Covered;

    // Without a plain pen, the letters' colour is the drawn pixel that
    // moved farthest from what lay behind it.
    Colour drawn;
    if (!raw.pen) {
        double farthest = 0;
        for (const QPoint& p : letters) {
            const double moved =
                contrastRatio(stored(raw.after, p) | 0xFF000000u, stored(raw.before, p) | 0xFF000000u);
            if (moved >= farthest) std::tie(farthest, drawn) = std::pair(moved, Colour::of(stored(raw.after, p)));
        }
    }
    // The run's letter at `q` and what lay at `p` before the run was drawn,
    // each faded as it shows.
    const auto shown = [&](QPoint q, QPoint p) {
        Colour letter = raw.pen ? Colour::of(stored(raw.before, q)).under(*raw.pen) : drawn;
        Colour behind = Colour::of(stored(raw.before, p));
        for (const auto& [opacity, backdrop] : raw.fades) {
            letter = letter.mixedWith(Colour::of(stored(backdrop, q)), opacity);
            behind = behind.mixedWith(Colour::of(stored(backdrop, p)), opacity);
        }
        return std::pair(letter, behind);
    };
    // What shows through a translucent picture is not known: the worse of
    // white and black behind it counts.
    const auto ratio = [](const Colour& letter, const Colour& behind) {
        const QRgb white = qRgb(255, 255, 255), black = qRgb(0, 0, 0);
        return std::min(contrastRatio(letter.over(white), behind.over(white)),
                        contrastRatio(letter.over(black), behind.over(black)));
    };
    std::vector<double> ratios;
    ratios.reserve(letters.size());
    for (const QPoint& p : letters) {
        const auto [letter, behind] = shown(p, p);
        ratios.push_back(ratio(letter, behind));
    }
    Measured out;
    out.letters = mostReach(ratios);
    for (const QPoint& p : letters) out.ink |= QRect(p + raw.box.topLeft(), QSize(1, 1));

    // The eye reads letters against what surrounds them too: over a picture
    // that differs from what lies right under the letters. Each pixel of
    // the ring around them, as it was before the run, against the worst of
    // the letters within its reach.
    const QRect inBox(QPoint(), raw.box.size());
    // Letters of one colour (an opaque pen, or none, and no fading) read
    // the same against a ring pixel whichever of them is near it.
    const bool oneColour = (!raw.pen || raw.pen->a >= 255) && raw.fades.empty();
    std::vector<double> around(isLetter.size(), 0);  // 0: not in the ring
    for (const QPoint& q : letters) {
        for (int dy = -kRingWidth; dy <= kRingWidth; ++dy)
            for (int dx = -kRingWidth; dx <= kRingWidth; ++dx) {
                const QPoint p = q + QPoint(dx, dy);
                // Where the clip hides the run, what lies there is not
                // around its letters as the player sees them.
                if (!inBox.contains(p) || raw.seen.constScanLine(p.y())[p.x()] < 128) continue;
                const std::size_t at = std::size_t(p.y()) * std::size_t(raw.box.width()) + std::size_t(p.x());
                if (isLetter[at] || (oneColour && around[at] != 0)) continue;
                const auto [letter, behind] = shown(q, p);
                const double r = ratio(letter, behind);
                around[at] = around[at] == 0 ? r : std::min(around[at], r);
            }
    }
    ratios.clear();
    for (double r : around)
        if (r > 0) ratios.push_back(r);
    out.ring = mostReach(ratios);
    return out;
}

}  // namespace

double contrastRatio(QRgb a, QRgb b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TextRendering renderTexts(QWidget& root) {
    // Effects draw their widgets through a picture of their own, out of the
    // engine's sight: they are switched off while rendering, an opacity
    // effect's fading is applied to the texts under it.
    std::map<QWidget*, OpacityGroup> groups;
    std::vector<QPointer<QGraphicsEffect>> switchedOff;
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    widgets.prepend(&root);
    for (QWidget* w : widgets) {
        QGraphicsEffect* effect = w->graphicsEffect();
        if (!effect || !effect->isEnabled()) continue;
        if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(effect))
            groups[w] = {fade->opacity(), QRect(w->mapTo(&root, QPoint()), w->size()), std::nullopt};
        effect->setEnabled(false);
        switchedOff.emplace_back(effect);
    }
    RecordingDevice device(root, groups);
    root.render(&device, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    for (const auto& effect : switchedOff)
        if (effect) effect->setEnabled(true);

    TextRendering out;
    out.picture = device.image();
    for (const RawText& raw : device.texts()) {
        if (raw.text.trimmed().isEmpty()) continue;
        const std::variant<Measured, Unseen> contrast = contrastOf(raw, out.picture);
        if (const auto* unseen = std::get_if<Unseen>(&contrast)) {
            ++(*unseen == Unseen::Covered ? out.covered : out.clipped);
            continue;
        }
        const Measured& measured = std::get<Measured>(contrast);
        out.texts.push_back({raw.text, raw.painter, painterName(raw.painter), raw.box, raw.line & raw.visible,
                             measured.ink, pointsOf(raw), raw.font.weight() >= QFont::Bold,
                             std::min(measured.letters, measured.ring), measured.letters, measured.ring});
    }
    return out;
}

double requiredContrast(const DrawnText& text) {
    const bool large = text.points >= 18 - 0.01 || (text.bold && text.points >= 14 - 0.01);
    return large ? 3 : 4.5;
}

}  // namespace tlk::test
