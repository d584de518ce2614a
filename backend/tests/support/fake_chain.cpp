/*
 * Plays a chain service from state the test sets, with no network behind it. Settings and records
 * lie under mu_ and counters are atomics, while each rescan has its own state and mutex, shared by
 * the service, the rescan object and its worker thread. The worker takes updates and blocks from
 * that state's queues and reports them to the handlers in the rescan's options. A send takes the
 * next script, waits while sends are held, and leaves its script behind for the memory-pool
 * question that follows. Callbacks run with neither mutex held, so they may call back into the
 * service.
 */
#include "support/fake_chain.h"

#include "chainmote/wallet_chain.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <thread>

namespace tlk::test {

using chainmote::neutrino::MempoolResult;
using chainmote::neutrino::SendResult;

Result<chainmote::neutrino::BlockStamp> FakeChainService::BestBlock() const {
    {
        // The scope ends before servedChain takes mu_ again; the mutex isn't recursive, so holding
        // it across that call would deadlock. A set error wins over a served chain.
        std::lock_guard lock(mu_);
        if (error_) return fail(*error_);
    }
    chainmote::neutrino::BlockStamp stamp;
    if (auto chain = servedChain()) {
        stamp.Height = chain->tipHeight();
        stamp.Hash = bch::hashToHex(chain->hash(stamp.Height));
        stamp.Timestamp = chain->block(stamp.Height).header.timestamp;
        return stamp;
    }
    stamp.Height = height_.load();
    // 64 hex digits and the closing zero. Without a served chain the hash is the height itself in
    // hex, so height 10 gives 63 zeros and an "a", and different heights have different hashes.
    char hash[65];
    std::snprintf(hash, sizeof hash, "%064x", static_cast<unsigned>(stamp.Height));
    stamp.Hash = hash;
    // Ten minutes a block: height 100 gives 1'600'060'000. The height is widened first, as the
    // product would overflow 32 bits from about 3.6 million blocks on.
    stamp.Timestamp = 1'600'000'000 + int64_t{stamp.Height} * 600;
    return stamp;
}

std::shared_ptr<const RegtestChain> FakeChainService::servedChain() const {
    std::lock_guard lock(mu_);
    return chain_;
}

void FakeChainService::serveChain(std::shared_ptr<const RegtestChain> chain) {
    std::lock_guard lock(mu_);
    chain_ = std::move(chain);
}

Result<bch::BlockHash> FakeChainService::GetBlockHash(int64_t height) const {
    auto chain = servedChain();
    // The range is checked on the 64-bit height, before it is narrowed, so a huge height can't
    // wrap into a valid one.
    if (!chain || height < 0 || height > chain->tipHeight()) return fail("no block at height " + std::to_string(height));
    return chain->hash(static_cast<int32_t>(height));
}

Result<bch::BlockHeader> FakeChainService::GetBlockHeader(const bch::BlockHash& hash) const {
    auto chain = servedChain();
    // No served chain and an unknown hash both end as an empty height and give the same error.
    auto h = chain ? chain->heightOf(hash) : std::nullopt;
    if (!h) return fail("no header for block " + bch::hashToHex(hash));
    return chain->block(*h).header;
}

Result<std::optional<bch::GcsFilter>> FakeChainService::GetCFilter(const bch::BlockHash& hash,
                                                                   chainmote::neutrino::FilterFetch) {
    auto chain = servedChain();
    auto h = chain ? chain->heightOf(hash) : std::nullopt;
    // An unknown block is a success without a filter here, where GetBlockHeader and GetBlock fail;
    // it isn't counted as served.
    if (!h) return std::optional<bch::GcsFilter>{};
    filtersServed_.fetch_add(1);
    return std::optional(chain->filter(*h));
}

Result<std::shared_ptr<const bch::Block>> FakeChainService::GetBlock(const bch::BlockHash& hash) {
    auto chain = servedChain();
    auto h = chain ? chain->heightOf(hash) : std::nullopt;
    if (!h) return fail("couldn't retrieve block " + bch::hashToHex(hash) + " from network");
    blocksServed_.fetch_add(1);
    // The chain outlives the block handed out.
    return std::shared_ptr<const bch::Block>(chain, &chain->block(*h));
}

void FakeChainService::setBestBlockError(std::optional<std::string> error) {
    std::lock_guard lock(mu_);
    error_ = std::move(error);
}

void FakeChainService::setSyncReason(std::string reason) {
    std::lock_guard lock(mu_);
    syncReason_ = std::move(reason);
}

std::string FakeChainService::SyncReason() const {
    std::lock_guard lock(mu_);
    return syncReason_;
}

Status FakeChainService::Start() {
    ++starts_;
    return {};
}

Status FakeChainService::Stop() {
    // Counted before the error check, so a Stop told to fail counts too; it then leaves the
    // rescans running.
    ++stops_;
    std::vector<std::shared_ptr<FakeRescanState>> all;
    {
        std::lock_guard lock(mu_);
        if (stopError_) return fail(*stopError_);
        // The list is copied so that no rescan's mutex is taken while mu_ is held. Stop only
        // signals the rescans; joining their threads is left to WaitForShutdown or the rescan's
        // destructor.
        all = rescans_;
    }
    for (auto& r : all) {
        std::lock_guard lock(r->mu);
        r->endError = "the chain service stopped";
        r->cv.notify_all();
    }
    return {};
}

void FakeChainService::setStopError(std::optional<std::string> error) {
    std::lock_guard lock(mu_);
    stopError_ = std::move(error);
}

namespace {

// Runs one worker thread over the shared state. The service keeps that state in its list, so a
// test can still read it after the rescan object is gone.
class FakeRescan final : public chainmote::neutrino::Rescan {
public:
    explicit FakeRescan(std::shared_ptr<FakeRescanState> s) : s_(std::move(s)) {}
    ~FakeRescan() override {
        {
            std::lock_guard lock(s_->mu);
            // An error already set stays the reason for the end. The state's mutex must be
            // released before the join, since the worker needs it to finish, and the join is
            // needed because destroying a joinable thread ends the program.
            if (!s_->endError) s_->endError = "the rescan was dropped";
            s_->cv.notify_all();
        }
        std::lock_guard lock(threadMu_);
        if (thread_.joinable()) thread_.join();
    }

