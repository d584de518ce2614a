/*
 * Runs one node's api layer on a fake network port and a hand-moved clock, and checks what it
 * takes in, forwards, signs and sends. Frames built by Peer go in through Process or port.deliver
 * and come out in the inbound queues. Records put in an outbound queue or given to a sender method
 * come out in port.sent(), where bodyOf checks and strips the signature. Start publishes the layer
 * as state of the whole process, which CurrentApiLayer and CollectInfo read, so a node must be
 * shut down before the next test looks there; Node's destructor sees to that.
 */
#include "p2p/api_layer_service.h"

#include "chat/chat_api.h"
#include "log/log.h"
#include "p2p/msg/codec.h"
#include "p2p/msg/origin_signature.h"
#include "platform/netstack/kad_id.h"
#include "support/fake_network_port.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <future>
#include <span>

namespace tlk::p2p {
namespace {
namespace api_layer_test {

using test::FakeNetworkPort;
using Bytes = std::vector<uint8_t>;

// Unix seconds. Node clocks and signatures both start from this instant, so a frame's age is
// exact: one signed at kNow - 31 * 60 is 1,860 seconds old.
constexpr int64_t kNow = 1'765'800'000;

struct Node {
    explicit Node(uint8_t seed, ApiLayerOptions options = {}) : key(test::ed25519TestKey(seed)) {
        // The clock and the idle sleep given by a caller are replaced here; other options, such as
        // queueWait, pass through. The clock member already exists at this point because member
        // initializers run before the constructor body.
        options.clock = clock;
        options.idleSleep = std::chrono::milliseconds(2);
        api = std::make_shared<apiLayerService>(port, options);
    }
    // Also runs for a node that was never started, failed to start or was shut down by its test,
    // so ShutDown has to bear all three.
    ~Node() { api->ShutDown(); }
    // A failed assertion returns from start() only. Called from the fixture's SetUp, it also makes
    // gtest skip the test body.
    void start() { ASSERT_TRUE(api->Start(test::testConfiguration(key))); }
    std::string id() const { return test::peerIdOf(key).toString(); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kNow);
    FakeNetworkPort port;
    netstack::PrivateKey key;
    // Declared after the port it was built on, so this reference is released before the port is
    // destroyed.
    std::shared_ptr<apiLayerService> api;
};

// A frame as another node's network layer hands it up.
struct Peer {
    explicit Peer(uint8_t seed) : key(test::ed25519TestKey(seed)), id(test::peerIdOf(key)) {}
    template <class T>
    RawMessage frame(T record, bool broadcast, int64_t signedAt = kNow) const {
        // The record is a copy, so the caller's stays unstamped. Any sender already in the header
        // is overwritten, which is why the cases with a wrong header encode their record
        // themselves and call frameOf.
        record.Base.SenderId = id.toString();
        return frameOf(*msg::encodePayload(record), broadcast, signedAt);
    }
    RawMessage frameOf(Bytes payload, bool broadcast, int64_t signedAt = kNow) const {
        RawMessage m;
        m.SenderId = id.bytes();
        m.IsBroadcast = broadcast;
        // The signature must be on the payload before the id is computed below, since the id
        // covers the whole payload. Direct frames get none, and signedAt then has no effect.
        if (broadcast) {
            EXPECT_TRUE(msg::appendOriginSignature(payload, key, static_cast<uint64_t>(signedAt)));
        }
        m.Payload = std::move(payload);
        // Received frames carry their id.
        m.MessageHash = computeMessageId(m.Payload, m.SenderId);
        return m;
    }
    netstack::PrivateKey key;
    netstack::PeerId id;
};

// Sums the inbound queues, so a table row can tell that one message was queued, but not in which
// queue.
std::size_t inQueued(ApiQueues& q) {
    return q.EventChatInChannel.size() + q.LotteryStateRequestInChannel.size() +
           q.LotteryStateResponseInChannel.size() + q.BoatOnRouteInChannel.size() +
           q.FightLockChallengeInChannel.size() + q.FightLockChallengeResponseInChannel.size() +
           q.DbSyncRequestInChannel.size() + q.LotteryWinInChannel.size() + q.GtfRequestInChannel.size() +
           q.GtfResponseInChannel.size();
}

class ApiLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        log::SetLogLevel(log::kFine);
        node.start();
    }
    void TearDown() override { log::SetLogLevel(log::kFine); }

