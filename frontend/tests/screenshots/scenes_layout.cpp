// Scenes of the game layout: the top bar in its states (lake, sea, badges,
// syncing, the last tier, a rescanning wallet, the unknown balance's tooltip,
// the chain sync's wait with its tooltip and the wallet light's dialog), every page frame with the
// chat shown and hidden (minimised: with the floating chat button), the help
// texts that scroll read to their end, and the game window after a busy
// snapshot with the dialogs it opened.
#include "api/fetch_data_api.h"
#include "app_layout.h"
#include "global_state_container.h"
#include "home_page.h"
#include "models/providers/city_providers.h"
#include "models/providers/event_provider.h"
#include "models/providers/game_data_provider.h"
#include "models/providers/snack_provider.h"
#include "screenshots/scene.h"
#include "screenshots/scene_views.h"
#include "support/paths.h"
#include "support/tooltip_contrast.h"
#include "widgets/common_widgets/common_dialogs.h"
#include "widgets/navigation/top_bar.h"
#include "widgets/navigation/user_info.h"
#include "widgets/pages/floating_chat_button.h"

#include <nlohmann/json.hpp>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tlk::test {
namespace {
namespace scenes_layout {

namespace gd = models::providers::game_data_provider;
namespace ev = models::providers::event_provider;
namespace nav = widgets::navigation_bloc;
using Json = nlohmann::ordered_json;

// A snapshot with every figure the top bar shows.
Json barSnapshot() {
    return {{"listingEvents", 0},
            {"newAchievementEvents", Json::array()},
            {"tier", {{"TierID", 3}, {"CompletenessPercent", 45}}},
            {"wallet",
             {{"balanceInSatoshi", 12345678}, {"walletStatus", "READY"}, {"chainStatus", "READY"}}},
            {"network", {{"status", "READY"}, {"noOfConnectedPeers", 12}}},
            {"remainingCooldownTime", 3930},
            {"playerUsername", "Skipper"},
            {"meldInfo", {{"meldCount", 3}, {"maxMeldCount", 10}}},
            {"resources", {{"fe", 1250}, {"al", 830}, {"cu", 47}, {"ti", 5}}},
            {"currentEcoSystem", 1},
            {"canGoToSee", true},
            {"restartRequired", false}};
}

// The pages' screens read the process's store: they see `snapshot` too
// while `window` stands, and no snapshot after.
void alsoForThePages(QWidget* window, const Json& snapshot) {
    auto decoded = models::backend::a_loop::aLoopContentFromJson(snapshot.dump());
    if (!decoded) return;
    auto& global = frontend::globalStateContainer().read(gd::gameDataProvider);
    global.set(std::make_shared<const models::backend::a_loop::ALoopContent>(std::move(*decoded)));
    QObject::connect(window, &QObject::destroyed, [&global] {
        global.set(std::make_shared<const models::backend::a_loop::ALoopContent>());
    });
}

// The game window: the layout filling a window that is the dialogs' host.
using StoreStep = std::function<void(frontend::GlobalStateContainer&)>;

// The game window owns the store its layout and dialogs watch, and lets them
// go before it. Over the layout, the floating chat button where the home
// page puts it: it shows while the chat is minimised.
class GameWindow : public QWidget {
public:
    ~GameWindow() override { qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly)); }

    frontend::GlobalStateContainer store;
    QWidget* chatButton = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (!chatButton) return;
        const QSize size = frontend::MyHomePage::kChatButtonSize;
        const int margin = frontend::MyHomePage::kChatButtonMargin;
        chatButton->move(width() - size.width() - margin, height() - size.height() - margin);
        chatButton->raise();
    }
};

