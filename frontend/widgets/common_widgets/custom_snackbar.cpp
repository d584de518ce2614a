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
const QColor kBox(0x1E, 0x1E, 0x1E);

QFont snackFont() { return frontend::appFont("Baloo", 14); }

// At most two lines of `text` within `width`, the second cut with an ellipsis.
QStringList twoLines(const QString& text, const QFont& font, int width) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid() && lines.size() < 2; line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() == 1) {
            lines << QFontMetrics(font).elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
        } else {
            lines << text.mid(line.textStart(), line.textLength()).trimmed();
        }
    }
    layout.endLayout();
    return lines;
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
    helper::Scheduler::instance().after(500ms, this, [this] {
        sp::expireSnacks(container_);
        scheduleCheck();
    });
}

void CustomSnackbar::refresh() {
    const auto& queue = *container_.read(sp::allSnacksProvider).value();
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

void CustomSnackbar::paintEvent(QPaintEvent*) {
    if (text_.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(0.75);
    p.fillRect(rect(), kBox);
    const QFont font = snackFont();
    p.setFont(font);
    p.setPen(Qt::white);
    const QStringList lines = twoLines(text_, font, width() - 2 * kPadding);
    const QFontMetrics metrics(font);
    const int lineHeight = metrics.lineSpacing();
    int y = (height() - lineHeight * static_cast<int>(lines.size())) / 2;
    for (const QString& line : lines) {
        p.drawText(QRect(kPadding, y, width() - 2 * kPadding, lineHeight), Qt::AlignCenter, line);
        y += lineHeight;
    }
}

}  // namespace tlk::widgets::common_widgets
