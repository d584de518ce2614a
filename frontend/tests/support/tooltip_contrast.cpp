/*
 * Shows a widget's tooltip by sending it the event a resting pointer would cause, grabs the tip
 * window, and measures how well its letters stand out. The picture is flattened over white and
 * over black, the colours of each version are counted, and the lower result is returned.
 */
#include "support/tooltip_contrast.h"

#include "support/text_contrast.h"

#include <QApplication>
#include <QColor>
#include <QHash>
#include <QHelpEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <tuple>

namespace tlk::test {

namespace {

double contrastOver(const QImage& tooltip, QColor backdrop) {
    QImage flat(tooltip.size(), QImage::Format_RGB32);
    flat.fill(backdrop);
    {
        QPainter p(&flat);
        p.drawImage(0, 0, tooltip);
    }
    // Reading starts after the block above has ended the painter on this image.
    QHash<QRgb, int> counts;
    for (int y = 0; y < flat.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(flat.constScanLine(y));
        for (int x = 0; x < flat.width(); ++x) ++counts[line[x] | 0xFF000000u];
    }
    QRgb plate = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) std::tie(plate, most) = std::pair(it.key(), it.value());
    // A picture of one colour stays at 1, the lowest ratio.
    double contrast = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) contrast = std::max(contrast, contrastRatio(it.key(), plate));
    return contrast;
}

}  // namespace

QImage hoverTooltip(QWidget* widget) {
    const QPoint middle = widget->rect().center();
    QHelpEvent event(QEvent::ToolTip, middle, widget->mapToGlobal(middle));
    QApplication::sendEvent(widget, &event);
    QImage picture;
    // The list is a copy, so deleting a tip inside the loop does not disturb the iteration.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel")) {
            if (w->isVisible()) picture = w->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            // Gone at once, not after the tooltip's fading: the next one is
            // drawn afresh.
            delete w;
        }
    return picture;
}

double tooltipContrast(const QImage& tooltip) {
    // No tooltip counts as unreadable, so a minimum above 1 fails.
    if (tooltip.isNull()) return 1;
    return std::min(contrastOver(tooltip, Qt::white), contrastOver(tooltip, Qt::black));
}

}  // namespace tlk::test