    // The future becomes ready when the rescan ends, not when it has started. A second Start gets
    // a future that already holds the failure, and the running worker is left alone.
    std::future<Status> Start() override {
        std::promise<Status> p;
        auto f = p.get_future();
        {
            std::lock_guard lock(s_->mu);
            if (s_->started) {
                p.set_value(fail("Rescan already started"));
                return f;
            }
            s_->started = true;
        }
        std::lock_guard lock(threadMu_);
        thread_ = std::thread([this, p = std::move(p)]() mutable { run(std::move(p)); });
        return f;
    }

    Status Update(const chainmote::neutrino::RescanUpdate& update, std::chrono::steady_clock::time_point deadline,
                  std::stop_token stop) override {
        std::unique_lock lock(s_->mu);
        if (s_->ended) return fail("Rescan is already done and cannot be updated.");
        s_->pendingUpdates.push_back(update);
        // The ticket is this update's place among all submitted: the third waits until taken
        // reaches 3, so it can't mistake an earlier update's taking for its own. When the deadline
        // or a stop ends the wait, the update remains queued.
        const uint64_t ticket = ++s_->submitted;
        s_->cv.notify_all();
        const bool taken = s_->cv.wait_until(lock, stop, deadline, [&] { return s_->taken >= ticket; });
        if (!taken) return fail("the rescan did not take the update in time");
        return {};
    }

