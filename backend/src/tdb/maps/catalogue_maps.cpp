/*
 * Serves achievement types, shop items and SLP tokens from memory, and merges duplicate token rows
 * in the database. A lookup by key or id calls load(), which hands a table read and a row loop to
 * the local reload(); that one wraps both for the shared reload() in cache_support.h, which does
 * the locking and the swap. The shop load and the game-stock lookup also go through AssetMap().
 */
#include "tdb/maps/catalogue_maps.h"

#include "base/clock.h"
#include "log/log.h"
#include "tdb/catalogue/deployment.h"
#include "tdb/maps/asset_map.h"
#include "tdb/store.h"

#include <algorithm>

namespace tlk::tdb::maps {

namespace {

template <class M, class K>
auto findRow(const M& m, const K& k) -> std::optional<typename M::mapped_type> {
    auto it = m.find(k);
    if (it == m.end()) return std::nullopt;
    return it->second;
}

// A cache built from one table read.
template <class Content, class Read, class Build>
std::shared_ptr<const Content> reload(TableWatch& watch, std::mutex& mu, Snapshot<Content>& snap, Read read,
                                      Build build) {
    // The qualified name picks the shared four-argument reload(). The lambda may capture by
    // reference because it runs before this call returns.
    return maps::reload(watch, mu, snap, [&](Content& next) {
        auto rows = read();
        if (!rows) {
            log::Error("Failed to query table due to", rows.error());
            // The shared reload() then keeps the old content and sets the dirty flag again, so a
            // failed query is retried on a later read.
            return false;
        }
        build(*rows, next);
        return true;
    });
}

}  // namespace

// ------------------------------------------------------ AchievementTypeMap

std::shared_ptr<const AchievementTypesMap::Content> AchievementTypesMap::load() {
    return reload(
        watch_, loadMu_, content_, [] { return WithUnit([](AppDatabase& db) { return db.AchievementType.ToList(); }); },
        [](const std::vector<DbAchievementType>& rows, Content& c) {
            for (const auto& r : rows) {
                c.keys.push_back(r.Code);
                c.byCode[r.Code] = r;
                c.byId[r.ID] = r;
            }
        });
}

std::optional<DbAchievementType> AchievementTypesMap::GetAchievementTypeByCode(std::string_view code) {
    return findRow(load()->byCode, std::string(code));
}
std::optional<DbAchievementType> AchievementTypesMap::GetAchievementTypeByID(int32_t id) {
    return findRow(load()->byId, id);
}
std::vector<std::string> AchievementTypesMap::GetKeys() { return load()->keys; }
void AchievementTypesMap::resetForTesting() {
    watch_.resetForTesting();
    content_.reset();
}

// ---------------------------------------------------------- ShopCatalogMap

std::shared_ptr<const ShopCatalogsMap::Content> ShopCatalogsMap::load() {
    return reload(
        watch_, loadMu_, content_, [] { return WithUnit([](AppDatabase& db) { return db.ShopCatalog.ToList(); }); },
        [](const std::vector<DbShopCatalog>& rows, Content& c) {
            // One slot per row keeps keys aligned with the table: with three rows whose second
            // asset is unknown, keys has three entries, the middle one empty, while the maps hold
            // two items. Whoever walks GetKeys() must expect empty entries.
            c.keys.assign(rows.size(), std::string());
            for (std::size_t i = 0; i < rows.size(); ++i) {
                // May load the asset cache while this cache's load lock is held, so an asset load
                // must never ask for shop items.
                auto asset = AssetMap().GetAssetTypeByID(rows[i].AssetTypeID);
                if (!asset) continue;  // left out, its key slot stays empty
                c.keys[i] = asset->Code;
                // The item holds a copy of the asset as it is now; a later change of the asset
                // shows here only after this cache reloads.
                ShopCatalogItem item{asset->Code, *asset, rows[i]};
                c.byCode[asset->Code] = item;
                // Moved only after byCode has taken its copy. If several rows sell one asset,
                // byCode keeps the last of them and byId keeps each.
                c.byId[rows[i].ID] = std::move(item);
            }
        });
}

std::optional<ShopCatalogItem> ShopCatalogsMap::GetShopItemByCode(std::string_view assetCode) {
    return findRow(load()->byCode, std::string(assetCode));
}
std::optional<ShopCatalogItem> ShopCatalogsMap::GetShopItemByID(int32_t shopRowId) {
    return findRow(load()->byId, shopRowId);
}
std::vector<std::string> ShopCatalogsMap::GetKeys() { return load()->keys; }

int64_t ShopCatalogsMap::GetNewItemCount(int64_t now) {
    // Takes the snapshot at hand without calling load(), so the count is 0 until some other lookup
    // has loaded the shop.
    auto c = content_.get();
    return static_cast<int64_t>(std::count_if(c->byCode.begin(), c->byCode.end(), [&](const auto& e) {
        // The window is 604800 seconds, or seven days, with its edge included: for now = 1000000 a
        // date of 395200 counts and 395199 does not. Dates in the future count as well.
        return e.second.ShopCatalog.EffectiveDate >= now - 604800;
    }));
}

int64_t ShopCatalogsMap::GetNewItemCount() { return GetNewItemCount(systemClock()->unixSeconds()); }

void ShopCatalogsMap::resetForTesting() {
    watch_.resetForTesting();
    content_.reset();
}

// ------------------------------------------------------------- SlpTokenMap

SlpTokensMap::SlpTokensMap() {
    // Must be set before the first load() registers the flag, since the flag reads its note
    // without a lock.
    watch_.flag().setNote([](const std::string& table) {
        log::Debug("The", table, "has changed and the slpTokenMap is declared dirty");
    });
}

std::shared_ptr<const SlpTokensMap::Content> SlpTokensMap::load() {
    return reload(
        watch_, loadMu_, content_, [] { return WithUnit([](AppDatabase& db) { return db.SlpToken.ToList(); }); },
        [](const std::vector<DbSlpToken>& rows, Content& c) {
            for (const auto& r : rows) {
                // Duplicate rows repeat their token id in keys and each keep their own entry in
                // byId.
                c.keys.push_back(r.TokenID);
                c.byToken[r.TokenID] = r;  // with duplicates, the row read last wins
                c.byId[r.ID] = r;
            }
        });
}

std::optional<DbSlpToken> SlpTokensMap::GetSlpTokenByHex(std::string_view tokenId) {
    return findRow(load()->byToken, std::string(tokenId));
}
std::optional<DbSlpToken> SlpTokensMap::GetSlpTokenByDbID(int32_t id) { return findRow(load()->byId, id); }
std::vector<std::string> SlpTokensMap::GetKeys() { return load()->keys; }
std::map<std::string, DbSlpToken> SlpTokensMap::GetMap() {
    // Both iterators must come from one snapshot. Calling load() once for begin and again for end
    // could mix two maps if a reload came between.
    auto c = load();
    return {c->byToken.begin(), c->byToken.end()};
}

std::string SlpTokensMap::GetGameStockToken() {
    auto a = AssetMap().GetAssetTypeByCode("game-stock");
    return a ? a->SlpTokenHex : std::string();
}
bool SlpTokensMap::IsGameStockToken(std::string_view tokenId) { return tokenId == GetGameStockToken(); }
// Compares with a list built into the program, so unlike IsGameStockToken it needs no table.
bool SlpTokensMap::IsGameToken(std::string_view tokenId) const {
    const auto& ids = catalogue::kGameTokenIds;
    return std::find(ids.begin(), ids.end(), tokenId) != ids.end();
}

// Merges rows sharing a token id, in one transaction: either every duplicate is merged or, on an
// error in the loop, the rollback undoes those already handled too. With rows 3, 7 and 9 of one
// token, the references of 7 move to 3 and row 7 is deleted, then the same happens to 9.
Status SlpTokensMap::FixDuplicates() {
    auto opened = Open();
    if (!opened) return fail(opened.error());
    auto& db = *opened;
    db->BeginTran();
    // The ascending order makes the first row met for a token id the one with the lowest ID, which
    // the loop relies on.
    auto rows = db->SlpToken.Sort("ID", "ASC").ToList();
    if (!rows) {
        log::Error("Failed to fix tokens at FixDuplicates due to", rows.error());
        (void)db->RollbackTran();
        return fail(rows.error());
    }
    // The first (lowest) row of each token id survives; every later row hands
    // its references to it and goes, however many rows one id has.
    std::unordered_map<std::string, int32_t> keep;
    for (const auto& row : *rows) {
        // emplace leaves an existing entry alone, so for a duplicate the iterator points at the
        // survivor's ID.
        auto [it, first] = keep.emplace(row.TokenID, row.ID);
        if (first) continue;
        int32_t survivor = it->second;
        log::Sql("Removing token", row.TokenID, row.Name);
        auto repoint = [&](auto& table, const char* failure) -> Status {
            auto r = table.Set("SlpTokenID", survivor).Where("SlpTokenID", "=", row.ID).Update();
            if (!r) {
                log::Error(failure, r.error());
                return fail(r.error());
            }
            return {};
        };
        // References move before the row is deleted, so none of these tables is left pointing at a
        // missing row. Each step runs only if the one before succeeded, and s carries the first
        // error to the rollback.
        Status s = repoint(db->Inventory, "Failed to update inventory at token.FixDuplicates due to");
        if (s) s = repoint(db->Uxto, "Failed to update Uxto at token.FixDuplicates due to");
        if (s) s = repoint(db->TxIn, "Failed to update TxIn at token.FixDuplicates due to");
        if (s) s = repoint(db->PublicBidding, "Failed to update PublicBidding at token.FixDuplicates due to");
        if (s) s = repoint(db->PublicListing, "Failed to update PublicListing at token.FixDuplicates due to");
        if (s) s = repoint(db->TxOut, "Failed to update TxOut at token.FixDuplicates due to");
        if (s) {
            auto d = db->SlpToken.Where("ID", "=", row.ID).Delete();
            if (!d) {
                log::Error("Failed to delete SlpToken due to", d.error());
                s = fail(d.error());
            }
        }
        if (!s) {
            (void)db->RollbackTran();
            return s;
        }
    }
    auto c = db->CommitTran();
    // Marked only after the commit. Earlier, another reader could reload the old rows, clear the
    // flag and keep the duplicates in the cache. After a failed commit it costs no more than an
    // extra reload.
    markDirty();
    return c;
}

void SlpTokensMap::resetForTesting() {
    watch_.resetForTesting();
    content_.reset();
}

AchievementTypesMap& AchievementTypeMap() {
    static AchievementTypesMap* m = new AchievementTypesMap();
    return *m;
}
ShopCatalogsMap& ShopCatalogMap() {
    static ShopCatalogsMap* m = new ShopCatalogsMap();
    return *m;
}
SlpTokensMap& SlpTokenMap() {
    static SlpTokensMap* m = new SlpTokensMap();
    return *m;
}

}  // namespace tlk::tdb::maps
