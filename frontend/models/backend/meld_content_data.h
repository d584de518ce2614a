// The meld view: every meld with what it makes and what is still lacking.
#pragma once

#include "models/json_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tlk::models::backend::meld_content_data {

using models::enumField;
using models::field;

// The one known spelling is "meld"; a further enumerator also needs its row in obtainedValues() to
// be reachable from JSON.
enum class Obtained { MELD };

// Declared ahead of Asset because Asset::fields() takes the address of this function.
const EnumValues<Obtained>& obtainedValues();

// An asset type as the catalogue gives it.
struct Asset {
    std::optional<std::int64_t> id;
    std::optional<std::string> code;
    std::optional<std::string> label;
    std::optional<std::string> description;
    std::optional<std::int64_t> power;
    std::optional<std::string> image;
    std::optional<std::int64_t> rndBumper;
    std::optional<std::int64_t> tier;
    std::optional<std::int64_t> volume;  // whole here: the backend writes 0 for melds
    std::optional<std::int64_t> ecosystem;
    std::optional<std::string> rndScript;
    // Held as an enum, so the text goes through the obtainedValues() table instead of being kept
    // as a string.
    std::optional<Obtained> obtained;
    std::optional<std::string> tokenHex;
    std::optional<std::int64_t> xpValue;
    // A number, not a bool: an optional holding 0 is still true in a condition, so compare the
    // value itself.
    std::optional<std::int64_t> isListable;  // 1 or 0

    // enumField is given the table function rather than the table, so the table need not exist
    // while this constexpr tuple is built.
    static constexpr auto fields() {
        return std::tuple{field("ID", &Asset::id),
                          field("code", &Asset::code),
                          field("label", &Asset::label),
                          field("description", &Asset::description),
                          field("power", &Asset::power),
                          field("image", &Asset::image),
                          field("rndBumper", &Asset::rndBumper),
                          field("tier", &Asset::tier),
                          field("volume", &Asset::volume),
                          field("ecosystem", &Asset::ecosystem),
                          field("rndScript", &Asset::rndScript),
                          enumField("obtained", &Asset::obtained, &obtainedValues),
                          field("tokenHex", &Asset::tokenHex),
                          field("xpValue", &Asset::xpValue),
                          field("isListable", &Asset::isListable)};
    }
    TLK_RECORD_JSON(Asset)
};

// One ingredient that falls short. The three quantities are read as sent; nothing here derives
// missingQuantity from the other two or checks that they agree.
struct MeldItemMissingItem {
    std::optional<std::string> code;
    std::optional<std::string> label;
    std::optional<std::int64_t> availableQuantity;
    std::optional<std::int64_t> requiredQuantity;
    std::optional<std::int64_t> missingQuantity;

    static constexpr auto fields() {
        using M = MeldItemMissingItem;
        return std::tuple{field("code", &M::code), field("label", &M::label),
                          field("availableQuantity", &M::availableQuantity),
                          field("requiredQuantity", &M::requiredQuantity),
                          field("missingQuantity", &M::missingQuantity)};
    }
    TLK_RECORD_JSON(MeldItemMissingItem)
};

// Nests one Asset and a list of MeldItemMissingItem, so both are declared before it.
struct MeldContent {
    std::optional<Asset> asset;
    std::optional<bool> hasMeld;
    std::optional<std::int64_t> quantity;
    std::optional<bool> isMeldable;
    // An absent list and an empty one are different states; check the optional before looping over
    // it.
    std::optional<std::vector<MeldItemMissingItem>> missingItems;

    static constexpr auto fields() {
        using M = MeldContent;
        return std::tuple{field("asset", &M::asset), field("hasMeld", &M::hasMeld), field("quantity", &M::quantity),
                          field("isMeldable", &M::isMeldable), field("missingItems", &M::missingItems)};
    }
    TLK_RECORD_JSON(MeldContent)
};

// Takes a JSON array with one object per meld, unlike meldInfoDataFromJson, which takes a single
// object.
Result<std::vector<MeldContent>> meldContentFromJson(std::string_view text);

}  // namespace tlk::models::backend::meld_content_data
