/*
 * Answers lookups on player records from memory instead of querying the tables for every question.
 * The four snapshot maps share one path: a getter calls load, load hands reload a function that
 * fills a Content from the database, and the getter searches the snapshot it gets back. The hidden
 * tokens and the key log are sets that grow in place under their own mutex, the first filled from
 * defaults and player settings, the second from its table. Writes start only in
 * SuppressTokenFromMarketView and SetKey, and both release their mutex before writing.
 */
#include "tdb/maps/player_record_maps.h"

#include "log/log.h"
#include "tdb/catalogue/deployment.h"
#include "tdb/maps/asset_map.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/reports.h"
#include "tdb/store.h"

namespace tlk::tdb::maps {

namespace {

// The id that player-bound loads filter on, read at load time, so the content belongs to whoever
// was current then. Without a player it is 0, and the query asks for rows of player 0 instead of
// failing.
int32_t recordPlayerId() {
    auto p = CurrentPlayer();
    return p ? p->ID : 0;
}

// Moves one column value into a typed field. It answers false and leaves out untouched when the
// value is of another kind, such as text where a number is due.
template <class T>
bool readRecordField(const sql::Value& v, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (auto* s = std::get_if<std::string>(&v)) return out = *s, true;
    } else {
        // The comma operator assigns first and then yields true. Integers arrive as int64_t
        // whatever the width of the field, so the cast relies on the stored number fitting T.
        if (auto* i = std::get_if<int64_t>(&v)) return out = static_cast<T>(*i), true;
    }
    return false;
}

}  // namespace

// ----------------------------------------------------------- AchievementMap

std::shared_ptr<const AchievementsMap::Content> AchievementsMap::load() {
    return reload(watch_, mu_, content_, [](Content& c) {
        auto rows = WithUnit([](AppDatabase& db) {
            return db.Queryx(
                "SELECT a.ID, t.CODE, t.RND_BUMPER FROM ACHIEVEMENT a "
                "JOIN ACHIEVEMENT_TYPE t ON t.ID = a.ACHIEVEMENT_TYPE_ID WHERE a.PLAYER_ID = ?",
                {static_cast<int64_t>(recordPlayerId())});
        });
        if (!rows) {
            log::Error(rows.error());
            return false;
        }
        for (const auto& r : rows->rows) {
            AchievementItem item;
            // The three reads follow the order of the SELECT list, so the two must change
            // together. One unreadable row fails the whole load, because skipping it would leave
            // the sum too small without anyone noticing.
            if (r.size() != 3 || !readRecordField(r[0], item.ID) || !readRecordField(r[1], item.AchievementCode) ||
                !readRecordField(r[2], item.RndBumper)) {
                log::Error("Failed to read an achievement row");
                return false;
            }
            // The sum is built in the same pass as the codes and published with them, so
            // GetRndBumpPerSum need not walk the map: bumpers of 5 and 10 give 15.
            c.rndSum += item.RndBumper;
            c.byCode[item.AchievementCode] = item;
        }
        return true;
    });
}

bool AchievementsMap::HasAchievementItem(std::string_view code) { return load()->byCode.contains(std::string(code)); }
int64_t AchievementsMap::GetRndBumpPerSum() { return load()->rndSum; }
void AchievementsMap::resetForTesting() {
    watch_.resetForTesting();
    content_.reset();
}

// ------------------------------------------------------------------ MeldMap

std::shared_ptr<const MeldsMap::Content> MeldsMap::load() {
    return reload(watch_, mu_, content_, [](Content& c) {
        auto rows = WithUnit([](AppDatabase& db) { return db.Melds.Where("PlayerID", "=", recordPlayerId()).ToList(); });
        if (!rows) {
            log::Error("Failed to query table due to", rows.error());
            return false;
        }
        // A later row of the same asset type replaces an earlier one. GetMeldCount therefore
        // counts types and not quantities: two types with quantities 3 and 4 give 2.
        for (auto& m : *rows) c[m.AssetTypeID] = m;
        return true;
    });
}

std::optional<models::DbMelds> MeldsMap::GetMeldItem(std::string_view assetCode) {
    // Melds are keyed by asset type id, so the code is translated first. A code the asset map does
    // not know ends here, before the melds are loaded.
    auto asset = AssetMap().GetAssetTypeByCode(assetCode);
    if (!asset) return std::nullopt;
    // Holding the shared pointer keeps this snapshot alive while the iterator points into it, even
    // if another thread publishes a newer one meanwhile.
    auto c = load();
    auto it = c->find(asset->ID);
    if (it == c->end()) return std::nullopt;
    return it->second;
}

