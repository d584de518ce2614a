// ProgressDialog: the bottom-left notice that the backend is starting, with
// the spinner and "Please wait... Initializing". Its settings and its
// showing mark are process-wide: at most one shows at a time, whichever
// instance opened it. It cannot be dismissed; `hide` closes exactly the
// dialog it opened, so a dialog opened over it meanwhile stays.
//
// Threads: the GUI thread only.
#pragma once

#include "widgets/common_widgets/dialog_host.h"

#include <functional>

namespace tlk::frontend {

class ProgressDialog {
public:
    static constexpr QSize kSize{450, 150};
    static constexpr QSize kSpinnerSize{60, 60};
    static constexpr int kOpeningMs = 200;

    // Opens over `context`'s window.
    explicit ProgressDialog(QWidget* context) : context_(context) {}

    // Sets the message and its look; ignored while a dialog shows.
    void style(QColor background, QFont messageFont);
    // Answers false at once while a dialog shows. Otherwise opens one, and
    // answers true once it has been up for 200 ms (false should it have been
    // closed by then).
    void show(std::function<void(bool)> done = {});
    // Closes the dialog that shows; false when none does.
    bool hide();

    static bool isShowing();

private:
    QWidget* context_;
};

}  // namespace tlk::frontend
