// The filter-header task of the block manager and the rules it settles peer
// disagreements with. A block counts only once its regular filter header is
// stored: the task waits for block headers, agrees with the peers on a list of
// filter-header checkpoints (one every 1,000 blocks, compared with the
// built-in table), downloads the checkpointed stretch in batches spread over
// the peers, then follows the tip, verifying every reply against the filter
// header chain. It alone writes the filter-header store, raises the block
// manager's filter-header tip and sends the block-connected notifications.
//
// Peers that lie are found by comparing their filters with their own filter
// headers and, when that settles nothing, with the filter built from the
// block; they are banned and most are disconnected. Once the checkpointed
// pass is done, each peer met later is compared with the stored filter
// headers, so that peers met first cannot have lied for good: when the store
// proves wrong it is rolled back below the first wrong height, the rescans
// go back there, and the headers are fetched again from the others.
//
// Everything runs on the task that calls cfHandler (the query routines call
// the reply handlers on that same task), so the batch state and the reply
// maps need no lock. Maps by peer are keyed by the peer's address text.
#pragma once

#include <cstdint>
#include <optional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "chainmote/neutrino/banman/ban_store.h"
#include "chainmote/neutrino/chainsync/filter_control.h"
#include "chainmote/neutrino/headerfs/store.h"
#include "platform/bch/block.h"
#include "platform/bch/gcs.h"
#include "platform/bch/wire_messages.h"

namespace tlk::chainmote::neutrino {

class BlockManager;
class ChainHub;
class ServerPeer;

using CheckpointLists = std::map<std::string, std::vector<bch::BlockHash>>;
using HeaderReplies = std::map<std::string, bch::MsgCFHeaders>;
using FiltersByPeer = std::map<std::string, bch::GcsFilter>;

inline constexpr uint32_t kCheckpointInterval = 1000;

class FilterHeaderSync {
public:
    // Lists are compared with the network's built-in checkpoints, or with
    // the table the hub's settings give instead.
    explicit FilterHeaderSync(BlockManager& bm);

    // Runs until the block manager quits.
    void cfHandler();

    // Writes the filter headers from the store tip up to the last of
    // checkpoints. False when a store read or write stopped the batch (logged
    // at critical level); the caller retries the pass.
    bool getCheckpointedCFHeaders(const std::vector<bch::BlockHash>& checkpoints,
                                  headerfs::FilterHeaderStore& store, uint8_t fType);
    // The filter headers from the store tip up to the block tip (2,000 at
    // most) as the peers agree on them.
    Status getUncheckpointedCFHeaders(headerfs::FilterHeaderStore& store, uint8_t fType);
    // Writes a reply that continues the store tip; the new tip filter header.
    // A reply from another previous header writes nothing and gives that
    // header back.
    Result<bch::BlockHash> writeCFHeadersMsg(const bch::MsgCFHeaders& msg, headerfs::FilterHeaderStore& store);
    static bool verifyCheckpoint(const bch::BlockHash& prevCheckpoint, const bch::BlockHash& checkpoint,
                                 const bch::MsgCFHeaders& msg);
    CheckpointLists getCheckpts(const bch::BlockHash& stopHash, uint8_t fType);
    // -1 when the lists agree with each other and with the store, else the
    // first index where they do not.
    Result<int64_t> checkCFCheckptSanity(const CheckpointLists& lists, headerfs::FilterHeaderStore& store);

    // The good checkpoint list; removes the peers it drops from lists.
    Result<std::vector<bch::BlockHash>> resolveConflict(CheckpointLists& lists, headerfs::FilterHeaderStore& store,
                                                        uint8_t fType);
    // Replies from every peer with exactly the expected count of hashes.
    std::pair<HeaderReplies, uint32_t> getCFHeadersForAllPeers(uint32_t height, uint8_t fType);
    // The peers whose reply at position pos (height targetHeight) is wrong.
    Result<std::vector<std::string>> detectBadPeers(const HeaderReplies& replies, uint32_t targetHeight, uint32_t pos,
                                                    uint8_t fType);
    // The filter of the block from each of peers that sends it.
    FiltersByPeer fetchFilterFromPeers(const std::vector<std::shared_ptr<ServerPeer>>& peers, uint32_t targetHeight,
                                       const bch::BlockHash& blockHash, uint8_t fType);
    Result<std::vector<std::string>> resolveFilterMismatchFromBlock(const bch::Block& block, uint8_t fType,
                                                                    const FiltersByPeer& filters);
    // Compares the peer's checkpoint list up to the store's tip and, above
    // its last checkpoint, its filter headers up to the tip, with the store.
    // The first height where they differ is settled by the filter built from
    // that block: a lying peer is banned; a wrong store is rolled back below
    // that height, and every connected peer that serves the wrong header
    // there is banned. Nothing happens when the peer cannot be compared (it
    // does not hold our tip, or does not answer).
    void checkMetPeer(const std::shared_ptr<ServerPeer>& sp, headerfs::FilterHeaderStore& store, uint8_t fType);
    // The store holds a header at height that the block's own filter
    // contradicts: rolls it back, publishes the new tip, sends the rescans
    // back, tells the subscribers of each block removed and bans the
    // connected peers that serve the wrong header. right is the header the
    // block gives.
    void dropWrongHeaders(uint32_t height, const bch::BlockHash& right, headerfs::FilterHeaderStore& store,
                          uint8_t fType);

private:
    void banPeer(const std::string& addr, banman::Reason reason);
    void banAndDisconnect(const std::string& addr, banman::Reason reason);
    // The pause after a failed pass; false when quit came first.
    bool retryWait();
    bool quitting() const;
    // Waits while the block headers neither lead the filter headers by a
    // checkpoint interval nor are synced; false on quit.
    bool waitForBlockHeaders();
    // Waits while the filter-header tip is the block-header tip and no peer
    // was met; false on quit.
    bool waitForNewBlockHeaders();
    // The peers met since the last call that are still connected, less
    // those whose lists were agreed.
    std::vector<std::shared_ptr<ServerPeer>> takeMetPeers(const std::set<std::string>& agreed);
    // One peer's answer, if it gives one.
    std::optional<std::vector<bch::BlockHash>> peerCheckpoints(const std::shared_ptr<ServerPeer>& sp,
                                                               const bch::BlockHash& stopHash, uint8_t fType);
    std::optional<bch::MsgCFHeaders> peerHeaders(const std::shared_ptr<ServerPeer>& sp, uint32_t start,
                                                 const bch::BlockHash& stopHash, uint32_t count, uint8_t fType);
    // Rolls back the stored filter headers that filters built from their
    // blocks contradicted.
    void settleDisputes(headerfs::FilterHeaderStore& store);

    BlockManager& bm_;
    ChainHub& server_;
    const chainsync::CheckpointTable& table_;
};

}  // namespace tlk::chainmote::neutrino
