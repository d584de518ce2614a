// PlayerConfigurationMap: the current player's named settings, one text per
// name, held in memory and written through to CONFIGURATION.
//
// The cache loads all of the player's rows at its first use and again only
// after an outside change of the table; its own writes keep it current. It
// never keeps a value the table did not take: a failed write is undone in the
// cache, and a write inside a transaction makes the cache reload once that
// transaction ends, so a rolled-back value disappears with it. Writes made
// without a database wait for an open transaction (the store's write lock).
// Any thread may call; a thread that holds a transaction must write through
// the ...WithDbConnection forms with its own unit of work.
#pragma once

#include "base/result.h"
#include "tdb/maps/cache_support.h"
#include "tdb/models/game_records.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tlk::tdb {
class AppDatabase;
}

namespace tlk::tdb::maps {

using models::DbConfiguration;

class PlayerConfigurationsMap {
public:
    // The value, "" when the name has no entry.
    std::string GetConfiguration(std::string_view name);
    // The value as the caller's unit reads the table: inside its transaction,
    // what it wrote and what others committed, never another's write in
    // progress (which the cache may already show).
    Result<std::string> GetConfigurationWithDbConnection(std::string_view name, AppDatabase& db);
    // The value as a decimal integer with an optional sign; 0 otherwise.
    int64_t GetConfigurationAsInt(std::string_view name);
    // Names without the player prefix, in no defined order.
    std::vector<std::string> GetKeys();
    // Cache key ("<player id>_<name>") -> a copy of the record.
    std::map<std::string, DbConfiguration> GetMap();

    // Writes on a unit of its own; failures are logged.
    void SetConfiguration(std::string_view name, std::string_view value);
    Status SetConfigurationWithDbConnection(std::string_view name, std::string_view value, AppDatabase& db);
    void RemoveConfiguration(std::string_view name);
    Status RemoveConfigurationWithDbConnection(std::string_view name, AppDatabase& db);

    // The self-update's settings store: the same as Get/SetConfiguration.
    std::string GetUpdateInfo(std::string_view key) { return GetConfiguration(key); }
    void SetUpdateInfo(std::string_view key, std::string_view value) { SetConfiguration(key, value); }

    void resetForTesting();

private:
    using Content = std::unordered_map<std::string, DbConfiguration>;  // by cache key
    std::shared_ptr<const Content> load();
    Status write(std::string_view name, std::string_view value, AppDatabase& db);
    Status remove(std::string_view name, AppDatabase& db);
    // Publishes a changed copy of the content (under mu_).
    void publish(const std::string& key, const DbConfiguration* record);

    TableWatch watch_{"CONFIGURATION"};
    std::mutex mu_;  // loads and the publishing of writes
    uint64_t generation_ = 0;  // bumped by every load (under mu_)
    Snapshot<Content> content_;
};

PlayerConfigurationsMap& PlayerConfigurationMap();

// The text a setting shows in the log: values of names that hold keys or
// seeds are masked.
std::string LoggedConfigurationValue(std::string_view name, std::string_view value);

}  // namespace tlk::tdb::maps
