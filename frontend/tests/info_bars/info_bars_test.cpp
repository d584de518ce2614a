/*
 * Checks the info bars that five pages show in their side column: what a pin does to the pin
 * providers and the chat flag, which cards a bar draws, and when it falls back to its help card. A
 * pin goes into a provider of a state container, the bar made over that container redraws, and a
 * card's close button takes the pin out again. A bar's scrolling runs on a manual scheduler, so
 * its position is checked after settle(). Tests that build whole pages use the process-wide
 * container and set its chat flag back to false at the end.
 */
#include "api/fetch_data_api.h"
#include "helper/dates.h"
#include "helper/string_helper.h"
#include "helper/tx_links.h"
#include "home_page.h"
#include "later_screens.h"
#include "models/providers/event_provider.h"
#include "models/providers/preferences.h"
#include "models/providers/view_providers.h"
#include "support/fake_backend.h"
#include "support/manual_scheduler.h"
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/moduls/achievement/achievement_info_bar.h"
#include "widgets/moduls/info_bar.h"
#include "widgets/moduls/inventory/inventory_info_bar.h"
#include "widgets/moduls/market/market_info_bar.h"
#include "widgets/moduls/shop/shop_info_bar.h"
#include "widgets/moduls/wallet/wallet_info_bar.h"
#include "widgets/navigation/top_bar.h"
#include "widgets/pages/chat.h"
#include "widgets/pages/pages.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace tlk::widgets::moduls {
namespace {

using namespace std::chrono_literals;
using market::MarketInfoBarItem;
namespace ev = models::providers::event_provider;
namespace vp = models::providers::view_providers;

// Sixty-four hex digits, the form of a transaction hash, so that the browser action accepts it.
const QString kHash = QString(64, 'a');

// A pinned market row with quantity 3, which a card shows as "x3 / " before the price. The default
// price is 150,000,000 satoshis. `bid` separates a bid from a listing and is part of the pin's key
// together with the id.
MarketInfoBarItem row(std::int64_t id, bool bid, std::int64_t price = 150000000, bool fromShop = false) {
    return {id, 1725545100, 3, kHash, "assets/fish/pike.png", "Pike", bid, price, fromShop};
}

// Takes the place of the browser: it records each address and reports success, so nothing is
// really opened.
class RecordingOpener : public helper::UrlOpener {
public:
    bool open(const QUrl& url) override {
        opened.append(url.toString());
        return true;
    }
    QStringList opened;
};

// Owns one shown widget at a time. A second show() destroys the window of the first, so a bar or
// card pointer from an earlier show() must not be used after it.
class InfoBarsTest : public testing::Test {
protected:
    void SetUp() override {
        // The help cards show the game's own texts: the app-string table
        // keeps what it read first, so read it while the texts are served.
        // It holds the library loaded from then on, with the fake's state.
        fake.reset();
        fake.serveAssets();
        (void)helper::StringHelper::instance();
        // The opener is installed globally; the one it replaces is kept for TearDown.
        previousOpener_ = market::installUrlOpener(&opener);
    }
    void TearDown() override {
        // `opener` is a member and dies with the fixture, so the global pointer to it has to go
        // first.
        market::installUrlOpener(previousOpener_);
        // The widgets go while the container they read from is still alive.
        window_.reset();
    }

    template <class T>
    T& read(const frontend::Provider<T>& provider) {
        // The fixture's own container, separate from the process-wide one that the page tests use.
        return container.read(provider);
    }

    // Shows `bar` in a side column 350 x 600 (or `size`) and lets the scroll run.
    InfoBar* show(QWidget* made, QSize size = {350, 600}) {
        // Replacing the window deletes the previous one together with everything shown in it.
        window_ = std::make_unique<QWidget>();
        window_->resize(size);
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // Adding it to the layout makes the window its parent, and thus its owner.
        layout->addWidget(made);
        window_->show();
        settle();
        // Null when the widget is not itself a bar. The page tests pass a whole page, ignore this
        // result and reach the bar through the page's side column.
        return qobject_cast<InfoBar*>(made);
    }

