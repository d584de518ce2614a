/*
 * Records the hash of each transaction handed in, then passes it to the one custom callback and,
 * if it pays a watched address, to the registered callbacks in the order they were added.
 */
#include "chainmote/neutrino/mempool.h"

#include <mutex>

namespace tlk::chainmote::neutrino {

void Mempool::RegisterCallback(MempoolCallback cb) {
    std::unique_lock lock(mtx_);
    callbacks_.push_back(std::move(cb));
}

void Mempool::RegisterCustomMempoolCallback(MempoolCallback cb) {
    // Under the lock: AddTransaction reads it from the block manager's task.
    std::unique_lock lock(mtx_);
    customMempoolCallback_ = std::move(cb);
}

void Mempool::NotifyReceived(const std::vector<bch::Address>& addrs) {
    std::unique_lock lock(mtx_);
    watchedAddrs_.insert(watchedAddrs_.end(), addrs.begin(), addrs.end());
}

bool Mempool::HaveTransaction(const bch::Hash256& hash) const {
    std::shared_lock lock(mtx_);
    return downloadedTxs_.contains(hash);
}

void Mempool::AddTransaction(const bch::Transaction& tx) {
    std::unique_lock lock(mtx_);
    downloadedTxs_.insert(tx.hash());
    if (customMempoolCallback_) customMempoolCallback_(tx);
    if (!paysWatched_) return;
    auto pays = paysWatched_(tx, watchedAddrs_);
    // A failed test counts as no payment; the hash stays recorded either way.
    if (!pays || !*pays) return;
    for (const auto& cb : callbacks_) cb(tx);
}

void Mempool::Clear() {
    std::unique_lock lock(mtx_);
    // Callbacks and watched addresses survive, so a transaction arriving again is handed over
    // again.
    downloadedTxs_.clear();
}

}  // namespace tlk::chainmote::neutrino
