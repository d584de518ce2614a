// The one drawing style of every built-in picture: the palette, the round
// badge (rim, flat fill, one highlight, white glyph), the text pill, the
// medal of the achievements and the greyed form of any picture.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <functional>
#include <initializer_list>

namespace tlk::assetgen {

namespace colour {
inline const QColor kPanelFill{0xE0, 0xF7, 0xFA};  // the dialogs' light cyan
inline const QColor kDarkTeal{0x00, 0x4D, 0x4A};   // borders
inline const QColor kTeal{0x00, 0x89, 0x7B};       // shadows
inline const QColor kSea{0x00, 0xA1, 0xFF};
inline const QColor kLake{0x52, 0xEB, 0xED};
inline const QColor kAmber{0xFC, 0xCD, 0x63};
inline const QColor kGreen{0x3C, 0xB8, 0x4E};
inline const QColor kOrange{0xF5, 0x8B, 0x1F};
inline const QColor kRed{0xE2, 0x3D, 0x3D};
inline const QColor kCoin{0x0A, 0xC1, 0x8E};
inline const QColor kAluminium{0x8A, 0x97, 0xA6};  // dark enough for a white symbol
inline const QColor kIron{0x8A, 0x6A, 0x5C};
inline const QColor kCopper{0xD9, 0x7A, 0x3A};
inline const QColor kTitanium{0x7C, 0x8E, 0xA6};
}  // namespace colour

// Draws in a 100 by 100 box, in white unless it sets its own pen or brush.
using Glyph = std::function<void(QPainter&)>;

// A transparent image of the size.
QImage blank(int width, int height);
// Turns on the smooth drawing every picture uses.
void prepare(QPainter& p);
// The art, drawn in a 100 by 100 box, in the largest square centred in a
// transparent image of the size.
QImage drawScaled(QSize size, const Glyph& art);
// A closed outline through the points.
QPainterPath polygon(std::initializer_list<QPointF> points);

// The round badge in the box's largest centred circle: rim, fill,
// highlight, glyph.
void drawBadge(QPainter& p, QRectF box, const QColor& fill, const Glyph& glyph);
// A text button: a pill with its label in the bold display face.
void drawPill(QPainter& p, QRectF box, const QColor& fill, const QString& label);
// The achievement medal: ribbon tails behind an amber-rimmed badge.
void drawMedal(QPainter& p, QRectF box, const QColor& fill, const Glyph& glyph, const QString& caption);

// The "-non-active" and "-disabled" form: desaturated and dimmed.
QImage greyed(const QImage& image);

// FNV-1a of the text: the same number for a code on every machine and run.
quint32 stableHash(const QString& text);

// A text's outline in the bold display face ("Baloo 2"), its baseline at
// y = 0. The face builds its letters of overlapping contours; the outline is
// their union, so a fill has no holes where they overlap and a stroke runs
// round the outside only.
QPainterPath textPath(const QString& text, qreal pixelSize);

}  // namespace tlk::assetgen
