/*
 * Ties the parts of the light client together: header and filter stores, block manager, rescans,
 * bans, transaction broadcast and peer connections. NewChainService builds them, Start sets them
 * running, and Stop ends them for good. One thread, in peerHandler, owns the table of peers; other
 * threads reach it through queues guarded by hmu_, where ask waits for an answer and handOver only
 * until the work is taken. A peer enters the table through AddPeer and leaves it when its own task
 * sees the connection end. Roll-backs change the stores first, then publish the new tips, then
 * tell the rescans.
 */
#include "chainmote/neutrino/chain_hub.h"

#include <charconv>

#include "chainmote/neutrino/block_manager.h"
#include "chainmote/neutrino/blockntfns/manager.h"
#include "chainmote/neutrino/log.h"
#include "chainmote/neutrino/rescan_chain_source.h"
#include "log/log.h"
#include "platform/bch/gcs.h"
#include "platform/bch/script.h"
#include "platform/bch/text_util.h"

namespace tlk::chainmote::neutrino {

using bch::cat;

namespace {

// Durations as the log has always shown them ("24h0m0s").
std::string durationText(int64_t seconds) {
    // Each unit is what the larger one leaves over: 90061 seconds give 25 hours, then 61 seconds
    // give 1 minute and 1 second, so "25h1m1s". Hours are not folded into days.
    return cat(seconds / 3600, "h", seconds % 3600 / 60, "m", seconds % 60, "s");
}

std::string counted(size_t n, const char* one, const char* many) { return cat(n, " ", n == 1 ? one : many); }

}  // namespace

// With configured peers the text speaks of them alone, since no other address is looked for then.
// Otherwise it joins the state of the seeds and of the known addresses: 3 names, 1 failed, 2
// pending and no address give "1 of 3 seed names failed to resolve, 2 of 3 seed names still
// resolving, 0 addresses known" after the prefix.
std::string unreachableChainText(const ChainReach& why) {
    std::vector<std::string> parts;
    // The first test matters: with no configured peers, 0 banned of 0 would otherwise read as all
    // of them being banned.
    if (why.configuredPeers > 0 && why.bannedPeers >= why.configuredPeers) {
        parts.push_back(why.configuredPeers == 1 ? std::string("the configured peer is banned")
                                                 : cat("all ", why.configuredPeers, " configured peers are banned"));
    } else if (why.configuredPeers > 0) {
        parts.push_back(why.configuredPeers == 1 ? std::string("the configured peer does not answer")
                                                 : cat("none of the ", why.configuredPeers, " configured peers answers"));
    } else {
        if (why.seedNames == 0) {
            parts.push_back("no seed names to ask");
        } else {
            if (why.seedsFailed > 0)
                parts.push_back(why.seedsFailed == why.seedNames
                                    ? cat(counted(why.seedNames, "seed name", "seed names"), " failed to resolve")
                                    : cat(why.seedsFailed, " of ", why.seedNames, " seed names failed to resolve"));
            if (why.seedsPending > 0)
                parts.push_back(cat(why.seedsPending, " of ", why.seedNames, " seed names still resolving"));
        }
        parts.push_back(why.addressesKnown > 0
                            ? cat(counted(why.addressesKnown, "address", "addresses"), " known, none connects")
                            : std::string("0 addresses known"));
    }
    std::string text = "no Bitcoin Cash peers reachable: ";
    for (size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
    return text;
}

// Only copies settings and fills in the system's clock, timers, resolver and dialer where none
// were given. Whatever can fail is made in NewChainService, which can return an error.
ChainHub::ChainHub(ChainHubConfig& cfg, ChainHubSettings& settings)
    : chainParams_(cfg.ChainParams),
      settings_(settings),
      timers_(settings.timers ? settings.timers : systemTimers()),
      clock_(settings.clock ? settings.clock : systemClock()),
      db_(cfg.Database),
      nameResolver_(cfg.NameResolver ? cfg.NameResolver : bch::systemResolver()),
      dialer_(cfg.Dialer ? cfg.Dialer : bch::defaultDialer()),
      blocksOnly_(cfg.BlocksOnly),
      proxy_(cfg.Proxy),
      configuredPeers_(cfg.ConnectPeers.size()) {}

// The tasks and callbacks hold plain pointers to the hub, so they have to end before its members
// go. After an earlier Stop this call returns at once.
ChainHub::~ChainHub() { (void)Stop(); }

// An error return destroys the half-built hub, and its destructor calls Stop. Stop must therefore
// cope with a hub that got no further than any of these steps, so a new member made here needs a
// matching check there.
Result<std::unique_ptr<ChainHub>> ChainHub::NewChainService(ChainHubConfig cfg, ChainHubSettings settings) {
    if (!cfg.Database) return fail("chain service needs a database");
    std::unique_ptr<ChainHub> s(new ChainHub(cfg, settings));
    // The address manager first: the rest are opened in dependency order.
    s->addrManager_ = std::make_unique<bch::AddrManager>(
        bch::AddrManager::Options{cfg.DataDir, s->nameResolver_, s->timers_, s->chainParams_.name});
    s->timeSource_ = std::make_unique<bch::MedianTimeSource>(s->clock_);
    auto filters = filterdb::FilterStore::create(s->db_, s->chainParams_);
    if (!filters) return std::unexpected(filters.error());
    s->filterDB_ = std::move(*filters);
    // A configured size of 0 means the default size, not a cache that holds nothing.
    s->filterCacheSize_ = cfg.FilterCacheSize ? cfg.FilterCacheSize : DefaultFilterCacheSize;
    s->blockCacheSize_ = cfg.BlockCacheSize ? cfg.BlockCacheSize : DefaultBlockCacheSize;
    s->filterCache_ = std::make_unique<cache::lru::Cache<cache::FilterCacheKey>>(s->filterCacheSize_);
    s->blockCache_ = std::make_unique<cache::lru::Cache<bch::InvVect>>(s->blockCacheSize_);
    auto blocks = headerfs::BlockHeaderStore::open(cfg.DataDir, s->db_, s->chainParams_);
    if (!blocks) return std::unexpected(blocks.error());
    s->blockHeaders_ = std::move(*blocks);
    auto regFilters = headerfs::FilterHeaderStore::open(cfg.DataDir, s->db_, headerfs::HeaderType::RegularFilter,
                                                         s->chainParams_, cfg.AssertFilterHeader);
    if (!regFilters) return std::unexpected(regFilters.error());
    s->regFilterHeaders_ = std::move(*regFilters);
    auto bm = BlockManager::newBlockManager(*s, s->firstPeerConnect());
    if (!bm) return std::unexpected(bm.error());
    s->blockManager_ = std::move(*bm);
    s->blockSubscriptionMgr_ = std::make_unique<blockntfns::SubscriptionManager>(*s->blockManager_);
    // The callbacks below keep this plain pointer. It stays good when the unique_ptr is moved to
    // the caller, because the object itself does not move, and Stop ends the parts that call them
    // before the hub is destroyed.
    ChainHub* hub = s.get();
    s->queryPeers = [hub](const bch::Message& msg, const PeerQueryCheck& check, const std::vector<QueryOption>& opts) {
        queryChainServicePeers(*hub, msg, check, opts);
    };
    s->queryBatch = [hub](const std::vector<bch::Message>& msgs, const BatchCheck& check, std::stop_token quit,
                          const std::vector<QueryOption>& opts) {
        queryChainServiceBatch(*hub, msgs, check, std::move(quit), opts);
    };
    // With fixed peers the connection manager looks for no addresses of
    // its own. (The platform has no simulation network, whose chain would
    // go without the address choice.)
    ChainHub* self = s.get();
    bch::ConnManagerConfig cm;
    cm.targetOutbound = std::min(TargetOutbound, MaxPeers);
    cm.retryDuration = ConnectionRetryInterval;
    cm.onConnection = [self](std::shared_ptr<bch::ConnReq> req, std::shared_ptr<bch::Connection> conn) {
        self->outboundPeerConnected(std::move(req), std::move(conn));
    };
    if (cfg.ConnectPeers.empty()) cm.getNewAddress = [self] { return self->newAddress(); };
    cm.dial = s->dialer_;
    cm.timers = s->timers_;
    cm.banned = [self](const bch::NetAddress& na) { return self->IsBanned(bch::netAddressKey(na)); };
    s->connManager_ = bch::ConnManager::create(std::move(cm));
    // Permanent requests for the fixed or added peers; the manager dials
    // them once it runs.
    const auto& permanent = cfg.ConnectPeers.empty() ? cfg.AddPeers : cfg.ConnectPeers;
    // Only ConnectPeers go into fixedPeers_, so the checks for "all peers banned" look at those
    // and not at AddPeers. An address that cannot be parsed or resolved fails the whole
    // construction.
    for (const auto& text : permanent) {
        auto na = s->addrStringToNetAddr(text);
        if (!na) return std::unexpected(na.error());
        if (!cfg.ConnectPeers.empty()) s->fixedPeers_.push_back(*na);
        s->connManager_->connect(std::make_shared<bch::ConnReq>(*na, true));
    }
    // The filter callback below shares ownership of this source, so it lives as long as the
    // scanner's configuration needs it.
    auto source = std::make_shared<RescanChainSource>(*hub);
    UtxoScannerConfig uc;
    uc.BestSnapshot = [hub] { return hub->BestBlockStamp(); };
    uc.GetBlockHash = [hub](uint32_t height) { return hub->GetBlockHash(height); };
    uc.BlockFilterMatches = [source](const rescanOptions& ro, const bch::BlockHash& hash) {
        return blockFilterMatches(*source, ro, hash);
    };
    uc.GetFilterHeader = [hub](uint32_t height) { return hub->RegFilterHeaders().fetchHeaderByHeight(height); };
    uc.FilterBuildAt = [hub](const bch::BlockHash& hash) { return hub->filterBuildAt(hash); };
    uc.PauseForFilter = [hub](const bch::BlockHash& hash, std::chrono::system_clock::time_point end, std::stop_token stop) {
        hub->pauseForFilter(hash, end, std::move(stop));
    };
    uc.GetBlock = [hub](const bch::BlockHash& hash, const std::vector<QueryOption>& options) {
        return hub->GetBlock(hash, options);
    };
    uc.timers = s->timers_;
    s->utxoScanner_ = std::make_unique<UtxoScanner>(std::move(uc));
    pushtx::Config bc;
    bc.Broadcast = [hub](const bch::Transaction& tx) { return hub->sendTransaction(tx); };
    bc.AnnounceKept = [hub](const bch::Transaction& tx) { return hub->announceKept(tx); };
    // A source given in the settings replaces the hub's own subscription.
    bc.SubscribeBlocks = s->settings_.subscribeBlocks;
    if (!bc.SubscribeBlocks) bc.SubscribeBlocks = [hub] { return hub->NewSubscription(0); };
    bc.RebroadcastInterval = std::chrono::minutes(1);
    bc.timers = s->timers_;
    s->broadcaster_ = std::make_unique<pushtx::Broadcaster>(std::move(bc));
    // The connection manager's ban callback, set above, reads banStore_. It can be made this late
    // because dialling does not begin before Start.
    auto bans = banman::BanStore::create(s->db_, s->clock_);
    if (!bans) return fail(cat("unable to initialize ban store: ", bans.error().message()));
    s->banStore_ = std::move(*bans);
    return s;
}

// lifeMu_ keeps Start and Stop from overlapping. A second Start does nothing and reports success.
// started_ is raised before the parts run, so from then on ask and handOver accept requests; one
// that arrives before the peer handler's thread runs just waits in its queue.
Status ChainHub::Start() {
    std::lock_guard life(lifeMu_);
    // Whatever a Start after Stop began would never be stopped or joined.
    if (shutdown_.load() != 0) return fail("the chain service has stopped and cannot start again");
    if (started_.fetch_add(1) != 0) return {};
    addrManager_->start();
    blockManager_->Start();
    blockSubscriptionMgr_->Start();
    utxoScanner_->Start();
    if (auto b = broadcaster_->Start(); !b) return fail(b.error().wrap("unable to start transaction broadcaster"));
    connManager_->start();
    peerHandlerTask_ = std::thread([this] { peerHandler(); });
    {
        // The time allowed for finding a first peer counts from here. Until this is set,
        // lastPeerAt holds the default time point, which SyncReason takes as "not started
        // looking".
        std::lock_guard lock(reach_->mu);
        reach_->lastPeerAt = clock_->now();
    }
    // The tick shares ownership of reach_, so its lock and open flag can still be read by a tick
    // that runs late. watchReach uses the hub itself only after finding the flag open.
    reachTicker_ = std::make_unique<Ticker>(timers_, std::chrono::seconds(1), [this, w = reach_] { watchReach(*w); });
    return {};
}

// Called once a second. It holds w.mu throughout, so Stop cannot close the watch in the middle of
// a tick. A connected peer resets both the time and the logged text, so a later outage is logged
// again even if its wording is the same.
void ChainHub::watchReach(ReachWatch& w) {
    std::lock_guard lock(w.mu);
    if (!w.open) return;
    const auto now = clock_->now();
    if (connectedCount_.load() > 0) {
        w.lastPeerAt = now;
        w.logged.clear();
        return;
    }
    const ChainReach why = Reach();
    const bool allBanned = why.configuredPeers > 0 && why.bannedPeers >= why.configuredPeers;
    // Nothing is said until no peer has been connected for kUnreachableAfter, except when all
    // configured peers are banned, which is reported at the next tick.
    if (now - w.lastPeerAt < kUnreachableAfter && !allBanned) return;
    std::string text = unreachableChainText(why);
    // A steady outage gives one line; a new one appears only when the text changes, such as when
    // another seed name fails.
    if (text == w.logged) return;
    // The backend's log, not the package's: a player or operator has to
    // see this at the shipped level.
    ::tlk::log::Error(text);
    w.logged = std::move(text);
}

ChainReach ChainHub::Reach() const {
    ChainReach why;
    why.configuredPeers = configuredPeers_;
    // With configured peers, or with seeding turned off, no seed is asked, so the seed counts stay
    // 0.
    if (configuredPeers_ == 0 && !settings_.disableDNSSeed) {
        why.seedNames = chainParams_.dnsSeeds.size();
        why.seedsFailed = seedsFailed_.load();
        // Of 5 names with 3 done, 2 are pending. The min keeps this unsigned difference from
        // wrapping below zero.
        why.seedsPending = why.seedNames - std::min(why.seedNames, seedsDone_.load());
    }
    why.addressesKnown = addrManager_->numAddresses();
    why.bannedPeers = bannedFixedPeers();
    return why;
}

// An address that does not parse or a ban that cannot be read counts as not banned. Unlike
// IsBanned it also compares the ban's end with the present time, so a ban that has run out is not
// counted.
size_t ChainHub::bannedFixedPeers() const {
    size_t n = 0;
    const int64_t now = nowSeconds();
    for (const auto& na : fixedPeers_) {
        // Read quietly: this is asked every second.
        auto net = banman::parseIPNet(bch::netAddressKey(na));
        if (!net) continue;
        auto status = banStore_->status(*net);
        if (status && status->banned && status->expiration > now) ++n;
    }
    return n;
}

// Gives the first reason that applies: all configured peers banned, then no peer for long enough,
// then the lowest block whose filter a scan waits for. The text is empty when the hub is not
// running or nothing holds it up. The two locks are taken one after the other, never nested.
std::string ChainHub::SyncReason() const {
    if (started_.load() == 0 || shutdown_.load() != 0) return {};
    if (connectedCount_.load() <= 0) {
        if (!fixedPeers_.empty() && bannedFixedPeers() >= fixedPeers_.size())
            return std::string(kAllChainPeersBannedReason);
        // As the log line: only once the client has looked for a while.
        std::lock_guard lock(reach_->mu);
        const auto since = reach_->lastPeerAt;
        if (since != std::chrono::system_clock::time_point{} && clock_->now() - since >= kUnreachableAfter)
            return std::string(kNoChainPeersReason);
    }
    std::lock_guard lock(filterWaitsMu_);
    if (filterWaits_.empty()) return {};
    uint32_t lowest = UINT32_MAX;
    // Several scans may wait at different heights. With waits at 812, 805 and 830 the text names
    // block 805, the one furthest behind.
    for (const auto& [scan, height] : filterWaits_) lowest = std::min(lowest, height);
    return cat("waiting for the filter of block ", lowest);
}

// Holds one height for each scan, keyed by its address: a new height replaces the old one and no
// height removes the entry. The entry stays until then, so a scan has to clear its wait before it
// goes away.
void ChainHub::noteFilterWait(const void* scan, std::optional<uint32_t> height) {
    std::lock_guard lock(filterWaitsMu_);
    if (height) filterWaits_[scan] = *height;
    else filterWaits_.erase(scan);
}

// The two tips are read separately, and one that cannot be read keeps its default value instead of
// failing the call.
ChainTips ChainHub::Tips() const {
    ChainTips tips;
    if (auto tip = blockHeaders_->chainTip()) tips.Headers = static_cast<int32_t>(tip->second);
    if (auto tip = regFilterHeaders_->chainTip()) tips.FilterHeaders = static_cast<int32_t>(tip->second);
    return tips;
}

// The order matters. New connections end first, then the quit signals release threads that wait
// inside queries, then the parts stop, and last the peer handler and the spawned tasks are joined.
// Joining before the signals could wait on a thread that nobody has told to end.
Status ChainHub::Stop() {
    std::lock_guard life(lifeMu_);
    // Only the first call does the work. A concurrent one waits on lifeMu_, so it returns after
    // the shutdown is complete.
    if (shutdown_.fetch_add(1) != 0) return {};
    {
        std::lock_guard lock(reach_->mu);
        // Closed under the lock: a tick that is running finishes first, and a later one sees the
        // closed flag and returns without touching the hub.
        reach_->open = false;
    }
    reachTicker_.reset();
    if (!connManager_) return {};  // construction failed before there was anything to stop
    connManager_->stop();
    // Quit first: the filter-header task may be inside a peer query, which
    // ends on quit rather than waiting out its time-outs.
    {
        std::lock_guard lock(hmu_);
        // Set under hmu_ so that a thread which has just tested its condition, but is not asleep
        // yet, cannot miss the wake-up below.
        quitClosed_ = true;
    }
    hcv_.notify_all();
    quit_.request_stop();
    if (broadcaster_) broadcaster_->Stop();  // made late in construction
    if (utxoScanner_) utxoScanner_->Stop();
    // No null check is needed for these two or for the address manager: NewChainService makes them
    // before connManager_, which was found set above.
    blockSubscriptionMgr_->Stop();
    (void)blockManager_->Stop();
    if (started_.load() != 0) addrManager_->stop();
    // On its way out the handler disconnects the peers in its table. Their tasks wait for exactly
    // that, so this join has to come before the joins of the tasks.
    if (peerHandlerTask_.joinable()) peerHandlerTask_.join();
    // Peers still in their handshake never reached the handler.
    std::vector<Task> tasks;
    {
        std::lock_guard lock(tasksMu_);
        // Ends the wait in peerDoneHandler for peers the handler did not know, without which the
        // joins below would not return.
        for (auto& w : madePeers_)
            if (auto sp = w.lock()) sp->disconnect();
        madePeers_.clear();
        tasks.swap(tasks_);
        // Set under the same lock as the swap, so a spawn either got its thread into the list
        // joined here or is refused. The joins run outside the lock because a task still running
        // may itself call spawn.
        tasksClosed_ = true;
    }
    for (auto& t : tasks) t.thread.join();
    workerPool_.stop();
    return {};
}

// Runs fn on a thread of its own that Stop will join. False means the hub is stopping and fn will
// not run, so the caller has to clean up whatever it meant to hand over.
bool ChainHub::spawn(std::function<void()> fn) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(tasksMu_);
    if (tasksClosed_) return false;
    // Finished threads are joined here, so the list does not grow over a long run. done is set
    // after fn returns, so this join waits only for the thread's last few steps and not for its
    // work.
    std::erase_if(tasks_, [](Task& t) {
        if (!t.done->load()) return false;
        t.thread.join();
        return true;
    });
    std::erase_if(madePeers_, [](const std::weak_ptr<ServerPeer>& w) { return w.expired(); });
    tasks_.push_back(Task{std::thread([fn = std::move(fn), done] {
                              fn();
                              done->store(true);
                          }),
                          done});
    return true;
}

// ---- Best block and store reads ----

Result<headerfs::BlockStamp> ChainHub::BestBlockStamp() const {
    // The best block is the highest one that has both a block header and a filter header. With
    // block headers at 800 and filter headers at 795 the stamp is for block 795, whose hash must
    // come from the block header store; with both at 800 the tip itself serves.
    auto tip = blockHeaders_->chainTip();
    if (!tip) return std::unexpected(tip.error());
    auto filterTip = regFilterHeaders_->chainTip();
    if (!filterTip) return std::unexpected(filterTip.error());
    headerfs::BlockStamp stamp;
    if (filterTip->second < tip->second) {
        auto header = blockHeaders_->fetchHeaderByHeight(filterTip->second);
        if (!header) return std::unexpected(header.error());
        stamp.height = static_cast<int32_t>(filterTip->second);
        stamp.hash = header->hash();
    } else {
        stamp.height = static_cast<int32_t>(tip->second);
        stamp.hash = tip->first.hash();
    }
    return stamp;
}

Result<BlockStamp> ChainHub::BestBlock() const {
    auto stamp = BestBlockStamp();
    if (!stamp) return std::unexpected(stamp.error());
    auto header = blockHeaders_->fetchHeaderByHeight(static_cast<uint32_t>(stamp->height));
    if (!header) return std::unexpected(header.error());
    return BlockStamp{stamp->height, bch::hashToHex(stamp->hash), static_cast<int64_t>(header->timestamp)};
}

bool ChainHub::IsFullySynced() const { return blockManager_->IsFullySynced(); }

int64_t ChainHub::adjustedUnixSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(timeSource_->adjustedTime().time_since_epoch()).count();
}

