// The flows after the price dialogs: preparation on the GUI thread, sending
// in a worker behind the wait dialog, the success dialog, the market
// detail's delayed reload, the inventory's sound, and every failure raised
// as its text with nothing reported as success.
#include "dialogs/dialog_fixture.h"

#include "app/envelope.h"
#include "global_state_container.h"
#include "models/providers/error_provider.h"
#include "notification_audio.h"
#include "widgets/common_widgets/wait_dialog.h"
#include "widgets/moduls/market/price_orders.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QThreadPool>

#include <functional>
#include <thread>

namespace tlk::test {
namespace {
namespace price_orders_test {

using namespace std::chrono_literals;
using namespace widgets::common_widgets;
using namespace widgets::moduls::market;
namespace ep = models::providers::error_provider;

// Content is a string that itself holds JSON, here an empty object, so it is quoted inside the
// envelope.
const std::string kOk = R"({"errorDescription":"","Content":"{}"})";

// The text is pasted into the JSON without escaping, so it must not contain quotes, backslashes or
// line breaks.
std::string refusal(const std::string& text) { return R"({"errorDescription":")" + text + R"(","Content":""})"; }

class PriceOrders : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        // A stale error from another test must not pass for this one's.
        errors().set(ep::Error{});
        for (const char* name : {"M48", "M50", "M54", "M44", "M99", "M101"}) fake.setDefault(name, kOk);
        // M44 answers with a bare list and not with an envelope. The loop above has just given it
        // the envelope, so this line has to come after it.
        fake.setDefault("M44", "[]");
    }

    // Lets the worker answer and the wait dialog's minimum time pass.
    void settle() { DialogFixture::settle(false); }

    // Keeps the names in recorded order. Comparing the whole list also catches a call too many or
    // one in the wrong place, which a search for a single name would miss.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const FakeCall& c : fake.calls()) out.push_back(c.name);
        return out;
    }

    // Null means that no such dialog is open. The failure tests rely on that answer as much as the
    // others rely on the dialog.
    OverlayDialog* infoDialog() {
        for (OverlayDialog* d : openDialogs())
            if (d->objectName() == "infoDialog") return d;
        return nullptr;
    }

    // Has the shape the price dialogs give on Confirm: the word, then the quantity 3, then the
    // price 2500.
    const QStringList success{"success", "3", "2500"};

    // Watches the window for new children and notes the number of M99 calls at that moment. Each
    // new child overwrites the count, so the value left at the end belongs to the last one added,
    // after the wait dialog has come and gone.
    struct SoundsAtOpening : QObject {
        explicit SoundsAtOpening(PriceOrders& test) : test(test) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::ChildAdded) sounds = test.callsOf("M99").size();
            // False lets the event go on to the window; the filter just looks.
            return false;
        }
        PriceOrders& test;
        std::size_t sounds = 0;
    };
};

// Recorded arguments are optionals, so that a null can be told from an empty string. Building the
// same type here lets a test compare the whole list at once.
std::vector<std::optional<std::string>> args(std::initializer_list<const char*> list) {
    std::vector<std::optional<std::string>> out;
    for (const char* a : list) out.emplace_back(a);
    return out;
}

TEST_F(PriceOrders, MarketDetailListingPreparesSendsAndReloadsASecondAfterTheDialogCloses) {
    submitFromMarketDetail(window.get(), PriceOrder::Listing, success, "AL", "pike", "AL");
    const auto m48 = callsOf("M48");
    ASSERT_EQ(m48.size(), 1u);
    EXPECT_EQ(m48[0].args, args({"AL", "pike", "3", "2500"}));
    EXPECT_EQ(m48[0].thread, threadName()) << "M48 runs on the GUI thread";
    // The submit call has returned and the wait dialog is up, so the sending has been handed on
    // and does not hold the GUI thread.
    EXPECT_TRUE(WaitDialog::isShowing());
    settle();
    const auto m54 = callsOf("M54");
    ASSERT_EQ(m54.size(), 1u);
    EXPECT_NE(m54[0].thread, threadName());
    OverlayDialog* info = infoDialog();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->findChild<QLabel*>("header")->text(), "Listing created successfully");
    EXPECT_EQ(raised(), "");

    // Far more than the reload delay passes with the dialog still open, which shows that the delay
    // does not start at the sending.
    scheduler.advance(5s);
    EXPECT_TRUE(callsOf("M44").empty()) << "no reload while the dialog is open";
    info->findChild<QPushButton*>("closeButton")->click();
    // The delay runs from the click: at 900 ms nothing has been called, and the next 100 ms
    // complete the second.
    scheduler.advance(900ms);
    EXPECT_TRUE(callsOf("M44").empty());
    scheduler.advance(100ms);
    const auto m44 = callsOf("M44");
    ASSERT_EQ(m44.size(), 1u);
    EXPECT_EQ(m44[0].args, args({"AL", "pike"}));
}

TEST_F(PriceOrders, MarketDetailBidUsesTheBidExportAndItsHeader) {
    submitFromMarketDetail(window.get(), PriceOrder::Bid, success, "AL", "pike", "AL");
    settle();
    // No M44 is expected here, because the success dialog is still open and the reload waits for
    // its closing.
    EXPECT_EQ(names(), (std::vector<std::string>{"M50", "M54"}));
    ASSERT_TRUE(infoDialog());
    EXPECT_EQ(infoDialog()->findChild<QLabel*>("header")->text(), "Listing for offer created successfully");
}

