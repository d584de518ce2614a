// The events of a fishing session, usually catches.
#pragma once

#include "models/json_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tlk::models::backend::fishing_content_data {

using models::enumField;
using models::field;

// A new source needs a value here and its JSON word in eventSourceValues; the enum alone does not
// tell the decoder which word to expect.
enum class EventSource { ASSETTYPE };

// fields() passes this function by address, not the table itself, so it can stay constexpr while
// the table is built at run time.
const EnumValues<EventSource>& eventSourceValues();

// One event of the session. Each field is optional, the source included, so readers should not
// assume a catch with a code and a quantity.
struct FishingContent {
    std::optional<std::int64_t> eventId;
    std::optional<EventSource> eventSource;
    std::optional<std::string> eventCode;
    std::optional<std::string> eventLabel;
    std::optional<std::int64_t> eventTier;
    std::optional<double> eventVolume;
    std::optional<std::string> eventDescription;  // may hold "#XP#"
    std::optional<std::string> eventImageUrl;
    std::optional<std::string> script;
    std::optional<std::int64_t> quantity;
    // This flag and the next two are read separately, and each can be missing as well as true or
    // false.
    std::optional<bool> isObtainable;
    std::optional<bool> isExclusive;
    std::optional<bool> isRemoved;
    std::optional<std::int64_t> rndNumber;
    std::optional<std::int64_t> xpValue;

    static constexpr auto fields() {
        using F = FishingContent;
        // "EventLabel", "EventDescription" and "EventImageUrl" start with a capital and the other
        // keys do not; the mixture has to stay as it is.
        return std::tuple{field("eventId", &F::eventId),
                          enumField("eventSource", &F::eventSource, &eventSourceValues),
                          field("eventCode", &F::eventCode),
                          field("EventLabel", &F::eventLabel),
                          field("eventTier", &F::eventTier),
                          field("eventVolume", &F::eventVolume),
                          field("EventDescription", &F::eventDescription),
                          field("EventImageUrl", &F::eventImageUrl),
                          field("script", &F::script),
                          field("quantity", &F::quantity),
                          field("isObtainable", &F::isObtainable),
                          field("isExclusive", &F::isExclusive),
                          field("isRemoved", &F::isRemoved),
                          field("rndNumber", &F::rndNumber),
                          field("xpValue", &F::xpValue)};
    }
    TLK_RECORD_JSON(FishingContent)
};

Result<std::vector<FishingContent>> fishingContentFromJson(std::string_view text);

}  // namespace tlk::models::backend::fishing_content_data
