#include "widgets/common_widgets/button_tooltip.h"

#include <QVBoxLayout>

namespace tlk::widgets::common_widgets {

ButtonTooltip::ButtonTooltip(const QString& message, QWidget* child, QWidget* parent)
    : QWidget(parent), child_(child) {
    setObjectName("buttonTooltip");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child_);
    // The look is the application's one tooltip style (game_tooltip.h).
    setMessage(message);
}

void ButtonTooltip::setMessage(const QString& message) {
    if (message == message_ && !child_->toolTip().isEmpty()) return;
    message_ = message;
    // Escaped: the message shows as written.
    child_->setToolTip(QString("<qt>%1</qt>").arg(message.toHtmlEscaped()));
}

}  // namespace tlk::widgets::common_widgets
