#include "support/tooltip_contrast.h"

#include <QApplication>
#include <QColor>
#include <QHash>
#include <QHelpEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace tlk::test {

namespace {

double relativeLuminance(QRgb rgb) {
    const auto channel = [](int v) {
        const double c = v / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

double contrastOver(const QImage& tooltip, QColor backdrop) {
    QImage flat(tooltip.size(), QImage::Format_RGB32);
    flat.fill(backdrop);
    {
        QPainter p(&flat);
        p.drawImage(0, 0, tooltip);
    }
    QHash<QRgb, int> counts;
    for (int y = 0; y < flat.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(flat.constScanLine(y));
        for (int x = 0; x < flat.width(); ++x) ++counts[line[x] | 0xFF000000u];
    }
    QRgb plate = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) std::tie(plate, most) = std::pair(it.key(), it.value());
    const double plateLight = relativeLuminance(plate);
    double contrast = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double light = relativeLuminance(it.key());
        contrast = std::max(contrast, (std::max(light, plateLight) + 0.05) / (std::min(light, plateLight) + 0.05));
    }
    return contrast;
}

}  // namespace

QImage hoverTooltip(QWidget* widget) {
    const QPoint middle = widget->rect().center();
    QHelpEvent event(QEvent::ToolTip, middle, widget->mapToGlobal(middle));
    QApplication::sendEvent(widget, &event);
    QImage picture;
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
    if (tooltip.isNull()) return 1;
    return std::min(contrastOver(tooltip, Qt::white), contrastOver(tooltip, Qt::black));
}

}  // namespace tlk::test
