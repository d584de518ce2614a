/*
 * Turns a left-button release inside a label into a call of the stored function.
 */
#include "widgets/common_widgets/clickable_label.h"

#include <QMouseEvent>

namespace tlk::widgets::common_widgets {

ClickableLabel::ClickableLabel(std::function<void()> clicked, QWidget* parent)
    : QLabel(parent), clicked_(std::move(clicked)) {
    // Text that looks like markup is shown as written.
    setTextFormat(Qt::PlainText);
}

// Accepted, so that the release comes here too.
void ClickableLabel::mousePressEvent(QMouseEvent* event) { event->accept(); }

// Dragging off the label before releasing cancels the click; an empty function is skipped.
void ClickableLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && clicked_) clicked_();
}

}  // namespace tlk::widgets::common_widgets