// Removes blocks one at a time from the tip down. From tip 105 with filter headers at 103, going
// to 100 removes five block headers and three filter headers, and all five notifications carry
// height 105. A height at or above the tip removes nothing and returns the present tip.
Result<headerfs::BlockStamp> ChainHub::rollBackToHeight(uint32_t height) {
    auto tip = blockHeaders_->chainTip();
    if (!tip) return std::unexpected(tip.error());
    // Every notification of one roll-back carries the height it started at.
    const uint32_t startHeight = tip->second;
    headerfs::BlockStamp current{static_cast<int32_t>(tip->second), tip->first.hash(), 0};
    auto filterTip = regFilterHeaders_->chainTip();
    if (!filterTip) return std::unexpected(filterTip.error());
    uint32_t filterHeight = filterTip->second;
    const uint32_t filterHeightBefore = filterHeight;
    std::vector<bch::BlockHash> removed;
    auto disconnected = std::make_shared<std::vector<blockntfns::Disconnected>>();
    // However it ends, what it removed is published first; only then do the
    // rescans hear of the blocks that left the chain, and the fetches and
    // pauses checking against removed filter headers end, so whoever they
    // wake reads the lowered tips.
    struct Told {
        // It holds references, so its destructor sees the state at whichever return is taken, the
        // error returns included. It must stay declared after the variables it refers to, so that
        // it is destroyed before them.
        ChainHub& hub;
        const uint32_t& before;
        const uint32_t& after;
        const std::vector<bch::BlockHash>& removed;
        std::shared_ptr<std::vector<blockntfns::Disconnected>>& disconnected;
        ~Told() {
            // Nothing was removed, so there is nothing to publish. A filter header may have gone
            // without its block header, when the second step failed, and that counts as a change.
            if (after >= before && disconnected->empty()) return;
            hub.blockManager_->publishStoreTips();
            if (!disconnected->empty()) hub.disconnectRescans(std::move(disconnected));
            if (after < before) hub.filterHeadersRolledBack(after, removed);
        }
    } told{*this, filterHeightBefore, filterHeight, removed, disconnected};
    while (static_cast<uint32_t>(current.height) > height) {
        // Read before the removal, since the header is needed afterwards for the notification and
        // its prevBlock names the next tip.
        auto header = blockHeaders_->fetchHeader(current.hash);
        if (!header) return std::unexpected(header.error());
        // Filter headers may end below the block headers, so there is one to remove only once the
        // walk has come down to their height. It goes before the block header, which keeps the
        // filter tip from standing above the block tip.
        if (filterHeight >= static_cast<uint32_t>(current.height)) {
            auto f = regFilterHeaders_->rollbackLastBlock(header->first.prevBlock);
            if (!f) return std::unexpected(f.error());
            filterHeight = static_cast<uint32_t>(f->height);
            removed.push_back(current.hash);
        }
        auto rolled = blockHeaders_->rollbackLastBlock();
        if (!rolled) return std::unexpected(rolled.error());
        current = *rolled;
        auto newTip = blockHeaders_->fetchHeader(header->first.prevBlock);
        if (!newTip) return std::unexpected(newTip.error());
        disconnected->push_back({header->first, startHeight, newTip->first});
        blockManager_->onBlockDisconnected(header->first, startHeight, newTip->first);
    }
    return current;
}

