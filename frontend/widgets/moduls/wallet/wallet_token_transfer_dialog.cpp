#include "widgets/moduls/wallet/wallet_token_transfer_dialog.h"

#include "api/backend.h"
#include "global_state_container.h"
#include "helper/compute_helper.h"
#include "helper/string_helper.h"
#include "models/providers/error_provider.h"
#include "widgets/common_widgets/answer_buttons.h"
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/common_dialogs.h"
#include "widgets/common_widgets/quantity_picker.h"
#include "widgets/moduls/wallet/token_list_dialog.h"
#include "widgets/moduls/wallet/wallet_payment_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

namespace tlk::widgets::moduls::wallet {
namespace {

using common_widgets::dialogFont;
using common_widgets::OverlayDialog;
using models::backend::token_balance::TokenBalance;


using helper::optionalText;

void raiseText(const QString& message) {
    frontend::globalStateContainer()
        .read(models::providers::error_provider::errorProvider)
        .raiseErrorWithParams(message);
}

// The transfer dialog for `token`; on Confirm the transfer runs.
void openTransfer(QWidget* context, const TokenBalance& token, QPointer<frontend::Observable<QString>> selection) {
    QWidget* window = common_widgets::DialogHost::of(context).window();
    OverlayDialog* dialog = showWalletTokenTransferDialog(context, token);
    auto* panel = static_cast<WalletTokenTransferPanel*>(dialog->panel());
    const QString tokenId = optionalText(token.tokenId);
    QObject::connect(dialog, &OverlayDialog::closed, window, [window, panel, tokenId, selection](const QVariant& r) {
        const QVariantList result = r.toList();
        if (result.value(0).toString() != QLatin1String("success")) {
            if (selection) selection->set(QString());
            return;
        }
        // The panel goes with the dialog once this returns.
        const QStringList message{result.value(1).toString(), tokenId, QString::number(panel->tokenCount())};
        helper::ComputeHelper::computeOperation(window, message, &tokenTransferWorker,
                                                [window, selection](Result<QString> answer) {
                                                    showTransferOutcome(window, answer, "Token transfer successful");
                                                    if (selection) selection->set(QString());
                                                });
    });
}

}  // namespace

WalletTokenTransferPanel::WalletTokenTransferPanel(const TokenBalance& token, QWidget* parent) : GamePanel(parent) {
    const std::uint64_t held = static_cast<std::uint64_t>(std::max<std::int64_t>(0, token.balance.value_or(0)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 5);
    layout->setSpacing(0);
    layout->addWidget(common_widgets::plainLabel("Token transfer", dialogFont(24, true), Qt::AlignCenter, "title"));
    layout->addSpacing(20);

    auto* head = new QHBoxLayout;
    // A token that is no game asset has no picture to fetch: its place stays empty.
    QWidget* picture = token.imageUrl.value_or("").empty()
                           ? new QWidget
                           : new common_widgets::PictureView(optionalText(token.imageUrl), "tokenPicture");
    picture->setFixedSize(60, 60);
    head->addStretch(1);
    head->addWidget(picture);
    head->addStretch(1);
    // Names come from other players: two lines at most, then "…".
    auto* name = new common_widgets::AutoSizeLabel(optionalText(token.name), 18, 18, 2);
    name->setObjectName("tokenName");
    name->setFont(dialogFont(18));
    name->setAlignment(Qt::AlignCenter);
    head->addWidget(name, 2);
    head->addStretch(1);
    layout->addLayout(head);
    layout->addWidget(common_widgets::plainLabel("Quantity: " + QString::number(token.balance.value_or(0)),
                                                 dialogFont(18), Qt::AlignCenter, "tokenHeld"));
    QLabel* ticker = common_widgets::plainLabel(optionalText(token.ticker), dialogFont(14), Qt::AlignCenter, "tokenTicker");
    ticker->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(ticker);
    layout->addStretch(1);

    address_ = transferField("Enter receiver address", "addressField");
    layout->addWidget(address_);
    layout->addStretch(1);

    picker_ = new common_widgets::QuantityPicker(held, held);
    picker_->setObjectName("quantityPicker");
    // Nothing to choose from: the slider rests at 0.
    if (held == 0) picker_->slider()->setEnabled(false);
    layout->addWidget(picker_);
    layout->addStretch(1);
}

std::uint64_t WalletTokenTransferPanel::tokenCount() const { return picker_->quantity(); }

OverlayDialog* showWalletTokenTransferDialog(QWidget* context, const TokenBalance& token) {
    auto* panel = new WalletTokenTransferPanel(token);
    const auto [cancel, confirm] = common_widgets::addAnswerButtons(static_cast<QVBoxLayout*>(panel->layout()));

    OverlayDialog* dialog = common_widgets::DialogHost::of(context).open(panel, {.size = kTokenTransferDialogSize});
    dialog->setObjectName("tokenTransferDialog");
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->close(QVariantList{"cancel"}); });
    // The address is the backend's to judge; a quantity of 0 would still pay
    // the receiver the coin that carries the tokens.
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog, panel] {
        if (panel->tokenCount() == 0) return;
        dialog->close(QVariantList{"success", panel->addressField()->text()});
    });
    panel->addressField()->setFocus();
    return dialog;
}

void startTokenTransfer(QWidget* context, frontend::Observable<QString>& selectedToken) {
    const Result<QString> answer = api::Backend::instance().wallet().wGetTokenBalance();
    if (!answer) {
        raiseText(QString::fromStdString(answer.error().message()));
        return;
    }
    if (*answer == QLatin1String("null")) {
        common_widgets::showInfoDialog(context, "No tokens available", "You have no tokens to transfer");
        return;
    }
    auto decoded = models::backend::token_balance::tokenBalanceFromJson(answer->toStdString());
    if (!decoded) {
        raiseText(*answer);
        return;
    }
    QPointer<frontend::Observable<QString>> selection(&selectedToken);
    QPointer<QWidget> origin(context);
    OverlayDialog* options = showTokenOptionsDialog(context, *decoded, selectedToken);
    QObject::connect(options, &OverlayDialog::closed, common_widgets::DialogHost::of(context).window(),
                     [balances = std::move(*decoded), selection, origin] {
                         if (!selection || !origin || selection->value().isEmpty()) return;
                         const QString chosen = selection->value();
                         const auto token = std::find_if(balances.begin(), balances.end(), [&](const TokenBalance& b) {
                             return optionalText(b.tokenId) == chosen;
                         });
                         if (token == balances.end()) return;
                         openTransfer(origin, *token, selection);
                     });
}

Result<QString> tokenTransferWorker(const QStringList& message) {
    return api::Backend::instance().wallet().wTokenTransferTx(message.value(0), message.value(1), message.value(2));
}

}  // namespace tlk::widgets::moduls::wallet