    void WaitForShutdown() override {
        {
            std::unique_lock lock(s_->mu);
            // The worker sets this flag on its way out, so the wait needs a rescan that was
            // started.
            s_->cv.wait(lock, [&] { return s_->ended; });
        }
        std::lock_guard lock(threadMu_);
        if (thread_.joinable()) thread_.join();
    }

private:
    void run(std::promise<Status> done) {
        const auto& o = s_->options;
        // A stop request doesn't wake the condition variable by itself, so this callback does. It
        // must be registered before the lock below: if the stop was already requested, it runs at
        // once on this thread and takes the same mutex.
        std::stop_callback onQuit(o.Quit.value_or(std::stop_token{}), [this] {
            std::lock_guard lock(s_->mu);
            s_->cv.notify_all();
        });
        std::unique_lock lock(s_->mu);
        for (;;) {
            s_->cv.wait(lock, [&] {
                return s_->endError || !s_->pendingUpdates.empty() || !s_->toPlay.empty() ||
                       (o.Quit && o.Quit->stop_requested());
            });
            // The end is checked before the queues, so blocks still waiting when the rescan ends
            // are not played.
            if (s_->endError || (o.Quit && o.Quit->stop_requested())) break;
            // All updates are taken before the next block, so an input added ahead of a block is
            // watched in it. A rewind is only recorded; no block is replayed for it.
            while (!s_->pendingUpdates.empty()) {
                auto u = std::move(s_->pendingUpdates.front());
                s_->pendingUpdates.pop_front();
                if (u.Rewind) s_->rewinds.push_back(*u.Rewind);
                for (auto& in : u.AddedInputs) s_->addedInputs.push_back(std::move(in));
                ++s_->taken;
                s_->cv.notify_all();
            }
            if (s_->toPlay.empty()) continue;
            auto [height, block] = std::move(s_->toPlay.front());
            s_->toPlay.pop_front();
            std::vector<chainmote::neutrino::InputWithScript> watched = o.WatchInputs;
            // The list is built anew for each block, as a copy the loop can read once the mutex is
            // released.
            watched.insert(watched.end(), s_->addedInputs.begin(), s_->addedInputs.end());
            // The handlers run unlocked, so they can queue blocks or end the rescan, and the test
            // can read the state meanwhile.
            lock.unlock();
            std::vector<bch::Transaction> relevant;
            // Index 0 is the coinbase and is skipped. The redeeming call is made per matching
            // input, so a transaction spending two different watched outpoints is reported twice,
            // yet it enters the relevant list once.
            for (std::size_t i = 1; i < block.transactions.size(); ++i) {
                const auto& tx = block.transactions[i];
                for (const auto& in : tx.inputs)
                    for (const auto& w : watched)
                        if (w.OutPoint == in.prevout && o.OnCustomRedeemingTx) {
                            chainmote::neutrino::BlockDetails details{height, block.header.hash(), int32_t(i),
                                                                      int64_t{block.header.timestamp}};
                            o.OnCustomRedeemingTx(tx, in.prevout, &details);
                        }
                relevant.push_back(tx);
            }
            if (o.NotificationHandlers.OnFilteredBlockConnected)
                o.NotificationHandlers.OnFilteredBlockConnected(height, block.header, relevant);
            lock.lock();
            // Counted after the handlers have returned, so a test that waits for this number sees
            // their effects.
            ++s_->played;
            s_->cv.notify_all();
        }
        s_->ended = true;
        s_->cv.notify_all();
        // A plain quit ends in success; a set error makes the result a failure, even when a quit
        // was requested as well.
        const Status end = s_->endError ? Status(fail(*s_->endError)) : Status{};
        lock.unlock();
        done.set_value(end);
    }

    std::shared_ptr<FakeRescanState> s_;
    std::mutex threadMu_;  // thread_
    std::thread thread_;
};

}  // namespace

std::vector<std::shared_ptr<FakeRescanState>> FakeChainService::rescans() const {
    std::lock_guard lock(mu_);
    return rescans_;
}

std::shared_ptr<FakeRescanState> FakeChainService::lastRescan() const {
    std::lock_guard lock(mu_);
    return rescans_.empty() ? nullptr : rescans_.back();
}

// Queues the blocks and returns without waiting for them: three blocks at base 700 are reported at
// 700, 701 and 702. With no rescan built yet, nothing happens.
void FakeChainService::playBlocks(const std::vector<bch::Block>& blocks, int32_t baseHeight) {
    auto r = lastRescan();
    if (!r) return;
    std::lock_guard lock(r->mu);
    for (std::size_t i = 0; i < blocks.size(); ++i) r->toPlay.emplace_back(baseHeight + int32_t(i), blocks[i]);
    r->cv.notify_all();
}

void FakeChainService::endRescan(const std::string& error) {
    auto r = lastRescan();
    if (!r) return;
    std::lock_guard lock(r->mu);
    r->endError = error;
    r->cv.notify_all();
}

void FakeChainService::pushMempool(const bch::Transaction& tx) {
    std::function<void(const bch::Transaction&)> cb;
    {
        std::lock_guard lock(mu_);
        cb = mempoolCallback_;
    }
    // Called on a copy, outside the lock, so the callback may use the service or register another
    // one.
    if (cb) cb(tx);
}

void FakeChainService::RegisterCustomMempoolCallback(std::function<void(const bch::Transaction& tx)> callback) {
    std::lock_guard lock(mu_);
    mempoolCallback_ = std::move(callback);
}

Result<std::unique_ptr<chainmote::neutrino::Rescan>> FakeChainService::NewRescan(
    chainmote::neutrino::RescanOptions options) {
    // One of the two must be given, though its value isn't examined here.
    if (!options.Quit && !options.EndBlock) return fail("rescan request must specify a quit channel or valid end block");
    auto state = std::make_shared<FakeRescanState>();
    state->options = std::move(options);
    {
        std::lock_guard lock(mu_);
        rescans_.push_back(state);
    }
    return std::unique_ptr<chainmote::neutrino::Rescan>(std::make_unique<FakeRescan>(state));
}

void FakeChainService::scriptSends(std::vector<SendScript> scripts) {
    std::lock_guard lock(mu_);
    // Replaces what was left of an earlier script instead of adding to it.
    scripts_.assign(scripts.begin(), scripts.end());
}

void FakeChainService::setDefaultSend(SendScript script) {
    std::lock_guard lock(mu_);
    default_ = std::move(script);
}

void FakeChainService::answerMempool(int32_t count) {
    std::lock_guard lock(mu_);
    // Holds until the next send, which puts its own script here.
    current_.mempoolCount = count;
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

void FakeChainService::KeepAnnouncing(const bch::Transaction& tx) {
    std::lock_guard lock(mu_);
    // Keyed by transaction id, so announcing the same one twice keeps a single entry; kept()
    // therefore lists ids in text order, not in order of arrival.
    kept_.insert_or_assign(tx.txid(), tx);
}

void FakeChainService::StopAnnouncing(const bch::Hash256& hash) {
    std::lock_guard lock(mu_);
    kept_.erase(bch::hashToHex(hash));
}

std::vector<std::string> FakeChainService::kept() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [id, tx] : kept_) out.push_back(id);
    return out;
}

