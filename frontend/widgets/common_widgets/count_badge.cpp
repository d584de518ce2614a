/*
 * Sizes a label to its text and pins it to a corner of its parent. Each setter ends in refresh(),
 * which decides whether the badge shows and, if so, measures, places and raises it. A filter on
 * the parent calls place() again at each resize.
 */
#include "widgets/common_widgets/count_badge.h"

#include <QEvent>

namespace tlk::widgets::common_widgets {

CountBadge::CountBadge(QWidget* marked, Qt::Corner corner, QPoint offset, BadgeLook look)
    : QLabel(marked), corner_(corner), offset_(offset) {
    setObjectName("countBadge");
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    QFont font("OpenSans");
    font.setPointSize(look.points);
    font.setBold(true);
    setFont(font);
    setStyleSheet(QString("QLabel { background-color: %1; color: %2; border-radius: %3px; padding: 1px 6px; }")
                      .arg(look.fill.name(QColor::HexArgb), look.text.name(QColor::HexArgb))
                      .arg(QFontMetrics(font).height() / 2 + 1));
    marked->installEventFilter(this);
    refresh();
}

void CountBadge::setCount(std::int64_t count) { setBadgeText(count == 0 ? QString() : QString::number(count)); }

void CountBadge::setBadgeText(const QString& text) {
    setText(text);
    refresh();
}

void CountBadge::setSwitchedOn(bool on) {
    on_ = on;
    refresh();
}

bool CountBadge::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) place();
    return QLabel::eventFilter(watched, event);
}

void CountBadge::refresh() {
    const bool shown = on_ && !text().isEmpty();
    if (shown) {
        adjustSize();
        // At least as wide as high: a lone digit measured 14 by 20 becomes 20 by 20. The size must
        // be settled before place(), which counts back from it at the right and bottom.
        resize(std::max(width(), height()), height());
        place();
        raise();
    }
    setVisible(shown);
}

void CountBadge::place() {
    const QWidget* marked = parentWidget();
    const bool right = corner_ == Qt::TopRightCorner || corner_ == Qt::BottomRightCorner;
    const bool bottom = corner_ == Qt::BottomLeftCorner || corner_ == Qt::BottomRightCorner;
    // With a parent 100 wide, a badge 20 wide and an offset of 4, x is 76 on the right and 4 on
    // the left.
    const int x = right ? marked->width() - width() - offset_.x() : offset_.x();
    const int y = bottom ? marked->height() - height() - offset_.y() : offset_.y();
    move(x, y);
}

}  // namespace tlk::widgets::common_widgets