    Node node{1};
    Peer peer{2};
    Peer forger{3};
};

TEST_F(ApiLayerTest, ProcessTable) {
    BoatEntry e36;
    e36.EntryType = 36;
    BoatEntry e37;
    e37.EntryType = 37;
    Chat mismatched;
    mismatched.Base.SenderId = forger.id.toString();
    mismatched.Username = "a";
    mismatched.Message = "b";
    RawMessage own = peer.frame(DbSyncRequest{}, true);
    // Only the frame's sender changes; header and signature still name the peer. The row expects
    // the own-message line all the same, so that check may not be hidden by the sender checks.
    own.SenderId = test::peerIdOf(node.key).bytes();
    GtfSeedRequest badSender;
    badSender.Base.SenderId = "not-a-peer-id";
    const RawMessage badGtf = peer.frameOf(*msg::encodePayload(badSender), true);
    // Built as a direct frame to get a payload without a signature, then flagged as a broadcast.
    RawMessage unsignedBroadcast = peer.frame(e36, false);
    unsignedBroadcast.IsBroadcast = true;
    RawMessage forged = peer.frame(e36, true);  // signed by the forger's key under the peer's name
    // Swaps the peer's signed payload for the unsigned one, so that the forger's signature below
    // is the only one on it.
    forged.Payload = peer.frame(e36, false).Payload;
    ASSERT_TRUE(msg::appendOriginSignature(forged.Payload, forger.key, kNow));
    // Frame sender and signature are both the peer's; only the header inside the signed body names
    // the forger.
    RawMessage lied = peer.frameOf(*msg::encodePayload(mismatched), true);
    Bytes truncated = *msg::encodePayload([&] {
        BoatEntry b;
        b.Base.SenderId = peer.id.toString();
        b.FightLog = "long enough to cut";
        return b;
    }());
    // The cut payload is later framed as direct, so no signature follows the cut and the parser is
    // what meets the missing four bytes.
    truncated.resize(truncated.size() - 4);

    // Forwarding and queueing are separate results. A fight challenge is queued but not forwarded,
    // because the node sends on a message of its own instead; a seed response is forwarded
    // although it came as a direct frame.
    const struct {
        const char* name;
        RawMessage frame;
        bool forward;
        bool queued;
        const char* log;
    } cases[] = {
        {"chat", peer.frame(Chat{{}, "room", "ann", "hi"}, true), true, true, "chat: ann room hi"},
        {"lottery request", peer.frame(LotteryProvideStateRequest{}, true), true, true,
         "Processing LotteryProvideStateRequestType from"},
        {"lottery response", peer.frame(LotteryProvideStateResponse{}, false), false, true,
         "Processing LotteryProvideStateResponseType from"},
        {"boat entry 36", peer.frame(e36, true), true, true, ""},
        {"boat entry 37", peer.frame(e37, false), false, true, ""},
        {"fight challenge", peer.frame(FightLockChallenge{}, true), false, true, ""},
        {"fight response", peer.frame(FightLockChallengeResponse{}, false), false, true, ""},
        {"sync request", peer.frame(DbSyncRequest{}, true), true, true, ""},
        {"lottery win", peer.frame(LotteryWinInfo{}, false), false, true, ""},
        {"seed request", peer.frame(GtfSeedRequest{}, true), true, true, "Processing GtfSeedRequestType from"},
        {"seed response", peer.frame(GtfSeedResponse{}, false), true, true, "Processing GtfSeedResponseType from"},
        {"bare 07 signed", peer.frameOf({0x07}, true), false, false, "without a sender in its header"},
        {"type 0", peer.frameOf({0x00}, true), false, false, "unknown message type: 0"},
        {"type 11", peer.frameOf({0x0B}, true), false, false, "unknown message type: 11"},
        {"empty payload", RawMessage{}, false, false, ""},
        {"own message", own, false, false, "Ignoring message sent from this need...re-broadcast"},
        {"seed request sender undecodable", badGtf, false, false,
         "Failed to extract sender @ case msg.GtfSeedRequestType due to"},
        {"unsigned broadcast", unsignedBroadcast, false, false, "the broadcast carries no origin signature"},
        {"signed by another key", forged, false, false, "the origin signature names another sender"},
        {"signed 31 minutes ago", peer.frame(e36, true, kNow - 31 * 60), false, false, "too old"},
        {"header names another sender", lied, false, false, "header names another sender"},
        {"fight response as broadcast", peer.frame(FightLockChallengeResponse{}, true), false, false,
         "direct-only message type: 6"},
        {"truncated body", peer.frameOf(truncated, false), false, false, "Failed to parse BoatOnRouteType msg due to"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        const std::size_t before = inQueued(node.api->Queues());
        // As the network layer hands a frame up, so that the mark the
        // network layer reads back can be seen.
        RawMessage received = c.frame;
        // Only the empty payload row gets here without an id, as it bypasses frameOf.
        if (received.MessageHash.empty()) received.MessageHash = computeMessageId(received.Payload, received.SenderId);
        EXPECT_EQ(node.api->Process(received), c.forward);
        EXPECT_EQ(inQueued(node.api->Queues()), before + (c.queued ? 1 : 0));
        // Taken means well formed and made by its sender.
        EXPECT_EQ(received.IsVerified, c.queued);
        // An empty expected text is found at position 0, so those rows ask nothing of the log.
        EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
    }
    auto sync = node.api->Queues().DbSyncRequestInChannel.tryTake();
    ASSERT_TRUE(sync);
    EXPECT_EQ(sync->WireMessage.SenderId, peer.id.bytes()) << "the container holds the received frame";
}

// Returns the encoded record without the leading type byte. Passing signedLength asks for
// verification too and then needs from, the node whose key must have signed. If verify reports 41
// signed bytes, the result is bytes 1 to 40, with the signature left off. A failed check is
// recorded and the whole payload is used.
Bytes bodyOf(const FakeNetworkPort::Sent& s, std::size_t* signedLength = nullptr, const Node* from = nullptr) {
    const Bytes& p = s.message.Payload;
    if (!signedLength) return Bytes(p.begin() + 1, p.end());
    msg::OriginVerifier v;
    auto len = v.verify(p, test::peerIdOf(from->key).bytes(), kNow);
    EXPECT_TRUE(len) << (len ? "" : len.error().message());
    *signedLength = len.value_or(p.size());
    return Bytes(p.begin() + 1, p.begin() + static_cast<std::ptrdiff_t>(*signedLength));
}

TEST_F(ApiLayerTest, DispatcherStampsSignsAndSendsQueuedMessages) {
    BoatEntry entry;
    entry.TransactionHash = "aa";
    node.api->Queues().BoatOnRouteOutChannel.put(entry);
    node.api->Queues().BoatOnRouteOutChannel.put(entry);
    // The dispatcher empties the queue on its own thread, so the test has to wait before reading
    // what was sent.
    ASSERT_TRUE(node.port.waitForSent(2));
    const auto sent = node.port.sent();
    std::size_t len = 0;
    BoatEntry first, second;
    ASSERT_TRUE(msg::decodeBody(bodyOf(sent[0], &len, &node), first));
    ASSERT_TRUE(msg::decodeBody(bodyOf(sent[1], &len, &node), second));
    EXPECT_EQ(sent[0].kind, FakeNetworkPort::Kind::Broadcast);
    EXPECT_TRUE(sent[0].message.IsBroadcast && sent[0].message.IsNew);
    EXPECT_EQ(sent[0].message.SenderId, test::peerIdOf(node.key).bytes());
    EXPECT_EQ(first.Base.SenderId, node.id());
    // The node's clock stands still and the records are equal, so the stamped Ttl is what keeps
    // the two payloads, and with them the message ids, apart.
    EXPECT_NE(first.Base.Ttl, second.Base.Ttl);
    EXPECT_NE(sent[0].message.GetMessageHashAsString(), sent[1].message.GetMessageHashAsString());
    EXPECT_EQ(entry.Base.Ttl, 0) << "the game's own record keeps its header";
}

TEST_F(ApiLayerTest, DirectAndFloodSenders) {
    BoatEntry entry;
    entry.EntryType = 37;
    ASSERT_TRUE(node.api->SendDbSyncResponse(entry, peer.id.toString()));
    EXPECT_EQ(entry.Base.SenderId, node.id()) << "the caller's record is stamped";
    GtfSeedRequest request;
    ASSERT_TRUE(node.api->BroadcastGtfSeedRequest(request));
    // No wait is needed: these senders hand the message to the port before they return.
    auto sent = node.port.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].kind, FakeNetworkPort::Kind::Send);
    EXPECT_EQ(sent[0].targets, std::vector<std::string>{peer.id.toString()});
    EXPECT_FALSE(sent[0].message.IsBroadcast);
    BoatEntry back;
    ASSERT_TRUE(msg::decodeBody(bodyOf(sent[0]), back)) << "a direct send carries no signature";
    EXPECT_EQ(back.EntryType, 37);
    EXPECT_EQ(sent[1].kind, FakeNetworkPort::Kind::SendToAll);
    std::size_t len = 0;
    GtfSeedRequest flooded;
    ASSERT_TRUE(msg::decodeBody(bodyOf(sent[1], &len, &node), flooded));
    // The test left RqTime unset; the layer filled it from the node's clock.
    EXPECT_EQ(flooded.RqTime, kNow);
}

