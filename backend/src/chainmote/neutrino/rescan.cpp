#include "chainmote/neutrino/rescan.h"

#include <algorithm>
#include <tuple>

#include "chainmote/neutrino/log.h"
#include "platform/bch/script.h"
#include "platform/bch/text_util.h"

namespace tlk::chainmote::neutrino {

using bch::cat;
using bch::hashToHex;

namespace {

std::string doneText(const std::optional<Error>& err) {
    if (!err) return kErrRescanDone;
    return cat(kErrRescanDone, " It returned error: ", err->message());
}

bool isZero(const bch::BlockHash& h) { return h == bch::BlockHash{}; }

// A stamp's hash, or zero when it has none (or one that is not a hash).
bch::BlockHash stampHash(const BlockStamp& s) {
    if (s.Hash.empty()) return {};
    auto h = bch::hashFromHex(s.Hash);
    return h ? *h : bch::BlockHash{};
}

}  // namespace

bch::Bytes serializeOutPoint(const bch::OutPoint& op) {
    bch::Bytes b(op.hash.begin(), op.hash.end());
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(op.index >> (8 * i)));
    return b;
}

rescanOptions rescanOptions::from(const RescanOptions& o) {
    rescanOptions ro;
    ro.ntfn = o.NotificationHandlers;
    ro.OnCustomRedeemingTx = o.OnCustomRedeemingTx;
    ro.startBlock = o.StartBlock;
    if (o.EndBlock) ro.endBlock = *o.EndBlock;
    ro.watchAddrs = o.WatchAddrs;
    ro.watchInputs = o.WatchInputs;
    ro.quit = o.Quit;
    return ro;
}

Result<bool> rescanOptions::paysWatchedAddr(const bch::Transaction& tx) {
    bool pays = false;
    std::optional<bch::Hash256> txHash;
    std::vector<bch::Bytes> scripts;
    scripts.reserve(watchAddrs.size());
    for (const auto& addr : watchAddrs) scripts.push_back(bch::payToAddress(addr));
    for (size_t i = 0; i < tx.outputs.size(); ++i) {
        const auto& out = tx.outputs[i];
        for (const auto& script : scripts) {
            if (out.script != script) continue;
            if (!txHash) txHash = tx.hash();
            const bch::OutPoint op{*txHash, static_cast<uint32_t>(i)};
            watchInputs.push_back({op, out.script});
            watchList.push_back(out.script);
            watchList.push_back(serializeOutPoint(op));
            pays = true;
            break;
        }
    }
    return pays;
}

Result<bool> paysWatchedAddrs(const bch::Transaction& tx, const std::vector<bch::Address>& addrs) {
    rescanOptions ro;
    ro.watchAddrs = addrs;
    return ro.paysWatchedAddr(tx);
}

bool matchBlockFilter(const rescanOptions& ro, const bch::GcsFilter& filter, const bch::BlockHash& blockHash) {
    return filter.matchAny(bch::filterKey(blockHash), ro.watchList);
}

namespace {

// Whether the block's filter matches the watch list; none when no peer served
// the filter. A block reorganised away counts as no match.
Result<std::optional<bool>> blockFilterMatch(ChainSource& chain, const rescanOptions& ro,
                                             const bch::BlockHash& blockHash) {
    auto filter = chain.GetCFilter(blockHash, filterdb::FilterType::Regular, {OptimisticBatch()});
    if (!filter) {
        if (headerfs::isHashNotFound(filter.error())) return false;
        return std::unexpected(filter.error());
    }
    if (!*filter) return std::nullopt;
    return (*filter)->n() != 0 && matchBlockFilter(ro, **filter, blockHash);
}

}  // namespace

Result<bool> blockFilterMatches(ChainSource& chain, const rescanOptions& ro, const bch::BlockHash& blockHash) {
    auto matched = blockFilterMatch(chain, ro, blockHash);
    if (!matched) return std::unexpected(matched.error());
    return matched->value_or(false);
}

