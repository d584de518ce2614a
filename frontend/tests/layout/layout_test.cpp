// The game layout: each page's frame with the chat shown and hidden, the
// home page's map, the nested market stack, and the menu's actions with the
// loads they wait for.
#include "layout/layout_fixture.h"
#include "models/providers/city_providers.h"
#include "models/providers/error_provider.h"
#include "models/providers/event_provider.h"
#include "models/providers/preferences.h"
#include "widgets/common_widgets/custom_snackbar.h"
#include "widgets/navigation/app_bar_item.h"
#include "widgets/navigation/top_bar.h"
#include "widgets/navigation/top_bar_stats.h"
#include "widgets/pages/pages.h"

#include <QLabel>

namespace tlk::test {
namespace {
namespace layout_test {

namespace ev = models::providers::event_provider;
namespace gd = models::providers::game_data_provider;
namespace cp = models::providers::city_providers;
namespace nav = widgets::navigation_bloc;
using frontend::LaterScreens;
using nav::NavigationEvents;

// Drives the whole layout against a fake backend and reads back what a player would see. A test
// builds the layout, then taps a menu item, sets a provider or sends a snapshot, and checks the
// page's object name, the screens in its content and side column, and the calls the fake recorded.
// The layout has to exist before a menu item is tapped or a page is read. State carries on within
// a test, so the rows of a case table run in order on one layout and may depend on the row before.
constexpr const char* kInventory = R"({"LocationCode": "PORT", "Items": []})";
// Its keys start in lower case where those of kInventory start in upper case. Both documents name
// PORT, the same city that answerViews gives for M56.
constexpr const char* kMarket = R"({"locationCode": "PORT", "items": []})";

class LayoutTest : public LayoutFixture {
protected:
    // The base set-up runs first, and the answers are then laid on top of what it prepared.
    void SetUp() override {
        LayoutFixture::SetUp();
        answerViews();
    }

    // Every view a menu item loads answers a small valid document.
    void answerViews() {
        // A default stays in force call after call; a test that needs one different answer pushes
        // it over the default, as FailedLoadChangesNothing does for M11.
        fake.setDefault("M56", "PORT");
        fake.setDefault("M28", kInventory);
        fake.setDefault("M43", kMarket);
        fake.setDefault("M89", "[]");
        // The shop also calls M45, M46 and M47, which get no answer here; its row in
        // MenuActionsLoadInOrder still reaches the shop page.
        fake.setDefault("M21", R"({"MonetaryItems": [], "OreItems": []})");
        fake.setDefault("M11", R"({"CurrentBalanceMonetary": 0.5})");
    }

