// Melds and recycling. A meld combines ingredients from the home location
// into a rarer fish recorded once per player in MELDS (the result never
// enters the inventory); recycling turns items into metal at the same
// location at the catalogue's rate.
//
// Called on the export threads; each operation opens its own units of work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "inv/game_caches.h"

namespace tlk::inv {

struct MeldInventoryItem {
    InventoryItem Line;  // empty but for AssetCode when the home location lacks it
    std::string Name;
    int64_t RqQuantity = 0;
    int64_t AvQuantity = 0;
};

struct MeldRequest {
    std::vector<MeldInventoryItem> InventoryItems;
    int MaxQuantity = 0;
    std::string MeldAssetCode;
    std::string MeldAssetImgUrl;
    std::string MeldAssetLabel;
    std::string MeldAssetDescription;
    int64_t XpValue = 0;
};

struct MeldItemMissingItem {
    std::string code;
    std::string label;
    int64_t availableQuantity = 0;
    int64_t requiredQuantity = 0;
    int64_t missingQuantity = 0;
};

struct MeldItemView {
    tdb::models::DbAssetType asset;
    bool hasMeld = false;
    int64_t quantity = 0;
    bool isMeldable = false;
    std::vector<MeldItemMissingItem> missingItems;
};

nlohmann::ordered_json toJson(const MeldRequest& request);
nlohmann::ordered_json toJson(const MeldItemView& view);

class MeldsAndRecycling {
public:
    // Checks a meld; with showAll, missing ingredients are listed instead of refused.
    Result<MeldRequest> Meld(const std::string& resultCode, bool showAll);
    Status ConfirmMeld(const std::string& resultCode, int64_t quantity);
    // Null when the catalogue has no meld results.
    std::optional<std::vector<MeldItemView>> GetMeldView();
    Status RecycleInventoryItem(const std::string& location, const std::string& code, int64_t quantity);
};

MeldsAndRecycling& MeldService();

}  // namespace tlk::inv
