// The two dialogs behind the settings page's "Show Wallet Data": the
// pass-phrase check and the wallet dialog with the recovery words and the
// receiving addresses. The home page opens the wallet dialog once, without
// the check, right after a first run has created the wallet.
//
// The recovery words live only in the wallet dialog's label: nothing here
// logs them or puts them in the store, and the dialog wipes the texts it
// holds when it closes. The pass phrase typed into the check is likewise
// cleared from its input when the check closes.
//
// Threads: the GUI thread only; M94, M36, M17 and M17c are called on it.
#pragma once

#include "api/backend.h"
#include "models/providers/error_provider.h"
#include "models/backend/settings_wallet_data.h"
#include "widgets/common_widgets/dialog_host.h"

#include <vector>

namespace tlk::widgets::pages {

inline constexpr QSize kWalletPassphraseDialogSize{400, 225};
inline constexpr QSize kWalletDataDialogSize{640, 520};
inline constexpr int kWalletDataBoxWidth = 580;

// The check's results, as `closed` carries them; a click beside the dialog
// closes it with none.
inline constexpr const char* kPassphraseEmpty = "empty";
inline constexpr const char* kPassphraseSuccess = "success";
inline constexpr const char* kPassphraseFailure = "failure";

// Asks for the pass phrase. Enter or the confirm control checks it: an
// empty field closes with "empty" without asking the backend, otherwise
// M94 decides between "success" and "failure".
common_widgets::OverlayDialog* showWalletPassphraseDialog(QWidget* context, api::Backend& backend);

// "Seed:", the first row's recovery words, "Addresses:" and every row's
// address, each followed by a blank line. `rows` must not be empty.
QString getWalletString(const std::vector<models::backend::settings_wallet_data::WalletData>& rows);

// The "Info:" dialog with `text` selectable in a white box, under `note`
// when one is given; it takes the text and wipes it when it closes.
common_widgets::OverlayDialog* showWalletDataDialog(QWidget* context, QString text, const QString& note = {});

// Reads the player's wallet rows (M36, M17) and shows them in the wallet
// dialog with `note`; a failure is raised to `errors`, no rows give an
// information dialog, and both answer nullptr. The player's close of the
// dialog marks the words seen (M17c); `backend` and `errors` must outlive
// the dialog.
common_widgets::OverlayDialog* showPlayersWalletData(QWidget* context, api::Backend& backend,
                                                     models::providers::error_provider::ErrorNotifier& errors,
                                                     const QString& note = {});

}  // namespace tlk::widgets::pages
