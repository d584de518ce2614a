/*
 * Assembles the token options panel from top to bottom (title, token list, Close button), then
 * opens it as an overlay and returns at once. The result comes back through the selectedToken
 * observable, written by the list's callback or by the Close button. Both paths write the
 * selection before they close the dialog.
 */
#include "widgets/moduls/wallet/token_list_dialog.h"

#include "helper/string_helper.h"
#include "widgets/moduls/wallet/token_option_list.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tlk::widgets::moduls::wallet {

common_widgets::OverlayDialog* showTokenOptionsDialog(
    QWidget* context, const std::vector<models::backend::token_balance::TokenBalance>& balances,
    frontend::Observable<QString>& selectedToken) {
    using common_widgets::OverlayDialog;
    auto* panel = new common_widgets::GamePanel;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 20, 20, 5);
    layout->setSpacing(0);
    layout->addWidget(common_widgets::plainLabel(
        helper::StringHelper::instance().getAppString("select_token_transfer_header"),
        common_widgets::dialogFont(28, true), Qt::AlignCenter, "title"));
    layout->addSpacing(10);

    // The dialog exists only once the panel is built; the list reaches it
    // through this pointer.
    auto dialogHandle = std::make_shared<common_widgets::DialogHandle>();
    // The dialog does not block its caller, so the observable may be gone by the time of a click;
    // the QPointer then reads null and the write is skipped.
    QPointer<frontend::Observable<QString>> selection(&selectedToken);
    auto* list = new TokenOptionList(balances, [dialogHandle, selection](const QString& tokenId) {
        if (selection) selection->set(tokenId);
        if (*dialogHandle) (*dialogHandle)->close();
    });
    list->setFixedHeight(270);
    layout->addWidget(list);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* close = common_widgets::imageButton("assets/buttons/close.png", 110, "closeButton");
    buttons->addWidget(close);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    OverlayDialog* dialog = common_widgets::DialogHost::of(context).open(panel, {.size = kTokenOptionsDialogSize});
    dialog->setObjectName("tokenOptionsDialog");
    *dialogHandle = dialog;
    // With the dialog as context, the connection ends when the dialog is destroyed, so the
    // captured pointer is not used after that.
    QObject::connect(close, &QPushButton::clicked, dialog, [dialog, selection] {
        if (selection) selection->set(QString());
        dialog->close();
    });
    return dialog;
}

}  // namespace tlk::widgets::moduls::wallet
