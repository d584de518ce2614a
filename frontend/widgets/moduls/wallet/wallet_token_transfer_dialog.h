// The token transfer dialog and the token transfer flow.
//
// The flow (the wallet screen's "Token transfer"): the backend lists the
// token balances; "null" tells the player he has none, any other answer
// that is no list is raised as an error. The options dialog picks a token;
// the transfer dialog takes the receiver's address and the quantity; the
// backend then builds, stores and broadcasts the transfer in a worker behind
// the wait dialog, and the outcome shows. The selection is emptied after
// every attempt.
//
// The dialog shows the token (picture, name, quantity held, ticker), the
// address field and the quantity picker (field and slider, 1 at each
// opening). Confirm does nothing while the quantity is 0 and leaves the
// address to the backend. Its result: ["success", address as typed] on
// Confirm, ["cancel"] on Cancel, none on a click beside it; the quantity is
// read from the dialog as it closes.
//
// Threads: the GUI thread only; the worker function on any.
#pragma once

#include "base/result.h"
#include "models/backend/token_balance.h"
#include "observable.h"
#include "widgets/common_widgets/dialog_host.h"

#include <QStringList>

#include <cstdint>

class QLineEdit;

namespace tlk::widgets::common_widgets {
class QuantityPicker;
}

namespace tlk::widgets::moduls::wallet {

inline constexpr QSize kTokenTransferDialogSize{450, 450};

class WalletTokenTransferPanel : public common_widgets::GamePanel {
    Q_OBJECT

public:
    explicit WalletTokenTransferPanel(const models::backend::token_balance::TokenBalance& token,
                                      QWidget* parent = nullptr);

    // The quantity to send: what the quantity field shows (1 at opening).
    std::uint64_t tokenCount() const;
    QLineEdit* addressField() const { return address_; }

private:
    QLineEdit* address_;
    common_widgets::QuantityPicker* picker_;
};

// Opens the dialog over `context`'s window without waiting.
common_widgets::OverlayDialog* showWalletTokenTransferDialog(QWidget* context,
                                                             const models::backend::token_balance::TokenBalance& token);

// The wallet screen's "Token transfer"; `selectedToken` is the screen's
// choice, empty while no transfer runs.
void startTokenTransfer(QWidget* context, frontend::Observable<QString>& selectedToken);

// Builds, stores and broadcasts a token transfer: address, token id,
// quantity as digits.
Result<QString> tokenTransferWorker(const QStringList& message);

}  // namespace tlk::widgets::moduls::wallet