// `prepare` runs before the layout is built, `after` once it stands.
std::unique_ptr<QWidget> gameWindow(SceneContext& ctx, const QString& title, const Json& snapshot,
                                    const StoreStep& prepare = {}, const StoreStep& after = {}) {
    auto window = std::make_unique<GameWindow>();
    window->setWindowTitle(title);
    window->resize(1100, 650);
    widgets::common_widgets::DialogHost::setApplicationWindow(window.get());
    auto& store = window->store;
    if (prepare) prepare(store);
    auto decoded = models::backend::a_loop::aLoopContentFromJson(snapshot.dump());
    if (!decoded) return nullptr;
    store.read(gd::gameDataProvider)
        .set(std::make_shared<const models::backend::a_loop::ALoopContent>(std::move(*decoded)));
    store.read(gd::ecoSystemProvider).set(snapshot.value("currentEcoSystem", 1));
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    const QDateTime now = ctx.now;
    column->addWidget(new frontend::AppLayout(store, [now] { return now; }));
    window->chatButton = new widgets::pages::FloatingChatButton(store, window.get());
    if (after) after(store);
    return window;
}

template <class Change>
Json changed(Change change) {
    Json s = barSnapshot();
    change(s);
    return s;
}

const SceneRegistration kLake({"layout_bar_lake", true, [](SceneContext& ctx) {
                                   return gameWindow(ctx, "Top bar on the lake", barSnapshot());
                               }});

const SceneRegistration kSea({"layout_bar_sea", true, [](SceneContext& ctx) {
                                  return gameWindow(ctx, "Top bar at sea",
                                                    changed([](Json& s) { s["currentEcoSystem"] = 2; }));
                              }});

const SceneRegistration kBadges({"layout_bar_badges", true, [](SceneContext& ctx) {
                                     return gameWindow(ctx, "Unread badges", barSnapshot(), [](auto& store) {
                                         auto counters = store.read(ev::eventCountProvider).value();
                                         counters.listingCounter = 2;
                                         counters.inventoryCounter = 3;
                                         counters.walletCounter = 1;
                                         counters.achievementCounter = 12;
                                         store.read(ev::eventCountProvider).set(counters);
                                     });
                                 }});

const SceneRegistration kSyncing({"layout_bar_syncing", true, [](SceneContext& ctx) {
                                      return gameWindow(ctx, "Chain syncing", changed([](Json& s) {
                                                            s["wallet"]["chainStatus"] = "SYNCING";
                                                            s["network"]["status"] = "CONNECTING";
                                                            s["remainingCooldownTime"] = 90;
                                                        }));
                                  }});

const SceneRegistration kTierComplete({"layout_bar_tier6_100", true, [](SceneContext& ctx) {
                                           return gameWindow(ctx, "Tier 6 at 100 %", changed([](Json& s) {
                                                                 s["tier"] = {{"TierID", 6},
                                                                              {"CompletenessPercent", 100}};
                                                             }));
                                       }});

const SceneRegistration kTierAlmost({"layout_bar_tier6_99", true, [](SceneContext& ctx) {
                                         return gameWindow(ctx, "Tier 6 at 99 %", changed([](Json& s) {
                                                               s["tier"] = {{"TierID", 6}, {"CompletenessPercent", 99}};
                                                           }));
                                     }});

const SceneRegistration kRescan({"layout_bar_wallet_not_ready", true, [](SceneContext& ctx) {
                                     return gameWindow(ctx, "Wallet rescanning", changed([](Json& s) {
                                                           s["wallet"]["walletStatus"] = "RESCAN IN PROGRESS";
                                                           s["wallet"]["chainStatus"] = "NOT CONNECTED";
                                                       }));
                                 }});

// The tooltip a hover shows for a widget of the top bar (by object name), as
// a picture over the window: a real tooltip is a window of its own, which a
// grab of the game window leaves out. Redrawn after every resize, once the
// bar is laid out.
class TooltipPicture : public QLabel {
public:
    TooltipPicture(QWidget* window, QString hovered) : QLabel(window), hovered_(std::move(hovered)) {
        setObjectName("tooltipPicture");
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            QTimer::singleShot(0, this, [this, window = static_cast<QWidget*>(watched)] { draw(window); });
        return QLabel::eventFilter(watched, event);
    }

private:
    void draw(QWidget* window) {
        QWidget* bar = window->findChild<QWidget*>("topBar");
        QWidget* hovered = bar ? bar->findChild<QWidget*>(hovered_) : nullptr;
        if (!hovered) return;
        const QPoint pointer = hovered->rect().center();
        setPixmap(QPixmap::fromImage(hoverTooltip(hovered)));
        resize(pixmap().size());
        // Where Qt puts it: below and to the right of the pointer, inside
        // the window.
        QPoint at = hovered->mapTo(window, pointer) + QPoint(2, 16);
        at.setX(std::min(at.x(), window->width() - width()));
        move(at);
        raise();
        show();
    }

