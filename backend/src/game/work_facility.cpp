/*
 * Starts and collects the timed work of a city's facilities and switches the automatic restart of
 * its factory. Starting checks the preconditions, then charges the metals and stores the work in
 * one transaction; collecting delivers the output and removes or replaces the stored work in one
 * transaction as well. The stored current-work setting is the shared state: while it is non-empty,
 * the facility counts as busy. Starts and collections hold the city's facility lock, and toasts
 * and the dirty flag follow the writes.
 */
#include "game/work_facility.h"

#include "game/metal_costs.h"
#include "game/work_items.h"
#include "log/log.h"
#include "tdb/maps/app_string_map.h"
#include "utils/utils.h"
#include "utils/quoted.h"

namespace tlk::game {

namespace {

bool researchDone(GameEnv& env, const std::string& code) { return env.GetConfiguration(researchKey(code)) == "1"; }

std::vector<AssetTypeInfo> factoryProducts(GameEnv& env) {
    auto items = env.AssetTypesObtainedBy("factory");
    // The boat is offered as a factory product whatever its catalogue entry says about how it is
    // obtained, and is added only if the list lacks it.
    if (auto boat = env.AssetType(kFishingBoat)) {
        bool listed = false;
        for (const auto& i : items) listed = listed || i.Code == boat->Code;
        if (!listed) items.push_back(*boat);
    }
    return items;
}

}  // namespace

// No value means that the city has no factory, which differs from a factory with an empty list.
std::optional<std::vector<AvailableFacilityWorkItems>> GetAvailableFactoryItems(GameEnv& env,
                                                                                const std::string& city) {
    const int64_t level = getFacilityLevel(env, city, "factory");
    if (level == 0) return std::nullopt;
    return workList(factoryProducts(env), level, env.PlayerTier(),
                    [&](const std::string& code) { return researchDone(env, code); }, false);
}

std::optional<std::vector<AvailableFacilityWorkItems>> GGetAvailableResearchItems(GameEnv& env,
                                                                                  const std::string& city) {
    const int64_t level = getFacilityLevel(env, city, "research-centre");
    if (level == 0) return std::nullopt;
    return workList(env.AssetTypesObtainedBy("research"), level, env.PlayerTier(),
                    [&](const std::string& code) { return researchDone(env, code); }, true);
}

// Without a given transaction this locks the city, opens a transaction and commits it. With one,
// the charge and the work stay pending until the caller commits, and a failure returned here must
// lead the caller to roll back.
Status StartFactoryWork(GameEnv& env, const std::string& city, const std::string& item, GameTx* given) {
    // A caller that passes its transaction holds the city's lock itself.
    std::unique_lock<std::mutex> cityLock;
    // The lock is a plain mutex, so taking it again while the caller holds it would block the
    // thread on itself.
    if (!given) cityLock = lockCityFacilities(city);
    auto factory = getFacilityAssetType(env, city, "factory");
    if (!factory) return fail("factory does not exist in selected city:" + utils::Quoted(city));
    // Checked under the city's lock, so two starts cannot both find the factory idle.
    if (!env.GetConfiguration(currentWorkKey(city, "factory")).empty()) return fail("factory is currently busy");
    auto asset = env.AssetType(item);
    if (!asset) return fail("unknown factory item:" + utils::Quoted(item));
    if (!env.IsFreeCapacitySufficient(city, asset->Volume))
        return fail(tdb::maps::AsError("StartFactoryWork_1", city));
    if (env.PlayerTier() < asset->Tier) return fail(tdb::maps::AsError("StartFactoryWork_2"));
    auto work = getNewWorkItem(env, factory->Code, item);
    if (!work) return fail(work.error());

    // own is set only for a transaction opened here. An early return then destroys it uncommitted,
    // which also undoes a charge already made.
    std::unique_ptr<GameTx> own;
    GameTx* tx = given;
    if (!tx) {
        auto begun = env.Begin();
        if (!begun) return fail(begun.error());
        own = std::move(*begun);
        tx = own.get();
    }
    // A factory product without a cost is refused, whereas research may be free.
    if (!work->Cost.RequiresResources()) return fail("Must cost something:" + utils::Quoted(item));
    if (auto ok = chargeForAssetInResources(env, *tx, city, work->Cost); !ok) {
        log::Error("Failed to charge for factory work:", ok.error());
        return ok;
    }
    // Goes through the same transaction as the charge, so metals are not spent without the work
    // being stored, nor the reverse.
    if (auto ok = SetFacilityWorkWithDbConnection(env, *tx, city, "factory", *work); !ok) return ok;
    if (own)
        if (auto ok = own->Commit(); !ok) return ok;
    env.MarkWorldDirty();
    env.AddSnackWorkStarted(work->Product.Label, city, "factory");
    return {};
}

// Refuses research that is done, lacks its predecessor or exceeds the player's tier, and a centre
// that is busy. The work is stored under the city, but the finished state is looked up by research
// code alone, so research done in one city is done for all.
Status StartResearchWork(GameEnv& env, const std::string& city, const std::string& research) {
    auto cityLock = lockCityFacilities(city);
    auto asset = env.AssetType(research);
    if (!asset) return fail("unknown research code:" + utils::Quoted(research));
    if (asset->Obtained != "research") return fail("this item can be obtained by research only");
    if (researchDone(env, research)) return fail("research already completed");
    auto centre = getFacilityAssetType(env, city, "research-centre");
    if (!centre) return fail("no research facility in city:" + utils::Quoted(city));
    if (!env.GetConfiguration(currentWorkKey(city, "research-centre")).empty()) return fail("facility is busy");
    const std::string required = requiredResearch(*asset);
    // An empty code means that the research has no predecessor.
    if (!required.empty() && !researchDone(env, required)) return fail("previous research not done, code:" + required);
    if (env.PlayerTier() < asset->Tier) return fail("the player meld level is not sufficient to start the research");
    auto work = getNewWorkItem(env, centre->Code, research);
    if (!work) return fail(work.error());

    auto tx = env.Begin();
    if (!tx) return fail(tx.error());
    // Free research skips the charge and goes straight to storing the work.
    if (work->Cost.RequiresResources())
        if (auto ok = chargeForAssetInResources(env, **tx, city, work->Cost); !ok) return ok;
    if (auto ok = SetFacilityWorkWithDbConnection(env, **tx, city, "research-centre", *work); !ok) return ok;
    if (auto ok = (*tx)->Commit(); !ok) return ok;
    env.MarkWorldDirty();
    return {};
}

// Takes the work as the caller read it earlier, confirms under the lock that it is still the
// stored one, delivers it and removes it. Only after the commit does it restart the work if the
// city's auto setting is on. Failures up to the commit leave the stored work in place.
void CollectFactoryWork(GameEnv& env, BoatFactory* boats, const std::string& city, const std::optional<Work>& work) {
    log::Info("Collecting factory work at", city);
    if (!work) {
        log::Error("Factory work at city", city, "is null");
        return;
    }
    auto cityLock = lockCityFacilities(city);
    // A cancel may have refunded and removed the work since the tick read it.
    auto stored = WorkFromJson(env.GetConfiguration(currentWorkKey(city, "factory")));
    // Start block and product together identify the work. A removed work reads as empty text,
    // which fails to parse and also ends here; a newer work with another start block is left
    // alone.
    if (!stored || stored->StartChainBlock != work->StartChainBlock || stored->Product.Code != work->Product.Code) {
        log::Info("Factory work at", city, "is no longer there to collect");
        return;
    }
    auto product = env.AssetType(work->Product.Code);
    if (!product) return;
    // A missing or non-numeric lot size reads as 0 and is then raised to 1, so finished work still
    // yields a piece.
    int64_t lot = product->intProperty("factory-lot-quantity");
    if (lot == 0) {
        log::Error("The produced factory work at", city, "is 0");
        lot = 1;
    }
    const std::string label = work->Product.Label;

    auto tx = env.Begin();
    if (!tx) {
        log::Error("Failed to collect factory work due to", tx.error());
        return;
    }
    Status delivered;
    // A boat is created as a vehicle through the boat service instead of being added to the city's
    // inventory, and the lot size is not applied to it. It uses the same transaction, so a later
    // failure undoes it too.
    if (product->Code == kFishingBoat) {
        if (!boats) {
            delivered = fail("no boat service");
        } else if (auto made = boats->AddNewVehicleWithDbConn(city, **tx); !made) {
            delivered = fail(made.error());
        }
    } else {
        delivered = (*tx)->MoveToInventory(city, {{product->Code, lot}});
    }
    if (!delivered) {
        // Rolled back: the work stays complete and the next tick tries again.
        log::Error("Failed to deliver factory work at", city, "due to", delivered.error());
        env.AddSnackWorkCanceledErr(label, city, "factory", delivered.error().message());
        return;
    }
    // Delivery and removal commit together: a crash between them can neither
    // lose the output nor deliver it twice.
    if (auto ok = RemoveWork(env, city, "factory", tx->get()); !ok) {
        log::Error("Failed to collect factory work due to", ok.error());
        return;
    }
    if (auto ok = (*tx)->Commit(); !ok) {
        log::Error("Failed to collect factory work due to", ok.error());
        return;
    }
    // Both must be released before the restart: StartFactoryWork takes the same city lock and
    // begins a transaction of its own.
    tx->reset();
    cityLock.unlock();

    if (env.GetConfiguration(autoWorkKey(city)) == "1") {
        // The restart opens its own transaction, after the delivery committed.
        if (auto ok = StartFactoryWork(env, city, product->Code); !ok) {
            // A failed restart, for example for lack of metals, switches the auto setting off and
            // tells the player why. The delivered output is kept, since it was committed before.
            env.RemoveConfiguration(autoWorkKey(city));
            log::Error("Failed to restart auto work due to", ok.error());
            env.AddSnackWorkCanceledErr(label, city, "factory", ok.error().message());
        }
    } else {
        log::Info("Removing work from factory at", city, "item:", product->Code);
    }
    env.MarkWorldDirty();
    // Runs after the commit, so a failure here is only logged and does not affect the delivery.
    if (auto ok = env.FireAchievement("completed-action-in-factory"); !ok)
        log::Error("Failed to fire achievement due to", ok.error());
}

// A mine has no idle state after collection: the output is delivered and the stored work is
// overwritten with the next cycle, without a charge.
void CollectMineWork(GameEnv& env, const std::string& city, int64_t height, const Work& work) {
    auto cityLock = lockCityFacilities(city);
    auto mine = getFacilityAssetType(env, city, "mine");
    if (!mine || !env.Location(city)) return;
    // The mine's work rate is the number of pieces delivered per cycle, at least 1 when the
    // property is missing or 0.
    int64_t output = mine->intProperty("work-rate");
    if (output == 0) output = 1;

    auto tx = env.Begin();
    if (!tx) {
        log::Error("Failed to collect mine work due to", tx.error());
        return;
    }
    if (auto ok = (*tx)->MoveToInventory(city, {{work.Product.Code, output}}); !ok) {
        log::Error("Failed to collect mine work due to", ok.error());
        return;
    }
    int64_t birth = 0;
    {
        const std::string text = env.GetConfiguration(birthBlockKey(city, "mine"));
        // stoll throws on text that does not start with a number or is out of range; either counts
        // as birth block 0. Collection goes on after the warning, so a bad setting does not stop
        // the mine.
        try {
            birth = text.empty() ? 0 : std::stoll(text);
        } catch (...) {
            birth = 0;
        }
    }
    if (birth <= 0) log::Warn("The mine birth date is not set");
    const int64_t cycle = mineCycleLength(height, birth);
    const int64_t toNextStep = blocksToNextAgeStep(height, birth);
    // The copy keeps the product and cost. The new cycle counts from the collection height, not
    // from the old end: collected at 505 with a cycle of 60, it ends at 565 even if the last one
    // ended at 500.
    Work next = work;
    next.WorkCompletenessInPercent = 0;
    next.StartChainBlock = height;
    next.EndChainBlock = height + cycle;
    next.RequiredWorkUnits = output;
    next.Quantity = output;
    // Written in the delivery's transaction, so the output cannot be kept while the old finished
    // cycle stays stored to be collected again.
    if (auto ok = (*tx)->SetConfiguration(currentWorkKey(city, "mine"), next.ToJson()); !ok) {
        log::Error("Failed to collect mine work due to", ok.error());
        return;
    }
    if (auto ok = (*tx)->Commit(); !ok) {
        log::Error("Failed to collect mine work due to", ok.error());
        return;
    }
    // Announced only after the commit, so the player is not told of output that was rolled back.
    env.AddMineWorkCompleted(city, toNextStep, cycle);
    env.MarkWorldDirty();
}

namespace {

// The setting's name is made from the city code, so any other text would
// become a settings row of its own. The refusal quotes only the start of it.
Status checkCity(GameEnv& env, const std::string& city) {
    // A known location is not enough: the lake or a boat's hold is refused as well, because only
    // cities pass.
    if (auto location = env.Location(city); location && location->IsCity) return {};
    return fail("unknown city:" + utils::Excerpt(city, 64));
}

}  // namespace

// Only stores the setting and starts nothing. CollectFactoryWork reads it after its next delivery
// in this city and then repeats the product just delivered.
Status SetAutoWork(GameEnv& env, const std::string& city) {
    if (auto ok = checkCity(env, city); !ok) return ok;
    env.SetConfiguration(autoWorkKey(city), "1");
    return {};
}

// Work already running is not cancelled; it finishes and is collected, but is not started again.
Status UnSetAutoWork(GameEnv& env, const std::string& city) {
    if (auto ok = checkCity(env, city); !ok) return ok;
    env.RemoveConfiguration(autoWorkKey(city));
    return {};
}

}  // namespace tlk::game