    // Brings the widgets to rest: first the pending events, then the deferred deletions, which
    // processEvents leaves alone, and then the animations.
    void settle() {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Frames go by as in the game: events between the animation's steps.
        for (int step = 0; step < 12; ++step) {
            // Twelve steps of 50 ms let 600 ms of scheduler time pass without real waiting.
            scheduler.advance(50ms);
            QApplication::processEvents();
        }
    }

    // Gathers the texts of all three widget types, grouped by type and not in screen order. Use it
    // to look for a text, not to compare positions.
    static QStringList texts(const QWidget* root) {
        QStringList all;
        for (const auto* label : root->findChildren<common_widgets::AutoSizeLabel*>()) all << label->text();
        for (const auto* label : root->findChildren<QLabel*>()) all << label->text();
        for (const auto* text : root->findChildren<QPlainTextEdit*>()) all << text->toPlainText();
        return all;
    }

    // Presses the button of that name at `index`, counted over the whole of `root`, so 1 is the
    // second card's button. A failed ASSERT returns from here alone, not from the test.
    static void click(QWidget* root, const char* name, int index = 0) {
        const auto buttons = root->findChildren<QAbstractButton*>(name);
        ASSERT_GT(buttons.size(), index);
        buttons[index]->click();
    }

    test::FakeBackend fake;
    frontend::GlobalStateContainer container;
    test::ManualScheduler scheduler;
    RecordingOpener opener;

private:
    helper::UrlOpener* previousOpener_ = nullptr;
    std::unique_ptr<QWidget> window_;
};

TEST_F(InfoBarsTest, PinningAndUnpinningFollowTheKeys) {
    auto& markets = read(market::infoMarketItemsProvider);
    auto& shops = read(shop::infoShopItemsProvider);
    auto& hidden = read(ev::chatHiddenProvider);
    QSignalSpy hiddenSpy(&hidden, &frontend::ObservableBase::changed);
    QSignalSpy marketSpy(&markets, &frontend::ObservableBase::changed);
    QSignalSpy shopSpy(&shops, &frontend::ObservableBase::changed);

    // A listing and a bid with the same id are two pins; the chat gives way.
    markets.addItemCode(7, false, row(7, false));
    markets.addItemCode(7, true, row(7, true));
    EXPECT_EQ(markets.value().size(), 2);
    EXPECT_TRUE(hidden.value());
    // The chat flag is published for each new pin, although it was already true after the first.
    EXPECT_EQ(hiddenSpy.count(), 2);

    // A pinned row again changes nothing: not the card, not the chat flag.
    hidden.set(false);
    // Setting the flag was itself a change, so the spies start again from zero.
    hiddenSpy.clear();
    marketSpy.clear();
    // The price of 1 differs from the pinned row's, so an item that got replaced would be noticed.
    markets.addItemCode(7, false, row(7, false, 1));
    EXPECT_EQ(markets.value().front().item.price, 150000000);
    EXPECT_EQ(hiddenSpy.count(), 0);
    EXPECT_EQ(marketSpy.count(), 0);
    EXPECT_FALSE(hidden.value());

    // Unpinning one leaves the other and never touches the chat flag; an
    // unknown key publishes nothing.
    markets.removeItemCode(7, true);
    markets.removeItemCode(99, false);
    ASSERT_EQ(markets.value().size(), 1);
    EXPECT_FALSE(markets.value().front().type);
    // One publication for the removed bid and none for the unknown key 99.
    EXPECT_EQ(marketSpy.count(), 1);
    EXPECT_EQ(hiddenSpy.count(), 0);

    // Shop cards by code and market cards by id coexist; removeItem always
    // publishes.
    shops.addShopItem("pike", {"pike", "Pike", "assets/fish/pike.png", "A fish"});
    shops.addMarketItem(5, row(5, false, 10, true));
    // The code is already pinned, so this adds no third card even though its label differs.
    shops.addShopItem("pike", {"pike", "Other", "", ""});
    EXPECT_EQ(shops.value().size(), 2);
    shopSpy.clear();
    // Nothing has this code: the list keeps both cards, yet the change is published.
    shops.removeItem({.code = "x"});
    EXPECT_EQ(shopSpy.count(), 1);
    EXPECT_EQ(shops.value().size(), 2);
    shops.removeItem({.id = 5});
    ASSERT_EQ(shops.value().size(), 1);
    EXPECT_EQ(shops.value().front().code, "pike");

    // Codes compare case-sensitively; the meld flag is part of the key.
    auto& achievements = read(achievement::infoAchItemsProvider);
    achievements.addItemCode("ACH1", false);
    achievements.addItemCode("ach1", false);
    achievements.addItemCode("ACH1", true);
    EXPECT_EQ(achievements.value().size(), 3);
    auto& inventory = read(inventory::infoInvItemsProvider);
    inventory.addItemCode("pike", {"pike", "Pike", "", ""});
    // Differs from the pinned code in case alone, so the pin has to stay.
    inventory.removeItemCode("PIKE");
    EXPECT_EQ(inventory.value().size(), 1);
    auto& wallet = read(wallet::infoWalletItemsProvider);
    wallet.addItemCode(3);
    // The same id again must not make a second entry.
    wallet.addItemCode(3);
    EXPECT_EQ(wallet.value(), QList<std::int64_t>{3});
}

TEST_F(InfoBarsTest, MarketBarShowsCardsScrollsToTheEndAndFallsBackToHelp) {
    auto& markets = read(market::infoMarketItemsProvider);
    InfoBar* bar = show(market::makeMarketInfoBar(container));
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->showsHelp());
    EXPECT_TRUE(texts(bar).contains("Information"));

