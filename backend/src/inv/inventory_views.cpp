// The read-only views of the inventory service: a location's items, the free
// equipment of a boat, capacities, item options, auto-release settings and
// the metal totals.
#include <algorithm>

#include "inv/game_caches.h"
#include "inv/inventory_service.h"
#include "inv/melds.h"
#include "utils/utils.h"

namespace tlk::inv {

namespace {
// Each fragment is joined between a location code and a slot number with nothing added, so both
// underscores are part of the configuration key: location "B1" gives "B1_weapon_slot_1".
constexpr const char* kSlotKinds[] = {"_weapon_slot_", "_hull_slot_", "_exp_slot_", "_engine_slot_"};
}

// The order of the tests decides the type. The metal prefix wins over the tier, so a tier 0 code
// starting with "FE" is a RESOURCE and not SALVAGE, and tier 0 equipment is SALVAGE because the
// tier is tested before IsEquipment. Whatever matches nothing falls through to FISH.
std::string getInventoryType(const std::string& code, int64_t tier) {
    for (const char* metal : {"FE", "AL", "CU", "TI"})
        if (code.starts_with(metal)) return "RESOURCE";
    if (tier == 0) return "SALVAGE";
    if (Caches().IsEquipment(code)) return "EQUIPMENT";
    return "FISH";
}

// Reads the configuration key of slots 1 to 10 of each kind and counts those whose value is
// exactly this code, so a part fitted in two slots counts twice. Callers subtract the result from
// the held quantity, because a fitted part is still part of its inventory line.
int64_t InventoryService::GetEquippedAssetCount(const std::string& location, const std::string& code) {
    auto& caches = Caches();
    int64_t count = 0;
    for (int n = 1; n <= 10; ++n)
        for (const char* kind : kSlotKinds)
            if (caches.GetConfiguration(location + kind + std::to_string(n)) == code) ++count;
    return count;
}

Result<InventoryView> InventoryService::GetInventoryView(const std::string& locationCode) {
    auto& caches = Caches();
    auto location = locationCode.empty() ? std::optional(caches.GetDefaultLocation())
                                         : caches.GetLocationByCode(locationCode);
    // The default location arrives wrapped in an optional that always holds a value, so only the
    // ID test can refuse it; a code that was looked up can fail either way.
    if (!location || location->ID == 0) return fail("no such inventory location");

    InventoryView view;
    view.LocationCode = location->Code;
    view.LocationLabel = location->Label;
    view.MaxCapacity = location->MaxCapacity;
    view.CurrentCapacity = location->Capacity;
    std::vector<InventoryViewItem> items;
    for (const auto& line : caches.GetInventoryOnLocation(location->Code)) {
        int64_t shown = line.Quantity;
        // Only vehicles have fitted parts taken off: 5 held with 2 fitted shows 3, while 2 held
        // with 2 fitted gives 0 and the line is left out.
        if (location->Type == "VEHICLE") shown -= GetEquippedAssetCount(location->Code, line.AssetCode);
        if (shown <= 0) continue;
        auto asset = caches.GetAssetTypeByCode(line.AssetCode);
        // A line whose code the catalogue does not know is skipped, since label, tier and type all
        // come from the asset.
        if (!asset) continue;
        InventoryViewItem item;
        item.ID = line.ID;
        item.Code = line.AssetCode;
        item.Label = asset->Label;
        item.Description = asset->Description;
        item.Image = asset->Image;
        item.Quantity = shown;
        item.Tier = asset->Tier;
        item.XpValue = asset->XpTickValue;
        item.Type = getInventoryType(line.AssetCode, asset->Tier);
        item.Volume = asset->Volume;
        item.AssetTypeID = asset->ID;
        items.push_back(std::move(item));
    }
    // Lowest tier first, then by label in byte order, so capitals sort before small letters.
    std::sort(items.begin(), items.end(), [](const InventoryViewItem& a, const InventoryViewItem& b) {
        if (a.Tier != b.Tier) return a.Tier < b.Tier;
        return a.Label < b.Label;
    });
    // Items is set even when the list is empty; GetFreeEquipmentInventory dereferences it without
    // a check and depends on this.
    view.Items = std::move(items);
    return view;
}

// Narrows GetInventoryView's result to the codes that keep accepts, so on a vehicle the quantities
// already exclude fitted parts. An empty location code means the default location here too, and a
// failed view is passed on as it is.
Result<InventoryView> InventoryService::GetFreeEquipmentInventory(
    const std::string& location, const std::function<bool(const std::string&)>& keep) {
    auto view = GetInventoryView(location);
    if (!view) return view;
    std::vector<InventoryViewItem> kept;
    for (auto& item : *view->Items)
        if (item.Quantity > 0 && keep(item.Code)) kept.push_back(std::move(item));
    // Items still holds moved-from elements at this point, so both branches must replace it. With
    // nothing kept it becomes absent, not an empty list.
    if (kept.empty())
        view->Items.reset();
    else
        view->Items = std::move(kept);
    return view;
}

// Unlike GetInventoryView, an empty code does not fall back to the default location, and an
// unknown one yields a default InventoryCapacity instead of an error.
InventoryCapacity InventoryService::GetInventoryCapacity(const std::string& locationCode) {
    auto location = Caches().GetLocationByCode(locationCode);
    if (!location) return {};
    return InventoryCapacity{location->Capacity, location->MaxCapacity};
}

// Flags are first set from the asset and its location, then later steps mostly take them away, so
// the order matters.
std::optional<InventoryItemOptions> InventoryService::GetInvItemOptions(const std::string& locationCode,
                                                                        const std::string& code) {
    auto& caches = Caches();
    auto location = caches.GetLocationByCode(locationCode);
    auto asset = caches.GetAssetTypeByCode(code);
    if (!location || !asset) return std::nullopt;

    InventoryItemOptions o;
    o.isDroppable = true;
    o.isListable = asset->IsListable == 1 && location->Type != "VEHICLE";
    o.isBidable = o.isListable;
    o.isAutoReleasable = caches.IsReleasable(code);
    o.isAutoReleaseSet = caches.GetConfiguration(code + "_asset_auto_release") == "1";
    o.isEquipable = location->Type == "CITY" && code.starts_with("inventory-expansion") &&
                    caches.GetConfiguration(location->Code + "_" + code) != "1";
    // An asset with a real token cannot be dropped, and a hidden token also stops listing and
    // bidding. This must come after the flags above are set, or they would overwrite it.
    if (!utils::IsDummyToken(asset->SlpTokenHex)) {
        o.isDroppable = false;
        if (caches.IsTokenHidden(asset->SlpTokenHex)) {
            o.isListable = false;
            o.isBidable = false;
        }
    }
    o.IsRecycleable = !caches.GetPropertyByCode(code, "recycle-rate").empty() && location->Type != "VEHICLE";

    // Parts fitted in a boat's slots are not offered for dropping.
    if (location->Type == "VEHICLE") {
        auto line = caches.GetInventoryItemByAssetCode(location->Code, code);
        int64_t held = line ? line->Quantity : 0;
        // With 2 held and 2 fitted nothing is free, so dropping is refused; with 3 held and 2
        // fitted the flag stays as it was. It is only ever cleared here, so a token asset remains
        // undroppable.
        if (held - GetEquippedAssetCount(location->Code, code) <= 0 && held > 0) o.isDroppable = false;
    }

    // Melds are offered at the default location alone because Meld looks for ingredients only
    // there.
    if (location->Code == caches.GetDefaultLocation().Code) {
        std::vector<InventoryItemMeldOption> options;
        for (const auto& result : caches.GetPossibleMelds(code)) {
            auto meld = caches.GetAssetTypeByCode(result);
            if (!meld || caches.HasMeldItem(result)) continue;
            // Without showAll, Meld fails at the first missing ingredient. That error only makes
            // the option's last field false; the option is listed all the same.
            auto check = MeldService().Meld(result, false);
            options.push_back(InventoryItemMeldOption{meld->Code, meld->Label, meld->Image, meld->Description,
                                                      check.has_value() && check->MaxQuantity > 0});
        }
        if (!options.empty()) o.melds = std::move(options);
    }
    o.isMeldable = o.melds.has_value();
    return o;
}

std::vector<AutoReleaseSetting> InventoryService::GetAutoReleaseSettings() {
    auto& caches = Caches();
    std::vector<AutoReleaseSetting> settings;
    for (const auto& code : caches.AssetCodes()) {
        if (!caches.IsReleasable(code)) continue;
        auto asset = caches.GetAssetTypeByCode(code);
        if (!asset) continue;
        settings.push_back(AutoReleaseSetting{code, asset->Label, asset->Image,
                                              caches.GetConfiguration(code + "_asset_auto_release") == "1"});
    }
    return settings;
}

// The metal is picked by the start of the key, not by the line's own asset code, and lines sharing
// a prefix add up: "FE_" lines of 10 and 5 give fe 15. Other keys are ignored.
PlayerResources InventoryService::GetPlayerResources() {
    PlayerResources r;
    Caches().ForEachInventoryLine([&r](const std::string& key, const InventoryItem& line) {
        if (key.starts_with("FE_")) r.fe += line.Quantity;
        else if (key.starts_with("AL_")) r.al += line.Quantity;
        else if (key.starts_with("CU_")) r.cu += line.Quantity;
        else if (key.starts_with("TI_")) r.ti += line.Quantity;
    });
    return r;
}

}  // namespace tlk::inv
