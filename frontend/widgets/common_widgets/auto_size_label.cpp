#include "widgets/common_widgets/auto_size_label.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tlk::widgets::common_widgets {
namespace {

// The text broken into lines at `width`, as word wrap breaks it (a word
// wider than the line is broken inside).
QStringList wrap(const QString& text, const QFont& font, qreal width) {
    QStringList lines;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

}  // namespace

AutoSizeLabel::AutoSizeLabel(const QString& text, int largestPoints, int smallestPoints, int maxLines, QWidget* parent)
    : QWidget(parent),
      text_(text),
      largest_(largestPoints),
      smallest_(std::min(smallestPoints, largestPoints)),
      maxLines_(std::max(1, maxLines)),
      fittedPoints_(largestPoints) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

int AutoSizeLabel::fittedPointSize() const {
    fit();
    return fittedPoints_;
}

const QStringList& AutoSizeLabel::shownLines() const {
    fit();
    return lines_;
}

void AutoSizeLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    fittedWidth_ = -1;
    updateGeometry();
    update();
}

void AutoSizeLabel::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

QFont AutoSizeLabel::fontAt(int points) const {
    QFont f = font();
    f.setPointSize(points);
    return f;
}

void AutoSizeLabel::fit() const {
    const QRect box = contentsRect();
    if (fittedWidth_ == box.width() && fittedHeight_ == box.height()) return;
    fittedWidth_ = box.width();
    fittedHeight_ = box.height();
    const qreal boxWidth = std::max(1, box.width());
    // The lines that fit the box's height at a size, never more than n.
    auto linesAllowed = [this, box](const QFont& f) {
        const auto byHeight = static_cast<int>(std::floor(box.height() / QFontMetricsF(f).height()));
        return std::max(1, std::min(maxLines_, byHeight));
    };
    for (int points = largest_; points >= smallest_; --points) {
        const QFont f = fontAt(points);
        QStringList lines = wrap(text_, f, boxWidth);
        if (lines.size() <= linesAllowed(f)) {
            fittedPoints_ = points;
            lines_ = std::move(lines);
            return;
        }
    }
    // Even the smallest size needs more lines: keep the first ones and end
    // the last in an ellipsis.
    fittedPoints_ = smallest_;
    const QFont small = fontAt(smallest_);
    const int allowed = linesAllowed(small);
    const QStringList lines = wrap(text_, small, boxWidth);
    QStringList kept = lines.mid(0, allowed - 1);
    const QString rest = lines.mid(allowed - 1).join(QString()).trimmed();
    kept << QFontMetricsF(small).elidedText(rest, Qt::ElideRight, boxWidth);
    lines_ = std::move(kept);
}

QSize AutoSizeLabel::sizeHint() const {
    const QFontMetrics metrics(fontAt(largest_));
    const QMargins m = contentsMargins();
    return {metrics.horizontalAdvance(text_) + 1 + m.left() + m.right(),
            metrics.height() * maxLines_ + m.top() + m.bottom()};
}

QSize AutoSizeLabel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    return {m.left() + m.right(), QFontMetrics(fontAt(smallest_)).height() + m.top() + m.bottom()};
}

int AutoSizeLabel::heightForWidth(int) const {
    const QMargins m = contentsMargins();
    return QFontMetrics(fontAt(largest_)).height() * maxLines_ + m.top() + m.bottom();
}

void AutoSizeLabel::paintEvent(QPaintEvent*) {
    fit();
    QPainter painter(this);
    const QFont f = fontAt(fittedPoints_);
    painter.setFont(f);
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetricsF metrics(f);
    const QRect box = contentsRect();
    const qreal lineHeight = metrics.height();
    const qreal blockHeight = lineHeight * lines_.size();
    qreal y = box.top();
    if (alignment_ & Qt::AlignVCenter)
        y += (box.height() - blockHeight) / 2;
    else if (alignment_ & Qt::AlignBottom)
        y += box.height() - blockHeight;
    const Qt::Alignment horizontal = alignment_ & Qt::AlignHorizontal_Mask;
    for (const QString& line : lines_) {
        // drawText with a rectangle and no Qt::TextWordWrap draws the line as
        // plain text, whatever it holds.
        painter.drawText(QRectF(box.left(), y, box.width(), lineHeight),
                         static_cast<int>(horizontal | Qt::AlignVCenter), line.trimmed());
        y += lineHeight;
    }
}

void AutoSizeLabel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    update();
}

void AutoSizeLabel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        fittedWidth_ = -1;
        update();
    }
}

}  // namespace tlk::widgets::common_widgets
