/*
 * Works out whether an asset can be melded from what the home location holds, carries out melds
 * and recycling in the database, and turns the results into JSON. Meld is the read-only check that
 * both the meld view and ConfirmMeld build on. ConfirmMeld and RecycleInventoryItem first check
 * against the caches, then change rows inside one transaction, where taking the items can still be
 * refused. Both end in finishMeld, which commits or rolls back the whole body, and achievements
 * are fired only once the commit has succeeded.
 */
#include "inv/melds.h"

#include <algorithm>

#include "ach/achievement_service.h"
#include "inv/inventory_events.h"
#include "inv/inventory_service.h"
#include "log/log.h"
#include "tdb/store.h"
#include "utils/quoted.h"

namespace tlk::inv {

namespace {

// Builds one flat object in a fixed key order; the MeldRequest conversion adds the ingredient's
// own fields to the same object instead of nesting the line.
nlohmann::ordered_json lineJson(const InventoryItem& i) {
    nlohmann::ordered_json j;
    j["ID"] = i.ID;
    j["AssetCode"] = i.AssetCode;
    j["RndBumper"] = i.RndBumper;
    j["Tier"] = i.Tier;
    j["EcoSystem"] = i.EcoSystem;
    j["Quantity"] = i.Quantity;
    j["AssetTypeID"] = i.AssetTypeID;
    j["TokenHex"] = i.TokenHex;
    j["TokenTicker"] = i.TokenTicker;
    j["LocationCode"] = i.LocationCode;
    j["Volume"] = i.Volume;
    return j;
}

// A failed rollback is only logged, so the caller still gets the error that caused it. When the
// body succeeded, the commit's status becomes the result of the operation.
Status finishMeld(tdb::AppDatabase& db, Status body) {
    if (!body) {
        if (auto r = db.RollbackTran(); !r) log::Error("Failed to roll back", r.error());
        return body;
    }
    return db.CommitTran();
}

// The outcome is dropped on purpose: by now the meld or recycling is committed, and a failed
// achievement must not report it as failed.
void grant(const std::string& code) { (void)ach::Service().FireAchievementEvent(code); }

}  // namespace

nlohmann::ordered_json toJson(const MeldRequest& r) {
    nlohmann::ordered_json j;
    // Set explicitly because a default JSON value is null; without it, a request with no
    // ingredients would be written as null instead of [].
    j["InventoryItems"] = nlohmann::ordered_json::array();
    for (const auto& i : r.InventoryItems) {
        auto item = lineJson(i.Line);
        item["Name"] = i.Name;
        item["RqQuantity"] = i.RqQuantity;
        item["AvQuantity"] = i.AvQuantity;
        j["InventoryItems"].push_back(std::move(item));
    }
    j["MaxQuantity"] = r.MaxQuantity;
    j["MeldAssetCode"] = r.MeldAssetCode;
    j["MeldAssetImgUrl"] = r.MeldAssetImgUrl;
    j["MeldAssetLabel"] = r.MeldAssetLabel;
    j["MeldAssetDescription"] = r.MeldAssetDescription;
    j["XpValue"] = r.XpValue;
    return j;
}

nlohmann::ordered_json toJson(const MeldItemView& v) {
    nlohmann::ordered_json j;
    j["asset"] = tdb::models::toJson(v.asset);
    j["hasMeld"] = v.hasMeld;
    j["quantity"] = v.quantity;
    j["isMeldable"] = v.isMeldable;
    j["missingItems"] = nlohmann::ordered_json::array();
    for (const auto& m : v.missingItems) {
        nlohmann::ordered_json item;
        item["code"] = m.code;
        item["label"] = m.label;
        item["availableQuantity"] = m.availableQuantity;
        item["requiredQuantity"] = m.requiredQuantity;
        item["missingQuantity"] = m.missingQuantity;
        j["missingItems"].push_back(std::move(item));
    }
    return j;
}

// Walks the rules of the result and compares each with the home location's stock in the caches,
// changing nothing. Without showAll the first shortage ends it with an error, so a success means
// that each listed ingredient is covered. With showAll shortages are listed too, and only
// MaxQuantity tells whether the meld can be made.
Result<MeldRequest> MeldsAndRecycling::Meld(const std::string& resultCode, bool showAll) {
    auto& caches = Caches();
    auto result = caches.GetAssetTypeByCode(resultCode);
    if (!result) return fail("there is no such asset code:" + utils::Quoted(resultCode));
    auto rules = caches.GetMeldRules(resultCode);
    // Without this check the loop would not run and everyIngredient would stay true, making an
    // asset without rules look ready to meld.
    if (rules.empty()) return fail("there are no meld rules for the asset code:" + utils::Quoted(resultCode));

    MeldRequest request;
    request.MeldAssetCode = result->Code;
    request.MeldAssetImgUrl = result->Image;
    request.MeldAssetLabel = result->Label;
    request.MeldAssetDescription = result->Description;
    request.XpValue = result->XpTickValue;
    bool everyIngredient = true;

    const std::string home = caches.GetDefaultLocation().Code;
    for (const auto& rule : rules) {
        auto ingredient = caches.GetAssetTypeByID(rule.RqAssetTypeID);
        if (!ingredient) return fail("there is no such asset item, id:" + std::to_string(rule.RqAssetTypeID));
        // A meld result already made counts as present and is never consumed.
        if (caches.HasMeldItem(ingredient->Code)) continue;
        auto line = caches.GetInventoryItemByAssetCode(home, ingredient->Code);
        const int64_t available = line ? line->Quantity : 0;
        // With 3 required and 2 held, showAll lists the item with AvQuantity 2 and the request
        // ends with MaxQuantity 0; without showAll the same case is an error.
        const bool enough = line && available >= rule.RqQuantity;
        if (enough || showAll) {
            MeldInventoryItem item;
            if (line)
                item.Line = *line;
            else
                item.Line.AssetCode = ingredient->Code;
            item.Name = ingredient->Label;
            item.RqQuantity = rule.RqQuantity;
            item.AvQuantity = available;
            request.InventoryItems.push_back(std::move(item));
        }
        if (!enough) {
            everyIngredient = false;
            if (!showAll) return fail("There is no asset for code:" + ingredient->Code + " in players inventory");
        }
    }
    // This is a yes or no, not a count of possible melds: stock for three still gives 1. It is
    // also 1 with an empty ingredient list, when each ingredient is itself a meld already made.
    request.MaxQuantity = everyIngredient ? 1 : 0;
    return request;
}

Status MeldsAndRecycling::ConfirmMeld(const std::string& resultCode, int64_t quantity) {
    if (quantity <= 0) return fail("cant make a meld with quantity <= 0");
    if (quantity != 1) return fail("only quantity of one is possible for a meld");
    // Checked before a transaction is opened, so a plain shortage costs no database work. The
    // request also supplies the list of items to take below.
    auto request = Meld(resultCode, false);
    if (!request) return fail(request.error());
    auto result = Caches().GetAssetTypeByCode(resultCode);
    if (!result) return fail("there is no such asset code:" + utils::Quoted(resultCode));
    auto player = tdb::CurrentPlayer();
    const int32_t playerId = player ? player->ID : 0;
    const std::string home = Caches().GetDefaultLocation().Code;

    auto opened = tdb::Open();
    if (!opened) return fail(opened.error());
    auto& db = *opened;
    db->BeginTran();
    // The body is a lambda so that each early return lands in finishMeld below; returning straight
    // from the method would skip the rollback.
    Status body = [&]() -> Status {
        auto existing =
            db->Melds.Where("PlayerID", "=", playerId).And("AssetTypeID", "=", result->ID).Limit(1).FirstOrDefault();
        if (!existing) return fail(existing.error());
        if (!*existing) {
            tdb::models::DbMelds row;
            row.PlayerID = playerId;
            row.AssetTypeID = result->ID;
            row.Quantity = 1;
            if (auto s = db->Melds.Merge(row); !s) return s;
        }
        // The first ingredient that cannot be taken stops the loop, and the rollback then undoes
        // the ingredients taken before it along with the new meld row.
        for (const auto& item : request->InventoryItems) {
            if (auto s = Service().takeHeldItems(home, item.Line.AssetCode, item.RqQuantity, *db,
                                                 "There is no asset for code:" + item.Line.AssetCode +
                                                     " in players inventory");
                !s) {
                log::Error("Failed during meld confirm", s.error());
                return s;
            }
        }
        return {};
    }();
    // The list can be empty after a valid check, when all ingredients are earlier melds, and
    // front() on an empty vector is undefined.
    if (!request->InventoryItems.empty()) {
        const auto& first = request->InventoryItems.front();
        db->AfterCommit([code = first.Line.AssetCode, n = first.AvQuantity] { EmitEvent(code, n, false); });
    }
    if (auto s = finishMeld(*db, body); !s) return s;
    // Lets go of this unit before the achievement and the count, which runs in a unit of its own.
    db.reset();

    grant("meld-a-new-fish");
    // Counted from the table: the meld cache hears of the new row only when
    // its change notice arrives.
    auto counted =
        tdb::WithUnit([&](tdb::AppDatabase& db) { return db.Melds.Where("PlayerID", "=", playerId).Count(); });
    // If the count fails, the cached figure stands in. The tests below are for equality, so a
    // total that passes 43 without being seen at 43 does not fire that achievement here.
    const int64_t count = counted ? *counted : Caches().GetMeldCount();
    if (count == 43) grant("melded-43-melds");
    if (count == 77) grant("melded-all-77-melds");
    return {};
}

// Lists the assets whose Obtained is "meld", made or not, and runs Meld with showAll for each to
// show what it takes.
std::optional<std::vector<MeldItemView>> MeldsAndRecycling::GetMeldView() {
    auto& caches = Caches();
    std::vector<MeldItemView> views;
    for (const auto& code : caches.AssetCodes()) {
        auto asset = caches.GetAssetTypeByCode(code);
        if (!asset || asset->Obtained != "meld") continue;
        MeldItemView view;
        view.asset = *asset;
        auto row = caches.GetMeldItem(code);
        view.hasMeld = row.has_value();
        view.quantity = row ? row->Quantity : 0;
        auto request = Meld(code, true);
        // A failed request, for instance an asset without rules, leaves this false and the
        // ingredient list empty, but the asset still appears in the view.
        view.isMeldable = !row && request && request->MaxQuantity > 0;
        if (!row && request) {
            // Ingredients held in full are listed as well: 5 required and 7 held gives a missing
            // quantity of 0, not -2, while 5 required and 2 held gives 3. Ingredients that are
            // melds already made do not appear, since Meld skips them.
            for (const auto& item : request->InventoryItems) {
                view.missingItems.push_back(MeldItemMissingItem{
                    item.Line.AssetCode, item.Name, item.AvQuantity, item.RqQuantity,
                    std::max<int64_t>(0, item.RqQuantity - item.AvQuantity)});
            }
            // Largest requirement first; the stable sort keeps ingredients with equal requirements
            // in rule order.
            std::stable_sort(view.missingItems.begin(), view.missingItems.end(),
                             [](const auto& a, const auto& b) { return a.requiredQuantity > b.requiredQuantity; });
        }
        views.push_back(std::move(view));
    }
    if (views.empty()) return std::nullopt;
    // The ID settles ties within a tier, so the order stays the same between calls.
    std::sort(views.begin(), views.end(), [](const MeldItemView& a, const MeldItemView& b) {
        if (a.asset.Tier != b.asset.Tier) return a.asset.Tier < b.asset.Tier;
        return a.asset.ID < b.asset.ID;
    });
    return views;
}

Status MeldsAndRecycling::RecycleInventoryItem(const std::string& location, const std::string& code,
                                               int64_t quantity) {
    auto& caches = Caches();
    if (!caches.GetAssetTypeByCode(code)) return fail("unknown asset:" + utils::Quoted(code));
    auto line = caches.GetInventoryItemByAssetCode(location, code);
    // With 4 held on a vehicle and 3 of them fitted, 1 is available, so a request for 2 is refused
    // below.
    int64_t available = line ? line->Quantity : 0;
    // Parts fitted in a boat's slots are not recycled.
    if (auto loc = caches.GetLocationByCode(location); loc && loc->Type == "VEHICLE" && line)
        available -= Service().GetEquippedAssetCount(location, code);
    if (!line || available < quantity) return fail("not enough quantity of asset:" + utils::Quoted(code));

    const int64_t rate = caches.GetPropertyByCodeAsInt(code, "recycle-rate");
    const std::string target = caches.GetPropertyByCode(code, "recycle-target");
    log::Info("Recycling", code, quantity, "rate", rate, "resource", target);
    // A product past the 64-bit range would wrap into a handful of metal for the whole lot.
    int64_t metalQuantity = 0;
    // The builtin returns true when the product does not fit. At a rate of 20, recycling 3 items
    // gives 60. The test comes before the transaction is opened, so there is nothing to undo.
    if (__builtin_mul_overflow(quantity, rate, &metalQuantity))
        return fail("the quantity is too large for code" + target);

    auto opened = tdb::Open();
    if (!opened) return fail(opened.error());
    auto& db = *opened;
    db->BeginTran();
    // Taking the items and adding the metal share one transaction: if the metal cannot be stored,
    // the items are given back by the rollback.
    Status body = [&]() -> Status {
        if (auto s = Service().takeHeldItems(location, code, quantity, *db, "not enough quantity of asset:" + code); !s)
            return s;
        MoveRequest metal{std::vector<MoveRequestItem>{{target, 0, metalQuantity}}, location};
        if (auto r = Service().moveToInventoryInternal(metal, *db, false); !r) return fail(r.error());
        return {};
    }();
    db->AfterCommit([code, quantity] { EmitEvent(code, quantity, false); });
    if (auto s = finishMeld(*db, body); !s) return s;
    db.reset();
    if (code == "old-rusty-cannon") grant("extracted-metal-from-ship-wreck");
    return {};
}

// Created on first use and never destroyed, so threads still running at process exit cannot reach
// a destructed service.
MeldsAndRecycling& MeldService() {
    static MeldsAndRecycling& service = *new MeldsAndRecycling();
    return service;
}

}  // namespace tlk::inv
