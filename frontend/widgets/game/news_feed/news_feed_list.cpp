/*
 * Renders the stored news feed as a scrolling timeline. The NewsFeedList constructor reads the
 * provider and shows either a placeholder line or the result of timeline(), which stacks a
 * connector, a node with the route's ends and a card of counts for each route. The widgets are
 * built once from the feed's values and keep no link to it.
 */
#include "widgets/game/news_feed/news_feed_list.h"

#include "global_state_container.h"
#include "models/providers/view_providers.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/own_style.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tlk::widgets::game::news_feed {

namespace cw = common_widgets;
namespace nf = models::game::news_feed;

namespace {

constexpr int kMargin = 10;

QLabel* label(const QString& text, int points, bool bold, Qt::Alignment alignment, const QString& objectName) {
    QLabel* shown = cw::plainLabel(text, cw::dialogFont(points, bold), alignment, objectName);
    common_widgets::setOwnStyle(shown, QStringLiteral("color: %1;").arg(cw::GamePanel::kText.name()));
    return shown;
}

// The tile's node: a small raised card naming the route's two ends.
QWidget* routeNode(const nf::RouteInfo& route) {
    auto* card = new QFrame;
    card->setObjectName("routeNode");
    // The rule is bound to the object name because QLabel is itself a QFrame: a rule for the type
    // would also give the label inside a background and rounded corners.
    card->setStyleSheet("#routeNode { background: white; border-radius: 6px; }");
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(6);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 90));
    card->setGraphicsEffect(shadow);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 4, 12, 4);
    // A missing end becomes empty text, so a route from "A" without a destination reads "A → ".
    const QString text = QString::fromStdString(route.startPoint.value_or("")) + " → " +
                         QString::fromStdString(route.destinationPoint.value_or(""));
    QLabel* name = label(text, 15, false, Qt::AlignCenter, "routeName");
    name->setWordWrap(false);
    layout->addWidget(name);
    return card;
}

// The tile's content: headings and counted lines in a white-bordered card.
QWidget* routeCard(const nf::RouteInfo& route) {
    auto* card = new QFrame;
    card->setObjectName("routeCard");
    card->setStyleSheet("#routeCard { border: 2px solid white; border-radius: 8px; }");
    auto* grid = new QGridLayout(card);
    grid->setContentsMargins(14, 8, 14, 8);
    grid->setVerticalSpacing(2);
    grid->setColumnStretch(0, 1);
    auto heading = [&](const QString& text) {
        // rowCount() is the row after the last one in use, so every heading opens a new row; it
        // spans both columns.
        grid->addWidget(label(text, 15, true, Qt::AlignLeft | Qt::AlignVCenter, "heading"), grid->rowCount(), 0, 1, 2);
    };
    auto line = [&](const QString& text, std::int64_t number) {
        // The row is read once for both labels: adding the first label makes the grid grow, and a
        // second rowCount() would put the number one row too low.
        const int row = grid->rowCount();
        grid->addWidget(label(text, 14, false, Qt::AlignLeft | Qt::AlignVCenter, "lineLabel"), row, 0);
        grid->addWidget(label(QString::number(number), 14, false, Qt::AlignRight | Qt::AlignVCenter, "lineNumber"), row,
                        1);
    };
    heading("Boats");
    // A count the backend left out is shown as 0, the same as a real zero.
    line("   Fishing boats ", route.totalFishingBoats.value_or(0));
    line("   Pirate boats ", route.totalPirateBoats.value_or(0));
    heading("Boats destroyed");
    line("   Fishing boats ", route.totalDestroyedFishingBoats.value_or(0));
    line("   Pirate boats ", route.totalDestroyedPirateBoats.value_or(0));
    // Without inventory data the whole section is left out, whereas an empty list still shows the
    // heading with no lines below it.
    if (route.inventoryInfo) {
        heading("Inventory");
        for (const nf::InventoryInfo& cargo : *route.inventoryInfo)
            line("   Tier " + QString::number(cargo.tier.value_or(0)), cargo.totalQuantity.value_or(0));
    }
    return card;
}

QWidget* timeline(const std::vector<nf::RouteInfo>& routes) {
    auto* content = new QWidget;
    content->setObjectName("timeline");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kMargin, 0, kMargin, kMargin);
    column->setSpacing(0);
    for (const nf::RouteInfo& route : routes) {
        // The connector goes in before the node, so the first route has one above it and none
        // hangs below the last card.
        column->addWidget(NewsFeedList::getConnector(), 0, Qt::AlignHCenter);
        column->addWidget(routeNode(route), 0, Qt::AlignHCenter);
        column->addSpacing(6);
        column->addWidget(routeCard(route));
    }
    // The stretch collects spare height at the bottom, so a short feed stays at the top of the
    // dialog.
    column->addStretch(1);
    return content;
}

}  // namespace

NewsFeedConnector::NewsFeedConnector(QWidget* parent) : QWidget(parent) {
    setObjectName("connector");
    // One pixel of room on either side of the line: the widget is 4 wide, and the stroke around x
    // = 2 covers 1 to 3.
    setFixedSize(kThickness + 2, kHeight);
}

QPen NewsFeedConnector::pen() {
    // With the thickness of 2, a dash of 6 is 3 pen widths and a gap of 4 is 2. The flat cap
    // matters because a square or round one would lengthen each dash into its gap. A height of 24
    // shows two full dashes with their gaps and 4 points of a third.
    QPen pen(Qt::white, kThickness, Qt::CustomDashLine, Qt::FlatCap);
    // A dash pattern counts in pen widths.
    pen.setDashPattern({qreal(kDash) / kThickness, qreal(kGap) / kThickness});
    return pen;
}

void NewsFeedConnector::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(pen());
    const qreal x = width() / 2.0;
    painter.drawLine(QPointF(x, 0), QPointF(x, height()));
}

QWidget* NewsFeedList::getConnector() { return new NewsFeedConnector; }

NewsFeedList::NewsFeedList(QWidget* parent) : QWidget(parent) {
    setObjectName("newsFeedList");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const auto& feed =
        frontend::globalStateContainer().read(models::providers::view_providers::newsFeedProvider).value();
    // The placeholder covers both a feed that was not stored and one without route information; a
    // route list that is present but empty gives an empty timeline instead.
    if (!feed || !feed->routeInfo) {
        layout->addWidget(label("No news available.", 20, false, Qt::AlignCenter, "noNews"));
        return;
    }
    layout->addWidget(cw::panelScrollArea(timeline(*feed->routeInfo), "newsFeedScroll"));
}

}  // namespace tlk::widgets::game::news_feed
