// Tooltips as the player sees them, and how well they read. A pointer that
// rests on a widget gets a tooltip event; the tooltip Qt then shows is a
// window of its own, so a grab of the screen leaves it out.
//
// Threads: the GUI thread only.
#pragma once

#include <QImage>

class QWidget;

namespace tlk::test {

// The tooltip a pointer resting at `widget`'s middle shows, as drawn; a null
// image when it shows none. The tooltip is closed again.
QImage hoverTooltip(QWidget* widget);

// WCAG's contrast ratio (1 to 21) of a tooltip's letters to its plate: the
// plate is the picture's most common colour, the letters the colour farthest
// from it. Translucent pixels are laid over white and over black, and the
// lower ratio counts.
double tooltipContrast(const QImage& tooltip);

}  // namespace tlk::test
