/*
 * Walks the chain block by block, tests each scanned block's filter against a watch list of
 * scripts and outpoints, and fetches the blocks that match to report their transactions to the
 * caller's handlers. One thread, launched once, does this work and alone moves the position
 * (header, height and hash). It reads blocks by height until level with the best block, then
 * follows notifications, and returns to reading by height after a rewind, an out-of-order block or
 * a missing filter. Other threads reach it through a queue of updates under a shared mutex, with a
 * stop token that ends its waits.
 */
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

// The all-zero hash stands for "no hash" in the start and end stamps and in the position while it
// is being resolved.
bool isZero(const bch::BlockHash& h) { return h == bch::BlockHash{}; }

// A stamp's hash, or zero when it has none (or one that is not a hash).
bch::BlockHash stampHash(const BlockStamp& s) {
    if (s.Hash.empty()) return {};
    auto h = bch::hashFromHex(s.Hash);
    return h ? *h : bch::BlockHash{};
}

}  // namespace

// The bytes of an outpoint as they enter the watch list: the hash in its stored order, then the
// index as four bytes, lowest first. Index 258 gives 02 01 00 00. Filter items are compared byte
// for byte, so another order would match nothing.
bch::Bytes serializeOutPoint(const bch::OutPoint& op) {
    bch::Bytes b(op.hash.begin(), op.hash.end());
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(op.index >> (8 * i)));
    return b;
}

// Copies the caller's options, so updates that later extend the watched addresses and inputs leave
// the caller's object as it was. The watch list is not filled here; body() builds it from the
// addresses and inputs.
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

// Compares each output with the scripts of the watched addresses. It also changes the options: a
// matching output becomes a watched input itself, so that its later spend is found. Calling it
// twice for one transaction therefore adds the same entries twice.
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
            // Hashed at the first match and kept for further outputs, so a transaction that pays
            // nobody watched costs no hashing.
            if (!txHash) txHash = tx.hash();
            const bch::OutPoint op{*txHash, static_cast<uint32_t>(i)};
            // Both lists must grow together: the watch list lets the filter of the spending block
            // match, and the watched inputs let spendsWatchedInput() find the transaction in it.
            watchInputs.push_back({op, out.script});
            watchList.push_back(out.script);
            watchList.push_back(serializeOutPoint(op));
            pays = true;
            // An address watched twice yields the same script twice; stopping here records the
            // output once.
            break;
        }
    }
    return pays;
}

// Works on temporary options, so the outpoints that paysWatchedAddr() adds are discarded and the
// caller's addresses stay untouched.
Result<bool> paysWatchedAddrs(const bch::Transaction& tx, const std::vector<bch::Address>& addrs) {
    rescanOptions ro;
    ro.watchAddrs = addrs;
    return ro.paysWatchedAddr(tx);
}

// The key comes from the block hash, so the filter must be the one of that very block. A match may
// be a false positive, which is why callers then fetch the block and check its transactions.
bool matchBlockFilter(const rescanOptions& ro, const bch::GcsFilter& filter, const bch::BlockHash& blockHash) {
    return filter.matchAny(bch::filterKey(blockHash), ro.watchList);
}

// The pause before the filter is asked for again: the backoff's next step, cut short if the filter
// may be built sooner. With a step of 8000 ms and a build time 1500.2 ms ahead it is 1501 ms.
// Rounding up keeps the wait from ending just before the build time. A build time already reached
// does not shorten the step.
std::chrono::milliseconds filterPause(FilterBackoff& backoff,
                                      std::optional<std::chrono::system_clock::time_point> buildAt,
                                      std::chrono::system_clock::time_point now) {
    auto d = backoff.take();
    if (buildAt && *buildAt > now)
        d = std::min(d, std::chrono::ceil<std::chrono::milliseconds>(*buildAt - now));
    return d;
}