    // Odd ids are listings and even ids are bids. The flag is part of the key, so the removals
    // below work it out in the same way.
    for (int id = 1; id <= 4; ++id) markets.addItemCode(id, id % 2 == 0, row(id, id % 2 == 0));
    settle();
    ASSERT_EQ(bar->cards().size(), 4);
    QScrollBar* scroll = bar->scrollArea()->verticalScrollBar();
    // The cards have to overflow the view; otherwise the next check would compare 0 with 0 and
    // prove nothing.
    ASSERT_GT(scroll->maximum(), 0);
    EXPECT_EQ(scroll->value(), scroll->maximum());
    // The last card is fully in view.
    const QWidget* last = bar->cards().back();
    // The card's rectangle in the viewport's coordinates, so that it can be compared with the
    // visible area.
    const QRect inView(last->mapTo(bar->scrollArea()->viewport(), QPoint()), last->size());
    const QRect viewport = bar->scrollArea()->viewport()->rect();
    EXPECT_GE(inView.top(), viewport.top());
    EXPECT_LE(inView.bottom(), viewport.bottom());
    EXPECT_LE(inView.width(), viewport.width());

    // An unpin redraws without scrolling; the last unpin shows the help card.
    scroll->setValue(0);
    markets.removeItemCode(1, false);
    settle();
    EXPECT_EQ(scroll->value(), 0);
    EXPECT_EQ(bar->cards().size(), 3);
    // A pin while the bar shows scrolls to the end again.
    markets.addItemCode(5, false, row(5, false));
    settle();
    ASSERT_EQ(bar->cards().size(), 4);
    // Guards the next check again: with nothing to scroll, value and maximum would both be 0.
    EXPECT_GT(scroll->value(), 0);
    EXPECT_EQ(scroll->value(), scroll->maximum());
    // Unpins the four that are left, 2 to 5; id 1 went above.
    for (int id = 2; id <= 5; ++id) markets.removeItemCode(id, id % 2 == 0);
    settle();
    EXPECT_TRUE(bar->showsHelp());
}