// Lowers the filter headers alone and leaves the block headers in place. A height at or above the
// filter tip changes nothing and returns that tip, which also keeps the unsigned subtraction below
// from wrapping.
Result<headerfs::BlockStamp> ChainHub::rollBackFilterHeadersToHeight(uint32_t height) {
    auto tip = regFilterHeaders_->chainTip();
    if (!tip) return std::unexpected(tip.error());
    if (tip->second <= height) return headerfs::BlockStamp{static_cast<int32_t>(tip->second), tip->first, 0};
    auto newTip = blockHeaders_->fetchHeaderByHeight(height);
    if (!newTip) return std::unexpected(newTip.error());
    auto oldTip = blockHeaders_->fetchHeaderByHeight(tip->second);
    if (!oldTip) return std::unexpected(oldTip.error());
    // With the filter tip at 110 and height 100 this asks for 9 ancestors of block 110; together
    // with block 110 itself they are the ten blocks 101 to 110 whose filters must go.
    auto above = blockHeaders_->fetchHeaderAncestors(tip->second - height - 1, oldTip->hash());
    if (!above) return std::unexpected(above.error());
    std::vector<bch::BlockHash> forgotten;
    forgotten.reserve(above->first.size());
    for (const auto& header : above->first) forgotten.push_back(header.hash());
    // One truncate and one commit however many headers go, and the filters
    // with them: they were believed because they matched the headers removed
    // here; served again, they would hide what the blocks hold.
    auto rolled = regFilterHeaders_->rollbackTo(height, newTip->hash(), [&](kvdb::Txn& tx) {
        return filterdb::FilterStore::deleteFilters(tx, forgotten, filterdb::FilterType::Regular);
    });
    if (!rolled) return std::unexpected(rolled.error());
    // The memory cache follows only after the store has succeeded. Left in place, a cached filter
    // would go on answering for a block whose stored filter was just deleted.
    for (const auto& hash : forgotten) filterCache_->erase({hash, filterdb::FilterType::Regular});
    blockManager_->publishStoreTips();
    filterHeadersRolledBack(height, forgotten);
    return *rolled;
}

