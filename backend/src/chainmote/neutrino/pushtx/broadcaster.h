// The transaction broadcaster: announces each transaction handed to it once,
// keeps the ones the peers took, and announces those again on a timer and
// after every block until a peer answers that one is in a block. A
// transaction handed over with Keep is announced again whatever the peers
// answer, until its owner calls Forget: the owner alone can tell from its
// own scan of the blocks that it is mined or can never be. What each run
// showed of the peers for a kept transaction goes to the OnKeptAnswer
// handler.
//
// One task, the broadcast handler, owns the pending transactions and takes
// the requests one at a time. A re-announcement runs on a task of its own
// over a copy of the pending set, at most one at a time; a timer tick that
// finds one running is skipped, blocks that do get one more run once it
// ends. Start and Stop act once each and there is no restart; Broadcast may
// be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/result.h"
#include "base/timers.h"
#include "chainmote/neutrino/blockntfns/manager.h"
#include "chainmote/neutrino/pushtx/broadcast_error.h"
#include "platform/bch/transaction.h"

namespace tlk::chainmote::neutrino::pushtx {

// One announcement: its status as Broadcast's, and what it showed of the peers.
struct Announced {
    BroadcastStatus Status;
    KeptAnswer Answer = KeptAnswer::Unheard;
};

struct Config {
    // Announces one transaction to the peers; a BroadcastError when every
    // peer that asked for it rejected it.
    std::function<BroadcastStatus(const bch::Transaction&)> Broadcast;
    // Announces a kept transaction at a run; Broadcast, with no answer for
    // the handler, when empty.
    std::function<Announced(const bch::Transaction&)> AnnounceKept;
    // A block subscription without backlog.
    std::function<Result<blockntfns::Subscription>()> SubscribeBlocks;
    std::chrono::microseconds RebroadcastInterval{std::chrono::minutes(1)};
    // What the re-announcement ticker runs on; the system's timers when empty.
    std::shared_ptr<Timers> timers;
};

class Broadcaster {
public:
    explicit Broadcaster(Config cfg);
    ~Broadcaster() { Stop(); }
    Broadcaster(const Broadcaster&) = delete;
    Broadcaster& operator=(const Broadcaster&) = delete;

    // Subscribes to blocks and starts the handler; "unable to subscribe for
    // block notifications: <cause>" when the subscription fails. Later calls
    // (and a call after Stop) do nothing.
    Status Start();
    // Returns once the handler and any running re-announcement have ended.
    void Stop();
    // Waits until the handler takes the request and answers it: no error
    // (the transaction is now pending) or why it was not taken.
    // ErrBroadcasterStopped when the broadcaster stops first.
    BroadcastStatus Broadcast(const bch::Transaction& tx);
    // Announces tx again with the others at every run until Forget; it is
    // not announced by this call.
    void Keep(const bch::Transaction& tx);
    // Ends the announcing of a kept transaction; a run under way skips it.
    void Forget(const bch::Hash256& hash);
    // Starts a run now, as a tick does.
    void AnnounceNow();
    // Called on the run's task after each announcement of a kept
    // transaction, with no lock of the broadcaster held; it may call Keep,
    // Forget and AnnounceNow. Replaces the handler set before.
    using KeptAnswerHandler = std::function<void(const bch::Hash256&, KeptAnswer)>;
    void OnKeptAnswer(KeptAnswerHandler handler);

private:
    struct broadcastReq {
        bch::Transaction tx;
        bool taken = false;
        std::optional<BroadcastStatus> answer;
    };

    void broadcastHandler();
    void readBlocks(blockntfns::Subscription sub);
    // With mu_ held; hands the copy to a new re-announcement task unless one
    // is running.
    void startRebroadcast(std::unique_lock<std::mutex>& lock, std::map<bch::Hash256, bch::Transaction>& pending);
    void rebroadcast(std::vector<bch::Transaction> txs, std::set<bch::Hash256> kept);

    const Config cfg_;
    std::atomic<int32_t> started_{0};
    std::atomic<int32_t> stopped_{0};
    std::mutex lifecycleMu_;  // a Start and a Stop on two threads run one after the other

    // What the tasks hand each other, under mu. Shared with the ticker's
    // callback, which may still be finishing when the broadcaster is gone.
    struct Mailbox {
        std::mutex mu;
        std::condition_variable cv;
        bool quit = false;
        std::deque<std::shared_ptr<broadcastReq>> broadcastReqs;
        std::deque<bch::Hash256> confirmed;  // from the re-announcement task
        std::map<bch::Hash256, bch::Transaction> kept;  // Keep's, until Forget
        std::shared_ptr<const KeptAnswerHandler> keptAnswer;
        int ticks = 0;
        int blocks = 0;
        bool blockOwed = false;  // a block came during a run: one more run after it
        bool subscriptionClosed = false;
        bool rebroadcastRunning = false;  // the one token is out
    };
    const std::shared_ptr<Mailbox> box_ = std::make_shared<Mailbox>();
    std::stop_source quitSignal_;
    std::optional<blockntfns::Subscription> subscription_;
    std::unique_ptr<Ticker> ticker_;
    std::thread handler_, blockReader_;
    std::thread rebroadcaster_;  // the handler's; joined by Stop after the handler
};

}  // namespace tlk::chainmote::neutrino::pushtx
