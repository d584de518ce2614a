#include "widgets/common_widgets/button_tooltip.h"

#include <QVBoxLayout>

namespace tlk::widgets::common_widgets {

ButtonTooltip::ButtonTooltip(const QString& message, QWidget* child, QWidget* parent)
    : QWidget(parent), child_(child) {
    setObjectName("buttonTooltip");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child_);
    // The tooltip reads the style sheet of the widget it is shown for; the
    // message is escaped so that it shows as written.
    setStyleSheet(
        "QToolTip { color: white; background-color: rgba(0, 77, 64, 200); border: none; border-radius: 30px;"
        " padding: 6px 12px; font-family: 'Baloo'; font-size: 12pt; }");
    setMessage(message);
}

void ButtonTooltip::setMessage(const QString& message) {
    if (message == message_ && !child_->toolTip().isEmpty()) return;
    message_ = message;
    child_->setToolTip(QString("<qt>%1</qt>").arg(message.toHtmlEscaped()));
}

}  // namespace tlk::widgets::common_widgets
