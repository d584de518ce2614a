// The coin payment dialog (exact amounts in both units, the fraction
// buttons, Confirm's guards) and the coin and token transfer flows as the
// wallet screen's buttons call them: exports, arguments, threads, and the
// dialogs on the host's stack.
#include "dialogs/dialog_fixture.h"

#include "global_state_container.h"
#include "models/providers/error_provider.h"
#include "models/providers/game_data_provider.h"
#include "models/providers/preferences.h"
#include "widgets/common_widgets/filtered_line_edit.h"
#include "widgets/common_widgets/quantity_picker.h"
#include "widgets/common_widgets/wait_dialog.h"
#include "widgets/moduls/wallet/token_option_list_item.h"
#include "widgets/moduls/wallet/wallet_payment_dialog.h"
#include "widgets/moduls/wallet/wallet_token_transfer_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QThreadPool>

#include <chrono>
#include <functional>
#include <thread>

namespace tlk::test {
namespace {

using namespace widgets::moduls::wallet;
using widgets::common_widgets::OverlayDialog;
namespace ep = models::providers::error_provider;

// Content is itself a string that holds JSON, here an empty object, inside the outer answer.
const std::string kOk = R"({"errorID":0,"errorDescription":"","Content":"{}"})";
const std::string kDust =
    R"({"errorID":30,"errorDescription":"The amount to send is below dust amount, cannot continue.","Content":""})";
// Token ids are 64 characters long; the repeated letter makes this one easy to tell from the
// second token's.
const std::string kReef = std::string(64, 'a');
// Two holdings in a fixed order: card 0 has 7 tokens to send, card 1 has none. chooseCard relies
// on this order.
const std::string kBalances = R"([{"name":"Reef coin","tokenId":")" + kReef +
                              R"(","ticker":"REEF","imageUrl":"assets/icons/bitcoin-cash.png","balance":7,"decimals":0},)"
                              R"({"name":"Empty shell","tokenId":")" +
                              std::string(64, 'b') +
                              R"(","ticker":"SHELL","imageUrl":"","balance":0,"decimals":0}])";

