/*
 * Stacks the top bar over a page area, and swaps the page there whenever the navigation state
 * names another one. A watch on the navigation provider drives showPage, which retires the old
 * page and adds its successor; the sea gradient is painted under both.
 */
#include "app_layout.h"

#include "widgets/pages/pages.h"

#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

namespace tlk::frontend {

namespace nav = widgets::navigation_bloc;

AppLayout::AppLayout(GlobalStateContainer& container, widgets::navigation::TopBar::Clock clock,
                     api::Backend& backend, QWidget* parent)
    : QWidget(parent), container_(container) {
    setObjectName("appLayout");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    topBar_ = new widgets::navigation::TopBar(container_, std::move(clock), backend);
    column->addWidget(topBar_);
    pageArea_ = new QWidget;
    pageArea_->setObjectName("pageArea");
    auto* area = new QVBoxLayout(pageArea_);
    area->setContentsMargins(0, 0, 0, 0);
    // Stretch 1 gives the page area the height that the top bar leaves over.
    column->addWidget(pageArea_, 1);
    watch(container_.read(nav::navigationProvider), this, [this] { showPage(); });
}

void AppLayout::showPage() {
    const nav::NavigationEvents next = container_.read(nav::navigationProvider).value();
    // A notification that repeats the shown page keeps that page and its state; shown_ is empty
    // before the first page, so that one passes.
    if (shown_ == next) return;
    shown_ = next;
    if (page_) {
        // Deleted later: the tap that changed the page may come from inside it.
        page_->hide();
        page_->deleteLater();
    }
    page_ = widgets::pages::makePage(next, container_);
    pageArea_->layout()->addWidget(page_);
}

void paintSea(QPainter& painter, const QRect& area) {
    QLinearGradient sea(area.topLeft(), area.bottomLeft());
    sea.setColorAt(0, QColor(0x00, 0x83, 0x8F));
    sea.setColorAt(1, QColor(0x0B, 0x3C, 0x5D));
    painter.fillRect(area, sea);
}

void AppLayout::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintSea(p, rect());
}

}  // namespace tlk::frontend
