/*
 * Caches the current player's settings by name and writes changes to both the cache and the
 * Configuration table. Reads go through load() and look up a key made of player id and name. The
 * setters and removers, with or without a caller's database, all end in write and remove. There
 * mu_ guards each publish, and generation_, raised by every successful load, tells a writer
 * whether a load ran beside it.
 */
#include "tdb/maps/player_configuration_map.h"

#include "log/log.h"
#include "tdb/store.h"
#include "utils/utils.h"

#include <algorithm>
#include <cctype>

namespace tlk::tdb::maps {

namespace {

// Falls back to id 0 when there is no current player.
int32_t settingsPlayerId() {
    auto p = CurrentPlayer();
    return p ? p->ID : 0;
}

// Player 7 and "theme" give "7_theme", so one player's value cannot answer for another.
std::string cacheKey(std::string_view name) { return std::to_string(settingsPlayerId()) + "_" + std::string(name); }

}  // namespace

// Masks by name and ignores case. The match is on any part of the name, so "ApiKey" is hidden, and
// so is "monkey".
std::string LoggedConfigurationValue(std::string_view name, std::string_view value) {
    std::string lower(name);
    // The lambda takes an unsigned char because tolower is undefined for negative values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("key") != std::string::npos || lower.find("seed") != std::string::npos ||
        lower.find("mnemonic") != std::string::npos)
        return "***";
    return std::string(value);
}

std::shared_ptr<const PlayerConfigurationsMap::Content> PlayerConfigurationsMap::load() {
    return reload(watch_, mu_, content_, [this](Content& next) {
        auto rows =
            WithUnit([&](AppDatabase& db) { return db.Configuration.Where("PlayerID", "=", settingsPlayerId()).ToList(); });
        if (!rows) {
            log::Error("Failed to query table due to", rows.error());
            return false;
        }
        for (auto& r : *rows) next[std::to_string(r.PlayerID) + "_" + r.Name] = r;  // a later row wins
        ++generation_;  // under mu_, as the writers read it
        return true;
    });
}

// A null record removes the key. The caller must hold mu_: this copies, edits and swaps, so two at
// once would lose one change.
void PlayerConfigurationsMap::publish(const std::string& key, const DbConfiguration* record) {
    auto next = std::make_shared<Content>(*content_.get());
    if (record) (*next)[key] = *record;
    else next->erase(key);
    content_.set(std::move(next));
}

// An unset name and an empty value look the same to the caller.
std::string PlayerConfigurationsMap::GetConfiguration(std::string_view name) {
    auto c = load();
    auto it = c->find(cacheKey(name));
    return it == c->end() ? std::string() : it->second.Value;
}

// Reads the table through the caller's connection instead of the cache. A failed query is returned
// as an error, while a missing row gives an empty string.
Result<std::string> PlayerConfigurationsMap::GetConfigurationWithDbConnection(std::string_view name, AppDatabase& db) {
    // A later row wins, as in the cache.
    auto row = db.Configuration.Where("PlayerID", "=", settingsPlayerId())
                   .Where("Name", "=", std::string(name))
                   .Sort("ID", "DESC")
                   .Limit(1)
                   .FirstOrDefault();
    if (!row) return fail(row.error());
    return *row ? (*row)->Value : std::string();
}

// A missing or unparsable value gives 0, the same as a stored "0".
int64_t PlayerConfigurationsMap::GetConfigurationAsInt(std::string_view name) {
    auto v = utils::ParseInt64(GetConfiguration(name));
    return v ? *v : 0;
}

std::vector<std::string> PlayerConfigurationsMap::GetKeys() {
    auto c = load();
    std::string prefix = std::to_string(settingsPlayerId()) + "_";
    std::vector<std::string> out;
    out.reserve(c->size());
    for (const auto& [key, _] : *c) {
        std::string k = key;
        // Strips the player part, so "7_theme" is listed as "theme".
        if (auto pos = k.find(prefix); pos != std::string::npos) k.erase(pos, prefix.size());
        out.push_back(std::move(k));
    }
    return out;
}

// Unlike GetKeys, the keys here keep their player prefix.
std::map<std::string, DbConfiguration> PlayerConfigurationsMap::GetMap() {
    auto c = load();
    return {c->begin(), c->end()};
}