// ---------------------------------------------------------------------------
// One run: the body of the rescan task, with the state it alone owns.

class ChainRescan::Run {
public:
    Run(ChainSource& chain, const RescanOptions& options, std::shared_ptr<Shared> shared)
        : chain_(chain), timers_(chain.timers()), ro_(rescanOptions::from(options)), shared_(std::move(shared)) {}

    Status run() {
        Status s = body();
        dropSubscription();
        stopRefetch();
        return s;
    }

private:
    enum class EventKind { Quit, Update, Notification, Closed, Resend };
    struct Event {
        EventKind kind;
        std::optional<blockntfns::BlockNtfn> ntfn;
        updateOptions update;
    };

    bool quitFired() const { return ro_.quit && ro_.quit->stop_requested(); }

    Status body() {
        // A fired quit wakes whichever wait the task is in.
        std::optional<std::stop_callback<std::function<void()>>> onQuit;
        if (ro_.quit) {
            std::weak_ptr<Shared> w = shared_;
            onQuit.emplace(*ro_.quit, std::function<void()>([w] {
                               if (auto s = w.lock()) {
                                   std::lock_guard lock(s->mu);
                                   s->wakeTask();
                               }
                           }));
        }

        // The watch list: addresses' scripts, then each outpoint's script and
        // its serialised form.
        for (const auto& a : ro_.watchAddrs) ro_.watchList.push_back(bch::payToAddress(a));
        for (const auto& in : ro_.watchInputs) {
            ro_.watchList.push_back(in.PkScript);
            ro_.watchList.push_back(serializeOutPoint(in.OutPoint));
        }

        if (auto s = resolveEnd(); !s) return s;
        if (auto s = resolveStart(); !s) return s;
        if (auto s = waitForStartHeight(); !s) return s;

        log::at(LogLevel::Debug,
                [&] { return cat("Starting rescan from known block ", height_, " (", hashToHex(hash_), ")"); });
        scanning_ = ro_.startTime < int64_t{header_.timestamp};

        while (true) {
            if ((!isZero(endHash_) && hash_ == endHash_) || (ro_.endBlock.Height > 0 && ro_.endBlock.Height == height_))
                return {};
            Status s = current_ ? stepCurrent() : stepPolling();
            if (!s) return s;
        }
    }

    Status resolveEnd() {
        endHash_ = stampHash(ro_.endBlock);
        if (!isZero(endHash_)) {
            auto h = chain_.GetBlockHeader(endHash_);
            if (!h) endHash_ = {};
            else ro_.endBlock.Height = static_cast<int32_t>(h->second);
        }
        if (isZero(endHash_) && ro_.endBlock.Height != 0) {
            auto h = chain_.GetBlockHeaderByHeight(static_cast<uint32_t>(ro_.endBlock.Height));
            if (!h) ro_.endBlock = BlockStamp{};
            else endHash_ = h->hash();
        }
        if (!ro_.quit && ro_.endBlock.Height == 0) return fail(kErrNoQuitNoEnd);
        return {};
    }

    Status resolveStart() {
        if (!ro_.startBlock) {
            auto best = chain_.BestBlock();
            if (!best) return std::unexpected(best.error());
            height_ = best->height;
            hash_ = best->hash;
        } else {
            height_ = ro_.startBlock->Height;
            hash_ = stampHash(*ro_.startBlock);
        }
        if (!isZero(hash_)) {
            auto h = chain_.GetBlockHeader(hash_);
            if (!h) {
                hash_ = {};
            } else {
                header_ = h->first;
                height_ = static_cast<int32_t>(h->second);
            }
        }
        if (isZero(hash_)) {
            if (height_ != 0) {
                auto h = chain_.GetBlockHeaderByHeight(static_cast<uint32_t>(height_));
                if (!h) {
                    header_ = bch::genesisHeader(chain_.ChainParams());
                    hash_ = chain_.ChainParams().genesisHash;
                    height_ = 0;
                } else {
                    header_ = *h;
                    hash_ = h->hash();
                }
            } else {
                hash_ = chain_.ChainParams().genesisHash;
            }
        }
        return {};
    }

