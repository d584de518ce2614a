#include "models/ore_amounts.h"

namespace tlk::models {

TLK_RECORD_JSON_DEFINE(OreAmounts)

}  // namespace tlk::models
