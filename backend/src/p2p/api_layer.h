// What the game asks of the players' peer network: its typed message queues,
// this node's identity, readiness, a status summary, and the direct sends and
// broadcasts that answer other peers.
//
// The peer network implements ApiLayer and installs it with setApiLayer at
// start-up; until then CurrentApiLayer() is null. The records here are the
// game's view of the wire messages (fields the game touches). Every operation
// may be called from any thread; the queues take many producers and consumers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bounded_queue.h"
#include "base/result.h"
#include "p2p/raw_message.h"

namespace tlk::p2p {

// Queue size between the peer network and the game.
inline constexpr std::size_t kApiQueueCapacity = 1'000;

// A chat line's text and its sender's name, in bytes: longer ones are cut at
// a character boundary, as they are sent and as they arrive.
inline constexpr std::size_t kMaxChatText = 4096;
inline constexpr std::size_t kMaxChatName = 256;

// Common header; the network writes both fields into every record it sends.
struct BaseMsg {
    int32_t Ttl = 0;       // the sender's running message counter
    std::string SenderId;  // the sender's peer id, base58 (Bitcoin alphabet)
};

struct VehicleWeapon {
    int32_t Level = 0;
    int32_t Ammo = 0;
};

struct FishingBoatInventory {
    std::string Code;
    int32_t Quantity = 0;
    int32_t Tier = 0;
};

// One boat on one journey as the peers exchange it.
struct BoatEntry {
    BaseMsg Base;
    std::string TransactionHash;
    std::string PrevTransactionHash;
    std::string OtherVehicleTransactionHash;
    std::string VehicleCode;
    std::string PlayerProfession;
    int32_t HealthPoints = 0;
    int32_t CrewCount = 0;
    std::vector<VehicleWeapon> Weapons;
    std::vector<FishingBoatInventory> Inventory;
    bool HasShipRadar = false;
    int32_t Level = 0;
    std::string RouteStartPoint;
    std::string RouteDestinationPoint;
    int32_t RouteStartBlock = 0;
    int32_t RouteEndBlock = 0;
    int32_t MaxInventory = 0;
    int32_t LockCount = 0;
    std::string LockHash;
    int32_t EntryType = 0;  // 37: queued locally, never forwarded
    std::string VehicleName;
    std::string PlayerName;
    bool IsWinner = false;
    std::string FightLog;
    int32_t VehicleSpeedFactor = 0;
};

struct FightLockChallenge {
    BaseMsg Base;
    std::string TransactionHash;
    std::string ChallengedTransactionHash;
    int32_t LockCount = 0;
};

struct FightLockChallengeResponse {
    BaseMsg Base;
    std::string TransactionHash;
    int32_t Response = 0;
};

struct DbSyncRequest {
    BaseMsg Base;
    int64_t RqTime = 0;  // Unix seconds at sending
};

struct LotteryProvideStateRequest {
    BaseMsg Base;
    int64_t RqTime = 0;
};

// A peer asks for this player's seed facts; only Base.SenderId is read.
struct GtfSeedRequest {
    BaseMsg Base;
    int64_t RqTime = 0;
};

struct GtfSeedResponse {
    BaseMsg Base;
    int64_t NumberOfBoatsOnRoute = 0;
    std::string PubBchAddress;
    int64_t CurrentTier = 0;
};

struct LotteryProvideStateResponse {
    BaseMsg Base;
    std::string PubBchAddress;
    int64_t AccountBalance = 0;  // satoshis
};

// One chat line; Filter is the sender's room in the case the sender set it.
struct Chat {
    BaseMsg Base;
    std::string Filter;
    std::string Username;
    std::string Message;
};

struct LotteryWinInfo {
    BaseMsg Base;
    int64_t Amount = 0;
    std::string Type;
};

struct RawMessageBeContainer {
    RawMessage WireMessage;
    FightLockChallenge FightLockMsg;
};

struct RawMessageDbSyncContainer {
    RawMessage WireMessage;
    DbSyncRequest SyncRequest;
};

// A seed request with the frame it came in; the frame's SenderId is the
// peer the network authenticated.
struct RawMessageGtfRequestContainer {
    RawMessage WireMessage;
    GtfSeedRequest Request;
};

// Status summary; JSON keys in this order.
struct NetworkP2pInfo {
    std::string status;  // "OFFLINE" or "READY"
    int32_t noOfConnectedPeers = 0;
    std::string hostID;
    std::vector<std::string> listenAddresses;
};

nlohmann::ordered_json toJson(const NetworkP2pInfo& info);

// The typed queues. Outgoing ones are drained by the network's dispatcher,
// which stamps the header of its copy and broadcasts it; incoming ones are
// filled from received messages, never with this node's own. Nobody reads
// LotteryStateResponseIn, LotteryWinIn and GtfResponseIn; the network drops
// what does not fit there.
struct ApiQueues {
    BoundedQueue<Chat> EventChatInChannel{kApiQueueCapacity};
    BoundedQueue<Chat> EventChatOutChannel{kApiQueueCapacity};
    BoundedQueue<LotteryProvideStateRequest> LotteryStateRequestOutChannel{kApiQueueCapacity};
    BoundedQueue<LotteryProvideStateResponse> LotteryStateResponseInChannel{kApiQueueCapacity};
    BoundedQueue<LotteryProvideStateResponse> LotteryStateResponseOutChannel{kApiQueueCapacity};
    BoundedQueue<LotteryWinInfo> LotteryWinInChannel{kApiQueueCapacity};
    BoundedQueue<GtfSeedResponse> GtfResponseInChannel{kApiQueueCapacity};

