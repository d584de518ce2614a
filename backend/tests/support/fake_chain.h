// A chain service whose best block, sync state and peer count the test sets,
// whose headers, filters and blocks come from a served regtest chain, and
// whose sends follow a script: how many peers ask for the transaction,
// which of them reject it (reject codes and reasons, classified as the real
// client does) and the memory-pool count that follows. It records every
// transaction sent, can hold sends until released, and notes whether two
// sends ever overlapped. Safe to use from any thread while a test changes it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chainmote/neutrino/chain_service.h"
#include "platform/bch/block.h"
#include "support/regtest_chain.h"

namespace tlk::test {

// The rescan half: each rescan built records its options; the test plays
// blocks into the running one (block i reported at base height + i: one
// redeeming call per transaction that spends a watched outpoint, then the
// filtered-block call with every transaction of the block but the coinbase),
// ends it with an error, and sees the updates it took.
struct FakeRescanState {
    mutable std::mutex mu;
    std::condition_variable_any cv;
    chainmote::neutrino::RescanOptions options;
    bool started = false;
    bool ended = false;
    std::optional<std::string> endError;  // set by the test: the rescan ends with it
    std::deque<std::pair<int32_t, bch::Block>> toPlay;
    std::atomic<int> played{0};
    std::deque<chainmote::neutrino::RescanUpdate> pendingUpdates;
    uint64_t submitted = 0, taken = 0;
    std::vector<int32_t> rewinds;
    std::vector<chainmote::neutrino::InputWithScript> addedInputs;

    std::vector<int32_t> takenRewinds() const {
        std::lock_guard lock(mu);
        return rewinds;
    }
};

class FakeChainService final : public chainmote::neutrino::ChainService {
public:
    // One send's course: the peers that ask, the rejections they send (each
    // from its own peer, the first peersAsked of them the askers; the
    // others' never count) and the memory-pool count asked afterwards,
    // with as many holders when it is above 0.
    struct SendScript {
        int32_t peersAsked = 1;
        std::vector<bch::MsgReject> rejections;
        int32_t mempoolCount = 1;
    };

    explicit FakeChainService(int32_t height = 0, bool synced = true) : height_(height), synced_(synced) {}

    Result<chainmote::neutrino::BlockStamp> BestBlock() const override;
    bool IsFullySynced() const override { return synced_.load(); }
    int32_t PeerCount() const override { return peers_.load(); }
    Status Start() override;
    Status Stop() override;
    void RegisterCustomMempoolCallback(std::function<void(const bch::Transaction& tx)> callback) override;
    Result<std::unique_ptr<chainmote::neutrino::Rescan>> NewRescan(chainmote::neutrino::RescanOptions options) override;
    chainmote::neutrino::SendResult SendTransactionInSynch(const bch::Transaction& tx) override;
    chainmote::neutrino::MempoolResult WaitForTxMempoolConfirmation(const bch::Transaction& tx) override;
    void KeepAnnouncing(const bch::Transaction& tx) override;
    void StopAnnouncing(const bch::Hash256& hash) override;
    void AnnounceKeptNow() override { announceNows_.fetch_add(1); }
    Result<bch::BlockHash> GetBlockHash(int64_t height) const override;
    Result<bch::BlockHeader> GetBlockHeader(const bch::BlockHash& hash) const override;
    Result<std::optional<bch::GcsFilter>> GetCFilter(const bch::BlockHash& hash,
                                                     chainmote::neutrino::FilterFetch fetch) override;
    Result<std::shared_ptr<const bch::Block>> GetBlock(const bch::BlockHash& hash) override;

    // Serves the chain's headers, filters and blocks as they are; its tip is
    // then the best block. The test does not change it while it is served.
    void serveChain(std::shared_ptr<const RegtestChain> chain);
    // Blocks and filters handed out so far.
    int blocksServed() const { return blocksServed_.load(); }
    int filtersServed() const { return filtersServed_.load(); }

