// The rescan's tests: a chain source over a generated regtest chain whose best
// block, filter headers, filters and block notifications the test moves by
// hand, on manual timers, and a handler set that records every call.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "chainmote/neutrino/log_lines.h"
#include "chainmote/neutrino/rescan.h"
#include "platform/bch/script.h"
#include "platform/bch/text_util.h"
#include "support/regtest_chain.h"
#include "support/temp_dir.h"

namespace tlk::chainmote::neutrino {

// Plays two parts over one chain: it answers the rescan's queries as a ChainSource, and as a
// NotificationSource it feeds its own subscription manager, which in turn serves Subscribe. The
// test moves best_ and filterTip_ by hand, apart from the chain's real tip, so the source can
// claim to know less than the chain holds.
class FakeChainSource final : public ChainSource, public blockntfns::NotificationSource {
public:
    FakeChainSource(std::shared_ptr<test::RegtestChain> chain, std::shared_ptr<ManualTimers> timers)
        : chain_(std::move(chain)), timers_(std::move(timers)), mgr_(*this) {
        // Both tips must be set before Start, since from then on the manager may ask this object
        // for notifications. They begin at the chain's tip, so nothing is pending until the test
        // moves them.
        best_ = filterTip_ = chain_->tipHeight();
        mgr_.Start();
    }
    // Stops the manager while the channel, chain and mutex it can reach through this object still
    // exist. After stopNotifications this is a second Stop.
    ~FakeChainSource() override { mgr_.Stop(); }

    Result<headerfs::BlockStamp> BestBlock() override {
        std::lock_guard lock(mu_);
        // The hash is looked up from the height, so best_ has to be a height the chain holds. The
        // last field is always 0.
        return headerfs::BlockStamp{best_, chain_->hash(best_), 0};
    }
    const bch::ChainParams& ChainParams() override { return chain_->params(); }
    Result<std::pair<bch::BlockHeader, uint32_t>> GetBlockHeader(const bch::BlockHash& hash) override {
        std::lock_guard lock(mu_);
        // The lookup goes by the chain alone, so a block above best_ is found as well.
        auto h = chain_->heightOf(hash);
        if (!h) return fail(headerfs::kErrHashNotFound);
        return std::pair{chain_->block(*h).header, uint32_t(*h)};
    }
    Result<bch::BlockHeader> GetBlockHeaderByHeight(uint32_t height) override {
        std::lock_guard lock(mu_);
        // The limit is the chain's tip, not best_: with a chain of 10 blocks and setBest(5),
        // height 8 still answers. Widening to 64 bits keeps a large unsigned height from turning
        // negative in the comparison.
        if (int64_t(height) > chain_->tipHeight()) return fail(headerfs::kErrHeightNotFound);
        return chain_->block(int32_t(height)).header;
    }
    Result<bch::BlockHash> GetFilterHeaderByHeight(uint32_t height) override {
        std::lock_guard lock(mu_);
        // Filter headers stop at filterTip_, so after setFilterTip(3) height 4 fails here while
        // its block header can still be read.
        if (int64_t(height) > filterTip_) return fail(headerfs::kErrHeightNotFound);
        auto header = chain_->filterHeader(int32_t(height));
        // Flipping the first byte of the local copy guarantees a header that differs from the
        // chain's, which itself stays unchanged.
        if (replacedHeaders.contains(int32_t(height))) header[0] ^= 0xff;
        return header;
    }
    Result<std::optional<bch::GcsFilter>> GetCFilter(const bch::BlockHash& hash, filterdb::FilterType,
                                                     const std::vector<QueryOption>& options) override {
        std::lock_guard lock(mu_);
        // Counted before the lookup, so calls that fail or find the filter withheld are included.
        ++filterCalls;
        queryOptions qo = defaultQueryOptions();
        applyQueryOptions(qo, options);
        // Records the batch setting in force once the caller's options are laid over the defaults,
        // one entry for each call.
        filterBatch.push_back(qo.optimisticBatch);
        auto h = chain_->heightOf(hash);
        if (!h) return fail(headerfs::kErrHashNotFound);
        // A withheld filter is a success holding no value, which the caller must tell apart from
        // the error for an unknown hash.
        if (withheld.contains(*h)) return std::optional<bch::GcsFilter>();
        return std::optional(chain_->filter(*h));
    }
    Result<std::shared_ptr<const cache::CacheableBlock>> GetBlock(const bch::BlockHash& hash,
                                                                  const std::vector<QueryOption>&) override {
        std::lock_guard lock(mu_);
        ++blockFetches;
        auto h = chain_->heightOf(hash);
        if (!h) return fail("couldn't retrieve block " + bch::hashToHex(hash) + " from network");
        return std::make_shared<const cache::CacheableBlock>(chain_->block(*h), *h);
    }
    Result<blockntfns::Subscription> Subscribe(uint32_t bestHeight) override {
        {
            // The lock covers only the counters and is released before NewSubscription. The
            // manager can call back into NotificationsSinceHeight, which takes the same
            // non-recursive mutex and would deadlock.
            std::lock_guard lock(mu_);
            ++subscriptions;
            // With failSubscriptions at 2, the first two calls fail and the third reaches the
            // manager; subscriptions then reads 3.
            if (failSubscriptions > 0) {
                --failSubscriptions;
                return fail(bch::cat("unable to retrieve blocks since height=", bestHeight, ": EOF"));
            }
        }
        return mgr_.NewSubscription(bestHeight);
    }
    std::shared_ptr<Timers> timers() override { return timers_; }
    std::stop_token quitSignal() override { return serviceQuit.get_token(); }
    // Stands in for the chain service's own build, which the hub's tests
    // check against the stored filter headers.
    Result<std::optional<bch::GcsFilter>> BuildCFilter(const bch::BlockHash& hash,
                                                       const std::vector<QueryOption>&) override {
        std::lock_guard lock(mu_);
        ++builds;
        auto h = chain_->heightOf(hash);
        // Unlike GetCFilter, an unknown hash gives an empty result rather than an error. The
        // withheld set is not consulted, so a filter withheld there can still be built here.
        if (!h || !buildable) return std::optional<bch::GcsFilter>();
        return std::optional(chain_->filter(*h));
    }
    std::optional<std::chrono::system_clock::time_point> FilterBuildAt(const bch::BlockHash&) override {
        std::lock_guard lock(mu_);
        // The same time is given for every block; while unset, no build is scheduled.
        return buildAt;
    }
    void WaitingForFilter(std::optional<uint32_t> height) override {
        std::lock_guard lock(mu_);
        waitingFor = height;
    }

