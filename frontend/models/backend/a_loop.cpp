#include "models/backend/a_loop.h"

namespace tlk::models::backend::a_loop {

Result<Lottery> Lottery::fromJson(const Json& object) {
    auto lottery = decodeRecord<Lottery>(object);
    if (!lottery) return lottery;
    if (!lottery->amount) lottery->amount = 0;
    if (!lottery->type) lottery->type = std::string();
    return lottery;
}

Result<ALoop> aLoopFromJson(std::string_view text) { return recordFromText<ALoop>(text); }

Result<ALoopContent> aLoopContentFromJson(std::string_view text) { return recordFromText<ALoopContent>(text); }

}  // namespace tlk::models::backend::a_loop
