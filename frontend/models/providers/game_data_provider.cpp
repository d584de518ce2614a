#include "models/providers/game_data_provider.h"

#include "app_exit.h"
#include "helper/string_helper.h"
#include "later_screens.h"
#include "models/game/battle_log.h"
#include "models/providers/event_provider.h"
#include "models/providers/fight_log_provider.h"
#include "models/providers/snack_provider.h"
#include "models/providers/view_providers.h"
#include "notification_audio.h"
#include "widgets/common_widgets/common_dialogs.h"

#include <QDebug>

#include <algorithm>
#include <array>
#include <exception>
#include <string_view>

namespace tlk::models::providers::game_data_provider {

namespace cw = widgets::common_widgets;
using backend::a_loop::ALoopContent;
using helper::appStringKey;

bool isWalletStatusReady(const QString& walletStatus) {
    return !walletStatus.contains(QLatin1String("RESCAN IN PROGRESS")) &&
           !walletStatus.contains(QLatin1String("WAITING FOR FULL SYNC"));
}

bool walletSyncing(const ALoopContent* snapshot) {
    if (!snapshot || !snapshot->wallet) return false;
    return !isWalletStatusReady(QString::fromStdString(snapshot->wallet->walletStatus.value_or("")));
}

namespace {
bool chainReady(const backend::a_loop::Wallet& wallet) { return wallet.chainStatus == "READY"; }
// The backend's sync reasons while its light client can reach no chain peer:
// it has looked for a while and found none, or every peer it may use is
// banned.
constexpr std::array<std::string_view, 2> kUnreachableReasons{"no chain peers reachable",
                                                              "every configured chain peer is banned"};
}  // namespace

bool chainUnreachable(const ALoopContent* snapshot) {
    if (!snapshot || !snapshot->wallet) return false;
    // The backend's reason alone decides, as it decides the world clock's
    // toast: a count of no peers in the client's first seconds is a sync
    // still looking, not a chain out of reach.
    const auto& wallet = *snapshot->wallet;
    const std::string_view reason = wallet.syncReason ? std::string_view(*wallet.syncReason) : std::string_view();
    return !chainReady(wallet) &&
           std::find(kUnreachableReasons.begin(), kUnreachableReasons.end(), reason) != kUnreachableReasons.end();
}

QString chainWaitLine(const ALoopContent* snapshot) {
    if (!snapshot || !snapshot->wallet || chainReady(*snapshot->wallet)) return {};
    if (chainUnreachable(snapshot)) return kNoChainPeersText;
    QString line = QString::fromStdString(snapshot->wallet->syncReason.value_or("")).trimmed();
    if (!line.isEmpty()) line[0] = line[0].toUpper();
    return line;
}

namespace {

struct MarketDelivery {
    std::string_view eventName;
    const char* sound;
    const char* header;
    const char* message;
};

constexpr std::array<MarketDelivery, 6> kMarketDeliveries{{
    {"LISTING-CLOSE", "listing_closed.mp3", appStringKey("listing_close_header"),
     appStringKey("listing_close_content")},
    {"LISTING-CANCEL", "cancel_listing.mp3", appStringKey("listing_cancel_header"),
     appStringKey("listing_cancel_content")},
    {"BIDDING-CANCEL", "cancel_bid.mp3", appStringKey("bidding_cancel_header"),
     appStringKey("bidding_cancel_content")},
    {"BIDDING-CLOSE", "bidding_close.mp3", appStringKey("bidding_close_header"),
     appStringKey("bidding_close_content")},
    {"BOUGHT-LISTING", "listing_closed.mp3", appStringKey("listing_close_header"),
     appStringKey("listing_close_content")},
    {"BOUGHT-BID", "bidding_close.mp3", appStringKey("bid_bought_header"), appStringKey("bid_bought_content")},
}};

QString appString(const char* key) { return helper::StringHelper::instance().getAppString(key); }

QString text(const std::optional<std::string>& value) { return QString::fromStdString(value.value_or(std::string())); }

QString replaceFirst(QString in, const QString& placeholder, const QString& value) {
    if (const qsizetype at = in.indexOf(placeholder); at >= 0) in.replace(at, placeholder.size(), value);
    return in;
}

void playSound(const char* name) { frontend::NotificationAudio::instance().playSound(name); }

// The dialogs of a snapshot open on the application's window; before it
// exists there is nowhere to show them.
QWidget* windowOrLog(const QString& header) {
    QWidget* window = cw::DialogHost::applicationContext();
    if (!window) qWarning().noquote() << "TideLurker: no window to show" << header;
    return window;
}

void eventDialog(const QString& header, const QString& body, const QString& image) {
    if (QWidget* window = windowOrLog(header)) cw::showEventDialog(window, header, body, image);
}


// One step of the dispatcher: whatever it throws is logged and the next
// step runs.
template <class Step>
void guarded(const char* name, Step step) {
    try {
        step();
    } catch (const std::exception& e) {
        qWarning().noquote() << "TideLurker: snapshot step" << name << "failed:" << e.what();
    } catch (...) {
        qWarning().noquote() << "TideLurker: snapshot step" << name << "failed";
    }
}

}  // namespace

GameDataNotifier::GameDataNotifier(frontend::GlobalStateContainer& container, api::Backend& backend)
    : Observable(std::make_shared<const ALoopContent>()), container_(container), backend_(backend) {}

void GameDataNotifier::changeGameData(Snapshot snapshot) {
    if (!snapshot) return;
    set(snapshot);
    const ALoopContent& s = *snapshot;
    guarded("counters", [&] { countEvents(s); });
    guarded("achievements", [&] { announceAchievements(s); });
    guarded("stock", [&] { announceStock(s); });
    guarded("lottery", [&] { announceLotteryWins(s); });
    guarded("tier", [&] { announceTier(s); });
    guarded("restart", [&] { announceRestart(s); });
    guarded("home city", [&] { offerHomeCity(s); });
    guarded("eco-system", [&] { switchEcoSystem(s); });
    guarded("toasts", [&] { snack_provider::takeSnack(container_, s.snacks); });
    guarded("market deliveries", [&] { announceMarketDeliveries(s); });
    guarded("battle", [&] { queueBattle(s); });
    guarded("token deliveries", [&] { announceTokenDeliveries(s); });
}

void GameDataNotifier::countEvents(const ALoopContent& s) {
    auto& counters = container_.read(event_provider::eventCountProvider);
    // Each setter reloads its views; one that fails must not cost the rest.
    guarded("listing count", [&] { counters.setListingCount(s.listingEvents.value_or(0) + s.tokenBuyEvents.value_or(0)); });
    guarded("wallet count", [&] { counters.setWalletCount(s.newPaymentEvents.value_or(0)); });
    guarded("shop count", [&] { counters.setShopCount(s.newShopEvents.value_or(0)); });
    guarded("inventory count", [&] { counters.setInventoryCount(s.newInventoryEvents.value_or(0)); });
    guarded("achievement count", [&] {
        counters.setAchievementCount(
            s.newAchievementEvents ? static_cast<std::int64_t>(s.newAchievementEvents->size()) : 0);
    });
}

void GameDataNotifier::announceAchievements(const ALoopContent& s) {
    if (!s.newAchievementEvents) return;
    // Read after the counters: they have just reloaded this list.
    const auto achievements = container_.read(view_providers::achievementDataProvider).value();
    for (const std::string& code : *s.newAchievementEvents) {
        const backend::achievement_data::AchievementData* found = nullptr;
        for (const auto& entry : *achievements)
            if (entry.code == code) {
                found = &entry;
                break;
            }
        if (!found) {
            qWarning().noquote() << "TideLurker: no achievement" << QString::fromStdString(code);
            continue;
        }
        playSound("got_achievement.mp3");
        cw::showAchievementDialog(text(found->label), text(found->message), text(found->imgActive));
    }
}

void GameDataNotifier::announceStock(const ALoopContent& s) {
    if (s.stockEvents.value_or(0) <= 0) return;
    playSound("got_stock.mp3");
    cw::showAchievementDialog(appString("stock_event_header"), appString("stock_event_message"),
                              "achievement/game-stock-delivered.png");
}

void GameDataNotifier::announceLotteryWins(const ALoopContent& s) {
    if (!s.lotteryWins || s.lotteryWins->empty()) return;
    playSound("won_a_lottery.mp3");
    for (const auto& win : *s.lotteryWins) {
        QString message = replaceFirst(appString("draft_win_message"), "#AMOUNT#", QString::number(win.amount.value_or(0)));
        message = replaceFirst(message, "#TYPE#", text(win.type));
        cw::showAchievementDialog(appString("draft_win_header"), message, "achievement/won-a-lottery.png");
    }
}

void GameDataNotifier::announceTier(const ALoopContent& s) {
    if (s.tierChangedEvents.value_or(0) <= 0) return;
    playSound("level_up.mp3");
    const std::int64_t tier = s.tier ? s.tier->tierID.value_or(0) : 0;
    eventDialog(appString("levelup_header"), appString("levelup_content").replace("#TIER#", QString::number(tier)),
                "assets/achievement/36-level-up.png");
}

void GameDataNotifier::announceRestart(const ALoopContent& s) {
    auto& shown = container_.read(restartWindowOpenProvider);
    if (!s.restartRequired.value_or(false) || shown.value()) return;
    shown.set(true);
    QWidget* window = windowOrLog(appString("restart_required_header"));
    if (!window) return;
    cw::OverlayDialog* notice =
        cw::showInfoDialog(window, appString("restart_required_header"), appString("restart_required_content"));
    frontend::GlobalStateContainer* container = &container_;
    QObject::connect(notice, &cw::OverlayDialog::closed, [container] { frontend::endGame(0, *container); });
}

void GameDataNotifier::offerHomeCity(const ALoopContent& s) {
    const Result<QString> home = backend_.game().gGetHomeCity();
    if (!home) {
        qWarning().noquote() << "TideLurker: home city:" << QString::fromStdString(home.error().message());
        return;
    }
    if (!s.canGoToSee.value_or(false)) return;
    if (*home == "SAT-LAKE") {
        auto& opened = container_.read(homeCityWindowOpenProvider);
        if (opened.value()) return;
        opened.set(true);
        playSound("level_up.mp3");
        if (QWidget* window = windowOrLog(frontend::LaterScreens::kHomeCityDialog))
            frontend::LaterScreens::instance().openDialog(frontend::LaterScreens::kHomeCityDialog, window);
    } else {
        container_.read(canSeeCitiesProvider).set(true);
    }
}

void GameDataNotifier::switchEcoSystem(const ALoopContent& s) {
    if (!s.currentEcoSystem) return;
    auto& eco = container_.read(ecoSystemProvider);
    if (eco.value() != *s.currentEcoSystem) eco.set(*s.currentEcoSystem);
}

void GameDataNotifier::announceMarketDeliveries(const ALoopContent& s) {
    if (!s.deliveryFromMarket) return;
    for (const auto& delivery : *s.deliveryFromMarket) {
        const std::string name = delivery.eventName.value_or(std::string());
        const auto* row = std::ranges::find(kMarketDeliveries, std::string_view(name), &MarketDelivery::eventName);
        if (row == kMarketDeliveries.end()) continue;
        playSound(row->sound);
        const QString message = appString(row->message)
                                    .replace("%a", text(delivery.assetLabel))
                                    .replace("%q", QString::number(delivery.quantity.value_or(0)));
        eventDialog(appString(row->header), message, text(delivery.assetImage));
    }
}

void GameDataNotifier::queueBattle(const ALoopContent& s) {
    if (!s.vehicleInBattleEvent) return;
    const QString key = text(s.vehicleInBattleEvent->fightKey);
    const Result<QString> answer = backend_.game().getFightLogEntry(key);
    if (!answer) {
        qWarning().noquote() << "TideLurker: fight" << key << ":" << QString::fromStdString(answer.error().message());
        return;
    }
    if (answer->isEmpty() || !answer->contains('{')) return;
    const auto entry = game::battle_log::fightLogEntryFromJson(answer->toStdString());
    if (!entry) {
        qWarning().noquote() << "TideLurker: fight" << key << "does not decode:"
                             << QString::fromStdString(entry.error().message());
        return;
    }
    container_.read(fight_log_provider::fightLogDataProvider).addBattle(*s.vehicleInBattleEvent, *entry);
    container_.read(event_provider::eventCountProvider).setFightCount();
}

void GameDataNotifier::announceTokenDeliveries(const ALoopContent& s) {
    if (!s.tokenDelivery) return;
    for (const auto& delivery : *s.tokenDelivery) {
        playSound("tokens_received.mp3");
        const bool gtf = delivery.eventName == "GTF_SLP";
        const QString header = gtf ? appString("gtf_slp_header") : appString("received_slp_header");
        const QString message = (gtf ? appString("gtf_slp_content") : appString("received_slp_content"))
                                    .replace("#NAME#", text(delivery.assetLabel));
        eventDialog(header, message, text(delivery.assetImage));
    }
}

}  // namespace tlk::models::providers::game_data_provider