    // Numbers start at 1: home, market, inventory, shop, wallet, achievements, settings. The
    // active menu provider uses the same numbers.
    widgets::navigation::AppBarItemView* item(int number) { return layout->topBar()->menuItem(number); }
    // The current page is held as the navigation event that led to it, so a page is compared with
    // an event.
    NavigationEvents page() { return read(nav::navigationProvider).value(); }
    int active() { return read(nav::activeMenuProvider).value(); }
};

TEST_F(LayoutTest, StartsAtHomeWithTheLake) {
    makeLayout();
    EXPECT_EQ(layout->topBar()->height(), widgets::navigation::TopBar::kHeight);
    EXPECT_EQ(layout->page()->objectName(), "pageHome");
    EXPECT_EQ(screenIn(layout->page(), "pageContent"), LaterScreens::kLakeMap);
    EXPECT_EQ(screenIn(layout->page(), "sideColumn"), LaterScreens::kChat);
    EXPECT_EQ(item(1)->shownIcon(), "assets/icons/home-active.png");
    EXPECT_EQ(item(2)->shownIcon(), "assets/icons/market-non-active.png");
    // The content takes 25 parts of the width and the column 10.
    const auto* content = layout->page()->findChild<QWidget*>("pageContent");
    const auto* column = layout->page()->findChild<QWidget*>("sideColumn");
    // The cast keeps the fraction, which an integer division would cut to 2. The tolerance allows
    // for whole pixels: 1000 by 401 gives 2.494 and still passes.
    EXPECT_NEAR(double(content->width()) / column->width(), 2.5, 0.05);
}

TEST_F(LayoutTest, SnapshotSwitchesTheMapWithoutATap) {
    makeLayout();
    const QWidget* home = layout->page();
    auto snapshot = fullSnapshot();
    snapshot["currentEcoSystem"] = 2;
    dispatch(snapshot);
    // Comparing pointers proves that the page itself stayed and just its content was swapped; a
    // rebuilt page would carry the same object name.
    EXPECT_EQ(layout->page(), home);
    EXPECT_EQ(screenIn(home, "pageContent"), LaterScreens::kSeaMap);
    EXPECT_EQ(item(1)->shownIcon(), "assets/icons/ocean-active.png");
    // The same eco-system again keeps the map.
    const QWidget* map = home->findChild<QWidget*>(LaterScreens::kSeaMap);
    dispatch(snapshot);
    EXPECT_EQ(home->findChild<QWidget*>(LaterScreens::kSeaMap), map);
}

TEST_F(LayoutTest, EveryPageFrameWithTheChatShownAndHidden) {
    makeLayout();
    struct Case {
        NavigationEvents event;
        const char* page;
        // Shop and market hold a nested stack here instead of their list. A null marks the
        // settings page, which has neither a content slot nor a side column.
        const char* content;
        const char* infoBar;  // "" for an empty column, nullptr for no column
    } cases[] = {
        {NavigationEvents::InventoryPageClickEvent, "pageInventory", LaterScreens::kInventoryList,
         LaterScreens::kInventoryInfoBar},
        {NavigationEvents::ShopPageClickEvent, "pageShop", "pageStack", LaterScreens::kShopInfoBar},
        {NavigationEvents::MarketPageClickEvent, "pageMarket", "pageStack", LaterScreens::kMarketInfoBar},
        {NavigationEvents::WalletPageClickEvent, "pageWallet", LaterScreens::kWalletList,
         LaterScreens::kWalletInfoBar},
        {NavigationEvents::AchievementPageClickEvent, "pageAchievement", LaterScreens::kAchievementList,
         LaterScreens::kAchievementInfoBar},
        {NavigationEvents::HomePageClickedEvent, "pageHome", LaterScreens::kLakeMap, ""},
        {NavigationEvents::SettingsPageClickedEvent, "pageSettings", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        // The row before left the chat hidden, so it is shown again before the page changes.
        read(ev::chatHiddenProvider).set(false);
        // Setting the provider directly skips the menu action, so the frames are tested without
        // its loads.
        read(nav::navigationProvider).set(c.event);
        QWidget* shown = layout->page();
        ASSERT_EQ(shown->objectName(), c.page);
        EXPECT_TRUE(shown->findChild<widgets::common_widgets::CustomSnackbar*>());
        if (!c.content) {
            EXPECT_TRUE(shown->findChild<QWidget*>(LaterScreens::kSettingsPage));
            EXPECT_FALSE(shown->findChild<QWidget*>("sideColumn"));
            continue;
        }
        EXPECT_EQ(screenIn(shown, "pageContent"), c.content);
        EXPECT_EQ(screenIn(shown, "sideColumn"), LaterScreens::kChat);
        read(ev::chatHiddenProvider).set(true);
        EXPECT_EQ(layout->page(), shown);
        // Hiding the chat swaps the column inside the same page. Home expects an empty string, a
        // column that is there with nothing in it; the null of settings never gets this far.
        EXPECT_EQ(screenIn(shown, "sideColumn"), c.infoBar);
    }
}

// The wallet page shows the balance of the bar above it: a wallet that never
// synced shows no figure there, a synced or first-scanning one its balance.
TEST_F(LayoutTest, WalletPageHidesABalanceThatNeverSynced) {
    // The unit is fixed before the layout is built, since the expected figures are in Sat; in the
    // other unit the same balance reads 0.01234567 B.
    read(models::providers::preferences::sharedPrefsProvider).setShowSatoshi(true);
    makeLayout();
    item(5)->tap();
    ASSERT_EQ(layout->page()->objectName(), "pageWallet");
    const auto* stats = layout->topBar()->topBarStats();
    const struct {
        const char* walletStatus;
        const char* chainStatus;
        const char* balance;
        const char* tooltip;
    } cases[] = {
        {"WAITING FOR FULL SYNC", "STOPPED", "---,----", "Balance unknown until the wallet has synced"},
        {"READY TO BROADCAST", "READY", "1,234,567 Sat", "Show BCH"},
        {"READY, SCAN IN PROGRESS", "SYNCING", "1,234,567 Sat", "Show BCH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.walletStatus);
        auto snapshot = fullSnapshot();
        snapshot["wallet"]["walletStatus"] = c.walletStatus;
        snapshot["wallet"]["chainStatus"] = c.chainStatus;
        show(snapshot);
        EXPECT_EQ(layout->page()->objectName(), "pageWallet");
        // Asks whether the widget would show if the window did, so the answer doesn't depend on
        // the window being on screen.
        EXPECT_TRUE(stats->isVisibleTo(window.get()));
        EXPECT_EQ(stats->balance()->text(), c.balance);
        EXPECT_EQ(stats->balanceTooltip(), c.tooltip);
    }
}

TEST_F(LayoutTest, MarketDetailDoesNotSurviveAPageChange) {
    makeLayout();
    item(2)->tap();
    ASSERT_EQ(layout->page()->objectName(), "pageMarket");
    auto* stack = dynamic_cast<widgets::pages::PageStack*>(marketStack);
    ASSERT_TRUE(stack);
    auto* detail = new QWidget;
    detail->setObjectName("marketDetail");
    stack->push(detail);
    EXPECT_EQ(stack->currentWidget(), detail);
    item(5)->tap();
    EXPECT_EQ(layout->page()->objectName(), "pageWallet");
    item(2)->tap();
    auto* fresh = layout->page()->findChild<widgets::pages::PageStack*>();
    ASSERT_TRUE(fresh);
    // After the page change the old stack serves as an address to compare with and is not
    // dereferenced, as it may be gone along with its page.
    EXPECT_NE(fresh, stack);
    // One entry means the new stack holds its root alone, without the detail pushed earlier.
    EXPECT_EQ(fresh->count(), 1);
    EXPECT_TRUE(fresh->currentWidget()->findChild<QWidget*>(LaterScreens::kMarketList));
}

TEST_F(LayoutTest, MenuActionsLoadInOrder) {
    makeLayout();
    struct Case {
        int number;
        // Compared as a whole list, so a missing, extra or reordered call fails the row.
        std::vector<std::string> calls;
        NavigationEvents page;
        // The flag's value after the tap. It is set to false before, so true shows that the action
        // raised it.
        bool canHideChat;
    } cases[] = {
        {2, {"M56", "M43", "M28"}, NavigationEvents::MarketPageClickEvent, true},
        {3, {"M56", "M28"}, NavigationEvents::InventoryPageClickEvent, true},
        {4, {"M21", "M45", "M46", "M47"}, NavigationEvents::ShopPageClickEvent, true},
        {5, {"M11"}, NavigationEvents::WalletPageClickEvent, true},
        {6, {"M89"}, NavigationEvents::AchievementPageClickEvent, true},
        // Settings leaves the chat flag as it is.
        {7, {}, NavigationEvents::SettingsPageClickedEvent, false},
        {1, {}, NavigationEvents::HomePageClickedEvent, true},
        // Home while at home does nothing at all.
        {1, {}, NavigationEvents::HomePageClickedEvent, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        read(ev::canHideChatProvider).set(false);
        // Clears the calls of the row before. Assets and view answers are then put back, so that
        // the tap finds them.
        fake.reset();
        fake.serveAssets();
        answerViews();
        item(c.number)->tap();
        std::vector<std::string> views;
        // M91 is not part of the expected lists, so it is dropped before the comparison.
        for (auto& name : callNames())
            if (name != "M91") views.push_back(name);
        EXPECT_EQ(views, c.calls);
        EXPECT_EQ(page(), c.page);
        EXPECT_EQ(active(), c.number);
        EXPECT_EQ(item(c.number)->shownIcon(), item(c.number)->item().activeIcon);
        EXPECT_EQ(read(ev::canHideChatProvider).value(), c.canHideChat);
    }
}

TEST_F(LayoutTest, MarketAndInventoryTakeTheHomeCityUnlessTheLake) {
    makeLayout();
    item(2)->tap();
    ASSERT_EQ(callsOf("M43").size(), 1u);
    EXPECT_EQ(callsOf("M43")[0].args.at(0), "PORT");
    EXPECT_EQ(callsOf("M28")[0].args.at(0), "PORT");
    EXPECT_EQ(read(cp::cityProviderMarket).value(), QString("PORT"));
    // The market keeps a city of its own: opening it leaves the inventory's city unset until the
    // inventory is opened.
    EXPECT_EQ(read(cp::cityProvider).value(), std::nullopt);
    item(3)->tap();
    EXPECT_EQ(read(cp::cityProvider).value(), QString("PORT"));

    fake.setDefault("M56", "SAT-LAKE");
    // A value that no answer in this test contains, so finding it again after the tap proves that
    // SAT-LAKE did not overwrite it.
    read(cp::cityProvider).set(QString("ELSEWHERE"));
    item(3)->tap();
    EXPECT_EQ(read(cp::cityProvider).value(), QString("ELSEWHERE"));
}

TEST_F(LayoutTest, FailedLoadChangesNothing) {
    makeLayout();
    // A counter above zero lets the test see that a failed load doesn't clear the badge.
    read(ev::eventCountProvider).setWalletCount(2);
    fake.push("M11", "sql: database is locked");
    item(5)->tap();
    EXPECT_EQ(page(), NavigationEvents::HomePageClickedEvent);
    EXPECT_EQ(active(), 1);
    EXPECT_EQ(read(ev::eventCountProvider).value().walletCounter, 2);
    EXPECT_EQ(item(5)->badgeText(), "2");
    EXPECT_EQ(layout->page()->objectName(), "pageHome");
    EXPECT_FALSE(read(models::providers::error_provider::errorProvider).value().errorDescription.isEmpty());

    // The market stops at its first failing load.
    fake.push("M43", "sql: no rows in result set");
    // The market loads M56, M43 and M28 in that order, so a failure at M43 must leave M28
    // uncalled.
    item(2)->tap();
    EXPECT_TRUE(callsOf("M28").empty());
    EXPECT_EQ(page(), NavigationEvents::HomePageClickedEvent);
}

}  // namespace layout_test
}  // namespace
}  // namespace tlk::test
