// The address a locking script pays, as the wallet's lookups key it: the
// unprefixed cash-address text on the wallet's network. Readers of chain data
// pass over the texts that begin with "error". Pure; any thread.
#pragma once

#include "platform/bch/chain_params.h"

#include <cstdint>
#include <span>
#include <string>

namespace tlk::chainmote {

// The first address of the script; "error:" and the parse error for a
// malformed script; "error: no error given but the returned list is empty"
// for a script that names no address (data, nonstandard).
std::string extractAddressFromPubScript(std::span<const uint8_t> script, const bch::ChainParams& params);

}  // namespace tlk::chainmote
