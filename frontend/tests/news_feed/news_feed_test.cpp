// The news feed dialog and its route timeline, read from the feed the top
// bar stored.
#include "global_state_container.h"
#include "models/providers/view_providers.h"
#include "widgets/game/news_feed/news_feed_dialog.h"
#include "widgets/game/news_feed/news_feed_list.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace tlk::test {
namespace {

namespace nf = widgets::game::news_feed;
namespace vp = models::providers::view_providers;
using widgets::common_widgets::DialogHost;
using widgets::common_widgets::OverlayDialog;

// Stores a feed where the widgets read it. It has to run before a list or dialog is built, and the
// text has to parse, because the parse result is dereferenced directly.
void setFeed(const std::string& json) {
    frontend::globalStateContainer()
        .read(vp::newsFeedProvider)
        .set(std::make_shared<models::game::news_feed::NewsFeed>(*models::game::news_feed::newsFeedFromJson(json)));
}

// The search covers all descendants, parents before their children and siblings in the order they
// were added. The expected lists below therefore also fix the order in which a card builds its
// labels.
QStringList labelsOf(const QWidget* widget) {
    QStringList texts;
    for (const QLabel* label : widget->findChildren<QLabel*>()) texts << label->text();
    return texts;
}

// The second route alone carries inventoryInfo, and its start point holds markup. That lets one
// feed show cards with and without an inventory, and names kept as plain text.
const std::string kThreeRoutes =
    R"({"routeInfo":[)"
    R"({"startPoint":"Alderon","destinationPoint":"Beach bar","totalFishingBoats":3,"totalPirateBoats":1,)"
    R"("totalDestroyedFishingBoats":2,"totalDestroyedPirateBoats":0},)"
    R"({"startPoint":"<b>Cuprum</b>","destinationPoint":"Lighthouse","totalFishingBoats":1,"totalPirateBoats":0,)"
    R"("totalDestroyedFishingBoats":0,"totalDestroyedPirateBoats":4,)"
    R"("inventoryInfo":[{"tier":1,"totalQuantity":10},{"tier":99,"totalQuantity":2}]},)"
    R"({"startPoint":"Ferrum","destinationPoint":"Alderon","totalFishingBoats":0,"totalPirateBoats":2,)"
    R"("totalDestroyedFishingBoats":1,"totalDestroyedPirateBoats":1}]})";

class NewsFeedTest : public testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->resize(1100, 650);
        window->show();
    }
    // Objects passed to deleteLater wait for an event loop, and none runs between tests.
    // Delivering their DeferredDelete events by hand keeps one test's widgets from living on into
    // the next.
    void TearDown() override {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QList<OverlayDialog*> overlays() const { return DialogHost::of(window.get()).dialogs(); }

    std::unique_ptr<QWidget> window;
};

TEST_F(NewsFeedTest, AnAbsentRouteListShowsNoNews) {
    setFeed("{}");
    nf::NewsFeedList list;
    // Comparing the whole list also proves that the message is the one label shown.
    EXPECT_EQ(labelsOf(&list), QStringList{"No news available."});
    EXPECT_EQ(list.findChildren<nf::NewsFeedConnector*>().size(), 0);
}

TEST_F(NewsFeedTest, EachRouteIsANodeAndACardInTheOrderReceived) {
    setFeed(kThreeRoutes);
    nf::NewsFeedList list;
    // The list does not follow later feeds.
    setFeed("{}");

    QStringList nodes;
    for (const QLabel* name : list.findChildren<QLabel*>("routeName")) {
        nodes << name->text();
        // text() returns the tags whether or not they are rendered, so the format needs its own
        // check: as rich text, "<b>Cuprum</b>" would show bold and without its tags.
        EXPECT_EQ(name->textFormat(), Qt::PlainText);
    }
    EXPECT_EQ(nodes, (QStringList{"Alderon → Beach bar", "<b>Cuprum</b> → Lighthouse", "Ferrum → Alderon"}));

    const QList<QFrame*> cards = list.findChildren<QFrame*>("routeCard");
    // Has to stop the test on failure, since the cards are indexed up to 2 below.
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(labelsOf(cards[0]), (QStringList{"Boats", "   Fishing boats ", "3", "   Pirate boats ", "1",
                                               "Boats destroyed", "   Fishing boats ", "2", "   Pirate boats ", "0"}));
    // mid(5) skips the "Boats" heading and its two name and value pairs. What remains is five
    // labels of destroyed boats and five of inventory.
    EXPECT_EQ(labelsOf(cards[1]).mid(5), (QStringList{"Boats destroyed", "   Fishing boats ", "0", "   Pirate boats ",
                                                      "4", "Inventory", "   Tier 1", "10", "   Tier 99", "2"}));
    EXPECT_FALSE(labelsOf(cards[2]).contains("Inventory"));

    // A line above each tile: white dashes of 6 with gaps of 4, 2 thick.
    EXPECT_EQ(list.findChildren<nf::NewsFeedConnector*>().size(), 3);
    const QPen pen = nf::NewsFeedConnector::pen();
    EXPECT_EQ(pen.color(), QColor(Qt::white));
    EXPECT_EQ(pen.widthF(), 2);
    EXPECT_EQ(pen.dashPattern(), (QList<qreal>{3, 2})) << "dashes count in pen widths";
}

TEST_F(NewsFeedTest, TheDialogClosesByItsButtonOrAClickBeside) {
    setFeed(kThreeRoutes);
    // Both passes share one window, so the check for a single overlay in the second pass also
    // shows that the first dialog went away.
    for (bool button : {true, false}) {
        OverlayDialog* dialog = nf::showNewsFeedDialog(window.get());
        ASSERT_EQ(overlays().size(), 1);
        EXPECT_EQ(dialog->panel()->size(), nf::kNewsFeedDialogSize);
        EXPECT_EQ(dialog->findChild<QLabel*>("header")->text(), "News feed");
        auto* close = dialog->findChild<QPushButton*>("closeButton");
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(close->width(), 35);
        // The other branch clicks three pixels in from the overlay's corner, a point that has to
        // lie outside the panel for the click to count as beside it.
        if (button) close->click();
        else QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
        // Posted events are run first, so a closing that finishes through one is complete before
        // the overlays are counted.
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(overlays().isEmpty()) << button;
    }
}

}  // namespace
}  // namespace tlk::test