    QString hovered_;
};

const SceneRegistration kBalanceTooltip({"layout_bar_balance_tooltip", true, [](SceneContext& ctx) {
                                            auto window = gameWindow(ctx, "Balance unknown: its tooltip",
                                                                     changed([](Json& s) {
                                                                         s["wallet"]["walletStatus"] =
                                                                             "WAITING FOR FULL SYNC";
                                                                         s["wallet"]["chainStatus"] = "SYNCING";
                                                                     }));
                                            if (window) new TooltipPicture(window.get(), "balance");
                                            return window;
                                        }});

// The top bar while the chain sync waits, its cool-down line's tooltip
// shown: no chain peer, or the backend's reason.
struct SyncWait {
    const char* name;
    const char* chainStatus;
    int chainPeers;
    const char* reason;
};

constexpr SyncWait kSyncWaits[] = {
    {"no_peers", "STOPPED", 0, "no chain peers reachable"},
    {"filter", "SYNCING", 3, "waiting for the filter of block 845123"},
};

Json syncWaitSnapshot(const SyncWait& wait) {
    return changed([&](Json& s) {
        s["wallet"]["chainStatus"] = wait.chainStatus;
        s["wallet"]["noOfChainPeers"] = wait.chainPeers;
        s["wallet"]["syncReason"] = wait.reason;
        s["remainingCooldownTime"] = 90;
    });
}

const bool kSyncWaitScenes = [] {
    for (const SyncWait& wait : kSyncWaits) {
        registeredScenes().push_back(
            {QString("layout_bar_sync_tooltip_%1").arg(wait.name), true, [wait](SceneContext& ctx) {
                 auto window = gameWindow(ctx, QString("Sync waits (%1): the cool-down line's tooltip").arg(wait.reason),
                                          syncWaitSnapshot(wait));
                 if (window) new TooltipPicture(window.get(), "coolDown");
                 return window;
             }});
        // The wallet light's dialog: its own text, then the reason.
        registeredScenes().push_back(
            {QString("layout_dialog_wallet_status_%1").arg(wait.name), true, [wait](SceneContext& ctx) {
                 auto window = gameWindow(ctx, QString("Sync waits (%1): the wallet light's dialog").arg(wait.reason),
                                          syncWaitSnapshot(wait));
                 if (!window) return window;
                 auto* info = static_cast<widgets::navigation::UserInfo*>(window->findChild<QWidget*>("userInfo"));
                 if (!info) return std::unique_ptr<QWidget>();
                 info->tapWalletLight();
                 return window;
             }});
    }
    return true;
}();

// An achievement while the pointer rests on the middle of the map: the
// pop-up opens in a bottom corner, without a barrier, clear of the pointer.
const SceneRegistration kAchievementBesideThePointer(
    {"layout_achievement_beside_the_pointer", true, [](SceneContext& ctx) {
         auto window = gameWindow(ctx, "An achievement while the pointer is on the map", barSnapshot());
         if (!window) return window;
         window->resize(1100, 650);
         QCursor::setPos(window->mapToGlobal(QPoint(400, 400)));
         widgets::common_widgets::showAchievementDialog("First catch", "You caught your first fish.",
                                                        "achievement/won-a-lottery.png");
         return window;
     }});

// A wallet that never synced, without a chain peer or a player: the wallet
// page as a first run without a network shows it, with the toast the world
// clock gave by then. The backend's sync reason alone says when no chain peer
// can be reached: not yet at 5 s (the sync looks on, and the world clock's
// first toast, at 6 s, asks to wait); at 60 s, after the client has looked
// for 30 s; and at once when every configured peer is banned.
struct NoChainPeer {
    const char* name;
    const char* title;
    const char* reason;
    const char* toast;  // none: no toast yet
};

