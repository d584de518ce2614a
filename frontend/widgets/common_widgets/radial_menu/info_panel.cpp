/*
 * Wraps a text in a panel description whose build function keeps its own copy of the text and
 * makes a new label on each call.
 */
#include "widgets/common_widgets/radial_menu/info_panel.h"

#include "widgets/common_widgets/dialog_host.h"

#include <QLabel>

namespace tlk::widgets::common_widgets::radial_menu {

InfoPanelPtr textPanel(const QString& text) {
    return std::make_shared<const InfoPanel>(InfoPanel{[text] {
        QLabel* label = plainLabel(text, dialogFont(24, true), Qt::AlignCenter, "infoPanelText");
        label->setWordWrap(false);
        return static_cast<QWidget*>(label);
    }});
}

}  // namespace tlk::widgets::common_widgets::radial_menu
