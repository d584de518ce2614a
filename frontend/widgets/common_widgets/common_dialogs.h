// The game's common dialogs: information, event, yes/no question,
// achievement and about. Each opens on a game panel without waiting and
// answers its handle; `closed` fires when it closes, always without a result.
// None of them calls the backend or plays a sound: the caller does the work.
// Every text they are given is shown as plain text.
//
// All but the achievement close on a click beside the panel. The confirm dialog's yes action gets
// the dialog's handle and closes it itself, once its own work has ended; a
// click beside it or No closes it without calling the action.
//
// Threads: the GUI thread only.
#pragma once

#include "widgets/common_widgets/dialog_host.h"

#include <functional>

namespace tlk::widgets::common_widgets {

inline constexpr QSize kInfoDialogSize{400, 250};
inline constexpr QSize kEventDialogSize{400, 375};
inline constexpr QSize kConfirmDialogSize{400, 250};
inline constexpr QSize kAchievementDialogSize{350, 400};
inline constexpr QSize kAchievementFrameSize{350, 300};
inline constexpr QSize kAboutDialogSize{600, 500};
// The achievement dialog's decorations, relative to its frame's top left.
inline constexpr QRect kAchievementGlow{54, -80, 230, 230};
inline constexpr QPoint kAchievementStars{80, -85};
inline constexpr int kAchievementStarsWidth = 180;

OverlayDialog* showInfoDialog(QWidget* context, const QString& header, const QString& body);
// The body shows its text form whatever it holds.
OverlayDialog* showEventDialog(QWidget* context, const QString& header, const QVariant& body,
                               const QString& imagePath);

using YesAction = std::function<void(OverlayDialog* dialog)>;
OverlayDialog* showConfirmDialog(QWidget* context, const QString& question, YesAction yes);

// Opens on the application's window (nothing when it has none): the poll
// dispatcher has no screen to open it from. The image path may carry the
// leading "assets/" or not. It is modeless, and placed where it covers
// neither the widget under the pointer nor the one with the keyboard focus.
// While any dialog of the window is open it waits (the answer is nullptr)
// and opens once they all have closed, one at a time in the order asked.
OverlayDialog* showAchievementDialog(const QString& header, const QString& body, const QString& imagePath);
OverlayDialog* showAboutAppDialog(QWidget* context, const QString& text);

}  // namespace tlk::widgets::common_widgets