// Every page's help card shows its whole text in the side column of a
// 1100 x 650 and a 1920 x 1080 window, and no part of it lies under the
// floating chat button (at the window's bottom right, which is the page's),
// neither as first shown nor scrolled to the end.
TEST_F(InfoBarsTest, HelpTextsAreWholeAndNeverUnderTheFloatingChatButton) {
    using widgets::navigation_bloc::NavigationEvents;
    const struct {
        NavigationEvents page;
        const char* key;
    } helps[] = {{NavigationEvents::MarketPageClickEvent, "market_info_bar"},
                 {NavigationEvents::ShopPageClickEvent, "shop_info_bar"},
                 {NavigationEvents::WalletPageClickEvent, "wallet_info_bar"},
                 {NavigationEvents::InventoryPageClickEvent, "inventory_info_bar"},
                 {NavigationEvents::AchievementPageClickEvent, "achievement_info_bar"}};
    auto& global = frontend::globalStateContainer();
    // With the chat hidden the page puts its info bar into the side column; otherwise the cast
    // below would meet the chat.
    global.read(ev::chatHiddenProvider).set(true);
    for (const auto& h : helps)
        for (const QSize& window : {QSize(1100, 650), QSize(1920, 1080)}) {
            SCOPED_TRACE(std::string(h.key) + " at " + std::to_string(window.width()) + "x" +
                         std::to_string(window.height()));
            // The page fills the window below the top bar.
            QWidget* page = pages::makePage(h.page, global);
            // Leaves out the top bar's height, so the page has the size it gets inside a window of
            // the given size.
            show(page, window - QSize(0, navigation::TopBar::kHeight));
            // The static cast relies on each of the five pages in the table being a
            // SideColumnPage.
            auto* bar = qobject_cast<InfoBar*>(static_cast<pages::SideColumnPage*>(page)->sideColumn());
            ASSERT_TRUE(bar);
            ASSERT_TRUE(bar->showsHelp());
            const QString help = helper::StringHelper::instance().getAppString(h.key);
            // A missing key would give a placeholder text, and the comparison below would then
            // match the placeholder with itself.
            ASSERT_FALSE(help.startsWith("missing_text")) << help.toStdString();
            const QWidget* text = bar->findChild<QWidget*>("infoHelpText");
            ASSERT_TRUE(text);
            // The help text may be drawn by either of two widgets, and each one shows in its own
            // way that the text was cut.
            if (const auto* fitted = qobject_cast<const common_widgets::AutoSizeLabel*>(text)) {
                const QString shown = fitted->shownLines().join(' ');
                // 0x2026 is the ellipsis character, the sign of shortened text.
                EXPECT_FALSE(shown.contains(QChar(0x2026))) << shown.toStdString();
                // Line breaks take the place of spaces, so all white space is dropped from both
                // sides and only the remaining characters have to agree.
                EXPECT_EQ(QString(shown).remove(QRegularExpression("\\s")),
                          QString(help).remove(QRegularExpression("\\s")));
            } else {
                const auto* label = qobject_cast<const QLabel*>(text);
                ASSERT_TRUE(label);
                // A label lower than its text needs at this width would cut off the last lines.
                EXPECT_GE(label->height(), label->heightForWidth(label->width()));
            }
            const QSize button = frontend::MyHomePage::kChatButtonSize;
            const int margin = frontend::MyHomePage::kChatButtonMargin;
            // The page reaches the window's bottom right corner, so the button's place can be
            // worked out from the page's own size.
            const QRect chatButton(page->width() - button.width() - margin, page->height() - button.height() - margin,
                                   button.width(), button.height());
            const QWidget* viewport = bar->scrollArea()->viewport();
            const QRect seen(viewport->mapTo(page, QPoint()), viewport->size());
            QScrollBar* scroll = bar->scrollArea()->verticalScrollBar();
            // The two ends of the scroll range; if everything fits, both are 0 and the check
            // simply runs twice.
            for (const int offset : {0, scroll->maximum()}) {
                SCOPED_TRACE("scrolled to " + std::to_string(offset));
                scroll->setValue(offset);
                QApplication::processEvents();
                // Only the part inside the viewport counts: text scrolled out of sight cannot lie
                // under the button.
                const QRect shown = QRect(text->mapTo(page, QPoint()), text->size()) & seen;
                // An empty rectangle intersects nothing, so without this check the next one would
                // pass for a text that is not visible at all.
                EXPECT_FALSE(shown.isEmpty());
                EXPECT_FALSE(shown.intersects(chatButton));
            }
        }
    // Other tests share this container and expect the chat to show.
    global.read(ev::chatHiddenProvider).set(false);
}

