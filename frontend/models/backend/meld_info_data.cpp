/*
 * Parses one prepared meld from a JSON object, with its InventoryItem list nested inside.
 */
#include "models/backend/meld_info_data.h"

namespace tlk::models::backend::meld_info_data {

TLK_RECORD_JSON_DEFINE(InventoryItem)
TLK_RECORD_JSON_DEFINE(MeldInfoData)

Result<MeldInfoData> meldInfoDataFromJson(std::string_view text) { return recordFromText<MeldInfoData>(text); }

}  // namespace tlk::models::backend::meld_info_data
