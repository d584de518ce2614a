// The random event engine: decides what a fishing session or a fishing
// boat's trip catches.
//
// It compiles the event scripts of the fishable asset types, builds a context
// of player facts, draws a number of rolls that grows with the cool-down time,
// achievements and melds and shrinks with the number of peers, runs every
// script against every roll and returns the catches sorted by tier and label.
// Everything it reads of the rest of the game comes through EngineSources, so
// tests drive it with a fake and a seeded process-wide generator.
//
// Threads: any thread may run the engine; whole runs are serialised by one
// lock, so a session start and boat departures never draw at the same time.
// OnDbModelChanged may arrive on any thread and only marks the engine dirty.
#pragma once

#include "game/event_script.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tlk::game {

// The asset-type facts the engine and the session read.
struct EngineAssetType {
    int32_t ID = 0;
    std::string Code;
    std::string Label;
    std::string Description;
    std::string Image;
    std::string Obtained;  // "bgm", "bgmno", ...
    std::string RndScript;
    int64_t Tier = 0;
    double Volume = 0;
    int64_t XpTickValue = 0;
    int64_t EcoSystem = 0;  // 1 lake, 2 sea, 3 both
};

// What the engine reads of other services. Each getter brings its cache up to
// date first. Called under the engine's lock, from the running thread only.
class EngineSources {
public:
    virtual ~EngineSources() = default;

    // Asset catalogue cache: codes in the cache's order and lookups by code.
    virtual std::vector<std::string> AssetCodes() = 0;
    virtual std::optional<EngineAssetType> AssetTypeByCode(const std::string& code) = 0;
    // Player setting <code>"_asset_auto_release" ("1" = released automatically).
    virtual std::string AutoReleaseSetting(const std::string& code) = 0;
    // Inventory cache: held at the default location; the random-bumper sum.
    virtual bool HasInventoryItem(const std::string& code) = 0;
    virtual int64_t InventoryRndBumpSum() = 0;
    // Location cache: number of boat locations.
    virtual int64_t VehicleCount() = 0;
    virtual int64_t MeldCount() = 0;
    virtual int64_t AchievementRndBumpSum() = 0;
    // The tier service's level (0 to 6).
    virtual int64_t TierLevel() = 0;
    virtual bool HasValidPromotion(const std::string& type) = 0;
    // Cool-down timer: elapsed seconds since the last reset (capped), its
    // maximum, the remaining cool-down, and the run counter (seconds played).
    virtual int64_t CoolDownElapsedSeconds() = 0;
    virtual int64_t MaxCoolDownTime() = 0;
    virtual int64_t CoolDownTimeInSeconds() = 0;
    virtual int64_t TimerTotalSeconds() = 0;
    // Peers reported by the peer network.
    virtual int64_t PeerCount() = 0;
    // Registers the engine for changes of the asset-type table.
    virtual void ListenToAssetTypes(std::function<void(const std::string& table)> onChange) = 0;
};

// One catch as returned to the frontend.
struct FiredEvent {
    int32_t EventID = 0;
    std::string EventSource;
    std::string EventCode;
    std::string EventLabel;
    int64_t EventTier = 0;
    double EventVolume = 0;
    std::string EventDescription;
    std::string EventImageUrl;
    std::string Script;
    int64_t Quantity = 0;
    bool IsObtainable = false;
    bool IsExclusive = false;
    bool IsRemoved = false;
    int64_t RndNumber = 0;
    int64_t XpValue = 0;
};

// The catch's JSON form, keys in the frontend's order.
nlohmann::ordered_json toJson(const FiredEvent& e);
nlohmann::ordered_json toJson(const std::vector<FiredEvent>& events);

// One compiled asset type.
struct ScriptedEvent {
    std::string EventSource;
    std::string EventImg;
    std::string EventCode;
    std::string EventLabel;
    std::string EventDescription;
    std::string ObtainCode;
    bool Fired = false;
    int64_t Tier = 0;
    double Volume = 0;
    RndScript Script;
    int64_t XpValue = 0;
    bool StopTheFlood = false;
    int64_t MaxFiredQuantity = 0;
};

enum class RunKind { Session = 1, Boat = 2 };

inline constexpr int64_t kSessionEcoSystem = 3;
inline constexpr int64_t kBoatEcoSystem = 2;
inline constexpr int64_t kMaxRolls = 1'000'000;
inline constexpr int64_t kLargestRoll = 777'777'777;
// Exclusive fires are ignored during the player's first hour of play.
inline constexpr int64_t kExclusiveGraceSeconds = 3600;

// The roll from four random bytes: halved until it is at most kLargestRoll.
int64_t halveRoll(uint32_t raw);

// Loop counts (see the run's description in event_engine.cpp).
int64_t getRndLoopCount(const RndScriptContext& ctx);
int64_t getRndLoopCountForBoat(const RndScriptContext& ctx, int64_t boatMinutes);

// The per-run caps: 82 entries drawn uniformly; junk always gets 2.
const std::vector<int64_t>& tailedDistribution();
bool isJunkCode(const std::string& code);

class Engine {
public:
    explicit Engine(std::shared_ptr<EngineSources> sources);

    // The catch of a fishing session (ecosystem 3).
    std::vector<FiredEvent> GenerateEvents();
    // The catch of a fishing boat that fishes for the given minutes (ecosystem 2).
    std::vector<FiredEvent> GenerateEventsForFishingBoat(int64_t boatMinutes);

    // What one run did, for the callers above and for tests.
    struct Run {
        std::vector<FiredEvent> events;
        RndScriptContext context;
        int64_t rolls = 0;
        bool exclusive = false;
    };
    Run generateEvents(RunKind kind, int64_t boatMinutes);

    // Table-change listener: recompile before the next run.
    void OnDbModelChanged(const std::string& table);

    // A copy of the compiled events (compiles first when dirty).
    std::vector<ScriptedEvent> compiledEvents();

private:
    void compileRndScripts();
    void resetEngine();
    RndScriptContext generateContext(int64_t ecoSystem);
    std::vector<FiredEvent> assemble(std::vector<FiredEvent> records, bool exclusive, const RndScriptContext& ctx);

    std::shared_ptr<EngineSources> sources_;
    std::mutex engineLock_;
    std::vector<ScriptedEvent> scripts_;
    bool isInitialized_ = false;
    std::atomic<bool> isDirty_{true};
};

}  // namespace tlk::game
