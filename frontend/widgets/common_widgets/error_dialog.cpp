/*
 * Builds the error panel and opens it through the dialog host, and turns raises of a shared flag
 * into such dialogs. The constructor subscribes to the flag, and each change reaches onFlag later,
 * from the event loop. There the flag is lowered and the error is read from the same container.
 */
#include "widgets/common_widgets/error_dialog.h"

#include "helper/string_helper.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tlk::widgets::common_widgets {

namespace ep = models::providers::error_provider;

OverlayDialog* showErrorDialog(QWidget* context, const ep::Error& error) {
    auto* panel = new GamePanel;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(25, 25, 25, 20);
    layout->setSpacing(15);
    layout->addWidget(plainLabel(helper::StringHelper::instance().getAppString("error_dialog_header"),
                                 dialogFont(21, true), Qt::AlignCenter, "header"));
    layout->addWidget(plainLabel(error.errorDescription, dialogFont(14, false, true), Qt::AlignJustify,
                                 "errorDescription"));
    layout->addStretch(1);
    QPushButton* close = imageButton("assets/buttons/close.png", 110, "closeButton");
    layout->addWidget(close, 0, Qt::AlignHCenter);
    OverlayDialog* dialog = DialogHost::of(context).open(panel, {.size = kErrorDialogSize});
    dialog->setObjectName("errorDialog");
    // The dialog is also the connection's context object, so the handler is dropped when the
    // dialog is destroyed.
    QObject::connect(close, &QPushButton::clicked, dialog, [dialog] { dialog->close(); });
    return dialog;
}

ErrorDialog::ErrorDialog(QWidget* context, frontend::GlobalStateContainer& container)
    : QObject(context), context_(context), container_(container) {
    setObjectName("errorDialogListener");
    // Queued: a raise sets the flag before the error itself.
    connect(&container_.read(ep::errorFlagProvider), &frontend::ObservableBase::changed, this,
            [this] { onFlag(); }, Qt::QueuedConnection);
}

void ErrorDialog::onFlag() {
    auto& flag = container_.read(ep::errorFlagProvider);
    // Lowering the flag below is itself a change that can lead back here; this check ends that
    // second call without a dialog.
    if (!flag.value()) return;
    // Lowered before the dialog opens, so that the next raise is again a change from false to
    // true.
    flag.set(false);
    showErrorDialog(context_, container_.read(ep::errorProvider).value());
}

}  // namespace tlk::widgets::common_widgets
