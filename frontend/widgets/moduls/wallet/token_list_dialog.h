// The token options dialog: the wallet's tokens as a grid of cards to pick
// the one to transfer. A card click records its token id in the selection
// and closes the dialog; Close empties the selection and closes it; a click
// beside the panel just closes it.
//
// Threads: the GUI thread only.
#pragma once

#include "models/backend/token_balance.h"
#include "observable.h"
#include "widgets/common_widgets/dialog_host.h"

#include <vector>

namespace tlk::widgets::moduls::wallet {

inline constexpr QSize kTokenOptionsDialogSize{450, 450};

// Opens the dialog over `context`'s window without waiting; the choice
// travels in `selectedToken`.
common_widgets::OverlayDialog* showTokenOptionsDialog(
    QWidget* context, const std::vector<models::backend::token_balance::TokenBalance>& balances,
    frontend::Observable<QString>& selectedToken);

}  // namespace tlk::widgets::moduls::wallet
