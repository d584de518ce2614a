// A style sheet for one widget alone. A rule without a selector reaches the
// widget's children too, and the tooltips Qt shows for any of them; the
// screens' own styles are therefore scoped to the widget they are set on.
//
// Threads: the GUI thread only.
#pragma once

#include <QString>

class QWidget;

namespace tlk::widgets::common_widgets {

// Sets `declarations` ("color: white; font-size: 10pt;") as the style of
// `widget` and of none of its children; an empty text clears it.
void setOwnStyle(QWidget* widget, const QString& declarations);

}  // namespace tlk::widgets::common_widgets