// Has three outcomes besides an error: true or false for a filter that was tested, and no value
// when no filter could be had, which tells the caller to stay before the block and ask again.
Result<std::optional<bool>> blockFilterMatches(ChainSource& chain, const rescanOptions& ro,
                                               const bch::BlockHash& blockHash) {
    std::vector<QueryOption> options{OptimisticBatch()};
    if (ro.quit) options.push_back(Cancel(*ro.quit));
    auto filter = chain.GetCFilter(blockHash, filterdb::FilterType::Regular, options);
    if (!filter) {
        // A hash the chain does not know counts as no match instead of ending the rescan with an
        // error.
        if (headerfs::isHashNotFound(filter.error())) return false;
        return std::unexpected(filter.error());
    }
    // A build time matters only if no filter came; without one, the build below is tried only
    // while no filter peer is connected.
    const auto buildAt = *filter ? std::nullopt : chain.FilterBuildAt(blockHash);
    const bool build = buildAt && *buildAt <= chain.timers()->now();
    // Builds the filter from the block itself once the build time has come, or at once when there
    // is no filter peer to wait for.
    if (!*filter && (build || !chain.FilterPeersConnected())) {
        std::vector<QueryOption> blockOptions;
        if (ro.quit) blockOptions.push_back(Cancel(*ro.quit));
        auto built = chain.BuildCFilter(blockHash, blockOptions);
        // A failed build is logged and nothing more: the filter stays empty, and the caller pauses
        // and tries again.
        if (built) filter = std::move(built);
        else
            log::at(LogLevel::Debug, [&] {
                return cat("Unable to build the filter of block ", hashToHex(blockHash), ": ", built.error().message());
            });
    }
    if (!*filter) return std::nullopt;
    // A filter without items cannot match, so it is answered before the matching code sees it.
    return (*filter)->n() != 0 && matchBlockFilter(ro, **filter, blockHash);
}

// ---------------------------------------------------------------------------
// One run: the body of the rescan task, with the state it alone owns.

class ChainRescan::Run {
public:
    Run(ChainSource& chain, const RescanOptions& options, std::shared_ptr<Shared> shared)
        : chain_(chain), timers_(chain.timers()), ro_(rescanOptions::from(options)), shared_(std::move(shared)),
          serviceQuit_(chain.quitSignal()) {
        // A fetch under way ends with the rescan.
        if (ro_.quit) ro_.queryOptions.push_back(Cancel(*ro_.quit));
    }

    // The cleanup stands outside body() so that each of its many returns passes through it. A wait
    // for a filter that was announced to the chain is withdrawn here, or the chain would still
    // count this rescan as waiting after its end.
    Status run() {
        Status s = body();
        dropSubscription();
        if (waiting_) chain_.WaitingForFilter(std::nullopt);
        return s;
    }

private:
    // Closed means the subscription ended by itself; Quit means the caller's token fired.
    enum class EventKind { Quit, Update, Notification, Closed };
    // The notification is set only for Notification, and the update has content only for Update.
    struct Event {
        EventKind kind;
        std::optional<blockntfns::BlockNtfn> ntfn;
        updateOptions update;
    };

    bool quitFired() const { return ro_.quit && ro_.quit->stop_requested(); }
    // The rescan's quit, or the chain service's stop, after which no filter
    // or block comes any more.
    bool stopping() const { return quitFired() || serviceQuit_.stop_requested(); }

    // Success means the end block was reached; each other way out is an error, quitting included.
    // The start block counts as known, so the walk reports from the one after it: start 100 and
    // end 103 report 101, 102 and 103.
    Status body() {
        // A fired quit, or the service's stop, wakes whichever wait the task
        // is in.
        std::weak_ptr<Shared> w = shared_;
        // Holds the mutex because the waits test for quit and take their wake token under it.
        // Without it, a quit could fall between those two steps and leave the task asleep. The
        // weak pointer keeps the callback from prolonging the shared state's life.
        auto wake = [w] {
            if (auto s = w.lock()) {
                std::lock_guard lock(s->mu);
                s->wakeTask();
            }
        };
        std::optional<std::stop_callback<std::function<void()>>> onQuit;
        if (ro_.quit) onQuit.emplace(*ro_.quit, std::function<void()>(wake));
        std::stop_callback<std::function<void()>> onServiceQuit(serviceQuit_, std::function<void()>(wake));

        // The watch list: addresses' scripts, then each outpoint's script and
        // its serialised form.
        for (const auto& a : ro_.watchAddrs) ro_.watchList.push_back(bch::payToAddress(a));
        for (const auto& in : ro_.watchInputs) {
            ro_.watchList.push_back(in.PkScript);
            ro_.watchList.push_back(serializeOutPoint(in.OutPoint));
        }

        // The order matters: the wait for the start height needs the height that resolveStart()
        // settles, and a rescan that could not end is refused before either.
        if (auto s = resolveEnd(); !s) return s;
        if (auto s = resolveStart(); !s) return s;
        if (auto s = waitForStartHeight(); !s) return s;

        log::at(LogLevel::Debug,
                [&] { return cat("Starting rescan from known block ", height_, " (", hashToHex(hash_), ")"); });
        // Filters are consulted from the first block whose timestamp is later than the start time;
        // earlier blocks are reported without transactions. With a start time of 1000, a block
        // stamped 1000 is not scanned and one stamped 1001 is. Later blocks are then scanned
        // whatever their own timestamp.
        scanning_ = ro_.startTime < int64_t{header_.timestamp};

        while (true) {
            // Tested before quit, so a rescan that has reached its end succeeds even if quit fired
            // meanwhile. The height alone is enough, so the run also ends when a roll-back has put
            // another block at the end height.
            if ((!isZero(endHash_) && hash_ == endHash_) || (ro_.endBlock.Height > 0 && ro_.endBlock.Height == height_))
                return {};
            // Seen between any two blocks of the walk. Following the tip, the
            // subscription's end says that the service stopped.
            if (quitFired() || (!current_ && serviceQuit_.stop_requested())) return fail(ErrRescanExit);
            Status s = current_ ? stepCurrent() : stepPolling();
            if (!s) return s;
        }
    }

