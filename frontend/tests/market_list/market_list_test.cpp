// The market screen inside the market page against the fake backend: the
// sections, tier blocks and chips, the city choice, the tiles' counters and
// badges, opening the detail (and failing to), and a new view applied in
// place, with scripted M43 views.
#include "dialogs/dialog_fixture.h"

#include "api/fetch_data_api.h"
#include "global_state_container.h"
#include "models/providers/city_providers.h"
#include "models/providers/error_provider.h"
#include "models/providers/game_data_provider.h"
#include "models/providers/view_providers.h"
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/count_badge.h"
#include "widgets/common_widgets/filter_chips.h"
#include "widgets/common_widgets/image_button.h"
#include "widgets/common_widgets/sticky_section_list.h"
#include "widgets/common_widgets/tile_grid.h"
#include "widgets/moduls/market/market_list.h"
#include "widgets/moduls/market/market_list_detail.h"
#include "widgets/moduls/market/market_list_item.h"
#include "widgets/pages/pages.h"

#include <nlohmann/json.hpp>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <string>
#include <vector>

namespace tlk::test {
namespace {

using namespace widgets::common_widgets;
using namespace widgets::moduls::market;
namespace vp = models::providers::view_providers;
namespace cp = models::providers::city_providers;
namespace gp = models::providers::game_data_provider;
namespace ep = models::providers::error_provider;

// The page is built on this same container, so a value set here reaches the widgets under test.
frontend::GlobalStateContainer& store() { return frontend::globalStateContainer(); }

// The zero defaults let a test name just the counts it is about, as in {.faucet = 5}. The fields
// go into the view under the backend's names, so "sell" becomes tokenSellCount.
struct Counts {
    int sell = 0;
    int buy = 0;
    int faucet = 0;
    int lottery = 0;
    bool isNew = false;
};

// Without a label the asset gets one made from its code, such as "Label minnow", so tiles stay
// distinguishable.
nlohmann::ordered_json asset(const std::string& code, int tier, Counts c = {}, const std::string& label = "") {
    return {{"assetCode", code},
            {"assetImgUrl", "assets/fishes/05-zander.png"},
            {"assetLabel", label.empty() ? "Label " + code : label},
            {"assetTier", tier},
            {"faucetCount", c.faucet},
            {"tokenSellCount", c.sell},
            {"tokenBuyCount", c.buy},
            {"lotteryCount", c.lottery},
            {"isNew", c.isNew}};
}

// Returns the JSON as text, the form in which the fake backend hands out an M43 answer.
std::string view(const std::string& code, const std::string& label, const std::vector<nlohmann::ordered_json>& items) {
    return nlohmann::ordered_json{{"locationCode", code}, {"locationLabel", label}, {"items", items}}.dump();
}

// Three tiers, a faucet asset (perch) and a drafted one (gold).
std::string alderon(Counts pike = {.sell = 2, .buy = 3}) {
    // The tiers are 0, 1 and 3, with none in 2, so tests can see that an empty tier gets no block.
    // Perch and gold have faucet entries and so appear twice, in their tier and under Faucet.
    return view("AL", "Alderon",
                {asset("minnow", 0), asset("perch", 1, {.sell = 1, .faucet = 4}), asset("pike", 1, pike, "Pike"),
                 asset("gold", 3, {.faucet = 5, .lottery = 2, .isNew = true})});
}

class MarketScreen : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        // Both lists name what is hidden, not what is shown: an empty list shows everything, and a
        // tier or section is added when it is switched off.
        store().read(tierVisibility).set({});
        store().read(gridVisibility).set({});
        store().read(cp::cityProviderMarket).set(std::nullopt);
        store().read(gp::canSeeCitiesProvider).set(true);
        store().read(ep::errorProvider).set({});
        // Choosing a city also loads that city's inventory through M28, which needs an answer
        // here.
        fake.setDefault("M28", R"({"LocationCode":"AL","Items":[]})");
        // The page is later added to this layout, and without margins it fills the whole window.
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
    }

