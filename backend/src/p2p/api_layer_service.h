// The api layer of the peer network: typed messages in and out of the
// queues, the dispatcher that sends what the game queues, and Process, which
// decides for every received message whether it is queued and forwarded.
//
// A received broadcast is handled only when its origin signature holds and
// every message's header names the peer its frame came from, so no node can
// speak under another's name. Direct-only types must come directly. A body
// that does not decode is dropped whole. Queues that nobody reads drop what
// does not fit; the others wait for room at most queueWait, so a slow reader
// never stalls the network's stream handlers for long.
//
// Layers are objects (tests run several in one process). Start starts the
// session and network layers over the port handed in, starts the dispatcher
// and installs this layer (setApiLayer) and a chat service over it
// (chat::setChatService); ShutDown takes them out again. Senders called before
// Start answer an error. Every operation may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "p2p/api_layer.h"
#include "p2p/msg/origin_signature.h"
#include "p2p/network_port.h"
#include "p2p/session_layer.h"

namespace tlk::p2p {

struct ApiLayerOptions {
    std::shared_ptr<const Clock> clock = systemClock();
    // How long Process waits for room in a queue that has a reader.
    std::chrono::milliseconds queueWait{1000};
    // The dispatcher's pause when no out queue holds a message.
    std::chrono::milliseconds idleSleep{1000};
    // Forced routing-table refresh period.
    std::chrono::seconds refreshEvery{1800};
};

class apiLayerService final : public ApiLayer,
                              public UpperLayerCallbackInterface,
                              public std::enable_shared_from_this<apiLayerService> {
public:
    // Made with make_shared (Start installs a shared pointer to it); the port
    // must outlive the layer.
    explicit apiLayerService(NetworkPort& network, ApiLayerOptions options = {});
    ~apiLayerService() override;

    Status Start(const ServerConfiguration& config);
    void ShutDown();

    bool Process(RawMessage& message) override;

    ApiQueues& Queues() override { return queues_; }
    std::string GetPeerID() const override;
    bool IsSenderThisNode(const std::vector<uint8_t>& peerId) const override;
    Result<int> GetPeerDistance(const std::string& senderId) const override;
    Result<std::vector<uint8_t>> DecodePeerID(const std::string& text) const override;
    bool IsReady() const override;
    NetworkP2pInfo CollectInfo() override;

    Status SendLotteryProvideStateResponse(LotteryProvideStateResponse& answer, const std::string& peerId) override;
    Status SendFightLockChallengeResponse(FightLockChallengeResponse& answer, const std::string& peerId) override;
    Status SendDbSyncResponse(BoatEntry& entry, const std::string& peerId) override;
    Status SendGtfResponse(GtfSeedResponse& answer, const std::string& peerId) override;
    Status SendLotteryWinInfo(LotteryWinInfo& info, const std::string& peerId) override;
    Status SendInternalMessage(Chat& line) override;
    Status BroadcastGtfSeedRequest(GtfSeedRequest& request) override;
    Status BroadcastFightLockChallenge(RawMessageBeContainer& received) override;
    void Broadcast(const RawMessage& message) override;

    // The dispatcher's senders.
    Status sendChatMessage(Chat line);
    Status sendLotteryProvideStateRequest(LotteryProvideStateRequest request);
    Status sendBoatOnRouteRequest(BoatEntry entry);
    Status sendFightLockChallenge(FightLockChallenge challenge);
    Status sendDbSyncRequest(DbSyncRequest request);

private:
    enum class Route { Broadcast, SendToAll, Direct };
    template <class T>
    Status send(T& record, Route route, const std::string& target = {});
    Status sendChat(Chat& line, Route route);
    void stamp(BaseMsg& base);
    template <class T>
    bool decodeFrom(RawMessage& message, std::size_t bodyEnd, const std::string& sender, const char* parseText,
                    T& out);
    template <class T>
    void queue(BoundedQueue<T>& q, T value, const char* what);
    bool dispatchOne();
    void processMsgChannels(std::stop_token stop, std::chrono::system_clock::time_point since);

    NetworkPort& network_;
    const ApiLayerOptions options_;
    SessionLayer session_;
    ApiQueues queues_;
    msg::OriginVerifier verifier_;
    std::atomic<bool> initialized_{false};
    std::atomic<int32_t> ttlCounter_{0};
    std::mutex startMu_;
    std::jthread dispatcher_;

    std::mutex infoMu_;
    std::shared_ptr<const NetworkP2pInfo> cachedNetworkInfo_;
    int64_t lastReloadTime_ = 0;
};

}  // namespace tlk::p2p
