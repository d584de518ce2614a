// Merkle root of a block's transaction ids (double SHA-256 pairs, the last
// one paired with itself on odd levels). Pure function, any thread.
#pragma once

#include <vector>

#include "platform/bch/chain_params.h"

namespace tlk::bch {

// An empty list gives the zero hash.
BlockHash merkleRoot(std::vector<BlockHash> ids);

}  // namespace tlk::bch
