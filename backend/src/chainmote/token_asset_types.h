// Token asset types: the registry row of every SLP token the wallet meets,
// the asset type that lets the game handle a token as an item (a copy of the
// catalogue's "generic-fish-token" template for player-made fish tokens,
// tickers beginning "GTF", and of "generic-token" for all others), the
// start-up repair that makes missing asset types and fills missing names
// from the SLPDB, and the custom-token buy orders read from "TLKX" records.
//
// Texts from the chain and from the SLPDB are stored as valid UTF-8 (stray
// bytes become U+FFFD, as the answers show them), so a code the frontend
// sends back finds its row. Quantities above 2^63 - 1 are refused.
//
// The operations run on the extractor task, the repair on the start-up
// thread; each writes through database units of its own.
#pragma once

#include "base/result.h"
#include "chainmote/slp/slp.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tlk::chainmote {

// What the start-up repair may spend on the SLPDB; the tokens left over wait
// for the next start-up.
inline constexpr std::chrono::seconds kSlpdbStartupBudget{30};

// The refusal of a token quantity that no signed 64-bit column holds.
inline constexpr const char* kTokenQuantityTooLarge = "the token quantity is too large";

// Whether a ticker marks a player-made fish token.
bool isFishTokenTicker(std::string_view ticker);

// Registers the token of a genesis (the registry's row id when it is known)
// and, from the network's tokenAssetFirstHeight on
// (config::GetCryptoNetworkParams()), makes its asset type: tokens first seen
// below it are test tokens and get none while transactions are processed; a height
// below 100 (not yet in a block) means the best block's height.
Result<int32_t> addTokenIfMissing(const slp::SlpGenesis& genesis, const std::string& tokenId, int32_t height);

// The asset type of a token from the fish or the plain template; the
// existing asset type's id when one has the token's code. Without a name
// the code and label come from the SLPDB.
Result<int32_t> addGenericTokenFish(const std::string& ticker, const std::string& name, const std::string& tokenId);
Result<int32_t> addGenericToken(const std::string& ticker, const std::string& name, const std::string& tokenId);

// The start-up repair: an asset type for every registered token that lacks
// one, and names from the SLPDB for asset types of unnamed tokens.
void AddMissingTokenAssetTypes();

// Stores a custom-token buy order from its "TLKX" record script; the new
// row's id, or -1 when an order with its ticker is stored already.
Result<int32_t> persistCustomTokenRequest(std::span<const uint8_t> script);

}  // namespace tlk::chainmote
