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

// The battle dialogs' title: 28 points, bold and centred, clear of the
// close button in the panel's top right corner and as far from the left
// edge, so that it stays centred; `inset` is the panel's own margin. It
// takes up to `lines` lines, and shrinks down to `smallestPoints` when even
// those are too short.
AutoSizeLabel* battleTitle(const QString& text, int inset, int lines, int smallestPoints);

// The battle dialogs' round close button (40 points), inside the panel's
// top right corner, clear of its rounded border; the caller connects it.
QPushButton* addBattleCloseButton(OverlayDialog* dialog);

OverlayDialog* showBattleSpoilsDialog(QWidget* context,
                                      const std::vector<models::backend::combat_spoils::CombatSpoilAsset>& spoils,
                                      bool won);

}  // namespace tlk::widgets::common_widgets