TEST_F(PriceOrders, FailuresAreRaisedAndNothingFollowsThem) {
    // The fallback is plain text without an envelope, yet it has to be raised as a failure when
    // the sending returns it.
    const std::string fallback(app::kFallbackText);
    // "failing" names the call that gets "answer" in place of success, and "calls" is the full
    // sequence expected. It ends at the failing call, so anything sent after a failure breaks the
    // comparison.
    struct Case {
        const char* name;
        const char* failing;
        std::string answer;
        QString raised;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases{
        {"preparation refused", "M48", refusal("Enter a price"), "Enter a price", {"M48"}},
        {"preparation unreadable", "M48", "garbage", "garbage", {"M48"}},
        {"sending refused", "M54", refusal("broadcast failed"), "broadcast failed", {"M48", "M54"}},
        {"sending fallback text", "M54", fallback, QString::fromStdString(fallback), {"M48", "M54"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The calls of the case before must be gone, as names() is compared whole. The assets and
        // default answers are then set up again.
        fake.reset();
        fake.serveAssets();
        for (const char* name : {"M48", "M54"}) fake.setDefault(name, kOk);
        // The pushed answer is served ahead of the default for that name, so just this one call
        // fails.
        fake.push(c.failing, c.answer);
        errors().set(ep::Error{});
        submitFromMarketDetail(window.get(), PriceOrder::Listing, {"success", "1", ""}, "AL", "pike", "AL");
        // A failed M48 ends the flow before the wait dialog opens. When M54 is the one to fail,
        // the preparation has succeeded and the wait is showing at this point.
        EXPECT_EQ(WaitDialog::isShowing(), std::string(c.failing) != "M48") << "no wait after a failed preparation";
        settle();
        // Goes well past the one-second reload delay, so that a reload planned in spite of the
        // failure would show up in names().
        scheduler.advance(5s);
        EXPECT_EQ(names(), c.calls);
        EXPECT_EQ(raised(), c.raised);
        EXPECT_FALSE(infoDialog());
    }
    EXPECT_EQ(callsOf("M48").back().args, args({"AL", "pike", "1", ""})) << "an empty price goes as it is";
}

TEST_F(PriceOrders, CancelOrAClickBesideCallsNothing) {
    // A click beside the panel gives an invalid variant, and that reads as an empty string list,
    // hence the second result.
    for (const QStringList& result : {QStringList{"cancel"}, QStringList{}}) {
        submitFromMarketDetail(window.get(), PriceOrder::Listing, result, "AL", "pike", "AL");
        submitFromInventory(window.get(), PriceOrder::Bid, result, "AL", "pike");
    }
    // Gives a wrongly started worker the time to make its call before the list is checked.
    settle();
    EXPECT_TRUE(fake.calls().empty());
}

TEST_F(PriceOrders, InventoryFlowsPlayTheMarketSoundAroundTheDialogAndReloadNothing) {
    // The prefix is put in front of the file name in the argument of M99, checked below.
    frontend::NotificationAudio::instance().setPrefix("audio/");
    for (PriceOrder order : {PriceOrder::Listing, PriceOrder::Bid}) {
        SCOPED_TRACE(order == PriceOrder::Listing ? "listing" : "bid");
        fake.reset();
        fake.serveAssets();
        for (const char* name : {"M48", "M50", "M54", "M99", "M101"}) fake.setDefault(name, kOk);
        // How many sounds had gone out when the last dialog opened.
        SoundsAtOpening watch(*this);
        // Installed before the submit, since the dialogs are added to the window during the flow.
        window->installEventFilter(&watch);
        submitFromInventory(window.get(), order, success, "SF", "pike");
        settle();
        const auto prepared = callsOf(order == PriceOrder::Listing ? "M48" : "M50");
        ASSERT_EQ(prepared.size(), 1u);
        EXPECT_EQ(prepared[0].args, args({"SF", "pike", "3", "2500"}));
        const auto sound = callsOf("M99");
        ASSERT_EQ(sound.size(), 1u);
        EXPECT_EQ(sound[0].args, args({"audio/market_sucess.mp3"}));
        // The two orders differ in sequence. For a listing the dialog comes first, so no sound has
        // been counted; for a bid the sound comes first and the count is 1.
        EXPECT_EQ(watch.sounds, order == PriceOrder::Listing ? 0u : 1u) << "a listing's dialog opens first";
        ASSERT_TRUE(infoDialog());
        EXPECT_EQ(infoDialog()->findChild<QLabel*>("header")->text(),
                  order == PriceOrder::Listing ? "Listing created successfully"
                                               : "Listing for offer created successfully");
        window->removeEventFilter(&watch);
        infoDialog()->close();
        // The market detail would have reloaded one second after the closing; the inventory flow
        // makes no such call in five.
        scheduler.advance(5s);
        EXPECT_TRUE(callsOf("M44").empty());
    }
}

}  // namespace price_orders_test
}  // namespace
}  // namespace tlk::test
