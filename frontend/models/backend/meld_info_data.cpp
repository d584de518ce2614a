#include "models/backend/meld_info_data.h"

namespace tlk::models::backend::meld_info_data {

Result<MeldInfoData> meldInfoDataFromJson(std::string_view text) { return recordFromText<MeldInfoData>(text); }

}  // namespace tlk::models::backend::meld_info_data
