// A prepared meld, as the meld dialog shows it.
#pragma once

#include "models/json_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tlk::models::backend::meld_info_data {

using models::field;

// One ingredient held for the meld.
struct InventoryItem {
    std::optional<std::int64_t> id;
    std::optional<std::string> assetCode;
    std::optional<std::int64_t> rndBumper;
    std::optional<std::int64_t> tier;
    std::optional<std::int64_t> ecoSystem;
    std::optional<std::int64_t> quantity;
    // Easily confused with id, since both are whole numbers: swapping the two members in fields()
    // would compile without complaint.
    std::optional<std::int64_t> assetTypeID;
    std::optional<std::string> tokenHex;
    std::optional<std::string> tokenTicker;
    std::optional<std::string> name;
    std::optional<std::int64_t> rqQuantity;

    // Keys start with a capital here, while the Asset of the meld view uses lower-case ones: its
    // "tier" is "Tier" in this record. A key in the wrong case leaves its member empty.
    static constexpr auto fields() {
        using I = InventoryItem;
        return std::tuple{field("ID", &I::id),
                          field("AssetCode", &I::assetCode),
                          field("RndBumper", &I::rndBumper),
                          field("Tier", &I::tier),
                          field("EcoSystem", &I::ecoSystem),
                          field("Quantity", &I::quantity),
                          field("AssetTypeID", &I::assetTypeID),
                          field("TokenHex", &I::tokenHex),
                          field("TokenTicker", &I::tokenTicker),
                          field("Name", &I::name),
                          field("RqQuantity", &I::rqQuantity)};
    }
    TLK_RECORD_JSON(InventoryItem)
};

// The ingredients sit in a nested list, while the melded asset is described by the flat meldAsset
// members.
struct MeldInfoData {
    std::optional<std::vector<InventoryItem>> inventoryItems;
    // A held 0 still makes the optional true in a condition, so compare the number, for example
    // maxQuantity.value_or(0) > 0, which also covers an absent key.
    std::optional<std::int64_t> maxQuantity;  // 1 when every ingredient is held, else 0
    std::optional<std::string> meldAssetCode;
    std::optional<std::string> meldAssetImgUrl;
    std::optional<std::string> meldAssetLabel;
    std::optional<std::string> meldAssetDescription;

    static constexpr auto fields() {
        using M = MeldInfoData;
        return std::tuple{field("InventoryItems", &M::inventoryItems),
                          field("MaxQuantity", &M::maxQuantity),
                          field("MeldAssetCode", &M::meldAssetCode),
                          field("MeldAssetImgUrl", &M::meldAssetImgUrl),
                          field("MeldAssetLabel", &M::meldAssetLabel),
                          field("MeldAssetDescription", &M::meldAssetDescription)};
    }
    TLK_RECORD_JSON(MeldInfoData)
};

// Expects one JSON object holding the whole meld, ingredients included.
Result<MeldInfoData> meldInfoDataFromJson(std::string_view text);

}  // namespace tlk::models::backend::meld_info_data