bool MeldsMap::HasMeldItem(std::string_view assetCode) { return GetMeldItem(assetCode).has_value(); }
int64_t MeldsMap::GetMeldCount() { return static_cast<int64_t>(load()->size()); }
void MeldsMap::resetForTesting() {
    watch_.resetForTesting();
    content_.reset();
}

// ------------------------------------------------------------- PromotionMap

std::shared_ptr<const PromotionsMap::Content> PromotionsMap::load() {
    return reload(watch_, mu_, content_, [](Content& c) {
        // Read without a player filter, which is why the lookups take a player or row id and do
        // not use the current player.
        auto rows = WithUnit([](AppDatabase& db) { return db.Promotion.ToList(); });
        if (!rows) {
            log::Error("Failed to query table due to", rows.error());
            return false;
        }
        for (auto& p : *rows) {
            // Type "X" of player 7 becomes "X_7", and GetPromotionByType must build exactly the
            // same text. A repeated type and player appears twice in keys and once in byKey, while
            // byId still finds both rows.
            std::string key = p.Type + "_" + std::to_string(p.PlayerID);
            c.keys.push_back(key);
            c.byKey[key] = p;  // a later row of the same type and player wins
            c.byId[p.ID] = p;
        }
        return true;
    });
}

std::optional<models::DbPromotion> PromotionsMap::GetPromotionByType(std::string_view type, int32_t player) {
    auto c = load();
    auto it = c->byKey.find(std::string(type) + "_" + std::to_string(player));
    if (it == c->byKey.end()) return std::nullopt;
    return it->second;
}

