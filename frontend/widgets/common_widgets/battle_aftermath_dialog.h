// The battle aftermath dialog: how a fight of one of the player's boats
// ended: who won, both boats and players, the shots, each side's state at
// the end and, when items moved, a button to the spoils dialog.
//
// The player's side is the one the backend names in `youAre`: boat and
// player names need not be unique, so they cannot tell the sides apart.
//
// Only its close button closes it; the close removes the battle from the
// queue (when queued), tells the backend the fight was seen, so that it
// offers the vehicle's next fight, and closes this dialog. `closed` runs
// after that.
//
// Threads: the GUI thread only.
#pragma once

#include "later_screens.h"
#include "models/providers/fight_log_provider.h"
#include "widgets/common_widgets/dialog_host.h"

#include <memory>

namespace tlk::widgets::common_widgets {

inline constexpr QSize kBattleAftermathDialogSize{625, 575};

// `queue` may be null: the battle was never queued.
OverlayDialog* showBattleAftermathDialog(QWidget* context,
                                         std::shared_ptr<models::providers::fight_log_provider::BattleData> battle,
                                         models::providers::fight_log_provider::FightLogDataNotifier* queue,
                                         frontend::LaterScreens::DialogClosed closed = {});

// Registers it under `LaterScreens::kBattleAftermathDialog`, with the
// arguments later_screens.h describes.
void registerBattleAftermathDialog(frontend::LaterScreens& screens);

}  // namespace tlk::widgets::common_widgets
