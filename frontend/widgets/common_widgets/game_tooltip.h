// The game's one look for tooltips: white 12-point "Baloo" on a plate of
// translucent dark teal with round corners, for every control, whatever
// style sheet the control or its parents carry.
//
// Qt styles a tooltip from the widget it is shown for, so a widget's own
// colour (the red of an unknown balance) would also colour its tooltip. The
// application's tooltips are therefore shown for no widget: only the
// application-wide rule below reaches them.
//
// Threads: the GUI thread only.
#pragma once

#include <QPoint>
#include <QString>

namespace tlk::widgets::common_widgets {

// The application-wide rule for QToolTip.
inline constexpr const char* kGameTooltipStyle =
    "QToolTip { color: white; background-color: rgba(0, 77, 64, 200); border: none; border-radius: 30px;"
    " padding: 6px 12px; font-family: 'Baloo'; font-size: 12pt; }";

// Adds the rule to the application's style sheet and shows every widget's
// tooltip in it. Safe to call more than once; needs the QApplication.
void installGameTooltips();

// Shows `text` as the game's tooltip at `globalPos` (for a control whose
// tooltip depends on the point under the pointer); an empty text hides it.
void showGameTooltip(const QPoint& globalPos, const QString& text);

}  // namespace tlk::widgets::common_widgets