    void TearDown() override {
        // The page belongs to the window it was added to, so the pointer is dropped here and not
        // deleted.
        page = nullptr;
        DialogFixture::TearDown();
    }

    // Queues the answer first and then fetches, since the fetch uses it up. The location is what
    // the request asks for; the view shown comes from the answer. A failed ASSERT leaves this
    // helper, not the calling test.
    void load(const std::string& answer, const QString& location = "AL") {
        fake.push("M43", answer);
        ASSERT_TRUE(api::FetchDataApi().getMarketData(location));
        QCoreApplication::processEvents();
    }

    // A new market page on the window, as the top bar makes it.
    MarketList& showPage() {
        if (page) {
            // Deleting the old page imitates leaving the market, so that what survives has to come
            // from the providers. Deletions the old page had put off are then carried out before a
            // new one is made.
            delete page;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        page = new widgets::pages::Market(store());
        window->layout()->addWidget(page);
        QCoreApplication::processEvents();
        auto* screen = page->findChild<MarketList*>("marketList");
        EXPECT_TRUE(screen);
        return *screen;
    }

    // Looked up at each call and not stored, because showPage() replaces the page. It needs a
    // page, so showPage() has to run first.
    MarketList& screen() const { return *page->findChild<MarketList*>("marketList"); }
    StickySectionList& list() const { return *screen().sectionList(); }

    // Shown bars, top to bottom, by path.
    QStringList bars() const {
        QStringList out;
        for (const char* section : {kFreeMarket, kFaucet}) {
            QWidget* bar = list().bar(section);
            // A section without a bar is skipped, and a hidden list gives no bars at all, which is
            // how a view without items comes out empty.
            if (!bar || !list().isVisible()) continue;
            out << section;
            // The blocks of a section are found by their object names: "bar:OTHER/3" matches the
            // section OTHER, and cutting the first four characters leaves the path "OTHER/3".
            for (QWidget* sub : list().widget()->findChildren<QWidget*>())
                if (sub->objectName().startsWith(QString("bar:") + section + "/") && sub->isVisible())
                    out << sub->objectName().mid(4);
        }
        return out;
    }

    // The block is needed besides the code, since one asset can have a tile in its tier and
    // another under Faucet. Null means that the block is closed or missing, or has no such asset.
    MarketListItem* tile(const QString& block, const QString& code) const {
        QWidget* content = list().content(block);
        return content ? content->findChild<MarketListItem*>("tile:" + code) : nullptr;
    }
    static QString text(QWidget* tile, const char* child) {
        auto* label = tile ? tile->findChild<QLabel*>(child) : nullptr;
        return label && label->isVisibleTo(tile) ? label->text() : QString("<none>");
    }
    static CountBadge* badge(QWidget* tile) { return tile->findChild<CountBadge*>("tileBadge"); }
    // Gives "<hidden>" both for a missing badge and for one that is not shown; the tests need no
    // distinction there.
    static QString badgeText(QWidget* tile) {
        CountBadge* b = badge(tile);
        return b && b->isVisibleTo(tile) ? b->text() : QString("<hidden>");
    }

    // The chips are keyed by the tier number as text. A click toggles the chip, so a second click
    // on the same tier shows it again.
    void clickChip(int tier) {
        QTest::mouseClick(screen().findChild<FilterChips*>("tierChips")->chip(QString::number(tier)), Qt::LeftButton);
    }
    void clickBar(const QString& path) { QTest::mouseClick(list().bar(path), Qt::LeftButton); }
    // The point lies in the left part of the tile, clear of the badge in the top right corner.
    void clickTile(MarketListItem* t) { QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(40, 60)); }

    // The cast gives null while the overview is on top of the stack, so this also answers whether
    // a detail is open.
    MarketListDetail* detail() const { return qobject_cast<MarketListDetail*>(page->pageStack()->currentWidget()); }

    widgets::pages::Market* page = nullptr;
};

