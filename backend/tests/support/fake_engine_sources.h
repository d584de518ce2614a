// A scripted stand-in for everything the random event engine reads of the
// rest of the game: a small asset catalogue, settings, inventory, counters and
// the cool-down timer, all set directly by the test.
#pragma once

#include "game/event_engine.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tlk::test {

// The mutex guards the containers, the question counter and the listener, while the plain number
// fields are read without it. Set those numbers before another thread starts asking the engine's
// questions.
class FakeEngineSources : public game::EngineSources {
public:
    // Appends an asset type (catalogue order is insertion order).
    game::EngineAssetType& addAsset(const std::string& code, const std::string& script, int64_t tier = 0,
                                    const std::string& obtained = "bgm", int64_t eco = 3) {
        std::lock_guard lock(mu);
        game::EngineAssetType a;
        // The size is read before the code is appended, so the first asset gets id 1 and the
        // second gets 2.
        a.ID = static_cast<int32_t>(order.size() + 1);
        a.Code = code;
        a.Label = "Label " + code;
        a.Description = "About " + code;
        a.Image = "img/" + code + ".png";
        a.Obtained = obtained;
        a.RndScript = script;
        a.Tier = tier;
        a.Volume = 1.5;
        a.XpTickValue = 10;
        a.EcoSystem = eco;
        order.push_back(code);
        // A std::map keeps its nodes in place, so the caller may go on adjusting the asset through
        // this reference after more adds, until removeAsset erases it. Adding the same code again
        // overwrites the record behind an earlier reference.
        return assets[code] = a;
    }
    void removeAsset(const std::string& code) {
        std::lock_guard lock(mu);
        assets.erase(code);
        // std::erase drops each equal entry, so a code that was added twice leaves the order
        // completely.
        std::erase(order, code);
    }
    // Fires the registered table listener, as a change of ASSET_TYPE would.
    void notifyAssetTypesChanged() {
        std::function<void(const std::string&)> cb;
        {
            std::lock_guard lock(mu);
            // The listener is copied under the lock and called after it is released. A listener
            // that asks back, for example through AssetCodes, would otherwise lock the same mutex
            // twice and hang.
            cb = listener;
        }
        if (cb) cb("ASSET_TYPE");
    }

    std::vector<std::string> AssetCodes() override {
        std::lock_guard lock(mu);
        return order;
    }
    std::optional<game::EngineAssetType> AssetTypeByCode(const std::string& code) override {
        std::lock_guard lock(mu);
        auto it = assets.find(code);
        if (it == assets.end()) return std::nullopt;
        return it->second;
    }
    std::string AutoReleaseSetting(const std::string& code) override {
        std::lock_guard lock(mu);
        auto it = autoRelease.find(code);
        return it == autoRelease.end() ? std::string() : it->second;
    }
    bool HasInventoryItem(const std::string& code) override {
        std::lock_guard lock(mu);
        // Questions answered with no count too, so a test can tell how often the inventory was
        // consulted.
        ++inventoryQuestions;
        return held.count(code) > 0;
    }
    int64_t InventoryRndBumpSum() override { return rndPower; }
    int64_t VehicleCount() override { return vehicles; }
    int64_t MeldCount() override { return melds; }
    int64_t AchievementRndBumpSum() override { return achievementSum; }
    int64_t TierLevel() override { return tier; }
    bool HasValidPromotion(const std::string& type) override {
        std::lock_guard lock(mu);
        return promotions.count(type) > 0;
    }
    int64_t CoolDownElapsedSeconds() override { return coolDownSeconds; }
    int64_t MaxCoolDownTime() override { return maxCoolDown; }
    // Derived from the two fields and never negative: the defaults give 75600 - 600 = 75000, and
    // an elapsed time past the maximum gives 0.
    int64_t CoolDownTimeInSeconds() override { return std::max<int64_t>(maxCoolDown - coolDownSeconds, 0); }
    int64_t TimerTotalSeconds() override { return totalSeconds; }
    int64_t PeerCount() override { return peers; }
    void ListenToAssetTypes(std::function<void(const std::string&)> onChange) override {
        std::lock_guard lock(mu);
        ++listenerRegistrations;
        // There is one slot, so a later registration replaces the earlier listener; the counter
        // still shows that both happened.
        listener = std::move(onChange);
    }

    std::mutex mu;
    std::map<std::string, game::EngineAssetType> assets;
    std::vector<std::string> order;
    std::map<std::string, std::string> autoRelease;
    std::set<std::string> held;
    std::set<std::string> promotions;
    int64_t rndPower = 0, vehicles = 0, melds = 0, achievementSum = 0, tier = 0, peers = 0;
    int64_t coolDownSeconds = 600, maxCoolDown = 75600, totalSeconds = 100000;
    int inventoryQuestions = 0;
    int listenerRegistrations = 0;
    std::function<void(const std::string&)> listener;
};

}  // namespace tlk::test
