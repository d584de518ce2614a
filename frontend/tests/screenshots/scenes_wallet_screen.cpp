// The wallet screen in its page: a full table in satoshis and in coins, the
// table sorted by "Value", an empty wallet, the reinitialization question
// and the receive address dialog with its QR code.
#include "api/fetch_data_api.h"
#include "global_state_container.h"
#include "models/providers/preferences.h"
#include "screenshots/scene.h"
#include "widgets/common_widgets/sortable_table.h"
#include "widgets/moduls/wallet/wallet_list.h"
#include "widgets/pages/pages.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace tlk::test {
namespace {
namespace scenes_wallet_screen {

using widgets::moduls::wallet::WalletList;

// One row of the wallet table, without the parts that walletView derives from its position. An
// empty ticker marks a plain coin row; ticker must not be null, because its first character is
// read.
struct Output {
    const char* type;
    std::int64_t value;
    const char* ticker;
    std::int64_t quantity;
};

// The values are in no order, so the sorted scene differs visibly from the others. The four token
// rows share the value 546, which also puts equal keys into the sort.
const Output kOutputs[] = {
    {"RECEIVE", 125'000'000, "", 0}, {"SEND", 546, "GFISH", 12},     {"RECEIVE", 546, "SHARE", 1'250'000},
    {"SEND", 2'350'000, "", 0},      {"RECEIVE", 98'765, "", 0},     {"FEE", 1'220, "", 0},
    {"RECEIVE", 546, "REEF", 5},     {"SEND", 10'000'000, "", 0},    {"RECEIVE", 4'200, "", 0},
    {"SEND", 546, "SHARE", 250'000}, {"RECEIVE", 77'000'000, "", 0}, {"SEND", 15'500, "", 0},
};

// Newest first, a day apart, as the backend sends them.
std::string walletView(SceneContext& ctx, bool withOutputs) {
    // The balance is given in both units and the two must agree: 214,500,000 satoshis are 2.145
    // coins.
    nlohmann::ordered_json view{{"CurrentBalance", 214'500'000}, {"CurrentBalanceMonetary", 2.145}};
    // The empty wallet leaves out the "Transactions" key altogether instead of sending an empty
    // list, and it still has a balance.
    if (!withOutputs) return view.dump();
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    const std::int64_t now = ctx.now.toSecsSinceEpoch();
    const auto count = static_cast<std::int64_t>(std::size(kOutputs));
    for (std::int64_t i = 0; i < count; ++i) {
        const Output& o = kOutputs[i];
        QString hash;
        // Each hash is 64 hexadecimal digits drawn from the scene's own generator. Adding a row
        // changes how many numbers are drawn, and with that whatever the scene draws afterwards.
        for (int c = 0; c < 64; ++c) hash += QString::number(ctx.random.bounded(16), 16);
        // IDs fall while the rows go back in time: with twelve rows the newest has ID 12 and the
        // oldest ID 1.
        nlohmann::ordered_json row{
            {"ID", count - i}, {"TxHash", hash.toStdString()}, {"TxType", o.type}, {"Value", o.value}};
        // A coin row has no ticker key at all, while its token ID and quantity are sent as 0. All
        // token rows share the ID 3, whatever their ticker.
        if (*o.ticker) row["TokenTicker"] = o.ticker;
        row["TokenID"] = *o.ticker ? 3 : 0;
        row["TokenQuantity"] = o.quantity;
        // Dates count back from the scene's time, not from the system clock, so the last of the
        // twelve rows lies 11 days before it.
        row["TxDate"] = now - i * 86'400;
        row["Status"] = 1;
        rows.push_back(row);
    }
    view["Transactions"] = rows;
    return view.dump();
}

std::unique_ptr<QWidget> walletPage(SceneContext& ctx, bool withOutputs, bool showSatoshi) {
    auto& store = frontend::globalStateContainer();
    store.read(models::providers::preferences::sharedPrefsProvider).setShowSatoshi(showSatoshi);
    // The answer is queued before the fetch on the next line uses it, and the fetch comes before
    // the page is built. Its return value is dropped: the call is made for what it leaves behind
    // for the page to show.
    ctx.fake.push("M11", walletView(ctx, withOutputs));
    (void)api::FetchDataApi().getWalletData();
    auto window = backdrop("Wallet");
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new widgets::pages::Wallet(store));
    // The page is shown and its events are run here, so callers can go on to click or sort in a
    // table that is laid out.
    window->show();
    QCoreApplication::processEvents();
    return window;
}

WalletList* walletList(QWidget* window) { return window->findChild<WalletList*>("walletList"); }

SceneRegistration pageScene(const char* name, bool withOutputs, bool showSatoshi) {
    return SceneRegistration({name, false, [withOutputs, showSatoshi](SceneContext& ctx) {
                                  return walletPage(ctx, withOutputs, showSatoshi);
                              }});
}

const SceneRegistration kSatoshi = pageScene("wallet_screen_table_sat", true, true);
const SceneRegistration kCoins = pageScene("wallet_screen_table_coins", true, false);
const SceneRegistration kEmpty = pageScene("wallet_screen_empty", false, true);

// The header's signal is emitted directly, so no mouse position has to be worked out. If the list
// is not found the step is skipped, and the picture shows the table unsorted.
const SceneRegistration kSortedByValue({"wallet_screen_sorted_by_value", false, [](SceneContext& ctx) {
                                            auto window = walletPage(ctx, true, true);
                                            // As the header click asks: ascending on a new column.
                                            if (WalletList* list = walletList(window.get()))
                                                emit list->table()->view()->horizontalHeader()->sectionClicked(
                                                    widgets::moduls::wallet::kValueColumn);
                                            QCoreApplication::processEvents();
                                            return window;
                                        }});

SceneRegistration dialogScene(const char* name, const char* button) {
    return SceneRegistration({name, false, [button](SceneContext& ctx) {
                                  // The address is queued for both dialogs, though only one of
                                  // them shows it, and before the page is built, so it is there
                                  // whenever it is asked for.
                                  ctx.fake.push("M8", "bitcoincash:qqcrnn34lgrwx5ugyg4kwjtxl9yq245uruvzyauj2l");
                                  auto window = walletPage(ctx, true, true);
                                  // The button is looked up by object name. If the name no longer
                                  // matches, the scene still succeeds but its picture lacks the
                                  // dialog.
                                  if (auto* b = window->findChild<QPushButton*>(button)) b->click();
                                  QCoreApplication::processEvents();
                                  return window;
                              }});
}

const SceneRegistration kReinitialize = dialogScene("wallet_screen_reinitialize_dialog", "reinitializeButton");
const SceneRegistration kQr = dialogScene("wallet_screen_qr_dialog", "walletAddressButton");

}  // namespace scenes_wallet_screen
}  // namespace
}  // namespace tlk::test
