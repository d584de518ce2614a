// An in-process peer network for tests: each FakeApiLayer has the real
// queues; link() joins nodes, and pump() plays the dispatcher, stamping the
// header of each queued outgoing record and delivering it to the linked
// nodes' incoming queues. Direct sends are delivered to the linked node with
// that id and recorded. deliverGtfRequest plays a received seed request
// with a frame sender the test chooses. ScopedApiLayer / ScopedChatService install fakes as
// the process's layer and chat for a test. Safe to use from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chat/chat_api.h"
#include "p2p/api_layer.h"

namespace tlk::test {

class FakeApiLayer final : public p2p::ApiLayer {
public:
    explicit FakeApiLayer(std::string peerId = "12D3KooWFakeLocalPeer");

    p2p::ApiQueues& Queues() override { return queues_; }
    std::string GetPeerID() const override { return peerId_; }
    Result<int> GetPeerDistance(const std::string& senderId) const override;
    // Known ids (this node's and those given a distance) decode to their text's bytes.
    Result<std::vector<uint8_t>> DecodePeerID(const std::string& text) const override;
    bool IsReady() const override;
    p2p::NetworkP2pInfo CollectInfo() override;
    Status SendLotteryProvideStateResponse(p2p::LotteryProvideStateResponse& answer, const std::string& peerId) override;
    Status SendFightLockChallengeResponse(p2p::FightLockChallengeResponse& answer, const std::string& peerId) override;
    Status SendDbSyncResponse(p2p::BoatEntry& entry, const std::string& peerId) override;
    Status SendGtfResponse(p2p::GtfSeedResponse& answer, const std::string& peerId) override;
    Status BroadcastFightLockChallenge(p2p::RawMessageBeContainer& received) override;
    void Broadcast(const p2p::RawMessage& message) override;

    // Joins two nodes both ways. Nodes must outlive their links.
    static void link(FakeApiLayer& a, FakeApiLayer& b);

    // Drains the outgoing queues once; returns how many records were sent.
    int pump();

    void setReady(bool ready);
    void setInfo(p2p::NetworkP2pInfo info);
    void setPeerDistance(const std::string& senderId, int distance);
    // Queues a seed request as if a frame from frameSender carried it.
    void deliverGtfRequest(const std::string& frameSender, p2p::GtfSeedRequest request);

    // What this node sent directly, and raw messages it passed on.
    std::vector<std::pair<std::string, p2p::LotteryProvideStateResponse>> lotteryResponses() const;
    std::vector<std::pair<std::string, p2p::FightLockChallengeResponse>> fightLockResponses() const;
    std::vector<std::pair<std::string, p2p::BoatEntry>> syncResponses() const;
    std::vector<std::pair<std::string, p2p::GtfSeedResponse>> gtfResponses() const;
    std::vector<p2p::RawMessage> forwarded() const;
    int collectInfoCalls() const;

private:
    void stamp(p2p::BaseMsg& base);
    FakeApiLayer* linkedPeer(const std::string& peerId) const;
    std::vector<FakeApiLayer*> linkedPeers() const;

    const std::string peerId_;
    p2p::ApiQueues queues_;
    mutable std::mutex mu_;
    int32_t counter_ = 0;
    bool ready_ = true;
    p2p::NetworkP2pInfo info_;
    std::map<std::string, int> distances_;
    std::vector<FakeApiLayer*> links_;
    std::vector<std::pair<std::string, p2p::LotteryProvideStateResponse>> lotteryResponses_;
    std::vector<std::pair<std::string, p2p::FightLockChallengeResponse>> fightLockResponses_;
    std::vector<std::pair<std::string, p2p::BoatEntry>> syncResponses_;
    std::vector<std::pair<std::string, p2p::GtfSeedResponse>> gtfResponses_;
    std::vector<p2p::RawMessage> forwarded_;
    int collectInfoCalls_ = 0;
};

// Chat whose incoming messages the test adds; sent messages are recorded
// with the room they went to, and come back with a "(sent)" mark so that
// callers show the service's text rather than their own.
class FakeChatService final : public chat::ChatService {
public:
    struct Sent {
        std::string user, message, room;
    };

    void receive(std::string user, std::string message, int64_t time = 0);
    std::vector<events::ChatEvent> GetIncomingChatMessagesAsEvents() override;
    std::string SendChatMessage(const std::string& userName, const std::string& message) override;
    void SetRoom(const std::string& room) override;

    std::vector<Sent> sent();
    std::string room();
    std::string filter();

private:
    std::mutex mu_;
    std::vector<events::ChatEvent> waiting_;
    std::vector<Sent> sent_;
    std::string room_;
    std::string filter_;
};

class ScopedApiLayer {
public:
    explicit ScopedApiLayer(std::shared_ptr<FakeApiLayer> layer = std::make_shared<FakeApiLayer>());
    ~ScopedApiLayer();
    ScopedApiLayer(const ScopedApiLayer&) = delete;
    ScopedApiLayer& operator=(const ScopedApiLayer&) = delete;
    FakeApiLayer& layer() const { return *layer_; }
    FakeApiLayer* operator->() const { return layer_.get(); }

private:
    std::shared_ptr<FakeApiLayer> layer_;
};

class ScopedChatService {
public:
    explicit ScopedChatService(std::shared_ptr<FakeChatService> chat = std::make_shared<FakeChatService>());
    ~ScopedChatService();
    ScopedChatService(const ScopedChatService&) = delete;
    ScopedChatService& operator=(const ScopedChatService&) = delete;
    FakeChatService& chat() const { return *chat_; }
    FakeChatService* operator->() const { return chat_.get(); }

private:
    std::shared_ptr<FakeChatService> chat_;
};

}  // namespace tlk::test