class WalletDialogsTest : public DialogFixture {
protected:
    // The error, the balance and the unit live in shared state, so each test sets them anew after
    // the base fixture is up. The balance of 10,001 is odd and not divisible by four, which makes
    // the fraction buttons round.
    void SetUp() override {
        DialogFixture::SetUp();
        errors().set(ep::Error{});
        setBalance(10'001);
        prefs().setShowSatoshi(true);
        fake.setDefault("M6", kOk);
        fake.setDefault("M7", kOk);
        fake.setDefault("M10", kBalances);
    }
    void TearDown() override {
        // Some tests switch the unit to coins; the next test must not inherit that.
        prefs().setShowSatoshi(true);
        DialogFixture::TearDown();
    }

    // Publishes a whole new snapshot instead of changing the old one, so the provider's listeners
    // are told. Both fields are filled from the same number: 10,001 satoshis give a balance of
    // 0.00010001.
    static void setBalance(std::int64_t satoshis) {
        auto snapshot = std::make_shared<models::backend::a_loop::ALoopContent>();
        snapshot->wallet.emplace();
        snapshot->wallet->balanceInSatoshi = satoshis;
        snapshot->wallet->balance = static_cast<double>(satoshis) / 1e8;
        read(models::providers::game_data_provider::gameDataProvider).set(snapshot);
    }

    static QString label(OverlayDialog* d, const char* name) { return d->findChild<QLabel*>(name)->text(); }
    static void click(OverlayDialog* d, const char* name) { d->findChild<QPushButton*>(name)->click(); }
    // Replaces the text by key presses, not by setText, so the field's input filter acts as it
    // does for a user. With an empty `text` the Backspace alone leaves the field cleared.
    static void type(OverlayDialog* d, const char* field, const QString& text) {
        auto* edit = d->findChild<QLineEdit*>(field);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    // Reads the amount that the panel holds, not the text shown. The cast is unchecked, so `d`
    // must be the payment dialog.
    static std::int64_t amount(OverlayDialog* d) {
        return static_cast<WalletPaymentPanel*>(d->panel())->selectedAmountProvider.value();
    }
    // Empty when no info dialog is open, so a comparison with a title fails instead of crashing.
    QString infoHeader() {
        OverlayDialog* info = dialogNamed("infoDialog");
        return info ? label(info, "header") : QString();
    }

    // The token flow up to the transfer dialog of the first token.
    OverlayDialog* openReefTransfer() {
        // The flow fetches the balances (M10) and opens the options dialog before it returns, so a
        // card can be chosen at once.
        startTokenTransfer(window.get(), selected);
        return chooseCard(0);
    }
    // Clicks the card at `index` and returns the transfer dialog that this opens. The result is
    // null when there is no options dialog or the click opened nothing, so callers assert on it.
    OverlayDialog* chooseCard(int index) {
        OverlayDialog* options = dialogNamed("tokenOptionsDialog");
        if (!options) return nullptr;
        QCoreApplication::processEvents();  // lays the grid out
        // A real mouse click needs a card with its final geometry, hence the event processing
        // before it. `at` requires that the index exists.
        QTest::mouseClick(options->findChildren<TokenOptionListItem*>().at(index), Qt::LeftButton);
        return dialogNamed("tokenTransferDialog");
    }

    frontend::Observable<QString> selected;
};

// A text that cannot be read exactly counts as zero, never as a rounded or cut amount. Nine
// decimals give 0 because a satoshi is the eighth, while "1." and ".5" are accepted. The largest
// readable value is 9,223,372,036,854,775,807, the top of a signed 64-bit integer; one satoshi
// more gives 0 instead of wrapping round.
TEST(WalletAmounts, TextsReadExactlyOrAsZero) {
    const struct {
        const char* text;
        bool coins;
        std::int64_t satoshis;
    } cases[] = {
        {"0.29", true, 29'000'000},
        {"1.23456789", true, 123'456'789},
        {"1.234567891", true, 0},
        {".", true, 0},
        {"1.", true, 100'000'000},
        {".5", true, 50'000'000},
        {"00.10", true, 10'000'000},
        {"1.2.3", true, 0},
        {"", true, 0},
        {"92233720368.54775807", true, 9'223'372'036'854'775'807},
        {"92233720368.54775808", true, 0},
        {"92233720369", true, 0},
        {"9223372036854775807", false, 9'223'372'036'854'775'807},
        {"9223372036854775808", false, 0},
        {"007", false, 7},
        {"", false, 0},
    };
    // The flag picks the parser, so the same digits can be tried as coins or as satoshis.
    for (const auto& c : cases)
        EXPECT_EQ(c.coins ? coinAmount(c.text) : satoshiAmount(c.text), c.satoshis) << c.text << " " << c.coins;
}

// The coin text drops trailing zeros and never turns to exponents: 2,500 satoshis are "0.000025".
TEST(WalletAmounts, CoinTextsAndFractionsAreExact) {
    EXPECT_EQ(coinText(625'000), "0.00625");
    EXPECT_EQ(coinText(2'500), "0.000025");
    EXPECT_EQ(coinText(92'595'000), "0.92595");
    EXPECT_EQ(coinText(100'000'000), "1");
    EXPECT_EQ(coinText(9'223'372'036'854'775'807), "92233720368.54775807");
    EXPECT_EQ(coinText(0), "0");
    // Writing an amount and reading it back must give the same number, since the buttons fill the
    // field that is then read.
    for (std::int64_t satoshis : {1, 29'000'000, 123'456'789})
        EXPECT_EQ(coinAmount(coinText(satoshis)), satoshis);
    // Quarters round to the nearest satoshi: 10,001 / 4 = 2500.25 gives 2,500 and 3 x 10,001 / 4 =
    // 7500.75 gives 7,501. The half, 5000.5, goes up to 5,001.
    EXPECT_EQ(balanceFraction(10'001, 1), 2'500);
    EXPECT_EQ(balanceFraction(10'001, 2), 5'001);
    EXPECT_EQ(balanceFraction(10'001, 3), 7'501);
    EXPECT_EQ(balanceFraction(10'001, 4), 10'001);
    // A tie rounds away from zero, so -5000.5 gives -5,001, the mirror image of the positive case.
    EXPECT_EQ(balanceFraction(-10'001, 2), -5'001);
    // Three times this balance does not fit in 64 bits, so a plain multiplication before the
    // division would overflow. The exact result is 6,917,529,027,641,081,855.25.
    EXPECT_EQ(balanceFraction(9'223'372'036'854'775'807, 3), 6'917'529'027'641'081'855);
}

TEST_F(WalletDialogsTest, SatoshiUnitFractionsShowWhatTheySet) {
    OverlayDialog* d = showWalletPaymentDialog(window.get());
    EXPECT_EQ(label(d, "balanceLine"), "Balance: 10,001 Sat");
    EXPECT_EQ(label(d, "amountLine"), "= 0 Sat");
    // The address field has the focus on opening, so the user can type or paste at once.
    EXPECT_EQ(window->focusWidget(), d->findChild<QLineEdit*>("addressField"));
    const struct {
        const char* button;
        const char* shown;
        std::int64_t amount;
    } cases[] = {{"quarterButton", "2500", 2'500},
                 {"halfButton", "5001", 5'001},
                 {"threeQuartersButton", "7501", 7'501},
                 {"allButton", "10001", 10'001}};
    // The field's text and the held amount are checked apart, because a button has to change both.
    for (const auto& c : cases) {
        click(d, c.button);
        EXPECT_EQ(d->findChild<QLineEdit*>("amountField")->text(), c.shown) << c.button;
        EXPECT_EQ(amount(d), c.amount) << c.button;
    }
    EXPECT_EQ(label(d, "amountLine"), "= 10,001 Sat");
    // The letter is dropped as it is typed, and the digits on both sides of it join to 123.
    type(d, "amountField", "12a3");
    EXPECT_EQ(amount(d), 123);
    // A new snapshot rewrites the line and later clicks use it.
    setBalance(2'000);
    EXPECT_EQ(label(d, "balanceLine"), "Balance: 2,000 Sat");
    // Half of the new 2,000 is 1,000; a dialog that kept the balance from its opening would still
    // give 5,001.
    click(d, "halfButton");
    EXPECT_EQ(amount(d), 1'000);
}

TEST_F(WalletDialogsTest, CoinUnitTypesAndWritesExactAmounts) {
    // The unit is set before the dialog opens, so the dialog is built for coins.
    prefs().setShowSatoshi(false);
    OverlayDialog* d = showWalletPaymentDialog(window.get());
    EXPECT_EQ(label(d, "balanceLine"), "Balance: 0.00010001 B (10,001 Sat)");
    // Beside the satoshis the coins are exact, past 4 decimals too.
    setBalance(123'456'789);
    EXPECT_EQ(label(d, "balanceLine"), "Balance: 1.23456789 BCH (123,456,789 Sat)");
    setBalance(10'001);
    // 0.29 has no exact binary fraction; multiplied as a double and cut to an integer it could
    // come out a satoshi short.
    type(d, "amountField", "0.29");
    EXPECT_EQ(amount(d), 29'000'000);
    EXPECT_EQ(label(d, "amountLine"), "= 29,000,000 Sat");
    // A lone point, a ninth decimal and one satoshi above the 64-bit limit can all be typed but
    // count as zero, and the line below the field says so.
    for (const char* unreadable : {".", "1.234567891", "92233720368.54775808"}) {
        type(d, "amountField", unreadable);
        EXPECT_EQ(amount(d), 0) << unreadable;
        EXPECT_EQ(label(d, "amountLine"), "= 0 Sat");
    }
    setBalance(2'500'000);
    // A quarter of 2,500,000 is 625,000 satoshis, written without trailing zeros.
    click(d, "quarterButton");
    EXPECT_EQ(d->findChild<QLineEdit*>("amountField")->text(), "0.00625");
    EXPECT_EQ(amount(d), 625'000);
    // A quarter of 10,000 satoshis is 0.000025 coins, small enough for a default number format to
    // write it as 2.5e-05. The field must show plain decimals that read back as the same amount.
    setBalance(10'000);
    for (const char* button : {"quarterButton", "halfButton", "threeQuartersButton", "allButton"}) {
        click(d, button);
        const QString shown = d->findChild<QLineEdit*>("amountField")->text();
        EXPECT_FALSE(shown.contains('e')) << shown.toStdString();
        EXPECT_EQ(coinAmount(shown), amount(d)) << button;
    }
    // The last button clicked was "allButton": 10,000 satoshis.
    EXPECT_EQ(d->findChild<QLineEdit*>("amountField")->text(), "0.0001");
}

TEST_F(WalletDialogsTest, ConfirmNeedsAnAddressAndAnAmountAndOutsidePaysNothing) {
    startCoinTransfer(window.get());
    OverlayDialog* d = dialogNamed("walletPaymentDialog");
    ASSERT_TRUE(d);
    type(d, "addressField", "bitcoincash:qreceiver");
    // The address is filled in but the amount is still zero, so Confirm must leave the dialog
    // open.
    click(d, "confirmButton");
    EXPECT_FALSE(d->isClosing()) << "no amount";
    // Now the other way round: an amount without an address. Each guard is met alone, so neither
    // can hide the failure of the other.
    type(d, "addressField", "");
    type(d, "amountField", "600");
    click(d, "confirmButton");
    EXPECT_FALSE(d->isClosing()) << "no address";
    // The point near the corner lies outside the panel, where a click dismisses the dialog.
    QTest::mouseClick(d, Qt::LeftButton, {}, QPoint(5, 5));
    settle();
    EXPECT_TRUE(openDialogs().isEmpty());
    // Confirm was clicked twice and the dialog dismissed, yet the payment call was never made.
    EXPECT_TRUE(callsOf("M6").empty());
    // Cancel likewise.
    startCoinTransfer(window.get());
    click(dialogNamed("walletPaymentDialog"), "cancelButton");
    settle();
    EXPECT_TRUE(openDialogs().isEmpty());
    EXPECT_TRUE(callsOf("M6").empty());
}

TEST_F(WalletDialogsTest, SetAllPaysTheBalanceFromAWorker) {
    startCoinTransfer(window.get());
    OverlayDialog* d = dialogNamed("walletPaymentDialog");
    // The spaces around the address are deliberate: the call below must receive the text just as
    // it was typed.
    type(d, "addressField", " bitcoincash:qreceiver ");
    click(d, "allButton");
    click(d, "confirmButton");
    // The wait dialog is up before `settle` lets the worker's result come in.
    EXPECT_TRUE(widgets::common_widgets::WaitDialog::isShowing());
    settle();
    const auto m6 = callsOf("M6");
    ASSERT_EQ(m6.size(), 1u);
    EXPECT_EQ(m6[0].args.at(0), " bitcoincash:qreceiver ");
    // The amount travels as satoshis in plain digits, without the separators used in the labels.
    EXPECT_EQ(m6[0].args.at(1), "10001");
    EXPECT_NE(m6[0].thread, threadName()) << "M6 runs in a worker";
    EXPECT_FALSE(widgets::common_widgets::WaitDialog::isShowing());
    EXPECT_EQ(infoHeader(), "Coin transfer successful");
    // A coin transfer's success has a title but no text below it.
    EXPECT_EQ(label(dialogNamed("infoDialog"), "body"), "");
    EXPECT_TRUE(raised().isEmpty());
    EXPECT_TRUE(callsOf("M10").empty()) << "nothing is refetched";
}

TEST_F(WalletDialogsTest, APaymentErrorShowsAfterTheWaitDialog) {
    // The refusal is scripted, so the test shows that the dialog lets a small amount through and
    // leaves the judgement to the backend.
    fake.setDefault("M6", kDust);
    startCoinTransfer(window.get());
    OverlayDialog* d = dialogNamed("walletPaymentDialog");
    type(d, "addressField", "bitcoincash:qreceiver");
    type(d, "amountField", "545");
    click(d, "confirmButton");
    // Nothing is raised while the call is still on its way; the error arrives with the worker's
    // result.
    EXPECT_TRUE(raised().isEmpty());
    settle();
    EXPECT_FALSE(widgets::common_widgets::WaitDialog::isShowing());
    EXPECT_EQ(raised(), "The amount to send is below dust amount, cannot continue.");
    // A refused payment must not also report success.
    EXPECT_FALSE(dialogNamed("infoDialog"));
}

// A JSON null means that there are no tokens and gets an info dialog. Text that is not JSON is
// raised as an error word for word, whether it is a plain message or a broken list. None of the
// three opens the options dialog.
TEST_F(WalletDialogsTest, BalanceAnswersWithoutAListOpenNoOptions) {
    const struct {
        const char* answer;
        const char* info;  // nullptr: raised instead
    } cases[] = {{"null", "No tokens available"}, {"wallet not ready", nullptr}, {"[{broken", nullptr}};
    for (const auto& c : cases) {
        // An error left from the case before would make the check for an empty one fail.
        errors().set(ep::Error{});
        fake.setDefault("M10", c.answer);
        startTokenTransfer(window.get(), selected);
        EXPECT_FALSE(dialogNamed("tokenOptionsDialog")) << c.answer;
        if (c.info) {
            EXPECT_EQ(infoHeader(), c.info);
            EXPECT_EQ(label(dialogNamed("infoDialog"), "body"), "You have no tokens to transfer");
            EXPECT_TRUE(raised().isEmpty());
        } else {
            EXPECT_EQ(raised(), c.answer);
        }
        // The info dialog would stay on the stack and be found again in the next case.
        for (auto* d : openDialogs()) d->close();
        settle();
    }
}

TEST_F(WalletDialogsTest, ClosingTheOptionsOpensNoTransfer) {
    startTokenTransfer(window.get(), selected);
    OverlayDialog* options = dialogNamed("tokenOptionsDialog");
    ASSERT_TRUE(options);
    // The holding of zero is listed too, so there are two cards.
    EXPECT_EQ(options->findChildren<TokenOptionListItem*>().size(), 2);
    selected.set(QString::fromStdString(kReef));  // a stale choice, cleared by Close
    click(options, "closeButton");
    settle();
    // Closing must clear the shared choice, or a later flow could begin with a token that the user
    // did not pick.
    EXPECT_TRUE(selected.value().isEmpty());
    EXPECT_TRUE(openDialogs().isEmpty());

    startTokenTransfer(window.get(), selected);
    // A click beside the panel ends the flow just as the Close button does.
    QTest::mouseClick(dialogNamed("tokenOptionsDialog"), Qt::LeftButton, {}, QPoint(5, 5));
    settle();
    EXPECT_TRUE(openDialogs().isEmpty());
    EXPECT_EQ(callsOf("M10").size(), 2u) << "fetched anew on every click";
}

TEST_F(WalletDialogsTest, TheQuantityIsWhatTheFieldShows) {
    OverlayDialog* d = openReefTransfer();
    ASSERT_TRUE(d);
    // Choosing the card stores the token's id, not its ticker or name, in the observable that was
    // handed in.
    EXPECT_EQ(selected.value().toStdString(), kReef);
    EXPECT_EQ(label(d, "tokenTicker"), "REEF");
    EXPECT_EQ(label(d, "tokenHeld"), "Quantity: 7");
    auto* picker = d->findChild<widgets::common_widgets::QuantityPicker*>();
    auto* field = picker->field();
    EXPECT_EQ(field->text(), "1");
    // 7 is the whole holding and so the highest quantity that the field takes.
    type(d, "quantityField", "7");
    EXPECT_EQ(picker->quantity(), 7u);
    // "7" replaced by "0" in one edit.
    field->selectAll();
    // Typing over the selection swaps the text in one step, so the field is never empty in
    // between, unlike with `type`, which presses Backspace first.
    QTest::keyClicks(field, "0");
    EXPECT_EQ(picker->quantity(), 0u);
    // The slider has to follow the field, or the two would show different quantities.
    EXPECT_EQ(picker->slider()->value(), 0);
    type(d, "addressField", "bitcoincash:qreceiver");
    click(d, "confirmButton");
    EXPECT_FALSE(d->isClosing()) << "0 tokens are not sent";
    // 8 is more than the 7 held, so the key is refused. The Backspace in `type` had already
    // cleared the field, which is why it stays empty.
    type(d, "quantityField", "8");
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(picker->slider()->value(), 0);
    click(d, "cancelButton");
    settle();
    // Cancel clears the choice as Close does in the options dialog.
    EXPECT_TRUE(selected.value().isEmpty());
    EXPECT_TRUE(callsOf("M7").empty());
}

TEST_F(WalletDialogsTest, AHoldingOfZeroHasADisabledSlider) {
    startTokenTransfer(window.get(), selected);
    // Card 1 is the token with a balance of 0.
    OverlayDialog* d = chooseCard(1);
    ASSERT_TRUE(d);
    auto* slider = d->findChild<QSlider*>("quantitySlider");
    // With nothing to send the slider has no range to move in, so it is disabled and rests at 0.
    EXPECT_FALSE(slider->isEnabled());
    EXPECT_EQ(slider->value(), 0);
}

TEST_F(WalletDialogsTest, TransfersRunInAWorkerAndTheNextStartsAfresh) {
    // The pushed answer serves the first M7 call; the second falls back to the success set in
    // SetUp.
    fake.push("M7", R"({"errorID":31,"errorDescription":"invalid address","Content":""})");
    OverlayDialog* d = openReefTransfer();
    ASSERT_TRUE(d);
    type(d, "quantityField", "3");
    click(d, "confirmButton");  // with an empty address: the backend judges it
    EXPECT_TRUE(widgets::common_widgets::WaitDialog::isShowing());
    settle();
    EXPECT_EQ(raised(), "invalid address");
    // The choice is cleared after a failed transfer too, so the next one starts without it.
    EXPECT_TRUE(selected.value().isEmpty());

    // The first error has to go, or the check at the end could not tell that the second transfer
    // raised none.
    errors().set(ep::Error{});
    d = openReefTransfer();
    ASSERT_TRUE(d);
    // The quantity is back at 1; the 3 typed in the failed transfer is not carried over.
    EXPECT_EQ(d->findChild<QLineEdit*>("quantityField")->text(), "1");
    type(d, "addressField", "bitcoincash:qreceiver");
    click(d, "confirmButton");
    settle();
    const auto m7 = callsOf("M7");
    ASSERT_EQ(m7.size(), 2u);
    // The arguments are the receiver, the token id and the quantity as text. The empty address
    // reached the backend unchanged.
    EXPECT_EQ(m7[0].args.at(0), "");
    EXPECT_EQ(m7[0].args.at(2), "3");
    EXPECT_EQ(m7[1].args.at(0), "bitcoincash:qreceiver");
    EXPECT_EQ(m7[1].args.at(1), kReef);
    EXPECT_EQ(m7[1].args.at(2), "1");
    EXPECT_NE(m7[1].thread, threadName()) << "M7 runs in a worker";
    EXPECT_EQ(infoHeader(), "Token transfer successful");
    EXPECT_TRUE(raised().isEmpty());
    EXPECT_TRUE(selected.value().isEmpty());
}

}  // namespace
}  // namespace tlk::test