    Status waitForStartHeight() {
        auto best = chain_.BestBlock();
        if (!best) return std::unexpected(best.error());
        if (best->height >= height_) return {};
        log::at(LogLevel::Debug, [&] {
            return cat("Waiting to catch up to the rescan start height=", height_, " from height=", best->height);
        });
        auto sub = chain_.Subscribe(static_cast<uint32_t>(best->height));
        if (!sub) return std::unexpected(sub.error());
        std::vector<updateOptions> kept;
        while (true) {
            Event e = nextEvent(*sub, false);
            if (e.kind == EventKind::Quit) {
                sub->Cancel();
                return fail(ErrRescanExit);
            }
            if (e.kind == EventKind::Closed)
                return fail("rescan block subscription was canceled while waiting to catch up");
            if (e.kind == EventKind::Update) {
                kept.push_back(std::move(e.update));
                continue;
            }
            const auto* c = e.ntfn ? std::get_if<blockntfns::Connected>(&*e.ntfn) : nullptr;
            if (c && static_cast<int64_t>(c->height) >= height_) break;
        }
        sub->Cancel();
        for (const auto& u : kept)
            if (auto r = updateFilter(u); !r) return std::unexpected(r.error());
        return {};
    }

    // The next event while following a subscription. Re-sends count only
    // while current.
    Event nextEvent(const blockntfns::Subscription& sub, bool takeResend) {
        while (true) {
            std::stop_token wake;
            {
                std::lock_guard lock(shared_->mu);
                if (quitFired()) return {EventKind::Quit, {}, {}};
                if (!shared_->offers.empty()) {
                    auto offer = std::move(shared_->offers.front());
                    shared_->offers.pop_front();
                    offer->taken = true;
                    shared_->cv.notify_all();
                    return {EventKind::Update, {}, std::move(offer->record)};
                }
                if (takeResend && shared_->resend) {
                    Event e{EventKind::Resend, blockntfns::BlockNtfn(*shared_->resend), {}};
                    shared_->resend.reset();
                    return e;
                }
                if (shared_->wake.stop_requested()) shared_->wake = std::stop_source();
                wake = shared_->wake.get_token();
            }
            auto n = sub.Notifications(wake);
            if (n) return {EventKind::Notification, std::move(n), {}};
            if (!wake.stop_requested()) return {EventKind::Closed, {}, {}};
        }
    }

    Status stepCurrent() {
        Event e = nextEvent(*sub_, true);
        switch (e.kind) {
            case EventKind::Quit:
                return fail(ErrRescanExit);
            case EventKind::Closed:
                return fail("rescan block subscription was canceled");
            case EventKind::Update: {
                auto rewound = updateFilter(e.update);
                if (!rewound) return std::unexpected(rewound.error());
                if (*rewound) {
                    log::at(LogLevel::Trace, [&] {
                        return cat("Rewound to block ", height_, " (", hashToHex(hash_), "), no longer current");
                    });
                    current_ = false;
                    dropSubscription();
                }
                return {};
            }
            case EventKind::Notification:
            case EventKind::Resend:
                break;
        }
        const auto& n = *e.ntfn;
        Status s;
        if (const auto* c = std::get_if<blockntfns::Connected>(&n)) s = handleConnected(*c);
        else if (const auto* d = std::get_if<blockntfns::Disconnected>(&n)) handleDisconnected(*d);
        if (!s) log::at(LogLevel::Error, [&] { return cat("Unable to process ", blockntfns::String(n), ": ", s.error().message()); });
        // An out-of-order block sends the rescan back to polling.
        if (!current_) dropSubscription();
        return {};
    }

