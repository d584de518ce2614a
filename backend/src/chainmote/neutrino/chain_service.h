// What the game asks of the light chain client: the best block, whose height
// is the game's clock, and whether the client is fully synced.
//
// The client implements this interface; the game reaches it through the
// current wallet (chainmote::Wallet::ChService). Implementations must be safe
// to call from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace tlk::chainmote::neutrino {

// A block's place in the chain.
struct BlockStamp {
    int32_t Height = 0;
    std::string Hash;       // block hash, hexadecimal as block explorers show it
    int64_t Timestamp = 0;  // block time, Unix seconds
};

class ChainService {
public:
    virtual ~ChainService() = default;

    // The lower of the block-header tip and the filter-header tip; an error
    // when either tip or the header at the lower height cannot be read.
    virtual Result<BlockStamp> BestBlock() const = 0;

    // The block manager's view: both tips at the same height and the headers
    // synced; false when a tip cannot be read.
    virtual bool IsFullySynced() const = 0;
};

}  // namespace tlk::chainmote::neutrino