    void setHeight(int32_t height) { height_.store(height); }
    int32_t height() const { return height_.load(); }
    void setSynced(bool synced) { synced_.store(synced); }
    void setPeerCount(int32_t peers) { peers_.store(peers); }
    // What SyncReason answers (empty at first).
    void setSyncReason(std::string reason);
    std::string SyncReason() const override;
    // While set, BestBlock answers this error.
    void setBestBlockError(std::optional<std::string> error);

    // The course of the next sends, in order; once they are used up, every
    // send follows the default (one peer asks, count 1).
    void scriptSends(std::vector<SendScript> scripts);
    void setDefaultSend(SendScript script);
    // The memory-pool count asked next, without a send before it.
    void answerMempool(int32_t count);

    // While holding, a send waits after recording its transaction until
    // releaseSends().
    void holdSends();
    void releaseSends();
    // Sends waiting in a hold now.
    int heldSends() const;

    // The ids of the transactions the wallet keeps announcing, and how often
    // it asked for a run now.
    std::vector<std::string> kept() const;
    int announceNows() const { return announceNows_.load(); }
    // Every transaction handed to SendTransactionInSynch, in order.
    std::vector<bch::Transaction> sent() const;
    // The most exchanges (send or memory-pool question) ever in progress at once.
    int maxConcurrentExchanges() const { return maxActive_.load(); }
    int starts() const { return starts_.load(); }

    // Rescans built so far, oldest first.
    std::vector<std::shared_ptr<FakeRescanState>> rescans() const;
    std::shared_ptr<FakeRescanState> lastRescan() const;
    // Plays blocks into the last rescan, block i at baseHeight + i.
    void playBlocks(const std::vector<bch::Block>& blocks, int32_t baseHeight);
    // Ends the last rescan with this error.
    void endRescan(const std::string& error);
    // Hands tx to the registered memory-pool callback on the calling thread.
    void pushMempool(const bch::Transaction& tx);
    void setStopError(std::optional<std::string> error);
    int stops() const { return stops_.load(); }

private:
    std::shared_ptr<const RegtestChain> servedChain() const;

    // Counts an exchange in progress for its lifetime.
    class Exchange {
    public:
        explicit Exchange(const FakeChainService& f);
        ~Exchange();
        Exchange(const Exchange&) = delete;
        Exchange& operator=(const Exchange&) = delete;

    private:
        const FakeChainService& f_;
    };

    std::atomic<int32_t> height_;
    std::atomic<bool> synced_;
    std::atomic<int32_t> peers_{1};
    std::atomic<int> starts_{0};
    std::atomic<int> stops_{0};
    mutable std::atomic<int> active_{0};
    mutable std::atomic<int> maxActive_{0};
    mutable std::mutex mu_;
    std::condition_variable released_;
    std::optional<std::string> error_;
    std::deque<SendScript> scripts_;
    SendScript default_;
    SendScript current_;  // the script of the send in progress, for its memory-pool question
    bool holding_ = false;
    int held_ = 0;
    std::vector<bch::Transaction> sent_;
    std::map<std::string, bch::Transaction> kept_;
    std::atomic<int> announceNows_{0};
    std::function<void(const bch::Transaction&)> mempoolCallback_;
    std::vector<std::shared_ptr<FakeRescanState>> rescans_;
    std::optional<std::string> stopError_;
    std::shared_ptr<const RegtestChain> chain_;
    std::atomic<int> blocksServed_{0};
    std::atomic<int> filtersServed_{0};
    std::string syncReason_;  // under mu_
};

// While it lives, the wallets made build a FakeChainService with this best
// height and sync state instead of the shipped light client.
class ScopedFakeChainFactory {
public:
    explicit ScopedFakeChainFactory(int32_t height = 681400, bool synced = true);
    ~ScopedFakeChainFactory();
    ScopedFakeChainFactory(const ScopedFakeChainFactory&) = delete;
    ScopedFakeChainFactory& operator=(const ScopedFakeChainFactory&) = delete;
};

}  // namespace tlk::test
