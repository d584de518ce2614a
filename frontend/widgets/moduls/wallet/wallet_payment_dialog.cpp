/*
 * Lets the player enter a receiver and an amount, and sends the coins in a worker once they are
 * confirmed. The panel keeps the amount in satoshis in selectedAmountProvider, whichever unit the
 * field shows: typing sets it through satoshiAmount() or coinAmount(), a fraction button through
 * balanceFraction(). Confirm closes the dialog with the address and that amount,
 * startCoinTransfer() passes them to the worker as texts, and showTransferOutcome() reports the
 * end. The amounts are computed in integers throughout, so no satoshi is lost to floating point.
 */
#include "widgets/moduls/wallet/wallet_payment_dialog.h"

#include "global_state_container.h"
#include "helper/answer.h"
#include "helper/compute_helper.h"
#include "helper/currency_helper.h"
#include "models/providers/error_provider.h"
#include "models/providers/game_data_provider.h"
#include "models/providers/preferences.h"
#include "widgets/common_widgets/answer_buttons.h"
#include "widgets/common_widgets/button_tooltip.h"
#include "widgets/common_widgets/common_dialogs.h"
#include "widgets/common_widgets/filtered_line_edit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <limits>

namespace tlk::widgets::moduls::wallet {
namespace {

using common_widgets::dialogFont;
using common_widgets::OverlayDialog;

constexpr int kFractionHeight = 80;
constexpr int kAmountWidth = 200;

// Appends the digits of `digits` to `value` (value × 10 + digit each), false
// on overflow of 64 bits.
bool appendDigits(QStringView digits, std::int64_t& value) {
    for (QChar c : digits) {
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c.digitValue(), &value))
            return false;
    }
    return true;
}

// A missing snapshot, wallet or balance counts as 0, so the fraction buttons then give 0, an
// amount that Confirm refuses.
std::int64_t walletBalance() {
    const auto& snapshot =
        frontend::globalStateContainer().read(models::providers::game_data_provider::gameDataProvider).value();
    if (!snapshot || !snapshot->wallet) return 0;
    return snapshot->wallet->balanceInSatoshi.value_or(0);
}

}  // namespace

// Styles the field it is given, or makes a plain one without a parent, which the caller has to add
// to a layout. Passing a field in lets the amount field keep its input filter.
QLineEdit* transferField(const QString& hint, const QString& objectName, QLineEdit* field) {
    if (!field) field = new QLineEdit;
    field->setObjectName(objectName);
    field->setPlaceholderText(hint);
    field->setFont(QFont("OpenSans", 14));
    field->setFrame(false);
    field->setMinimumHeight(40);
    // The radius is half the minimum height of 40, which makes the ends of the field half circles.
    field->setStyleSheet(
        "QLineEdit { background: white; border-radius: 20px; padding: 0 15px; }");
    common_widgets::setFieldColours(field, QColor(0x21, 0x21, 0x21));
    return field;
}

// Returns 0 for an empty text, for other characters and on overflow. 0 serves as "no amount" here
// and in coinAmount(), and Confirm does not accept it.
std::int64_t satoshiAmount(const QString& text) {
    static const QRegularExpression digits("^[0-9]+$");
    std::int64_t value = 0;
    if (!digits.match(text).hasMatch() || !appendDigits(text, value)) return 0;
    return value;
}

std::int64_t coinAmount(const QString& text) {
    // Both parts may be empty, so "5." and ".5" are read while the player is still typing. A ninth
    // decimal does not match and gives 0 instead of being cut off.
    static const QRegularExpression coins("^([0-9]*)(?:\\.([0-9]{0,8}))?$");
    const QRegularExpressionMatch m = coins.match(text);
    if (!m.hasMatch()) return 0;
    const QString whole = m.captured(1);
    const QString fraction = m.captured(2);
    if (whole.isEmpty() && fraction.isEmpty()) return 0;  // "" or a lone point
    std::int64_t coinsPart = 0;
    std::int64_t satoshis = 0;
    // Padding on the right turns the decimals into satoshis: "1.5" gives 1 coin and "50000000",
    // together 150000000, while "0.00000005" gives 5.
    if (!appendDigits(whole, coinsPart) || !appendDigits(fraction.leftJustified(8, '0'), satoshis)) return 0;
    std::int64_t amount = 0;
    if (__builtin_mul_overflow(coinsPart, kSatoshisPerCoin, &amount) ||
        __builtin_add_overflow(amount, satoshis, &amount))
        return 0;
    return amount;
}