TEST_F(InfoBarsTest, MarketCardsShowTheRowAndFollowTheSatoshiSetting) {
    auto& prefs = read(models::providers::preferences::sharedPrefsProvider);
    // Set explicitly, so that the test does not lean on the default.
    prefs.setShowSatoshi(true);
    read(market::infoMarketItemsProvider).addItemCode(7, false, row(7, false));
    read(market::infoMarketItemsProvider).addItemCode(8, true, row(8, true));
    read(shop::infoShopItemsProvider).addMarketItem(9, row(9, false, 150000000, true));
    InfoBar* marketBar = show(market::makeMarketInfoBar(container));
    const QStringList before = texts(marketBar);
    EXPECT_TRUE(before.contains("SellTx: " + kHash));
    EXPECT_TRUE(before.contains("BiddingTx: " + kHash));
    EXPECT_TRUE(before.contains("Listing placed at: " + helper::cardDate(1725545100)));
    // A copy of the text, since the market bar is gone once the shop bar is shown below.
    const QString satoshiPrice = marketBar->findChild<common_widgets::AutoSizeLabel*>("marketInfoAmount")->text();
    EXPECT_TRUE(satoshiPrice.startsWith("x3 / "));

    prefs.setShowSatoshi(false);
    // No settle() in between: the card has to follow the setting at once. The label is looked up
    // again because a redraw may have made a new one.
    EXPECT_NE(marketBar->findChild<common_widgets::AutoSizeLabel*>("marketInfoAmount")->text(), satoshiPrice);
    InfoBar* shopBar = show(shop::makeShopInfoBar(container));
    const QString shopPrice = shopBar->findChild<common_widgets::AutoSizeLabel*>("marketInfoAmount")->text();
    prefs.setShowSatoshi(true);
    // Both rows have the same quantity and price, so the shop card must read exactly like the
    // market card did.
    EXPECT_EQ(shopBar->findChild<common_widgets::AutoSizeLabel*>("marketInfoAmount")->text(), satoshiPrice);
    EXPECT_NE(shopPrice, satoshiPrice);
}

TEST_F(InfoBarsTest, HashActionsCopyAndOpenOnlyTransactionHashes) {
    auto& markets = read(market::infoMarketItemsProvider);
    markets.addItemCode(1, false, row(1, false));
    // Something that is not a hash but would still make a working address if it were appended to
    // the link prefix.
    auto evil = row(2, false);
    evil.txHash = "../evil";
    markets.addItemCode(2, false, evil);
    InfoBar* bar = show(market::makeMarketInfoBar(container));

    click(bar, "infoCopyHash");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), kHash);
    click(bar, "infoOpenInBrowser");
    EXPECT_EQ(opener.opened, QStringList{helper::txLinkPrefix() + kHash});
    // The second card's button: the list of opened addresses has to stay at one entry.
    click(bar, "infoOpenInBrowser", 1);
    EXPECT_EQ(opener.opened.size(), 1);
    // A row's label is shown as written.
    EXPECT_TRUE(texts(bar).contains("SellTx: ../evil"));
}

