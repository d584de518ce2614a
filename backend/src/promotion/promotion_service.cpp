/*
 * Tells whether the current player holds a promotion at the chain's best height, and stores new
 * ones as rows of type, player and two heights. The check by type alone reads the cache; the one
 * given a db reads through that handle, so it also sees what its transaction has not committed.
 * AddPromotion runs addPromotion in a unit of its own, which consults the cache, then the height,
 * then the rows, and writes last.
 */
#include "promotion/promotion_service.h"

#include <algorithm>

#include "base/clock.h"
#include "chainmote/wallet_api.h"
#include "inv/game_caches.h"
#include "log/log.h"
#include "tdb/store.h"

namespace tlk::promotion {

namespace {
bool knownType(const std::string& type) {
    return type == "FAUCET" || type == "BUY_SHIP_WITH_IRON" || type == "FIRST_TIME_FISHING" || type == "MERMAID";
}
int32_t currentPlayerId() {
    auto player = tdb::CurrentPlayer();
    return player ? player->ID : 0;
}
}  // namespace

namespace {
bool validNow(const tdb::models::DbPromotion& promo) {
    auto block = chainmote::bestBlock();
    if (!block) {
        log::Error("Failed to obtain current block height:", block.error());
        // BuyItemWithOre refuses the sale on true, so there a row with an unknown height blocks
        // another ship.
        return true;
    }
    // Both ends count: granted at 1000 for 10 blocks, it holds from 1000 through 1010.
    return promo.ValidFromBlockHeight <= block->Height && block->Height <= promo.ValidToBlockHeight;
}
}  // namespace

bool PromotionService::HasValidPromotion(const std::string& type) {
    auto promo = inv::Caches().GetPromotionByType(type, currentPlayerId());
    return promo && validNow(*promo);
}

bool PromotionService::HasValidPromotion(const std::string& type, tdb::AppDatabase& db) {
    auto promo = db.Promotion.Where("Type", "=", type).And("PlayerID", "=", currentPlayerId()).Limit(1).FirstOrDefault();
    // The outer result tells whether the read worked, the inner optional whether a row exists.
    if (!promo) {
        log::Error("Failed to read promotion", type, promo.error());
        return true;
    }
    return *promo && validNow(**promo);
}

Status PromotionService::addPromotion(const std::string& type, tdb::AppDatabase& db, std::optional<int64_t> blocks) {
    log::Debug("Adding promotion", type, "valid for next", blocks ? std::to_string(*blocks) : std::string(), "blocks");
    if (!knownType(type)) return fail("the promotion type:" + type + " is not known!");
    if (HasValidPromotion(type)) return {};
    auto block = chainmote::bestBlock();
    if (!block) {
        log::Error("Failed to obtain current block height:", block.error());
        return {};
    }
    // The cache checked above may lag behind this transaction, so the row is looked up again on
    // db.
    auto existing = db.Promotion.Where("Type", "=", type).And("PlayerID", "=", currentPlayerId()).Limit(1).FirstOrDefault();
    if (!existing) return fail(existing.error());
    if (*existing) {
        // An expired promotion is not renewed.
        auto row = **existing;
        return db.Promotion.Merge(row);
    }
    tdb::models::DbPromotion row;
    row.PlayerID = currentPlayerId();
    row.Type = type;
    row.InsertDate = systemClock()->unixSeconds();
    row.ValidFromBlockHeight = block->Height;
    // Heights are 32-bit; a window past the largest height is open-ended.
    const int64_t to = blocks ? std::min<int64_t>(int64_t{block->Height} + *blocks, kNoLimitHeight) : kNoLimitHeight;
    // The cap makes the narrowing fit: 1000 plus 3000000000 blocks is stored as 2147483646.
    row.ValidToBlockHeight = static_cast<int32_t>(to);
    log::Fine("promotion", type, "valid from", row.ValidFromBlockHeight, row.ValidToBlockHeight);
    return db.Promotion.Merge(row);
}

Status PromotionService::AddPromotion(const std::string& type, std::optional<int64_t> blocks) {
    return tdb::WithUnit([&](tdb::AppDatabase& db) { return addPromotion(type, db, blocks); });
}

PromotionService& Service() {
    // Not deleted, so the reference stays usable while other statics are destroyed at exit.
    static PromotionService& service = *new PromotionService();
    return service;
}

}  // namespace tlk::promotion
