// The coin payment dialog in satoshis with a typed amount, in coins typed
// and after a fraction button; the token options grid with several tokens
// (one with a long name); and the token transfer dialog.
#include "global_state_container.h"
#include "models/providers/game_data_provider.h"
#include "models/providers/preferences.h"
#include "screenshots/scene.h"
#include "widgets/moduls/wallet/wallet_payment_dialog.h"
#include "widgets/moduls/wallet/wallet_token_transfer_dialog.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace tlk::test {
namespace {
namespace scenes_wallet_dialogs {

using namespace widgets::moduls::wallet;
using widgets::common_widgets::OverlayDialog;

// The dialogs below are opened with a window and no store of their own, so what they should show
// is placed in this shared container first.
frontend::GlobalStateContainer& store() { return frontend::globalStateContainer(); }

void setWallet(std::int64_t satoshis, bool showSatoshi) {
    store().read(models::providers::preferences::sharedPrefsProvider).setShowSatoshi(showSatoshi);
    auto snapshot = std::make_shared<models::backend::a_loop::ALoopContent>();
    // The wallet part of a new snapshot is empty and has to be created before its fields can be
    // set. The snapshot replaces the one held so far, and its other parts keep their defaults.
    snapshot->wallet.emplace();
    snapshot->wallet->balanceInSatoshi = satoshis;
    // Both balance fields must describe the same amount, at 100,000,000 satoshis to the coin:
    // 123,456,789 satoshis become 1.23456789 coins.
    snapshot->wallet->balance = static_cast<double>(satoshis) / 1e8;
    store().read(models::providers::game_data_provider::gameDataProvider).set(snapshot);
}

// Either typed or button may be null, and that step is then left out. If both were given, the
// button would act after the typing.
SceneRegistration paymentScene(const char* name, bool showSatoshi, const char* typed, const char* button) {
    return SceneRegistration({name, false, [showSatoshi, typed, button](SceneContext&) {
                                  // The balance is set before the dialog opens. It is an odd
                                  // number, so three quarters of it, 92,592,591.75, is not a whole
                                  // number of satoshis.
                                  setWallet(123'456'789, showSatoshi);
                                  auto window = backdrop("Coin transfer");
                                  OverlayDialog* d = showWalletPaymentDialog(window.get());
                                  d->findChild<QLineEdit*>("addressField")
                                      ->setText("bitcoincash:qr7fzmep8g7h7ymfxy74lgc0v950j3r2959lhtxxsl");
                                  // The amount is typed key by key, so the field's validator and
                                  // its textEdited signal take part as they do for a player;
                                  // setText would skip that signal.
                                  if (typed) QTest::keyClicks(d->findChild<QLineEdit*>("amountField"), typed);
                                  if (button) d->findChild<QPushButton*>(button)->click();
                                  return std::unique_ptr<QWidget>(std::move(window));
                              }});
}

const SceneRegistration kPaymentSat = paymentScene("wallet_coin_payment_sat", true, "50000", nullptr);
// 0.29 coins are 29,000,000 satoshis, an amount that shows up careless conversion: the product in
// double is slightly smaller, and cutting it off would give 28,999,999.
const SceneRegistration kPaymentCoins = paymentScene("wallet_coin_payment_coins", false, "0.29", nullptr);
const SceneRegistration kPaymentQuarter =
    paymentScene("wallet_coin_payment_coins_quarter", false, nullptr, "threeQuartersButton");

// The markers %1 to %4 stand for the token IDs, filled in by tokenScene. The tokens differ on
// purpose: one has a long name and a large balance, and the last has no picture and a balance of
// 0.
const char* kBalances =
    R"([{"name":"Golden fish","tokenId":"%1","ticker":"GFISH","imageUrl":"assets/constructs/golden-fish.png","balance":12},)"
    R"({"name":"Harbour share of the northern fishing company","tokenId":"%2","ticker":"SHARE",)"
    R"("imageUrl":"assets/constructs/08-share.png","balance":1250000},)"
    R"({"name":"Reef coin","tokenId":"%3","ticker":"REEF","imageUrl":"assets/icons/bitcoin-cash.png","balance":7},)"
    R"({"name":"Plain token","tokenId":"%4","ticker":"PLAIN","imageUrl":"","balance":0}])";

SceneRegistration tokenScene(const char* name, bool transfer) {
    return SceneRegistration({name, false, [transfer](SceneContext& ctx) {
                                  // The balances are queued before the transfer starts and asks
                                  // for them. Each ID is one letter repeated 64 times, which makes
                                  // it easy to name a token again further down.
                                  ctx.fake.push("M10", QString(kBalances)
                                                           .arg(QString(64, 'a'), QString(64, 'b'), QString(64, 'c'),
                                                                QString(64, 'd'))
                                                           .toStdString());
                                  auto window = backdrop("Token transfer");
                                  // The transfer works on this object by reference, so it must
                                  // live as long as the dialogs do. Making it a child of the
                                  // window ties its life to theirs.
                                  auto* selection = new frontend::Observable<QString>;
                                  selection->setParent(window.get());
                                  startTokenTransfer(window.get(), *selection);
                                  if (transfer) {
                                      // The card click's effect: the choice, then the options close.
                                      selection->set(QString(64, 'b'));
                                      // The choice is set before the options close, because
                                      // closing them is what leads on to the transfer dialog. No
                                      // events are run in between: the new dialog must already be
                                      // the last in the list when close returns.
                                      widgets::common_widgets::DialogHost::of(window.get()).dialogs().last()->close();
                                      OverlayDialog* d = widgets::common_widgets::DialogHost::of(window.get())
                                                             .dialogs()
                                                             .last();
                                      auto* quantity = d->findChild<QLineEdit*>("quantityField");
                                      // The field's present text is selected so that the typed 50
                                      // replaces it instead of being added to it. The chosen
                                      // token, 64 times "b", has a balance of 1,250,000, so 50 is
                                      // well within it.
                                      quantity->selectAll();
                                      QTest::keyClicks(quantity, "50");
                                  }
                                  return std::unique_ptr<QWidget>(std::move(window));
                              }});
}

const SceneRegistration kTokenOptions = tokenScene("wallet_token_options", false);
const SceneRegistration kTokenTransfer = tokenScene("wallet_token_transfer", true);

}  // namespace scenes_wallet_dialogs
}  // namespace
}  // namespace tlk::test
