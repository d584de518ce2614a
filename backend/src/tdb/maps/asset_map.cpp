/*
 * Answers questions about the asset catalogue from memory, through three process-wide caches. A
 * lookup calls its cache's load(), which reads the table first if needed and returns the current
 * snapshot. The property and meld-rule caches turn asset ids into codes through AssetMap(), so
 * their loads may start an asset load while holding their own lock; the asset load must therefore
 * never call back into them. The static tests look at the code text alone and touch no cache.
 */
#include "tdb/maps/asset_map.h"

#include "log/log.h"
#include "tdb/store.h"
#include "utils/utils.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

namespace tlk::tdb::maps {

namespace {

bool startsWith(std::string_view s, std::string_view p) { return s.starts_with(p); }
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

template <class M, class K>
auto find(const M& m, const K& k) -> std::optional<typename M::mapped_type> {
    auto it = m.find(k);
    if (it == m.end()) return std::nullopt;
    return it->second;
}

}  // namespace

// ---------------------------------------------------------------- AssetMap

AssetsMap::AssetsMap() {
    // The note is set here, before the first load() registers the flag, because DirtyFlag reads it
    // without a lock once changes are reported.
    watch_.flag().setNote([](const std::string&) { log::Debug("Got a call that asset_type changed!"); });
}

std::shared_ptr<const AssetsMap::Content> AssetsMap::load() {
    // reload() runs the lambda under loadMu_ with the dirty flag already cleared, and publishes
    // next only if the lambda returns true.
    return reload(watch_, loadMu_, content_, [this](Content& next) {
        auto rows = WithUnit([](AppDatabase& db) { return db.AssetType.ToList(); });
        if (!rows) {
            log::Error("Failed to query table due to", rows.error());
            // On false, reload() keeps the old snapshot and marks the cache dirty again, so a
            // later read retries the query.
            return false;
        }
        // Token entries are only added or replaced, as they always have been.
        next.byToken = content_.get()->byToken;
        next.keys.reserve(rows->size());
        for (const auto& a : *rows) {
            next.keys.push_back(a.Code);
            next.byCode[a.Code] = a;
            next.byId[a.ID] = a;
            if (!a.SlpTokenHex.empty()) next.byToken[a.SlpTokenHex] = a;
            if (a.Obtained == "research") next.research[a.Code] = a;
            // "fishing-boat" joins the factory map whatever its Obtained says; if that were
            // "research", it would be in both maps.
            if (a.Obtained == "factory" || a.Code == "fishing-boat") next.factory[a.Code] = a;
        }
        return true;
    });
}

std::optional<DbAssetType> AssetsMap::GetAssetTypeByCode(std::string_view code) {
    // The temporary pointer from load() keeps the snapshot alive until the end of the statement,
    // by which time find has copied the record. A reference into the map could dangle after that.
    return find(load()->byCode, std::string(code));
}
std::optional<DbAssetType> AssetsMap::GetAssetTypeByID(int32_t id) { return find(load()->byId, id); }
std::optional<DbAssetType> AssetsMap::GetAssetTypeByTokenHex(std::string_view tokenId) {
    return find(load()->byToken, std::string(tokenId));
}
bool AssetsMap::HasItem(std::string_view code) { return load()->byCode.contains(std::string(code)); }
std::vector<std::string> AssetsMap::GetKeys() { return load()->keys; }
std::map<std::string, DbAssetType> AssetsMap::GetAssetResearchMap() { return load()->research; }
std::map<std::string, DbAssetType> AssetsMap::GetAssetFactoryMap() { return load()->factory; }

// Only the start of the code counts, so "old-rusty-cannon" is not a cannon here, though
// IfRecyclable accepts it.
bool AssetsMap::IsCannon(std::string_view c) { return startsWith(c, "cannon"); }
bool AssetsMap::IsAmmo(std::string_view c) {
    return contains(c, "armor-piercing-ammo") || contains(c, "anti-infantry-ammo");
}
bool AssetsMap::IsFishingBoat(std::string_view c) { return c == "fishing-boat"; }
bool AssetsMap::IsResource(std::string_view c) {
    return startsWith(c, "FE") || startsWith(c, "AL") || startsWith(c, "CU") || startsWith(c, "TI");
}
// The last three words match anywhere in the code, which makes "fishing-boat" equipment. Engines
// are not covered: "vehicle-engine" matches none of these tests.
bool AssetsMap::IsEquipment(std::string_view c) {
    return startsWith(c, "cannon") || startsWith(c, "hull-plate") || startsWith(c, "expansion-plate") || IsAmmo(c) ||
           contains(c, "boat") || contains(c, "line") || contains(c, "rod");
}
bool AssetsMap::IsHullEquipment(std::string_view c) { return startsWith(c, "hull-plate"); }
bool AssetsMap::IsCargoEquipment(std::string_view c) { return startsWith(c, "expansion-plate"); }
bool AssetsMap::IsEngine(std::string_view c) { return startsWith(c, "vehicle-engine"); }
bool AssetsMap::IsCityInventoryExpansion(std::string_view c) { return startsWith(c, "inventory-expansion"); }
bool AssetsMap::IfRecyclable(std::string_view c) {
    return c == "toilet" || c == "old-horse-shoe" || c == "fish-can" || c == "old-rusty-anvil" ||
           c == "old-rusty-cannon";
}

bool AssetsMap::IsFish(std::string_view code) {
    auto a = GetAssetTypeByCode(code);
    return a && a->Obtained == "bgm";
}

// An unknown code or one not obtained by "bgm" is not releasable. The script is upper-cased first,
// so "exc(" and "Exc(" both rule an asset out; taking each character as unsigned char keeps
// toupper defined for bytes above 127.
bool AssetsMap::IsReleasable(std::string_view code) {
    auto a = GetAssetTypeByCode(code);
    if (!a || a->Obtained != "bgm") return false;
    std::string upper = a->RndScript;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
    return upper.find("EXC(") == std::string::npos;
}

void AssetsMap::resetForTesting() {
    watch_.resetForTesting();
    content_.reset();
}

// -------------------------------------------------------- AssetPropertyMap

std::shared_ptr<const AssetPropertiesMap::Content> AssetPropertiesMap::load() {
    if (!dirty_.load()) return content_.get();
    std::lock_guard lock(loadMu_);
    // Checked again under the lock: a thread that waited here while another one loaded finds the
    // work done and does not query a second time.
    if (!dirty_.load()) return content_.get();
    auto rows = WithUnit([](AppDatabase& db) { return db.AssetTypeProperty.ToList(); });
    if (!rows) {
        log::Error("Failed to query table due to", rows.error());
        // The flag stays set after a failed query, so the next lookup tries again; this one
        // answers from the snapshot at hand.
        return content_.get();
    }
    auto next = std::make_shared<Content>();
    for (const auto& p : *rows) {
        auto asset = AssetMap().GetAssetTypeByID(p.AssetTypeID);
        if (!asset) continue;  // the foreign key makes this impossible
        (*next)[asset->Code + "-" + p.Name] = p.Value;
    }
    // The content goes in before the flag is cleared. The other way round, a reader could see a
    // clean flag and still get the empty start content.
    content_.set(std::move(next));
    dirty_.store(false);
    return content_.get();
}

std::string AssetPropertiesMap::GetPropertyByCode(std::string_view code, std::string_view name) {
    auto c = load();
    auto it = c->find(std::string(code) + "-" + std::string(name));
    return it == c->end() ? std::string() : it->second;
}

// An absent property and a stored 0 give the same answer; a caller who must tell them apart needs
// GetPropertyByCode.
int64_t AssetPropertiesMap::GetPropertyByCodeAsInt(std::string_view code, std::string_view name) {
    auto v = utils::ParseInt64(GetPropertyByCode(code, name));
    return v ? *v : 0;
}

double AssetPropertiesMap::GetPropertyByCodeAsFloat64(std::string_view code, std::string_view name) {
    std::string v = GetPropertyByCode(code, name);
    std::string_view t = v;
    // std::from_chars accepts no leading plus sign, so one is removed: "+0.4" gives 0.4. The whole
    // text must be used up, so "0.4x" gives 0.
    if (t.starts_with('+')) t.remove_prefix(1);
    double out = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return 0;
    return out;
}

void AssetPropertiesMap::resetForTesting() {
    dirty_.store(true);
    content_.reset();
}

// ------------------------------------------------------------- MeldRuleMap

std::shared_ptr<const MeldRulesMap::Content> MeldRulesMap::load() {
    if (!dirty_.load()) return content_.get();
    std::lock_guard lock(loadMu_);
    if (!dirty_.load()) return content_.get();
    auto rows = WithUnit([](AppDatabase& db) { return db.AssetTypeCombiner.ToList(); });
    if (!rows) {
        log::Error("Failed to query table due to", rows.error());
        return content_.get();
    }
    // Builds two indexes from the same rows. If one melded asset has two rows, for ingredients A
    // and B, rules holds both rows under its code, possible lists that code under A and under B,
    // and maxMeldCount rises by 1. A row with an unknown melded asset is dropped; one with an
    // unknown ingredient stays in rules only.
    auto next = std::make_shared<Content>();
    for (const auto& r : *rows) {
        auto melded = AssetMap().GetAssetTypeByID(r.AssetTypeID);
        if (!melded) continue;
        next->rules[melded->Code].push_back(r);
        if (auto ingredient = AssetMap().GetAssetTypeByID(r.RqAssetTypeID))
            next->possible[ingredient->Code].push_back(melded->Code);
    }
    next->maxMeldCount = static_cast<int64_t>(next->rules.size());
    content_.set(std::move(next));
    dirty_.store(false);
    return content_.get();
}

std::vector<DbAssetTypeCombiner> MeldRulesMap::GetMeldRules(std::string_view code) {
    auto c = load();
    auto it = c->rules.find(std::string(code));
    return it == c->rules.end() ? std::vector<DbAssetTypeCombiner>{} : it->second;
}

std::vector<std::string> MeldRulesMap::GetPossibleMelds(std::string_view ingredientCode) {
    auto c = load();
    auto it = c->possible.find(std::string(ingredientCode));
    return it == c->possible.end() ? std::vector<std::string>{} : it->second;
}

int64_t MeldRulesMap::MaxMeldCount() { return load()->maxMeldCount; }

void MeldRulesMap::resetForTesting() {
    dirty_.store(true);
    content_.reset();
}

// The three caches are created at first use and never destroyed, so threads still running at
// process exit can go on using them.
AssetsMap& AssetMap() {
    static AssetsMap* m = new AssetsMap();
    return *m;
}
AssetPropertiesMap& AssetPropertyMap() {
    static AssetPropertiesMap* m = new AssetPropertiesMap();
    return *m;
}
MeldRulesMap& MeldRuleMap() {
    static MeldRulesMap* m = new MeldRulesMap();
    return *m;
}

}  // namespace tlk::tdb::maps
