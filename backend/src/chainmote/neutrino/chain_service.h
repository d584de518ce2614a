// What the wallet and the game ask of the light chain client: the best block
// (the game's clock), the sync state, the peer count, start and stop, the
// memory-pool callback, the one long-running rescan, and the two exchanges by
// which the wallet sends its own transactions.
//
// The client implements this interface and NewChainService builds it; the
// game reaches it through the current wallet (chainmote::Wallet::ChService).
// Implementations must be safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "chainmote/neutrino/pushtx/broadcast_error.h"
#include "platform/bch/address.h"
#include "platform/bch/block.h"
#include "platform/bch/block_header.h"
#include "platform/bch/chain_params.h"
#include "platform/bch/gcs.h"
#include "platform/bch/transaction.h"

namespace tlk::kvdb {
class Db;
}

namespace tlk::chainmote::neutrino {

// A block's place in the chain.
struct BlockStamp {
    int32_t Height = 0;
    std::string Hash;       // block hash, hexadecimal as block explorers show it
    int64_t Timestamp = 0;  // block time, Unix seconds
};

// Where a transaction reported by the rescan was found.
struct BlockDetails {
    int32_t Height = 0;
    bch::BlockHash Hash{};
    int32_t Index = 0;  // the transaction's place in the block
    int64_t Time = 0;   // block time, Unix seconds
};

// An output to watch for spends, with the script it locks.
struct InputWithScript {
    bch::OutPoint OutPoint;
    bch::Bytes PkScript;
};

struct RescanHandlers {
    // Every block scanned: its height, header, and the transactions that
    // spend a watched input or pay a watched address.
    std::function<void(int32_t height, const bch::BlockHeader& header, const std::vector<bch::Transaction>& relevant)>
        OnFilteredBlockConnected;
    std::function<void(const bch::BlockHash& hash, int32_t height, int64_t time)> OnBlockConnected;
    // A block left the scanned chain (a reorganisation or a rewind).
    std::function<void(int32_t height, const bch::BlockHeader& header)> OnFilteredBlockDisconnected;
    std::function<void(const bch::BlockHash& hash, int32_t height, int64_t time)> OnBlockDisconnected;
    // A transaction that spends a watched input, and one that pays a
    // watched address.
    std::function<void(const bch::Transaction& tx, const BlockDetails* block)> OnRedeemingTx;
    std::function<void(const bch::Transaction& tx, const BlockDetails* block)> OnRecvTx;
};

// What the rescan watches and where it starts. It needs a quit signal or an
// end block; it then follows the chain until the signal or the client stops.
struct RescanOptions {
    std::vector<bch::Address> WatchAddrs;
    std::vector<InputWithScript> WatchInputs;
    BlockStamp StartBlock;  // found by hash when the client knows it, else by height
    std::optional<std::stop_token> Quit;
    std::optional<BlockStamp> EndBlock;
    RescanHandlers NotificationHandlers;
    // Each transaction that spends a watched input, with that input.
    std::function<void(const bch::Transaction& tx, const bch::OutPoint& spent, const BlockDetails* block)>
        OnCustomRedeemingTx;
};

// A change to a running rescan: a rewind to a height, or more inputs to watch.
struct RescanUpdate {
    std::optional<int32_t> Rewind;  // 0 rewinds nothing
    std::vector<InputWithScript> AddedInputs;
    bool DisableDisconnectedNtfns = false;  // rewind without the disconnect handlers
};

class Rescan {
public:
    virtual ~Rescan() = default;

    // Runs the rescan on the client's tasks; the future holds its end error
    // once it ends ("Rescan already started" for a second call).
    virtual std::future<Status> Start() = 0;
    // Waits until the running rescan has taken the update; "Rescan is already
    // done and cannot be updated." after its end, an error when the deadline
    // passes or stop is requested first.
    virtual Status Update(const RescanUpdate& update, std::chrono::steady_clock::time_point deadline,
                          std::stop_token stop = {}) = 0;
    // Returns once the rescan has ended and its task is joined: whoever
    // started it calls this, so no finished task waits on the owner's
    // destruction to be joined.
    virtual void WaitForShutdown() = 0;
};

// What the peers that asked for a transaction in one announcement made of
// it. Only they count: a reject from a peer that never asked, or a second
// one from a peer that did, shows nothing of where the transaction went.
enum class SendVerdict : uint8_t {
    NoneAsked,  // no peer asked for it
    Held,       // a peer asked and sent no reject, or answered that it already has it
    Refused,    // every peer that asked rejected it for another cause
};

// What an announce-and-serve send learned within its window.
struct SendResult {
    // Empty when the transaction counts as sent. Otherwise either the one
    // error "No peers replied to inv message for transaction:<id>", or,
    // when refused, one error per rejection of the peers that asked.
    std::vector<Error> Errors;
    SendVerdict Verdict = SendVerdict::NoneAsked;
    int32_t PeersAsked = 0;      // peers that asked for the transaction
    int32_t PeersAnnounced = 0;  // peers the announcement went to
    // The distinct rejections of the peers that asked.
    std::vector<pushtx::BroadcastError> Rejections;
};

// The peers' answers to "do you hold this transaction now?".
struct MempoolResult {
    int32_t Count = 0;           // peers that sent it minus peers that had not
    int32_t Holders = 0;         // peers that sent it
    std::optional<tlk::Error> Err;  // kErrTxNotConfirmed unless Count > 0
};

// The light client's shared errors.
inline constexpr const char* ErrShuttingDown = "neutrino shutting down";
inline constexpr const char* ErrGetUtxoCancelled = "get utxo request cancelled";
inline constexpr const char* ErrRescanExit = "rescan exited";

inline constexpr const char* kErrNoPeersReplied = "No peers replied to inv message for transaction:";
inline constexpr const char* kErrTxNotConfirmed =
    "Transaction not confirmed. This means that inputs are already spent. Bid or listing already closed, or "
    "canceled by the owner.";

// The sync reason while the client has looked for peers for a while and
// reached none.
inline constexpr std::string_view kNoChainPeersReason = "no chain peers reachable";
// The sync reason, at once, while every configured peer is banned.
inline constexpr std::string_view kAllChainPeersBannedReason = "every configured chain peer is banned";
// Whether a sync reason says that no chain peer can be reached: the one
// state the world clock's toast and the player's window both follow.
constexpr bool IsChainUnreachableReason(std::string_view reason) {
    return reason == kNoChainPeersReason || reason == kAllChainPeersBannedReason;
}

enum class FilterFetch : uint8_t { Single, ForwardBatch };

// The heights of the block-header tip and the filter-header tip.
struct ChainTips {
    int32_t Headers = -1;
    int32_t FilterHeaders = -1;
};

class ChainService {
public:
    virtual ~ChainService() = default;

