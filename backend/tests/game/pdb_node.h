// A node of the peer boat database for tests: a GameDatabase over a
// FakeApiLayer, a ManualClock, a scripted sleeper, its own set of "my"
// boats and a settable height. settle() plays the network until every queue
// of the given nodes is empty.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "game/fight_log.h"
#include "game/pdb.h"
#include "support/fake_peers.h"
#include "support/scripted_sleeper.h"

namespace tlk::game {

struct PdbNode {
    explicit PdbNode(const std::string& id, int64_t now = 1'700'000'000)
        : api(std::make_shared<test::FakeApiLayer>(id)),
          clock(std::make_shared<ManualClock>(now)),
          sleeper(std::make_shared<test::ScriptedSleeper>(clock)) {
        PdbHooks hooks;
        hooks.sleeper = sleeper;
        hooks.isMyLocation = [this](const std::string& code) { return isMine(code); };
        hooks.isMyBoat = [this](const std::string& code) { return isMine(code); };
        hooks.bestHeight = [this]() -> Result<int64_t> { return height.load(); };
        db = std::make_unique<GameDatabase>([a = api] { return a; }, clock, std::move(hooks));
    }

    bool isMine(const std::string& code) {
        std::lock_guard g(mu);
        return mine.contains(code);
    }
    void own(const std::string& code) {
        std::lock_guard g(mu);
        mine.insert(code);
    }

    std::shared_ptr<test::FakeApiLayer> api;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<test::ScriptedSleeper> sleeper;
    std::atomic<int64_t> height{1000};
    std::mutex mu;
    std::set<std::string> mine;
    std::unique_ptr<GameDatabase> db;
};

// Pumps and listens on every node until nothing moves (bounded).
inline void settle(const std::vector<PdbNode*>& nodes) {
    for (int round = 0; round < 100; ++round) {
        int moved = 0;
        for (auto* n : nodes) moved += n->api->pump();
        for (auto* n : nodes)
            while (n->db->listenOnce()) ++moved;
        if (moved == 0) return;
    }
}

// A hash made of one repeated hex digit and a number, 40 characters.
inline std::string hashOf(int n, char fill = 'a') {
    std::string s = std::to_string(n);
    return std::string(40 - s.size(), fill) + s;
}

// A fisherman's first entry on the route X -> FE.
inline p2p::BoatEntry boatEntry(const std::string& hash, const std::string& code) {
    p2p::BoatEntry e;
    e.TransactionHash = hash;
    e.VehicleCode = code;
    e.PlayerProfession = "FISHERMAN";
    e.HealthPoints = 100;
    e.CrewCount = 5;
    e.Level = 1;
    e.Inventory = {{"rudd", 4, 1}, {"FE", 10, 0}};
    e.RouteStartPoint = "X";
    e.RouteDestinationPoint = "FE";
    e.RouteStartBlock = 990;
    e.RouteEndBlock = 1020;
    e.MaxInventory = 100;
    e.EntryType = 25;
    e.VehicleName = "Minnow";
    e.PlayerName = "fran";
    e.VehicleSpeedFactor = 100;
    return e;
}

// The post-fight entry of `before` with the given hull, crew and cargo, and a
// log in which it fought `opponent` ("F" side) and `winner` won with spoils.
inline p2p::BoatEntry postFight(const p2p::BoatEntry& before, const std::string& hash, int32_t hull, int32_t crew,
                                std::vector<p2p::FishingBoatInventory> cargo, const std::string& winner = "P",
                                std::vector<FightSpoil> spoils = {}, const std::string& opponent = "pirate-boat") {
    FightLog log;
    log.WhoFiredFirst = "P";
    log.FishermanAtEnd = {hull, crew, hull <= 0 || crew <= 0, before.VehicleCode, before.VehicleName, before.PlayerName};
    log.PirateAtEnd = {50, 4, false, opponent, "Sea Wolf", "pete"};
    log.Winner = winner;
    log.Spoils = std::move(spoils);
    log.FightBlock = 1005;
    log.Version = 1;
    p2p::BoatEntry e = before;
    e.TransactionHash = hash;
    e.PrevTransactionHash = before.TransactionHash;
    e.HealthPoints = hull;
    e.CrewCount = crew;
    e.Inventory = std::move(cargo);
    e.IsWinner = winner == "F";
    e.FightLog = SerializeFightLog(log);
    return e;
}

}  // namespace tlk::game
