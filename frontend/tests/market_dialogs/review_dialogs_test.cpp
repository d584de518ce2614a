// The listing and bid reviews: titles, figures in either unit, the
// description's markers and cut, the date line, and Confirm and Cancel with
// the review closed by its own handle.
#include "dialogs/dialog_fixture.h"

#include "global_state_container.h"
#include "models/providers/error_provider.h"
#include "models/providers/preferences.h"
#include "widgets/common_widgets/common_dialogs.h"
#include "widgets/common_widgets/wait_dialog.h"
#include "widgets/moduls/market/market_buy_dialog.h"
#include "widgets/moduls/market/market_sell_dialog.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <cstdlib>
#include <ctime>

namespace tlk::test {
namespace {
namespace review_dialogs_test {

using namespace std::chrono_literals;
using namespace widgets::common_widgets;
using namespace widgets::moduls::market;
namespace mv = models::backend::market_view_data;
namespace mi = models::backend::market_items;
namespace sm = models::backend::shop_market_items;
namespace ep = models::providers::error_provider;
using models::backend::token_sale_accept_tx::TokenSaleAcceptTx;

// The markers in the description are filled from the fields below: volume 2.5 and tier 3 give
// "Volume: 2.5 Tier: 3".
mv::MarketViewItem zander() {
    mv::MarketViewItem asset;
    asset.assetImgUrl = "assets/fishes/05-zander.png";
    asset.assetLabel = "Zander";
    asset.assetDescription = "A fine fish. #VOL# #tier#";
    asset.assetTier = 3;
    asset.volume = 2.5;
    return asset;
}

// The hash carries tags on purpose, so that a view which rendered them would show a different text
// from the one stored.
mi::MarketItems entry() {
    mi::MarketItems row;
    row.txHash = "ab12<b>cd</b>";
    row.txDate = 1725545100;  // 2024-09-05 14:05 UTC
    row.tokenQuantity = 3;
    return row;
}

// Sets just the two amounts the reviews show. The total is taken as given and is not worked out
// from the asking price and the quantity.
TokenSaleAcceptTx tx(std::int64_t asking, std::int64_t total) {
    TokenSaleAcceptTx t;
    t.askingPrice = asking;
    t.totalCostOfListing = total;
    return t;
}

// Collects figure0, figure1 and so on until a number is missing. The labels must therefore be
// numbered without a gap, or those after the gap are left out.
QStringList figures(OverlayDialog* dialog) {
    QStringList out;
    for (int i = 0;; ++i) {
        auto* label = dialog->findChild<QLabel*>(QString("figure%1").arg(i));
        if (!label) return out;
        out << label->text();
    }
}

class Reviews : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        // The date line shows local time, so the zone is fixed to make 14:05 hold on any machine.
        // The C library takes up the changed variable through tzset().
        setenv("TZ", "UTC", 1);
        tzset();
        prefs().setShowSatoshi(true);
        errors().set(ep::Error{});
        fake.setDefault("M54", R"({"errorDescription":"","Content":""})");
    }
    void TearDown() override {
        // One test switches to coins, and the preference is global, so it is set back before the
        // fixture goes down.
        prefs().setShowSatoshi(true);
        DialogFixture::TearDown();
    }
    void settle() { DialogFixture::settle(false); }
};

TEST_F(Reviews, TitlesFollowTheFlags) {
    // The flag sits in a different place in the two calls, second for the sell review and fourth
    // for the buy review, so the lambdas hide that behind one signature.
    const struct {
        std::function<OverlayDialog*(QWidget*)> open;
        const char* title;
    } cases[] = {
        {[](QWidget* w) { return showSellDialog(w, true, tx(1, 1), {.asset = zander(), .item = entry()}); }, "Draft"},
        {[](QWidget* w) { return showSellDialog(w, false, tx(1, 1), {.asset = zander(), .item = entry()}); },
         "Buy item?"},
        {[](QWidget* w) { return showBuyDialog(w, zander(), entry(), true, tx(1, 1)); }, "Buy faucet?"},
        {[](QWidget* w) { return showBuyDialog(w, zander(), entry(), false, tx(1, 1)); }, "Sell item?"},
    };
    for (const auto& c : cases) {
        OverlayDialog* dialog = c.open(window.get());
        EXPECT_EQ(dialog->panelGeometry(window->size()).size(), kReviewDialogSize);
        EXPECT_EQ(dialog->findChild<QLabel*>("title")->text(), c.title);
        dialog->close();
    }
}

TEST_F(Reviews, FiguresInEitherUnitWithANegativeEarn) {
    OverlayDialog* sell = showSellDialog(window.get(), false, tx(2500, 3046), {.asset = zander(), .item = entry()});
    EXPECT_EQ(figures(sell), (QStringList{"Qty: 3", "Price: 2,500 Sat", "Total: 3,046 Sat"}));
    OverlayDialog* buy = showBuyDialog(window.get(), zander(), entry(), false, tx(2500, 3046));
    // Earn is the offering less the fees: 2,500 - 3,046 = -546. The minus sign is kept and the
    // figure is not cut off at zero.
    EXPECT_EQ(figures(buy), (QStringList{"Qty: 3", "Offering: 2,500 Sat", "Fees: 3,046 Sat", "Earn: -546 Sat"}));
    prefs().setShowSatoshi(false);
    // The review is opened again after the preference changed. With fees of 1,000 the earn is
    // 2,500 - 1,000 = 1,500 satoshis, or 0.00001500 coins.
    buy = showBuyDialog(window.get(), zander(), entry(), false, tx(2500, 1000));
    EXPECT_EQ(figures(buy),
              (QStringList{"Qty: 3", "Offering: 0.00002500 B", "Fees: 0.00001000 B", "Earn: 0.00001500 B"}));
}

TEST_F(Reviews, DescriptionDateAndHashOfMarketAndDraftEntries) {
    OverlayDialog* market = showSellDialog(window.get(), false, tx(1, 1), {.asset = zander(), .item = entry()});
    EXPECT_EQ(market->findChild<QLabel*>("description")->text(), "A fine fish. Volume: 2.5 Tier: 3");
    EXPECT_EQ(market->findChild<QLabel*>("dateLine")->text(), "Listing placed at: 2024-09-05 14:05");
    auto* hash = market->findChild<QPlainTextEdit*>("txHash");
    ASSERT_TRUE(hash);
    // Read as plain text, the tags are still there, so the hash was not taken for rich text.
    EXPECT_EQ(hash->toPlainText(), "ab12<b>cd</b>");
    EXPECT_TRUE(hash->isReadOnly());
    EXPECT_EQ(market->findChild<QLabel*>("hashHeader")->text(), "Sell TX:");

    sm::ShopMarketItems draft;
    draft.assetLabel = "Golden draft";
    draft.assetDescription = "No markers here.";
    // A draft is handed over through marketAsset and marketItem, not asset and item. Name and
    // description come from the draft, the date from the entry.
    OverlayDialog* shop = showSellDialog(window.get(), true, tx(1, 1), {.marketAsset = draft, .marketItem = entry()});
    EXPECT_EQ(shop->findChild<QLabel*>("name")->text(), "Golden draft");
    EXPECT_EQ(shop->findChild<QLabel*>("description")->text(), "No markers here.");
    EXPECT_EQ(shop->findChild<QLabel*>("dateLine")->text(), "Listing placed at: 2024-09-05 14:05");

    QStringList twelve;
    // Twelve lines are more than the description has room for, which forces the cut.
    for (int i = 1; i <= 12; ++i) twelve << QString("Line %1").arg(i);
    mv::MarketViewItem long_ = zander();
    long_.assetDescription = twelve.join('\n').toStdString();
    OverlayDialog* cut = showBuyDialog(window.get(), long_, entry(), false, tx(1, 1));
    const QString shown = cut->findChild<QLabel*>("description")->text();
    EXPECT_TRUE(shown.startsWith("Line 1\n")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains("Line 9"));
}

TEST_F(Reviews, ConfirmSendsAndClosesWithAnEmptyText) {
    OverlayDialog* dialog = showSellDialog(window.get(), false, tx(1, 1), {.asset = zander(), .item = entry()});
    QSignalSpy closed(dialog, &OverlayDialog::closed);
    dialog->findChild<QPushButton*>("confirmButton")->click();
    // A pop-up the poll asks for while the order is sent waits for the
    // review to close, and then stays.
    EXPECT_EQ(showAchievementDialog("Level up!", "Tier 3", "assets/achievement/36-level-up.png"), nullptr);
    settle();
    ASSERT_EQ(closed.size(), 1);
    // Success gives a valid variant with an empty text. Comparing with QVariant(QString("")) keeps
    // it apart from the invalid one that Cancel and a failure give.
    EXPECT_EQ(closed.front().front(), QVariant(QString("")));
    int sent = 0;
    // The comparison adds 1 for an M54 and 0 for anything else, so other recorded calls do not
    // disturb the count.
    for (const FakeCall& c : fake.calls()) sent += c.name == "M54";
    EXPECT_EQ(sent, 1);
    // processEvents() alone does not carry out deferred deletions, so they are delivered by hand.
    // A review that is closed but not yet deleted is then out of the way before the dialogs are
    // counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    ASSERT_EQ(openDialogs().size(), 1);
    EXPECT_EQ(openDialogs().front()->objectName(), "achievementDialog");
}

TEST_F(Reviews, CancelSendsNothingAndAFailureClosesTheReviewBeforeRaising) {
    OverlayDialog* dialog = showBuyDialog(window.get(), zander(), entry(), false, tx(1, 1));
    QSignalSpy cancelled(dialog, &OverlayDialog::closed);
    dialog->findChild<QPushButton*>("cancelButton")->click();
    ASSERT_EQ(cancelled.size(), 1);
    // Here Cancel gives an invalid variant, unlike the price dialogs, whose Cancel gives a list.
    EXPECT_FALSE(cancelled.front().front().isValid());
    EXPECT_TRUE(fake.calls().empty());

    fake.push("M54", R"({"errorDescription":"Failed to confirm listing or bidding due to: no coins.","Content":""})");
    dialog = showBuyDialog(window.get(), zander(), entry(), true, tx(1, 1));
    QSignalSpy failed(dialog, &OverlayDialog::closed);
    bool closedBeforeRaise = false;
    // The lambda runs at the moment the error changes and notes whether the review had already
    // sent its closed signal. Looking after settle() would show that both happened, but not in
    // which order.
    QObject::connect(&errors(), &frontend::ObservableBase::changed, window.get(),
                     [&] { closedBeforeRaise = failed.size() == 1; });
    dialog->findChild<QPushButton*>("confirmButton")->click();
    settle();
    ASSERT_EQ(failed.size(), 1);
    // A failure closes the review like Cancel does, so a caller cannot take it for the empty text
    // of a success.
    EXPECT_FALSE(failed.front().front().isValid());
    EXPECT_TRUE(closedBeforeRaise);
    EXPECT_EQ(errors().value().errorDescription, "Failed to confirm listing or bidding due to: no coins.");
}

}  // namespace review_dialogs_test
}  // namespace
}  // namespace tlk::test