Result<blockntfns::Subscription> ChainHub::NewSubscription(uint32_t bestHeight) {
    return blockSubscriptionMgr_->NewSubscription(bestHeight);
}

Result<bch::BlockHash> ChainHub::GetBlockHash(int64_t height) const {
    auto header = blockHeaders_->fetchHeaderByHeight(static_cast<uint32_t>(height));
    if (!header) return std::unexpected(header.error());
    return header->hash();
}

Result<bch::BlockHeader> ChainHub::GetBlockHeader(const bch::BlockHash& hash) const {
    auto rec = blockHeaders_->fetchHeader(hash);
    if (!rec) return std::unexpected(rec.error());
    return rec->first;
}

Result<int32_t> ChainHub::GetBlockHeight(const bch::BlockHash& hash) const {
    auto rec = blockHeaders_->fetchHeader(hash);
    if (!rec) return std::unexpected(rec.error());
    return static_cast<int32_t>(rec->second);
}

// ---- Connections ----

Result<bch::NetAddress> ChainHub::addrStringToNetAddr(const std::string& addr) const {
    std::string host, port;
    // Only a missing port is made good, with the chain's default port and the whole text as host.
    // Other errors in the address are returned as they are.
    if (auto split = bch::splitHostPort(addr)) {
        host = split->first;
        port = split->second;
    } else if (split.error().message() == bch::kMissingPortError) {
        host = addr;
        port = chainParams_.defaultPort;
    } else {
        return std::unexpected(split.error());
    }
    auto ips = nameResolver_(host);
    if (!ips) return std::unexpected(ips.error());
    if (ips->empty()) return fail(cat("no addresses found for ", host));
    uint16_t portNum = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), portNum);
    // The whole text must be a number that fits 16 bits: "8333x" fails because parsing stops
    // before the end, "70000" because it is out of range, and an empty port because there are no
    // digits.
    if (ec != std::errc() || end != port.data() + port.size())
        return fail(cat("invalid port \"", port, "\""));
    // When a name resolves to several addresses, only the first one is used.
    auto ip = bch::parseIp(ips->front());
    if (!ip) return fail(cat("no addresses found for ", host));
    bch::NetAddress na;
    na.ip = *ip;
    na.port = portNum;
    return na;
}

