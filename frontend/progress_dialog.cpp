#include "progress_dialog.h"

#include "helper/scheduler.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>

namespace tlk::frontend {

namespace cw = widgets::common_widgets;

namespace {

struct Settings {
    QString message = QStringLiteral("Please wait... Initializing");
    QColor background = cw::GamePanel::kFill;
    QFont messageFont = cw::dialogFont(22, true);
    cw::DialogHandle dialog;  // the showing mark: set while the dialog lives
};

Settings& settings() {
    static Settings s;
    return s;
}

}  // namespace

bool ProgressDialog::isShowing() {
    const cw::DialogHandle& d = settings().dialog;
    return d && !d->isClosing();
}

void ProgressDialog::style(QColor background, QFont messageFont) {
    if (isShowing()) return;
    Settings& s = settings();
    s.message = QStringLiteral("Please wait... Initializing");
    s.background = background;
    s.messageFont = std::move(messageFont);
}

void ProgressDialog::show(std::function<void(bool)> done) {
    if (isShowing() || !context_) {
        if (done) done(false);
        return;
    }
    Settings& s = settings();
    auto* panel = new cw::GamePanel(nullptr, s.background);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(25, 10, 25, 10);
    row->setSpacing(20);
    row->addWidget(cw::spinnerLabel(kSpinnerSize, "spinner"), 0, Qt::AlignVCenter);
    QLabel* message = cw::plainLabel(s.message, s.messageFont, Qt::AlignLeft | Qt::AlignVCenter, "message");
    // The background may be translucent over a dark screen: the message is
    // in the text's deep shade, which reads there too.
    QPalette palette = message->palette();
    palette.setColor(QPalette::WindowText, cw::GamePanel::kDeepText);
    message->setPalette(palette);
    row->addWidget(message, 1);
    cw::OverlayDialog* dialog = cw::DialogHost::of(context_).open(
        panel, {.size = kSize,
                .dismissible = false,
                .placement = cw::Placement::BottomLeft,
                .barrier = Qt::transparent,
                .shadow = false});
    dialog->setObjectName("progressDialog");
    // Marked from the opening on, so that a second show within the first
    // 200 ms cannot open a second dialog that nothing would close.
    s.dialog = dialog;
    helper::Scheduler::instance().after(std::chrono::milliseconds(kOpeningMs), qApp,
                                        [dialog = cw::DialogHandle(dialog), done = std::move(done)] {
                                            if (done) done(dialog && !dialog->isClosing());
                                        });
}

bool ProgressDialog::hide() {
    if (!isShowing()) return false;
    cw::OverlayDialog* dialog = settings().dialog;
    settings().dialog = nullptr;
    dialog->close();
    return true;
}

}  // namespace tlk::frontend