constexpr NoChainPeer kNoChainPeers[] = {
    {"5s", "No chain peer at 5 s", "", nullptr},
    {"60s", "No chain peer at 60 s", "no chain peers reachable", "No Bitcoin Cash peers reachable yet"},
    {"banned", "Every configured chain peer banned", "every configured chain peer is banned",
     "No Bitcoin Cash peers reachable yet"},
};

const bool kNoChainPeerScenes = [] {
    for (const NoChainPeer& state : kNoChainPeers) {
        registeredScenes().push_back(
            {QString("layout_page_wallet_never_synced_%1").arg(state.name), true, [state](SceneContext& ctx) {
                 const Json snapshot = changed([&](Json& s) {
                     s["wallet"]["walletStatus"] = "WAITING FOR FULL SYNC";
                     s["wallet"]["chainStatus"] = "STOPPED";
                     s["wallet"]["noOfChainPeers"] = 0;
                     s["wallet"]["syncReason"] = state.reason;
                     s["network"] = {{"status", "OFFLINE"}, {"noOfConnectedPeers", 0}};
                     s["remainingCooldownTime"] = 90;
                 });
                 // A first run's wallet: no output known yet.
                 ctx.fake.push("M11", R"({"CurrentBalance":0,"Transactions":[]})");
                 (void)api::FetchDataApi().getWalletData();
                 auto window = gameWindow(
                     ctx, state.title, snapshot,
                     [](auto& store) {
                         store.read(nav::activeMenuProvider).set(5);
                         store.read(nav::navigationProvider).set(nav::NavigationEvents::WalletPageClickEvent);
                     },
                     [&state](auto& store) {
                         if (state.toast)
                             models::providers::snack_provider::takeSnack(
                                 store, std::vector<models::backend::a_loop::SnackEntry>{{state.toast, ""}});
                     });
                 if (window) alsoForThePages(window.get(), snapshot);
                 return window;
             }});
    }
    return true;
}();

struct PageScene {
    const char* name;
    nav::NavigationEvents page;
    int menu;
};

constexpr PageScene kPages[] = {
    {"home", nav::NavigationEvents::HomePageClickedEvent, 1},
    {"market", nav::NavigationEvents::MarketPageClickEvent, 2},
    {"inventory", nav::NavigationEvents::InventoryPageClickEvent, 3},
    {"shop", nav::NavigationEvents::ShopPageClickEvent, 4},
    {"wallet", nav::NavigationEvents::WalletPageClickEvent, 5},
    {"achievements", nav::NavigationEvents::AchievementPageClickEvent, 6},
    {"settings", nav::NavigationEvents::SettingsPageClickedEvent, 7},
};

// The views a page's screens read from the process's store, loaded from
// real documents as the menu's actions would load them.
void loadPageViews(SceneContext& ctx, int menu) {
    switch (menu) {
    case 2: {
        auto& global = frontend::globalStateContainer();
        global.read(gd::canSeeCitiesProvider).set(true);
        global.read(models::providers::city_providers::cityProviderMarket).set(QString("AL"));
        ctx.fake.push("M43", marketSceneView("AL", "Alderon"));
        (void)api::FetchDataApi().getMarketData("AL");
        break;
    }
    case 4:
        loadShopSceneViews(ctx);
        ctx.fake.setDefault("M23", R"({"errorId":0,"errorDescription":"","Content":"{\"id\":4,\"Items\":[]}"})");
        break;
    case 6: loadAchievementSceneViews(ctx); break;
    default: break;
    }
}

