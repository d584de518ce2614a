/*
 * Draws the first message of the toast queue over a page. A watch on the queue drives refresh(),
 * which copies the message into text_; painting then derives the font and the lines from text_
 * afresh. A timer that arms itself again has the queue drop its expired entries, and an event
 * filter keeps the box at the page's bottom edge.
 */
#include "widgets/common_widgets/custom_snackbar.h"

#include "app_fonts.h"
#include "helper/scheduler.h"
#include "models/providers/snack_provider.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

namespace tlk::widgets::common_widgets {

namespace sp = models::providers::snack_provider;
using namespace std::chrono_literals;

namespace {

constexpr int kPadding = 12;
// Above and below the lines: the box lies on the page's bottom edge, and
// the last line would otherwise sit on it.
constexpr int kVerticalPadding = 5;
const QColor kBox(0x1E, 0x1E, 0x1E);

constexpr qreal kLargestPoints = 14;
constexpr qreal kSmallestPoints = 10;

// At most two lines of `text` within `width`, the second cut with an
// ellipsis; `cut` tells whether it was.
QStringList twoLines(const QString& text, const QFont& font, int width, bool* cut = nullptr) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid() && lines.size() < 2; line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() == 1) {
            // The second line takes all the remaining text, not just what the layout put on it, so
            // that eliding sees the overflow. `cut` is written only here: a text of one line
            // leaves the caller's value alone, which is why fittingFont() starts it at false.
            const QString rest = text.mid(line.textStart()).simplified();
            lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            if (cut) *cut = lines.last() != rest;
        } else {
            lines << text.mid(line.textStart(), line.textLength()).trimmed();
        }
    }
    layout.endLayout();
    return lines;
}

// The toast's font: the largest from 14 points down to 10 that shows the
// whole text in two lines within `height`; below that the text is cut.
QFont fittingFont(const QString& text, QSize room) {
    QFont font = frontend::appFont("Baloo", kLargestPoints);
    for (qreal points = kLargestPoints; points >= kSmallestPoints; points -= 1) {
        font.setPointSizeF(points);
        bool cut = false;
        const QStringList lines = twoLines(text, font, room.width(), &cut);
        // The room is 386 by 45, so two lines fit once the line spacing is 22 or less. When no
        // size fits, the loop ends with the font at 10 points and twoLines() cuts the text.
        if (!cut && lines.size() * QFontMetrics(font).lineSpacing() <= room.height()) break;
    }
    return font;
}

}  // namespace

CustomSnackbar::CustomSnackbar(QWidget* page, frontend::GlobalStateContainer& container)
    : QWidget(page), container_(container) {
    setObjectName("snackbar");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(kSnackbarSize);
    if (page) page->installEventFilter(this);
    frontend::watch(container_.read(sp::allSnacksProvider), this, [this] { refresh(); });
    place();
    scheduleCheck();
}

void CustomSnackbar::scheduleCheck() {
    // One shot each time: the callback must arm the next check, or expiry would stop after the
    // first.
    helper::Scheduler::instance().after(500ms, this, [this] {
        sp::expireSnacks(container_);
        scheduleCheck();
    });
}

void CustomSnackbar::refresh() {
    const auto& queue = *container_.read(sp::allSnacksProvider).value();
    // The head is read only when there is one; an empty queue clears the text and hides the box.
    text_ = queue.empty() ? QString() : queue.front()->message;
    setVisible(!queue.empty());
    raise();
    update();
}

void CustomSnackbar::place() {
    if (QWidget* page = parentWidget()) move(0, page->height() - height());
}

bool CustomSnackbar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

QFont CustomSnackbar::shownFont() const {
    return fittingFont(text_, QSize(width() - 2 * kPadding, height() - 2 * kVerticalPadding));
}

QStringList CustomSnackbar::shownLines() const {
    if (text_.isEmpty()) return {};
    return twoLines(text_, shownFont(), width() - 2 * kPadding);
}

void CustomSnackbar::paintEvent(QPaintEvent*) {
    if (text_.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Set before the box and the text are drawn, so both let the page show through.
    p.setOpacity(0.75);
    p.fillRect(rect(), kBox);
    const QFont font = shownFont();
    p.setFont(font);
    p.setPen(Qt::white);
    const QStringList lines = shownLines();
    const QFontMetrics metrics(font);
    const int lineHeight = metrics.lineSpacing();
    // Centres the block of lines: two lines of 20 in a height of 55 start at y = 7.
    int y = (height() - lineHeight * static_cast<int>(lines.size())) / 2;
    for (const QString& line : lines) {
        p.drawText(QRect(kPadding, y, width() - 2 * kPadding, lineHeight), Qt::AlignCenter, line);
        y += lineHeight;
    }
}

}  // namespace tlk::widgets::common_widgets
