// The fishing dialog: after a session the player keeps the catch, releases
// some of it, or releases it all. The fish button hands it the session's
// catch (through the later-screens registry) and reloads the inventory it
// was showing once the dialog has closed, whichever way.
//
// Opening asks the home location, remembers the shown inventory's location
// in prevInventoryLocationProvider, loads the home inventory (whose room the
// catch is checked against) and sets fishCountProvider to the catch's room.
// The dialog ignores clicks beside it. It ends
// - by the keep button: refused with "Inventory full" while the catch does
//   not fit, else the session ends (M42) and keeps what is left;
// - by the round close button: every entry is released (M39), in list
//   order; a refusal stops there, is raised, and the dialog stays open;
// - by itself, once a release leaves nothing that takes room: the session
//   ends first (M42) when an obtainable entry is left, so that no catch is
//   left behind to refuse the next start.
// A session end that fails shows "Inventory full" (the backend keeps the
// catch unchanged) and the dialog stays open.
//
// Children by objectName: "fishingDialog" (the overlay), "title",
// "closeButton", "keepButton", "fishingList".
//
// Threads: the GUI thread only.
#pragma once

#include "global_state_container.h"
#include "models/backend/fishing_content_data.h"
#include "observable.h"

#include <QSize>

#include <memory>
#include <vector>

class QWidget;

namespace tlk::frontend {
class LaterScreens;
}

namespace tlk::widgets::common_widgets {
class OverlayDialog;
}

namespace tlk::widgets::moduls::fishing {

inline constexpr QSize kFishingDialogSize{500, 425};

// The room the catch still on the list takes.
inline const frontend::Provider<frontend::Observable<double>> fishCountProvider{
    "fishCountProvider", &frontend::makeDefault<frontend::Observable<double>>};

// Opens the dialog for `catches` after the opening steps; the list is
// changed in place as entries are released.
common_widgets::OverlayDialog* showFishingDialog(
    QWidget* context, std::shared_ptr<std::vector<models::backend::fishing_content_data::FishingContent>> catches,
    frontend::GlobalStateContainer& container = frontend::globalStateContainer());

// Registers showFishingDialog; its argument is the session's answer text.
void registerFishingDialog(frontend::LaterScreens& screens);

}  // namespace tlk::widgets::moduls::fishing