TEST_F(ApiLayerTest, ChatLinesAreCutAtACharacterAndEmptyOnesNotSent) {
    std::string euros;
    for (int i = 0; i < 1700; ++i) euros += "\xE2\x82\xAC";  // 5,100 bytes of three-byte characters
    // A line without a user name or without text reports success but sends nothing, so three calls
    // leave one message.
    ASSERT_TRUE(node.api->sendChatMessage(Chat{{}, "room", "", "text"}));
    ASSERT_TRUE(node.api->sendChatMessage(Chat{{}, "room", "ann", ""}));
    ASSERT_TRUE(node.api->sendChatMessage(Chat{{}, "room", "ann", euros}));
    const auto sent = node.port.sent();
    ASSERT_EQ(sent.size(), 1u);
    std::size_t len = 0;
    Chat line;
    ASSERT_TRUE(msg::decodeBody(bodyOf(sent[0], &len, &node), line));
    // 4,095 bytes are 1,365 whole three-byte characters. A cut at 4,096 would leave the first byte
    // of the next one behind.
    EXPECT_EQ(line.Message.size(), 4095u);
    EXPECT_EQ(line.Message, euros.substr(0, 4095));
}

TEST_F(ApiLayerTest, PassedOnChallengeIsThisNodesOwnMessage) {
    FightLockChallenge challenge;
    challenge.TransactionHash = "tx";
    RawMessage received = peer.frame(challenge, true);
    // The port returns what Process answered: false, since the network layer is not to forward a
    // challenge itself.
    ASSERT_FALSE(node.port.deliver(received));
    auto container = node.api->Queues().FightLockChallengeInChannel.tryTake();
    ASSERT_TRUE(container);
    // Takes the received container but stamps and signs the challenge anew, so the onward message
    // has this node as sender and an id of its own.
    ASSERT_TRUE(node.api->BroadcastFightLockChallenge(*container));
    const auto sent = node.port.sent();
    ASSERT_EQ(sent.size(), 1u);
    std::size_t len = 0;
    FightLockChallenge onward;
    ASSERT_TRUE(msg::decodeBody(bodyOf(sent[0], &len, &node), onward));
    EXPECT_EQ(sent[0].message.SenderId, test::peerIdOf(node.key).bytes());
    EXPECT_EQ(onward.Base.SenderId, node.id());
    EXPECT_EQ(onward.TransactionHash, "tx");
    EXPECT_NE(sent[0].message.GetMessageHashAsString(), received.GetMessageHashAsString());

    // A plain pass-on keeps the origin's bytes, signature included.
    node.api->Broadcast(received);
    EXPECT_EQ(node.port.sent().back().message.Payload, received.Payload);
}

