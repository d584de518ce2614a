// The checkout of the shop screen: the notice for an empty cart, the order
// dialog (No, a click beside it, Yes), the payment in a worker behind the
// wait dialog, the new order, the sound and the outcome, with the exports'
// order and threads from the fake's call log.
#include "shop_list/shop_list_fixture.h"

#include "models/providers/game_data_provider.h"
#include "widgets/common_widgets/common_dialogs.h"

#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>

#include <algorithm>

namespace tlk::test {
namespace {
namespace order_dialog_test {

using widgets::common_widgets::OverlayDialog;

// Drives the checkout with clicks on the real shop page and judges it by the dialogs, the cart and
// the fake backend's call log. Answers are scripted before the click that needs them: M23 opens an
// order once when the page is shown and again after a payment, M26 pays, M101 and M99 belong to
// the sound, and M21 reloads the view. Tests settle() after a Yes before they look at the outcome,
// because the payment runs in a worker. The order lines are tested as a plain function, and the
// last test opens the order dialog without a page.
const char* kPaymentFailed = "Failed during order confirmation due to: not enough funds.";

class Checkout : public ShopListFixture {
protected:
    void SetUp() override {
        ShopListFixture::SetUp();
        // Pins the volume, as the confirmation tests look for the sound's calls.
        prefs().setVolume(0.8);
    }

