// The process's engine and session, wired to the game's caches and services.
#include "ach/achievement_service.h"
#include "game/fishing.h"
#include "inv/inventory_service.h"
#include "p2p/api_layer.h"
#include "promotion/promotion_service.h"
#include "tdb/listeners.h"
#include "tdb/maps/asset_map.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/maps/player_record_maps.h"
#include "tiers/tier_service.h"
#include "timer/in_app_timer.h"

namespace tlk::game {
namespace {

// Copies the fields the engine and session use into a type of their own, which keeps the database
// model out of the fishing code. A new field in EngineAssetType must be filled here too, or it
// keeps its default.
EngineAssetType fromRecord(const tdb::models::DbAssetType& a) {
    EngineAssetType t;
    t.ID = a.ID;
    t.Code = a.Code;
    t.Label = a.Label;
    t.Description = a.Description;
    t.Image = a.Image;
    t.Obtained = a.Obtained;
    t.RndScript = a.RndScript;
    t.Tier = a.Tier;
    t.Volume = a.Volume;
    t.XpTickValue = a.XpTickValue;
    t.EcoSystem = a.EcoSystem;
    return t;
}

// Shared by both adapters below, so the engine and the session see the same asset data. An unknown
// code gives an empty result, which callers must check.
std::optional<EngineAssetType> assetByCode(const std::string& code) {
    auto a = tdb::maps::AssetMap().GetAssetTypeByCode(code);
    if (!a) return std::nullopt;
    return fromRecord(*a);
}

// Adapts a plain callback to the database's listener interface and passes the changed table's name
// through. It owns its callback, so anything the callback captures must stay valid for as long as
// the listener is registered.
class Listener final : public tdb::DbEventListener {
public:
    explicit Listener(std::function<void(const std::string&)> cb) : cb_(std::move(cb)) {}
    void OnDbModelChanged(const std::string& table) override { cb_(table); }

private:
    std::function<void(const std::string&)> cb_;
};

// Answers the engine's questions from the live maps and services. It holds no state and keeps no
// copies: each call asks again, so two calls during one engine run may see different values.
class GameEngineSources final : public EngineSources {
public:
    std::vector<std::string> AssetCodes() override { return tdb::maps::AssetMap().GetKeys(); }
    std::optional<EngineAssetType> AssetTypeByCode(const std::string& code) override { return assetByCode(code); }
    std::string AutoReleaseSetting(const std::string& code) override {
        // The setting's name is built from the asset code: for "sunbleak" it is
        // "sunbleak_asset_auto_release".
        return tdb::maps::PlayerConfigurationMap().GetConfiguration(code + "_asset_auto_release");
    }
    bool HasInventoryItem(const std::string& code) override { return tdb::maps::InventoryMap().HasInventoryItem(code); }
    int64_t InventoryRndBumpSum() override { return tdb::maps::InventoryMap().GetRndBumpPerSum(); }
    int64_t VehicleCount() override { return tdb::maps::InvLocationMap().GetVehicleCount(); }
    int64_t MeldCount() override { return tdb::maps::MeldMap().GetMeldCount(); }
    int64_t AchievementRndBumpSum() override { return tdb::maps::AchievementMap().GetRndBumpPerSum(); }
    int64_t TierLevel() override { return tiers::Service().GetTierLevel(); }
    bool HasValidPromotion(const std::string& type) override { return promotion::Service().HasValidPromotion(type); }
    int64_t CoolDownElapsedSeconds() override { return timer::Service().coolDownSeconds(); }
    int64_t MaxCoolDownTime() override { return timer::Service().GetMaxCoolDownTime(); }
    int64_t CoolDownTimeInSeconds() override { return timer::Service().GetCoolDownTimeInSeconds(); }
    int64_t TimerTotalSeconds() override { return timer::Service().totalSeconds(); }
    int64_t PeerCount() override { return p2p::CollectInfo().noOfConnectedPeers; }
    void ListenToAssetTypes(std::function<void(const std::string&)> onChange) override {
        tdb::RegisterListener("ASSET_TYPE", std::make_shared<Listener>(std::move(onChange)));
    }
};

// The session's counterpart to the engine sources, passing its requests on to the services.
// Session calls these methods while holding its own lock, so nothing reached from here may call
// back into the same session and wait for that lock.
class GameSessionServices final : public SessionServices {
public:
    std::optional<EngineAssetType> AssetTypeByCode(const std::string& code) override { return assetByCode(code); }
    bool HasValidPromotion(const std::string& type) override { return promotion::Service().HasValidPromotion(type); }
    Status AddPromotion(const std::string& type, int64_t blocks) override {
        return promotion::Service().AddPromotion(type, blocks);
    }
    Status FireAchievementEvent(const std::string& code) override {
        return ach::Service().FireAchievementEvent(code);
    }
    void ResetCoolDownTimer() override { timer::Service().Reset(); }
    Status MoveToDefaultLocation(const std::vector<CatchItem>& items) override {
        inv::MoveRequest request;
        request.LocationCode = tdb::maps::InvLocationMap().GetDefaultLocation().Code;
        // Creates the empty item list first; the loop below writes through it and needs it to
        // exist.
        request.Items.emplace();
        for (const auto& i : items) request.Items->push_back({i.code, 0, i.quantity});
        return inv::Service().MoveToInventory(request);
    }
};

}  // namespace

std::shared_ptr<Engine> GetEngine() {
    // Created on first use, which the language makes safe against simultaneous first calls. The
    // object is deliberately not deleted, so it stays usable while other static objects are torn
    // down at exit.
    static const auto& engine = *new auto(std::make_shared<Engine>(std::make_shared<GameEngineSources>()));
    return engine;
}

Session& GetSession() {
    // Uses the engine from GetEngine, so the session and other users of that function share one
    // engine and its lock. Like the engine, the session is never destroyed.
    static Session& session = *new Session(GetEngine(), std::make_shared<GameSessionServices>(), systemClock());
    return session;
}

}  // namespace tlk::game
