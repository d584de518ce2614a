// The five info bars side by side, as the side column shows them: with
// their help cards, and with two or three cards each in both amount units.
#include "models/providers/preferences.h"
#include "models/providers/view_providers.h"
#include "screenshots/scene.h"
#include "widgets/moduls/achievement/achievement_info_bar.h"
#include "widgets/moduls/inventory/inventory_info_bar.h"
#include "widgets/moduls/market/market_info_bar.h"
#include "widgets/moduls/shop/shop_info_bar.h"
#include "widgets/moduls/wallet/wallet_info_bar.h"

#include <QHBoxLayout>

namespace tlk::test {
namespace {
namespace scenes_info_bars {

using namespace widgets::moduls;

// Owns the store the bars read; the bars go before it.
class BarsPage : public QWidget {
public:
    // The layout is installed on the page itself, so layout() in addBars is not null.
    BarsPage() { new QHBoxLayout(this); }
    // Members are destroyed before the QWidget base deletes its children. Without this the bars
    // would outlive the container they refer to, so they are deleted here while it still exists.
    ~BarsPage() override { qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly)); }
    frontend::GlobalStateContainer container;

    // Kept apart from the constructor so that the container can be filled first and the bars are
    // built on finished state.
    void addBars() {
        layout()->setContentsMargins(0, 0, 0, 0);
        layout()->setSpacing(4);
        // Adding a bar to the layout makes it a direct child of the page, which is how the
        // destructor finds it.
        for (QWidget* bar : {market::makeMarketInfoBar(container), shop::makeShopInfoBar(container),
                             wallet::makeWalletInfoBar(container), inventory::makeInventoryInfoBar(container),
                             achievement::makeAchievementInfoBar(container)})
            layout()->addWidget(bar);
    }
};

market::MarketInfoBarItem row(std::int64_t id, bool bid, std::int64_t quantity, std::int64_t price, bool fromShop) {
    // The id moves the time by whole hours: id 7 gives 1725545100 + 25200 = 1725570300. Replacing
    // four of the 64 characters with four others keeps the hash at 64.
    return {id,   1725545100 + id * 3600, quantity, QString(64, 'c').replace(0, 4, "ab12"), "assets/fishes/05-zander.png",
            "Zander of the deep lakes", bid, price, fromShop};
}

// Fills the stores behind the bars. Market, shop and inventory entries carry their own details,
// while the wallet and achievement bars are given an id or code that refers to data filled in
// beforehand.
void pinAll(frontend::GlobalStateContainer& c) {
    auto& markets = c.read(market::infoMarketItemsProvider);
    // The flag beside the id repeats the row's bid value, so change both together. Id 7 is added
    // with both values to cover an offer and a bid on the same id.
    markets.addItemCode(7, false, row(7, false, 3, 150000000, false));
    markets.addItemCode(7, true, row(7, true, 12, 2500, false));
    markets.addItemCode(9, true, row(9, true, 1, 10000, false));
    auto& shops = c.read(shop::infoShopItemsProvider);
    // The label contains markup on purpose: the picture tells whether it is shown as plain text.
    shops.addShopItem("pike", {"pike", "Pike <img src=x>", "assets/fishes/01-rudd.png",
                               "A shop rod for pike; its label came from outside and shows as written."});
    shops.addMarketItem(5, row(5, false, 2, 75000000, true));

    using models::backend::wallet_data::Transaction;
    auto wallet = std::make_shared<models::backend::wallet_data::WalletData>();
    Transaction coin;
    coin.id = 1;
    coin.txHash = std::string(64, 'e');
    coin.txType = "Received coins";
    coin.txDate = 1725545109;
    // The copy shares the hash and date of the first transaction; the id, type and ticker are then
    // set apart.
    Transaction token = coin;
    token.id = 2;
    token.txType = "Token transfer";
    token.tokenTicker = "ZNDR";
    wallet->transactions = std::vector<Transaction>{coin, token};
    c.read(models::providers::view_providers::walletDataProvider).fillWalletData(wallet);
    // Just the ids are pinned, so they must equal the ids of the transactions filled in above.
    c.read(wallet::infoWalletItemsProvider).addItemCode(1);
    c.read(wallet::infoWalletItemsProvider).addItemCode(2);

    c.read(inventory::infoInvItemsProvider)
        .addItemCode("bass", {"bass", "Bass", "assets/fishes/06-bass.png", "A strong fish.\nVolume: 2\nTier: 3"});
    c.read(inventory::infoInvItemsProvider)
        .addItemCode("chub", {"chub", "Chub", "assets/fishes/07-chub.png", "Common in rivers.\nVolume: 1\nTier: 1"});

    using namespace models::backend::meld_content_data;
    Asset rod;
    rod.code = "ROD";
    rod.label = "Carbon rod";
    rod.description = "A rod for the sea. #XP# #ECO#";
    rod.image = "assets/fishes/08-catfish.png";
    rod.xpValue = 40;
    rod.ecosystem = 2;
    MeldItemMissingItem pike;
    pike.label = "Pike";
    pike.availableQuantity = 1;
    pike.requiredQuantity = 3;
    // Perch keeps pike's required quantity of 3. With 1 and 0 available, the card has one part
    // partly met and one not met at all.
    MeldItemMissingItem perch = pike;
    perch.label = "Perch";
    perch.availableQuantity = 0;
    MeldContent meld;
    meld.asset = rod;
    meld.missingItems = std::vector<MeldItemMissingItem>{pike, perch};
    c.read(models::providers::view_providers::meldDataProvider).fillMelds({meld});
    models::backend::achievement_data::AchievementData first;
    first.code = "FIRST";
    first.label = "First catch";
    first.description = "Caught the first fish.";
    first.imgActive = "assets/fishes/02-sunbleak.png";
    c.read(models::providers::view_providers::achievementDataProvider).fillAchievement({first});
    // The flag goes with where the code is found: false for "FIRST" from the achievements, true
    // for "ROD", the asset of the meld.
    c.read(achievement::infoAchItemsProvider).addItemCode("FIRST", false);
    c.read(achievement::infoAchItemsProvider).addItemCode("ROD", true);
}

// The order matters: unit preference first, then pinned cards, then the bars that read both.
std::unique_ptr<QWidget> bars(bool pinned, bool satoshi) {
    auto page = std::make_unique<BarsPage>();
    page->container.read(models::providers::preferences::sharedPrefsProvider).setShowSatoshi(satoshi);
    if (pinned) pinAll(page->container);
    page->addBars();
    // The page leaves as a QWidget pointer; the virtual destructor still runs the page's own
    // clean-up.
    return page;
}

// Nothing is pinned here, so the bars have their help cards to show.
const SceneRegistration kHelp({"info_bars_help", false, [](SceneContext&) { return bars(false, true); }, {1600, 700}});
// Differs from the coins scene in the satoshi argument alone, so the two pictures can be compared
// amount by amount.
const SceneRegistration kSatoshi(
    {"info_bars_cards_satoshi", false, [](SceneContext&) { return bars(true, true); }, {1600, 760}});
const SceneRegistration kCoins(
    {"info_bars_cards_coins", false, [](SceneContext&) { return bars(true, false); }, {1600, 760}});

}  // namespace scenes_info_bars
}  // namespace
}  // namespace tlk::test
