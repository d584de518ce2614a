// What the layout's tests share beyond the dispatcher's fixture: the game
// layout on the test window with an injected clock, recording stand-ins for
// every screen the layout asks the later-screens registry for, and snapshots
// built from a few figures.
#pragma once

#include "app_layout.h"
#include "dispatcher/dispatcher_fixture.h"
#include "later_screens.h"
#include "models/providers/game_data_provider.h"

#include <QDateTime>
#include <QVBoxLayout>

#include <memory>

namespace tlk::test {

// A snapshot with every record the top bar reads.
inline nlohmann::ordered_json fullSnapshot() {
    auto s = quietSnapshot();
    s["remainingCooldownTime"] = 0;
    s["playerUsername"] = "Skipper";
    s["tier"] = {{"TierID", 3}, {"CompletenessPercent", 45}};
    s["wallet"] = {{"balanceInSatoshi", 1234567}, {"walletStatus", "READY"}, {"chainStatus", "READY"}};
    s["network"] = {{"status", "READY"}, {"noOfConnectedPeers", 12}};
    s["meldInfo"] = {{"meldCount", 3}, {"maxMeldCount", 10}};
    s["resources"] = {{"fe", 20}, {"al", 10}, {"cu", 30}, {"ti", 40}};
    return s;
}

class LayoutFixture : public DispatcherFixture {
protected:
    static constexpr const char* kScreens[] = {
        frontend::LaterScreens::kLakeMap,          frontend::LaterScreens::kSeaMap,
        frontend::LaterScreens::kShopList,         frontend::LaterScreens::kWalletList,
        frontend::LaterScreens::kInventoryList,    frontend::LaterScreens::kAchievementList,
        frontend::LaterScreens::kInventoryInfoBar, frontend::LaterScreens::kShopInfoBar,
        frontend::LaterScreens::kMarketInfoBar,    frontend::LaterScreens::kWalletInfoBar,
        frontend::LaterScreens::kAchievementInfoBar, frontend::LaterScreens::kChat,
        frontend::LaterScreens::kSettingsPage};

    void SetUp() override {
        DispatcherFixture::SetUp();
        // Each stand-in is an empty widget named as the screen it stands for.
        for (const char* name : kScreens)
            frontend::LaterScreens::instance().registerWidget(name, [name](const QVariantList&) {
                auto* w = new QWidget;
                w->setObjectName(name);
                return w;
            });
        // The market list opens a detail screen on the stack it is given.
        frontend::LaterScreens::instance().registerWidget(
            frontend::LaterScreens::kMarketList, [this](const QVariantList& args) {
                auto* w = new QWidget;
                w->setObjectName(frontend::LaterScreens::kMarketList);
                marketStack = args.isEmpty() ? nullptr : args.front().value<QObject*>();
                return w;
            });
    }

    void TearDown() override {
        layout = nullptr;
        DispatcherFixture::TearDown();
    }

    // The layout on the window, its clock at `now`.
    frontend::AppLayout& makeLayout() {
        layout = new frontend::AppLayout(*container, [this] { return now; });
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(layout);
        QCoreApplication::processEvents();
        return *layout;
    }

    // Publishes `snapshot` as the latest one without the dispatcher's work.
    void show(const nlohmann::ordered_json& snapshot) {
        auto decoded = models::backend::a_loop::aLoopContentFromJson(snapshot.dump());
        ASSERT_TRUE(decoded) << decoded.error().message();
        read(models::providers::game_data_provider::gameDataProvider)
            .set(std::make_shared<const models::backend::a_loop::ALoopContent>(std::move(*decoded)));
    }

    // The names of the page's left and right screens ("" for none), after
    // pending deletions.
    static QString screenIn(const QWidget* page, const char* holder) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const auto* box = page->findChild<QWidget*>(holder);
        if (!box) return "<no " + QString(holder) + ">";
        const auto children = box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        return children.isEmpty() ? QString() : children.front()->objectName();
    }

    QDateTime now = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
    frontend::AppLayout* layout = nullptr;
    QObject* marketStack = nullptr;
};

}  // namespace tlk::test
