// What one inventory item at one location allows.
#pragma once

#include "models/json_record.h"

#include <optional>
#include <string>
#include <vector>

namespace tlk::models::backend::inventory_item_options {

using models::field;

// One meld the item can be an ingredient of.
struct Meld {
    std::optional<std::string> meldCode;
    std::optional<std::string> meldLabel;
    std::optional<std::string> meldImageUrl;
    std::optional<std::string> meldDescription;
    // Being in the list does not mean the meld is enabled: this flag has to be checked for each
    // entry.
    std::optional<bool> isEnabled;

    static constexpr auto fields() {
        return std::tuple{field("meldCode", &Meld::meldCode), field("meldLabel", &Meld::meldLabel),
                          field("meldImageUrl", &Meld::meldImageUrl), field("meldDescription", &Meld::meldDescription),
                          field("isEnabled", &Meld::isEnabled)};
    }
    TLK_RECORD_JSON(Meld)
};

// A set of separate answers about one item. Each flag can be missing, which is not the same as
// false, so read them with value_or(false) where a missing answer should forbid the action.
struct InventoryItemOptions {
    std::optional<bool> isDroppable;
    std::optional<bool> isListable;
    std::optional<bool> isBidable;
    // Not the same flag as isAutoReleasable below: each has its own key, and neither is derived
    // from the other.
    std::optional<bool> isAutoReleaseSet;
    std::optional<bool> isRecycleable;
    std::optional<bool> isMeldable;
    std::optional<bool> isEquipable;
    // Read independently of isMeldable, so the list may be missing or empty even when that flag is
    // true.
    std::optional<std::vector<Meld>> melds;
    std::optional<bool> isAutoReleasable;

    static constexpr auto fields() {
        using O = InventoryItemOptions;
        return std::tuple{field("isDroppable", &O::isDroppable),
                          field("isListable", &O::isListable),
                          field("isBidable", &O::isBidable),
                          field("isAutoReleaseSet", &O::isAutoReleaseSet),
                          field("IsRecycleable", &O::isRecycleable),  // capital I, unlike its neighbours
                          field("isMeldable", &O::isMeldable),
                          field("isEquipable", &O::isEquipable),
                          field("melds", &O::melds),
                          field("isAutoReleasable", &O::isAutoReleasable)};
    }
    TLK_RECORD_JSON(InventoryItemOptions)
};

// The record does not name the item or location it describes, so the caller has to remember what
// it asked about.
Result<InventoryItemOptions> inventoryItemOptionsFromJson(std::string_view text);

}  // namespace tlk::models::backend::inventory_item_options