// The reverse of coinAmount() for amounts from 0 up: 150000000 becomes "1.5" and 100000000 becomes
// "1", without a point.
QString coinText(std::int64_t satoshis) {
    const bool negative = satoshis < 0;
    // Through unsigned, so that the most negative amount has a magnitude too.
    const std::uint64_t magnitude =
        negative ? std::uint64_t{0} - static_cast<std::uint64_t>(satoshis) : static_cast<std::uint64_t>(satoshis);
    QString text = QString::number(magnitude / kSatoshisPerCoin);
    // Padded on the left to eight digits, otherwise 5 satoshis would read "0.5" and not
    // "0.00000005". The zeros at the end are dropped only after that.
    QString fraction = QString::number(magnitude % kSatoshisPerCoin).rightJustified(8, '0');
    while (fraction.endsWith('0')) fraction.chop(1);
    if (!fraction.isEmpty()) text += '.' + fraction;
    return negative ? '-' + text : text;
}

// Rounds to the nearest satoshi, halves away from zero: a quarter of 10 is (10 + 2) / 4 = 3, a
// quarter of 9 is (9 + 2) / 4 = 2. Four quarters give the balance exactly. The product needs 128
// bits, as three or four times a large balance can exceed 64; for 0 to 4 quarters the result fits
// again.
std::int64_t balanceFraction(std::int64_t balance, int quarters) {
    const __int128 parts = static_cast<__int128>(balance) * quarters;
    const __int128 rounded = parts >= 0 ? (parts + 2) / 4 : -((-parts + 2) / 4);
    return static_cast<std::int64_t>(rounded);
}

// The unit is fixed for the life of the panel, because the input filter, the parser and the text
// written by the buttons all have to agree on it.
WalletPaymentPanel::WalletPaymentPanel(bool showSatoshi, QWidget* parent)
    : GamePanel(parent), showSatoshi_(showSatoshi) {
    using helper::CurrencyHelper;
    selectedAmountProvider.set(0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 5);

    auto* head = new QHBoxLayout;
    head->addStretch(1);
    auto* coin = new common_widgets::PictureView("assets/icons/bitcoin-cash-for-transfer.png", "coinPicture");
    coin->setFixedSize(60, 60);
    head->addWidget(coin);
    head->addSpacing(5);
    QLabel* title = common_widgets::plainLabel("Coin transfer", dialogFont(24, true), Qt::AlignCenter, "title");
    title->setWordWrap(false);
    head->addWidget(title);
    head->addStretch(1);
    layout->addLayout(head);
    layout->addSpacing(15);

    QLabel* balance = common_widgets::plainLabel(QString(), dialogFont(16, true), Qt::AlignCenter, "balanceLine");
    layout->addWidget(balance);
    // The line follows the loop snapshot while the dialog is open.
    frontend::watch(frontend::globalStateContainer().read(models::providers::game_data_provider::gameDataProvider),
                    balance, [balance, showSatoshi] {
                        const std::int64_t amount = walletBalance();
                        // Beside the satoshis, the coins in full.
                        QString text = "Balance: " + (showSatoshi ? CurrencyHelper::getSatoshiFormat(amount)
                                                                  : CurrencyHelper::getExactCoinFormat(amount) + " (" +
                                                                        CurrencyHelper::getSatoshiFormat(amount) + ")");
                        balance->setText(text);
                    });
    layout->addStretch(1);

    address_ = transferField("Enter receiver address", "addressField");
    layout->addWidget(address_);
    layout->addStretch(1);

    auto* amountRow = new QHBoxLayout;
    // The filter only limits which characters can be typed. Whether they form an amount is decided
    // by the parser at each edit.
    amount_ = new common_widgets::FilteredLineEdit(showSatoshi ? common_widgets::kDigits
                                                               : common_widgets::kDecimalRuns);
    transferField("Enter transfer amount", "amountField", amount_);
    amount_->setFixedWidth(kAmountWidth);
    amount_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    amountRow->addWidget(amount_);
    amountRow->addSpacing(10);
    QLabel* amountLine = common_widgets::plainLabel(QString(), dialogFont(16, true), Qt::AlignLeft | Qt::AlignVCenter,
                                                    "amountLine");
    amountRow->addWidget(amountLine, 1);
    layout->addLayout(amountRow);
    frontend::watch(selectedAmountProvider, amountLine, [this, amountLine] {
        amountLine->setText("= " + CurrencyHelper::getSatoshiFormat(selectedAmountProvider.value()));
    });
    // Only what the player edits counts as typing: a button's text keeps its
    // own amount.
    connect(amount_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // An unreadable text sets 0, so no amount from an earlier edit or button stays behind it.
        selectedAmountProvider.set(showSatoshi_ ? satoshiAmount(text) : coinAmount(text));
    });
    layout->addStretch(1);

    auto* fractions = new QHBoxLayout;
    const struct {
        const char* path;
        const char* tooltip;
        const char* name;
        int quarters;
    } kFractions[] = {
        {"assets/icons/tranfer-quarter.png", "Set quarter", "quarterButton", 1},
        {"assets/icons/transfer-half.png", "Set half", "halfButton", 2},
        {"assets/icons/transfer-three-quarters.png", "Set three quarters", "threeQuartersButton", 3},
        {"assets/icons/transfer-all.png", "Set all", "allButton", 4},
    };
    fractions->addStretch(1);
    for (const auto& f : kFractions) {
        QPushButton* button = common_widgets::imageButton(f.path, kFractionHeight, f.name, nullptr, kFractionHeight);
        connect(button, &QPushButton::clicked, this, [this, quarters = f.quarters] { setFraction(quarters); });
        fractions->addWidget(new common_widgets::ButtonTooltip(f.tooltip, button));
        fractions->addStretch(1);
    }
    layout->addLayout(fractions);
    layout->addStretch(1);
}

