// The login dialog: asks for the pass phrase and, on a first run, the user
// name and the repeated pass phrase. It closes with the login result, a list
// of the pass phrase and the user name ("" on a later run), once both are
// longer than 5 characters and the repeat matches; otherwise a "Notice"
// opens over it and the inputs stay. A click beside it does nothing.
//
// The pass phrase inputs share one "obscured" flag, true at each opening,
// that either eye flips; their text cannot be selected. The inputs are
// emptied when the dialog closes, and nothing here logs them.
//
// Threads: the GUI thread only.
#pragma once

#include "widgets/common_widgets/dialog_host.h"

class QIcon;
class QLineEdit;

namespace tlk::widgets::common_widgets {

inline constexpr QSize kLoginDialogFirstRunSize{400, 525};
inline constexpr QSize kLoginDialogSize{400, 225};

OverlayDialog* showPassphraseDialog(QWidget* context, bool firstRun);

// A pass-phrase input in the dialogs' look: white, teal border, its text
// hidden, and no selection, drag or context menu, so the phrase cannot be
// copied out. The caller adds the eye.
QLineEdit* secretLineEdit(const QString& objectName, const QString& hint);
// The eye at a pass-phrase input's end, struck through while the text is hidden.
QIcon passphraseEyeIcon(bool hidden);

}  // namespace tlk::widgets::common_widgets
