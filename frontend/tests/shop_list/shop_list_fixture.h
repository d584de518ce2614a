// The shop screen inside the shop page, as the top bar makes it, over a
// 1100 by 650 window against the fake backend: a scripted shop view (M21),
// an open order answer (M23), the draft and stock views in the store, and a
// fixed clock for the items' "new" marks.
#pragma once

#include "dialogs/dialog_fixture.h"

#include "api/fetch_data_api.h"
#include "global_state_container.h"
#include "later_screens.h"
#include "models/backend/shop_market_items.h"
#include "models/providers/error_provider.h"
#include "models/providers/preferences.h"
#include "models/providers/view_providers.h"
#include "notification_audio.h"
#include "widgets/common_widgets/sticky_section_list.h"
#include "widgets/moduls/shop/shop_info_bar.h"
#include "widgets/moduls/shop/shop_list.h"
#include "widgets/moduls/shop/shop_list_item.h"
#include "widgets/pages/pages.h"

#include <nlohmann/json.hpp>

#include <optional>

#include <QCoreApplication>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tlk::test {

namespace shop = widgets::moduls::shop;
namespace vp = models::providers::view_providers;
namespace ep = models::providers::error_provider;

inline frontend::GlobalStateContainer& store() { return frontend::globalStateContainer(); }

inline const QDateTime kNow(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
inline constexpr std::int64_t kDay = 24 * 60 * 60;

struct ShopEntry {
    std::string code;
    std::string filter;  // FilterType
    std::int64_t itemType;
    bool canBuy = true;
    std::int64_t age = 30 * kDay;  // seconds before kNow
    std::int64_t price = 150000;
    std::string label = "";
    std::string ticker = "BCH";
};

inline nlohmann::ordered_json entry(const ShopEntry& e) {
    return {{"ShopID", 1},
            {"PriceTicker", e.ticker},
            {"Price", e.price},
            {"AssetTypeID", 7},
            {"Code", e.code},
            {"Label", e.label.empty() ? "Label " + e.code : e.label},
            {"Image", "assets/constructs/braid-line.png"},
            {"Description", "About " + e.code},
            {"MaxQuantity", 10},
            {"MarketQuantity", 1},
            {"EffectiveDate", kNow.toSecsSinceEpoch() - e.age},
            {"ItemType", e.itemType},
            {"FilterType", e.filter},
            {"CanBuy", e.canBuy}};
}

// A shop view; a list given as nullopt is written null.
inline std::string shopView(const std::optional<std::vector<ShopEntry>>& monetary,
                            const std::optional<std::vector<ShopEntry>>& ore) {
    auto list = [](const std::optional<std::vector<ShopEntry>>& entries) {
        if (!entries) return nlohmann::ordered_json(nullptr);
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const ShopEntry& e : *entries) out.push_back(entry(e));
        return out;
    };
    return nlohmann::ordered_json{{"MonetaryItems", list(monetary)}, {"OreItems", list(ore)}}.dump();
}

// Two of each type for coins, with a new rod, an old net that cannot be
// bought, a grey bundle of type 2, a bait from the future; the fishing boat
// and ingots for ore.
inline std::vector<ShopEntry> coinItems() {
    return {{"rod", "EQUIPMENT", 1, true, 6 * kDay + 23 * 3600},
            {"net", "EQUIPMENT", 1, false, 7 * kDay},
            {"harpoons", "AMMO", 2, false},
            {"bait", "AMMO", 2, true, -kDay, 2500},
            {"fe-pack", "RESOURCE", 2, true}};
}
inline std::vector<ShopEntry> oreItems() {
    return {{"fishing-boat", "EQUIPMENT", 1, true, 30 * kDay, 500, "Fishing boat", "FE"},
            {"al-ingot", "RESOURCE", 3, true, 30 * kDay, 20, "", "AL"}};
}

// The payment's network fee that order() documents for a cart with lines.
inline constexpr std::int64_t kCartTxFee = 226;

// An order envelope with one line per code (each 100,000 satoshis); the
// payment's network fee is null when the backend cannot tell.
inline std::string order(const std::vector<std::string>& codes, std::optional<std::int64_t> txFee = kCartTxFee) {
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    std::int64_t total = 0;
    for (const std::string& code : codes) {
        lines.push_back({{"id", 1}, {"salesOrderId", 9}, {"shopCatalogId", 3}, {"quantity", 1}, {"price", 100000},
                         {"code", code}});
        total += 100000;
    }
    const std::int64_t fee = total > 0 ? 800 : 0;
    nlohmann::ordered_json doc{{"id", 9},         {"orderDate", 1780000000}, {"TxID", 0},      {"playerId", 1},
                               {"Total", total},  {"commission", 0},         {"status", 1},    {"StatusName", "NEW"},
                               {"statusDate", 0}, {"NetworkFee", fee},       {"AmountToPay", total + fee},
                               {"TxFee", nullptr}, {"Items", lines}};
    if (txFee) doc["TxFee"] = total > 0 ? *txFee : 0;
    return nlohmann::ordered_json{{"errorId", 0}, {"errorDescription", ""}, {"Content", doc.dump(4)}}.dump(4);
}

inline std::string failure(int id, const std::string& text) {
    return nlohmann::ordered_json{{"errorId", id}, {"errorDescription", text}, {"Content", ""}}.dump(4);
}