    // The hash of the end stamp wins and its height is taken from the chain. An unknown hash falls
    // back to the stamp's height, and a height the chain lacks clears the end. For an unknown hash
    // with height 500, the end becomes the chain's block 500.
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
        // Without an end and without a quit token nothing the caller holds could end the rescan,
        // so it is refused.
        if (!ro_.quit && ro_.endBlock.Height == 0) return fail(kErrNoQuitNoEnd);
        return {};
    }

    // Settles the position in falling order of trust: the stamp's hash, then its height, then the
    // genesis block. Without a start stamp the rescan begins at the best block and reports only
    // what follows.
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
                // The chain's height for the hash replaces the one in the stamp, which may not
                // agree with it.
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

    // Returns once the best block has reached the start height. Updates that arrive meanwhile are
    // taken, so their senders need not wait, but applied only at the end, because a rewind needs a
    // position the chain has reached.
    Status waitForStartHeight() {
        std::vector<updateOptions> kept;
        std::optional<blockntfns::Subscription> sub;
        while (!sub) {
            // Read before the best block: if the chain moves between the two reads, waitForChain()
            // sees tips other than these and does not sleep through the move.
            const auto tips = chain_.PublishedChainTips();
            auto best = chain_.BestBlock();
            if (!best) return std::unexpected(best.error());
            if (best->height >= height_) return applyKept(kept);
            log::at(LogLevel::Debug, [&] {
                return cat("Waiting to catch up to the rescan start height=", height_, " from height=", best->height);
            });
            auto made = chain_.Subscribe(static_cast<uint32_t>(best->height));
            if (made) {
                sub = std::move(*made);
                break;
            }
            log::at(LogLevel::Warning, [&] {
                return cat("unable to register block subscription: ", made.error().message(),
                           "; waiting for the chain to move");
            });
            // Updates wait for the start, as they would in the subscription.
            takeOffers(kept);
            if (stopping()) return fail(ErrRescanExit);
            waitForChain(tips);
        }
        while (true) {
            Event e = nextEvent(*sub);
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
            // Disconnected blocks and blocks below the start height are passed over; the wait ends
            // at the first connected block at or above it.
            const auto* c = e.ntfn ? std::get_if<blockntfns::Connected>(&*e.ntfn) : nullptr;
            if (c && static_cast<int64_t>(c->height) >= height_) break;
        }
        // This subscription served only to watch the height. The walk makes its own once it is
        // level with the best block.
        sub->Cancel();
        return applyKept(kept);
    }

    // Whether an update rewound does not matter here: no block is followed yet, and the walk
    // simply starts from wherever the position now stands.
    Status applyKept(const std::vector<updateOptions>& kept) {
        for (const auto& u : kept)
            if (auto r = updateFilter(u); !r) return std::unexpected(r.error());
        return {};
    }

    // Takes every update already offered, without waiting for more.
    void takeOffers(std::vector<updateOptions>& into) {
        std::lock_guard lock(shared_->mu);
        for (auto& offer : shared_->offers) {
            // The sender in Update() holds its own pointer to the offer, so it can still read this
            // mark after the queue is cleared.
            offer->taken = true;
            into.push_back(std::move(offer->record));
        }
        shared_->offers.clear();
        shared_->cv.notify_all();
    }

    // Waits until the chain publishes other tips than since, an update is
    // offered, the rescan quits or the service stops.
    void waitForChain(const blockntfns::PublishedTips& since) {
        std::stop_token wake;
        {
            std::lock_guard lock(shared_->mu);
            // Tested under the same mutex as the wakers use, so an offer or a quit either is seen
            // here or stops the token taken below.
            if (stopping() || !shared_->offers.empty()) return;
            // A stop source cannot be rearmed, so a used one is replaced. This is done only after
            // the test above, which has already dealt with whatever the old signal announced.
            if (shared_->wake.stop_requested()) shared_->wake = std::stop_source();
            wake = shared_->wake.get_token();
        }
        // The mutex is free during the wait; otherwise no other thread could make an offer or wake
        // the task.
        chain_.WaitForTipsToMove(since, wake);
    }

    // The next event while following a subscription.
    Event nextEvent(const blockntfns::Subscription& sub) {
        while (true) {
            std::stop_token wake;
            {
                std::lock_guard lock(shared_->mu);
                // Quit comes before updates, and updates before notifications, so a new address is
                // watched before the next block is tested.
                if (quitFired()) return {EventKind::Quit, {}, {}};
                if (!shared_->offers.empty()) {
                    auto offer = std::move(shared_->offers.front());
                    shared_->offers.pop_front();
                    offer->taken = true;
                    shared_->cv.notify_all();
                    return {EventKind::Update, {}, std::move(offer->record)};
                }
                if (shared_->wake.stop_requested()) shared_->wake = std::stop_source();
                wake = shared_->wake.get_token();
            }
            auto n = sub.Notifications(wake);
            if (n) return {EventKind::Notification, std::move(n), {}};
            // Nothing came although nobody woke the task: the subscription has ended. If the task
            // was woken, the loop goes round to find out why.
            if (!wake.stop_requested()) return {EventKind::Closed, {}, {}};
        }
    }

    // Handles one event. Only quit, a closed subscription or a failed update ends the rescan;
    // trouble with a block is logged and, where the position no longer fits, answered by going
    // back to polling.
    Status stepCurrent() {
        Event e = nextEvent(*sub_);
        switch (e.kind) {
            case EventKind::Quit:
                return fail(ErrRescanExit);
            case EventKind::Closed:
                return fail("rescan block subscription was canceled");
            case EventKind::Update: {
                auto rewound = updateFilter(e.update);
                if (!rewound) return std::unexpected(rewound.error());
                if (*rewound) {
                    // Forgotten so that becomeCurrent() may subscribe again at unchanged tips.
                    // Otherwise, once the walk had caught up after the rewind, it would wait for
                    // the chain to move.
                    subscribedAt_.reset();
                    log::at(LogLevel::Trace, [&] {
                        return cat("Rewound to block ", height_, " (", hashToHex(hash_), "), no longer current");
                    });
                    current_ = false;
                    // The subscription goes on from the old position, while the rewound blocks
                    // have to be read again by height.
                    dropSubscription();
                }
                return {};
            }
            case EventKind::Notification:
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

    // Applies the waiting updates, then advances by at most one block. The position moves forward
    // for good only if that block was reported; otherwise it is put back and the step waits.
    Status stepPolling() {
        // Read first: a move of the tips during this step ends a wait for
        // the chain below at once.
        const blockntfns::PublishedTips tips = chain_.PublishedChainTips();
        std::vector<updateOptions> waiting;
        takeOffers(waiting);
        for (const auto& u : waiting) {
            auto rewound = updateFilter(u);
            if (!rewound) return std::unexpected(rewound.error());
            if (*rewound) subscribedAt_.reset();
        }

        auto best = chain_.BestBlock();
        if (!best) return std::unexpected(best.error());
        if (best->height <= height_) return becomeCurrent(tips);
        auto next = chain_.GetBlockHeaderByHeight(static_cast<uint32_t>(height_ + 1));
        // The next header must build on the block the rescan stands on. If it stands on 100 and
        // header 101 names another parent, walking on would mix two branches.
        if (!next || next->prevBlock != hash_) {
            // A roll-back is under way above the walk; it tells this rescan
            // of the blocks it removed.
            log::at(LogLevel::Debug, [&] {
                return cat("The chain above block ", height_, " (", hashToHex(hash_), ") is moving, waiting for it");
            });
            waitForChain(tips);
            return {};
        }
        // The block before, to return to if the next one cannot be reported.
        const auto before = std::tuple(header_, height_, hash_, scanning_);
        header_ = *next;
        // The position moves first because notifyBlock() and the functions under it read the block
        // from these fields.
        ++height_;
        hash_ = header_.hash();
        if (!scanning_) scanning_ = ro_.startTime < int64_t{header_.timestamp};
        auto reported = notifyBlock();
        if (!reported) {
            // A fetch cut off by quitting also fails, and is then told as an exit and not as a
            // fetch error.
            if (stopping()) return fail(ErrRescanExit);
            // A block a roll-back removed while it was being reported: the
            // walk goes on from the block before once the chain has moved.
            if (!chain_.GetBlockHeader(hash_)) {
                log::at(LogLevel::Debug, [&] {
                    return cat("Block ", height_, " (", hashToHex(hash_), ") left the chain while it was scanned: ",
                               reported.error().message());
                });
                std::tie(header_, height_, hash_, scanning_) = before;
                waitForChain(tips);
                return {};
            }
            // The block is still in the chain, so the failure is a real one and ends the rescan.
            return std::unexpected(reported.error());
        }
        if (*reported) {
            filterCame();
            return {};
        }
        // No peer served the block's filter. Passed over as unmatched, a
        // payment in it would be missed for good: the rescan stays before
        // the block and asks again after a pause.
        std::tie(header_, height_, hash_, scanning_) = before;
        // With the position back at 100, for example, the wait is for block 101, which the next
        // step tries again.
        waitForFilter(next->hash());
        return {};
    }

    // Level with the best block: follows the chain's notifications from
    // here. Once per move of the published tips: a subscription that could
    // not start, or ended on a block out of order, is tried again only once
    // the chain has moved; the rescan waits meanwhile.
    Status becomeCurrent(const blockntfns::PublishedTips& tips) {
        if (subscribedAt_ && *subscribedAt_ == tips) {
            waitForChain(tips);
            return {};
        }
        // Noted before the attempt, so a subscription that fails counts as well and is not retried
        // in a tight loop at the same tips.
        subscribedAt_ = tips;
        log::at(LogLevel::Debug, [&] {
            return cat("Rescan became current at ", height_, " (", hashToHex(hash_),
                       "), subscribing to block notifications");
        });
        dropSubscription();
        auto sub = chain_.Subscribe(static_cast<uint32_t>(height_));
        if (!sub) {
            log::at(LogLevel::Warning, [&] {
                return cat("unable to register block subscription at height=", height_, ": ", sub.error().message(),
                           "; waiting for the chain to move");
            });
            waitForChain(tips);
            return {};
        }
        current_ = true;
        sub_ = std::move(*sub);
        return {};
    }

    // The block above the current one has no filter yet: says so, then
    // pauses before the walk asks again.
    void waitForFilter(const bch::BlockHash& blockHash) {
        // The caller has already put the position back, so the missing block is one above it.
        const auto height = static_cast<uint32_t>(height_ + 1);
        // Told to the chain once per height, not at each repeated request.
        if (!waiting_ || waitingFor_ != height) chain_.WaitingForFilter(height);
        waiting_ = true;
        waitingFor_ = height;
        auto filterHeader = chain_.GetFilterHeaderByHeight(height);
        // A filter header the chain cannot give is passed on as the zero hash.
        backoff_.on(blockHash, filterHeader ? *filterHeader : bch::BlockHash{});
        const auto now = timers_->now();
        const auto delay = filterPause(backoff_, chain_.FilterBuildAt(blockHash), now);
        log::at(LogLevel::Debug, [&] {
            return cat("No filter for block ", height, " (", hashToHex(blockHash), "), asking again in ",
                       delay.count(), " ms");
        });
        // At most one such line per interval, even across different blocks, since the time of the
        // last one is kept when a filter comes.
        if (!lastWaitLog_ || now - *lastWaitLog_ >= kFilterWaitLogInterval) {
            lastWaitLog_ = now;
            log::at(LogLevel::Info, [&] {
                return cat("The scan waits for the filter of block ", height, " (", hashToHex(blockHash),
                           "): no peer has served it yet; it is asked for again after growing pauses and built "
                           "from the block ", kFilterBuildAfter.count(),
                           " s after the first request for it that a peer let pass");
            });
        }
        pause(blockHash, now + delay);
    }

    // Starts the pauses afresh for the next block and withdraws the waiting notice, if one was
    // given.
    void filterCame() {
        backoff_.clear();
        if (!waiting_) return;
        waiting_ = false;
        chain_.WaitingForFilter(std::nullopt);
    }

    // Waits on the chain's timers until they reach end, the rescan quits,
    // the service stops, an update is offered, or the chain has news for
    // the block's filter.
    void pause(const bch::BlockHash& blockHash, std::chrono::system_clock::time_point end) {
        std::stop_token wake;
        {
            std::lock_guard lock(shared_->mu);
            // An offered update cuts the pause short: the next polling step applies it and asks
            // for the filter again.
            if (stopping() || !shared_->offers.empty()) return;
            if (shared_->wake.stop_requested()) shared_->wake = std::stop_source();
            wake = shared_->wake.get_token();
        }
        chain_.PauseForFilter(blockHash, end, wake);
    }

    // Takes the child of the current block or the current block once more; the latter is reported
    // again without moving the position.
    Status handleConnected(const blockntfns::Connected& c) {
        const bch::BlockHash blockHash = c.header.hash();
        const bool isCurrentBlock = blockHash == hash_;
        if (c.header.prevBlock != hash_ && !isCurrentBlock) {
            // Makes stepCurrent() drop the subscription, after which the walk finds its way by
            // height.
            current_ = false;
            return fail(cat("out of order block ", hashToHex(blockHash), ": expected PrevBlock ", hashToHex(hash_),
                            ", got ", hashToHex(c.header.prevBlock)));
        }
        const auto before = std::tuple(header_, height_, hash_, scanning_);
        if (!isCurrentBlock) {
            // Without a filter header the position stays where it is. The block after this one
            // then fails the parent test above and sends the rescan back to polling, which reads
            // the skipped block again.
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
            // No retries here: if the filter does not come, polling takes over, with its pauses
            // and its build from the block.
            std::vector<QueryOption> options{NumRetries(0)};
            if (ro_.quit) options.push_back(Cancel(*ro_.quit));
            auto filter = chain_.GetCFilter(hash_, filterdb::FilterType::Regular, options);
            // Stands for the case in which the request succeeded but brought no filter; the two
            // branches below replace it.
            Status reported = fail("no peer served the filter");
            if (!filter) reported = fail(cat("unable to get filter for hash=", hashToHex(hash_), ": ",
                                             filter.error().message()));
            else if (*filter) reported = notifyBlockWithFilter(**filter);
            if (reported) {
                filterCame();
                return {};
            }
            // Not reported, so no later block may be: the walk, which waits
            // for the filter, takes over from the block before.
            log::at(LogLevel::Debug, [&] {
                return cat("Block ", height_, " (", hashToHex(hash_), ") not reported (", reported.error().message(),
                           "), back to polling");
            });
            std::tie(header_, height_, hash_, scanning_) = before;
            current_ = false;
            // Returned as success because the failure has been dealt with; the cleared flag is
            // what stepCurrent() acts on.
            return {};
        }
        if (ro_.ntfn.OnFilteredBlockConnected) ro_.ntfn.OnFilteredBlockConnected(height_, header_, {});
        if (ro_.ntfn.OnBlockConnected) ro_.ntfn.OnBlockConnected(hash_, height_, header_.timestamp);
        return {};
    }

    void handleDisconnected(const blockntfns::Disconnected& d) {
        log::at(LogLevel::Debug,
                [&] { return cat("Rescan disconnect block ", height_, " (", hashToHex(hash_), ")\n"); });
        // Only the block the rescan stands on can be taken back. Standing on 102, a roll-back of
        // 104 to 101 passes over 104 and 103, takes back 102 and 101, and leaves the position at
        // 100. This needs the removed blocks in order from the top down.
        if (d.headerDisconnected.hash() != hash_) return;
        // The handlers run before the position moves, as they are given the removed block.
        if (ro_.ntfn.OnFilteredBlockDisconnected) ro_.ntfn.OnFilteredBlockDisconnected(height_, header_);
        if (ro_.ntfn.OnBlockDisconnected) ro_.ntfn.OnBlockDisconnected(hash_, height_, header_.timestamp);
        header_ = d.chainTip;
        hash_ = header_.hash();
        --height_;
    }

    // Applies an update; whether it rewound.
    Result<bool> updateFilter(const updateOptions& u) {
        // The additions come before any roll-back or rewind below, so the blocks read again are
        // tested against them too.
        ro_.watchAddrs.insert(ro_.watchAddrs.end(), u.addrs.begin(), u.addrs.end());
        ro_.watchInputs.insert(ro_.watchInputs.end(), u.inputs.begin(), u.inputs.end());
        for (const auto& a : u.addrs) ro_.watchList.push_back(bch::payToAddress(a));
        for (const auto& in : u.inputs) {
            ro_.watchList.push_back(in.PkScript);
            ro_.watchList.push_back(serializeOutPoint(in.OutPoint));
        }
        // Transaction ids take part in the filter test only, as their raw hash bytes.
        for (const auto& id : u.txIDs) ro_.watchList.emplace_back(id.begin(), id.end());
        // Blocks a roll-back removed: those the rescan stands on take it back
        // as their notifications would, whether it follows them or walks.
        if (u.disconnected)
            for (const auto& d : *u.disconnected) handleDisconnected(d);
        if (!u.rewind) return false;
        bool rewound = false;
        // Steps down through the parents until the wanted height. A rewind to 100 from 103 takes
        // back 103, 102 and 101, and the walk resumes with 101. A rewind to the current height or
        // above changes nothing. The target is unsigned, so the loop cannot pass below block 0.
        while (static_cast<int64_t>(*u.rewind) < height_) {
            if (!u.disableDisconnectedNtfns) {
                if (ro_.ntfn.OnBlockDisconnected) ro_.ntfn.OnBlockDisconnected(hash_, height_, header_.timestamp);
                if (ro_.ntfn.OnFilteredBlockDisconnected) ro_.ntfn.OnFilteredBlockDisconnected(height_, header_);
            }
            auto prev = chain_.GetBlockHeader(header_.prevBlock);
            // The position then stays where the rewind had got to; the callers end the rescan with
            // this error.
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
        // With nothing to watch, or before the start time, no filter is asked for and the block is
        // reported without transactions.
        if (!ro_.watchList.empty() && scanning_) {
            auto matched = blockFilterMatches(chain_, ro_, hash_);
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

    // The same test for a block whose filter is already at hand. On an error the block is not
    // reported, and the caller puts the position back.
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

    // The handlers run on the rescan's own thread, so a slow one holds up the walk. One that calls
    // WaitForShutdown() would wait for its own thread.
    void report(const std::vector<bch::Transaction>& relevant) {
        if (ro_.ntfn.OnFilteredBlockConnected) ro_.ntfn.OnFilteredBlockConnected(height_, header_, relevant);
        if (ro_.ntfn.OnBlockConnected) ro_.ntfn.OnBlockConnected(hash_, height_, header_.timestamp);
    }

    // Fetches the block and checks each transaction exactly, reporting spends and payments as it
    // finds them. After a false positive of the filter the result is empty.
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
            // Runs for each transaction, spending or not, because it also starts to watch the
            // outputs it finds. A transaction later in the list that spends one of them is then
            // recognised.
            auto pays = ro_.paysWatchedAddr(tx);
            if (!pays) return std::unexpected(pays.error());
            if (*pays) {
                if (ro_.ntfn.OnRecvTx) ro_.ntfn.OnRecvTx(tx, &details);
                isRelevant = true;
            }
            // A transaction that both spends and pays is told to both kinds of handler but listed
            // once.
            if (isRelevant) relevant.push_back(tx);
        }
        return relevant;
    }

    // Gives the first watched input only, even if the transaction spends several. The pointer
    // leads into the transaction and is valid as long as that lives.
    const bch::OutPoint* spendsWatchedInput(const bch::Transaction& tx) const {
        for (const auto& in : tx.inputs)
            for (const auto& w : ro_.watchInputs)
                if (in.prevout == w.OutPoint) return &in.prevout;
        return nullptr;
    }

    void dropSubscription() {
        if (!sub_) return;
        sub_->Cancel();
        sub_.reset();
    }

    // A plain reference: the ChainRescan that owns the thread holds the chain and joins the thread
    // before it goes.
    ChainSource& chain_;
    std::shared_ptr<Timers> timers_;
    rescanOptions ro_;
    std::shared_ptr<Shared> shared_;
    bch::BlockHash endHash_{};
    // Height, hash and header describe one block, the last one handled, and have to move together.
    int32_t height_ = 0;
    bch::BlockHash hash_{};
    bch::BlockHeader header_{};
    bool scanning_ = false;
    // True while the subscription is followed, false while blocks are read by height.
    bool current_ = false;
    std::optional<blockntfns::Subscription> sub_;
    // The published tips at the last subscription; none after a rewind.
    std::optional<blockntfns::PublishedTips> subscribedAt_;
    std::stop_token serviceQuit_;
    FilterBackoff backoff_;
    // The block whose filter the scan waits for, as last told to the chain.
    bool waiting_ = false;
    uint32_t waitingFor_ = 0;
    std::optional<std::chrono::system_clock::time_point> lastWaitLog_;
};

// ---------------------------------------------------------------------------

ChainRescan::ChainRescan(std::shared_ptr<ChainSource> chain, RescanOptions options)
    : chain_(std::move(chain)), options_(std::move(options)) {}

// Waits for the thread but does not ask it to stop. The caller must have fired quit, or the rescan
// must be able to reach its end, or this blocks.
ChainRescan::~ChainRescan() {
    std::lock_guard lock(taskMu_);
    if (task_.joinable()) task_.join();
}

// Works once per object. A second call gets a future that already holds the error and leaves the
// running rescan alone.
std::future<Status> ChainRescan::Start() {
    std::promise<Status> done;
    auto f = done.get_future();
    uint32_t expected = 0;
    if (!started_.compare_exchange_strong(expected, 1)) {
        done.set_value(fail(kErrRescanStarted));
        return f;
    }
    // Held while the thread is stored, as the thread may finish before that, and a joiner must not
    // see the member half assigned.
    std::lock_guard taskLock(taskMu_);
    task_ = std::thread([this, done = std::move(done)]() mutable {
        Status s = Run(*chain_, options_, shared_).run();
        {
            std::lock_guard lock(shared_->mu);
            // Marked before the future is fulfilled, so whoever sees the result finds Update()
            // already answering that the rescan is done.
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
    // Zero or a negative height means no rewind: 5 rewinds to block 5, while 0 leaves the position
    // alone.
    if (update.Rewind && *update.Rewind > 0) u.rewind = static_cast<uint32_t>(*update.Rewind);
    u.disableDisconnectedNtfns = update.DisableDisconnectedNtfns;
    return Update(u, deadline, std::move(stop));
}

// Queues the update and waits until the task takes it. Success means taken, not yet applied; an
// error in applying it shows in the rescan's own result. Before Start() nobody takes offers, so
// the call lasts until the deadline, a stop or a quit.
Status ChainRescan::Update(const updateOptions& update, std::chrono::steady_clock::time_point deadline,
                           std::stop_token stop) {
    const std::optional<std::stop_token> quit = options_.Quit;
    auto s = shared_;
    // Takes the mutex so that a stop cannot fall between the test of the wait condition and the
    // sleep, where its signal would be lost.
    auto notify = [s] {
        std::lock_guard lock(s->mu);
        s->cv.notify_all();
    };
    std::optional<std::stop_callback<std::function<void()>>> onQuit;
    if (quit) onQuit.emplace(*quit, std::function<void()>(notify));
    std::stop_callback<std::function<void()>> onStop(stop, std::function<void()>(notify));

    auto offer = std::make_shared<Offer>();
    offer->record = update;
    // Locked only after the callbacks are set up: one whose token has already fired runs at once
    // in its constructor and needs this mutex. Being declared last, the lock is also released
    // first, so a callback still running can finish while its destructor waits for it.
    std::unique_lock lock(s->mu);
    if (quit && quit->stop_requested()) return fail(ErrRescanExit);
    if (s->ended) return fail(doneText(s->err));
    s->offers.push_back(offer);
    s->wakeTask();
    s->cv.wait_until(lock, deadline, [&] {
        return offer->taken || s->ended || (quit && quit->stop_requested()) || stop.stop_requested();
    });
    // Asked first, so an update that was taken counts as delivered even if quit, the end or the
    // deadline came at the same moment.
    if (offer->taken) return {};
    // Removed under the same lock, so an update reported as failed cannot be applied afterwards.
    std::erase(s->offers, offer);
    if (quit && quit->stop_requested()) return fail(ErrRescanExit);
    if (s->ended) return fail(doneText(s->err));
    if (stop.stop_requested()) return fail("the rescan update was abandoned");
    return fail("timed out waiting for the rescan to take the update");
}

// A way to hand in updates without waiting for them to be taken, which also suits callers on the
// rescan's own thread. True means queued while the rescan had not ended. The weak pointer lets the
// function outlive the rescan; it then returns false.
std::function<bool(const updateOptions&)> ChainRescan::offerer() {
    return [weak = std::weak_ptr<Shared>(shared_)](const updateOptions& update) {
        auto s = weak.lock();
        if (!s) return false;
        auto offer = std::make_shared<Offer>();
        offer->record = update;
        std::lock_guard lock(s->mu);
        if (s->ended) return false;
        s->offers.push_back(std::move(offer));
        s->wakeTask();
        return true;
    };
}

// Returns at once if the rescan was never started, and otherwise waits for its end without causing
// it.
void ChainRescan::WaitForShutdown() {
    {
        std::unique_lock lock(shared_->mu);
        if (started_.load() == 0) return;
        shared_->cv.wait(lock, [&] { return shared_->ended; });
    }
    // Waits out a Start() that is still storing the thread. The joinable test lets several callers
    // and the destructor come here, of whom the first joins.
    std::lock_guard lock(taskMu_);
    if (task_.joinable()) task_.join();
}

}  // namespace tlk::chainmote::neutrino
