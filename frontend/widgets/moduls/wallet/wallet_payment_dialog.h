// The coin payment dialog and the coin transfer it starts: the player types
// the receiver's address and an amount in the unit the settings choose
// (satoshis or coins), or takes a quarter, a half, three quarters or all of
// the balance; Confirm pays it through the backend in a worker behind the
// wait dialog, and the outcome shows.
//
// Amounts are exact: coin texts are read digit by digit, never through a
// floating-point number, and a fraction button writes into the field exactly
// the amount it sets. A text that is no amount (a lone point, a second point,
// a ninth decimal, more than 64 bits of satoshis) counts as 0, and Confirm
// does nothing while the amount is 0 or the address is empty.
//
// The dialog's result: ["success", address as typed, amount in satoshis] on
// Confirm, ["cancel"] on Cancel, none on a click beside it.
//
// Threads: the GUI thread only.
#pragma once

#include "base/result.h"
#include "observable.h"
#include "widgets/common_widgets/dialog_host.h"

#include <QString>

#include <cstdint>

class QLineEdit;

namespace tlk::widgets::moduls::wallet {

inline constexpr QSize kPaymentDialogSize{450, 425};
inline constexpr std::int64_t kSatoshisPerCoin = 100'000'000;

// The amount a text means in satoshis, 0 when it is unreadable: the satoshi
// unit takes plain digits; the coin unit digits with at most one point and
// at most 8 decimals ("1", "1.", ".5", "00.10").
std::int64_t satoshiAmount(const QString& text);
std::int64_t coinAmount(const QString& text);

// `satoshis` as coins with at most 8 decimals, trailing zeros dropped and
// never an exponent: 625000 → "0.00625", 100000000 → "1".
QString coinText(std::int64_t satoshis);

// quarters/4 of `balance`, rounded half away from zero.
std::int64_t balanceFraction(std::int64_t balance, int quarters);

// A text field of the transfer dialogs: 14-point text in a white rounded
// box, `hint` while empty. Styles `field` when given, else a new one.
QLineEdit* transferField(const QString& hint, const QString& objectName, QLineEdit* field = nullptr);

// The dialog's content.
class WalletPaymentPanel : public common_widgets::GamePanel {
    Q_OBJECT

public:
    explicit WalletPaymentPanel(bool showSatoshi, QWidget* parent = nullptr);

    // The amount to send, in satoshis; 0 at each opening.
    frontend::Observable<std::int64_t> selectedAmountProvider;

    QLineEdit* addressField() const { return address_; }

private:
    void setFraction(int quarters);

    bool showSatoshi_;
    QLineEdit* address_;
    QLineEdit* amount_;
};

// Opens the dialog over `context`'s window without waiting.
common_widgets::OverlayDialog* showWalletPaymentDialog(QWidget* context);

// The end of a transfer: `successHeader` in an information dialog on
// `window` when the backend's envelope reports no error, else its error.
void showTransferOutcome(QWidget* window, const Result<QString>& answer, const QString& successHeader);

// The wallet screen's "Coin transfer": the dialog, then the payment in a
// worker, then "Coin transfer successful" or the backend's error.
void startCoinTransfer(QWidget* context);

}  // namespace tlk::widgets::moduls::wallet