class ShopListFixture : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        store().read(shop::gridVisibility).set({});
        store().read(shop::typeVisibility).set({});
        store().read(shop::shopTypeVisibility).set({});
        store().read(shop::selectedItemProvider).set(std::nullopt);
        store().read(shop::infoShopItemsProvider).set({});
        store().read(ep::errorProvider).set({});
        prefs().setShowSatoshi(true);
        frontend::NotificationAudio::instance().setPrefix("audio/");
        shop::registerShopList(frontend::LaterScreens::instance(), [] { return kNow; });
        fake.setDefault("M23", order({}));
        for (const char* name : {"M99", "M101"}) fake.setDefault(name, "OK");
        loadShop(shopView(coinItems(), oreItems()));
        fillView(vp::goldLotteryProvider, R"({"assetCode":"gold-draft","assetImgUrl":"assets/constructs/golden-fish.png",)"
                                          R"("assetLabel":"Golden draft","lotteryCount":3,"tokenSellCount":0,"items":[]})");
        fillView(vp::silverLotteryProvider,
                 R"({"assetCode":"silver-draft","assetImgUrl":"assets/constructs/golden-fish.png",)"
                 R"("assetLabel":"Silver draft","lotteryCount":0,"items":[]})");
        fillView(vp::stockItemsProvider, R"({"assetCode":"stock","assetImgUrl":"assets/constructs/08-share.png",)"
                                         R"("assetLabel":"Stock","lotteryCount":0,"tokenSellCount":5,"items":[]})");
        new QVBoxLayout(window.get());
        window->layout()->setContentsMargins(0, 0, 0, 0);
    }

    void TearDown() override {
        delete page;
        page = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frontend::LaterScreens::instance().clear();
        prefs().setShowSatoshi(true);
        DialogFixture::TearDown();
    }

    static models::providers::preferences::Preferences& prefs() {
        return store().read(models::providers::preferences::sharedPrefsProvider);
    }
    void loadShop(const std::string& answer) {
        fake.push("M21", answer);
        ASSERT_TRUE(api::FetchDataApi().getShopData());
    }
    static void fillView(const frontend::Provider<vp::ShopMarketItemsNotifier>& provider, const char* json) {
        store().read(provider).fillMarketData(std::make_shared<models::backend::shop_market_items::ShopMarketItems>(
            models::backend::shop_market_items::shopMarketItemsFromJson(json).value()));
    }

    // A new shop page on the window, as the top bar makes it.
    shop::ShopList& showPage() {
        delete page;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        page = new widgets::pages::Shop(store());
        window->layout()->addWidget(page);
        QCoreApplication::processEvents();
        auto* screen = page->findChild<shop::ShopList*>("shopList");
        EXPECT_TRUE(screen);
        return *screen;
    }
    shop::ShopList& screen() const { return *page->findChild<shop::ShopList*>("shopList"); }
    widgets::common_widgets::StickySectionList& list() const { return *screen().sectionList(); }

    // The tab keys the screen shows.
    QStringList tabs() const {
        QStringList out;
        for (const shop::ShopTab& tab : screen().shopTabs()) out << tab.key;
        return out;
    }
    // The codes of the cards under `path` ("SHOP/AMMO", "ORE"), in order.
    QStringList cards(const QString& path) const {
        QStringList out;
        if (QWidget* content = list().content(path))
            for (auto* card : content->findChildren<shop::ShopListItem*>()) out << card->values().code;
        return out;
    }
    shop::ShopListItem* card(const QString& path, const QString& code) const {
        QWidget* content = list().content(path);
        return content ? content->findChild<shop::ShopListItem*>("shopItem:" + code) : nullptr;
    }
    // Clicks the card off its "i" button and lets the queued action run.
    static void clickCard(QWidget* card) {
        ASSERT_TRUE(card);
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() / 2, card->height() - 12));
        QCoreApplication::processEvents();
    }
    // Builds the sections at the list's end (the tiles) by scrolling there.
    void scrollToEnd() {
        list().verticalScrollBar()->setValue(list().verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
    }
    void clickBar(const QString& path) { QTest::mouseClick(list().bar(path), Qt::LeftButton); }
    QString totalsText(const char* name) const {
        QWidget* totals = list().footer(shop::kShopTab);
        auto* label = totals ? totals->findChild<QLabel*>(name) : nullptr;
        return label ? label->text() : QString("<none>");
    }
    QStringList cartCodes() const {
        QStringList out;
        const auto& cart = screen().cartDataProvider.value();
        if (cart && cart->items)
            for (const auto& line : *cart->items) out << QString::fromStdString(line.code.value_or(""));
        return out;
    }

    // The exports called, in order, leaving out the pictures and strings.
    std::vector<std::string> exportOrder() const {
        std::vector<std::string> out;
        for (const FakeCall& c : fake.calls())
            if (c.name != "M91") out.push_back(c.name);
        return out;
    }
    static std::vector<std::optional<std::string>> args(std::initializer_list<const char*> texts) {
        std::vector<std::optional<std::string>> out;
        for (const char* t : texts) out.emplace_back(t);
        return out;
    }
    static QString dialogText(widgets::common_widgets::OverlayDialog* dialog, const char* child) {
        auto* label = dialog ? dialog->findChild<QLabel*>(child) : nullptr;
        return label ? label->text() : QString("<none>");
    }

    widgets::pages::Shop* page = nullptr;
};

}  // namespace tlk::test