    BoundedQueue<BoatEntry> BoatOnRouteOutChannel{kApiQueueCapacity};
    BoundedQueue<FightLockChallenge> FightLockChallengeOutChannel{kApiQueueCapacity};
    BoundedQueue<DbSyncRequest> DbSyncRequestOutChannel{kApiQueueCapacity};

    BoundedQueue<BoatEntry> BoatOnRouteInChannel{kApiQueueCapacity};
    BoundedQueue<RawMessageBeContainer> FightLockChallengeInChannel{kApiQueueCapacity};
    BoundedQueue<FightLockChallengeResponse> FightLockChallengeResponseInChannel{kApiQueueCapacity};
    BoundedQueue<RawMessageDbSyncContainer> DbSyncRequestInChannel{kApiQueueCapacity};
    BoundedQueue<LotteryProvideStateRequest> LotteryStateRequestInChannel{kApiQueueCapacity};
    BoundedQueue<RawMessageGtfRequestContainer> GtfRequestInChannel{kApiQueueCapacity};
};

class ApiLayer {
public:
    virtual ~ApiLayer() = default;

    virtual ApiQueues& Queues() = 0;

    // This node's peer id, base58.
    virtual std::string GetPeerID() const = 0;
    std::string GetThisNodeID() const { return GetPeerID(); }
    // Whether the peer id bytes are this node's.
    virtual bool IsSenderThisNode(const std::vector<uint8_t>& peerId) const = 0;

    // Leading bits shared by SHA-256 of the sender's id and this node's
    // routing-table id (256 for this node); -1 and the error for an undecodable id.
    virtual Result<int> GetPeerDistance(const std::string& senderId) const = 0;

    // The peer id bytes of a text-form id, as a frame's SenderId carries
    // them; the decoder's error for a text that is no peer id.
    virtual Result<std::vector<uint8_t>> DecodePeerID(const std::string& text) const = 0;

    // Initialised and more than 2 peers known.
    virtual bool IsReady() const = 0;

    // A summary at most 5 seconds old.
    virtual NetworkP2pInfo CollectInfo() = 0;

    // Direct answers; each overwrites the header of the record passed in with
    // this node's id and counter.
    virtual Status SendLotteryProvideStateResponse(LotteryProvideStateResponse& answer, const std::string& peerId) = 0;
    virtual Status SendFightLockChallengeResponse(FightLockChallengeResponse& answer, const std::string& peerId) = 0;
    virtual Status SendDbSyncResponse(BoatEntry& entry, const std::string& peerId) = 0;
    virtual Status SendGtfResponse(GtfSeedResponse& answer, const std::string& peerId) = 0;
    virtual Status SendLotteryWinInfo(LotteryWinInfo& info, const std::string& peerId) = 0;

    // A chat line flooded to every known peer.
    virtual Status SendInternalMessage(Chat& line) = 0;
    // A seed request flooded to every known peer, RqTime set to now.
    virtual Status BroadcastGtfSeedRequest(GtfSeedRequest& request) = 0;

    // Passes a received challenge on under this node's name.
    virtual Status BroadcastFightLockChallenge(RawMessageBeContainer& received) = 0;

    // Passes a received message on to the height-limited broadcast set, never
    // back to its sender.
    virtual void Broadcast(const RawMessage& message) = 0;
};

// The process's api layer, or null before the network started.
std::shared_ptr<ApiLayer> CurrentApiLayer();
void setApiLayer(std::shared_ptr<ApiLayer> layer);

// The network package's summary; an offline summary while no layer is installed.
NetworkP2pInfo CollectInfo();

}  // namespace tlk::p2p