TEST_F(InfoBarsTest, CloseButtonsUnpinWithTheirKeys) {
    read(market::infoMarketItemsProvider).addItemCode(7, true, row(7, true));
    InfoBar* bar = show(market::makeMarketInfoBar(container));
    // The pin is a bid, so the button must pass the bid flag along with the id; with the id alone
    // the card would stay.
    click(bar, "infoCardClose");
    settle();
    EXPECT_TRUE(read(market::infoMarketItemsProvider).value().isEmpty());
    EXPECT_TRUE(bar->showsHelp());
    // Closing the last card does not bring the chat back; the flag is still as the pin left it.
    EXPECT_TRUE(read(ev::chatHiddenProvider).value());

    auto& shops = read(shop::infoShopItemsProvider);
    shops.addMarketItem(5, row(5, false, 1, true));
    // Markup in the label and the description has to appear as plain characters, not be rendered.
    shops.addShopItem("pike", {"pike", "<img src=x>", "", "<b>desc</b>"});
    bar = show(shop::makeShopInfoBar(container));
    EXPECT_TRUE(texts(bar).contains("<img src=x>"));
    // Index 0 is the market card, which was pinned first. Once it has gone, the same index means
    // the shop card.
    click(bar, "infoCardClose", 0);
    settle();
    ASSERT_EQ(shops.value().size(), 1);
    EXPECT_EQ(shops.value().front().code, "pike");
    click(bar, "infoCardClose", 0);
    settle();
    EXPECT_TRUE(shops.value().isEmpty());

    read(inventory::infoInvItemsProvider).addItemCode("pike", {"pike", "Pike", "", "Volume: 3"});
    bar = show(inventory::makeInventoryInfoBar(container));
    click(bar, "infoCardClose");
    // Checked without settle(): the click takes the pin out at once, whatever the redraw does
    // later.
    EXPECT_TRUE(read(inventory::infoInvItemsProvider).value().isEmpty());
}

TEST_F(InfoBarsTest, WalletCardsAreLiveAndLeaveOutMissingRecords) {
    using models::backend::wallet_data::Transaction;
    using models::backend::wallet_data::WalletData;
    auto& wallet = read(vp::walletDataProvider);
    // Wraps the transactions in the shared WalletData that the provider takes.
    auto txs = [](std::vector<Transaction> list) {
        auto data = std::make_shared<WalletData>();
        data->transactions = std::move(list);
        return data;
    };
    Transaction coin;
    coin.id = 1;
    coin.txHash = kHash.toStdString();
    coin.txType = "Received";
    coin.txDate = 1725545109;
    Transaction token = coin;
    token.id = 2;
    // An empty ticker, as opposed to none in the first record. Neither may show a ticker line;
    // only the third card has one.
    token.tokenTicker = "";
    Transaction ticker = coin;
    ticker.id = 3;
    ticker.tokenTicker = "PIKE";
    wallet.fillWalletData(txs({coin, token, ticker}));
    auto& pins = read(wallet::infoWalletItemsProvider);
    for (std::int64_t id : {1, 2, 3}) pins.addItemCode(id);
    InfoBar* bar = show(wallet::makeWalletInfoBar(container));
    ASSERT_EQ(bar->cards().size(), 3);
    EXPECT_TRUE(texts(bar->cards()[0]).contains(helper::timeOfDay(1725545109)));
    EXPECT_FALSE(bar->cards()[0]->findChild<QWidget*>("walletInfoTicker"));
    EXPECT_FALSE(bar->cards()[1]->findChild<QWidget*>("walletInfoTicker"));
    EXPECT_TRUE(texts(bar->cards()[2]).contains("PIKE"));
    // A change of the settings redraws the cards.
    const QWidget* drawn = bar->cards()[0];
    auto& prefs = read(models::providers::preferences::sharedPrefsProvider);
    prefs.setShowSatoshi(!prefs.showSatoshi());
    ASSERT_EQ(bar->cards().size(), 3);
    EXPECT_NE(bar->cards()[0], drawn);

    // A view reloaded from the backend without the record leaves the card
    // out, and the bar with no card left shows its help card; the pin stays
    // and the card returns with the record.
    pins.removeItemCode(2);
    pins.removeItemCode(3);
    fake.reset();
    // Reads into the fixture's container, the one the bar is watching.
    api::FetchDataApi fetch{container};
    const QString record = QString(R"({"ID": %1, "TxHash": "%2", "TxType": "Received", "TxDate": 1725545109})");
    // arg fills the lowest numbered place first: the id goes into %1, then the hash into %2. This
    // answer holds record 2 alone, which is no longer pinned.
    fake.push("M11", QString(R"({"Transactions": [%1]})").arg(record.arg(2).arg(kHash)).toStdString());
    ASSERT_TRUE(fetch.getWalletData());
    EXPECT_TRUE(bar->showsHelp());
    EXPECT_EQ(pins.value(), QList<std::int64_t>{1});
    fake.push("M11", QString(R"({"Transactions": [%1, %2]})")
                         .arg(record.arg(2).arg(kHash), record.arg(1).arg(kHash))
                         .toStdString());
    ASSERT_TRUE(fetch.getWalletData());
    // Both records are back, but only record 1 is pinned.
    ASSERT_EQ(bar->cards().size(), 1);
    EXPECT_TRUE(texts(bar->cards()[0]).contains(helper::timeOfDay(1725545109)));
}

