#include "widgets/common_widgets/game_tooltip.h"

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

namespace tlk::widgets::common_widgets {

namespace {

constexpr const char* kAnchorName = "gameTooltipAnchor";

// The window's hidden anchor that tooltips are styled from, made on first
// use; it goes with its window.
QWidget* tooltipAnchor(QWidget* widget) {
    QWidget* window = widget ? widget->window() : nullptr;
    if (!window) return nullptr;
    if (auto* anchor = window->findChild<QWidget*>(kAnchorName, Qt::FindDirectChildrenOnly)) return anchor;
    auto* anchor = new QWidget(window);
    anchor->setObjectName(kAnchorName);
    anchor->setAttribute(Qt::WA_TransparentForMouseEvents);
    anchor->setStyleSheet(kGameTooltipStyle);
    anchor->setGeometry(0, 0, 0, 0);
    anchor->hide();
    return anchor;
}

// Takes every widget's tooltip event before the widget does and shows its
// tooltip for its window's anchor.
class GameTooltipFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ToolTip || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        // A widget without a tooltip of its own may draw one for a part of
        // itself (a table's action icons) or leave it to its parent.
        if (widget->toolTip().isEmpty()) return false;
        showGameTooltip(static_cast<QHelpEvent*>(event)->globalPos(), widget->toolTip(), widget);
        return true;
    }
};

}  // namespace

void installGameTooltips() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->findChild<QObject*>("gameTooltips", Qt::FindDirectChildrenOnly)) return;
    auto* filter = new GameTooltipFilter(app);
    filter->setObjectName("gameTooltips");
    app->installEventFilter(filter);
}

void showGameTooltip(const QPoint& globalPos, const QString& text, QWidget* widget) {
    QWidget* anchor = tooltipAnchor(widget);
    if (text.isEmpty() || !anchor)
        QToolTip::hideText();
    else
        QToolTip::showText(globalPos, text, anchor);
}

}  // namespace tlk::widgets::common_widgets