// The market page before the wallet's first sync: the chain's listings and
// bids are not known yet.
const SceneRegistration kMarketNeverSynced({"layout_page_market_never_synced", true, [](SceneContext& ctx) {
                                                loadPageViews(ctx, 2);
                                                const Json snapshot = changed([](Json& s) {
                                                    s["wallet"]["walletStatus"] = "WAITING FOR FULL SYNC";
                                                    s["wallet"]["chainStatus"] = "STOPPED";
                                                });
                                                auto window = gameWindow(
                                                    ctx, "Market before the wallet's first sync", snapshot,
                                                    [](auto& store) {
                                                        store.read(nav::activeMenuProvider).set(2);
                                                        store.read(nav::navigationProvider)
                                                            .set(nav::NavigationEvents::MarketPageClickEvent);
                                                        store.read(ev::canHideChatProvider).set(true);
                                                        store.read(ev::chatHiddenProvider).set(true);
                                                    });
                                                if (window) alsoForThePages(window.get(), snapshot);
                                                return window;
                                            }});

// The page as its menu item opens it, the chat shown or minimised.
std::unique_ptr<QWidget> pageWindow(SceneContext& ctx, const PageScene& page, bool hidden, const QString& title) {
    loadPageViews(ctx, page.menu);
    return gameWindow(ctx, title, barSnapshot(), [&](auto& store) {
        store.read(nav::activeMenuProvider).set(page.menu);
        store.read(nav::navigationProvider).set(page.page);
        store.read(ev::canHideChatProvider).set(page.menu != 7);
        store.read(ev::chatHiddenProvider).set(hidden);
    });
}

const bool kPageScenes = [] {
    for (const PageScene& page : kPages)
        for (bool hidden : {false, true}) {
            // The settings page has no chat column.
            if (hidden && page.menu == 7) continue;
            const QString name = QString("layout_page_%1_chat_%2").arg(page.name, hidden ? "hidden" : "shown");
            registeredScenes().push_back({name, true, [page, hidden, name](SceneContext& ctx) {
                                              return pageWindow(ctx, page, hidden, name);
                                          }});
        }
    // The help texts longer than the side column of the smallest window
    // (market and shop), scrolled to their end as the player reads them.
    for (const PageScene& page : kPages) {
        if (page.menu != 2 && page.menu != 4) continue;
        const QString name = QString("layout_page_%1_help_end").arg(page.name);
        registeredScenes().push_back({name, true, [page, name](SceneContext& ctx) {
                                          auto window = pageWindow(ctx, page, true, name + ": help scrolled to its end");
                                          if (!window) return window;
                                          auto* scroll = window->findChild<QScrollArea*>("infoBarScroll");
                                          if (!scroll) return std::unique_ptr<QWidget>();
                                          QScrollBar* bar = scroll->verticalScrollBar();
                                          QObject::connect(bar, &QScrollBar::rangeChanged, bar,
                                                           [bar](int, int max) { bar->setValue(max); });
                                          return window;
                                      }});
    }
    return true;
}();

const SceneRegistration kEleventhTick({"layout_after_eleventh_tick", true, [](SceneContext& ctx) {
                                           Json achievements = Json::array();
                                           for (const char* code : {"caught-a-fish", "sailed-boat", "refreshed-timer"})
                                               achievements.push_back(
                                                   {{"code", code},
                                                    {"label", "First catch"},
                                                    {"message", "You caught your first fish."},
                                                    {"imgActive", "achievement/won-a-lottery.png"}});
                                           ctx.fake.push("M88", achievements.dump());
                                           ctx.fake.setDefault("M56", "SAT-LAKE");
                                           Json snapshot = Json::parse(readSourceFile(
                                               "backend/tests/game/golden/events_after_eleventh_tick.json"));
                                           snapshot["tokenDelivery"][0]["assetLabel"] = "Golden Tuna";
                                           snapshot["tokenDelivery"][0]["assetImage"] = "achievement/won-a-lottery.png";
                                           auto decoded = models::backend::a_loop::aLoopContentFromJson(snapshot.dump());
                                           if (!decoded) return std::unique_ptr<QWidget>();
                                           auto content = std::make_shared<const models::backend::a_loop::ALoopContent>(
                                               std::move(*decoded));
                                           return gameWindow(ctx, "The game after its eleventh tick", barSnapshot(), {},
                                                             [content](auto& store) {
                                                                 store.read(gd::gameDataProvider).changeGameData(content);
                                                             });
                                       }});

}  // namespace scenes_layout
}  // namespace
}  // namespace tlk::test