    Status stepPolling() {
        std::vector<updateOptions> waiting;
        {
            std::lock_guard lock(shared_->mu);
            for (auto& offer : shared_->offers) {
                offer->taken = true;
                waiting.push_back(std::move(offer->record));
            }
            shared_->offers.clear();
            shared_->cv.notify_all();
        }
        for (const auto& u : waiting)
            if (auto r = updateFilter(u); !r) return std::unexpected(r.error());

        auto best = chain_.BestBlock();
        if (!best) return std::unexpected(best.error());
        if (best->height <= height_) {
            log::at(LogLevel::Debug, [&] {
                return cat("Rescan became current at ", height_, " (", hashToHex(hash_),
                           "), subscribing to block notifications");
            });
            current_ = true;
            dropSubscription();
            auto sub = chain_.Subscribe(static_cast<uint32_t>(height_));
            if (!sub) return fail(cat("unable to register block subscription: ", sub.error().message()));
            sub_ = std::move(*sub);
            std::lock_guard lock(shared_->mu);
            shared_->subscribed = true;
            return {};
        }
        auto next = chain_.GetBlockHeaderByHeight(static_cast<uint32_t>(height_ + 1));
        if (!next) return std::unexpected(next.error());
        const auto before = std::tuple(header_, height_, hash_, scanning_);
        header_ = *next;
        ++height_;
        hash_ = header_.hash();
        if (!scanning_) scanning_ = ro_.startTime < int64_t{header_.timestamp};
        auto reported = notifyBlock();
        if (!reported) return std::unexpected(reported.error());
        if (*reported) return {};
        // No peer served the block's filter. Passed over as unmatched, a
        // payment in it would be missed for good: the rescan stays before
        // the block and asks again after the re-fetch interval.
        log::at(LogLevel::Info, [&] {
            return cat("Setting timer to attempt to re-fetch filter for hash=", hashToHex(hash_), ", height=", height_);
        });
        std::tie(header_, height_, hash_, scanning_) = before;
        pause(kRefetchInterval);
        return {};
    }

    // Waits on the chain's timers until d has passed, the rescan quits or an
    // update is offered.
    void pause(std::chrono::milliseconds d) {
        auto passed = std::make_shared<bool>(false);
        std::weak_ptr<Shared> w = shared_;
        const TimerId id = timers_->after(d, [w, passed] {
            if (auto s = w.lock()) {
                std::lock_guard lock(s->mu);
                *passed = true;
                s->cv.notify_all();
            }
        });
        {
            std::unique_lock lock(shared_->mu);
            shared_->cv.wait(lock, [&] { return *passed || quitFired() || !shared_->offers.empty(); });
        }
        timers_->cancel(id);
    }

    Status handleConnected(const blockntfns::Connected& c) {
        const bch::BlockHash blockHash = c.header.hash();
        const bool isCurrentBlock = blockHash == hash_;
        if (c.header.prevBlock != hash_ && !isCurrentBlock) {
            current_ = false;
            return fail(cat("out of order block ", hashToHex(blockHash), ": expected PrevBlock ", hashToHex(hash_),
                            ", got ", hashToHex(c.header.prevBlock)));
        }
        if (!isCurrentBlock) {
            if (!chain_.GetFilterHeaderByHeight(static_cast<uint32_t>(height_ + 1))) {
                log::at(LogLevel::Warning,
                        [&] { return cat("Missing filter header for height=", height_ + 1, ", skipping"); });
                return {};
            }
            header_ = c.header;
            hash_ = blockHash;
            ++height_;
        }
        log::at(LogLevel::Trace, [&] { return cat("Rescan got block ", height_, " (", hashToHex(hash_), ")"); });
        if (!scanning_) scanning_ = ro_.startTime < int64_t{header_.timestamp};
        if (scanning_ && !ro_.watchList.empty()) {
            auto filter = chain_.GetCFilter(hash_, filterdb::FilterType::Regular, {NumRetries(0)});
            if (!filter && !headerfs::isHashNotFound(filter.error()))
                return fail(cat("unable to get filter for hash=", hashToHex(hash_), ": ", filter.error().message()));
            if (filter && *filter) {
                if (auto s = notifyBlockWithFilter(**filter); !s) return s;
                stopRefetch();
                return {};
            }
            armRefetch(c.header, static_cast<uint32_t>(height_));
            return {};
        }
        if (ro_.ntfn.OnFilteredBlockConnected) ro_.ntfn.OnFilteredBlockConnected(height_, header_, {});
        if (ro_.ntfn.OnBlockConnected) ro_.ntfn.OnBlockConnected(hash_, height_, header_.timestamp);
        return {};
    }

