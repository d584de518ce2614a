// The battle queue: the battles of the player's vehicles that the sea map
// plays back round by round, in the order they arrived. The dispatcher adds
// them; the sea map, its boats and the result dialog drive their flags; the
// result dialog's close removes a battle and releases the next one of the
// same vehicle.
//
// Records are changed in place and every change publishes a new list of the
// same records, so a list published earlier sees the change too. An
// operation on a fight key that is not queued changes and publishes nothing.
//
// Threads: the GUI thread only.
#pragma once

#include "global_state_container.h"
#include "models/backend/a_loop.h"
#include "models/game/battle_log.h"
#include "observable.h"

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tlk::models::providers::fight_log_provider {

struct BattleData {
    backend::a_loop::VehicleInBattleEvent vehicleInBattleEvent;  // its fightKey identifies the battle
    game::battle_log::FightLogEntry fightLogEntry;
    std::int64_t currentRound = 0;  // index into the log's rounds
    bool canFire = false;
    bool isBattleActive = false;
    std::string vehicleCode;  // the player's own vehicle in the battle
    bool canActivateBattle = false;
    bool finalizeBattle = false;
    bool endBattleF = false;
    bool endBattleP = false;
    std::string anchorPoint;  // "<route>_<index>", empty until placed
    bool waitForDialog = false;

    std::string fightKey() const { return vehicleInBattleEvent.fightKey.value_or(std::string()); }
};

using BattleList = std::vector<std::shared_ptr<BattleData>>;

class FightLogDataNotifier : public frontend::Observable<std::shared_ptr<const BattleList>> {
public:
    explicit FightLogDataNotifier(frontend::GlobalStateContainer& container);

    // Queues the battle, or, with quick battle on or a fight without rounds,
    // opens its result dialog at once and queues nothing.
    void addBattle(const backend::a_loop::VehicleInBattleEvent& event, const game::battle_log::FightLogEntry& entry);
    // Removes every battle of key `k`; when others were queued, releases the
    // next waiting battle of the same vehicle and raises the fight counter.
    void removeBattle(const std::string& k);

    void setCanActivateBattle(const std::string& k);
    void setWaitForDialog(const std::string& k, bool flag);
    // The name first, as the sea map calls it.
    void setAnchorPoint(const std::string& name, const std::string& k);
    void setBattleState(const std::string& k);
    void startFire(const std::string& k);
    void stopFire(const std::string& k);
    // False, with nothing changed, once the last round is reached.
    bool increaseFireRound(const std::string& k);
    void setFinalizeBattle(const std::string& k);
    void setEndBattleF(const std::string& k);
    void setEndBattleP(const std::string& k);
    void pauseAllBattles();

private:
    BattleData* find(const std::string& k) const;
    template <class Change>
    void change(const std::string& k, Change change);
    void publish(BattleList list);

    frontend::GlobalStateContainer& container_;
};

inline const frontend::Provider<FightLogDataNotifier> fightLogDataProvider{
    "fightLogDataProvider", [](frontend::GlobalStateContainer& c) { return std::make_unique<FightLogDataNotifier>(c); }};

}  // namespace tlk::models::providers::fight_log_provider

Q_DECLARE_METATYPE(std::shared_ptr<tlk::models::providers::fight_log_provider::BattleData>)