std::optional<models::DbPromotion> PromotionsMap::GetPromotionByDbID(int32_t id) {
    auto c = load();
    auto it = c->byId.find(id);
    if (it == c->byId.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> PromotionsMap::GetKeys() { return load()->keys; }
void PromotionsMap::resetForTesting() {
    watch_.resetForTesting();
    content_.reset();
}

// ------------------------------------------------------------ SalesOrderMap

std::shared_ptr<const SalesOrdersMap::Content> SalesOrdersMap::load() {
    return reload(watch_, mu_, content_, [](Content& c) {
        auto links = GetSalesOrderTxLink();
        if (!links) {
            log::Error("Failed to execute sql at salesOrderMap.load due to", links.error());
            return false;
        }
        for (const auto& l : *links) {
            log::Debug("Adding to pending orders map", l.TxHash, l.SalesOrderId);
            // One order per hash: when several links carry the same hash, the last one read stays.
            c[l.TxHash] = l.SalesOrderId;
        }
        return true;
    });
}

bool SalesOrdersMap::IsPendingSalesOrder(std::string_view txHash) { return GetSalesOrderId(txHash).has_value(); }
std::optional<int32_t> SalesOrdersMap::GetSalesOrderId(std::string_view txHash) {
    auto c = load();
    auto it = c->find(std::string(txHash));
    if (it == c->end()) return std::nullopt;
    return it->second;
}
void SalesOrdersMap::resetForTesting() {
    watch_.resetForTesting();
    content_.reset();
}

// ------------------------------------------------------ SuppressedTokensMap

void SuppressedTokensSet::fill() {
    if (filled_) return;
    // Filling only adds to ids_, so running it again after filled_ was cleared keeps the tokens
    // hidden so far.
    for (auto id : catalogue::kDefaultHiddenTokenIds) ids_.insert(std::string(id));
    static constexpr std::string_view kSuffix = "_token_suppressed";
    for (auto name : PlayerConfigurationMap().GetKeys()) {
        // The name alone decides; the value stored under it is not looked at.
        if (!name.ends_with(kSuffix)) continue;
        // Recovers the token id: "abc_token_suppressed" becomes "abc". The search restarts at the
        // front after an erase, so repeated suffixes go too, and the loop ends because the name
        // shrinks each time.
        for (auto pos = name.find(kSuffix); pos != std::string::npos; pos = name.find(kSuffix))
            name.erase(pos, kSuffix.size());
        log::Fine("Suppressing token from market, previous configuration:", name);
        ids_.insert(name);
    }
    filled_ = true;
}

bool SuppressedTokensSet::IsTokenHidden(std::string_view tokenId) {
    std::lock_guard lock(mu_);
    // The settings are read while mu_ is held, so nothing called from fill may come back into this
    // set: one thread cannot lock a std::mutex twice.
    fill();
    return ids_.contains(tokenId);
}

void SuppressedTokensSet::SuppressTokenFromMarketView(std::string_view tokenId) {
    log::Fine("Suppressing token from market:", std::string(tokenId));
    bool added;
    {
        std::lock_guard lock(mu_);
        // A token already in the set is not written again. Before the first fill the set lacks the
        // defaults, so even a default token counts as new then.
        added = ids_.insert(std::string(tokenId)).second;
        // Makes the next IsTokenHidden read the settings again. The token is already in ids_, so
        // it is hidden from here on, even while its setting is still being written.
        if (added) filled_ = false;
    }
    // Written outside the set's lock: the write may wait for a transaction.
    if (added) PlayerConfigurationMap().SetConfiguration(std::string(tokenId) + "_token_suppressed", "1");
}

void SuppressedTokensSet::resetForTesting() {
    std::lock_guard lock(mu_);
    ids_.clear();
    filled_ = false;
}

// ------------------------------------------------------- BadTransactionMap

bool BadTransactionsSet::IsThisBadTx(std::string_view txHash) {
    log::Fine("checking if", std::string(txHash), "is suppressed from market view");
    std::lock_guard lock(mu_);
    return hashes_.contains(txHash);
}

std::vector<std::string> BadTransactionsSet::GetBadTransactions() {
    std::lock_guard lock(mu_);
    // Copied under the lock, so the caller gets a list of its own, in the sorted order of the set.
    return {hashes_.begin(), hashes_.end()};
}

// ----------------------------------------------------------------- TxLogMap

Status TxLogsMap::load() {
    // Under mu_.
    if (loaded_) return {};
    auto rows = WithUnit([](AppDatabase& db) { return db.TxLog.ToList(); });
    if (!rows) {
        log::Error("Failed to query table due to", rows.error());
        return fail(rows.error());
    }
    // Adds to the keys instead of replacing them, since SetKey and RememberKey may have stored
    // some before the table could be read.
    for (const auto& r : *rows) keys_.insert(r.Key);
    // Set only after a complete read; after a failure it stays false, and the next HasKey or
    // SetKey tries again.
    loaded_ = true;
    return {};
}

Result<bool> TxLogsMap::HasKey(std::string_view key) {
    std::lock_guard lock(mu_);
    if (auto s = load(); !s) return fail(s.error());
    return keys_.contains(std::string(key));
}

void TxLogsMap::SetKey(std::string_view key, AppDatabase* db) {
    {
        // Checking and claiming the key happen under one lock, so of two threads with the same key
        // only one goes on to the insert. The lock ends before that insert, so HasKey is not held
        // up while a unit waits for its turn.
        std::lock_guard lock(mu_);
        // Unread, the table may already hold the key; the insert below still
        // records it, and a later load reads it back.
        (void)load();
        // Counted as processed at once, whatever the insert does: the guard
        // against handling a delivery twice depends on it.
        if (!keys_.insert(std::string(key)).second) return;
    }
    // Owns the unit opened below until the function returns; db only points at it. With a database
    // from the caller it stays empty.
    std::unique_ptr<AppDatabase> own;
    if (!db) {
        // A unit of its own takes the write lock, so it waits for an open
        // transaction instead of dropping the key.
        auto opened = Open();
        if (!opened) {
            log::Error("Failed to update tx log", std::string(key), opened.error());
            return;
        }
        own = std::move(*opened);
        db = own.get();
    }
    // On the caller's database the row shares the fate of its transaction, but the key stays in
    // keys_ even if that is rolled back.
    models::DbTxLog rec;
    rec.Key = std::string(key);
    if (auto m = db->TxLog.Merge(rec); !m) log::Error("Failed to update tx log", std::string(key), m.error());
}

void TxLogsMap::RememberKey(std::string_view key) {
    std::lock_guard lock(mu_);
    // An unread table is read later and merged with what is here.
    keys_.insert(std::string(key));
}

void TxLogsMap::resetForTesting() {
    std::lock_guard lock(mu_);
    loaded_ = false;
    keys_.clear();
}

// Built at the first call, which C++ guards against racing threads, and never deleted, so code
// running at process exit can still use it. The accessors below work the same way.
AchievementsMap& AchievementMap() {
    static AchievementsMap* m = new AchievementsMap();
    return *m;
}
MeldsMap& MeldMap() {
    static MeldsMap* m = new MeldsMap();
    return *m;
}
PromotionsMap& PromotionMap() {
    static PromotionsMap* m = new PromotionsMap();
    return *m;
}
SalesOrdersMap& SalesOrderMap() {
    static SalesOrdersMap* m = new SalesOrdersMap();
    return *m;
}
SuppressedTokensSet& SuppressedTokensMap() {
    static SuppressedTokensSet* m = new SuppressedTokensSet();
    return *m;
}
BadTransactionsSet& BadTransactionMap() {
    static BadTransactionsSet* m = new BadTransactionsSet();
    return *m;
}
TxLogsMap& TxLogMap() {
    static TxLogsMap* m = new TxLogsMap();
    return *m;
}

}  // namespace tlk::tdb::maps
