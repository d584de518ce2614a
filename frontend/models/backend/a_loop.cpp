#include "models/backend/a_loop.h"

namespace tlk::models::backend::a_loop {

Status Lottery::finish(Lottery& lottery) {
    if (!lottery.amount) lottery.amount = 0;
    if (!lottery.type) lottery.type = std::string();
    return {};
}

Result<ALoop> aLoopFromJson(std::string_view text) { return recordFromText<ALoop>(text); }

Result<ALoopContent> aLoopContentFromJson(std::string_view text) { return recordFromText<ALoopContent>(text); }

}  // namespace tlk::models::backend::a_loop
