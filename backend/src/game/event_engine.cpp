/*
 * Rolls random numbers against the scripts of game assets and returns the events that fire. A
 * change notice only sets a dirty flag; the next run recompiles the scripts, resets their per-run
 * state, builds a context from the player's figures and derives the number of rolls from it.
 * Firings are gathered into one record per event, then filtered, sorted and numbered. A run holds
 * the engine lock from start to end, because it changes the shared script list and keeps pointers
 * into it.
 */
#include "game/event_engine.h"

#include "base/random.h"
#include "log/log.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_map>

namespace tlk::game {
namespace {

constexpr const char* kEventSource = "assettype";
// An asset whose setting has this value is kept out of the events, both when scripts are compiled
// and when results are assembled.
constexpr const char* kAutoRelease = "1";

// Far above the roll cap and safely inside int64 when converted.
constexpr double kLoopCountCeiling = 1e15;

// Rolls grow with time, achievements and melds and shrink with the logarithm of the number of
// peers. With 60 minutes and no achievements or melds, one peer gives 258 / ln 2, about 372 rolls,
// and 100 peers give 258 / ln 101, about 56.
int64_t loopCount(double minutes, const RndScriptContext& ctx) {
    // At least one peer is assumed, which keeps the logarithm at ln 2 or more and so rules out a
    // division by zero.
    const int64_t peers = ctx.PlayerCount <= 0 ? 1 : ctx.PlayerCount;
    const double top = minutes * ((4.3 * static_cast<double>(ctx.AchievementsCount + 1)) *
                                  static_cast<double>(ctx.MeldCount + 1));
    const double bottom = std::log(static_cast<double>(peers) + 1.0);
    log::Fine("Calculating rndLoopCount, top:", top, "bottom", bottom);
    const double count = top / bottom;
    // Written as a negation so that NaN also ends up as 0 rolls.
    if (!(count > 0)) return 0;
    if (count > kLoopCountCeiling) return static_cast<int64_t>(kLoopCountCeiling);
    return std::llround(count);
}

}  // namespace

// The ordered type keeps the keys in the order they are added here. Their capitalisation is mixed,
// and readers of the JSON see exactly these spellings.
nlohmann::ordered_json toJson(const FiredEvent& e) {
    nlohmann::ordered_json j;
    j["eventId"] = e.EventID;
    j["eventSource"] = e.EventSource;
    j["eventCode"] = e.EventCode;
    j["EventLabel"] = e.EventLabel;
    j["eventTier"] = e.EventTier;
    j["eventVolume"] = e.EventVolume;
    j["EventDescription"] = e.EventDescription;
    j["EventImageUrl"] = e.EventImageUrl;
    j["script"] = e.Script;
    j["quantity"] = e.Quantity;
    j["isObtainable"] = e.IsObtainable;
    j["isExclusive"] = e.IsExclusive;
    j["isRemoved"] = e.IsRemoved;
    j["rndNumber"] = e.RndNumber;
    j["xpValue"] = e.XpValue;
    return j;
}

nlohmann::ordered_json toJson(const std::vector<FiredEvent>& events) {
    // Starts as an explicit array, so that no events serialise as [] and not as null.
    auto j = nlohmann::ordered_json::array();
    for (const auto& e : events) j.push_back(toJson(e));
    return j;
}

// Halves the number until it fits instead of taking a remainder. With a limit of 1000, for
// example, 3500 becomes 1750 and then 875, while 900 stays as it is. Large inputs thus land in the
// upper half of the range, and the rolls are not evenly spread.
int64_t halveRoll(uint32_t raw) {
    int64_t r = raw;
    while (r > kLargestRoll) r /= 2;
    return r;
}

int64_t getRndLoopCount(const RndScriptContext& ctx) {
    // Elapsed time counts only up to the maximum, and at least one minute always counts: 70
    // minutes with a maximum of 50 give 50, and 0 gives 1.
    const int64_t minutes = std::max<int64_t>(std::min(ctx.MaxTimeInMinutes, ctx.CurrentTimeInMinutes), 1);
    return loopCount(static_cast<double>(minutes), ctx);
}

// Takes the minutes as given, without the lower and upper limits used for a session, so 0 minutes
// mean no rolls.
int64_t getRndLoopCountForBoat(const RndScriptContext& ctx, int64_t boatMinutes) {
    return loopCount(static_cast<double>(boatMinutes), ctx);
}

// A weighted table from which a run draws each event's cap by a random index. It has 82 entries:
// 39 of them are 1, so about 48 percent of draws give 1, while each value from 6 to 15 appears
// once. It is built on first use and never freed, so the reference stays valid until the process
// ends.
const std::vector<int64_t>& tailedDistribution() {
    static const std::vector<int64_t>& table = *new std::vector<int64_t>([] {
        std::vector<int64_t> t;
        t.insert(t.end(), 39, 1);
        t.insert(t.end(), 15, 2);
        t.insert(t.end(), 13, 3);
        t.insert(t.end(), 3, 4);
        t.insert(t.end(), 2, 5);
        for (int64_t v = 6; v <= 15; ++v) t.push_back(v);
        return t;
    }());
    return table;
}

bool isJunkCode(const std::string& code) {
    return code == "toilet" || code == "old-horse-shoe" || code == "fish-can" || code == "old-rusty-anvil" ||
           code == "old-rusty-cannon";
}

Engine::Engine(std::shared_ptr<EngineSources> sources) : sources_(std::move(sources)) {}

std::vector<FiredEvent> Engine::GenerateEvents() { return generateEvents(RunKind::Session, 0).events; }

std::vector<FiredEvent> Engine::GenerateEventsForFishingBoat(int64_t boatMinutes) {
    return generateEvents(RunKind::Boat, boatMinutes).events;
}

// Only sets an atomic flag and takes no lock, so a notice may arrive while a run holds the engine
// lock. The table name is ignored: a change to any reported table triggers a recompile.
void Engine::OnDbModelChanged(const std::string&) { isDirty_.store(true); }

// Returns a copy made under the lock, because a run may change or replace the list as soon as the
// lock is released.
std::vector<ScriptedEvent> Engine::compiledEvents() {
    std::lock_guard lock(engineLock_);
    if (isDirty_.load()) compileRndScripts();
    return scripts_;
}

// The caller must hold the engine lock, as both callers do. Only assets with a script and one of
// the two accepted obtain codes are kept, and a script that does not compile is logged and skipped
// without affecting the others.
void Engine::compileRndScripts() {
    log::Debug("Engine is dirty, cleaning up");
    // Cleared first: a change that arrives while we compile marks us dirty again.
    isDirty_.store(false);
    std::vector<ScriptedEvent> compiled;
    for (const auto& code : sources_->AssetCodes()) {
        auto asset = sources_->AssetTypeByCode(code);
        if (!asset || asset->RndScript.empty()) continue;
        if (asset->Obtained != "bgm" && asset->Obtained != "bgmno") continue;
        auto script = NewRndScript(asset->RndScript);
        if (!script) {
            log::Error("Bad rnd script", script.error(), asset->RndScript);
            continue;
        }
        if (sources_->AutoReleaseSetting(asset->Code) == kAutoRelease) continue;
        ScriptedEvent ev;
        ev.EventSource = kEventSource;
        ev.EventImg = asset->Image;
        ev.EventCode = asset->Code;
        ev.EventLabel = asset->Label;
        ev.EventDescription = asset->Description;
        ev.ObtainCode = asset->Obtained;
        ev.Tier = asset->Tier;
        ev.Volume = asset->Volume;
        ev.Script = std::move(*script);
        ev.XpValue = asset->XpTickValue;
        compiled.push_back(std::move(ev));
    }
    // The finished list replaces the old one in a single step, which invalidates pointers into it;
    // a run therefore compiles before it collects its eligible events.
    scripts_ = std::move(compiled);
}

// Firing state belongs to one run, so it is cleared and a new cap is drawn for each event every
// time, even when nothing was recompiled. Junk items get a fixed cap of 2 in place of the drawn
// one.
void Engine::resetEngine() {
    const auto& caps = tailedDistribution();
    for (auto& ev : scripts_) {
        ev.Fired = false;
        ev.StopTheFlood = false;
        ev.MaxFiredQuantity = caps[static_cast<std::size_t>(random::intn(static_cast<int64_t>(caps.size())))];
        if (isJunkCode(ev.EventCode)) ev.MaxFiredQuantity = 2;
    }
}

RndScriptContext Engine::generateContext(int64_t ecoSystem) {
    RndScriptContext ctx;
    ctx.CurrentTime = sources_->CoolDownElapsedSeconds();
    // Rounds to the nearest minute, so 90 seconds count as 2.
    ctx.CurrentTimeInMinutes = std::llround(static_cast<double>(ctx.CurrentTime) / 60.0);
    ctx.MaxTimeInMinutes = (sources_->MaxCoolDownTime() - sources_->CoolDownTimeInSeconds()) / 60;
    ctx.MeldCount = sources_->MeldCount();
    // From 77 melds on, the player counts as tier 7 whatever the stored level; with the margin of
    // 4 added later, events up to tier 11 become eligible.
    ctx.PlayerTierLevel = ctx.MeldCount >= 77 ? 7 : sources_->TierLevel();
    ctx.CurrentEcoSystem = ecoSystem;
    ctx.RndPower = sources_->InventoryRndBumpSum();
    ctx.AchievementsCount = sources_->AchievementRndBumpSum();
    ctx.PlayerCount = sources_->PeerCount();
    ctx.HasFishingBoat = sources_->VehicleCount() > 0;
    // The inventory does not change during a run, and the scripts ask it on
    // every roll: answer each code once per run.
    auto memo = std::make_shared<std::unordered_map<std::string, bool>>();
    auto sources = sources_;
    // The function holds shared ownership of the memo and the sources, so it stays usable when the
    // context is moved or copied. Since the memo is new for each context, a change in the
    // inventory shows in the next run.
    ctx.InventoryMapFunc = [memo, sources](const std::string& code) {
        auto it = memo->find(code);
        if (it != memo->end()) return it->second;
        bool held = sources->HasInventoryItem(code);
        memo->emplace(code, held);
        return held;
    };
    return ctx;
}

Engine::Run Engine::generateEvents(RunKind kind, int64_t boatMinutes) {
    std::lock_guard lock(engineLock_);
    const auto started = std::chrono::steady_clock::now();
    // Registers once, and before the first compile, so that a later change is not missed. The
    // listener captures this engine, which must therefore live as long as notices can arrive.
    if (!isInitialized_) {
        sources_->ListenToAssetTypes([this](const std::string& table) { OnDbModelChanged(table); });
        isInitialized_ = true;
    }
    if (isDirty_.load()) compileRndScripts();
    else log::Fine("Engine is up to date");
    resetEngine();

    Run run;
    run.context = generateContext(kind == RunKind::Session ? kSessionEcoSystem : kBoatEcoSystem);
    const RndScriptContext& ctx = run.context;
    int64_t n = kind == RunKind::Session ? getRndLoopCount(ctx) : getRndLoopCountForBoat(ctx, boatMinutes);
    // The cap is applied before the promotion, so a promoted run can reach four times the cap.
    n = std::min(n, kMaxRolls);
    if (sources_->HasValidPromotion("MERMAID")) {
        n *= 4;
        log::Debug("will run the loop for", n, "as there is mermaid promotion active");
    }
    run.rolls = n;
    const int64_t playedSeconds = sources_->TimerTotalSeconds();
    const int64_t tierLimit = ctx.PlayerTierLevel + 4;

    // Records in the order of their first firing; the key finds them again.
    std::vector<FiredEvent> records;
    // Stores positions and not pointers, because the record list may move its elements as it
    // grows.
    std::unordered_map<std::string, std::size_t> byKey;
    bool exclusive = false;

    // The eligible events, each with its script decided for this context so
    // that a roll only evaluates the statements that read it.
    struct Eligible {
        // Points into the engine's script list, so that flags set during a roll persist in the
        // event. It stays valid because nothing resizes the list while the lock is held.
        ScriptedEvent* ev;
        RndScript script;
    };
    std::vector<Eligible> eligible;
    for (auto& ev : scripts_) {
        if (ev.Tier <= tierLimit) eligible.push_back({&ev, ev.Script.bindContext(ctx)});
    }

    for (int64_t i = 0; i < n; ++i) {
        const int64_t roll = halveRoll(static_cast<uint32_t>(random::next()));
        for (auto& [evp, script] : eligible) {
            ScriptedEvent& ev = *evp;
            const auto result = script.Execute(roll, ctx);
            // An event that has reached its limit no longer fires normally, but an exclusive
            // firing still gets through.
            const bool fires = (result == ScriptReturnedType::Fire && !ev.StopTheFlood) ||
                               result == ScriptReturnedType::ExclusiveFire;
            if (!fires) continue;
            ev.Fired = true;
            // An exclusive firing within the grace period of play time is dropped: it leaves no
            // record and does not make the run exclusive.
            if (result == ScriptReturnedType::ExclusiveFire && playedSeconds <= kExclusiveGraceSeconds) continue;

            FiredEvent rec;
            rec.EventSource = ev.EventSource;
            rec.EventCode = ev.EventCode;
            rec.EventLabel = ev.EventLabel;
            rec.EventTier = ev.Tier;
            rec.EventVolume = ev.Volume;
            rec.EventDescription = ev.EventDescription;
            rec.EventImageUrl = ev.EventImg;
            rec.Script = ev.Script.Code;
            rec.Quantity = 1;
            rec.IsObtainable = true;
            rec.RndNumber = roll;
            rec.XpValue = ev.XpValue;
            if (ev.ObtainCode == "bgmno") {
                rec.IsObtainable = false;
                rec.IsExclusive = true;
                exclusive = true;
            }
            if (result == ScriptReturnedType::ExclusiveFire) {
                rec.IsExclusive = true;
                exclusive = true;
            }

            const std::string key = ev.EventSource + "_" + ev.EventCode;
            auto it = byKey.find(key);
            if (it != byKey.end()) {
                auto& stored = records[it->second];
                stored.Quantity += 1;
                // The comparison comes after the increase and is strict, so the firing that passes
                // the cap is still counted: with a cap of 2, the third firing brings the quantity
                // to 3 and then stops the event.
                if (ev.MaxFiredQuantity < stored.Quantity) ev.StopTheFlood = true;
            } else {
                byKey.emplace(key, records.size());
                records.push_back(std::move(rec));
            }
            if (exclusive) {
                log::Fine("Has exclusive event.");
                // Leaves only the current roll. Later rolls still run, and because the flag stays
                // set, each of them ends at its first recorded firing.
                break;
            }
        }
    }

    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    log::Debug("Elapsed", elapsed);
    log::Debug("exclusive event fired:", exclusive);

    run.exclusive = exclusive;
    run.events = assemble(std::move(records), exclusive, ctx);
    // The memo behind the inventory question belongs to this run only.
    run.context.InventoryMapFunc = nullptr;
    return run;
}

// An exclusive run yields at most one event, the first record marked exclusive in firing order. A
// normal run looks each asset up again and drops those that are gone, belong to another ecosystem
// or are set to auto release.
std::vector<FiredEvent> Engine::assemble(std::vector<FiredEvent> records, bool exclusive,
                                         const RndScriptContext& ctx) {
    std::vector<FiredEvent> out;
    if (exclusive) {
        for (auto& rec : records) {
            if (rec.IsExclusive) {
                out.push_back(std::move(rec));
                break;
            }
        }
    } else {
        for (auto& rec : records) {
            auto asset = sources_->AssetTypeByCode(rec.EventCode);
            if (!asset) continue;
            // Ecosystem 3 works as a wildcard on either side: an asset with 3 fits every run, and
            // a run with 3 accepts every asset.
            const bool ecoFits = asset->EcoSystem == 3 || ctx.CurrentEcoSystem == 3 ||
                                 asset->EcoSystem == ctx.CurrentEcoSystem;
            if (!ecoFits) {
                log::Fine("Ignoring item as ecosystem is off");
                continue;
            }
            if (sources_->AutoReleaseSetting(rec.EventCode) == kAutoRelease) continue;
            out.push_back(std::move(rec));
        }
    }
    // Highest tier first, then by label; events equal in both keep the order in which they first
    // fired.
    std::stable_sort(out.begin(), out.end(), [](const FiredEvent& a, const FiredEvent& b) {
        if (a.EventTier != b.EventTier) return a.EventTier > b.EventTier;
        return a.EventLabel < b.EventLabel;
    });
    // The id is just the position after sorting, starting at 0, so it is unique within this list
    // only and must be assigned last.
    for (std::size_t i = 0; i < out.size(); ++i) out[i].EventID = static_cast<int32_t>(i);
    return out;
}

}  // namespace tlk::game