std::vector<bch::Transaction> FakeChainService::sent() const {
    std::lock_guard lock(mu_);
    return sent_;
}

FakeChainService::Exchange::Exchange(const FakeChainService& f) : f_(f) {
    const int now = ++f_.active_;
    // Raises the maximum without a lock. A failed exchange reloads seen: with now at 2, if another
    // thread stored 3 first, seen becomes 3 and the loop ends without lowering it.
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
        // Recorded, and its script taken, before any hold, so a test can see a held send and the
        // scripts follow the order in which sends arrive here.
        sent_.push_back(tx);
        if (scripts_.empty()) {
            script = default_;
        } else {
            script = std::move(scripts_.front());
            scripts_.pop_front();
        }
        current_ = script;
        ++held_;
        // The wait releases mu_, so the test can go on reading and changing the service while
        // sends are held.
        released_.wait(lock, [&] { return !holding_; });
        --held_;
    }

    // As the client reports it: rejection i comes from peer i, and only the
    // first peersAsked peers asked; no asker is an error, and the send is
    // refused when every asker rejected it, none as one it already has.
    SendResult result;
    result.PeersAsked = script.peersAsked;
    // Peers that reject without asking were still announced to: 2 asking and 3 rejections make 3
    // announced.
    result.PeersAnnounced = std::max<int32_t>(script.peersAsked, static_cast<int32_t>(script.rejections.size()));
    const std::string id = tx.txid();
    // Returns before a verdict is chosen, which leaves the result's default. It also ensures the
    // count below is at least 1 when it is made unsigned.
    if (script.peersAsked <= 0) {
        result.Errors.emplace_back(chainmote::neutrino::kErrNoPeersReplied + id);
        return result;
    }
    const std::size_t askers = static_cast<std::size_t>(script.peersAsked);
    for (std::size_t i = 0; i < script.rejections.size() && i < askers; ++i) {
        const std::string peer = "127.0.0.1:" + std::to_string(18333 + i);
        result.Rejections.push_back(chainmote::neutrino::pushtx::ParseBroadcastError(script.rejections[i], peer));
    }
    // With 2 askers, one rejection leaves the transaction held; two rejections refuse it, unless
    // one of them says it is already known. Only a refusal copies the reasons into the errors.
    const bool refused = result.Rejections.size() == askers &&
                         std::none_of(result.Rejections.begin(), result.Rejections.end(),
                                      [](const auto& r) { return r.alreadyKnown(); });
    result.Verdict = refused ? chainmote::neutrino::SendVerdict::Refused : chainmote::neutrino::SendVerdict::Held;
    if (refused)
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
    // A negative count stays in Count but gives no holders; like 0, it sets the not-confirmed
    // error.
    result.Holders = std::max(count, 0);
    if (count <= 0) result.Err = Error(chainmote::neutrino::kErrTxNotConfirmed);
    return result;
}

ScopedFakeChainFactory::ScopedFakeChainFactory(int32_t height, bool synced) {
    // The height and sync state are captured by value, since the factory is used after this
    // constructor has returned. Each call builds a separate service with its own records.
    chainmote::SetChainServiceFactory(
        [height, synced](const chainmote::neutrino::ChainServiceConfig&)
            -> Result<std::unique_ptr<chainmote::neutrino::ChainService>> {
            return std::unique_ptr<chainmote::neutrino::ChainService>(
                std::make_unique<FakeChainService>(height, synced));
        });
}

// Sets null instead of bringing back an earlier factory, so the end of an inner scope would also
// end an outer one's effect.
ScopedFakeChainFactory::~ScopedFakeChainFactory() { chainmote::SetChainServiceFactory(nullptr); }

}  // namespace tlk::test
