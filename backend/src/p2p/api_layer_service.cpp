/*
 * Sends this node's typed messages to the peer network and sorts the frames that arrive from it.
 * Outgoing records go through send or sendChat, which stamp the header, encode the payload and
 * hand it to the session layer by route. Incoming frames go through Process, which checks type,
 * sender and, for broadcasts, the signature before it queues the decoded record; its result says
 * whether the frame is to be forwarded. A dispatcher thread drains the out queues through the same
 * senders. The senders work only between Start and ShutDown, which initialized_ marks.
 */
#include "p2p/api_layer_service.h"

#include <algorithm>

#include "base/random.h"
#include "chat/chat_service.h"
#include "log/log.h"
#include "p2p/msg/codec.h"
#include "platform/netstack/kad_id.h"
#include "platform/netstack/peer_id.h"
#include "utils/utils.h"

namespace tlk::p2p {
namespace {

// The longest prefix of at most max bytes that ends on a character boundary,
// so the cut text stays valid UTF-8 and peers can still parse it.
std::string cutUtf8(const std::string& text, std::size_t max) { return std::string(utils::Utf8Cut(text, max)); }

// Peer texts reach the log without control characters, which could forge
// or hide log lines.
std::string forLog(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // The cast matters where char is signed: bytes from 0x80 up would otherwise compare as
    // negative and be dropped, which would break multi-byte characters. A line break between "a"
    // and "b" comes out as "ab".
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
    return out;
}

// These types are sent with Route::Direct above all else as answers to one peer, so Process
// refuses them as broadcasts. A boat entry is not listed, since it travels both ways.
bool directOnly(uint8_t type) {
    return type == msg::LotteryProvideStateResponseType || type == msg::FightLockChallengeResponseType ||
           type == msg::LotteryWinInfoType || type == msg::GtfSeedResponseType;
}

}  // namespace

// Members are built in the order the class declares them. session_ reads options_.clock, so
// options_ has to stay declared before it.
apiLayerService::apiLayerService(NetworkPort& network, ApiLayerOptions options)
    : network_(network), options_(std::move(options)), session_(network, options_.clock) {}

// The dispatcher uses queues_, session_ and network_, so it is joined while they still exist.
// After ShutDown it is already joined and joinable() is false.
apiLayerService::~apiLayerService() {
    dispatcher_.request_stop();
    if (dispatcher_.joinable()) dispatcher_.join();
}

// A call on a started layer succeeds and changes nothing. If the session does not start,
// initialized_ stays false and no dispatcher runs, so a later call goes through all the steps
// again.
Status apiLayerService::Start(const ServerConfiguration& config) {
    std::lock_guard lock(startMu_);
    if (initialized_.load()) return {};
    // lock() gives null when no shared_ptr owns this object, which turns a wrongly made layer into
    // an error result instead of an exception.
    auto self = weak_from_this().lock();
    if (!self) return fail("the api layer must be made with make_shared before it starts");
    // Set before the session starts, so the callback is in place when the first message comes in.
    session_.SetCallback(this);
    if (auto started = session_.Start(config); !started) return started;
    // The refresh period counts from Start, not from whenever the task first runs.
    dispatcher_ = std::jthread(
        [this, since = options_.clock->now()](std::stop_token stop) { processMsgChannels(stop, since); });
    initialized_.store(true);
    // Installed after initialized_ is set, so code that finds the layer through CurrentApiLayer
    // also finds its senders open.
    setApiLayer(self);
    chat::setChatService(std::make_shared<chat::chatService>(self));
    return {};
}

// The exchange makes a second call do nothing and closes the senders before anything is taken
// down. This must not run on the dispatcher thread, which cannot join itself.
void apiLayerService::ShutDown() {
    std::lock_guard lock(startMu_);
    if (!initialized_.exchange(false)) return;
    // Another layer may have been installed since this one started; in that case its entries stay
    // in place.
    if (CurrentApiLayer().get() == this) {
        chat::setChatService(nullptr);
        setApiLayer(nullptr);
    }
    // The stop request also ends the idle wait early. The session goes down only after the join,
    // so the dispatcher is never in the middle of a send at that point.
    dispatcher_.request_stop();
    if (dispatcher_.joinable()) dispatcher_.join();
    session_.ShutDown();
    // Without the reset, a call to CollectInfo soon after ShutDown could still answer with the
    // state from before it.
    std::lock_guard infoLock(infoMu_);
    cachedNetworkInfo_.reset();
}

std::string apiLayerService::GetPeerID() const { return network_.GetPeerID(); }

// An empty own id matches nobody. Without that test a node with no id yet would take a frame with
// an empty sender for its own.
bool apiLayerService::IsSenderThisNode(const std::vector<uint8_t>& peerId) const {
    const auto own = network_.GetPeerIDBytes();
    return !own.empty() && own == peerId;
}

Result<std::vector<uint8_t>> apiLayerService::DecodePeerID(const std::string& text) const {
    auto id = netstack::PeerId::parse(text);
    if (!id) return std::unexpected(id.error());
    return id->bytes();
}

// The result is the length of the prefix that both ids share, so a larger number means a nearer
// peer. Text that does not parse gives the parse error.
Result<int> apiLayerService::GetPeerDistance(const std::string& senderId) const {
    auto id = netstack::PeerId::parse(senderId);
    if (!id) return std::unexpected(id.error());
    return netstack::commonPrefixLength(netstack::kadIdOf(*id), netstack::kadIdOf(network_.GetPeerIDBytes()));
}

// At least three peers are needed: a count of 2 still answers false, even when the network, the
// session and this layer have all started.
bool apiLayerService::IsReady() const {
    const std::size_t peers = network_.PeerCount();
    log::Fine("Currently there are", peers, "peers.");
    return network_.IsInitialized() && session_.IsReady() && initialized_.load() && peers > 2;
}

NetworkP2pInfo apiLayerService::CollectInfo() {
    const int64_t now = options_.clock->unixSeconds();
    // Held while the info is rebuilt, so callers that arrive together wait for one result instead
    // of each collecting it. A result made at second 100 serves through second 104; a call at 105
    // builds a new one.
    std::lock_guard lock(infoMu_);
    if (cachedNetworkInfo_ && now < lastReloadTime_ + 5) return *cachedNetworkInfo_;
    auto info = std::make_shared<NetworkP2pInfo>();
    // Ready means another player can be reached now: the peer store holds
    // this node and, for a while, bootstrap entries that never answered.
    const std::size_t players = network_.HasHost() ? network_.ConnectedPlayerCount() : 0;
    info->status = players >= 1 ? "READY" : "OFFLINE";
    // Capped before the cast, so a huge count cannot turn negative.
    info->noOfConnectedPeers = static_cast<int32_t>(std::min<std::size_t>(players, INT32_MAX));
    if (network_.HasHost()) info->hostID = network_.GetPeerID();
    info->listenAddresses = network_.ListenAddresses();
    cachedNetworkInfo_ = std::move(info);
    lastReloadTime_ = now;
    return *cachedNetworkInfo_;
}

// fetch_add returns the old value, so the first message gets 1. All message types share the
// counter, and a number is used up even when encoding fails or a chat line turns out empty, so
// gaps are normal.
void apiLayerService::stamp(BaseMsg& base) {
    base.SenderId = network_.GetPeerID();
    base.Ttl = ttlCounter_.fetch_add(1) + 1;
}

template <class T>
Status apiLayerService::send(T& record, Route route, const std::string& target) {
    // Checked before stamp, so a refused record keeps its header and uses no number. After that
    // the caller's record carries this node's id and counter. The target counts only for
    // Route::Direct.
    if (!initialized_.load()) return fail("the peer network has not started");
    stamp(record.Base);
    auto payload = msg::encodePayload(record);
    if (!payload) return std::unexpected(payload.error());
    switch (route) {
    case Route::Broadcast: return session_.Broadcast(std::move(*payload));
    case Route::SendToAll: return session_.SendToAll(std::move(*payload));
    case Route::Direct: break;
    }
    return session_.Send(std::move(*payload), {target});
}

// A line without a name or text is not sent, and that is no error.
Status apiLayerService::sendChat(Chat& line, Route route) {
    if (!initialized_.load()) return fail("the peer network has not started");
    stamp(line.Base);
    // This test follows the start check and the stamp: an empty line is an error before Start, and
    // afterwards it uses up a counter number.
    if (line.Message.empty() || line.Username.empty()) return {};
    // Cuts the caller's line too, since it came in by reference. The name is not shortened here;
    // the receiving side does that when it decodes.
    line.Message = cutUtf8(line.Message, kMaxChatText);
    auto payload = msg::encodePayload(line);
    if (!payload) return std::unexpected(payload.error());
    return route == Route::SendToAll ? session_.SendToAll(std::move(*payload))
                                     : session_.Broadcast(std::move(*payload));
}

Status apiLayerService::sendChatMessage(Chat line) { return sendChat(line, Route::Broadcast); }
Status apiLayerService::SendInternalMessage(Chat& line) { return sendChat(line, Route::SendToAll); }

// The time is set when the request is sent, so time spent in the out queue does not make it look
// old.
Status apiLayerService::sendLotteryProvideStateRequest(LotteryProvideStateRequest request) {
    request.RqTime = options_.clock->unixSeconds();
    return send(request, Route::SendToAll);
}

Status apiLayerService::sendBoatOnRouteRequest(BoatEntry entry) { return send(entry, Route::Broadcast); }
Status apiLayerService::sendFightLockChallenge(FightLockChallenge challenge) {
    return send(challenge, Route::Broadcast);
}
// RqTime goes out as it was queued, unlike in the lottery and seed requests, where the sender sets
// it.
Status apiLayerService::sendDbSyncRequest(DbSyncRequest request) { return send(request, Route::Broadcast); }

Status apiLayerService::SendLotteryProvideStateResponse(LotteryProvideStateResponse& answer,
                                                        const std::string& peerId) {
    return send(answer, Route::Direct, peerId);
}
Status apiLayerService::SendFightLockChallengeResponse(FightLockChallengeResponse& answer, const std::string& peerId) {
    return send(answer, Route::Direct, peerId);
}
// The answer is an ordinary boat entry without a message type of its own, so the receiver puts it
// on the same queue as broadcast entries.
Status apiLayerService::SendDbSyncResponse(BoatEntry& entry, const std::string& peerId) {
    return send(entry, Route::Direct, peerId);
}
Status apiLayerService::SendLotteryWinInfo(LotteryWinInfo& info, const std::string& peerId) {
    return send(info, Route::Direct, peerId);
}
Status apiLayerService::SendGtfResponse(GtfSeedResponse& answer, const std::string& peerId) {
    log::Fine("Sending response to generic token fish request", answer.NumberOfBoatsOnRoute, answer.PubBchAddress);
    return send(answer, Route::Direct, peerId);
}

// RqTime and the header are written into the caller's record, so the caller can read afterwards
// what was sent.
Status apiLayerService::BroadcastGtfSeedRequest(GtfSeedRequest& request) {
    log::Fine("Sending gtf seed request");
    request.RqTime = options_.clock->unixSeconds();
    return send(request, Route::SendToAll);
}

// A new message of this node: its own id, counter and signature. Passing on
// the received frame would keep the other node's sender and id.
Status apiLayerService::BroadcastFightLockChallenge(RawMessageBeContainer& received) {
    // Copied because send overwrites the header, while the received record has to keep the name of
    // its first sender.
    FightLockChallenge onward = received.FightLockMsg;
    return send(onward, Route::Broadcast);
}

// The received bytes go on unchanged, origin signature included.
void apiLayerService::Broadcast(const RawMessage& message) {
    // The function returns nothing, so the log line is the only sign that the message was not
    // passed on.
    if (!initialized_.load()) {
        log::Error("Cannot pass a message on: the peer network has not started");
        return;
    }
    // The copy goes straight to network_, not through session_ as the senders' payloads do, and
    // keeps the caller's message out of reach of the call.
    RawMessage copy = message;
    network_.Broadcast(copy);
}

template <class T>
bool apiLayerService::decodeFrom(RawMessage& message, std::size_t bodyEnd, const std::string& sender,
                                 const char* parseText, T& out) {
    // Byte 0 is the type and the body runs up to bodyEnd, which must be at least 1. With bodyEnd
    // 40 the body is bytes 1 to 39, and whatever follows is not decoded.
    const auto body = std::span(message.Payload).subspan(1, bodyEnd - 1);
    if (auto decoded = msg::decodeBody(body, out); !decoded) {
        log::Error(parseText, decoded.error());
        return false;
    }
    if (out.Base.SenderId.empty()) {
        log::Error("Dropping a message without a sender in its header");
        return false;
    }
    if (out.Base.SenderId != sender) {
        log::Error("Dropping a message whose header names another sender than its frame:", forLog(out.Base.SenderId));
        return false;
    }
    // Set only once the header agrees with the frame. Process calls this before it builds a
    // container around the message, so the container holds the flag as true.
    message.IsVerified = true;
    return true;
}

template <class T>
void apiLayerService::queue(BoundedQueue<T>& q, T value, const char* what) {
    // This can block the thread that called Process for up to queueWait. A drop is logged but does
    // not change the result of Process, so the message may still be forwarded.
    if (!q.putFor(std::move(value), options_.queueWait)) log::Error("The queue is full; dropping", what);
}

// False does not have to mean that the message was refused: a fight lock challenge is queued and
// still answers false. The cheap tests come first, and the signature is checked only for a
// broadcast that passed them.
bool apiLayerService::Process(RawMessage& message) {
    if (message.Payload.empty()) return false;
    if (IsSenderThisNode(message.SenderId)) {
        log::Fine("Ignoring message sent from this need...re-broadcast");
        return false;
    }
    const uint8_t type = message.Payload[0];
    // GtfSeedResponseType is taken as the highest type. A new type numbered above it is dropped
    // here until this bound moves.
    if (type == 0 || type > msg::GtfSeedResponseType) {
        log::Error("unknown message type:", static_cast<int>(type));
        return false;
    }
    if (message.IsBroadcast && directOnly(type)) {
        log::Error("Dropping a broadcast of a direct-only message type:", static_cast<int>(type));
        return false;
    }
    auto sender = netstack::PeerId::fromBytes(message.SenderId);
    if (!sender) {
        log::Error("Dropping a message whose frame sender does not decode", sender.error());
        return false;
    }
    const std::string senderText = sender->toString();
    // A direct message is decoded to its last byte. For a broadcast the verifier gives the length
    // of the signed part, which leaves the signature out of the body.
    std::size_t bodyEnd = message.Payload.size();
    if (message.IsBroadcast) {
        auto signedLength = verifier_.verify(message.Payload, message.SenderId, options_.clock->unixSeconds());
        if (!signedLength) {
            log::Error("Dropping a broadcast from", senderText, "without a valid origin signature:",
                       signedLength.error());
            return false;
        }
        bodyEnd = *signedLength;
    }

    switch (type) {
    case msg::ChatType: {
        Chat m;
        if (!decodeFrom(message, bodyEnd, senderText, "Failed to parse chat msg due to", m)) return false;
        log::Debug("chat:", forLog(m.Username), forLog(m.Filter), forLog(m.Message));
        queue(queues_.EventChatInChannel, std::move(m), "a chat line");
        return true;
    }
    case msg::LotteryProvideStateRequestType: {
        LotteryProvideStateRequest m;
        if (!decodeFrom(message, bodyEnd, senderText, "Failed to parse LotteryProvideStateRequestType msg due to", m))
            return false;
        queue(queues_.LotteryStateRequestInChannel, std::move(m), "a lottery state request");
        log::Fine("Processing LotteryProvideStateRequestType from", senderText);
        return true;
    }
    case msg::LotteryProvideStateResponseType: {
        LotteryProvideStateResponse m;
        if (!decodeFrom(message, bodyEnd, senderText, "Failed to parse LotteryProvideStateResponseType msg due to", m))
            return false;
        queues_.LotteryStateResponseInChannel.tryPut(std::move(m));  // nobody reads it; a full queue drops
        log::Fine("Processing LotteryProvideStateResponseType from", senderText);
        return false;
    }
    case msg::BoatOnRouteType: {
        BoatEntry m;
        if (!decodeFrom(message, bodyEnd, senderText, "Failed to parse BoatOnRouteType msg due to", m)) return false;
        // Read before the record is moved into the queue. Entries of type 37 are queued here but
        // go no further; those of other types are forwarded.
        const bool forward = m.EntryType != 37;
        queue(queues_.BoatOnRouteInChannel, std::move(m), "a boat entry");
        return forward;
    }
    case msg::FightLockChallengeType: {
        FightLockChallenge m;
        if (!decodeFrom(message, bodyEnd, senderText, "Failed to parse FightLockChallengeType msg due to", m))
            return false;
        // The container pairs the frame with its decoded record, so the reader can still reach the
        // frame's sender. The frame itself is not forwarded; BroadcastFightLockChallenge can send
        // the challenge on as this node's own message.
        queue(queues_.FightLockChallengeInChannel, RawMessageBeContainer{message, std::move(m)},
              "a fight lock challenge");
        return false;
    }
    case msg::FightLockChallengeResponseType: {
        FightLockChallengeResponse m;
        if (!decodeFrom(message, bodyEnd, senderText, "Failed to parse FightLockChallengeResponseType msg due to", m))
            return false;
        queue(queues_.FightLockChallengeResponseInChannel, std::move(m), "a fight lock challenge response");
        return false;
    }
    case msg::DbSyncRequestType: {
        DbSyncRequest m;
        if (!decodeFrom(message, bodyEnd, senderText, "Failed to parse DbSyncRequestType msg due to", m)) return false;
        queue(queues_.DbSyncRequestInChannel, RawMessageDbSyncContainer{message, std::move(m)},
              "a database sync request");
        return true;
    }
    case msg::LotteryWinInfoType: {
        LotteryWinInfo m;
        if (!decodeFrom(message, bodyEnd, senderText, "Failed to parse LotteryWinInfo msg due to", m)) return false;
        // tryPut does not wait, and its result is not looked at, so a drop here leaves no log
        // line.
        queues_.LotteryWinInChannel.tryPut(std::move(m));
        return false;
    }
    case msg::GtfSeedRequestType: {
        GtfSeedRequest m;
        // The same steps as decodeFrom, with one more: the header's sender must parse as a peer id
        // before it is compared with the frame's.
        const auto body = std::span(message.Payload).subspan(1, bodyEnd - 1);
        if (auto decoded = msg::decodeBody(body, m); !decoded) {
            log::Error("Failed to parse GtfSeedRequestType msg due to", decoded.error());
            return false;
        }
        if (auto id = netstack::PeerId::parse(m.Base.SenderId); !id) {
            log::Error("Failed to extract sender @ case msg.GtfSeedRequestType due to", id.error());
            return false;
        }
        if (m.Base.SenderId != senderText) {
            log::Error("Dropping a message whose header names another sender than its frame:", m.Base.SenderId);
            return false;
        }
        message.IsVerified = true;
        log::Fine("Processing GtfSeedRequestType from", senderText);
        queue(queues_.GtfRequestInChannel, RawMessageGtfRequestContainer{message, std::move(m)}, "a seed request");
        return true;
    }
    case msg::GtfSeedResponseType: {
        GtfSeedResponse m;
        if (!decodeFrom(message, bodyEnd, senderText, "Failed to parse GtfSeedResponseType msg due to", m))
            return false;
        queues_.GtfResponseInChannel.tryPut(std::move(m));
        log::Fine("Processing GtfSeedResponseType from", senderText);
        return true;
    }
    }
    return false;
}

// One message from a randomly chosen non-empty out queue; false when all are empty.
bool apiLayerService::dispatchOne() {
    // Picking at random keeps one busy queue from starving the others. If only DbSync and Boat
    // hold messages, ready starts with those two, n is 2 and the index is 0 or 1.
    enum Source { Lottery, DbSync, Fight, Boat, ChatOut };
    Source ready[5];
    int n = 0;
    if (queues_.LotteryStateRequestOutChannel.size() > 0) ready[n++] = Lottery;
    if (queues_.DbSyncRequestOutChannel.size() > 0) ready[n++] = DbSync;
    if (queues_.FightLockChallengeOutChannel.size() > 0) ready[n++] = Fight;
    if (queues_.BoatOnRouteOutChannel.size() > 0) ready[n++] = Boat;
    if (queues_.EventChatOutChannel.size() > 0) ready[n++] = ChatOut;
    if (n == 0) return false;
    // Starts as success. If a queue has been emptied between the size check and tryTake, nothing
    // is sent and no error is logged.
    Status sent;
    switch (ready[n == 1 ? 0 : random::intn(n)]) {
    case Lottery:
        if (auto m = queues_.LotteryStateRequestOutChannel.tryTake()) sent = sendLotteryProvideStateRequest(*m);
        break;
    case DbSync:
        if (auto m = queues_.DbSyncRequestOutChannel.tryTake()) sent = sendDbSyncRequest(*m);
        break;
    case Fight:
        if (auto m = queues_.FightLockChallengeOutChannel.tryTake()) sent = sendFightLockChallenge(*m);
        break;
    case Boat:
        if (auto m = queues_.BoatOnRouteOutChannel.tryTake()) sent = sendBoatOnRouteRequest(*m);
        break;
    case ChatOut:
        if (auto m = queues_.EventChatOutChannel.tryTake()) sent = sendChatMessage(*m);
        break;
    }
    // The message has already left its queue, so a failed send is logged and not tried again. True
    // is returned all the same, and the dispatcher goes on without a pause.
    if (!sent) log::Error("Sending a queued message failed", sent.error());
    return true;
}

void apiLayerService::processMsgChannels(std::stop_token stop, std::chrono::system_clock::time_point since) {
    std::mutex idleMu;
    std::condition_variable_any idle;
    while (!stop.stop_requested()) {
        if (dispatchOne()) continue;
        {
            std::unique_lock lock(idleMu);
            // Nobody notifies this condition and its test is always false, so the wait ends only
            // after idleSleep or on a stop request. A message queued meanwhile can wait that long.
            idle.wait_for(lock, stop, options_.idleSleep, [] { return false; });
        }
        // Reached only on a pass that found the out queues empty, so sending comes before
        // refreshing. The period restarts after RefreshPeers returns, which leaves its running
        // time out of the count.
        if (options_.clock->now() - since > options_.refreshEvery) {
            log::Debug("Starting peer refresh cycle");
            network_.RefreshPeers();
            since = options_.clock->now();
        }
    }
}

}  // namespace tlk::p2p