// Draws up to 100 candidates and returns the first that passes. Banned, already connected and
// service-poor addresses are refused on every draw, and so is a second peer from the same address
// group. It asks the peer handler for its peers, so it must not run on that thread.
Result<bch::NetAddress> ChainHub::newAddress() const {
    std::set<std::string> connected;
    for (const auto& sp : Peers()) connected.insert(sp->addr());
    const int64_t now = nowSeconds();
    for (int tries = 0; tries < 100; ++tries) {
        auto ka = settings_.addressSource ? settings_.addressSource() : addrManager_->getAddress();
        if (!ka) break;
        std::string key = bch::netAddressKey(ka->na);
        if (IsBanned(key)) {
            log::at(LogLevel::Debug, [&] { return cat("Ignoring banned peer: ", key); });
            continue;
        }
        if (connected.contains(key)) continue;
        if ((ka->na.services & RequiredServices) != RequiredServices) continue;
        if (OutboundGroupCount(bch::groupKey(ka->na)) != 0) continue;
        // Two rules are dropped as the draws go on: a recent attempt counts against an address for
        // the first 30 draws, another port than the default for the first 50. An address on
        // another port that was tried two minutes ago can thus be returned from the 51st draw on.
        if (tries < 30 && now - ka->lastAttempt < 10 * 60) continue;
        if (tries < 50 && std::to_string(ka->na.port) != chainParams_.defaultPort) continue;
        return addrStringToNetAddr(key);
    }
    return fail("no valid connect address");
}

bch::PeerConfig ChainHub::peerConfig(const std::shared_ptr<ServerPeer>& sp) const {
    bch::PeerConfig c;
    // Reads the store at each call, so a peer is told the tip of that moment and not the one at
    // the time it was made.
    c.newestBlock = [this]() -> Result<std::pair<bch::BlockHash, int32_t>> {
        auto tip = blockHeaders_->chainTip();
        if (!tip) return std::unexpected(tip.error());
        return std::pair{tip->first.hash(), static_cast<int32_t>(tip->second)};
    };
    c.hostToNetAddress = [this](const std::string& host, uint16_t port, uint64_t services) {
        return addrManager_->hostToNetAddress(host, port, services);
    };
    c.userAgentName = UserAgentName;
    c.userAgentVersion = UserAgentVersion;
    c.chainParams = chainParams_;
    c.services = Services;
    c.protocolVersion = bch::kProtocolVersion;
    c.disableRelayTx = blocksOnly_;
    c.proxy = proxy_;
    c.listeners = sp->listeners();
    c.timers = timers_;
    return c;
}

// Turns a fresh connection into a peer with a task that watches for its end. The peer is not in
// the handler's table yet; it gets there through AddPeer.
void ChainHub::outboundPeerConnected(std::shared_ptr<bch::ConnReq> req, std::shared_ptr<bch::Connection> conn) {
    const std::string addr = req->addrText();
    if (IsBanned(addr)) {
        connManager_->remove(req->id());
        return;
    }
    // A second connection to an address that already has a peer is closed, and the existing peer
    // is left alone.
    for (const auto& sp : Peers())
        if (sp->addr() == addr) {
            conn->close();
            return;
        }
    // Made before the network peer, because peerConfig needs its listeners; attach then joins the
    // two.
    auto sp = std::make_shared<ServerPeer>(*this, req, req->permanent());
    auto peer = bch::Peer::newOutbound(peerConfig(sp), addr);
    if (!peer) {
        log::at(LogLevel::Debug, [&] { return cat("Cannot create outbound peer ", addr, ": ", peer.error().message()); });
        connManager_->disconnect(req->id());
        return;
    }
    sp->attach(*peer);
    sp->peer().associateConnection(std::move(conn));
    {
        std::lock_guard lock(tasksMu_);
        // Recorded before the task is spawned, so Stop can find and disconnect a peer that is
        // still in its handshake and unknown to the handler.
        madePeers_.push_back(sp);
    }
    // A peer made while the hub stops has no one to hand it to.
    if (!spawn([this, sp] { peerDoneHandler(sp); })) sp->disconnect();
    addrManager_->attempt(req->addr());
}

// Runs as one task for each peer and sleeps until the connection ends. The block manager hears of
// it only if the handler's queue accepted the peer, which it does not once the hub is stopping,
// and only for a peer whose version was learnt.
void ChainHub::peerDoneHandler(std::shared_ptr<ServerPeer> sp) {
    sp->peer().waitForDisconnect();
    if (putPeer(donePeers_, sp) && sp->peer().versionKnown())
        blockManagerDo([&](BlockManagerQueue& bm) { bm.DonePeer(sp); });
    // Subscribers wait on this too, so it closes also when the hub stops first.
    sp->quit_.request_stop();
}

void ChainHub::blockManagerDo(const std::function<void(BlockManagerQueue&)>& fn) const {
    fn(settings_.blockManager ? *settings_.blockManager : static_cast<BlockManagerQueue&>(*blockManager_));
}

// ---- Peer handler ----

bool ChainHub::putPeer(std::deque<std::shared_ptr<ServerPeer>>& q, std::shared_ptr<ServerPeer> sp) const {
    // The queue holds at most MaxPeers, and a caller waits while it is full. The peer handler is
    // the one that makes room, so it must not call this itself. False means the hub is stopping
    // and the peer was not queued.
    std::unique_lock lock(hmu_);
    hcv_.wait(lock, [&] { return quitClosed_ || q.size() < MaxPeers; });
    if (quitClosed_) return false;
    q.push_back(std::move(sp));
    hcv_.notify_all();
    return true;
}