    blockntfns::NtfnChannel& Notifications() override { return channel_; }
    Result<std::pair<std::vector<blockntfns::BlockNtfn>, uint32_t>> NotificationsSinceHeight(uint32_t height) override {
        std::lock_guard lock(mu_);
        std::vector<blockntfns::BlockNtfn> v;
        // The given height is excluded and best_ included: height 3 with best_ at 5 yields blocks
        // 4 and 5, returned along with 5. A height at or above best_ yields an empty list.
        for (int32_t h = int32_t(height) + 1; h <= best_; ++h)
            v.push_back(blockntfns::NewBlockConnected(chain_->block(h).header, uint32_t(h)));
        return std::pair{std::move(v), uint32_t(best_)};
    }

    // Changes to the chain and to what the source claims of it.
    void with(const std::function<void(test::RegtestChain&)>& f) {
        std::lock_guard lock(mu_);
        // f runs under the lock, so it must not call this object's locking methods. Blocks it adds
        // are not claimed as best until setBest or connect is called.
        f(*chain_);
    }
    void setBest(int32_t h) {
        std::lock_guard lock(mu_);
        // Moves both tips without sending a notification. To leave the filters behind the blocks,
        // call setFilterTip afterwards.
        best_ = filterTip_ = h;
    }
    void setFilterTip(int32_t h) {
        std::lock_guard lock(mu_);
        filterTip_ = h;
    }
    // Moves the best block to h and sends its notification.
    void connect(int32_t h) {
        bch::BlockHeader header;
        {
            std::lock_guard lock(mu_);
            // The new tip is in place before the notification goes out, so a receiver that queries
            // the source at once already sees height h.
            best_ = filterTip_ = h;
            header = chain_->block(h).header;
        }
        send(blockntfns::NewBlockConnected(header, uint32_t(h)));
    }
    // Sends any notification as given and leaves best_ alone, so a test can announce something the
    // source's own tip does not match.
    void send(blockntfns::BlockNtfn n) { channel_.send(std::move(n), {}); }
    bch::BlockHeader header(int32_t h) {
        std::lock_guard lock(mu_);
        return chain_->block(h).header;
    }
    void stopNotifications() { mgr_.Stop(); }

    // Under the source's lock; read them with count().
    int filterCalls = 0, blockFetches = 0, subscriptions = 0, builds = 0;
    int failSubscriptions = 0;  // the next this many subscriptions fail
    bool buildable = true;
    std::optional<std::chrono::system_clock::time_point> buildAt;  // when blocks are to be built
    std::set<int32_t> replacedHeaders;  // heights whose filter header a roll-back replaced
    std::optional<uint32_t> waitingFor;
    // The rescan sees this through quitSignal; requesting a stop here plays the whole service
    // shutting down.
    std::stop_source serviceQuit;
    std::vector<uint8_t> filterBatch;
    std::set<int32_t> withheld;
    template <class F>
    auto count(F f) {
        // f runs under the lock and its result is returned by value, so a container can be copied
        // out whole. Calling a locking method from f would deadlock.
        std::lock_guard lock(mu_);
        return f();
    }
    void withhold(int32_t h, bool on) {
        std::lock_guard lock(mu_);
        if (on) withheld.insert(h);
        else withheld.erase(h);
    }

private:
    std::mutex mu_;
    std::shared_ptr<test::RegtestChain> chain_;
    std::shared_ptr<ManualTimers> timers_;
    int32_t best_ = 0, filterTip_ = 0;
    blockntfns::NtfnChannel channel_;
    // Declared last, so it is built after the channel and chain it reaches through this object and
    // destroyed before them.
    blockntfns::SubscriptionManager mgr_;
};

// Every handler call, in order, as text: "connected 5", "filtered 5 [txid,…]",
// "disconnected 5", "filtered-disconnected 5", "redeeming txid", "custom txid
// spent-txid:index", "received txid".
struct Recorder {
    std::mutex mu;
    std::vector<std::string> calls;
    std::vector<int32_t> heights;  // filtered-block-connected, in order
    std::vector<int32_t> connected;  // block-connected, which follows it
    // Transaction hashes by height; a height reported again after a reorganisation replaces its
    // earlier entry.
    std::map<int32_t, std::vector<bch::Hash256>> relevant;

