#include "chainmote/script_address.h"

#include "platform/bch/script.h"

namespace tlk::chainmote {

std::string extractAddressFromPubScript(std::span<const uint8_t> script, const bch::ChainParams& params) {
    auto decoded = bch::decodeScript(script, params);
    if (!decoded.addresses.empty()) return decoded.addresses.front().CashAddr(false);
    // A nonstandard script is no failure of the extraction, only a parse is.
    if (auto ops = bch::parseScript(script); !ops) return "error:" + ops.error().message();
    return "error: no error given but the returned list is empty";
}

}  // namespace tlk::chainmote
