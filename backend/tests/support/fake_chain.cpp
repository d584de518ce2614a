#include "support/fake_chain.h"

#include <algorithm>
#include <cstdio>

namespace tlk::test {

using chainmote::neutrino::MempoolResult;
using chainmote::neutrino::SendResult;

Result<chainmote::neutrino::BlockStamp> FakeChainService::BestBlock() const {
    {
        std::lock_guard lock(mu_);
        if (error_) return fail(*error_);
    }
    chainmote::neutrino::BlockStamp stamp;
    stamp.Height = height_.load();
    char hash[65];
    std::snprintf(hash, sizeof hash, "%064x", static_cast<unsigned>(stamp.Height));
    stamp.Hash = hash;
    stamp.Timestamp = 1'600'000'000 + int64_t{stamp.Height} * 600;
    return stamp;
}

void FakeChainService::setBestBlockError(std::optional<std::string> error) {
    std::lock_guard lock(mu_);
    error_ = std::move(error);
}

Status FakeChainService::Start() {
    ++starts_;
    return {};
}

Status FakeChainService::Stop() {
    ++stops_;
    return {};
}

void FakeChainService::RegisterCustomMempoolCallback(std::function<void(const bch::Transaction& tx)> callback) {
    std::lock_guard lock(mu_);
    mempoolCallback_ = std::move(callback);
}

Result<std::unique_ptr<chainmote::neutrino::Rescan>> FakeChainService::NewRescan(
    chainmote::neutrino::RescanOptions /*options*/) {
    return fail("the fake chain service has no rescan");
}

void FakeChainService::scriptSends(std::vector<SendScript> scripts) {
    std::lock_guard lock(mu_);
    scripts_.assign(scripts.begin(), scripts.end());
}

void FakeChainService::setDefaultSend(SendScript script) {
    std::lock_guard lock(mu_);
    default_ = std::move(script);
}

void FakeChainService::holdSends() {
    std::lock_guard lock(mu_);
    holding_ = true;
}

void FakeChainService::releaseSends() {
    {
        std::lock_guard lock(mu_);
        holding_ = false;
    }
    released_.notify_all();
}

int FakeChainService::heldSends() const {
    std::lock_guard lock(mu_);
    return held_;
}

std::vector<bch::Transaction> FakeChainService::sent() const {
    std::lock_guard lock(mu_);
    return sent_;
}

FakeChainService::Exchange::Exchange(const FakeChainService& f) : f_(f) {
    const int now = ++f_.active_;
    int seen = f_.maxActive_.load();
    while (now > seen && !f_.maxActive_.compare_exchange_weak(seen, now)) {
    }
}

FakeChainService::Exchange::~Exchange() { --f_.active_; }

SendResult FakeChainService::SendTransactionInSynch(const bch::Transaction& tx) {
    Exchange exchange(*this);
    SendScript script;
    {
        std::unique_lock lock(mu_);
        sent_.push_back(tx);
        if (scripts_.empty()) {
            script = default_;
        } else {
            script = std::move(scripts_.front());
            scripts_.pop_front();
        }
        current_ = script;
        ++held_;
        released_.wait(lock, [&] { return !holding_; });
        --held_;
    }

    // As the client reports it: no request is an error; rejections count
    // only when every request was matched by one.
    SendResult result;
    result.PeersAsked = script.peersAsked;
    const std::string id = tx.txid();
    if (script.peersAsked == 0) {
        result.Errors.emplace_back(chainmote::neutrino::kErrNoPeersReplied + id);
        return result;
    }
    for (std::size_t i = 0; i < script.rejections.size(); ++i) {
        const std::string peer = "127.0.0.1:" + std::to_string(18333 + i);
        result.Rejections.push_back(chainmote::neutrino::pushtx::ParseBroadcastError(script.rejections[i], peer));
    }
    if (result.Rejections.size() == static_cast<std::size_t>(script.peersAsked))
        for (const auto& r : result.Rejections) result.Errors.emplace_back(r.Reason);
    return result;
}

MempoolResult FakeChainService::WaitForTxMempoolConfirmation(const bch::Transaction& /*tx*/) {
    Exchange exchange(*this);
    int32_t count = 0;
    {
        std::lock_guard lock(mu_);
        count = current_.mempoolCount;
    }
    MempoolResult result;
    result.Count = count;
    if (count <= 0) result.Err = Error(chainmote::neutrino::kErrTxNotConfirmed);
    return result;
}

}  // namespace tlk::test
