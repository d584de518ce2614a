#include "widgets/common_widgets/autorelease_dialog.h"

#include "helper/string_helper.h"
#include "widgets/common_widgets/autorelease_list.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tlk::widgets::common_widgets {

OverlayDialog* showAutoReleaseDialog(QWidget* context) {
    auto* panel = new GamePanel;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 15, 20, 15);
    layout->setSpacing(0);
    const auto& strings = helper::StringHelper::instance();
    layout->addWidget(
        plainLabel(strings.getAppString("autorelease_header"), dialogFont(28, true), Qt::AlignCenter, "header"));
    layout->addStretch(1);
    layout->addWidget(plainLabel(strings.getAppString("autorelease_content"), dialogFont(14, false, true),
                                 Qt::AlignCenter, "content"));
    layout->addStretch(1);
    layout->addWidget(new AutoReleaseList);
    layout->addStretch(1);
    QPushButton* close = imageButton("assets/buttons/close.png", 110, "closeButton");
    layout->addWidget(close, 0, Qt::AlignHCenter);
    OverlayDialog* dialog = DialogHost::of(context).open(panel, {.size = kAutoReleaseDialogSize});
    dialog->setObjectName("autoReleaseDialog");
    QObject::connect(close, &QPushButton::clicked, dialog, [dialog] { dialog->close(); });
    return dialog;
}

void registerAutoReleaseDialog(frontend::LaterScreens& screens) {
    screens.registerDialog(frontend::LaterScreens::kAutoReleaseDialog,
                           [](QWidget* context, const QVariantList&) { showAutoReleaseDialog(context); });
}

}  // namespace tlk::widgets::common_widgets
