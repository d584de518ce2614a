#include "models/providers/fight_log_provider.h"

#include "later_screens.h"
#include "models/providers/event_provider.h"
#include "models/providers/preferences.h"
#include "widgets/common_widgets/dialog_host.h"

#include <QDebug>

#include <algorithm>

namespace tlk::models::providers::fight_log_provider {

namespace cw = widgets::common_widgets;

namespace {

std::size_t roundCount(const game::battle_log::FightLogEntry& entry) {
    return entry.log && entry.log->rounds ? entry.log->rounds->size() : 0;
}

}  // namespace

FightLogDataNotifier::FightLogDataNotifier(frontend::GlobalStateContainer& container)
    : Observable(std::make_shared<const BattleList>()), container_(container) {}

BattleData* FightLogDataNotifier::find(const std::string& k) const {
    for (const auto& battle : *value())
        if (battle->vehicleInBattleEvent.fightKey == k) return battle.get();
    return nullptr;
}

void FightLogDataNotifier::publish(BattleList list) { set(std::make_shared<const BattleList>(std::move(list))); }

template <class Change>
void FightLogDataNotifier::change(const std::string& k, Change change) {
    BattleData* battle = find(k);
    if (!battle) return;
    change(*battle);
    publish(*value());
}

void FightLogDataNotifier::addBattle(const backend::a_loop::VehicleInBattleEvent& event,
                                     const game::battle_log::FightLogEntry& entry) {
    auto battle = std::make_shared<BattleData>();
    battle->vehicleInBattleEvent = event;
    battle->fightLogEntry = entry;
    if (container_.read(preferences::sharedPrefsProvider).quickBattle() || roundCount(entry) == 0) {
        battle->canActivateBattle = true;
        if (QWidget* window = cw::DialogHost::applicationContext())
            frontend::LaterScreens::instance().openDialog(
                frontend::LaterScreens::kBattleAftermathDialog, window,
                {QVariant::fromValue(battle), QVariant::fromValue(static_cast<QObject*>(this))});
        else
            qWarning().noquote() << "TideLurker: no window to show fight" << QString::fromStdString(battle->fightKey());
        return;
    }
    battle->vehicleCode = entry.youAre == "LOOSER" ? entry.looserVehicleCode.value_or(std::string())
                                                   : entry.winnerVehicleCode.value_or(std::string());
    const BattleList& queue = *value();
    const bool blocked = std::ranges::any_of(queue, [&](const auto& queued) {
        return queued->vehicleCode == battle->vehicleCode && queued->canActivateBattle;
    });
    battle->canActivateBattle = !blocked;
    BattleList list = queue;
    list.push_back(std::move(battle));
    publish(std::move(list));
}

void FightLogDataNotifier::removeBattle(const std::string& k) {
    const BattleList& queue = *value();
    const std::size_t before = queue.size();
    const BattleData* removed = find(k);
    if (!removed) return;
    const std::string vehicle = removed->vehicleCode;
    BattleList list;
    for (const auto& battle : queue)
        if (battle->vehicleInBattleEvent.fightKey != k) list.push_back(battle);
    publish(list);
    if (before <= 1) return;
    for (const auto& battle : list) {
        if (battle->vehicleCode == vehicle && !battle->canActivateBattle) {
            battle->canActivateBattle = true;
            publish(list);
            container_.read(event_provider::eventCountProvider).setFightCount();
            return;
        }
    }
}

void FightLogDataNotifier::setCanActivateBattle(const std::string& k) {
    change(k, [](BattleData& b) { b.canActivateBattle = true; });
}
void FightLogDataNotifier::setWaitForDialog(const std::string& k, bool flag) {
    change(k, [flag](BattleData& b) { b.waitForDialog = flag; });
}
void FightLogDataNotifier::setAnchorPoint(const std::string& name, const std::string& k) {
    change(k, [&name](BattleData& b) { b.anchorPoint = name; });
}
void FightLogDataNotifier::setBattleState(const std::string& k) {
    change(k, [](BattleData& b) { b.isBattleActive = true; });
}
void FightLogDataNotifier::startFire(const std::string& k) {
    change(k, [](BattleData& b) { b.canFire = true; });
}
void FightLogDataNotifier::stopFire(const std::string& k) {
    change(k, [](BattleData& b) { b.canFire = false; });
}
void FightLogDataNotifier::setFinalizeBattle(const std::string& k) {
    change(k, [](BattleData& b) { b.finalizeBattle = true; });
}
void FightLogDataNotifier::setEndBattleF(const std::string& k) {
    change(k, [](BattleData& b) { b.endBattleF = true; });
}
void FightLogDataNotifier::setEndBattleP(const std::string& k) {
    change(k, [](BattleData& b) { b.endBattleP = true; });
}

bool FightLogDataNotifier::increaseFireRound(const std::string& k) {
    BattleData* battle = find(k);
    if (!battle) return false;
    const auto rounds = static_cast<std::int64_t>(roundCount(battle->fightLogEntry));
    if (battle->currentRound >= rounds - 1) return false;
    ++battle->currentRound;
    publish(*value());
    return true;
}

void FightLogDataNotifier::pauseAllBattles() {
    for (const auto& battle : *value()) battle->isBattleActive = false;
    publish(*value());
}

}  // namespace tlk::models::providers::fight_log_provider
