// The agreement dialog of the first run: the licence terms and the player's
// provisions, with No and Yes. Yes closes it with the result "yes"; No ends
// the game with exit code 0. A click beside it does nothing.
//
// Threads: the GUI thread only.
#pragma once

#include "widgets/common_widgets/dialog_host.h"

namespace tlk::widgets::common_widgets {

inline constexpr QSize kEulaDialogSize{550, 550};

// The agreement as shown, paragraphs separated by blank lines.
QString eulaText();

OverlayDialog* showEulaDialog(QWidget* context);

// Ends the game after a refusal: the poll is stopped, the preferences are
// written, running workers are waited for, and the event loop ends with exit
// code 0.
void endAfterRefusal();

}  // namespace tlk::widgets::common_widgets