TEST(ApiLayerQueues, FullQueueWithAReaderDropsAfterTheWait) {
    ApiLayerOptions options;
    options.queueWait = std::chrono::milliseconds(20);
    Node node(1, options);
    node.start();
    Peer peer(2);
    for (std::size_t i = 0; i < kApiQueueCapacity; ++i) ASSERT_TRUE(node.api->Queues().BoatOnRouteInChannel.tryPut({}));
    test::LogCapture log;
    // Still true: a frame is forwarded even when the local queue had no room for it.
    EXPECT_TRUE(node.port.deliver(peer.frame(BoatEntry{}, true)));
    EXPECT_EQ(node.api->Queues().BoatOnRouteInChannel.size(), kApiQueueCapacity);
    EXPECT_NE(log.text().find("The queue is full; dropping a boat entry"), std::string::npos);
}

TEST(ApiLayerQueues, UnreadQueuesNeverHoldTheHandlers) {
    ApiLayerOptions options;
    // With an hour's wait configured, a single handler that waited on the full queue would overrun
    // the 30 second bound below.
    options.queueWait = std::chrono::hours(1);
    Node node(1, options);
    node.start();
    Peer peer(2);
    const auto frame = peer.frame(LotteryProvideStateResponse{}, false);
    // Declared after the node and the frame it borrows: the future's destructor waits for the
    // task, so both outlive it.
    auto done = std::async(std::launch::async, [&] {
        for (int i = 0; i < 1001; ++i) node.port.deliver(frame);
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(node.api->Queues().LotteryStateResponseInChannel.size(), kApiQueueCapacity);
}

TEST(ApiLayerLifecycle, BeforeStartAfterStartAndShutDown) {
    EXPECT_EQ(toJson(CollectInfo()).dump(),
              R"({"status":"OFFLINE","noOfConnectedPeers":0,"hostID":"","listenAddresses":null})");
    Node node(1);
    EXPECT_FALSE(node.api->IsReady());
    BoatEntry entry;
    auto early = node.api->SendDbSyncResponse(entry, "x");
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().message(), "the peer network has not started");

    node.start();
    EXPECT_EQ(CurrentApiLayer().get(), node.api.get());
    EXPECT_NE(chat::CurrentChatService(), nullptr);
    // Readiness goes by the peer count and begins at three.
    node.port.setPeerCount(2);
    EXPECT_FALSE(node.api->IsReady());
    node.port.setPeerCount(3);
    EXPECT_TRUE(node.api->IsReady());

    // The status counts connected players, not the peer store: with none,
    // the host runs (its id and addresses shown) but nobody is reached.
    const auto alone = CollectInfo();
    EXPECT_EQ(alone.status, "OFFLINE");
    EXPECT_EQ(alone.noOfConnectedPeers, 0);
    EXPECT_EQ(alone.hostID, node.id());
    EXPECT_FALSE(alone.listenAddresses.empty());
    node.port.setConnectedPlayers(1);
    node.clock->advance(std::chrono::seconds(5));
    const auto first = CollectInfo();
    EXPECT_EQ(first.status, "READY");
    EXPECT_EQ(first.hostID, node.id());
    EXPECT_EQ(first.noOfConnectedPeers, 1);
    node.port.setConnectedPlayers(9);
    // Counted from the start, answers are collected at 0, 5, 9 and 10 seconds. The one from second
    // 5 still holds at 9, when it is four seconds old, and is replaced at 10, so an age of exactly
    // five seconds has expired.
    node.clock->advance(std::chrono::seconds(4));
    EXPECT_EQ(CollectInfo().noOfConnectedPeers, 1) << "cached for 5 s";
    node.clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(CollectInfo().noOfConnectedPeers, 9);

    node.api->ShutDown();
    EXPECT_EQ(CurrentApiLayer(), nullptr);
    EXPECT_EQ(chat::CurrentChatService(), nullptr);
    // The clock has not moved since the last READY answer, so the cached status must not outlive
    // the layer.
    EXPECT_EQ(CollectInfo().status, "OFFLINE");
}

TEST(ApiLayerLifecycle, StartErrorIsReturnedUnchanged) {
    Node node(1);
    node.port.failStartWith("no listen address");
    // Calls Start directly because Node::start() asserts success.
    auto started = node.api->Start(test::testConfiguration(node.key));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), "no listen address");
    EXPECT_EQ(CurrentApiLayer(), nullptr);
}

TEST_F(ApiLayerTest, PeerDistanceAndRefresh) {
    // The distance is the number of leading bits two ids share, so a larger value means closer,
    // and a node shares all 256 with itself. The -1 stands for an error and cannot equal a real
    // length.
    EXPECT_EQ(node.api->GetPeerDistance(node.id()).value_or(-1), 256);
    EXPECT_EQ(node.api->GetPeerDistance(peer.id.toString()).value_or(-1),
              netstack::commonPrefixLength(netstack::kadIdOf(peer.id), netstack::kadIdOf(test::peerIdOf(node.key))));
    EXPECT_FALSE(node.api->GetPeerDistance("not an id"));

    // One second past half an hour. The refresh comes from a background thread, hence the wait.
    node.clock->advance(std::chrono::seconds(1801));
    EXPECT_TRUE(node.port.waitForRefresh());
}

}  // namespace api_layer_test
}  // namespace
}  // namespace tlk::p2p