// The cases share one window and one SetUp. Each loads its own view and calls showPage(), which
// replaces the page of the case before.
TEST_F(MarketScreen, EdgeCases) {
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Case> cases{
        {"a view without items shows the header bar only",
         [this] {
             load(view("AL", "Alderon", {}));
             showPage();
             // The title still names the city, because it comes from the view's label and not from
             // its items.
             EXPECT_EQ(screen().findChild<AutoSizeLabel*>("marketTitle")->text(), "Market: Alderon");
             EXPECT_TRUE(bars().isEmpty());
             EXPECT_FALSE(list().isVisible());
         }},
        {"an asset with all counts 0 shows S:0 and B:0 and no badge",
         [this] {
             load(alderon());
             showPage();
             MarketListItem* minnow = tile("OTHER/0", "minnow");
             ASSERT_TRUE(minnow);
             EXPECT_EQ(text(minnow, "sellCounter"), "S:0");
             EXPECT_EQ(text(minnow, "buyCounter"), "B:0");
             EXPECT_EQ(badgeText(minnow), "<hidden>");
         }},
        {"an asset with faucet entries shows in its tier and under Faucet",
         [this] {
             load(alderon());
             showPage();
             // Tier 2 has no asset and no bar. Faucet has a bar of its own but no tier blocks
             // beneath it.
             EXPECT_EQ(bars(), QStringList({"OTHER", "OTHER/0", "OTHER/1", "OTHER/3", "FAUCET"}));
             EXPECT_TRUE(tile("OTHER/1", "perch"));
             EXPECT_TRUE(tile("FAUCET", "perch"));
             EXPECT_TRUE(tile("FAUCET", "gold"));
             // Pike has listings and bids but no faucet entries, and those are what puts an asset
             // under Faucet.
             EXPECT_FALSE(tile("FAUCET", "pike"));
         }},
        {"all nine chips off leave the Free market bar alone and Faucet unchanged",
         [this] {
             load(alderon());
             showPage();
             // All chips start selected, so one click on each switches all nine tiers off.
             for (int tier = 0; tier < 9; ++tier) clickChip(tier);
             EXPECT_EQ(bars(), QStringList({"OTHER", "FAUCET"}));
             // The stored list now holds all nine tiers, which are the hidden ones.
             EXPECT_EQ(store().read(tierVisibility).value(), (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
             EXPECT_TRUE(tile("FAUCET", "gold"));
             for (int tier = 0; tier < 9; ++tier)
                 EXPECT_FALSE(screen().findChild<FilterChips*>("tierChips")->isSelected(QString::number(tier)));
             // Tier 3 comes back alone; 0 and 1 stay hidden although they have assets.
             clickChip(3);
             EXPECT_EQ(bars(), QStringList({"OTHER", "OTHER/3", "FAUCET"}));
         }},
        {"a tier 9 shows as a block and, once hidden, stays hidden",
         [this] {
             load(view("AL", "Alderon", {asset("minnow", 0), asset("kraken", 9)}));
             showPage();
             EXPECT_EQ(bars(), QStringList({"OTHER", "OTHER/0", "OTHER/9"}));
             // The chips cover tiers 0 to 8, so a tier 9 can be hidden through its bar but has no
             // chip to bring it back.
             EXPECT_FALSE(screen().findChild<FilterChips*>("tierChips")->chip("9"));
             clickBar("OTHER/9");
             // Clicking the bar of a tier block hides the bar along with the block, whereas the
             // bar of a section stays.
             EXPECT_EQ(bars(), QStringList({"OTHER", "OTHER/0"}));
             // The new page reads the stored list again, so the hidden tier does not return with
             // it.
             showPage();
             EXPECT_EQ(bars(), QStringList({"OTHER", "OTHER/0"}));
         }},
        {"no city choice while the cities cannot be seen; the hint while none is chosen or the view is the lake's",
         [this] {
             load(alderon());
             store().read(gp::canSeeCitiesProvider).set(false);
             auto* choice = showPage().findChild<QComboBox*>("cityChoice");
             EXPECT_FALSE(choice->isVisible());
             // The provider is changed while the page is open, and the choice has to appear
             // without a new page.
             store().read(gp::canSeeCitiesProvider).set(true);
             EXPECT_TRUE(choice->isVisible());
             EXPECT_EQ(choice->height(), 29);
             // Index -1 means that no entry is selected, and the combo box then shows its
             // placeholder.
             EXPECT_EQ(choice->currentIndex(), -1);
             EXPECT_EQ(choice->placeholderText(), "Select city");
             store().read(cp::cityProviderMarket).set("AL");
             EXPECT_EQ(choice->currentText(), "Alderon");
             // The lake's view is none of the cities in the choice, so the selection goes back to
             // the hint although "AL" was chosen just before.
             load(view("SAT-LAKE", "Lake", {asset("minnow", 0)}), "");
             EXPECT_EQ(choice->currentIndex(), -1);
         }},
        {"choosing Cudworth loads its market and then its inventory",
         [this] {
             load(alderon());
             auto* choice = showPage().findChild<QComboBox*>("cityChoice");
             fake.push("M43", view("CU", "Cudworth", {asset("minnow", 0)}));
             // Notes how many calls there were already, so that the loop below looks just at those
             // caused by the choice.
             const std::size_t before = fake.calls().size();
             // Emits the signal a user's pick would send; setCurrentIndex() does not send
             // activated(). Entry 1 is Cudworth, entry 0 Alderon.
             choice->activated(1);
             std::vector<std::string> calls;
             const std::vector<FakeCall> all = fake.calls();
             for (std::size_t i = before; i < all.size(); ++i) {
                 const FakeCall& c = all[i];
                 // M91 is left out of the comparison. The others are written with their first
                 // argument, as in "M43(CU)", so that the order and the city are checked together.
                 if (c.name != "M91") calls.push_back(c.name + "(" + c.args.at(0).value_or("") + ")");
             }
             EXPECT_EQ(calls, (std::vector<std::string>{"M43(CU)", "M28(CU)"}));
             EXPECT_EQ(store().read(cp::cityProviderMarket).value(), std::optional<QString>("CU"));
             EXPECT_EQ(screen().findChild<AutoSizeLabel*>("marketTitle")->text(), "Market: Cudworth");
             EXPECT_EQ(choice->currentText(), "Cudworth");
         }},
        {"recent entries with a sum of 0 show no badge",
         [this] {
             // The mark for recent entries decides the badge's colour, not whether it shows; with
             // a sum of 0 there is nothing to count.
             load(view("AL", "Alderon", {asset("minnow", 0, {.isNew = true})}));
             showPage();
             EXPECT_EQ(badgeText(tile("OTHER/0", "minnow")), "<hidden>");
         }},
        {"the choices survive leaving and re-entering the market page",
         [this] {
             load(alderon());
             auto* choice = showPage().findChild<QComboBox*>("cityChoice");
             // Choosing a city fetches its view again, so an answer has to be waiting before entry
             // 0 is activated.
             fake.push("M43", alderon());
             choice->activated(0);
             clickChip(0);
             clickBar("FAUCET");
             EXPECT_EQ(store().read(gridVisibility).value(), QStringList{"FAUCET"});
             showPage();
             EXPECT_EQ(screen().findChild<QComboBox*>("cityChoice")->currentText(), "Alderon");
             EXPECT_FALSE(screen().findChild<FilterChips*>("tierChips")->isSelected("0"));
             EXPECT_TRUE(screen().findChild<FilterChips*>("tierChips")->isSelected("1"));
             EXPECT_EQ(bars(), QStringList({"OTHER", "OTHER/1", "OTHER/3", "FAUCET"}));
             // A closed section keeps its bar but has no content, so tile() would find nothing in
             // it.
             EXPECT_FALSE(list().content("FAUCET"));
             // The bar stays and opens its section again.
             clickBar("FAUCET");
             EXPECT_TRUE(tile("FAUCET", "gold"));
         }},
    };
    // SetUp runs once for the whole table, so the shared choices are put back before each case.
    // Otherwise the tiers hidden by one case would be missing in the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store().read(tierVisibility).set({});
        store().read(gridVisibility).set({});
        store().read(cp::cityProviderMarket).set(std::nullopt);
        store().read(gp::canSeeCitiesProvider).set(true);
        c.run();
    }
}

// While the wallet waits for its sync the chain's listings and bids are not
// known: no count shows as a number, and they do once it has synced.
TEST_F(MarketScreen, CountsAreUnknownWhileTheWalletSyncs) {
    auto& snapshot = store().read(gp::gameDataProvider);
    // Builds a whole new content with just the wallet status filled in and replaces the snapshot
    // with it. The shared content is const, so a change has to go through set(), which is also
    // what tells the tiles.
    const auto walletSays = [&](const char* status) {
        models::backend::a_loop::ALoopContent content;
        content.wallet.emplace().walletStatus = status;
        snapshot.set(std::make_shared<const models::backend::a_loop::ALoopContent>(std::move(content)));
    };
    walletSays("WAITING FOR FULL SYNC");
    load(view("AL", "Alderon", {asset("pike", 1, {}), asset("gold", 1, {.faucet = 5, .lottery = 2})}));
    showPage();
    MarketListItem* pike = tile("OTHER/1", "pike");
    ASSERT_TRUE(pike);
    EXPECT_EQ(text(pike, "sellCounter"), "S:-");
    EXPECT_EQ(text(pike, "buyCounter"), "B:-");
    EXPECT_EQ(text(tile("FAUCET", "gold"), "oneCounter"), "");
    // The corner badge adds up no unknown counts either.
    EXPECT_EQ(badgeText(pike), "-");
    EXPECT_EQ(badgeText(tile("FAUCET", "gold")), "-");
    // No view is loaded between the two states: the tile found earlier has to change its texts
    // when the wallet status changes.
    walletSays("READY TO BROADCAST");
    EXPECT_EQ(text(pike, "sellCounter"), "S:0");
    EXPECT_EQ(text(pike, "buyCounter"), "B:0");
    EXPECT_EQ(text(tile("FAUCET", "gold"), "oneCounter"), "B:2");
    EXPECT_EQ(badgeText(pike), "<hidden>");
    // The badge adds the faucet and lottery entries, 5 + 2 = 7.
    EXPECT_EQ(badgeText(tile("FAUCET", "gold")), "7");
    // This status begins with "READY" too, but during a rescan the counts are unknown again, so
    // the start of the text does not decide.
    walletSays("READY, RESCAN IN PROGRESS");
    EXPECT_EQ(text(pike, "buyCounter"), "B:-");
    EXPECT_EQ(badgeText(tile("FAUCET", "gold")), "-");
    // A content without any wallet data counts as known, and the numbers are shown.
    snapshot.set(std::make_shared<const models::backend::a_loop::ALoopContent>());
    EXPECT_EQ(text(pike, "buyCounter"), "B:0");
}

TEST_F(MarketScreen, TilesCountBadgeAndShowLabelsAsText) {
    load(view("AL", "Alderon",
              {asset("pike", 1, {.sell = 2, .buy = 3, .isNew = true}, "<b>Pike</b>"),
               asset("gold", 1, {.faucet = 5, .lottery = 2}), asset("silver", 1, {.faucet = 5})}));
    showPage();
    MarketListItem* pike = tile("OTHER/1", "pike");
    ASSERT_TRUE(pike);
    // "S:" counts the bids, "B:" the listings.
    EXPECT_EQ(text(pike, "sellCounter"), "S:3");
    EXPECT_EQ(text(pike, "buyCounter"), "B:2");
    // A tile in a tier block shows two counters; the single one belongs to the tiles under Faucet.
    EXPECT_EQ(text(pike, "oneCounter"), "<none>");
    EXPECT_EQ(text(pike, "priceLine"), "<none>");
    auto* label = pike->findChild<AutoSizeLabel*>("tileLabel");
    // The tags appear as typed, so the label is drawn as plain text and not as markup.
    EXPECT_EQ(label->shownLines(), QStringList{"<b>Pike</b>"});
    // Listings and bids are added for the badge, 2 + 3 = 5.
    EXPECT_EQ(badgeText(pike), "5");
    // Red for recent entries, amber otherwise; 8 above the card and 4 beyond.
    EXPECT_TRUE(badge(pike)->styleSheet().contains(BadgeLook{}.fill.name(QColor::HexArgb)));
    EXPECT_EQ(badge(pike)->geometry().topRight(), pike->rect().topRight());
    EXPECT_EQ(badge(pike)->font().family(), "OpenSans");
    EXPECT_EQ(badge(pike)->font().pointSize(), 11);
    EXPECT_TRUE(badge(tile("OTHER/1", "gold"))->styleSheet().contains(amberBadge().fill.name(QColor::HexArgb)));

    MarketListItem* gold = tile("FAUCET", "gold");
    // With lottery entries the faucet tile shows their number after "B:". Silver below has none
    // and shows its 5 faucet entries after "S:".
    EXPECT_EQ(text(gold, "oneCounter"), "B:2");
    EXPECT_EQ(text(gold, "sellCounter"), "<none>");
    EXPECT_EQ(text(tile("FAUCET", "silver"), "oneCounter"), "S:5");
    EXPECT_EQ(badgeText(gold), "7");

    // Twice as wide as high, at most 200 wide, 10 apart.
    auto* grid = qobject_cast<TileGrid*>(list().content("OTHER/1"));
    ASSERT_TRUE(grid);
    const QRect first = grid->tiles()[0]->geometry();
    const QRect second = grid->tiles()[1]->geometry();
    EXPECT_LE(first.width(), 200);
    // Halving an odd width cannot be exact in whole pixels, so a difference of 1 is allowed.
    EXPECT_NEAR(first.width(), 2 * first.height(), 1);
    // QRect::right() is the last pixel inside the tile, one less than left plus width. For a tile
    // at 0 with width 200 it is 199, and a neighbour at 210 gives 210 - 199 - 1 = 10.
    EXPECT_NEAR(second.left() - first.right() - 1, 10, 1);
}

TEST_F(MarketScreen, AReusedTileShowsItsPriceLineAndPassesItsLocation) {
    QStringList opened;
    MarketListItem::Options shopOptions;
    shopOptions.showCounters = false;
    shopOptions.showPrice = true;
    MarketListItem shopTile(
        "gold-draft", "GOLD", [&](const QString& code, const QString& type, const QString& location) {
            opened << code + "/" + type + "/" + location;
        },
        "assets/fishes/05-zander.png", "Gold draft", shopOptions);
    // The tile stands alone without a grid to size it, so it gets the two-to-one shape by hand.
    shopTile.resize(200, 100);
    shopTile.show();
    EXPECT_EQ(text(&shopTile, "priceLine"), "1 BCH");
    EXPECT_EQ(text(&shopTile, "sellCounter"), "<none>");
    EXPECT_EQ(badgeText(&shopTile), "<hidden>");
    QTest::mouseClick(&shopTile, Qt::LeftButton, {}, QPoint(100, 20));
    // No location was set in the options, so the callback gets an empty one and the joined text
    // ends in a slash.
    EXPECT_EQ(opened, QStringList{"gold-draft/GOLD/"});
}

TEST_F(MarketScreen, ATileOpensTheDetailOnThePagesStack) {
    load(alderon());
    showPage();
    // One entry is enough: the size of the provider's list below shows that the answer was read.
    fake.push("M44", R"([{"ID":10,"type":"TOKEN-SELL","price":2500,"tokenQuantity":5}])");
    clickTile(tile("OTHER/1", "pike"));
    const auto m44 = callsOf("M44");
    ASSERT_EQ(m44.size(), 1u);
    EXPECT_EQ(m44[0].args.at(0), "AL");
    EXPECT_EQ(m44[0].args.at(1), "pike");
    ASSERT_TRUE(detail());
    EXPECT_EQ(detail()->code(), "pike");
    EXPECT_EQ(detail()->locationCode(), "AL");
    EXPECT_EQ(detail()->type(), "OTHER");
    EXPECT_EQ(detail()->findChild<QLabel*>("assetLabel")->text(), "Pike");
    EXPECT_EQ(store().read(vp::marketItemsProvider).value()->size(), 1u);

    // The faucet tile opens the faucet detail; "null" opens it empty.
    page->pageStack()->pop();
    // Lets the change of page finish before the overview is clicked again.
    QCoreApplication::processEvents();
    fake.push("M44", "null");
    clickTile(tile("FAUCET", "gold"));
    ASSERT_TRUE(detail());
    EXPECT_EQ(detail()->type(), "FAUCET");
    // The earlier list had one entry, so an empty one shows that "null" replaced it and did not
    // leave the old entries in place.
    EXPECT_TRUE(store().read(vp::marketItemsProvider).value()->empty());
    EXPECT_EQ(raised(), "");
}

TEST_F(MarketScreen, AnUnreadableEntryListKeepsTheOverviewAndShowsTheFailure) {
    load(alderon());
    showPage();
    fake.push("M44", "Failed to read the market");
    clickTile(tile("OTHER/1", "pike"));
    EXPECT_FALSE(detail());
    // A count of 1 means that just the overview is on the stack and no detail was pushed, not even
    // for a moment that lasted.
    EXPECT_EQ(page->pageStack()->count(), 1);
    EXPECT_EQ(raised(), "Failed to read the market");
}

TEST_F(MarketScreen, ANewViewUpdatesTilesInPlaceAndKeepsTheScrollPosition) {
    std::vector<nlohmann::ordered_json> items;
    // Integer division puts ten assets in each of the tiers 0 to 5, so a25 lies in tier 2. Sixty
    // tiles make the list long enough to scroll to 400.
    for (int i = 0; i < 60; ++i) items.push_back(asset("a" + std::to_string(i), i / 10, {.sell = 1}));
    load(view("AL", "Alderon", items));
    showPage();
    list().verticalScrollBar()->setValue(400);
    QCoreApplication::processEvents();
    // A QPointer turns null when its tile is deleted, so it tells an updated tile from one that
    // was made again.
    QPointer<MarketListItem> shown = tile("OTHER/2", "a25");
    ASSERT_TRUE(shown);
    EXPECT_EQ(badgeText(shown), "1");

    // Code and tier stay the same, so the block has the same assets as before and its tiles can be
    // kept.
    items[25] = asset("a25", 2, {.sell = 4, .buy = 2, .isNew = true});
    load(view("AL", "Alderon", items));
    EXPECT_EQ(list().verticalScrollBar()->value(), 400);
    ASSERT_TRUE(shown);
    // The same address shows that the tile was reused; an equal text alone could come from a new
    // one.
    EXPECT_EQ(tile("OTHER/2", "a25"), shown.data());
    EXPECT_EQ(text(shown, "sellCounter"), "S:2");
    EXPECT_EQ(text(shown, "buyCounter"), "B:4");
    EXPECT_EQ(badgeText(shown), "6");
    EXPECT_TRUE(badge(shown)->styleSheet().contains(BadgeLook{}.fill.name(QColor::HexArgb)));

    // A block whose assets change is made again.
    items.push_back(asset("a29b", 2));
    load(view("AL", "Alderon", items));
    // The added asset changed the block's members, so the old tile is gone and the pointer has
    // become null.
    EXPECT_FALSE(shown);
    EXPECT_TRUE(tile("OTHER/2", "a29b"));
    EXPECT_EQ(list().verticalScrollBar()->value(), 400);

    // Back from the detail reloads the view; the overview is where it was.
    fake.push("M44", "null");
    // The tile is looked up afresh, as the pointer held before went null when the block was made
    // again.
    clickTile(tile("OTHER/2", "a25"));
    ASSERT_TRUE(detail());
    // The back button fetches the view, so its answer has to be queued before the click.
    fake.push("M43", view("AL", "Alderon", items));
    detail()->findChild<ImageButton*>("backButton")->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(detail());
    EXPECT_EQ(list().verticalScrollBar()->value(), 400);
}

}  // namespace
}  // namespace tlk::test
