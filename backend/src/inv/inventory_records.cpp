/*
 * Turns the inventory records into JSON objects for the screens. The ordered JSON type keeps keys
 * in insertion order, so the order of the assignments is the order in the output. Optional lists
 * keep three states apart: absent gives null, empty gives [], and filled gives an array built with
 * the element's own overload.
 */
#include "inv/inventory_records.h"

namespace tlk::inv {

nlohmann::ordered_json toJson(const MoveRequest& r) {
    nlohmann::ordered_json j;
    if (r.Items) {
        // The array is set before the loop because a fresh JSON value is null: without it, an
        // empty list would come out the same as an absent one.
        j["Items"] = nlohmann::ordered_json::array();
        for (const auto& i : *r.Items) {
            nlohmann::ordered_json item;
            item["code"] = i.code;
            item["assetTypeId"] = i.assetTypeId;
            item["quantity"] = i.quantity;
            j["Items"].push_back(std::move(item));
        }
    } else {
        j["Items"] = nullptr;
    }
    j["LocationCode"] = r.LocationCode;
    return j;
}

nlohmann::ordered_json toJson(const InventoryViewItem& i) {
    nlohmann::ordered_json j;
    j["ID"] = i.ID;
    j["Code"] = i.Code;
    j["Label"] = i.Label;
    j["Description"] = i.Description;
    j["Image"] = i.Image;
    j["Quantity"] = i.Quantity;
    j["Tier"] = i.Tier;
    j["XpValue"] = i.XpValue;
    j["Type"] = i.Type;
    j["Volume"] = i.Volume;
    j["AssetTypeID"] = i.AssetTypeID;
    return j;
}

// Capacities are doubles, so a whole value such as 100 is written as 100.0. Each item goes through
// the item overload, so a key added there shows up here too.
nlohmann::ordered_json toJson(const InventoryView& v) {
    nlohmann::ordered_json j;
    j["LocationCode"] = v.LocationCode;
    j["LocationLabel"] = v.LocationLabel;
    j["MaxCapacity"] = v.MaxCapacity;
    j["CurrentCapacity"] = v.CurrentCapacity;
    if (v.Items) {
        j["Items"] = nlohmann::ordered_json::array();
        for (const auto& i : *v.Items) j["Items"].push_back(toJson(i));
    } else {
        j["Items"] = nullptr;
    }
    return j;
}

nlohmann::ordered_json toJson(const InventoryCapacity& c) {
    nlohmann::ordered_json j;
    j["CurrentCapacity"] = c.CurrentCapacity;
    j["MaxCapacity"] = c.MaxCapacity;
    return j;
}

nlohmann::ordered_json toJson(const InventoryItemMeldOption& o) {
    nlohmann::ordered_json j;
    j["meldCode"] = o.meldCode;
    j["meldLabel"] = o.meldLabel;
    j["meldImageUrl"] = o.meldImageUrl;
    j["meldDescription"] = o.meldDescription;
    j["isEnabled"] = o.isEnabled;
    return j;
}

nlohmann::ordered_json toJson(const InventoryItemOptions& o) {
    nlohmann::ordered_json j;
    j["isDroppable"] = o.isDroppable;
    j["isListable"] = o.isListable;
    j["isBidable"] = o.isBidable;
    j["isAutoReleaseSet"] = o.isAutoReleaseSet;
    j["IsRecycleable"] = o.IsRecycleable;
    j["isMeldable"] = o.isMeldable;
    j["isEquipable"] = o.isEquipable;
    if (o.melds) {
        j["melds"] = nlohmann::ordered_json::array();
        for (const auto& m : *o.melds) j["melds"].push_back(toJson(m));
    } else {
        j["melds"] = nullptr;
    }
    j["isAutoReleasable"] = o.isAutoReleasable;
    return j;
}

nlohmann::ordered_json toJson(const AutoReleaseSetting& s) {
    nlohmann::ordered_json j;
    j["Code"] = s.Code;
    j["Label"] = s.Label;
    j["Image"] = s.Image;
    j["IsAutoReleaseSet"] = s.IsAutoReleaseSet;
    return j;
}

nlohmann::ordered_json toJson(const PlayerResources& r) {
    nlohmann::ordered_json j;
    j["fe"] = r.fe;
    j["al"] = r.al;
    j["cu"] = r.cu;
    j["ti"] = r.ti;
    return j;
}

}  // namespace tlk::inv
