/*
 * Builds Work values from asset types and the chain height, and takes stored work away again. The
 * getNew functions only compute and return a value: storing it and charging its Cost is left to
 * the caller. CancelWork goes the other way, reading the stored work under the city lock,
 * returning metals to the inventory and deleting the key through RemoveWork.
 */
#include "game/work_items.h"

#include "game/facilities.h"
#include "log/log.h"
#include "game/metal_costs.h"
#include "utils/quoted.h"

namespace tlk::game {

int64_t bestHeightOrZero(GameEnv& env) {
    auto h = env.BestHeight();
    return h ? *h : 0;
}

namespace {

BaseConstruct productOf(const AssetTypeInfo& asset) { return {asset.Code, asset.Tier, asset.Label, asset.Image}; }

}  // namespace

Result<Work> getNewWorkItem(GameEnv& env, const std::string& facilityCode, const std::string& itemCode,
                            std::optional<int64_t> multiplier) {
    if (!env.IsFullySynced())
        return fail("please wait for wallet to fully sync with the ledger, then assign the work");
    auto item = env.AssetType(itemCode);
    if (!item) return fail("unknown work item:" + utils::Quoted(itemCode));
    const CostInResources cost = costOfAssetType(*item);
    const int64_t h = bestHeightOrZero(env);
    // The multiplier scales the duration but not the cost: difficulty 4 with multiplier 30 gives
    // 120 units, while cost stays that of one item. An unknown facility code is not refused; the
    // rate is then passed on as 0.
    int64_t units = item->intProperty("work-difficulty");
    if (multiplier) units *= *multiplier;
    int64_t rate = 0;
    if (auto facility = env.AssetType(facilityCode)) rate = facility->intProperty("work-rate");
    Work w;
    w.Product = productOf(*item);
    w.RequiredWorkUnits = units;
    w.StartChainBlock = h;
    w.EndChainBlock = h + workDurationBlocks(units, rate);
    w.Cost = cost;
    return w;
}

Result<Work> getNewMineWorkItem(GameEnv& env, const std::string& oreCode) {
    auto ore = env.AssetType(oreCode);
    if (!ore) return fail("unknown work item:" + utils::Quoted(oreCode));
    Work w;
    w.Product = productOf(*ore);
    w.RequiredWorkUnits = 1;
    w.StartChainBlock = bestHeightOrZero(env);
    // A mine cycle lasts one block: begun at height 500, it is due at 501. It carries no cost and
    // does not ask for full sync.
    w.EndChainBlock = w.StartChainBlock + 1;
    return w;
}

Result<Work> getNewVehicleRepairWorkItem(GameEnv& env, const std::string& factoryCode, int64_t damage) {
    auto w = getNewWorkItem(env, factoryCode, kVehicleRepairItem, damage);
    // The end block was computed from difficulty times damage; the stored units are then set back
    // to the damage alone, so the two no longer correspond.
    if (w) w->RequiredWorkUnits = damage;
    return w;
}

Status RemoveWork(GameEnv& env, const std::string& location, const std::string& type, GameTx* tx) {
    const std::string key = currentWorkKey(location, type);
    if (tx) return tx->RemoveConfiguration(key);
    env.RemoveConfiguration(key);
    return {};
}

Status CancelWork(GameEnv& env, const std::string& city, const std::string& type) {
    // Held from the read to the removal, so that collecting research, which takes the same lock,
    // cannot fall between them.
    auto cityLock = lockCityFacilities(city);
    auto work = GetFacilityCurrentWork(env, city, type);
    if (!work) return {};
    std::vector<MetalLine> lines;
    if (work->Cost.RequiresResources()) {
        const int64_t h = bestHeightOrZero(env);
        if (h == 0 || h < work->StartChainBlock) return {};
        // With EndChainBlock 120, height 119 can still be cancelled and 120 cannot.
        if (work->EndChainBlock - h < 1) return {};  // due: the next tick collects it
        lines = chargeLines(cancelRefund(*work, h));
    }
    // Without metals to return there is a single deletion, which needs no transaction.
    if (lines.empty()) {
        if (auto ok = RemoveWork(env, city, type); !ok) return ok;
    } else {
        // The refund and the removal are one change: a failure between them
        // must not leave a refunded work that could be cancelled again.
        auto tx = env.Begin();
        if (!tx) return fail(tx.error());
        if (auto ok = (*tx)->MoveToInventory(city, lines); !ok) return ok;
        if (auto ok = RemoveWork(env, city, type, tx->get()); !ok) return ok;
        if (auto ok = (*tx)->Commit(); !ok) return ok;
    }
    env.MarkWorldDirty();
    env.AddSnackWorkCanceled(work->Product.Label, city, type);
    return {};
}

}  // namespace tlk::game