// Runs fn on the peer handler's thread, the only one that touches PeerState, and returns its
// answer. When the hub is not running, whenStopping comes back instead. fn must not call ask or
// anything built on it, such as Peers, because the handler would then wait for itself.
template <class T>
T ChainHub::ask(std::function<T(PeerState&)> fn, T whenStopping) const {
    auto h = std::make_shared<Handover>();
    auto answer = std::make_shared<T>(std::move(whenStopping));
    h->run = [fn = std::move(fn), answer](PeerState& s) { *answer = fn(s); };
    std::unique_lock lock(hmu_);
    // Before Start no handler would ever answer.
    if (quitClosed_ || started_.load() == 0) return std::move(*answer);
    query_.push_back(h);
    hcv_.notify_all();
    // A request the handler took is always answered; one it never took is
    // dropped at shutdown, and its asker released.
    hcv_.wait(lock, [&] { return h->answered || (quitClosed_ && !h->taken); });
    // If the request was dropped at shutdown, fn never ran and this is still whenStopping.
    return std::move(*answer);
}

// Returns once the handler has taken fn, which may be before fn has run. fn must therefore own
// what it uses, and the caller cannot count on its effects yet. At shutdown fn may not run at all.
void ChainHub::handOver(std::deque<std::shared_ptr<Handover>>& q, std::function<void(PeerState&)> fn) const {
    auto h = std::make_shared<Handover>();
    h->run = std::move(fn);
    std::unique_lock lock(hmu_);
    if (quitClosed_ || started_.load() == 0) return;
    q.push_back(h);
    hcv_.notify_all();
    hcv_.wait(lock, [&] { return h->taken || quitClosed_; });
}

// The peer table is a local variable of this loop, so it needs no lock. New peers are handled
// before finished ones: if a short-lived peer is in both queues, it is added and then removed,
// where the other order would leave a dead peer in the table.
void ChainHub::peerHandler() {
    PeerState state;
    if (!settings_.disableDNSSeed && !chainParams_.dnsSeeds.empty()) {
        seeder_ = std::make_unique<bch::DnsSeeder>(
            chainParams_, RequiredServices, nameResolver_,
            [this](std::vector<bch::NetAddress> addrs) {
                if (addrs.empty()) return;
                // A DNS answer carries addresses but no service flags, and newAddress refuses an
                // address without the required ones, so they are assumed here. The real flags come
                // with the peer's version message.
                for (auto& a : addrs) a.services = RequiredServices;
                addrManager_->addAddresses(addrs, addrs.front());
            },
            clock_,
            [this](bool found) {
                if (!found) seedsFailed_.fetch_add(1);
                seedsDone_.fetch_add(1);
            });
    }
    while (true) {
        std::unique_lock lock(hmu_);
        hcv_.wait(lock, [&] {
            return quitClosed_ || !newPeers_.empty() || !donePeers_.empty() || !peerHeightsUpdate_.empty() ||
                   !query_.empty();
        });
        if (quitClosed_) break;
        if (!newPeers_.empty()) {
            auto sp = std::move(newPeers_.front());
            newPeers_.pop_front();
            // Wakes a putPeer that waits for room. The lock is then released, so other threads can
            // queue work while this peer is handled.
            hcv_.notify_all();
            lock.unlock();
            handleAddPeer(state, sp);
            continue;
        }
        if (!donePeers_.empty()) {
            auto sp = std::move(donePeers_.front());
            donePeers_.pop_front();
            hcv_.notify_all();
            lock.unlock();
            handleDonePeer(state, sp);
            continue;
        }
        auto& q = !peerHeightsUpdate_.empty() ? peerHeightsUpdate_ : query_;
        auto h = std::move(q.front());
        q.pop_front();
        // Set under the same lock as the removal from the queue, so at shutdown an asker can tell
        // a request that is sure to be answered from one that is dropped. This releases a handOver
        // caller; answered, below, releases an ask caller.
        h->taken = true;
        hcv_.notify_all();
        lock.unlock();
        h->run(state);
        lock.lock();
        h->answered = true;
        hcv_.notify_all();
    }
    // Disconnecting ends the wait in each peer's own task, which Stop joins later.
    for (auto* peers : {&state.outboundPeers, &state.persistentPeers})
        for (auto& [id, sp] : *peers) {
            log::at(LogLevel::Trace, [&] { return cat("Shutdown peer ", sp->addr()); });
            sp->disconnect();
        }
    {
        std::lock_guard lock(hmu_);
        // Threads waiting on these entries are released by quitClosed_. A new peer dropped here
        // without having been handled is still in madePeers_, through which Stop disconnects it.
        newPeers_.clear();
        donePeers_.clear();
        peerHeightsUpdate_.clear();
        query_.clear();
    }
    hcv_.notify_all();
    seeder_.reset();
    log::at(LogLevel::Trace, [] { return std::string("Peer handler done"); });
}

// Runs on the handler's thread. A refused peer is only disconnected and leaves no trace in the
// table, so handleDonePeer will later not find it there and has no count to undo.
void ChainHub::handleAddPeer(PeerState& s, const std::shared_ptr<ServerPeer>& sp) {
    if (!sp) return;
    if (shutdown_.load() != 0) {
        log::at(LogLevel::Info, [&] { return cat("New peer ", sp->addr(), " ignored - server is shutting down"); });
        sp->disconnect();
        return;
    }
    // The ban was checked when the connection was made, but one may have been recorded during the
    // handshake.
    if (IsBanned(sp->addr())) {
        sp->disconnect();
        return;
    }
    if (s.count() >= MaxPeers) {
        log::at(LogLevel::Info, [&] { return cat("Max peers reached [", MaxPeers, "] - disconnecting peer ", sp->addr()); });
        sp->disconnect();
        return;
    }
    log::at(LogLevel::Debug, [&] { return cat("New peer ", sp->addr()); });
    if (sp->peer().services() & bch::kSFNodeCF) filterEvents_.filterPeerConnected();
    // Counted here for an accepted peer and taken back by whichever path removes it from the
    // table: handleDonePeer, disconnectWhere or removeWhere. newAddress relies on this count to
    // avoid a second peer in the same group.
    s.outboundGroups[bch::groupKey(sp->peer().na())]++;
    (sp->persistent() ? s.persistentPeers : s.outboundPeers)[sp->id()] = sp;
    // Kept as an atomic so that watchReach and SyncReason can read it without waiting for the
    // handler.
    connectedCount_.store(static_cast<int32_t>(s.count()));
    // Sent once in the hub's life, on the first accepted peer. The block manager was given the
    // matching token when it was made.
    if (firstPeerPending_) {
        firstPeerConnect_.request_stop();
        firstPeerPending_ = false;
    }
    peerJoined();
}

// A peer still in the table is taken out here and its group count lowered. One that is missing was
// either refused by handleAddPeer or already removed by disconnectWhere or removeWhere, which
// lowered the count themselves, so only its connection request is left to settle.
void ChainHub::handleDonePeer(PeerState& s, const std::shared_ptr<ServerPeer>& sp) {
    auto& list = sp->persistent() ? s.persistentPeers : s.outboundPeers;
    if (auto it = list.find(sp->id()); it != list.end()) {
        // Every peer of this client is an outbound one.
        if (sp->peer().versionKnown()) s.outboundGroups[bch::groupKey(sp->peer().na())]--;
        if (sp->connReq()) connManager_->disconnect(sp->connReq()->id());
        list.erase(it);
        connectedCount_.store(static_cast<int32_t>(s.count()));
        log::at(LogLevel::Debug, [&] { return cat("Removed peer ", sp->addr()); });
        return;
    }
    if (const auto& req = sp->connReq()) {
        if (IsBanned(req->addrText()))
            connManager_->remove(req->id());
        else
            connManager_->disconnect(req->id());
    }
    if (sp->peer().verAckReceived() && sp->peer().versionKnown()) addrManager_->connected(sp->peer().na());
}

