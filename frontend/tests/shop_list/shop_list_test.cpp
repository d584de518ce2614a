// The shop screen in the shop page against the fake backend: its tabs,
// groups, chips and cards, the cart through M23/M24/M25, purchases with ore
// through M22, the draft, stock and custom-token tiles, and the failures.
#include "shop_list/shop_list_fixture.h"

#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/button_tooltip.h"
#include "widgets/common_widgets/common_dialogs.h"
#include "widgets/common_widgets/count_badge.h"
#include "widgets/common_widgets/filter_chips.h"
#include "widgets/common_widgets/image_button.h"
#include "widgets/moduls/market/market_list_item.h"
#include "widgets/moduls/shop/lottery_list.h"
#include "widgets/moduls/shop/stock_list.h"

#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>

namespace tlk::test {
namespace {
namespace shop_list_test {

using widgets::common_widgets::CountBadge;
using widgets::common_widgets::FilterChips;
using widgets::moduls::market::MarketListItem;

// Holds no state of its own: the page, screen, store and fake backend all come from the fixture,
// so a case that needs a fresh start can rebuild them by calling the fixture's TearDown and SetUp.
class ShopScreen : public ShopListFixture {
protected:
    // Sends a real mouse click rather than setting the selection, and then runs the event loop so
    // that the checks after it see the finished layout.
    void clickChip(const char* name) {
        QTest::mouseClick(screen().typeChips()->chip(name), Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    bool chipSelected(const char* name) const { return screen().typeChips()->isSelected(name); }
    // isVisibleTo asks whether the badge would show if the card did, so a card that is scrolled
    // away or under a hidden parent still gives the right answer. The card itself must exist.
    static bool hasNewBadge(shop::ShopListItem* c) {
        auto* badge = c->findChild<CountBadge*>("newBadge");
        return badge && badge->isVisibleTo(c) && badge->text() == "NEW";
    }
    // Turns literals into a list that can be compared with cards(), tabs() and the providers. The
    // order counts in those comparisons: {"rod", "net"} does not equal {"net", "rod"}.
    static QStringList codes(std::initializer_list<const char*> texts) {
        QStringList out;
        for (const char* t : texts) out << t;
        return out;
    }
};

TEST_F(ShopScreen, EdgeCases) {
    struct Case {
        // run does nothing until the loop at the end calls it, after the fixture is rebuilt; a
        // case must therefore look up its widgets inside the lambda, never before it.
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Case> cases{
        {"an empty coin list keeps SHOP with bare sub-headers and the totals",
         [this] {
             // An empty vector is a list without items and keeps the tab, while std::nullopt in
             // the next case is no list at all and removes it. The view is loaded before showPage
             // because a screen settles its tabs when it is built.
             loadShop(shopView(std::vector<ShopEntry>{}, oreItems()));
             showPage();
             EXPECT_EQ(tabs().front(), "SHOP");
             for (const char* group : {"SHOP/EQUIPMENT", "SHOP/AMMO", "SHOP/RESOURCE"}) {
                 // ASSERT returns from the lambda only, so a missing bar ends this case and the
                 // cases after it still run.
                 ASSERT_TRUE(list().bar(group)) << group;
                 EXPECT_TRUE(list().bar(group)->isVisible()) << group;
                 EXPECT_TRUE(cards(group).isEmpty()) << group;
             }
             EXPECT_EQ(totalsText("orderTotalValue"), "0 Sat");
             EXPECT_TRUE(list().footer("SHOP")->findChild<QWidget*>("checkoutButton"));
         }},
        {"a null coin list removes SHOP",
         [this] {
             loadShop(shopView(std::nullopt, oreItems()));
             showPage();
             EXPECT_EQ(tabs(), codes({"ORE", "GOLD-LOTTERY", "SILVER-LOTTERY", "STOCK", "NEW-TOKEN"}));
             EXPECT_FALSE(list().bar("SHOP"));
         }},
        {"all types hidden: bare sub-headers and an empty ORE",
         [this] {
             // The provider lists the hidden types, not the visible ones: an empty list shows
             // everything, and naming all three types empties every group.
             store().read(shop::typeVisibility).set({"EQUIPMENT", "AMMO", "RESOURCE"});
             showPage();
             for (const char* group : {"SHOP/EQUIPMENT", "SHOP/AMMO", "SHOP/RESOURCE"})
                 EXPECT_TRUE(cards(group).isEmpty()) << group;
             // The bar of ORE stays although the filter leaves it no card; a section goes away for
             // a missing view, not for an empty result.
             EXPECT_TRUE(list().bar("ORE"));
             EXPECT_TRUE(cards("ORE").isEmpty());
             EXPECT_FALSE(chipSelected("AMMO"));
         }},
        {"groups and ORE show their cards in the view's order, ORE by the type filter only",
         [this] {
             showPage();
             EXPECT_EQ(cards("SHOP/EQUIPMENT"), codes({"rod", "net"}));
             EXPECT_EQ(cards("SHOP/AMMO"), codes({"harpoons", "bait"}));
             EXPECT_EQ(cards("SHOP/RESOURCE"), codes({"fe-pack"}));
             EXPECT_EQ(cards("ORE"), codes({"fishing-boat", "al-ingot"}));
             // Written straight to the filter while the page is open, so the ORE cards must follow
             // the provider without a chip click or a new page. The ingot drops out and the boat
             // stays.
             store().read(shop::typeVisibility).set({"RESOURCE"});
             EXPECT_EQ(cards("ORE"), codes({"fishing-boat"}));
         }},
        {"a chip hides and collapses its group, and shows and expands it again",
         [this] {
             showPage();
             // One chip click changes two lists: the type filter, which ORE also obeys, and the
             // collapsed groups of SHOP. Both must hold AMMO afterwards, and the second click must
             // take it out of the collapsed groups again.
             clickChip("AMMO");
             EXPECT_FALSE(chipSelected("AMMO"));
             EXPECT_EQ(store().read(shop::typeVisibility).value(), codes({"AMMO"}));
             EXPECT_EQ(store().read(shop::shopTypeVisibility).value(), codes({"AMMO"}));
             EXPECT_TRUE(cards("SHOP/AMMO").isEmpty());
             EXPECT_EQ(cards("SHOP/EQUIPMENT"), codes({"rod", "net"}));
             clickChip("AMMO");
             EXPECT_TRUE(chipSelected("AMMO"));
             EXPECT_TRUE(store().read(shop::shopTypeVisibility).value().isEmpty());
             EXPECT_EQ(cards("SHOP/AMMO"), codes({"harpoons", "bait"}));
         }},
        {"a sub-header click collapses and expands its group and leaves the chip",
         [this] {
             showPage();
             // Unlike a chip, the sub-header touches only the collapsed state. The type filter
             // stays empty, so the chip remains selected and ORE keeps both of its cards.
             clickBar("SHOP/EQUIPMENT");
             EXPECT_TRUE(cards("SHOP/EQUIPMENT").isEmpty());
             EXPECT_TRUE(chipSelected("EQUIPMENT"));
             EXPECT_TRUE(store().read(shop::typeVisibility).value().isEmpty());
             EXPECT_EQ(cards("ORE"), codes({"fishing-boat", "al-ingot"}));
             clickBar("SHOP/EQUIPMENT");
             EXPECT_EQ(cards("SHOP/EQUIPMENT"), codes({"rod", "net"}));
         }},
        {"a section bar collapses its section, totals included",
         [this] {
             showPage();
             clickBar("SHOP");
             // Sections have a list of their own for the collapsed state, apart from the one for
             // groups; it too names what is closed, so it holds SHOP after the first click.
             EXPECT_EQ(store().read(shop::gridVisibility).value(), codes({"SHOP"}));
             EXPECT_FALSE(list().bar("SHOP/AMMO")->isVisible());
             EXPECT_FALSE(list().footer("SHOP")->isVisible());
             clickBar("SHOP");
             EXPECT_TRUE(list().footer("SHOP")->isVisible());
         }},
        {"a card in the cart goes out with M25, and back in with M24 and \"1\"",
         [this] {
             // Showing the page calls M23 to open the cart, so the answer has to be queued before
             // showPage. The same holds for the M25 and M24 answers and the clicks that use them.
             fake.push("M23", order({"rod"}));
             showPage();
             EXPECT_EQ(card("SHOP/EQUIPMENT", "rod")->fill(), shop::ShopListItem::kInCartFill);
             fake.push("M25", order({}));
             clickCard(card("SHOP/EQUIPMENT", "rod"));
             // ASSERT rather than EXPECT, since the next line indexes the first call and would
             // read past the end of an empty list.
             ASSERT_EQ(callsOf("M25").size(), 1u);
             EXPECT_EQ(callsOf("M25")[0].args, args({"rod"}));
             EXPECT_EQ(card("SHOP/EQUIPMENT", "rod")->fill(), QColor(Qt::white));
             fake.push("M24", order({"rod"}));
             clickCard(card("SHOP/EQUIPMENT", "rod"));
             ASSERT_EQ(callsOf("M24").size(), 1u);
             // Adding sends the code and the quantity as text, \"1\", while removing with M25
             // sends the code alone.
             EXPECT_EQ(callsOf("M24")[0].args, args({"rod", "1"}));
             EXPECT_EQ(cartCodes(), codes({"rod"}));
             EXPECT_EQ(card("SHOP/EQUIPMENT", "rod")->fill(), shop::ShopListItem::kInCartFill);
         }},
        {"a grey card of type 1 ignores clicks; one of type 2 is faded and still toggles",
         [this] {
             showPage();
             shop::ShopListItem* net = card("SHOP/EQUIPMENT", "net");
             // Both grey cards share this fill; what tells them apart is the opacity effect, which
             // the card of type 1 lacks and the card of type 2 has.
             EXPECT_EQ(net->fill(), shop::ShopListItem::kDisabledFill);
             EXPECT_FALSE(net->graphicsEffect());
             clickCard(net);
             // The missing call is the proof that the click was ignored: a click that got through
             // would have reached M24, as it does for the harpoons below.
             EXPECT_TRUE(callsOf("M24").empty());
             shop::ShopListItem* harpoons = card("SHOP/AMMO", "harpoons");
             // The cast gives null both for no effect and for an effect of another class, so the
             // assert covers the two before the opacity is read.
             auto* faded = qobject_cast<QGraphicsOpacityEffect*>(harpoons->graphicsEffect());
             ASSERT_TRUE(faded);
             EXPECT_DOUBLE_EQ(faded->opacity(), 0.6);
             fake.push("M24", order({"harpoons"}));
             clickCard(harpoons);
             ASSERT_EQ(callsOf("M24").size(), 1u);
             EXPECT_EQ(callsOf("M24")[0].args, args({"harpoons", "1"}));
             EXPECT_EQ(cartCodes(), codes({"harpoons"}));
             // Grey wins over the cart's cyan.
             EXPECT_EQ(card("SHOP/AMMO", "harpoons")->fill(), shop::ShopListItem::kDisabledFill);
         }},
        {"NEW at 6 days 23 hours and in the future, not at 7 days",
         [this] {
             showPage();
             // Seven days is already too old: 6 days 23 hours is 167 hours and still earns the
             // badge, 168 hours does not. The dates of the items come from the fixture.
             EXPECT_TRUE(hasNewBadge(card("SHOP/EQUIPMENT", "rod")));
             EXPECT_TRUE(hasNewBadge(card("SHOP/AMMO", "bait")));
             EXPECT_FALSE(hasNewBadge(card("SHOP/EQUIPMENT", "net")));
         }},
        {"an ore item is never put into the cart, and No buys nothing",
         [this] {
             showPage();
             // A click on an ore card opens a question instead of calling M24, and the item's code
             // is stored as the selection while the question is open.
             clickCard(card("ORE", "fishing-boat"));
             auto* question = dialogNamed("oreQuestion");
             ASSERT_TRUE(question);
             EXPECT_EQ(dialogText(question, "question"), "Buy Fishing boat? You will be charged 500 FE");
             EXPECT_EQ(store().read(shop::selectedItemProvider).value(), QString("fishing-boat"));
             question->findChild<QPushButton*>("noButton")->click();
             QCoreApplication::processEvents();
             EXPECT_TRUE(callsOf("M22").empty());
             EXPECT_TRUE(callsOf("M24").empty());
             EXPECT_TRUE(cartCodes().isEmpty());
             // No leaves the selection in place; it is the answer Yes that clears it, as
             // BuyingWithOre checks.
             EXPECT_EQ(store().read(shop::selectedItemProvider).value(), QString("fishing-boat"));
             EXPECT_EQ(card("ORE", "fishing-boat")->priceText(), "500 FE");
         }},
        {"leaving the shop page and coming back opens a new, empty cart",
         [this] {
             fake.push("M23", order({}));
             showPage();
             // The answer holds two items although only the rod is clicked. The cart must end up
             // with both, because it is taken from the backend's answer and not worked out from
             // the click.
             fake.push("M24", order({"rod", "bait"}));
             clickCard(card("SHOP/EQUIPMENT", "rod"));
             EXPECT_EQ(cartCodes(), codes({"rod", "bait"}));
             // The second showPage builds a new screen, which asks M23 again. The rod and bait of
             // the old screen must not carry over, neither in the cart nor in the card's fill.
             showPage();
             EXPECT_EQ(callsOf("M23").size(), 2u);
             EXPECT_TRUE(cartCodes().isEmpty());
             EXPECT_EQ(card("SHOP/EQUIPMENT", "rod")->fill(), QColor(Qt::white));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once, so it is undone first and then run anew for
        // the case. The last case is left standing for the framework's own TearDown, which keeps
        // the two calls paired.
        TearDown();
        SetUp();
        c.run();
    }
}

// A screen decides on its tabs when it is built. Views that are missing then cost it their tabs
// for its whole life, and views that arrive later show up only in the next screen.
TEST_F(ShopScreen, TabsThatAreMissingLeaveForGoodAndNewTokenStays) {
    loadShop(shopView(coinItems(), std::nullopt));
    // The two views are emptied in different ways, one with setNull and one by setting a null
    // pointer; either must remove the tab.
    store().read(vp::silverLotteryProvider).setNull();
    store().read(vp::stockItemsProvider).set(nullptr);
    showPage();
    EXPECT_EQ(tabs(), QStringList({"SHOP", "GOLD-LOTTERY", "NEW-TOKEN"}));
    // The views arrive later: this screen keeps its tabs; a new one shows them.
    loadShop(shopView(coinItems(), oreItems()));
    fillView(vp::silverLotteryProvider, R"({"assetCode":"silver-draft","lotteryCount":1,"items":[]})");
    fillView(vp::stockItemsProvider, R"({"assetCode":"stock","tokenSellCount":2,"items":[]})");
    EXPECT_EQ(tabs(), QStringList({"SHOP", "GOLD-LOTTERY", "NEW-TOKEN"}));
    EXPECT_FALSE(list().bar("ORE"));
    // The new screen finds all the views and shows the six tabs in their fixed order, so the late
    // ones return to their places between the others and not at the end.
    showPage();
    EXPECT_EQ(tabs(), QStringList({"SHOP", "ORE", "GOLD-LOTTERY", "SILVER-LOTTERY", "STOCK", "NEW-TOKEN"}));
}

TEST_F(ShopScreen, CardsShowPricesLabelsAndPinTheirItem) {
    showPage();
    shop::ShopListItem* bait = card("SHOP/AMMO", "bait");
    ASSERT_TRUE(bait);
    EXPECT_EQ(bait->priceText(), "2,500 Sat");
    EXPECT_EQ(card("ORE", "al-ingot")->priceText(), "20 AL");
    // Coin prices and totals follow the unit preference at once.
    fake.push("M24", order({"rod"}));
    clickCard(card("SHOP/EQUIPMENT", "rod"));
    EXPECT_EQ(totalsText("orderTotalValue"), "100,000 Sat");
    EXPECT_EQ(totalsText("networkFeeValue"), "800 Sat");
    // The order, the shop's fee and the payment's fee together: 100,000 + 800 + 226 = 101,026.
    EXPECT_EQ(totalsText("amountToPayValue"), "101,026 Sat");
    // The page is not shown again after this, so the cards and totals already on the screen have
    // to redraw themselves. One B is 100,000,000 Sat, which makes 2,500 Sat 0.00002500 B, written
    // with eight decimals.
    prefs().setShowSatoshi(false);
    EXPECT_EQ(card("SHOP/AMMO", "bait")->priceText(), "0.00002500 B");
    // An ore price is an amount of ore and has no Sat or B form, so the preference must leave it
    // alone.
    EXPECT_EQ(card("ORE", "al-ingot")->priceText(), "20 AL");
    EXPECT_EQ(totalsText("orderTotalValue"), "0.00100000 B");
    EXPECT_EQ(totalsText("amountToPayValue"), "0.00101026 B");
    EXPECT_EQ(totalsText("orderTotalLabel"), "Order Total");
    EXPECT_EQ(totalsText("networkFeeLabel"), "Network Fee");
    EXPECT_EQ(totalsText("amountToPayLabel"), "Amount To Pay");
    // The button sits inside the tooltip widget, so the message is read from its parent. Without
    // that wrapper the cast gives null and the assert stops the test.
    auto* tooltip = dynamic_cast<widgets::common_widgets::ButtonTooltip*>(
        list().footer("SHOP")->findChild<QWidget*>("checkoutButton")->parentWidget());
    ASSERT_TRUE(tooltip);
    EXPECT_EQ(tooltip->message(), "Checkout");

    // The "i" button pins the item without a click on the card.
    auto* info = card("SHOP/AMMO", "bait")->findChild<widgets::common_widgets::ImageButton*>("infoButton");
    ASSERT_TRUE(info);
    // The vertical offset counts from the top of the widget, which includes the kBadgeAbove strip,
    // so that height is added to the 11 pixels.
    EXPECT_EQ(info->pos(), QPoint(11, shop::ShopListItem::kBadgeAbove + 11));
    // The rod's click above has left an M24 among the recorded calls. They are dropped here so
    // that the check after the \"i\" click speaks of that click alone; the asset answers are then
    // set up again.
    fake.reset();
    fake.serveAssets();
    info->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(callsOf("M24").empty());
    const auto& pins = store().read(shop::infoShopItemsProvider).value();
    ASSERT_EQ(pins.size(), 1u);
    // std::get also checks the kind of the pin: it throws if the item is anything but a
    // ShopInfoBarItem.
    const auto& pinned = std::get<shop::ShopInfoBarItem>(pins[0].item);
    EXPECT_EQ(pinned.code, "bait");
    EXPECT_EQ(pinned.label, "Label bait");
    EXPECT_EQ(pinned.imagePath, "assets/constructs/braid-line.png");
    EXPECT_EQ(pinned.description, "About bait");
}

// Labels and currency names come from the backend, so tags in them must appear as typed on the
// card, in the question and in the error, and not be rendered as markup.
TEST_F(ShopScreen, OutsideTextIsPlainText) {
    std::vector<ShopEntry> items{{"odd", "EQUIPMENT", 1, true, 30 * kDay, 100, "<b>Odd</b> rod"}};
    // The last three values are the price, the label and the currency, which the question below
    // puts together as \"9 <u>FE</u>\".
    std::vector<ShopEntry> ore{{"odd-boat", "EQUIPMENT", 1, true, 30 * kDay, 9, "<i>Boat</i>", "<u>FE</u>"}};
    loadShop(shopView(items, ore));
    showPage();
    EXPECT_EQ(card("SHOP/EQUIPMENT", "odd")->findChild<widgets::common_widgets::AutoSizeLabel*>("cardLabel")->text(),
              "<b>Odd</b> rod");
    // QLabel::text() returns the same string whether or not the tags are rendered, so the format
    // has to be checked as well. The default of a QLabel would detect the tags and render them.
    EXPECT_EQ(card("ORE", "odd-boat")->findChild<QLabel*>("cardPrice")->textFormat(), Qt::PlainText);
    clickCard(card("ORE", "odd-boat"));
    auto* question = dialogNamed("oreQuestion");
    ASSERT_TRUE(question);
    EXPECT_EQ(dialogText(question, "question"), "Buy <i>Boat</i>? You will be charged 9 <u>FE</u>");
    EXPECT_EQ(question->findChild<QLabel*>("question")->textFormat(), Qt::PlainText);
    // An answer other than OK is raised word for word, so the tags must come through neither
    // stripped nor escaped.
    fake.push("M22", "<b>not enough</b>");
    question->findChild<QPushButton*>("yesButton")->click();
    EXPECT_EQ(raised(), "<b>not enough</b>");
}

// Both cases run on one page. Success and refusal alike close the question and clear the
// selection; they differ in that success reloads the shop view and refusal raises the answer.
TEST_F(ShopScreen, BuyingWithOre) {
    showPage();
    struct Case {
        const char* name;
        const char* answer;
        // Whether the shop view is fetched again with M21, which is expected after OK and at no
        // other answer.
        bool reloads;
    };
    for (const Case& c : {Case{"bought", "OK", true}, Case{"not enough ore", "Not enough of FE at home location to buy this item", false}}) {
        SCOPED_TRACE(c.name);
        fake.reset();
        fake.serveAssets();
        // The reset dropped the answers too, so the shop view is supplied again: the bought case
        // reads it when it reloads.
        fake.setDefault("M21", shopView(coinItems(), oreItems()));
        // The error provider keeps its last value; clearing it makes sure that raised() speaks of
        // this case.
        store().read(ep::errorProvider).set({});
        clickCard(card("ORE", "fishing-boat"));
        // QPointer turns null when the dialog is deleted. The check after the click can thus
        // accept either state, already deleted or still closing, without touching a dead object.
        QPointer<widgets::common_widgets::OverlayDialog> question = dialogNamed("oreQuestion");
        ASSERT_TRUE(question);
        // A dialog that opens meanwhile stays when the question closes.
        auto* other = widgets::common_widgets::showInfoDialog(window.get(), "Other", "stays");
        fake.push("M22", c.answer);
        question->findChild<QPushButton*>("yesButton")->click();
        QCoreApplication::processEvents();
        EXPECT_TRUE(!question || question->isClosing());
        EXPECT_FALSE(other->isClosing());
        other->close();
        ASSERT_EQ(callsOf("M22").size(), 1u);
        EXPECT_EQ(callsOf("M22")[0].args, args({"fishing-boat"}));
        // The purchase runs on the thread that made the click, not in a worker.
        EXPECT_EQ(callsOf("M22")[0].thread, threadName());
        // Cleared after a refusal as well as after a purchase, in contrast to No.
        EXPECT_EQ(store().read(shop::selectedItemProvider).value(), std::nullopt);
        EXPECT_EQ(callsOf("M21").size(), c.reloads ? 1u : 0u);
        EXPECT_EQ(raised(), c.reloads ? QString() : QString(c.answer));
        EXPECT_TRUE(callsOf("M24").empty());
        EXPECT_TRUE(cartCodes().isEmpty());
        // Lets the closed dialogs finish before the next case looks up oreQuestion by its name
        // again.
        settle();
    }
}

// A failed add must change nothing but the error. A proper envelope raises its errorDescription,
// and a text that is no envelope is raised whole.
TEST_F(ShopScreen, CartFailures) {
    struct Case {
        const char* name;
        const char* answer;
        const char* raised;
    };
    const std::vector<Case> cases{
        {"a refusal", R"({"errorId":16,"errorDescription":"no such shop item:rod","Content":""})",
         "no such shop item:rod"},
        {"a text that is no envelope", "the backend fell over", "the backend fell over"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cart starts with bait in it, so that a failure which emptied the cart would be
        // noticed.
        fake.push("M23", order({"bait"}));
        showPage();
        // Cleared after the page is shown, so that an error found below can come only from the
        // click.
        store().read(ep::errorProvider).set({});
        // A copy, since auto drops a reference; it keeps the old state for the comparison even if
        // the provider's value is replaced.
        const auto before = screen().cartDataProvider.value();
        fake.push("M24", c.answer);
        clickCard(card("SHOP/EQUIPMENT", "rod"));
        EXPECT_EQ(raised(), c.raised);
        EXPECT_EQ(screen().cartDataProvider.value(), before);
        EXPECT_EQ(cartCodes(), QStringList{"bait"});
        // The total is the order's own figure from the M23 answer and not the price on the card,
        // which is 2,500 Sat for bait.
        EXPECT_EQ(totalsText("orderTotalValue"), "100,000 Sat");
    }
}

TEST_F(ShopScreen, ACartThatCannotBeOpenedIsEmptyAndSaysWhyOnce) {
    struct Case {
        const char* name;
        std::string answer;
        const char* raised;  // nullptr: the decoder's own text
    };
    // The two answers fail at different stages: the first at the envelope's error, the second with
    // errorId 0, so that it gets as far as the Content, which parses as an array and not as an
    // order.
    const std::vector<Case> cases{
        {"an error envelope", failure(14, "Failed during new order creation due to: the current player is nil."),
         "Failed during new order creation due to: the current player is nil."},
        {"a Content that is no order", R"({"errorId":0,"errorDescription":"","Content":"[1,2]"})", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store().read(ep::errorProvider).set({});
        // Created after the error is cleared, so that the clearing is not counted and one signal
        // means one raise.
        QSignalSpy raises(&store().read(ep::errorProvider), &frontend::ObservableBase::changed);
        fake.push("M23", c.answer);
        showPage();
        EXPECT_EQ(raises.size(), 1);
        // For the decoder's own text the wording is left open; the check after this one still
        // demands that it is not empty.
        if (c.raised) {
            EXPECT_EQ(raised(), c.raised);
        }
        EXPECT_FALSE(raised().isEmpty());
        EXPECT_TRUE(cartCodes().isEmpty());
        EXPECT_EQ(totalsText("orderTotalValue"), "0 Sat");
        EXPECT_EQ(totalsText("amountToPayValue"), "0 Sat");
        // The empty cart still works: a click adds.
        fake.push("M24", order({"rod"}));
        clickCard(card("SHOP/EQUIPMENT", "rod"));
        // The recorded calls are not reset between the cases, so the one that belongs to this
        // click is the last and not the first.
        EXPECT_EQ(callsOf("M24").back().args, args({"rod", "1"}));
        EXPECT_EQ(cartCodes(), QStringList{"rod"});
    }
}

TEST_F(ShopScreen, DraftStockAndCustomTokenTiles) {
    showPage();
    // The tiles belong to the sections at the end of the list, so the list is scrolled there
    // before their contents are looked up.
    scrollToEnd();
    // Each tile is found by the object name \"tile:\" plus its tab key. A section without content
    // gives null here and not a crash.
    auto tile = [this](const char* key) {
        QWidget* content = list().content(key);
        return content ? content->findChild<MarketListItem*>(QString("tile:") + key) : nullptr;
    };
    auto oneCounter = [](MarketListItem* t) { return t->findChild<QLabel*>("oneCounter")->text(); };
    MarketListItem* gold = tile("GOLD-LOTTERY");
    ASSERT_TRUE(gold);
    EXPECT_EQ(gold->code(), "gold-draft");
    EXPECT_EQ(gold->label(), "Golden draft");
    EXPECT_EQ(oneCounter(gold), "B:3");
    EXPECT_FALSE(gold->findChild<QLabel*>("sellCounter"));
    EXPECT_EQ(oneCounter(tile("STOCK")), "B:5");
    // The label exists but is empty, whereas a sellCounter is not created at all on the tiles
    // checked here.
    EXPECT_EQ(oneCounter(tile("SILVER-LOTTERY")), "");

    // The point is given because mouseClick would otherwise hit the middle of the tile.
    QTest::mouseClick(gold, Qt::LeftButton, {}, QPoint(40, 60));
    auto* lottery = qobject_cast<shop::LotteryListDetail*>(page->pageStack()->currentWidget());
    ASSERT_TRUE(lottery);
    EXPECT_EQ(lottery->findChild<QLabel*>("title")->text(), "Golden draft");
    // The detail page lies on top of the shop in the page stack; it is popped so that the next
    // click reaches a tile of the current page.
    page->pageStack()->pop();
    QCoreApplication::processEvents();
    QTest::mouseClick(tile("SILVER-LOTTERY"), Qt::LeftButton, {}, QPoint(40, 60));
    EXPECT_TRUE(qobject_cast<shop::LotteryListDetail*>(page->pageStack()->currentWidget()));
    page->pageStack()->pop();
    QTest::mouseClick(tile("STOCK"), Qt::LeftButton, {}, QPoint(40, 60));
    EXPECT_TRUE(qobject_cast<shop::StockListDetail*>(page->pageStack()->currentWidget()));
    page->pageStack()->pop();
    QCoreApplication::processEvents();

    MarketListItem* token = tile("NEW-TOKEN");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->code(), "custom-token");
    EXPECT_EQ(token->type(), "custom-token");
    EXPECT_EQ(token->label(), "Custom token");
    EXPECT_EQ(token->findChild<QLabel*>("priceLine")->text(), "1 BCH");
    EXPECT_FALSE(token->findChild<QLabel*>("sellCounter"));
    // The custom token opens a dialog over the shop, where the other tiles push a page onto the
    // stack.
    QTest::mouseClick(token, Qt::LeftButton, {}, QPoint(40, 60));
    EXPECT_TRUE(dialogNamed("customTokenDialog"));
    // None of the tiles called the backend.
    for (const char* name : {"M44", "M45", "M46", "M47"}) EXPECT_TRUE(callsOf(name).empty()) << name;
}

// The amount to pay is what the payment takes: the shop's amount and the
// payment's own network fee, shown as a line of its own; while that fee is
// unknown (the wallet syncs), so is the sum, and neither shows a number.
TEST_F(ShopScreen, TheCartsLinesAddUpToWhatThePaymentTakes) {
    struct Case {
        const char* name;
        std::vector<std::string> codes;
        // std::nullopt stands for a fee that is not known yet, which is different from a fee of
        // zero.
        std::optional<std::int64_t> txFee;
        QStringList figures;  // order total, network fee, mining fee, amount to pay
    };
    // With the fee known the lines add up: 200,000 + 800 + 226 = 201,026. The empty cart has no
    // known fee either, yet it shows zeros and not \"-\", since there is nothing to pay.
    const Case cases[] = {
        {"fee known", {"rod", "bait"}, kCartTxFee, {"200,000 Sat", "800 Sat", "226 Sat", "201,026 Sat"}},
        {"wallet syncing", {"rod"}, std::nullopt, {"100,000 Sat", "800 Sat", "-", "-"}},
        {"empty cart", {}, std::nullopt, {"0 Sat", "0 Sat", "0 Sat", "0 Sat"}},
    };
    showPage();
    // The cases build on each other's cart. The first click finds no rod and goes to M24; the
    // second and third find one and go to M25, so changing their order changes which call needs
    // the answer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The click adds the rod or takes it out; the answer is the case's cart.
        fake.push(cartCodes().contains("rod") ? "M25" : "M24", order(c.codes, c.txFee));
        clickCard(card("SHOP/EQUIPMENT", "rod"));
        QStringList shown;
        for (const char* name : {"orderTotalValue", "networkFeeValue", "txFeeValue", "amountToPayValue"})
            shown << totalsText(name);
        // Joined into one text so that a failure prints all four figures side by side, in the
        // order of the lines.
        EXPECT_EQ(shown.join(" | ").toStdString(), c.figures.join(" | ").toStdString());
    }
    // The shop's fee keeps its name; the payment's own is told apart, and
    // each says what it is.
    EXPECT_EQ(totalsText("networkFeeLabel"), "Network Fee");
    EXPECT_EQ(totalsText("txFeeLabel"), "Mining Fee");
    const auto tooltipOf = [&](const char* name) {
        QWidget* totals = list().footer(shop::kShopTab);
        QLabel* label = totals ? totals->findChild<QLabel*>(name) : nullptr;
        return label ? label->toolTip() : QString("<none>");
    };
    EXPECT_TRUE(tooltipOf("networkFeeLabel").contains("shop's fixed fee"));
    EXPECT_TRUE(tooltipOf("txFeeLabel").contains("Bitcoin Cash miners"));
}

TEST_F(ShopScreen, TheCartSurvivesAPagePushedOverTheScreen) {
    showPage();
    fake.push("M24", order({"rod"}));
    clickCard(card("SHOP/EQUIPMENT", "rod"));
    scrollToEnd();
    ASSERT_TRUE(list().content("STOCK"));
    QTest::mouseClick(list().content("STOCK")->findChild<MarketListItem*>("tile:STOCK"), Qt::LeftButton, {},
                      QPoint(40, 60));
    page->pageStack()->pop();
    QCoreApplication::processEvents();
    // Coming back by a pop keeps the same screen, so M23 is not called a second time. Showing the
    // page anew would open another cart, as one of the edge cases checks.
    EXPECT_EQ(callsOf("M23").size(), 1u);
    EXPECT_EQ(cartCodes(), QStringList{"rod"});
}

TEST_F(ShopScreen, TheShopListIsTheRegisteredShopPageList) {
    // The registry of later screens is emptied first, so the page has to bring up the shop list
    // without any entry there and without falling back to the placeholder.
    frontend::LaterScreens::instance().clear();
    page = new widgets::pages::Shop(store());
    EXPECT_TRUE(page->findChild<shop::ShopList*>("shopList"));
    EXPECT_FALSE(page->findChild<QWidget*>("placeholder"));
}

}  // namespace shop_list_test
}  // namespace
}  // namespace tlk::test
