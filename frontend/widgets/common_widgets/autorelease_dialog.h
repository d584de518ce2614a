// The auto-release settings dialog: the grid of releasable item types
// between its texts and the close button. The list shown is the one last
// read; the settings page starts a read as it opens the dialog, and the
// grid follows when it lands. A click beside the panel closes it too.
//
// Threads: the GUI thread only.
#pragma once

#include "later_screens.h"
#include "widgets/common_widgets/dialog_host.h"

namespace tlk::widgets::common_widgets {

inline constexpr QSize kAutoReleaseDialogSize{600, 500};

OverlayDialog* showAutoReleaseDialog(QWidget* context);

// Registers it under `LaterScreens::kAutoReleaseDialog` (no arguments).
void registerAutoReleaseDialog(frontend::LaterScreens& screens);

}  // namespace tlk::widgets::common_widgets
