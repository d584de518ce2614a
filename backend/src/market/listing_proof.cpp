/*
 * Checks a listing claim against the chain and remembers the verdict. proveListing looks in the
 * kept outcomes first; otherwise search places a window of blocks through listingWindowAnchor,
 * matches their filters, fetches the blocks that match and hands the transaction to meetsClaim.
 * The outcome map is shared by all threads under its own mutex, which is not held during the chain
 * search.
 */
#include "market/listing_proof.h"

#include "chainmote/neutrino/headerfs/store.h"
#include "chainmote/slp/slp.h"
#include "log/log.h"
#include "platform/crypto/hash.h"
#include "utils/utils.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace tlk::market {
namespace {

using chainmote::neutrino::ChainService;

// Headers a block's median time past is taken over.
constexpr int32_t kMedianTimeBlocks = 11;

enum class Found { Proven, Failed, NotFound };

// Outcomes by outpoint and everything claimed of it: a forged row for the
// same outpoint is judged on its own.
struct Kept {
    std::mutex mu;
    std::map<std::string, bool> proven;  // true: proven, false: found and failed
};

Kept& kept() {
    // Never destroyed, so a thread still proving a listing at process exit finds it alive.
    static Kept& k = *new Kept();
    return k;
}

// insertDate is left out of the key: it only places the search window and says nothing of what the
// transaction holds.
std::string keyOf(const ListingClaim& c) {
    return c.txHash + ":" + std::to_string(c.index) + ":" + crypto::toHex(c.lockingScript) + ":" + c.tokenId + ":" +
           std::to_string(c.quantity) + ":" + std::to_string(c.value) + (c.coinsOnly ? ":coins" : "");
}

Result<int64_t> medianTimePast(const ChainService& chain, int32_t height) {
    std::vector<bch::BlockHeader> headers;
    headers.reserve(kMedianTimeBlocks);
    // Height 100 takes headers 90 to 100; near the start of the chain there are fewer, height 5
    // taking 0 to 5.
    for (int32_t h = std::max(0, height - kMedianTimeBlocks + 1); h <= height; ++h) {
        auto hash = chain.GetBlockHash(h);
        if (!hash) return fail(hash.error());
        auto header = chain.GetBlockHeader(*hash);
        if (!header) return fail(header.error());
        headers.push_back(*header);
    }
    return chainmote::neutrino::headerfs::BlockHeaderStore::calcPastMedianTime(headers);
}

// Whether tx is the listing the claim describes.
bool meetsClaim(const bch::Transaction& tx, const ListingClaim& c) {
    if (c.index >= tx.outputs.size()) return false;
    const auto& covenant = tx.outputs[c.index];
    if (covenant.script != c.lockingScript || covenant.value != c.value) return false;
    if (c.coinsOnly || utils::IsDummyToken(c.tokenId)) return true;
    // Output 0 carries the token message, so it cannot be the covenant of a token listing.
    if (tx.outputs.empty() || c.index == 0) return false;
    auto parsed = chainmote::slp::ParseSLP(tx.outputs[0].script);
    if (!parsed) return false;
    const auto* send = parsed->Send();
    if (!send || send->tokenType != chainmote::slp::kTokenType1) return false;
    if (crypto::toHex(send->tokenId) != c.tokenId) return false;
    // Amounts begins with output 1, so index 2 reads Amounts[1]. A negative quantity is refused
    // before the cast could turn it into a huge number.
    return send->Amounts.size() >= c.index && c.quantity >= 0 &&
           send->Amounts[c.index - 1] == static_cast<uint64_t>(c.quantity);
}

// Looks for the listing transaction in the window and judges it.
Result<Found> search(ChainService& chain, const ListingClaim& c, const bch::Hash256& txHash) {
    auto best = chain.BestBlock();
    if (!best) return fail(best.error());
    auto anchor = listingWindowAnchor(chain, c.insertDate - kListingDateSlack, best->Height);
    if (!anchor) return fail(anchor.error());
    // An anchor of 1000 gives blocks 856 to 1143. When no block reaches the date yet, the anchor
    // is best + 1 and the window is the last 144 blocks.
    const int32_t first = std::max(0, *anchor - kListingWindowHalf);
    const int32_t last = std::min(best->Height, *anchor + kListingWindowHalf - 1);
    for (int32_t h = first; h <= last; ++h) {
        auto hash = chain.GetBlockHash(h);
        if (!hash) return fail(hash.error());
        // The window is walked forwards, so one request brings the filters after it too.
        auto filter = chain.GetCFilter(*hash, chainmote::neutrino::FilterFetch::ForwardBatch);
        if (!filter) return fail(filter.error());
        if (!*filter) return fail("no filter for block " + bch::hashToHex(*hash));
        // A filter may match by chance but does not miss an output script the block holds, so a
        // match only earns a block fetch and the walk goes on if the transaction is not in it.
        if (!(*filter)->match(bch::filterKey(*hash), c.lockingScript)) continue;
        auto block = chain.GetBlock(*hash);
        if (!block) return fail(block.error());
        for (const auto& tx : (*block)->transactions) {
            if (tx.hash() != txHash) continue;
            return meetsClaim(tx, c) ? Found::Proven : Found::Failed;
        }
    }
    return Found::NotFound;
}

}  // namespace

Result<int32_t> listingWindowAnchor(const ChainService& chain, int64_t notBefore, int32_t best) {
    // Median time past never decreases along the chain.
    int32_t lo = 0, hi = best + 1;
    // best + 1 stands for no such block and is never read, as mid stays below hi. With best 10 and
    // height 7 the first to qualify, mid runs 5, 8, 7, 6 and lo ends at 7.
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        auto mtp = medianTimePast(chain, mid);
        if (!mtp) return fail(mtp.error());
        if (*mtp >= notBefore)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

Status proveListing(ChainService& chain, const ListingClaim& claim) {
    const std::string key = keyOf(claim);
    {
        std::lock_guard lock(kept().mu);
        if (auto it = kept().proven.find(key); it != kept().proven.end()) {
            if (it->second) return {};
            return fail(std::string(kListingUnverified));
        }
    }
    auto txHash = bch::hashFromHex(claim.txHash);
    if (!txHash) return fail(std::string(kListingUnverified));
    auto found = search(chain, claim, *txHash);
    // An error leaves no outcome behind, so the next call searches again; the cause goes to the
    // log and the caller gets the fixed text.
    if (!found) {
        log::Error("Failed to look for listing", claim.txHash, "on the chain:", found.error());
        return fail(std::string(kListingUnverified));
    }
    if (*found == Found::NotFound) {
        log::Info("Listing", claim.txHash, "was not found on the chain");
        return fail(std::string(kListingUnverified));
    }
    {
        // Two threads may have searched for the same claim at once; the later write replaces the
        // earlier one.
        std::lock_guard lock(kept().mu);
        kept().proven[key] = *found == Found::Proven;
    }
    if (*found == Found::Failed) {
        log::Info("Listing", claim.txHash, "does not hold what its row says");
        return fail(std::string(kListingUnverified));
    }
    return {};
}

void forgetListingProofs() {
    std::lock_guard lock(kept().mu);
    kept().proven.clear();
}

}  // namespace tlk::market
