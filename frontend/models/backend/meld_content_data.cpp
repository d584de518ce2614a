/*
 * Parses a JSON array of melds and supplies the text table for Obtained.
 */
#include "models/backend/meld_content_data.h"

namespace tlk::models::backend::meld_content_data {

TLK_RECORD_JSON_DEFINE(Asset)
TLK_RECORD_JSON_DEFINE(MeldItemMissingItem)
TLK_RECORD_JSON_DEFINE(MeldContent)

const EnumValues<Obtained>& obtainedValues() {
    // Built once, on the first call; being static, it outlives the call and the returned reference
    // stays valid.
    static const EnumValues<Obtained> table({{"meld", Obtained::MELD}});
    return table;
}

Result<std::vector<MeldContent>> meldContentFromJson(std::string_view text) { return listFromText<MeldContent>(text); }

}  // namespace tlk::models::backend::meld_content_data