    void add(std::string s) {
        std::lock_guard lock(mu);
        calls.push_back(std::move(s));
    }
    // The handlers capture this recorder by pointer, so it must outlive every rescan run with
    // these options.
    void attach(RescanOptions& o) {
        auto& n = o.NotificationHandlers;
        n.OnFilteredBlockConnected = [this](int32_t h, const bch::BlockHeader&, const std::vector<bch::Transaction>& txs) {
            std::string s = bch::cat("filtered ", h, " [");
            std::vector<bch::Hash256> ids;
            for (const auto& tx : txs) {
                // Ids are cut to eight characters and each is followed by a comma, the last
                // included; a block with no matches reads "filtered 5 []".
                s += tx.txid().substr(0, 8) + ",";
                ids.push_back(tx.hash());
            }
            // Locks here instead of going through add, so that the call, its height and its
            // transactions appear together to a reader.
            std::lock_guard lock(mu);
            calls.push_back(s + "]");
            heights.push_back(h);
            relevant[h] = std::move(ids);
        };
        n.OnBlockConnected = [this](const bch::BlockHash&, int32_t h, int64_t) {
            std::lock_guard lock(mu);
            calls.push_back(bch::cat("connected ", h));
            connected.push_back(h);
        };
        n.OnBlockDisconnected = [this](const bch::BlockHash&, int32_t h, int64_t) {
            add(bch::cat("disconnected ", h));
        };
        n.OnFilteredBlockDisconnected = [this](int32_t h, const bch::BlockHeader&) {
            add(bch::cat("filtered-disconnected ", h));
        };
        n.OnRedeemingTx = [this](const bch::Transaction& tx, const BlockDetails*) {
            add("redeeming " + tx.txid().substr(0, 8));
        };
        n.OnRecvTx = [this](const bch::Transaction& tx, const BlockDetails*) {
            add("received " + tx.txid().substr(0, 8));
        };
        o.OnCustomRedeemingTx = [this](const bch::Transaction& tx, const bch::OutPoint& op, const BlockDetails* d) {
            // Appends the spending block's height and the transaction's index in it, as in "at
            // 105/1".
            add(bch::cat("custom ", tx.txid().substr(0, 8), " ", bch::hashToHex(op.hash).substr(0, 8), ":", op.index,
                         " at ", d->Height, "/", d->Index));
        };
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mu);
        return calls;
    }
    std::vector<int32_t> reported() {
        std::lock_guard lock(mu);
        return heights;
    }
    // A block is reported by two notifications in turn: wait for the second,
    // so that a check of the calls made sees both.
    bool reachedHeight(int32_t h) {
        return test::waitFor([&] {
            std::lock_guard lock(mu);
            // Compares the latest entries, not the highest, so it also works when heights go back
            // in a reorganisation. It holds only while h is the last height reported: once h + 1
            // arrives, waiting for h fails.
            return !heights.empty() && heights.back() == h && !connected.empty() && connected.back() == h;
        });
    }
    // The calls made since the first n.
    std::vector<std::string> since(size_t n) {
        auto all = snapshot();
        // Clamping n makes a count beyond the end give an empty list: with three calls, n = 1
        // gives the last two and n = 5 none.
        return {all.begin() + std::min(n, all.size()), all.end()};
    }
};

// A pay-to-public-key-hash address of the regtest chain, and its script.
inline bch::Address testAddress(uint8_t tag) {
    bch::Address a;
    // Every byte of the hash is the tag, so different tags give different addresses and the same
    // tag gives the same one.
    a.hash.fill(tag);
    a.params = &bch::RegTestParams();
    return a;
}

// A transaction spending op and paying value to script.
inline bch::Transaction spending(const bch::OutPoint& op, const bch::Bytes& script, int64_t value = 1000) {
    bch::Transaction tx;
    bch::TxIn in;
    in.prevout = op;
    // The same arguments build the same transaction, so vary the value or script when two spends
    // of one output must have different ids.
    in.script = {0x51};
    tx.inputs.push_back(in);
    tx.outputs.push_back({value, script});
    return tx;
}

// Both ends are included: range(3, 5) is 3, 4, 5, and range(5, 3) is empty.
inline std::vector<int32_t> range(int32_t from, int32_t to) {
    std::vector<int32_t> v;
    for (int32_t h = from; h <= to; ++h) v.push_back(h);
    return v;
}

}  // namespace tlk::chainmote::neutrino
