// The error dialog and its listener. `ErrorDialog` watches the error flag for
// the life of the home page: each time it goes up, the flag is set back and
// the dialog opens with the error just raised. The error's text is shown as
// plain text: it may come from a peer or a chat line.
//
// Threads: the GUI thread only.
#pragma once

#include "global_state_container.h"
#include "models/providers/error_provider.h"
#include "widgets/common_widgets/dialog_host.h"

namespace tlk::widgets::common_widgets {

inline constexpr QSize kErrorDialogSize{400, 400};

OverlayDialog* showErrorDialog(QWidget* context, const models::providers::error_provider::Error& error);

class ErrorDialog : public QObject {
public:
    // Opens the dialogs over `context`'s window; lives as long as `context`.
    explicit ErrorDialog(QWidget* context,
                         frontend::GlobalStateContainer& container = frontend::globalStateContainer());

private:
    void onFlag();

    QWidget* context_;
    frontend::GlobalStateContainer& container_;
};

}  // namespace tlk::widgets::common_widgets