    void handleDisconnected(const blockntfns::Disconnected& d) {
        log::at(LogLevel::Debug,
                [&] { return cat("Rescan disconnect block ", height_, " (", hashToHex(hash_), ")\n"); });
        if (d.headerDisconnected.hash() != hash_) return;
        if (ro_.ntfn.OnFilteredBlockDisconnected) ro_.ntfn.OnFilteredBlockDisconnected(height_, header_);
        if (ro_.ntfn.OnBlockDisconnected) ro_.ntfn.OnBlockDisconnected(hash_, height_, header_.timestamp);
        header_ = d.chainTip;
        hash_ = header_.hash();
        --height_;
        bool armed = false;
        {
            std::lock_guard lock(shared_->mu);
            armed = shared_->refetchFor.has_value();
        }
        if (armed) armRefetch(header_, static_cast<uint32_t>(height_));
    }

    // Applies an update; whether it rewound.
    Result<bool> updateFilter(const updateOptions& u) {
        ro_.watchAddrs.insert(ro_.watchAddrs.end(), u.addrs.begin(), u.addrs.end());
        ro_.watchInputs.insert(ro_.watchInputs.end(), u.inputs.begin(), u.inputs.end());
        for (const auto& a : u.addrs) ro_.watchList.push_back(bch::payToAddress(a));
        for (const auto& in : u.inputs) {
            ro_.watchList.push_back(in.PkScript);
            ro_.watchList.push_back(serializeOutPoint(in.OutPoint));
        }
        for (const auto& id : u.txIDs) ro_.watchList.emplace_back(id.begin(), id.end());
        if (!u.rewind) return false;
        bool rewound = false;
        while (static_cast<int64_t>(*u.rewind) < height_) {
            if (!u.disableDisconnectedNtfns) {
                if (ro_.ntfn.OnBlockDisconnected) ro_.ntfn.OnBlockDisconnected(hash_, height_, header_.timestamp);
                if (ro_.ntfn.OnFilteredBlockDisconnected) ro_.ntfn.OnFilteredBlockDisconnected(height_, header_);
            }
            auto prev = chain_.GetBlockHeader(header_.prevBlock);
            if (!prev) return std::unexpected(prev.error());
            header_ = prev->first;
            height_ = static_cast<int32_t>(prev->second);
            hash_ = header_.hash();
            rewound = true;
        }
        return rewound;
    }

    // The polled block, tested against its filter; false, with nothing
    // reported, when the filter is not available.
    Result<bool> notifyBlock() {
        std::vector<bch::Transaction> relevant;
        if (!ro_.watchList.empty() && scanning_) {
            auto matched = blockFilterMatch(chain_, ro_, hash_);
            if (!matched) return std::unexpected(matched.error());
            if (!*matched) return false;
            if (**matched) {
                auto r = extractBlockMatches();
                if (!r) return std::unexpected(r.error());
                relevant = std::move(*r);
            }
        }
        report(relevant);
        return true;
    }

    Status notifyBlockWithFilter(const bch::GcsFilter& filter) {
        std::vector<bch::Transaction> relevant;
        if (matchBlockFilter(ro_, filter, hash_)) {
            auto r = extractBlockMatches();
            if (!r) return std::unexpected(r.error());
            relevant = std::move(*r);
        }
        report(relevant);
        return {};
    }

    void report(const std::vector<bch::Transaction>& relevant) {
        if (ro_.ntfn.OnFilteredBlockConnected) ro_.ntfn.OnFilteredBlockConnected(height_, header_, relevant);
        if (ro_.ntfn.OnBlockConnected) ro_.ntfn.OnBlockConnected(hash_, height_, header_.timestamp);
    }

