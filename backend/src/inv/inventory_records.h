// Records of the inventory service: move and transfer requests, and the
// views and item options the inventory screens show, with their JSON forms.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tlk::inv {

struct MoveRequestItem {
    std::string code;         // asset code
    int32_t assetTypeId = 0;  // when not 0 it names the asset type and code is not looked at
    int64_t quantity = 0;
};

struct MoveRequest {
    // Absent items differ from an empty list: both are refused, with different texts.
    std::optional<std::vector<MoveRequestItem>> Items;
    std::string LocationCode;  // the target location
};

nlohmann::ordered_json toJson(const MoveRequest& request);

// One added item: the code exactly as requested and the quantity.
struct EventRequest {
    std::string AssetCode;
    int64_t Quantity = 0;
};

struct TransferRequestItem {
    std::string NewLocation;
    std::string Code;
    int64_t Quantity = 0;
};

struct InventoryViewItem {
    int32_t ID = 0;
    std::string Code;
    std::string Label;
    std::string Description;
    std::string Image;
    int64_t Quantity = 0;
    int32_t Tier = 0;
    int64_t XpValue = 0;
    std::string Type;  // "RESOURCE", "SALVAGE", "EQUIPMENT" or "FISH"
    double Volume = 0;
    int32_t AssetTypeID = 0;
};

struct InventoryView {
    std::string LocationCode;
    std::string LocationLabel;
    double MaxCapacity = 0;
    double CurrentCapacity = 0;
    // Null only in filtered views that kept nothing.
    std::optional<std::vector<InventoryViewItem>> Items;
};

struct InventoryCapacity {
    double CurrentCapacity = 0;
    double MaxCapacity = 0;
};

struct InventoryItemMeldOption {
    std::string meldCode;
    std::string meldLabel;
    std::string meldImageUrl;
    std::string meldDescription;
    bool isEnabled = false;
};

struct InventoryItemOptions {
    bool isDroppable = false;
    bool isListable = false;
    bool isBidable = false;
    bool isAutoReleaseSet = false;
    bool IsRecycleable = false;
    bool isMeldable = false;
    bool isEquipable = false;
    std::optional<std::vector<InventoryItemMeldOption>> melds;
    bool isAutoReleasable = false;
};

struct AutoReleaseSetting {
    std::string Code;
    std::string Label;
    std::string Image;
    bool IsAutoReleaseSet = false;
};

struct PlayerResources {
    int64_t fe = 0;
    int64_t al = 0;
    int64_t cu = 0;
    int64_t ti = 0;
};

nlohmann::ordered_json toJson(const InventoryViewItem& item);
nlohmann::ordered_json toJson(const InventoryView& view);
nlohmann::ordered_json toJson(const InventoryCapacity& capacity);
nlohmann::ordered_json toJson(const InventoryItemMeldOption& option);
nlohmann::ordered_json toJson(const InventoryItemOptions& options);
nlohmann::ordered_json toJson(const AutoReleaseSetting& setting);
nlohmann::ordered_json toJson(const PlayerResources& resources);

}  // namespace tlk::inv
