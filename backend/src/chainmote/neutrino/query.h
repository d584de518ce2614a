// How the light client asks its peers for data. Three ways: one peer at a
// time with time-outs and retries (the sync peer first), every peer at once,
// or a batch of requests spread over all peers with one request per peer in
// flight. Each hands what peers send to a checking function of the caller,
// which decides what counts as an answer and records it; the queries
// themselves return nothing.
//
// The checking function runs on the task that called the query, one message
// at a time, and must not block. A query keeps its subscriptions and signals
// only for the length of the call: every subscription is removed before it
// returns. Any thread may run a query.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "chainmote/neutrino/server_peer.h"
#include "platform/bch/wire_messages.h"

namespace tlk::chainmote::neutrino {

class ChainHub;

// Package settings of the queries.
inline constexpr std::chrono::seconds QueryTimeout{10};
inline constexpr std::chrono::seconds QueryBatchTimeout{30};
inline constexpr std::chrono::seconds QueryPeerCooldown{5};
inline constexpr uint8_t QueryNumRetries = 2;
inline constexpr std::chrono::seconds QueryPeerConnectTimeout{30};
// The wire has one message encoding, the base one.
inline constexpr uint32_t QueryEncoding = 1;
// However much a peer sends, one turn of the single-stream query lasts at most
// this many time-outs.
inline constexpr int kMaxTurnTimeouts = 10;

enum : uint8_t { noBatch = 0, forwardBatch = 1, reverseBatch = 2 };

struct queryOptions {
    std::chrono::microseconds timeout = QueryTimeout;
    uint8_t numRetries = QueryNumRetries;
    std::chrono::microseconds peerConnectTimeout = QueryPeerConnectTimeout;
    uint32_t encoding = QueryEncoding;
    // Closed (stop requested) when the query has ended.
    std::optional<std::stop_source> doneChan;
    bool persistToDisk = false;
    uint8_t optimisticBatch = noBatch;
    // Single stream: the asker gave up; the query ends as on the service's
    // quit.
    std::optional<std::stop_token> cancel;
    // Single stream: peers of a higher rank are asked after those of a lower
    // one, and peers to skip are never asked; and who is told, with the time
    // the peer was asked and the height it had announced when it was last
    // asked, when a peer's turn ended without the query being done.
    std::function<int(const ServerPeer&)> peerRank;
    std::function<bool(const ServerPeer&)> skipPeer;
    std::function<void(const std::shared_ptr<ServerPeer>&, std::chrono::system_clock::time_point, int32_t)>
        turnUnanswered;
};

// A setter applied to the defaults; later setters override earlier ones.
using QueryOption = std::function<void(queryOptions&)>;

queryOptions defaultQueryOptions();
void applyQueryOptions(queryOptions& qo, const std::vector<QueryOption>& options);

QueryOption Timeout(std::chrono::microseconds timeout);
QueryOption NumRetries(uint8_t numRetries);
QueryOption PeerConnectTimeout(std::chrono::microseconds timeout);
QueryOption Encoding(uint32_t encoding);
QueryOption DoneChan(std::stop_source doneChan);
QueryOption PersistToDisk();
QueryOption OptimisticBatch();
QueryOption OptimisticReverseBatch();
QueryOption Cancel(std::stop_token cancel);

// Single stream: true when the message counted as progress (an answer the
// query was waiting for); only progress restarts the peer's time-out.
// Requesting stop on quit ends the query.
using PeerQueryCheck =
    std::function<bool(const std::shared_ptr<ServerPeer>& sp, const bch::Message& resp, std::stop_source& quit)>;
// All peers: peerQuit stops asking that peer (its later messages are
// dropped), quit ends the whole query.
using AllPeersCheck = std::function<void(const std::shared_ptr<ServerPeer>& sp, const bch::Message& resp,
                                         std::stop_source& quit, std::stop_source& peerQuit)>;
// Batch: true when resp answers req.
using BatchCheck =
    std::function<bool(const std::shared_ptr<ServerPeer>& sp, const bch::Message& req, const bch::Message& resp)>;

// What the block manager may ask of the peers.
class QueryAccess {
public:
    virtual ~QueryAccess() = default;
    virtual void queryAllPeers(const bch::Message& queryMsg, const AllPeersCheck& check,
                               const std::vector<QueryOption>& options = {}) = 0;
};

// Asks the sync peer (or, without one, the first of the others) at once,
// then the other connected peers in turn (the least asked first, by rank;
// never one to skip; a peer whose announced height rises above the one it
// was asked at is asked again then, once per turn), each until it has been
// silent (no progress) for the time-out, its turn has lasted
// kMaxTurnTimeouts time-outs or it disconnected, each peer at most
// numRetries times (the sync peer and a peer never asked always once).
// Returns when check stops quit, the peers are used up, no peer sent
// anything within peerConnectTimeout while every connected peer has had a
// turn, the asker cancels or the service quits.
void queryChainServicePeers(ChainHub& s, const bch::Message& queryMsg, const PeerQueryCheck& check,
                            const std::vector<QueryOption>& options = {});

// Hands the requests out lowest first, one per connected peer at a time; a
// request whose peer stays silent for the time-out goes back to the pool and
// that peer pauses for QueryPeerCooldown. Returns when every request is
// answered, queryQuit is requested, or the service quits.
void queryChainServiceBatch(ChainHub& s, const std::vector<bch::Message>& queryMsgs, const BatchCheck& check,
                            std::stop_token queryQuit, const std::vector<QueryOption>& options = {});

}  // namespace tlk::chainmote::neutrino