    Result<std::vector<bch::Transaction>> extractBlockMatches() {
        auto block = chain_.GetBlock(hash_, ro_.queryOptions);
        if (!block) return std::unexpected(block.error());
        if (!*block) return fail(cat("couldn't get block ", height_, " (", hashToHex(hash_), ") from network"));
        std::vector<bch::Transaction> relevant;
        const auto& txs = (*block)->block().transactions;
        for (size_t i = 0; i < txs.size(); ++i) {
            const auto& tx = txs[i];
            const BlockDetails details{(*block)->height(), hash_, static_cast<int32_t>(i),
                                       int64_t{header_.timestamp}};
            bool isRelevant = false;
            if (const bch::OutPoint* spent = spendsWatchedInput(tx)) {
                const bch::OutPoint op = *spent;
                if (ro_.ntfn.OnRedeemingTx) ro_.ntfn.OnRedeemingTx(tx, &details);
                if (ro_.OnCustomRedeemingTx) ro_.OnCustomRedeemingTx(tx, op, &details);
                isRelevant = true;
            }
            auto pays = ro_.paysWatchedAddr(tx);
            if (!pays) return std::unexpected(pays.error());
            if (*pays) {
                if (ro_.ntfn.OnRecvTx) ro_.ntfn.OnRecvTx(tx, &details);
                isRelevant = true;
            }
            if (isRelevant) relevant.push_back(tx);
        }
        return relevant;
    }

    const bch::OutPoint* spendsWatchedInput(const bch::Transaction& tx) const {
        for (const auto& in : tx.inputs)
            for (const auto& w : ro_.watchInputs)
                if (in.prevout == w.OutPoint) return &in.prevout;
        return nullptr;
    }

    // The re-fetch timer. Its firing re-sends the remembered header through
    // the task's own wait, never through a subscription's queue.
    void armRefetch(const bch::BlockHeader& header, uint32_t height) {
        stopRefetch();
        log::at(LogLevel::Info, [&] {
            return cat("Setting timer to attempt to re-fetch filter for hash=", hashToHex(header.hash()),
                       ", height=", height);
        });
        uint64_t gen = 0;
        {
            std::lock_guard lock(shared_->mu);
            gen = ++shared_->refetchGen;
            shared_->refetchFor = blockntfns::Connected{header, height};
        }
        schedule(shared_, timers_, gen);
    }

    static void schedule(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Timers>& timers, uint64_t gen) {
        std::weak_ptr<Shared> w = shared;
        std::weak_ptr<Timers> wt = timers;
        const TimerId id = timers->after(kRefetchInterval, [w, wt, gen] { fire(w, wt, gen); });
        std::lock_guard lock(shared->mu);
        if (shared->refetchGen == gen) shared->refetchTimer = id;
    }

    static void fire(const std::weak_ptr<Shared>& w, const std::weak_ptr<Timers>& wt, uint64_t gen) {
        auto s = w.lock();
        auto timers = wt.lock();
        if (!s || !timers) return;
        {
            std::lock_guard lock(s->mu);
            if (s->ended || s->refetchGen != gen || !s->refetchFor) return;
            if (s->subscribed) {
                const auto& c = *s->refetchFor;
                log::at(LogLevel::Info, [&] {
                    return cat("Resending rescan header for block hash=", hashToHex(c.header.hash()),
                               ", height=", c.height);
                });
                s->resend = c;
                s->wakeTask();
                return;
            }
        }
        // Polling: wait for the subscription to come back.
        schedule(s, timers, gen);
    }

    void stopRefetch() {
        TimerId id = 0;
        {
            std::lock_guard lock(shared_->mu);
            ++shared_->refetchGen;
            shared_->refetchFor.reset();
            shared_->resend.reset();
            id = std::exchange(shared_->refetchTimer, 0);
        }
        if (id) timers_->cancel(id);
    }

    void dropSubscription() {
        if (!sub_) return;
        {
            std::lock_guard lock(shared_->mu);
            shared_->subscribed = false;
            shared_->resend.reset();
        }
        sub_->Cancel();
        sub_.reset();
    }

