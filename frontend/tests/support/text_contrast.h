// Every text a widget draws, as the player sees it, and how well it reads.
// The widget and its children are rendered once more through a paint engine
// that draws exactly what the raster engine draws and, for each run of text,
// keeps the pixels that lay behind it just before it was drawn: labels,
// buttons and edits as much as text a widget paints itself.
//
// Threads: the GUI thread only.
#pragma once

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QRgb>
#include <QString>
#include <QWidget>

#include <vector>

namespace tlk::test {

// WCAG's contrast ratio of two opaque colours, 1 to 21.
double contrastRatio(QRgb a, QRgb b);

struct DrawnText {
    QString text;
    QPointer<QWidget> widget;  // the widget that drew it
    QString painter;           // its objectName (class name when unnamed) and two parents
    QRect box;        // where it lies in the rendered picture, with room for overhanging letters
    QRect line;       // there, the room its font sets it in (advance, ascent, descent) that its clip shows
    QRect ink;        // there, the bounds of its letters' pixels
    double points = 0;  // its size as drawn
    bool bold = false;
    // How well it reads: the lower of the two figures below.
    double contrast = 21;
    // Its letters against what lay right under them: the contrast most of
    // its letter pixels reach (a tenth of them may read worse, where a
    // letter crosses an edge of its plate).
    double underLetters = 21;
    // Its letters against the pixels within 2 of them, as they were before
    // it was drawn: the contrast most of that ring reaches. Over a picture
    // it can be far lower than under the letters.
    double aroundLetters = 21;
};

struct TextRendering {
    QImage picture;                // the widget as rendered (effects aside)
    std::vector<DrawnText> texts;  // in drawing order; text painted over later is left out
    int covered = 0;               // texts left out because something was painted over them
    int clipped = 0;               // texts left out because they were drawn outside their clip
};

// Renders `root` with its children at its current size.
//
// A widget's graphics effect is left out of the picture; an opacity effect is
// applied to the texts under it as it composes them on screen, so a faded
// text is measured faded.
TextRendering renderTexts(QWidget& root);

// What a text must reach: 3:1 for large text (18 pt and up, or bold from
// 14 pt), 4.5:1 for the rest.
double requiredContrast(const DrawnText& text);

// No text is drawn smaller than this.
inline constexpr double kSmallestPoints = 8;

}  // namespace tlk::test
