/*
 * Builds the shared look of the generated pictures out of QPainter calls. Art that must fit
 * different sizes comes as a Glyph, a callback working in 100 units: drawScaled fits it to a whole
 * image, drawBadge to the inside of its circle. drawMedal draws its centre with drawBadge, and
 * both it and drawPill take lettering from textPath as an outline they can centre by its real
 * bounds. Badge, pill and medal save and restore the painter, so the caller's pen, brush and
 * transform survive them.
 */
#include "style.h"

#include <QFont>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>

namespace tlk::assetgen {

QImage blank(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void prepare(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

QImage drawScaled(QSize size, const Glyph& art) {
    QImage image = blank(size.width(), size.height());
    QPainter p(&image);
    prepare(p);
    // The smaller side sets the scale and the translation shares out the rest: 300 by 200 gives k
    // = 2 and an offset of (50, 0). Translating before scaling keeps that offset in image pixels.
    const qreal k = qMin(size.width(), size.height()) / 100.0;
    p.translate((size.width() - 100 * k) / 2, (size.height() - 100 * k) / 2);
    p.scale(k, k);
    art(p);
    p.end();
    return image;
}

QPainterPath polygon(std::initializer_list<QPointF> points) {
    QPainterPath path;
    path.addPolygon(QPolygonF(QList<QPointF>(points)));
    path.closeSubpath();
    return path;
}

quint32 stableHash(const QString& text) {
    // Mixes in whole UTF-16 units, not bytes, and lets the product wrap at 32 bits: "a" gives
    // 0xE40C292C.
    quint32 h = 2166136261u;
    for (const QChar ch : text) {
        h ^= ch.unicode();
        h *= 16777619u;
    }
    return h;
}

QPainterPath textPath(const QString& text, qreal pixelSize) {
    QFont font("Baloo 2");
    // Qt takes whole pixel sizes above zero, so 0.3 becomes 1 and 13.4 becomes 13.
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setWeight(QFont::Bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    QPainterPath path;
    path.addText(0, 0, font, text);
    // simplified() merges contours by the fill rule in force, so this has to come first; under the
    // default odd-even rule the overlaps would turn into holes.
    path.setFillRule(Qt::WindingFill);
    return path.simplified();
}

void drawBadge(QPainter& p, QRectF box, const QColor& fill, const Glyph& glyph) {
    // A 100 by 80 box gives d = 80 and a circle from x = 10 to 90. The dark disc is inset by 1 to
    // keep its soft edge inside the box.
    const qreal d = qMin(box.width(), box.height());
    QRectF circle(box.center().x() - d / 2, box.center().y() - d / 2, d, d);
    const qreal rim = d * 0.07;
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(colour::kDarkTeal);
    p.drawEllipse(circle.adjusted(1, 1, -1, -1));
    QRectF inner = circle.adjusted(rim, rim, -rim, -rim);
    p.setBrush(fill);
    p.drawEllipse(inner);
    // One highlight: a soft lens over the upper half.
    QRectF lens(inner.left() + inner.width() * 0.16, inner.top() + inner.height() * 0.05, inner.width() * 0.68,
                inner.height() * 0.42);
    p.setBrush(QColor(255, 255, 255, 60));
    p.drawEllipse(lens);
    // Calling an empty std::function throws, so a badge may come without a glyph.
    if (glyph) {
        // The glyph keeps inside the inner circle: a 100-unit box over 70 % of it.
        const qreal s = inner.width() * 0.70 / 100.0;
        p.translate(inner.center().x() - 50 * s, inner.center().y() - 50 * s);
        p.scale(s, s);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        glyph(p);
    }
    p.restore();
}

void drawPill(QPainter& p, QRectF box, const QColor& fill, const QString& label) {
    p.save();
    const qreal shadow = box.height() * 0.06;
    // The body gives up the shadow's offset at the right and bottom, so the shifted copy still
    // ends 2 units inside the box: 200 by 50 gives a shadow of 3 and a body of 193 by 43.
    QRectF body = box.adjusted(2, 2, -2 - shadow, -2 - shadow);
    const qreal r = body.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(colour::kTeal);
    p.drawRoundedRect(body.translated(shadow, shadow), r, r);
    p.setPen(QPen(colour::kDarkTeal, box.height() * 0.05));
    p.setBrush(fill);
    p.drawRoundedRect(body, r, r);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 60));
    QRectF lens = body.adjusted(r * 0.6, body.height() * 0.1, -r * 0.6, -body.height() * 0.55);
    p.drawRoundedRect(lens, lens.height() / 2, lens.height() / 2);
    QPainterPath text = textPath(label, body.height() * 0.55);
    QRectF tb = text.boundingRect();
    text.translate(body.center() - tb.center());
    p.setPen(QPen(colour::kDarkTeal, box.height() * 0.05, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::white);
    p.drawPath(text);
    // The pen straddles the outline and eats into the letters. Filling again without it restores
    // their weight and leaves the outer half as a border.
    p.setPen(Qt::NoPen);
    p.drawPath(text);
    p.restore();
}

void drawMedal(QPainter& p, QRectF box, const QColor& fill, const Glyph& glyph, const QString& caption) {
    // With w = 100 and the box's top at 0, the ring spans y = 2 to 80 and the tails start at 55,
    // hidden behind it. The box has to reach below 0.8 w for the tails to show.
    p.save();
    const qreal w = box.width();
    // Two ribbon tails below the badge.
    p.setPen(QPen(colour::kDarkTeal, w * 0.012));
    for (int side : {-1, 1}) {
        QPainterPath tail;
        const qreal cx = box.center().x() + side * w * 0.14;
        tail.moveTo(cx - w * 0.09, box.top() + w * 0.55);
        tail.lineTo(cx + w * 0.09, box.top() + w * 0.55);
        tail.lineTo(cx + w * 0.09 + side * w * 0.04, box.bottom() - w * 0.02);
        tail.lineTo(cx + side * w * 0.04, box.bottom() - w * 0.1);
        tail.lineTo(cx - w * 0.09 + side * w * 0.04, box.bottom() - w * 0.02);
        tail.closeSubpath();
        p.setBrush(side < 0 ? colour::kTeal : colour::kRed);
        p.drawPath(tail);
    }
    // An amber outer ring, then the badge.
    const qreal d = w * 0.78;
    QRectF outer(box.center().x() - d / 2, box.top() + w * 0.02, d, d);
    p.setBrush(colour::kAmber);
    p.drawEllipse(outer);
    drawBadge(p, outer.adjusted(d * 0.07, d * 0.07, -d * 0.07, -d * 0.07), fill, glyph);
    if (!caption.isEmpty()) {
        QPainterPath text = textPath(caption, w * 0.13);
        QRectF tb = text.boundingRect();
        QRectF plate(outer.center().x() - tb.width() / 2 - w * 0.05, outer.bottom() - w * 0.15,
                     tb.width() + w * 0.10, w * 0.16);
        p.setPen(QPen(colour::kDarkTeal, w * 0.012));
        p.setBrush(colour::kAmber);
        p.drawRoundedRect(plate, plate.height() / 2, plate.height() / 2);
        text.translate(plate.center() - tb.center());
        p.setPen(Qt::NoPen);
        p.setBrush(colour::kDarkTeal);
        p.drawPath(text);
    }
    p.restore();
}

QImage greyed(const QImage& image) {
    // Needs straight alpha, since premultiplied channels already carry the opacity. Each channel
    // mixes 15 % of itself with 85 % grey and drops to 70 %: (200, 100, 0) has grey 118 and
    // becomes (91, 80, 70).
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb c = line[x];
            const int grey = (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000;
            auto mix = [grey](int v) { return (v * 15 + grey * 85) / 100 * 70 / 100; };
            line[x] = qRgba(mix(qRed(c)), mix(qGreen(c)), mix(qBlue(c)), qAlpha(c));
        }
    }
    return out.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace tlk::assetgen