// A snapshot made on the handler's thread. The shared pointers keep the peers alive, but one of
// them may disconnect or leave the table right after, so callers have to expect that. It is empty
// when the hub is not running.
std::vector<std::shared_ptr<ServerPeer>> ChainHub::Peers() const {
    return ask<std::vector<std::shared_ptr<ServerPeer>>>(
        [](PeerState& s) {
            std::vector<std::shared_ptr<ServerPeer>> out;
            out.reserve(s.count());
            for (auto* peers : {&s.outboundPeers, &s.persistentPeers})
                for (auto& [id, sp] : *peers)
                    if (sp->connected()) out.push_back(sp);
            return out;
        },
        {});
}

int ChainHub::OutboundGroupCount(const std::string& key) const {
    return ask<int>(
        [key](PeerState& s) {
            // Looked up with find because the index operator would add an entry of 0 for each
            // group merely asked about.
            auto it = s.outboundGroups.find(key);
            return it == s.outboundGroups.end() ? 0 : it->second;
        },
        0);
}

// Counts the peers whose connection is up at this moment, whereas connectedCount_ holds the size
// of the table.
int32_t ChainHub::ConnectedCount() const {
    return ask<int32_t>(
        [](PeerState& s) {
            int32_t n = 0;
            for (auto* peers : {&s.outboundPeers, &s.persistentPeers})
                for (auto& [id, sp] : *peers) n += sp->connected() ? 1 : 0;
            return n;
        },
        0);
}

// Lists the permanent peers whether or not they are connected now, unlike Peers.
std::vector<std::shared_ptr<ServerPeer>> ChainHub::AddedNodeInfo() const {
    return ask<std::vector<std::shared_ptr<ServerPeer>>>(
        [](PeerState& s) {
            std::vector<std::shared_ptr<ServerPeer>> out;
            for (auto& [id, sp] : s.persistentPeers) out.push_back(sp);
            return out;
        },
        {});
}

std::shared_ptr<ServerPeer> ChainHub::PeerByAddr(const std::string& addr) const {
    for (auto& sp : Peers())
        if (sp->addr() == addr) return sp;
    return nullptr;
}

// Success means the request went to the connection manager, not that the peer answered. Only
// permanent peers are checked for a duplicate here; a second connection to another peer's address
// is closed in outboundPeerConnected.
Status ChainHub::ConnectNode(const std::string& addr, bool permanent) {
    return ask<Status>(
        [this, addr, permanent](PeerState& s) -> Status {
            if (s.count() >= MaxPeers) return fail("max peers reached");
            for (auto& [id, sp] : s.persistentPeers)
                if (sp->addr() == addr)
                    return fail(permanent ? "peer already connected" : "peer exists as a permanent peer");
            auto na = addrStringToNetAddr(addr);
            if (!na) return std::unexpected(na.error());
            connManager_->connect(std::make_shared<bch::ConnReq>(*na, permanent));
            return {};
        },
        Status{});
}

// Looks only at the peers that are not permanent, and disconnects every one that cmp accepts;
// permanent ones are the business of removeWhere.
Status ChainHub::disconnectWhere(const std::function<bool(const ServerPeer&)>& cmp) {
    return ask<Status>(
        [this, cmp](PeerState& s) -> Status {
            bool found = false;
            for (auto it = s.outboundPeers.begin(); it != s.outboundPeers.end();) {
                if (!cmp(*it->second)) {
                    ++it;
                    continue;
                }
                found = true;
                // This copy keeps the peer alive past the erase, which drops the table's own
                // pointer, so that it can still be disconnected. The group count is lowered here
                // because handleDonePeer will not find the peer any more.
                auto sp = it->second;
                s.outboundGroups[bch::groupKey(sp->peer().na())]--;
                it = s.outboundPeers.erase(it);
                sp->disconnect();
            }
            return found ? Status{} : fail("peer not found");
        },
        Status{});
}

// The counterpart for permanent peers. It removes the first match and returns at once, so the
// iterator that the erase made invalid is not used again.
Status ChainHub::removeWhere(const std::function<bool(const ServerPeer&)>& cmp) {
    return ask<Status>(
        [cmp](PeerState& s) -> Status {
            for (auto it = s.persistentPeers.begin(); it != s.persistentPeers.end(); ++it) {
                if (!cmp(*it->second)) continue;
                auto sp = it->second;
                s.outboundGroups[bch::groupKey(sp->peer().na())]--;
                s.persistentPeers.erase(it);
                sp->disconnect();
                return {};
            }
            return fail("peer not found");
        },
        Status{});
}

Status ChainHub::DisconnectNodeByAddr(const std::string& addr) {
    return disconnectWhere([addr](const ServerPeer& sp) { return sp.addr() == addr; });
}
Status ChainHub::DisconnectNodeByID(int32_t id) {
    return disconnectWhere([id](const ServerPeer& sp) { return sp.id() == id; });
}
Status ChainHub::RemoveNodeByAddr(const std::string& addr) {
    return removeWhere([addr](const ServerPeer& sp) { return sp.addr() == addr; });
}
Status ChainHub::RemoveNodeByID(int32_t id) {
    return removeWhere([id](const ServerPeer& sp) { return sp.id() == id; });
}

// fn runs on the handler's thread and may still be running when this returns, so it has to own
// what it captures. It must not call Peers or other queries of the hub, which would wait for that
// same thread.
void ChainHub::ForAllPeers(std::function<void(const std::shared_ptr<ServerPeer>&)> fn) {
    handOver(query_, [fn = std::move(fn)](PeerState& s) {
        for (auto* peers : {&s.outboundPeers, &s.persistentPeers})
            for (auto& [id, sp] : *peers) fn(sp);
    });
}

void ChainHub::AddPeer(std::shared_ptr<ServerPeer> sp) { (void)putPeer(newPeers_, std::move(sp)); }

void ChainHub::UpdatePeerHeights(const bch::BlockHash& hash, int32_t height,
                                 const std::shared_ptr<ServerPeer>& origin) {
    handOver(peerHeightsUpdate_, [hash, height, origin](PeerState& s) {
        for (auto* peers : {&s.outboundPeers, &s.persistentPeers})
            for (auto& [id, sp] : *peers) {
                // Only a peer whose last announced block is this one learns the height; the peer
                // it came from is skipped. The announcement is cleared afterwards, so the same
                // block is not applied to that peer twice.
                if (sp == origin || sp->peer().lastAnnouncedBlock() != hash) continue;
                sp->peer().updateLastBlockHeight(height);
                sp->peer().updateLastAnnouncedBlock(std::nullopt);
            }
    });
}

