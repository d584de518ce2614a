#include "widgets/common_widgets/game_tooltip.h"

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

namespace tlk::widgets::common_widgets {

namespace {

// Takes every widget's tooltip event before the widget does and shows its
// tooltip for no widget, so that the widget's own style cannot reach it.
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
        showGameTooltip(static_cast<QHelpEvent*>(event)->globalPos(), widget->toolTip());
        return true;
    }
};

}  // namespace

void installGameTooltips() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || app->findChild<QObject*>("gameTooltips", Qt::FindDirectChildrenOnly)) return;
    app->setStyleSheet(app->styleSheet() + QLatin1String(kGameTooltipStyle));
    auto* filter = new GameTooltipFilter(app);
    filter->setObjectName("gameTooltips");
    app->installEventFilter(filter);
}

void showGameTooltip(const QPoint& globalPos, const QString& text) {
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(globalPos, text, nullptr);
}

}  // namespace tlk::widgets::common_widgets
