// WaitDialog: the small "Please wait..." box with the spinner that covers the
// screen while a slow action runs in a worker. Its state is process-wide: one
// dialog at most, opened over the window of the context given to `show`. It
// cannot be dismissed.
//
// Threads: the GUI thread only.
#pragma once

#include "widgets/common_widgets/dialog_host.h"

namespace tlk::widgets::common_widgets {

class WaitDialog {
public:
    static constexpr QSize kSize{150, 150};
    static constexpr QSize kSpinnerSize{60, 60};

    // Sets the message to "Please wait..." unless a dialog shows.
    static void style();
    // Opens the dialog; false when one already shows.
    static bool show(QWidget* context);
    // Closes it; false when none shows.
    static bool hide();
    static bool isShowing();
};

}  // namespace tlk::widgets::common_widgets