    ChainSource& chain_;
    std::shared_ptr<Timers> timers_;
    rescanOptions ro_;
    std::shared_ptr<Shared> shared_;
    bch::BlockHash endHash_{};
    int32_t height_ = 0;
    bch::BlockHash hash_{};
    bch::BlockHeader header_{};
    bool scanning_ = false;
    bool current_ = false;
    std::optional<blockntfns::Subscription> sub_;
};

// ---------------------------------------------------------------------------

ChainRescan::ChainRescan(std::shared_ptr<ChainSource> chain, RescanOptions options)
    : chain_(std::move(chain)), options_(std::move(options)) {}

ChainRescan::~ChainRescan() {
    if (task_.joinable()) task_.join();
}

std::future<Status> ChainRescan::Start() {
    std::promise<Status> done;
    auto f = done.get_future();
    uint32_t expected = 0;
    if (!started_.compare_exchange_strong(expected, 1)) {
        done.set_value(fail(kErrRescanStarted));
        return f;
    }
    task_ = std::thread([this, done = std::move(done)]() mutable {
        Status s = Run(*chain_, options_, shared_).run();
        {
            std::lock_guard lock(shared_->mu);
            shared_->ended = true;
            if (!s) shared_->err = s.error();
            shared_->cv.notify_all();
        }
        done.set_value(std::move(s));
    });
    return f;
}

Status ChainRescan::Update(const RescanUpdate& update, std::chrono::steady_clock::time_point deadline,
                           std::stop_token stop) {
    updateOptions u;
    u.inputs = update.AddedInputs;
    if (update.Rewind && *update.Rewind > 0) u.rewind = static_cast<uint32_t>(*update.Rewind);
    u.disableDisconnectedNtfns = update.DisableDisconnectedNtfns;
    return Update(u, deadline, std::move(stop));
}

Status ChainRescan::Update(const updateOptions& update, std::chrono::steady_clock::time_point deadline,
                           std::stop_token stop) {
    const std::optional<std::stop_token> quit = options_.Quit;
    auto s = shared_;
    auto notify = [s] {
        std::lock_guard lock(s->mu);
        s->cv.notify_all();
    };
    std::optional<std::stop_callback<std::function<void()>>> onQuit;
    if (quit) onQuit.emplace(*quit, std::function<void()>(notify));
    std::stop_callback<std::function<void()>> onStop(stop, std::function<void()>(notify));

    auto offer = std::make_shared<Offer>();
    offer->record = update;
    std::unique_lock lock(s->mu);
    if (quit && quit->stop_requested()) return fail(ErrRescanExit);
    if (s->ended) return fail(doneText(s->err));
    s->offers.push_back(offer);
    s->wakeTask();
    s->cv.wait_until(lock, deadline, [&] {
        return offer->taken || s->ended || (quit && quit->stop_requested()) || stop.stop_requested();
    });
    if (offer->taken) return {};
    std::erase(s->offers, offer);
    if (quit && quit->stop_requested()) return fail(ErrRescanExit);
    if (s->ended) return fail(doneText(s->err));
    if (stop.stop_requested()) return fail("the rescan update was abandoned");
    return fail("timed out waiting for the rescan to take the update");
}

std::function<bool(uint32_t)> ChainRescan::rewinder() {
    return [weak = std::weak_ptr<Shared>(shared_)](uint32_t height) {
        auto s = weak.lock();
        if (!s) return false;
        auto offer = std::make_shared<Offer>();
        offer->record.rewind = height;
        std::lock_guard lock(s->mu);
        if (s->ended) return false;
        s->offers.push_back(std::move(offer));
        s->wakeTask();
        return true;
    };
}

void ChainRescan::WaitForShutdown() {
    std::unique_lock lock(shared_->mu);
    if (started_.load() == 0) return;
    shared_->cv.wait(lock, [&] { return shared_->ended; });
}

}  // namespace tlk::chainmote::neutrino
