// The battle spoils dialog: what a fight moved, as a grid of cards, under
// "You won the following items:" or "You lost the following items:". It
// opens over the battle aftermath; a click beside it or its close button
// closes only this dialog.
//
// Threads: the GUI thread only.
#pragma once

#include "models/backend/combat_spoils.h"
#include "widgets/common_widgets/dialog_host.h"

#include <vector>

namespace tlk::widgets::common_widgets {

inline constexpr QSize kBattleSpoilsDialogSize{500, 425};

class AutoSizeLabel;

// The battle dialogs' title: one line of 28 points, bold and centred,
// shrinking when it is too wide for the panel.
AutoSizeLabel* battleTitle(const QString& text);

OverlayDialog* showBattleSpoilsDialog(QWidget* context,
                                      const std::vector<models::backend::combat_spoils::CombatSpoilAsset>& spoils,
                                      bool won);

}  // namespace tlk::widgets::common_widgets
