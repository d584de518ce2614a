// The chain service as the rescan sees it: its best block, parameters,
// filters and blocks, reads of the two header stores, and block
// subscriptions. Holds the service by reference; the service must outlive it.
#pragma once

#include "chainmote/neutrino/block_manager.h"
#include "chainmote/neutrino/chain_hub.h"
#include "chainmote/neutrino/rescan.h"

namespace tlk::chainmote::neutrino {

// Forwards the rescan's calls straight to the hub, its header stores or its block manager, with no
// cache, lock or retry of its own, so results, errors and waiting are those of the called object.
// The chain parameters are the exception: they are copied at construction and answered from that
// copy. A rescan can take a snapshot of the published tips, act on it, then hand the same snapshot
// back to wait for a change.
class RescanChainSource final : public ChainSource {
public:
    explicit RescanChainSource(ChainHub& s) : s_(s), params_(s.ChainParams()) {}

    Result<headerfs::BlockStamp> BestBlock() override { return s_.BestBlockStamp(); }
    const bch::ChainParams& ChainParams() override { return params_; }
    Result<std::pair<bch::BlockHeader, uint32_t>> GetBlockHeader(const bch::BlockHash& hash) override {
        return s_.BlockHeaders().fetchHeader(hash);
    }
    Result<bch::BlockHeader> GetBlockHeaderByHeight(uint32_t height) override {
        return s_.BlockHeaders().fetchHeaderByHeight(height);
    }
    Result<bch::BlockHash> GetFilterHeaderByHeight(uint32_t height) override {
        return s_.RegFilterHeaders().fetchHeaderByHeight(height);
    }
    Result<std::optional<bch::GcsFilter>> GetCFilter(const bch::BlockHash& hash, filterdb::FilterType type,
                                                     const std::vector<QueryOption>& options) override {
        return s_.GetCFilter(hash, type, options);
    }
    Result<std::shared_ptr<const cache::CacheableBlock>> GetBlock(const bch::BlockHash& hash,
                                                                  const std::vector<QueryOption>& options) override {
        return s_.GetBlock(hash, options);
    }
    Result<blockntfns::Subscription> Subscribe(uint32_t bestHeight) override { return s_.NewSubscription(bestHeight); }
    std::shared_ptr<Timers> timers() override { return s_.timers(); }
    std::stop_token quitSignal() override { return s_.quitSignal(); }
    Result<std::optional<bch::GcsFilter>> BuildCFilter(const bch::BlockHash& hash,
                                                       const std::vector<QueryOption>& options) override {
        return s_.BuildCFilter(hash, options);
    }
    bool FilterPeersConnected() override { return s_.FilterPeersConnected(); }
    std::optional<std::chrono::system_clock::time_point> FilterBuildAt(const bch::BlockHash& hash) override {
        return s_.filterBuildAt(hash);
    }
    void PauseForFilter(const bch::BlockHash& hash, std::chrono::system_clock::time_point end, std::stop_token stop) override {
        s_.pauseForFilter(hash, end, std::move(stop));
    }
    // The adapter's own address goes along with the height, which identifies the waiting source as
    // long as each rescan has an instance of its own.
    void WaitingForFilter(std::optional<uint32_t> height) override { s_.noteFilterWait(this, height); }
    blockntfns::PublishedTips PublishedChainTips() override { return s_.blockManager().publishedTips(); }
    // The outcome of the wait is dropped, so a return does not tell the caller whether the tips
    // moved or stop was requested; it must check its token and read PublishedChainTips again.
    void WaitForTipsToMove(const blockntfns::PublishedTips& since, std::stop_token stop) override {
        (void)s_.blockManager().waitForTipsToMove(since, std::move(stop));
    }

private:
    ChainHub& s_;
    // A copy held by value, so the reference ChainParams() returns stays valid for as long as this
    // object lives. Being const, it needs no lock.
    const bch::ChainParams params_;
};

}  // namespace tlk::chainmote::neutrino