// ---- Bans ----

Status ChainHub::BanPeer(const std::string& addr, banman::Reason reason) {
    // Only records the ban. A connection that is open stays open, so a caller that wants the peer
    // gone must disconnect it as well.
    log::at(LogLevel::Warning, [&] {
        return cat("Banning peer ", addr, ": duration=", durationText(std::chrono::seconds(BanDuration).count()),
                   ", reason=", banman::reasonString(reason));
    });
    auto net = banman::parseIPNet(addr);
    if (!net) return fail(cat("unable to parse IP network for peer ", addr, ": ", net.error().message()));
    return banStore_->banIPNet(*net, reason, BanDuration);
}

// An address that does not parse or a ban store that cannot be read is logged and answers false,
// so callers go on as with a peer that has no ban.
bool ChainHub::IsBanned(const std::string& addr) const {
    auto net = banman::parseIPNet(addr);
    if (!net) {
        log::at(LogLevel::Error,
              [&] { return cat("Unable to parse IP network for peer ", addr, ": ", net.error().message()); });
        return false;
    }
    auto status = banStore_->status(*net);
    if (!status) {
        log::at(LogLevel::Error,
              [&] { return cat("Unable to determine ban status for peer ", addr, ": ", status.error().message()); });
        return false;
    }
    if (int64_t left = status->expiration - nowSeconds(); status->banned && left > 0)
        log::at(LogLevel::Debug, [&] { return cat("Peer ", addr, " is banned for another ", durationText(left)); });
    return status->banned;
}

// ---- Memory-pool filter ----

void ChainHub::RequestMempoolFilter(std::vector<bch::Address> addrs) {
    // The caller returns at once, so the task takes the addresses over for itself. When the hub is
    // stopping the request is dropped.
    spawn([this, addrs = std::move(addrs)] { mempoolFilterRequest(addrs); });
}

// Asks the connected peers one after another for a filter of their memory pool. The first whose
// filter matches one of the scripts is asked for the pool's contents, and the search ends there; a
// peer without a match or an answer in time costs at most QueryTimeout.
void ChainHub::mempoolFilterRequest(const std::vector<bch::Address>& addrs) {
    std::vector<bch::Bytes> scripts;
    for (const auto& a : addrs) scripts.push_back(bch::payToAddress(a));
    for (const auto& sp : Peers()) {
        if (!sp->connected()) continue;
        // Subscribed before the request is queued, so that a quick answer cannot arrive with
        // nobody listening.
        auto sub = std::make_shared<RecvSubscription>();
        sp->subscribeRecvMsg(sub);
        sp->queueMessage(bch::MsgGetCFMempool{0});
        // The wait ends at the query time-out, when the peer is done, or
        // when the hub stops.
        std::stop_source timeUp;
        // The timer holds its own copy of timeUp, and copies share one stop state, so the callback
        // stays valid even if it fires after this round has ended. The two stop callbacks refer to
        // the local one and are destroyed before it.
        auto timer = timers_->after(QueryTimeout, [timeUp]() mutable { timeUp.request_stop(); });
        std::stop_callback onQuit(quit_.get_token(), [&] { timeUp.request_stop(); });
        std::stop_callback onPeerDone(sp->quit(), [&] { timeUp.request_stop(); });
        bool matched = false;
        while (auto m = sub->take(timeUp.get_token())) {
            auto* cf = std::get_if<bch::MsgCFilter>(&m->msg);
            // Other messages from the peer pass through the same subscription and are skipped
            // while the wait goes on. A filter that cannot be decoded ends the wait for this peer,
            // and the next one is tried.
            if (!cf) continue;
            auto filter = bch::GcsFilter::fromNBytes(bch::kBasicFilterP, bch::kBasicFilterM, cf->data);
            if (!filter) {
                log::at(LogLevel::Debug, [&] { return cat("Received invalid CFilter message from ", sp->addr()); });
                break;
            }
            // Such a filter can match by chance, so a match only leads to asking for the pool and
            // is not taken as proof that a transaction is there.
            if (filter->matchAny(bch::SipKey{}, scripts)) {
                sp->queueMessage(bch::MsgMempool{});
                matched = true;
                break;
            }
        }
        timers_->cancel(timer);
        sp->unsubscribeRecvMsgs(sub);
        sub->close();
        if (matched) return;
        if (quit_.stop_requested()) return;
    }
    log::at(LogLevel::Debug,
          [] { return std::string("Exhausted all connected peers attempting to send GetCFMempoolRequest"); });
}

Result<std::unique_ptr<Rescan>> ChainHub::NewRescan(RescanOptions options) {
    auto source = std::make_shared<RescanChainSource>(*this);
    auto rescan = std::make_unique<ChainRescan>(source, std::move(options));
    std::lock_guard lock(rescansMu_);
    std::erase_if(rescanRewinds_, [](const RescanRewind& r) { return r.source.expired(); });
    // Registers the rescan so that rewindRescans and disconnectRescans can reach it. Entries whose
    // source has gone are dropped just before, which keeps the list from growing with each rescan
    // made.
    rescanRewinds_.push_back({source, rescan->offerer()});
    return rescan;
}

void ChainHub::rewindRescans(uint32_t height) {
    updateOptions u;
    u.rewind = height;
    std::lock_guard lock(rescansMu_);
    // An entry that no longer accepts the offer is removed during the same pass.
    std::erase_if(rescanRewinds_, [&](const RescanRewind& r) { return !r.offer(u); });
}

void ChainHub::disconnectRescans(std::shared_ptr<const std::vector<blockntfns::Disconnected>> blocks) {
    updateOptions u;
    // All rescans share this one list, and it is const, so a long roll-back is not copied for each
    // of them.
    u.disconnected = std::move(blocks);
    std::lock_guard lock(rescansMu_);
    std::erase_if(rescanRewinds_, [&](const RescanRewind& r) { return !r.offer(u); });
}

// May still count a rescan that has ended, since entries are dropped only when the list is next
// walked.
size_t ChainHub::rewindableRescans() const {
    std::lock_guard lock(rescansMu_);
    return rescanRewinds_.size();
}

Result<std::optional<SpendReport>> ChainHub::GetUtxo(const RescanOptions& options) {
    if (options.WatchInputs.size() != 1) return fail("must pass exactly one OutPoint");
    const auto& input = options.WatchInputs.front();
    // The start height is unsigned from here on, so a negative one is raised to 0 first; -1 would
    // otherwise become 4294967295.
    auto req = utxoScanner_->Enqueue(input, static_cast<uint32_t>(std::max(options.StartBlock.Height, 0)));
    if (!req) return std::unexpected(req.error());
    // Blocks until the scan has its result or the caller's token asks it to stop. Without a token
    // an empty one is used, which never requests a stop.
    auto report = (*req)->Result(options.Quit.value_or(std::stop_token{}));
    if (!report)
        log::at(LogLevel::Debug, [&] {
            return cat("Error finding spends for ", bch::hashToHex(input.OutPoint.hash), ":", input.OutPoint.index,
                       ": ", report.error().message());
        });
    return report;
}

}  // namespace tlk::chainmote::neutrino