    // The lower of the block-header tip and the filter-header tip; an error
    // when either tip or the header at the lower height cannot be read.
    virtual Result<BlockStamp> BestBlock() const = 0;

    // The block manager's view: both tips at the same height and the headers
    // synced; false when a tip cannot be read.
    virtual bool IsFullySynced() const = 0;

    // Connected peers; 0 once the client has stopped.
    virtual int32_t PeerCount() const = 0;

    // Each tip's height, -1 when it cannot be read. A client that keeps no
    // separate tips answers its best block for both.
    virtual ChainTips Tips() const {
        auto best = BestBlock();
        return best ? ChainTips{best->Height, best->Height} : ChainTips{};
    }

    // What the client waits for, as a player may read it:
    // kNoChainPeersReason, kAllChainPeersBannedReason, "waiting for the
    // filter of block N", or empty when nothing holds it up.
    virtual std::string SyncReason() const { return {}; }

    virtual Status Start() = 0;
    // Stops the peers and services; a running rescan then ends.
    virtual Status Stop() = 0;

    // Called with every transaction the client's memory pool takes in, on the
    // client's task; it must not call back into the pool.
    virtual void RegisterCustomMempoolCallback(std::function<void(const bch::Transaction& tx)> callback) = 0;

    virtual Result<std::unique_ptr<Rescan>> NewRescan(RescanOptions options) = 0;

    // Announces tx to every connected peer and serves it to those that ask
    // (a 1.5 s window per peer).
    virtual SendResult SendTransactionInSynch(const bch::Transaction& tx) = 0;
    // Asks every peer whether tx is now in its memory pool (1.5 s per peer).
    virtual MempoolResult WaitForTxMempoolConfirmation(const bch::Transaction& tx) = 0;
    // Announces tx again every minute, after every block and on
    // AnnounceKeptNow, parents before children, whatever the peers answer,
    // until StopAnnouncing: the wallet keeps its own transactions so until
    // its scan sees them in a block or gives them up.
    virtual void KeepAnnouncing(const bch::Transaction& tx) = 0;
    virtual void StopAnnouncing(const bch::Hash256& hash) = 0;
    virtual void AnnounceKeptNow() = 0;
    // Called after each of those announcements with what it showed of the
    // peers, on the announcing task; see pushtx::Broadcaster::OnKeptAnswer.
    virtual void OnKeptAnswer(std::function<void(const bch::Hash256&, pushtx::KeptAnswer)> /*handler*/) {}

    // The best chain's block at a height, and a stored header by its hash.
    virtual Result<bch::BlockHash> GetBlockHash(int64_t height) const = 0;
    virtual Result<bch::BlockHeader> GetBlockHeader(const bch::BlockHash& hash) const = 0;
    // A block's regular compact filter, checked against its stored filter
    // header; none when no peer brought it. A forward batch fetches the
    // filters of the blocks after it in the same request, for a caller that
    // walks the chain forwards.
    virtual Result<std::optional<bch::GcsFilter>> GetCFilter(const bch::BlockHash& hash, FilterFetch fetch) = 0;
    // A block, believed only when its header is the stored one and its
    // transactions hash to that header's merkle root.
    virtual Result<std::shared_ptr<const bch::Block>> GetBlock(const bch::BlockHash& hash) = 0;
};

struct ChainServiceConfig {
    std::string DataDir;
    kvdb::Db* Database = nullptr;  // the wallet database; the client keeps its buckets there
    const bch::ChainParams* ChainParams = nullptr;
    // When given, the only peers ("host" or "host:port"); the wallet gives none.
    std::vector<std::string> ConnectPeers;
};

Result<std::unique_ptr<ChainService>> NewChainService(const ChainServiceConfig& config);

}  // namespace tlk::chainmote::neutrino