// Publishes the new value first, then writes the table, and takes the value back if that fails.
// Readers may therefore see it before the table has it.
Status PlayerConfigurationsMap::write(std::string_view name, std::string_view value, AppDatabase& db) {
    log::Debug("Setting conf", std::string(name), "=", LoggedConfigurationValue(name, value));
    std::string key = cacheKey(name);
    auto before = load();
    auto old = before->find(key);
    std::string current = old == before->end() ? std::string() : old->second.Value;
    // An unset name counts as empty, so setting it to "" adds no row.
    if (current == value) return {};
    DbConfiguration rec;
    std::optional<DbConfiguration> previous;
    if (old != before->end()) {
        previous = old->second;
        // Starting from the cached record keeps its row id, so the merge updates that row.
        rec = old->second;
    } else {
        rec.PlayerID = settingsPlayerId();
        log::Fine("Adding new configuration item", std::string(name), LoggedConfigurationValue(name, value));
    }
    rec.Name = std::string(name);
    rec.Value = std::string(value);
    uint64_t gen;
    {
        // Publishing and noting the generation under one lock means any later load shows up as a
        // different number.
        std::lock_guard lock(mu_);
        publish(key, &rec);
        gen = generation_;
    }
    // Inside a transaction the change notice waits for its end, so the cache
    // reloads what was committed, or drops what was rolled back.
    Status s = db.InTransaction() ? db.Configuration.Merge(rec) : db.Configuration.MergeWithNoListeners(rec);
    // The lock was free during the database call, so the cache may have changed and is examined
    // again.
    std::lock_guard lock(mu_);
    if (!s) {
        // The table did not take it: neither does the cache.
        auto now = content_.get()->find(key);
        // Undo only while our value is still there; one set since by another writer or a load
        // stays.
        if (now != content_.get()->end() && now->second.Value == rec.Value)
            publish(key, previous ? &*previous : nullptr);
        return s;
    }
    // Keep the row id of a new row; and re-apply the value if a load ran
    // beside the write and read the table before it.
    if (rec.ID != (previous ? previous->ID : 0) || generation_ != gen) publish(key, &rec);
    return {};
}

Status PlayerConfigurationsMap::SetConfigurationWithDbConnection(std::string_view name, std::string_view value,
                                                                 AppDatabase& db) {
    return write(name, value, db);
}

void PlayerConfigurationsMap::SetConfiguration(std::string_view name, std::string_view value) {
    // The write takes the store's write lock, so it waits for an open
    // transaction to end instead of writing beside it or giving up.
    if (auto s = WithUnit([&](AppDatabase& db) { return write(name, value, db); }); !s)
        log::Error("Failed to update configuration", std::string(name), s.error());
}

// Here the table goes first, so a failed delete leaves the cache intact. A name absent from the
// cache succeeds without a query.
Status PlayerConfigurationsMap::remove(std::string_view name, AppDatabase& db) {
    std::string key = cacheKey(name);
    auto c = load();
    auto it = c->find(key);
    if (it == c->end()) return {};
    // Matches every row of that name, so no older duplicate comes back on the next load.
    auto& q = db.Configuration.Where("PlayerID", "=", settingsPlayerId()).Where("Name", "=", std::string(name));
    // Within a transaction the notice is kept, so that a rollback can bring the value back into
    // the cache.
    auto r = db.InTransaction() ? q.Delete() : q.DeleteWithNoListeners();
    if (!r) return fail(r.error());
    std::lock_guard lock(mu_);
    publish(key, nullptr);
    return {};
}

Status PlayerConfigurationsMap::RemoveConfigurationWithDbConnection(std::string_view name, AppDatabase& db) {
    return remove(name, db);
}

// Failures are only logged; callers that need the outcome use the variant with a connection.
void PlayerConfigurationsMap::RemoveConfiguration(std::string_view name) {
    if (auto s = WithUnit([&](AppDatabase& db) { return remove(name, db); }); !s)
        log::Error("Failed to remove configuration", std::string(name), s.error());
}

void PlayerConfigurationsMap::resetForTesting() {
    watch_.resetForTesting();
    std::lock_guard lock(mu_);
    content_.reset();
}

// Never deleted, so it can still be read during program exit.
PlayerConfigurationsMap& PlayerConfigurationMap() {
    static PlayerConfigurationsMap* m = new PlayerConfigurationsMap();
    return *m;
}

}  // namespace tlk::tdb::maps
