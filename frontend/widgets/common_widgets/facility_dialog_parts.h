// What the three facility dialogs (build, upgrade, dismantle) share: the
// metal row, the panel with its title, text and Yes/No buttons, and the
// confirm actions' shapes.
//
// Yes never closes a facility dialog: it hands the caller's context, the
// dialog's own handle and the dialog's value to the confirm action, which
// closes that dialog itself before it does its work. No and a click beside
// the panel close it without calling the action. `closed` fires however it
// closed, so the caller's refresh hangs on it.
//
// Threads: the GUI thread only.
#pragma once

#include "later_screens.h"
#include "models/game/world_loop.h"
#include "widgets/common_widgets/dialog_host.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace tlk::widgets::common_widgets {

using FacilityType = models::game::world_loop::Type;

// The build dialog's action gets the facility type.
using AddFacilityConfirm = std::function<void(QWidget* context, OverlayDialog* dialog, FacilityType type)>;
// The upgrade dialog's action gets the next level, the dismantle dialog's
// the current one.
using FacilityLevelConfirm = std::function<void(QWidget* context, OverlayDialog* dialog, std::int64_t level)>;

// Amounts in the order the callers hand them.
struct MetalAmounts {
    std::int64_t al = 0;
    std::int64_t cu = 0;
    std::int64_t fe = 0;
    std::int64_t ti = 0;
};

inline constexpr QSize kAddFacilityDialogSize{450, 320};
inline constexpr QSize kUpgradeFacilityDialogSize{450, 350};
inline constexpr QSize kDismantleFacilityDialogSize{450, 320};
inline constexpr int kFacilityPictureWidth = 80;

// The metal badges, AL, FE, CU, TI, one for each amount above 0, spread
// across the row; each is a "metal_<code>" child with the amount as its
// text. All zero leaves the row empty.
QWidget* metalRow(const MetalAmounts& amounts);

// A picture `kFacilityPictureWidth` wide over an optional bold caption.
QWidget* facilityPicture(const QString& path, const QString& caption, const QString& objectName);

// The picture and the name text, spread across the panel.
QWidget* pictureAndName(const QString& picture, const QString& name);

// Opens the panel: the title, `row`, the app string `textKey` above the
// metal row, then No and Yes; Yes runs `yes` with the dialog's handle.
OverlayDialog* openFacilityDialog(QWidget* context, const QString& objectName, QSize size, const QString& title,
                                  QWidget* row, const char* textKey, const MetalAmounts& amounts,
                                  std::function<void(OverlayDialog* dialog)> yes);

// Registers the three dialogs with the later-screens registry, with the
// arguments and the `LaterScreens::FacilityConfirm` that later_screens.h
// describes (the build dialog's kind as its text, e.g. "mine"); a kind
// that names no facility opens nothing.
void registerFacilityDialogs(frontend::LaterScreens& screens);

}  // namespace tlk::widgets::common_widgets

