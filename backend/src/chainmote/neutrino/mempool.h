// The unconfirmed transaction pool: which transactions peers have sent since
// the block manager last emptied it, and the hand-over of each received
// transaction to the wallet's callback and to callbacks for watched
// addresses. Any thread; callbacks run under the pool's write lock, so they
// must not call back into the pool.
#pragma once

#include <functional>
#include <set>
#include <shared_mutex>
#include <vector>

#include "platform/bch/address.h"
#include "platform/bch/transaction.h"

namespace tlk::chainmote::neutrino {

// Block details are always absent for unconfirmed transactions, so callbacks
// receive the transaction alone.
using MempoolCallback = std::function<void(const bch::Transaction& tx)>;

class Mempool {
public:
    // Whether a transaction pays one of the watched addresses (the rescan's
    // test); without one no registered callback runs.
    using PaysWatched = std::function<Result<bool>(const bch::Transaction&, const std::vector<bch::Address>&)>;

    explicit Mempool(PaysWatched paysWatched = {}) : paysWatched_(std::move(paysWatched)) {}

    void RegisterCallback(MempoolCallback cb);
    void RegisterCustomMempoolCallback(MempoolCallback cb);
    void NotifyReceived(const std::vector<bch::Address>& addrs);
    bool HaveTransaction(const bch::Hash256& hash) const;
    void AddTransaction(const bch::Transaction& tx);
    void Clear();

private:
    const PaysWatched paysWatched_;
    mutable std::shared_mutex mtx_;  // everything below
    std::set<bch::Hash256> downloadedTxs_;
    std::vector<MempoolCallback> callbacks_;
    std::vector<bch::Address> watchedAddrs_;
    MempoolCallback customMempoolCallback_;
};

}  // namespace tlk::chainmote::neutrino