    // A screen whose cart holds the rod.
    void showWithRod() {
        // A pushed answer is used once and goes before the default. The page's first M23 therefore
        // gets the rod, and the one after a payment gets the fixture's empty order.
        fake.push("M23", order({"rod"}));
        showPage();
        ASSERT_EQ(cartCodes(), QStringList{"rod"});
    }
    // The assertion inside returns from this helper alone; the calling test runs on, so callers
    // check the dialog they expect.
    void clickCheckout() {
        QWidget* button = list().footer(shop::kShopTab)->findChild<QWidget*>("checkoutButton");
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
        // Lets queued work run, so that the dialog is there when the caller looks for it.
        QCoreApplication::processEvents();
    }
    static void click(OverlayDialog* dialog, const char* button) {
        ASSERT_TRUE(dialog);
        dialog->findChild<QPushButton*>(button)->click();
        QCoreApplication::processEvents();
    }
    // Position of the first call of that name at or after from, or the log's length when there is
    // none. A search starting at the length gives the length again, so in a chain of searches one
    // missing step shows in the last result.
    std::size_t indexOf(const std::string& name, std::size_t from = 0) const {
        const auto order = exportOrder();
        auto it = std::find(order.begin() + static_cast<std::ptrdiff_t>(from), order.end(), name);
        return static_cast<std::size_t>(it - order.begin());
    }
};

TEST_F(Checkout, AnEmptyCartGetsANoticeAndNoOrderDialog) {
    showPage();
    clickCheckout();
    OverlayDialog* notice = dialogNamed("infoDialog");
    ASSERT_TRUE(notice);
    EXPECT_EQ(dialogText(notice, "header"), "No items selected");
    EXPECT_EQ(dialogText(notice, "body"), "You haven't selected any items for purchasing.");
    EXPECT_FALSE(dialogNamed("orderDialog"));
    EXPECT_TRUE(callsOf("M26").empty());
}

// Before the wallet's sync its balance is not known: the checkout says so,
// asks the backend nothing and keeps the cart. A chain no peer of which can
// be reached (the backend's reason says so) is said as the top bar says it,
// not as "syncing". A synced wallet pays.
TEST_F(Checkout, AWalletStillSyncingKeepsTheCartAndSaysSo) {
    namespace gd = models::providers::game_data_provider;
    // The provider lives in the shared store, which is why the test puts an empty content back at
    // its end.
    auto& snapshot = store().read(gd::gameDataProvider);
    const auto walletSays = [&](const char* status, std::int64_t chainPeers, const char* reason = "") {
        models::backend::a_loop::ALoopContent content;
        auto& wallet = content.wallet.emplace();
        wallet.walletStatus = status;
        // Stays at this value even for the ready wallet at the end, which shows that the chain's
        // status alone does not hold back the order dialog.
        wallet.chainStatus = "SYNCING";
        wallet.noOfChainPeers = chainPeers;
        wallet.syncReason = reason;
        snapshot.set(std::make_shared<const models::backend::a_loop::ALoopContent>(std::move(content)));
    };
    showWithRod();
    const auto cart = screen().cartDataProvider.value();
    const QString syncing = "Your wallet is syncing!\nPlease wait for wallet to synchronize with BCH chain.";
    const QString unreachable = "No Bitcoin Cash peers reachable yet";
    // The third and fourth cases differ only in the reason: zero peers without a reason still
    // reads as syncing, and it takes the backend's text to get the other notice.
    const struct {
        const char* status;
        std::int64_t chainPeers;
        const char* reason;
        QString body;
    } cases[] = {{"WAITING FOR FULL SYNC", 3, "", syncing},
                 {"READY, RESCAN IN PROGRESS", 1, "", syncing},
                 {"WAITING FOR FULL SYNC", 0, "", syncing},
                 {"WAITING FOR FULL SYNC", 0, "no chain peers reachable", unreachable},
                 {"WAITING FOR FULL SYNC", 0, "every configured chain peer is banned", unreachable}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " with chain peers " + std::to_string(c.chainPeers) + " " + c.reason);
        walletSays(c.status, c.chainPeers, c.reason);
        clickCheckout();
        OverlayDialog* notice = dialogNamed("syncingNotice");
        ASSERT_TRUE(notice);
        EXPECT_EQ(dialogText(notice, "header"), "Wallet status");
        EXPECT_EQ(dialogText(notice, "body"), c.body);
        EXPECT_FALSE(dialogNamed("orderDialog"));
        // Closed in every round, or the next lookup by name could find this round's notice.
        notice->close();
        QCoreApplication::processEvents();
        EXPECT_EQ(screen().cartDataProvider.value(), cart);
        EXPECT_EQ(cartCodes(), QStringList{"rod"});
        // The comparison yields the expected count: 1 for M23, the call made when the page was
        // shown, and 0 for M26. The std::string makes it compare text, not addresses.
        for (const char* name : {"M26", "M23"}) EXPECT_EQ(callsOf(name).size(), std::size_t(name == std::string("M23")));
    }
    walletSays("READY TO BROADCAST", 3);
    clickCheckout();
    EXPECT_TRUE(dialogNamed("orderDialog"));
    snapshot.set(std::make_shared<const models::backend::a_loop::ALoopContent>());
}

// Lines by the shop's labels (the code when the view has none), at most
// five places, the last counting what does not fit.
TEST(OrderLines, NameWhatIsBoughtInFivePlacesAtMost) {
    namespace sc = models::backend::shop_cart_data;
    const auto shop = models::backend::shop_content_data::shopContentFromJson(
        shopView(std::vector<ShopEntry>{{"rod", "EQUIPMENT", 1, true, 0, 1000, "Titanium rod"}}, std::nullopt));
    ASSERT_TRUE(shop);
    // Makes a cart of the given length with the rod first and bait after it. The order's Content
    // is itself JSON in a string, so the envelope is parsed first and the cart from the text
    // inside.
    const auto cartOf = [](int lines) {
        std::vector<std::string> codes(lines, "bait");
        if (!codes.empty()) codes.front() = "rod";
        return sc::shopCartFromJson(nlohmann::json::parse(order(codes))["Content"].get<std::string>()).value();
    };
    EXPECT_EQ(shop::orderLines(cartOf(2), &*shop), (QStringList{"Titanium rod \u00d7 1", "bait \u00d7 1"}));
    // Exactly five lines fit without a closing count; with no view at all the codes must serve.
    EXPECT_EQ(shop::orderLines(cartOf(5), nullptr).size(), 5);
    // Seven lines give four names and a last place for the other 7 - 4 = 3.
    const QStringList many = shop::orderLines(cartOf(7), &*shop);
    ASSERT_EQ(many.size(), 5);
    EXPECT_EQ(many.last(), "and 3 more");
    EXPECT_TRUE(shop::orderLines(cartOf(0), &*shop).isEmpty());
}

TEST_F(Checkout, NoAndAClickBesideLeaveTheCartAndPlayNothing) {
    showWithRod();
    // Kept to compare with the provider's value after the No.
    const auto cart = screen().cartDataProvider.value();
    // Only what the checkout calls from here on.
    fake.reset();
    fake.serveAssets();
    clickCheckout();
    OverlayDialog* dialog = dialogNamed("orderDialog");
    ASSERT_TRUE(dialog);
    // The question names what is bought, one line per order line.
    EXPECT_EQ(dialog->panel()->size(), QSize(400, 200 + 24));
    EXPECT_EQ(dialogText(dialog, "question"), "Buy selected items?");
    EXPECT_EQ(dialogText(dialog, "orderItems"), QString("Label rod \u00d7 1"));
    // A point near the corner, off the panel. Neither this click nor Escape may close the
    // question: the same dialog object must still be open afterwards.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClick(dialog, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogNamed("orderDialog"), dialog);
    click(dialog, "noButton");
    EXPECT_FALSE(dialogNamed("orderDialog"));
    EXPECT_EQ(screen().cartDataProvider.value(), cart);
    EXPECT_EQ(cartCodes(), QStringList{"rod"});
    // No payment, new order, sound or reload may follow a No.
    for (const char* name : {"M26", "M23", "M99", "M101", "M21"}) EXPECT_TRUE(callsOf(name).empty()) << name;
}

TEST_F(Checkout, EveryConfirmationSoundsEmptiesTheCartAndShowsItsOutcome) {
    struct Case {
        const char* name;
        std::string payment;  // M26's answer
        QString error;        // "" for a paid order
    };
    // The last answer cannot be parsed as an envelope, so its whole text is expected as the error.
    const std::vector<Case> cases{
        {"paid", R"({"errorId":0,"errorDescription":"","Content":""})", ""},
        {"refused", failure(19, kPaymentFailed), kPaymentFailed},
        {"an answer that is no envelope", "worker crashed", "worker crashed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counts and positions below read the whole log, so each case starts with an empty one
        // and scripts its answers again.
        fake.reset();
        fake.serveAssets();
        fake.setDefault("M23", order({}));
        fake.setDefault("M21", shopView(coinItems(), oreItems()));
        for (const char* name : {"M99", "M101"}) fake.setDefault(name, "OK");
        // Clears the error of the case before, or raised() could report the wrong one.
        store().read(ep::errorProvider).set({});
        showWithRod();
        fake.push("M26", c.payment);
        clickCheckout();
        click(dialogNamed("orderDialog"), "yesButton");
        settle();

        EXPECT_FALSE(dialogNamed("orderDialog"));
        const auto paid = callsOf("M26");
        ASSERT_EQ(paid.size(), 1u);
        EXPECT_NE(paid[0].thread, threadName()) << "the payment runs in a worker";
        const auto opened = callsOf("M23");
        // The first is the page's own order, the second the one opened after the payment; that one
        // must come from the test's own thread, unlike M26.
        ASSERT_EQ(opened.size(), 2u);
        EXPECT_EQ(opened[1].thread, threadName());
        // Payment, then the new order, then the sound.
        const std::size_t payment = indexOf("M26");
        // Searching from the payment on skips the page's first M23. A log of M23, M26, M23, M101,
        // M99 gives 1, 2, 3 and 4 for the four positions.
        const std::size_t newOrder = indexOf("M23", payment);
        const std::size_t volume = indexOf("M101", newOrder);
        const std::size_t sound = indexOf("M99", volume);
        // Enough for the whole chain, since a missing step would push this position to the log's
        // length.
        EXPECT_LT(sound, exportOrder().size());
        ASSERT_EQ(callsOf("M99").size(), 1u);
        EXPECT_EQ(callsOf("M99")[0].args, args({"audio/shop_payment.mp3"}));
        // Holds for the refused payments too: the cart is replaced whatever the payment answered.
        EXPECT_TRUE(cartCodes().isEmpty());
        EXPECT_EQ(totalsText("amountToPayValue"), "0 Sat");

        OverlayDialog* notice = dialogNamed("infoDialog");
        if (c.error.isEmpty()) {
            ASSERT_TRUE(notice);
            EXPECT_EQ(dialogText(notice, "header"), "Your order has been created.");
            EXPECT_EQ(dialogText(notice, "body"),
                      "Your items will show up in the inventory after the transactions is completed!");
            EXPECT_TRUE(raised().isEmpty());
            EXPECT_TRUE(callsOf("M21").empty()) << "the view reloads only after the notice";
            // Closing the notice is what triggers the reload, so M21 is counted on both sides of
            // this click.
            click(notice, "closeButton");
            EXPECT_EQ(callsOf("M21").size(), 1u);
        } else {
            // A failed payment goes to the error provider alone, with neither a notice nor a
            // reload.
            EXPECT_FALSE(notice);
            EXPECT_EQ(raised(), c.error);
            EXPECT_TRUE(callsOf("M21").empty());
        }
        // Lets work started by closing the notice finish before the next case resets the fake.
        settle();
    }
}

TEST_F(Checkout, ANewOrderThatCannotBeOpenedAfterPayingIsAnEmptyCart) {
    showWithRod();
    fake.push("M26", R"({"errorId":0,"errorDescription":"","Content":""})");
    // Showing the page has already used up the rod's answer, so this failure meets the M23 that
    // follows the payment.
    fake.push("M23", failure(14, "Failed during new order creation due to: the current player is nil."));
    clickCheckout();
    click(dialogNamed("orderDialog"), "yesButton");
    settle();
    EXPECT_TRUE(cartCodes().isEmpty());
    EXPECT_EQ(totalsText("orderTotalValue"), "0 Sat");
    EXPECT_EQ(raised(), "Failed during new order creation due to: the current player is nil.");
    EXPECT_EQ(callsOf("M99").size(), 1u);
    // The payment went through, so its notice appears although an error is raised as well.
    EXPECT_TRUE(dialogNamed("infoDialog"));
}

// Calls showOrderDialog directly and collects its answers. No page exists here, so the fixture's
// helpers that go through screen() must not be used.
TEST_F(Checkout, TheOrderDialogClosesItselfAndAnswersItsResult) {
    auto cart = std::make_shared<shop::ShopCart>();
    // Builds the list with one default line; the 1 is a length, not a value.
    cart->items.emplace(1);
    std::vector<shop::OrderResult> results;
    auto record = [&results](const shop::OrderResult& r) { results.push_back(r); };

    OverlayDialog* first = shop::showOrderDialog(window.get(), cart, record);
    click(first, "noButton");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, "cancel");
    // Compares pointers: a No hands back the very cart it was given, while a Yes below must bring
    // a different one.
    EXPECT_EQ(results[0].cart, cart);
    EXPECT_FALSE(results[0].errorId);

    fake.push("M26", failure(19, kPaymentFailed));
    fake.push("M23", order({}));
    // Holds the payment back, so the second click and the other dialog arrive while it is still
    // running.
    fake.delay("M26", 50);
    // The dialog may be deleted while the test settles; the QPointer then turns null, which the
    // check below accepts as closed.
    QPointer<OverlayDialog> second = shop::showOrderDialog(window.get(), cart, record);
    click(second, "yesButton");
    // A second Yes before the wait dialog covers the buttons pays nothing more.
    second->findChild<QPushButton*>("yesButton")->click();
    // A dialog that opens meanwhile stays when the order dialog closes.
    OverlayDialog* other = widgets::common_widgets::showInfoDialog(window.get(), "Meanwhile", "stays");
    settle();
    ASSERT_EQ(results.size(), 2u);
    // Tells that the order was confirmed, not that it was paid: the refused payment shows in
    // errorId and errorDescription.
    EXPECT_EQ(results[1].status, "success");
    ASSERT_TRUE(results[1].cart);
    EXPECT_NE(results[1].cart, cart);
    EXPECT_TRUE(results[1].cart->items && results[1].cart->items->empty());
    EXPECT_EQ(results[1].errorId, 19);
    EXPECT_EQ(results[1].errorDescription, kPaymentFailed);
    EXPECT_TRUE(!second || second->isClosing());
    EXPECT_FALSE(other->isClosing());
    EXPECT_TRUE(openDialogs().contains(other));
    EXPECT_EQ(callsOf("M26").size(), 1u);
}

}  // namespace order_dialog_test
}  // namespace
}  // namespace tlk::test
