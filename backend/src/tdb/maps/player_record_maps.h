// Small stores of the current player's records: achievements won
// (AchievementMap), melds made (MeldMap), promotions (PromotionMap, all
// players), pending sales orders by transaction hash (SalesOrderMap), tokens
// hidden from the market view (SuppressedTokensMap), transactions treated as
// bad (BadTransactionMap) and the processed-key log of chain events
// (TxLogMap).
//
// The first four reload on their next read after their table changed; each
// reload is built aside and swapped in whole. The key log loads once and then
// grows with every key recorded. Any thread may call.
#pragma once

#include "base/result.h"
#include "tdb/maps/cache_support.h"
#include "tdb/models/game_records.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tlk::tdb {
class AppDatabase;
}

namespace tlk::tdb::maps {

struct AchievementItem {
    int32_t ID = 0;
    std::string AchievementCode;
    int64_t RndBumper = 0;
};

class AchievementsMap {
public:
    bool HasAchievementItem(std::string_view code);
    int64_t GetRndBumpPerSum();
    void resetForTesting();

private:
    struct Content {
        std::unordered_map<std::string, AchievementItem> byCode;
        int64_t rndSum = 0;
    };
    std::shared_ptr<const Content> load();
    TableWatch watch_{"ACHIEVEMENT"};
    std::mutex mu_;
    Snapshot<Content> content_;
};

class MeldsMap {
public:
    bool HasMeldItem(std::string_view assetCode);
    std::optional<models::DbMelds> GetMeldItem(std::string_view assetCode);
    // The number of different melds made.
    int64_t GetMeldCount();
    void resetForTesting();

private:
    using Content = std::unordered_map<int32_t, models::DbMelds>;  // by asset type id
    std::shared_ptr<const Content> load();
    TableWatch watch_{"MELDS"};
    std::mutex mu_;
    Snapshot<Content> content_;
};

class PromotionsMap {
public:
    std::optional<models::DbPromotion> GetPromotionByType(std::string_view type, int32_t playerId);
    std::optional<models::DbPromotion> GetPromotionByDbID(int32_t id);
    // "<type>_<player id>" in load order.
    std::vector<std::string> GetKeys();
    void resetForTesting();

private:
    struct Content {
        std::unordered_map<std::string, models::DbPromotion> byKey;
        std::unordered_map<int32_t, models::DbPromotion> byId;
        std::vector<std::string> keys;
    };
    std::shared_ptr<const Content> load();
    TableWatch watch_{"PROMOTION"};
    std::mutex mu_;
    Snapshot<Content> content_;
};

class SalesOrdersMap {
public:
    bool IsPendingSalesOrder(std::string_view txHash);
    std::optional<int32_t> GetSalesOrderId(std::string_view txHash);
    void resetForTesting();

private:
    using Content = std::unordered_map<std::string, int32_t>;
    std::shared_ptr<const Content> load();
    TableWatch watch_{"SALES_ORDER"};
    std::mutex mu_;
    Snapshot<Content> content_;
};

class SuppressedTokensSet {
public:
    bool IsTokenHidden(std::string_view tokenId);
    // Hides a token and remembers it in the player's settings.
    void SuppressTokenFromMarketView(std::string_view tokenId);
    void resetForTesting();

private:
    void fill();  // under mu_
    std::mutex mu_;
    std::set<std::string, std::less<>> ids_;
    bool filled_ = false;
};

class BadTransactionsSet {
public:
    bool IsThisBadTx(std::string_view txHash);
    std::vector<std::string> GetBadTransactions();

private:
    std::mutex mu_;
    std::set<std::string, std::less<>> hashes_;  // nothing adds to it
};

class TxLogsMap {
public:
    // Whether the key was processed. Fails while the table cannot be read
    // (each call tries again): a guard that cannot tell must not let a
    // delivery run twice.
    Result<bool> HasKey(std::string_view key);
    // Records a key on the given database, or on a unit of its own (which
    // waits for an open transaction). The key counts as processed from now
    // on even when the insert fails: a delivery is never handled twice.
    void SetKey(std::string_view key, AppDatabase* db = nullptr);
    // Adds a key to the memory only: its row was written by the caller in a
    // transaction that has committed.
    void RememberKey(std::string_view key);
    void resetForTesting();

private:
    Status load();  // under mu_
    std::mutex mu_;
    bool loaded_ = false;
    std::unordered_set<std::string> keys_;
};

AchievementsMap& AchievementMap();
MeldsMap& MeldMap();
PromotionsMap& PromotionMap();
SalesOrdersMap& SalesOrderMap();
SuppressedTokensSet& SuppressedTokensMap();
BadTransactionsSet& BadTransactionMap();
TxLogsMap& TxLogMap();

}  // namespace tlk::tdb::maps
