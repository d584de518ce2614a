/*
 * Works out the proof-of-work target the next block header must meet and checks a header against
 * it and against a latest allowed time. The height of the next block picks the rule: legacy
 * retargeting, the same with the emergency adjustment, the work-based window, or the calculation
 * from an anchor block. The reorg flag chooses which of two in-memory header lists supplies the
 * last node, so that list must end at the parent of the header being checked. Headers further back
 * than the list reaches are read from the header store in the legacy rules only.
 */
#include "chainmote/neutrino/header_rules.h"

#include <algorithm>
#include <vector>

#include "log/log.h"
#include "platform/bch/pow.h"
#include "platform/bch/text_util.h"

namespace tlk::chainmote::neutrino {

using bch::BigNum;
using headerlist::Node;

namespace {
constexpr const char* kErrNilNode = "previous node is nil";

// Gives null when the linked nodes run out before the steps do, so callers must test the result.
const Node* stepsBack(const Node* n, int steps) {
    for (int i = 0; i < steps && n; ++i) n = n->prev();
    return n;
}
}  // namespace

HeaderRules::HeaderRules(const bch::ChainParams& params, headerfs::BlockHeaderStore& store,
                         headerlist::Chain& headerList, headerlist::Chain& reorgList)
    : params_(params), store_(store), headerList_(headerList), reorgList_(reorgList), powLimit_(bch::powLimitOf(params)) {}

Status HeaderRules::checkHeaderSanity(const bch::BlockHeader& header, int64_t maxTimestamp, bool reorg) {
    // The target depends on the list's last node, so a batch has to be checked one header at a
    // time, with each accepted header added to the list before the next check.
    auto bits = calcNextRequiredDifficulty(header.timestamp, reorg);
    if (!bits) return std::unexpected(bits.error());
    auto pow = bch::checkProofOfWork(header.hash(), header.bits, bch::compactToBig(*bits));
    // The separate code lets a caller tell a header with bad work from a target that could not be
    // computed.
    if (!pow) return fail(Error(pow.error().message(), kErrBadProofOfWork));
    if (static_cast<int64_t>(header.timestamp) > maxTimestamp)
        return fail(bch::cat("block timestamp of ", header.timestamp, " is too far in the future"));
    return {};
}

Result<const Node*> HeaderRules::getSuitableBlock(const Node* node) {
    const Node* b2 = node;
    const Node* b1 = b2 ? b2->prev() : nullptr;
    const Node* b0 = b1 ? b1->prev() : nullptr;
    if (!b1 || !b0) return fail(kErrNilNode);
    // Three compare-and-swap steps sort the nodes by time. With times 20, 10, 30 for b0, b1, b2
    // the second step swaps b0 and b1, giving 10, 20, 30, and the node with 20 is returned. Equal
    // times are not swapped.
    if (b2->header.timestamp < b0->header.timestamp) std::swap(b0, b2);
    if (b1->header.timestamp < b0->header.timestamp) std::swap(b0, b1);
    if (b2->header.timestamp < b1->header.timestamp) std::swap(b1, b2);
    return b1;
}

Result<uint32_t> HeaderRules::calcNextRequiredDifficulty(int64_t newTime, bool reorg) {
    if (params_.noRetargeting) return params_.powLimitBits;
    const Node* last = list(reorg).back();
    if (!last) return params_.powLimitBits;
    const int64_t next = int64_t(last->height) + 1;
    // Both fork heights are inclusive: the block at the fork height itself still follows the older
    // rule, and the one after it is the first under the new rule.
    if (next <= params_.uahfForkHeight) return calcLegacyRequiredDifficulty(newTime, reorg, false);
    if (next <= params_.daaForkHeight) return calcLegacyRequiredDifficulty(newTime, reorg, true);

    if (params_.reduceMinDifficulty && newTime > int64_t(last->header.timestamp) + params_.minDiffReductionTime)
        return params_.powLimitBits;

    // Tests the last block, not the next one, so the anchor's direct child is the first block
    // computed this way, with a height difference of 0.
    if (last->height >= params_.asert.height) {
        // aserti3-2d, counted from the anchor block.
        const int64_t timeDiff = int64_t(last->header.timestamp) - params_.asert.parentTime;
        const int64_t heightDiff = int64_t(last->height) - params_.asert.height;
        return bch::asertNextBits(params_.asert.bits, timeDiff, heightDiff, powLimit_, params_.targetTimePerBlock,
                                  params_.asert.halfLife);
    }

    auto lastSuitable = getSuitableBlock(last);
    if (!lastSuitable) return std::unexpected(lastSuitable.error());
    // getSuitableBlock needs two more predecessors below this node, so the list must hold at least
    // 147 linked nodes or the calculation fails.
    const Node* first = stepsBack(last, 144);
    if (!first) return fail(kErrNilNode);
    auto firstSuitable = getSuitableBlock(first);
    if (!firstSuitable) return std::unexpected(firstSuitable.error());

    // Sums the work after the first suitable block up to and including the last one, the same
    // blocks whose duration the timespan measures.
    BigNum work(0);
    for (const Node* n = *lastSuitable; n && n->height > (*firstSuitable)->height; n = n->prev())
        work = work + bch::calcWork(n->header.bits);

    const int64_t t = params_.targetTimePerBlock;
    int64_t timespan = int64_t((*lastSuitable)->header.timestamp) - int64_t((*firstSuitable)->header.timestamp);
    // Limits how far one step can move the target, and makes the value positive before the
    // unsigned cast even if the time stamps run backwards. With t = 600 the range is 43,200 to
    // 172,800 seconds.
    timespan = std::clamp(timespan, 72 * t, 288 * t);
    // Work expected per block interval: 144 blocks of work W in 86,400 seconds with t = 600 give
    // 144W × 600 / 86,400 = W, so the difficulty stays put.
    BigNum projected = work * BigNum(uint64_t(t)) / BigNum(uint64_t(timespan));
    // Guards the division below.
    if (projected.isZero()) return params_.powLimitBits;
    BigNum target = (BigNum::pow2(256) - projected) / projected;
    if (target > powLimit_) target = powLimit_;
    return bch::bigToCompact(target);
}

int64_t HeaderRules::medianTime(const Node* node, bool reorg) {
    std::vector<bch::BlockHeader> hs;
    // The order of the ancestors does not matter, since calcPastMedianTime sorts the times.
    for (const auto* h : list(reorg).fetchHeaderAncestors(node, 11)) hs.push_back(*h);
    return headerfs::BlockHeaderStore::calcPastMedianTime(hs);
}

Result<uint32_t> HeaderRules::calcLegacyRequiredDifficulty(int64_t newTime, bool reorg, bool emergency) {
    const Node* last = list(reorg).back();
    if (!last) return params_.powLimitBits;
    const int64_t per = params_.blocksPerRetarget();
    if ((int64_t(last->height) + 1) % per == 0) {
        // First block of the period that ends with the last node. With 2,016 blocks per period and
        // a last height of 4,031, this reads height 2,016. It comes from the store, so the list
        // need not reach back that far.
        auto first = store_.fetchHeaderByHeight(static_cast<uint32_t>(int64_t(last->height) - per + 1));
        if (!first) return std::unexpected(first.error());
        int64_t actual = int64_t(last->header.timestamp) - int64_t(first->timestamp);
        int64_t adjusted = std::clamp(actual, params_.minRetargetTimespan(), params_.maxRetargetTimespan());
        // Multiplies before dividing to keep precision. A period that took half the target
        // timespan halves the target, unless the clamp above cut the value.
        BigNum target = bch::compactToBig(last->header.bits) * BigNum(uint64_t(adjusted)) /
                        BigNum(uint64_t(params_.targetTimespan));
        if (target > powLimit_) target = powLimit_;
        const uint32_t bits = bch::bigToCompact(target);
        tlk::log::Debug("Difficulty retarget at block height ", last->height + 1);
        tlk::log::Debug("Old target ", bch::hexOf(last->header.bits), ", new target ", bch::hexOf(bits));
        tlk::log::Debug("Actual timespan ", actual, ", adjusted timespan ", adjusted, ", target timespan ",
                   params_.targetTimespan);
        return bits;
    }
    if (!params_.reduceMinDifficulty) {
        if (!emergency) return last->header.bits;
        BigNum lastTarget = bch::compactToBig(last->header.bits);
        if (lastTarget == powLimit_) return bch::bigToCompact(powLimit_);
        const Node* six = stepsBack(last, 6);
        if (!six) return fail(kErrNilNode);
        const int64_t mtpLast = medianTime(last, reorg);
        const int64_t mtpSix = medianTime(six, reorg);
        if (mtpLast - mtpSix >= 12 * 3600) {
            // Twelve hours or more of median time over six blocks raises the target by a quarter,
            // for example from 1,000 to 1,250, which makes the next block easier to find.
            BigNum target = lastTarget + (lastTarget >> 2);
            if (target > powLimit_) return bch::bigToCompact(powLimit_);
            tlk::log::Debug("Emergency difficulty retarget at block height ", last->height + 1);
            return bch::bigToCompact(target);
        }
        return last->header.bits;
    }
    // On networks that allow it, a block that arrives late enough may use the easiest target;
    // otherwise the last regular difficulty applies.
    if (newTime > int64_t(last->header.timestamp) + params_.minDiffReductionTime) return params_.powLimitBits;
    return findPrevTestNetDifficulty(reorg);
}

Result<uint32_t> HeaderRules::findPrevTestNetDifficulty(bool reorg) {
    const Node* start = list(reorg).back();
    if (!start) return params_.powLimitBits;
    const int64_t per = params_.blocksPerRetarget();
    int64_t height = start->height;
    uint32_t bits = start->header.bits;
    const Node* node = start;
    // Skips back over minimum-difficulty blocks to the last regular bits, but not past the start
    // of the retarget period. With 2,016 per period, a walk from 4,035 stops at 4,032 at the
    // latest.
    while (height % per != 0 && bits == params_.powLimitBits && height > 0) {
        if (node && node->prev()) {
            node = node->prev();
            height = node->height;
            bits = node->header.bits;
            continue;
        }
        // The list is exhausted, so the walk goes on through the store by height and stays there,
        // since node is not set again.
        node = nullptr;
        --height;
        auto h = store_.fetchHeaderByHeight(static_cast<uint32_t>(height));
        if (!h) {
            tlk::log::Error("GetBlockByHeight: ", h.error().message());
            return std::unexpected(h.error());
        }
        bits = h->bits;
    }
    return bits;
}

}  // namespace tlk::chainmote::neutrino
