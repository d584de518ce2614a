// The game's one look for tooltips: white 12-point "Baloo" on a plate of
// translucent dark teal with round corners, for every control, whatever
// style sheet the control or its parents carry.
//
// Qt styles a tooltip from the widget it is shown for, so a widget's own
// colour (the red of an unknown balance) would also colour its tooltip. The
// game's tooltips are therefore shown for a hidden anchor of their window
// whose own style is the one below: no screen's style comes nearer to the
// tooltip than that. An application-wide style sheet would do the same but
// override every palette the screens set.
//
// Threads: the GUI thread only.
#pragma once

#include <QPoint>
#include <QString>

class QWidget;

namespace tlk::widgets::common_widgets {

// The tooltip rule of the anchors.
inline constexpr const char* kGameTooltipStyle =
    "QToolTip { color: white; background-color: rgba(0, 77, 64, 200); border: none; border-radius: 30px;"
    " padding: 6px 12px; font-family: 'Baloo'; font-size: 12pt; }";

// Shows every widget's own tooltip in the game's look from now on. Safe to
// call more than once; needs the QApplication.
void installGameTooltips();

// Shows `text` as the game's tooltip at `globalPos` for a point of `widget`
// (for a control whose tooltip depends on the point under the pointer); an
// empty text hides it.
void showGameTooltip(const QPoint& globalPos, const QString& text, QWidget* widget);

}  // namespace tlk::widgets::common_widgets