TEST_F(InfoBarsTest, AchievementCardsComeFromTheViews) {
    using models::backend::meld_content_data::Asset;
    using models::backend::meld_content_data::MeldContent;
    using models::backend::meld_content_data::MeldItemMissingItem;
    using models::backend::achievement_data::AchievementData;
    Asset rod;
    rod.code = "ROD";
    rod.label = "Rod";
    // The two marks are filled from the asset itself: xpValue 40 and ecosystem 2 give "XP: 40 and
    // Eco: 2" on the card.
    rod.description = "#XP# and #ECO#";
    rod.image = "r.png";
    rod.ecosystem = 2;
    rod.xpValue = 40;
    Asset net = rod;
    net.code = "NET";
    auto missing = [](const char* label, std::int64_t available, std::int64_t required) {
        MeldItemMissingItem item;
        item.label = label;
        item.availableQuantity = available;
        item.requiredQuantity = required;
        return item;
    };
    MeldContent rodMeld;
    rodMeld.asset = rod;
    rodMeld.missingItems = std::vector<MeldItemMissingItem>{missing("Pike", 1, 3), missing("Perch", 0, 2)};
    // This meld has no missing items, so its card has the normal height while the rod's is the
    // tall one.
    MeldContent netMeld;
    netMeld.asset = net;
    AchievementData first;
    first.code = "FIRST";
    first.label = "First";
    read(vp::meldDataProvider).fillMelds({rodMeld, netMeld});
    read(vp::achievementDataProvider).fillAchievement({first});
    auto& pins = read(achievement::infoAchItemsProvider);
    pins.addItemCode("ROD", true);
    pins.addItemCode("NET", true);
    pins.addItemCode("FIRST", false);
    // Neither view knows this code, so four pins give three cards.
    pins.addItemCode("GONE", false);
    InfoBar* bar = show(achievement::makeAchievementInfoBar(container));
    ASSERT_EQ(bar->cards().size(), 3);
    EXPECT_EQ(bar->cards()[0]->height(), InfoCard::kTallHeight + 20);
    EXPECT_EQ(bar->cards()[0]->findChildren<QWidget*>("achievementMissingLabel").size(), 2);
    EXPECT_TRUE(texts(bar->cards()[0]).contains("XP: 40 and Eco: 2"));
    // Without missing items a meld card is as high as the achievement card after it.
    EXPECT_EQ(bar->cards()[1]->height(), InfoCard::kHeight + 20);
    EXPECT_EQ(bar->cards()[2]->height(), InfoCard::kHeight + 20);
}

TEST_F(InfoBarsTest, TheRegistryMakesEveryBar) {
    for (const char* name : {frontend::LaterScreens::kMarketInfoBar, frontend::LaterScreens::kShopInfoBar,
                             frontend::LaterScreens::kWalletInfoBar, frontend::LaterScreens::kInventoryInfoBar,
                             frontend::LaterScreens::kAchievementInfoBar}) {
        SCOPED_TRACE(name);
        // Made without a parent, so the test has to own the widget.
        std::unique_ptr<QWidget> bar(frontend::LaterScreens::instance().makeWidget(name));
        ASSERT_TRUE(qobject_cast<InfoBar*>(bar.get()));
        EXPECT_EQ(bar->objectName(), name);
    }
}

