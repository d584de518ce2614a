// The rules by which the light client judges a block header before it
// extends or replaces its chain: the header's own proof of work against the
// required target, and time stamps too far in the future. The required
// target follows the chain's history: the first two-week retarget, the
// August 2017 emergency rule, the November 2017 work-based rule (144-block
// window) and the November 2020 aserti3-2d rule. A header that fails is
// rejected: the caller stores none of it.
//
// Not locked: used from the block handler task, which owns both lists.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "chainmote/neutrino/headerfs/store.h"
#include "chainmote/neutrino/headerlist/bounded_memory_chain.h"
#include "platform/bch/big_num.h"
#include "platform/bch/chain_params.h"

namespace tlk::chainmote::neutrino {

// Error code of a header whose proof of work fails: no honest peer sends one.
inline constexpr int kErrBadProofOfWork = 0x5057;

class HeaderRules {
public:
    HeaderRules(const bch::ChainParams& params, headerfs::BlockHeaderStore& store, headerlist::Chain& headerList,
                headerlist::Chain& reorgList);

    // Fails when the header's own target is not positive or above the
    // required one, when its hash exceeds its own target, or when it is dated
    // after maxTimestamp.
    Status checkHeaderSanity(const bch::BlockHeader& header, int64_t maxTimestamp, bool reorg);
    Result<uint32_t> calcNextRequiredDifficulty(int64_t newTime, bool reorg);
    Result<uint32_t> calcLegacyRequiredDifficulty(int64_t newTime, bool reorg, bool emergency);
    Result<uint32_t> findPrevTestNetDifficulty(bool reorg);
    // The median by time of the node and its two predecessors.
    static Result<const headerlist::Node*> getSuitableBlock(const headerlist::Node* node);

private:
    headerlist::Chain& list(bool reorg) { return reorg ? reorgList_ : headerList_; }
    int64_t medianTime(const headerlist::Node* node, bool reorg);

    const bch::ChainParams& params_;
    headerfs::BlockHeaderStore& store_;
    headerlist::Chain& headerList_;
    headerlist::Chain& reorgList_;
    bch::BigNum powLimit_;
};

}  // namespace tlk::chainmote::neutrino
