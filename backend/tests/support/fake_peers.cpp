/*
 * Joins nodes in memory through their queues. Records a node queues for sending cross to its
 * linked nodes when the test calls pump(), fight lock and sync answers cross as soon as they are
 * sent, and lottery and GTF answers are only recorded. Each node's mutex guards its records, links
 * and counter, and is released before anything is put on a peer's queue, so nodes sending to each
 * other never hold one lock while waiting for another. The chat fake works alone, and the scoped
 * classes install a fake on construction and clear it on destruction.
 */
#include "support/fake_peers.h"

#include <algorithm>
#include <cctype>

namespace tlk::test {

FakeApiLayer::FakeApiLayer(std::string peerId) : peerId_(std::move(peerId)) {
    info_.status = "READY";
    info_.noOfConnectedPeers = 3;
    info_.hostID = peerId_;
    info_.listenAddresses = {"/ip4/127.0.0.1/tcp/0"};
}

Result<int> FakeApiLayer::GetPeerDistance(const std::string& senderId) const {
    std::lock_guard lock(mu_);
    // The node's own id is answered before the table is read, so a distance set for it has no
    // effect.
    if (senderId == peerId_) return 256;
    auto it = distances_.find(senderId);
    if (it == distances_.end()) return fail("failed to parse peer ID: " + senderId);
    return it->second;
}

Result<std::vector<uint8_t>> FakeApiLayer::DecodePeerID(const std::string& text) const {
    std::lock_guard lock(mu_);
    if (text != peerId_ && !distances_.contains(text)) return fail("failed to parse peer ID: " + text);
    return std::vector<uint8_t>(text.begin(), text.end());
}

bool FakeApiLayer::IsReady() const {
    std::lock_guard lock(mu_);
    return ready_;
}

p2p::NetworkP2pInfo FakeApiLayer::CollectInfo() {
    std::lock_guard lock(mu_);
    ++collectInfoCalls_;
    return info_;
}

// Takes the mutex itself, so callers must not hold it. One counter serves all kinds of record: a
// boat entry stamped 1 may be followed by a challenge stamped 2.
void FakeApiLayer::stamp(p2p::BaseMsg& base) {
    std::lock_guard lock(mu_);
    base.SenderId = peerId_;
    base.Ttl = ++counter_;
}

// Gives null for an id that is not linked. The peer's id is const, so it can be read without the
// peer's lock.
FakeApiLayer* FakeApiLayer::linkedPeer(const std::string& peerId) const {
    std::lock_guard lock(mu_);
    for (auto* peer : links_)
        if (peer->peerId_ == peerId) return peer;
    return nullptr;
}

std::vector<FakeApiLayer*> FakeApiLayer::linkedPeers() const {
    std::lock_guard lock(mu_);
    // A copy, so that callers can walk the links and fill queues without holding the lock.
    return links_;
}

Status FakeApiLayer::SendLotteryProvideStateResponse(p2p::LotteryProvideStateResponse& answer,
                                                     const std::string& peerId) {
    // Stamped before the lock is taken, since stamp() locks too. The caller's answer is changed in
    // place, and the recorded copy carries the same header.
    stamp(answer.Base);
    std::lock_guard lock(mu_);
    lotteryResponses_.emplace_back(peerId, answer);
    return {};
}

Status FakeApiLayer::SendFightLockChallengeResponse(p2p::FightLockChallengeResponse& answer,
                                                    const std::string& peerId) {
    stamp(answer.Base);
    {
        // The block ends before linkedPeer(), which takes the same mutex.
        std::lock_guard lock(mu_);
        fightLockResponses_.emplace_back(peerId, answer);
    }
    // An answer to an id that is not linked is still recorded and still reported as success.
    if (auto* peer = linkedPeer(peerId)) peer->queues_.FightLockChallengeResponseInChannel.put(answer);
    return {};
}

Status FakeApiLayer::SendDbSyncResponse(p2p::BoatEntry& entry, const std::string& peerId) {
    stamp(entry.Base);
    {
        std::lock_guard lock(mu_);
        syncResponses_.emplace_back(peerId, entry);
    }
    // Sync answers arrive in the same queue that pump() fills with broadcast entries, so the
    // receiver reads both from one place.
    if (auto* peer = linkedPeer(peerId)) peer->queues_.BoatOnRouteInChannel.put(entry);
    return {};
}

Status FakeApiLayer::SendGtfResponse(p2p::GtfSeedResponse& answer, const std::string& peerId) {
    stamp(answer.Base);
    std::lock_guard lock(mu_);
    gtfResponses_.emplace_back(peerId, answer);
    return {};
}

// The request is not stamped, so its own header may name a different sender from the frame's,
// which lets a test set the two against each other.
void FakeApiLayer::deliverGtfRequest(const std::string& frameSender, p2p::GtfSeedRequest request) {
    p2p::RawMessage frame;
    frame.MessageType = 9;
    frame.SenderId.assign(frameSender.begin(), frameSender.end());
    queues_.GtfRequestInChannel.put({std::move(frame), std::move(request)});
}

Status FakeApiLayer::BroadcastFightLockChallenge(p2p::RawMessageBeContainer& received) {
    // Works on a copy because stamping replaces the sender, and the loop below still needs the one
    // received.
    p2p::RawMessageBeContainer onward = received;
    stamp(onward.FightLockMsg.Base);
    onward.WireMessage.IsNew = false;
    {
        std::lock_guard lock(mu_);
        forwarded_.push_back(onward.WireMessage);
    }
    // Skips only the node the challenge last came from. With A linked to B and B to C, A's
    // challenge goes from B to C and not back to A; if C is also linked to A, C's own forward
    // would reach A, as C received it stamped by B.
    for (auto* peer : linkedPeers())
        if (peer->peerId_ != received.FightLockMsg.Base.SenderId) peer->queues_.FightLockChallengeInChannel.put(onward);
    return {};
}

void FakeApiLayer::Broadcast(const p2p::RawMessage& message) {
    // Recorded only; linked nodes receive nothing from this call.
    std::lock_guard lock(mu_);
    forwarded_.push_back(message);
}

// The two locks are taken one after the other, never together, so linking the same nodes in
// opposite order on two threads cannot deadlock. Linking a pair twice makes pump() deliver twice.
void FakeApiLayer::link(FakeApiLayer& a, FakeApiLayer& b) {
    {
        std::lock_guard lock(a.mu_);
        a.links_.push_back(&b);
    }
    std::lock_guard lock(b.mu_);
    b.links_.push_back(&a);
}

// Empties one queue after another, so order holds within a kind of record but not between kinds.
// The count is of records, not deliveries: two entries sent to three peers count 2, and with no
// links they are still taken and counted. Anything a receiver queues in reply needs a pump() of
// that receiver.
int FakeApiLayer::pump() {
    int sent = 0;
    auto peers = linkedPeers();
    // Copies the sender from the header, so the record has to be stamped first or the frame would
    // carry the old sender.
    auto raw = [&](const p2p::BaseMsg& base) {
        p2p::RawMessage m;
        m.SenderId.assign(base.SenderId.begin(), base.SenderId.end());
        m.IsBroadcast = true;
        return m;
    };
    while (auto entry = queues_.BoatOnRouteOutChannel.tryTake()) {
        // Stamped once, ahead of the loop, so every peer sees the same counter value.
        stamp(entry->Base);
        for (auto* peer : peers) peer->queues_.BoatOnRouteInChannel.put(*entry);
        ++sent;
    }
    while (auto challenge = queues_.FightLockChallengeOutChannel.tryTake()) {
        stamp(challenge->Base);
        for (auto* peer : peers) peer->queues_.FightLockChallengeInChannel.put({raw(challenge->Base), *challenge});
        ++sent;
    }
    while (auto request = queues_.DbSyncRequestOutChannel.tryTake()) {
        stamp(request->Base);
        for (auto* peer : peers) peer->queues_.DbSyncRequestInChannel.put({raw(request->Base), *request});
        ++sent;
    }
    return sent;
}

void FakeApiLayer::setReady(bool ready) {
    std::lock_guard lock(mu_);
    ready_ = ready;
}

void FakeApiLayer::setInfo(p2p::NetworkP2pInfo info) {
    std::lock_guard lock(mu_);
    info_ = std::move(info);
}

void FakeApiLayer::setPeerDistance(const std::string& senderId, int distance) {
    std::lock_guard lock(mu_);
    distances_[senderId] = distance;
}

std::vector<std::pair<std::string, p2p::LotteryProvideStateResponse>> FakeApiLayer::lotteryResponses() const {
    std::lock_guard lock(mu_);
    return lotteryResponses_;
}

std::vector<std::pair<std::string, p2p::FightLockChallengeResponse>> FakeApiLayer::fightLockResponses() const {
    std::lock_guard lock(mu_);
    return fightLockResponses_;
}

std::vector<std::pair<std::string, p2p::BoatEntry>> FakeApiLayer::syncResponses() const {
    std::lock_guard lock(mu_);
    return syncResponses_;
}

std::vector<std::pair<std::string, p2p::GtfSeedResponse>> FakeApiLayer::gtfResponses() const {
    std::lock_guard lock(mu_);
    return gtfResponses_;
}

std::vector<p2p::RawMessage> FakeApiLayer::forwarded() const {
    std::lock_guard lock(mu_);
    return forwarded_;
}

int FakeApiLayer::collectInfoCalls() const {
    std::lock_guard lock(mu_);
    return collectInfoCalls_;
}

void FakeChatService::receive(std::string user, std::string message, int64_t time) {
    std::lock_guard lock(mu_);
    events::ChatEvent e;
    e.EventName = "CHAT";
    e.EventTime = time;
    e.Username = std::move(user);
    e.Message = std::move(message);
    waiting_.push_back(std::move(e));
}

std::vector<events::ChatEvent> FakeChatService::GetIncomingChatMessagesAsEvents() {
    std::lock_guard lock(mu_);
    // Taking and emptying happen under one lock, so each event is handed out once, in the order
    // received.
    return std::exchange(waiting_, {});
}

std::string FakeChatService::SendChatMessage(const std::string& userName, const std::string& message) {
    std::lock_guard lock(mu_);
    // Keeps the room as it is now; a later SetRoom does not alter earlier records.
    sent_.push_back({userName, message, room_});
    return message + " (sent)";
}

void FakeChatService::SetRoom(const std::string& room) {
    std::lock_guard lock(mu_);
    room_ = room;
    filter_ = room;
    // Room "Lobby" gives the filter "lobby". The unsigned char matters because std::tolower is
    // undefined for negative values other than EOF.
    std::transform(filter_.begin(), filter_.end(), filter_.begin(), [](unsigned char c) { return std::tolower(c); });
}

std::vector<FakeChatService::Sent> FakeChatService::sent() {
    std::lock_guard lock(mu_);
    return sent_;
}

std::string FakeChatService::room() {
    std::lock_guard lock(mu_);
    return room_;
}

std::string FakeChatService::filter() {
    std::lock_guard lock(mu_);
    return filter_;
}

ScopedApiLayer::ScopedApiLayer(std::shared_ptr<FakeApiLayer> layer) : layer_(std::move(layer)) {
    // Passes the member, as the parameter has been moved from. Sharing ownership keeps layer()
    // usable for the whole scope.
    p2p::setApiLayer(layer_);
}
// Sets null rather than an earlier layer, so when scopes are nested the outer one has no layer
// installed after the inner ends.
ScopedApiLayer::~ScopedApiLayer() { p2p::setApiLayer(nullptr); }

ScopedChatService::ScopedChatService(std::shared_ptr<FakeChatService> chat) : chat_(std::move(chat)) {
    chat::setChatService(chat_);
}
// Clears in the same way, so these scopes should not be nested either.
ScopedChatService::~ScopedChatService() { chat::setChatService(nullptr); }

}  // namespace tlk::test