// The five pages, on the game's own store, show their bar while the chat is
// hidden; a pin of a pinned element while the chat shows leaves the chat.
TEST_F(InfoBarsTest, PagesShowTheirBarWhileTheChatIsHidden) {
    using widgets::navigation_bloc::NavigationEvents;
    auto& global = frontend::globalStateContainer();
    // Wallet and achievement pins carry only a key and need a record in the views to become a
    // card. The market, shop and inventory pins bring their item along.
    auto wallet = std::make_shared<models::backend::wallet_data::WalletData>();
    models::backend::wallet_data::Transaction tx;
    tx.id = 41;
    tx.txHash = kHash.toStdString();
    wallet->transactions = std::vector{tx};
    global.read(vp::walletDataProvider).fillWalletData(wallet);
    models::backend::achievement_data::AchievementData first;
    first.code = "FIRST";
    global.read(vp::achievementDataProvider).fillAchievement({first});

    // One round per page: the bar expected in its side column, and a pin with the matching unpin
    // for that bar's provider.
    struct Case {
        NavigationEvents page;
        const char* bar;
        std::function<void()> pin;
        std::function<void()> unpin;
    };
    const Case cases[] = {
        {NavigationEvents::MarketPageClickEvent, frontend::LaterScreens::kMarketInfoBar,
         [&] { global.read(market::infoMarketItemsProvider).addItemCode(7, false, row(7, false)); },
         [&] { global.read(market::infoMarketItemsProvider).removeItemCode(7, false); }},
        {NavigationEvents::ShopPageClickEvent, frontend::LaterScreens::kShopInfoBar,
         [&] { global.read(shop::infoShopItemsProvider).addShopItem("pike", {"pike", "Pike", "", ""}); },
         [&] { global.read(shop::infoShopItemsProvider).removeItem({.code = "pike"}); }},
        {NavigationEvents::WalletPageClickEvent, frontend::LaterScreens::kWalletInfoBar,
         [&] { global.read(wallet::infoWalletItemsProvider).addItemCode(41); },
         [&] { global.read(wallet::infoWalletItemsProvider).removeItemCode(41); }},
        {NavigationEvents::InventoryPageClickEvent, frontend::LaterScreens::kInventoryInfoBar,
         [&] { global.read(inventory::infoInvItemsProvider).addItemCode("pike", {"pike", "Pike", "", ""}); },
         [&] { global.read(inventory::infoInvItemsProvider).removeItemCode("pike"); }},
        {NavigationEvents::AchievementPageClickEvent, frontend::LaterScreens::kAchievementInfoBar,
         [&] { global.read(achievement::infoAchItemsProvider).addItemCode("FIRST", false); },
         [&] { global.read(achievement::infoAchItemsProvider).removeItemCode("FIRST", false); }},
    };
    auto& hidden = global.read(ev::chatHiddenProvider);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bar);
        // Each round starts with the chat showing, since the pin of the round before has hidden
        // it.
        hidden.set(false);
        QWidget* made = pages::makePage(c.page, global);
        auto* page = dynamic_cast<pages::SideColumnPage*>(made);
        ASSERT_TRUE(page);
        show(made);
        EXPECT_TRUE(dynamic_cast<pages::Chat*>(page->sideColumn()));

        // The first pin sets the chat flag, and the page answers by exchanging the chat for its
        // bar.
        c.pin();
        settle();
        auto* bar = qobject_cast<InfoBar*>(page->sideColumn());
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->objectName(), c.bar);
        EXPECT_EQ(bar->cards().size(), 1);

        hidden.set(false);
        // Created after the flag is set back, so that this change is not counted.
        QSignalSpy hiddenSpy(&hidden, &frontend::ObservableBase::changed);
        // The element is already pinned, so this changes nothing and the chat stays in the column.
        c.pin();
        settle();
        EXPECT_EQ(hiddenSpy.count(), 0);
        EXPECT_TRUE(dynamic_cast<pages::Chat*>(page->sideColumn()));
        // Takes the pin out of the shared container, so that it does not leak into later tests.
        c.unpin();
    }
    hidden.set(false);
}

}  // namespace
}  // namespace tlk::widgets::moduls
