/*
 * Folds a list of hashes level by level into one root.
 */
#include "platform/bch/merkle.h"

#include <cstring>

namespace tlk::bch {

BlockHash merkleRoot(std::vector<BlockHash> ids) {
    if (ids.empty()) return BlockHash{};
    uint8_t pair[64];
    while (ids.size() > 1) {
        if (ids.size() % 2) ids.push_back(ids.back());
        for (size_t i = 0; i < ids.size() / 2; ++i) {
            std::memcpy(pair, ids[2 * i].data(), 32);
            std::memcpy(pair + 32, ids[2 * i + 1].data(), 32);
            // Writing in place works because slot i is never past the pair just read. Three ids
            // become four, then two, then one.
            ids[i] = crypto::sha256d(pair);
        }
        ids.resize(ids.size() / 2);
    }
    return ids[0];
}

}  // namespace tlk::bch
