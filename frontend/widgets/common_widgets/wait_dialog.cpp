/*
 * Keeps one message and one dialog handle for the whole process, so callers need not pass the
 * dialog around. The message starts empty and show only reads it, so style has to run before the
 * first show.
 */
#include "widgets/common_widgets/wait_dialog.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tlk::widgets::common_widgets {

namespace {

struct State {
    QString message;
    DialogHandle dialog;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

// A box that is already closing counts as not showing, so the next show can open a new one at
// once.
bool WaitDialog::isShowing() { return state().dialog && !state().dialog->isClosing(); }

void WaitDialog::style() {
    if (!isShowing()) state().message = QStringLiteral("Please wait...");
}

bool WaitDialog::show(QWidget* context) {
    if (isShowing() || !context) return false;
    auto* panel = new GamePanel;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(8, 15, 8, 15);
    layout->setSpacing(8);
    QLabel* message = plainLabel(state().message, dialogFont(15, true), Qt::AlignCenter, "message");
    message->setWordWrap(false);
    layout->addWidget(message);
    layout->addWidget(spinnerLabel(kSpinnerSize, "spinner"), 0, Qt::AlignHCenter);
    OverlayDialog* dialog = DialogHost::of(context).open(panel, {.size = kSize, .dismissible = false});
    dialog->setObjectName("waitDialog");
    state().dialog = dialog;
    return true;
}

bool WaitDialog::hide() {
    if (!isShowing()) return false;
    OverlayDialog* dialog = state().dialog;
    // Cleared before the close, so code that runs during it already sees no box showing.
    state().dialog = nullptr;
    dialog->close();
    return true;
}

}  // namespace tlk::widgets::common_widgets