// Uses the balance at the moment of the click; a later change of the balance does not alter the
// chosen amount. setText() does not emit textEdited, so the amount has to be set here as well.
void WalletPaymentPanel::setFraction(int quarters) {
    const std::int64_t amount = balanceFraction(walletBalance(), quarters);
    amount_->setText(showSatoshi_ ? QString::number(amount) : coinText(amount));
    selectedAmountProvider.set(amount);
}

OverlayDialog* showWalletPaymentDialog(QWidget* context) {
    const bool showSatoshi =
        frontend::globalStateContainer().read(models::providers::preferences::sharedPrefsProvider).showSatoshi();
    auto* panel = new WalletPaymentPanel(showSatoshi);
    // The cast relies on the panel's constructor having installed a QVBoxLayout; another layout
    // type there would make it undefined behaviour.
    const auto [cancel, confirm] = common_widgets::addAnswerButtons(static_cast<QVBoxLayout*>(panel->layout()));

    OverlayDialog* dialog = common_widgets::DialogHost::of(context).open(panel, {.size = kPaymentDialogSize});
    dialog->setObjectName("walletPaymentDialog");
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->close(QVariantList{"cancel"}); });
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog, panel] {
        const QString address = panel->addressField()->text();
        const std::int64_t amount = panel->selectedAmountProvider.value();
        // The dialog stays open with the entries kept until there is an address and a positive
        // amount.
        if (address.isEmpty() || amount <= 0) return;
        // startCoinTransfer() reads this list by position: the word, the address, the satoshis.
        // The amount travels as a 64-bit integer and so arrives exact.
        dialog->close(QVariantList{"success", address, QVariant::fromValue<qlonglong>(amount)});
    });
    panel->addressField()->setFocus();
    return dialog;
}

// Shows exactly one of two things: the raised error, or an info dialog with the given header and
// no further text.
void showTransferOutcome(QWidget* window, const Result<QString>& answer, const QString& successHeader) {
    if (auto sent = helper::envelopeAnswer(answer); !sent) {
        frontend::globalStateContainer()
            .read(models::providers::error_provider::errorProvider)
            .raiseErrorWithParams(QString::fromStdString(sent.error().message()));
        return;
    }
    common_widgets::showInfoDialog(window, successHeader, QString());
}

void startCoinTransfer(QWidget* context) {
    // The window outlives the wallet screen, so the outcome still shows.
    QWidget* window = common_widgets::DialogHost::of(context).window();
    OverlayDialog* dialog = showWalletPaymentDialog(context);
    // The window is the context here and for the worker, and the lambdas capture nothing but it,
    // so neither step depends on the widget that started the transfer.
    QObject::connect(dialog, &OverlayDialog::closed, window, [window](const QVariant& result) {
        const QVariantList list = result.toList();
        // Cancel sends "cancel", and a close without a result gives an empty text; both end here
        // and nothing is sent.
        if (list.value(0).toString() != QLatin1String("success")) return;
        const QStringList message{list.value(1).toString(), QString::number(list.value(2).toLongLong())};
        helper::ComputeHelper::computeOperation(
            window, message, &helper::coinTransferWorker,
            [window](Result<QString> answer) { showTransferOutcome(window, answer, "Coin transfer successful"); });
    });
}

}  // namespace tlk::widgets::moduls::wallet
