// The platform peer against the loopback regtest peer and against a scripted
// remote on a socket pair, with time driven by ManualTimers.
#include "platform/bch/peer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "support/regtest_chain.h"
#include "support/regtest_conn.h"
#include "support/regtest_peer.h"
#include "support/temp_dir.h"

namespace tlk::bch {
namespace {
namespace peer_test {

using namespace std::chrono_literals;
using test::waitFor;

class PeerTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::shared_ptr<test::RegtestChain> chain = std::make_shared<test::RegtestChain>(10, *timers->manualClock());
    std::unique_ptr<test::RegtestPeer> remote;
    std::mutex mu;
    std::vector<MsgInv> invs;
    std::atomic<size_t> bytesRead{0}, bytesWritten{0};
    std::vector<std::shared_ptr<Peer>> made;

    // The listeners point into the fixture: every peer ends before it does.
    void TearDown() override {
        for (auto& p : made) {
            p->disconnect();
            p->waitForDisconnect();
        }
    }

    void startRemote(test::RegtestMisbehaviour m = {}) {
        remote = std::make_unique<test::RegtestPeer>(chain, 0x105, timers->manualClock());
        remote->misbehave(m);
        ASSERT_TRUE(remote->start());
    }

    PeerConfig config(bool blocksOnly = false) {
        PeerConfig c;
        c.newestBlock = [] { return Result<std::pair<BlockHash, int32_t>>(std::make_pair(BlockHash{}, 1234)); };
        c.userAgentName = "neutrino";
        c.userAgentVersion = "0.0.4-beta";
        c.chainParams = RegTestParams();
        c.services = kSFNodeCF;
        c.disableRelayTx = blocksOnly;
        c.timers = timers;
        c.listeners.onInv = [this](Peer&, const MsgInv& m) {
            std::lock_guard lock(mu);
            invs.push_back(m);
        };
        c.listeners.onRead = [this](Peer&, size_t n, const Message*, const Error*) { bytesRead += n; };
        c.listeners.onWrite = [this](Peer&, size_t n, const Message&, const Error*) { bytesWritten += n; };
        return c;
    }

    std::shared_ptr<Peer> connectTo(uint16_t port, PeerConfig cfg) {
        auto peer = Peer::newOutbound(std::move(cfg), "127.0.0.1:" + std::to_string(port));
        EXPECT_TRUE(peer);
        auto conn = dialTcp("127.0.0.1", port);
        EXPECT_TRUE(conn);
        (*peer)->associateConnection(*conn);
        made.push_back(*peer);
        return *peer;
    }

    std::shared_ptr<Peer> handshaken(test::RegtestMisbehaviour m = {}, bool blocksOnly = false) {
        startRemote(m);
        auto peer = connectTo(remote->port(), config(blocksOnly));
        EXPECT_TRUE(waitFor([&] { return peer->verAckReceived(); }));
        return peer;
    }

    // After its handshake a peer holds two timers, the ping ticker and the
    // idle check; a third is an unanswered ping or a write in progress. The
    // resting count means every exchange so far has been handled, so moving
    // the clock on cannot overtake one.
    bool settled() { return waitFor([&] { return timers->pending() == 2; }); }

    size_t invCount() {
        std::lock_guard lock(mu);
        return invs.size();
    }
};

TEST_F(PeerTest, HandshakeSendsOurVersionFieldsExactly) {
    for (bool blocksOnly : {false, true}) {
        SCOPED_TRACE(blocksOnly);
        auto peer = handshaken({}, blocksOnly);
        ASSERT_TRUE(peer->connected());
        auto v = remote->receivedVersion();
        ASSERT_TRUE(v);
        EXPECT_EQ(v->protocolVersion, 70013);
        EXPECT_EQ(v->services, 0x100u);
        EXPECT_EQ(v->userAgent, "/neutrino:0.0.4-beta/");
        EXPECT_EQ(v->lastBlock, 1234);
        EXPECT_EQ(v->relay, !blocksOnly);
        EXPECT_EQ(v->timestamp, timers->clock().unixSeconds());
        EXPECT_EQ(peer->startingHeight(), 10);
        EXPECT_EQ(peer->lastBlock(), 10);
        EXPECT_EQ(peer->services(), 0x105u);
        EXPECT_EQ(peer->userAgent(), "/regtest-peer:0.1/");
        EXPECT_EQ(peer->protocolVersion(), 70013);
        EXPECT_GT(bytesRead.load(), 0u);
        EXPECT_GT(bytesWritten.load(), 0u);
        peer->disconnect();
        peer->waitForDisconnect();
        remote->stop();
    }
}

TEST_F(PeerTest, PingsAreAnswered) {
    auto peer = handshaken();
    remote->sendPing(0xfeed);
    EXPECT_TRUE(waitFor([&] {
        auto p = remote->pongs();
        return std::find(p.begin(), p.end(), 0xfeedu) != p.end();
    }));
    EXPECT_TRUE(peer->connected());
}

TEST_F(PeerTest, AnsweredPingsKeepThePeer) {
    auto peer = handshaken();
    for (int i = 0; i < 5; ++i) {
        size_t before = bytesRead.load();
        timers->advance(kPingInterval);
        // The remote's pong clears our ping and also counts as a sign of life.
        ASSERT_TRUE(settled());
        EXPECT_GT(bytesRead.load(), before);
    }
    EXPECT_TRUE(peer->connected());
}

TEST_F(PeerTest, StalledPeerIsDroppedWhenItsPingGoesUnanswered) {
    test::RegtestMisbehaviour m;
    m.stall = true;
    auto peer = handshaken(m);
    size_t before = bytesWritten.load();
    timers->advance(kPingInterval);  // our ping goes out
    // Once it is written only its pong's deadline is left to run.
    ASSERT_TRUE(waitFor([&] { return bytesWritten.load() > before; }));
    timers->advance(kPongTimeout - 1s);
    EXPECT_TRUE(peer->connected());
    timers->advance(1s);  // 4 minutes in: within the 5-minute idle limit
    EXPECT_FALSE(peer->connected());
    peer->waitForDisconnect();
}

TEST_F(PeerTest, PeerWithoutVerackIsDroppedAtThirtySeconds) {
    test::RegtestMisbehaviour m;
    m.noVerack = true;
    startRemote(m);
    auto peer = connectTo(remote->port(), config());
    ASSERT_TRUE(waitFor([&] { return peer->versionKnown(); }));
    timers->advance(kHandshakeTimeout - 1s);
    EXPECT_TRUE(peer->connected());
    timers->advance(1s);
    EXPECT_FALSE(peer->connected());
    peer->waitForDisconnect();
    EXPECT_FALSE(peer->verAckReceived());
}

TEST_F(PeerTest, OversizedAndGarbageFramesDisconnectBeforeBuffering) {
    for (int mode = 0; mode < 2; ++mode) {
        SCOPED_TRACE(mode);
        test::RegtestMisbehaviour m;
        (mode == 0 ? m.oversized : m.garbage) = true;
        startRemote(m);
        bytesRead = 0;
        auto peer = connectTo(remote->port(), config());
        EXPECT_TRUE(waitFor([&] { return !peer->connected(); }));
        peer->waitForDisconnect();
        // Only the handshake's frames were taken in; the 32 MiB claim was
        // refused from its header.
        EXPECT_LT(bytesRead.load(), 1000u);
        remote->stop();
    }
}

TEST_F(PeerTest, TrailingBytesAreIgnoredButFixedSizesHoldTheirLimits) {
    // A version with 8 appended bytes still completes the handshake.
    test::RegtestMisbehaviour m;
    m.versionTrailingBytes = 8;
    auto peer = handshaken(m);
    ASSERT_TRUE(peer->connected());

    // An inv with 5 appended bytes reaches the listener.
    MsgInv inv{{{InvType::Block, chain->hash(3)}}};
    auto payload = encodePayload(inv);
    payload.insert(payload.end(), {1, 2, 3, 4, 5});
    remote->sendFrame("inv", payload);
    ASSERT_TRUE(waitFor([&] { return invCount() == 1; }));
    {
        std::lock_guard lock(mu);
        EXPECT_EQ(invs[0], inv);
    }
    EXPECT_TRUE(peer->connected());

    // A ping's payload is exactly 8 bytes: 9 breaks the stream.
    std::vector<uint8_t> ping9(9, 7);
    remote->sendFrame("ping", ping9);
    EXPECT_TRUE(waitFor([&] { return !peer->connected(); }));
}

TEST_F(PeerTest, CommandsWeDoNotSpeakAreSkippedWithinTheirLimits) {
    auto peer = handshaken();
    remote->sendFrame("sendheaders", {});
    remote->sendFrame("sendcmpct", std::vector<uint8_t>(9, 0));
    remote->sendFrame("protoconf", std::vector<uint8_t>(kMaxUnknownPayload, 1));
    MsgInv inv{{{InvType::Block, chain->hash(2)}}};
    remote->sendFrame("inv", encodePayload(inv));
    ASSERT_TRUE(waitFor([&] { return invCount() == 1; }));
    EXPECT_TRUE(peer->connected());
    // One byte over the limit of an unknown command breaks the stream.
    remote->sendFrame("protoconf", std::vector<uint8_t>(kMaxUnknownPayload + 1, 1));
    EXPECT_TRUE(waitFor([&] { return !peer->connected(); }));
}

TEST_F(PeerTest, FullSendQueueDisconnectsInsteadOfBlocking) {
    // Without the remote's verack nothing is sent, so the queue only fills.
    test::RegtestMisbehaviour m;
    m.noVerack = true;
    startRemote(m);
    auto peer = connectTo(remote->port(), config());
    ASSERT_TRUE(waitFor([&] { return peer->versionKnown(); }));
    for (size_t i = 0; i < kMaxQueuedMessages; ++i) peer->queueMessage(MsgPing{i});
    EXPECT_TRUE(peer->connected());
    peer->queueMessage(MsgPing{0});
    EXPECT_FALSE(peer->connected());
}

TEST_F(PeerTest, RepeatedGetHeadersIsSentOnce) {
    auto peer = handshaken();
    size_t before = bytesWritten.load();
    peer->pushGetHeadersMsg({chain->hash(0)}, BlockHash{});
    ASSERT_TRUE(waitFor([&] { return bytesWritten.load() > before; }));
    size_t afterFirst = bytesWritten.load();
    peer->pushGetHeadersMsg({chain->hash(0)}, BlockHash{});
    peer->queueMessage(MsgPing{9});  // a marker that the queue moved on
    ASSERT_TRUE(waitFor([&] { return bytesWritten.load() > afterFirst; }));
    EXPECT_EQ(bytesWritten.load() - afterFirst, kFrameHeaderSize + 8);
}

// A remote scripted by hand over a socket pair.
class ScriptedRemoteTest : public PeerTest {
protected:
    std::unique_ptr<test::WireConn> far;
    std::shared_ptr<Peer> peer;

    MsgVersion ourVersionSeen() {
        auto m = far->read(5s);
        EXPECT_TRUE(m && std::holds_alternative<MsgVersion>(*m));
        return m ? std::get<MsgVersion>(*m) : MsgVersion{};
    }

    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        far = std::make_unique<test::WireConn>(fds[1], RegTestParams().netMagic);
        auto p = Peer::newOutbound(config(), "8.8.8.8:18444");
        ASSERT_TRUE(p);
        peer = *p;
        made.push_back(peer);
        peer->associateConnection(std::make_shared<Connection>(fds[0]));
    }
};

TEST_F(ScriptedRemoteTest, MessageBeforeVersionDisconnects) {
    ourVersionSeen();
    ASSERT_TRUE(far->send(MsgVerAck{}));
    EXPECT_TRUE(waitFor([&] { return !peer->connected(); }));
}

TEST_F(ScriptedRemoteTest, SecondVersionDisconnects) {
    auto v = ourVersionSeen();
    v.nonce ^= 1;
    ASSERT_TRUE(far->send(v));
    ASSERT_TRUE(far->send(v));
    EXPECT_TRUE(waitFor([&] { return !peer->connected(); }));
    EXPECT_FALSE(peer->verAckReceived());
}

TEST_F(ScriptedRemoteTest, ConnectionToOurselvesIsDropped) {
    auto v = ourVersionSeen();
    ASSERT_TRUE(far->send(v));  // our own nonce comes back
    EXPECT_TRUE(waitFor([&] { return !peer->connected(); }));
    EXPECT_FALSE(peer->versionKnown());
}

TEST_F(ScriptedRemoteTest, MessagesBetweenVersionAndVerackAreIgnored) {
    auto v = ourVersionSeen();
    v.nonce ^= 1;
    ASSERT_TRUE(far->send(v));
    ASSERT_TRUE(far->send(MsgInv{{{InvType::Block, BlockHash{}}}}));
    ASSERT_TRUE(far->send(MsgVerAck{}));
    ASSERT_TRUE(waitFor([&] { return peer->verAckReceived(); }));
    ASSERT_TRUE(far->send(MsgInv{{{InvType::Tx, BlockHash{}}}}));
    ASSERT_TRUE(waitFor([&] { return invCount() == 1; }));
    std::lock_guard lock(mu);
    EXPECT_EQ(invs[0].items[0].type, InvType::Tx);
}

TEST_F(ScriptedRemoteTest, WriteToARemoteThatStopsReadingTimesOut) {
    auto v = ourVersionSeen();
    v.nonce ^= 1;
    ASSERT_TRUE(far->send(v));
    ASSERT_TRUE(far->send(MsgVerAck{}));
    ASSERT_TRUE(waitFor([&] { return peer->verAckReceived(); }));
    // Far more than the socket buffers hold; the far end reads none of it.
    for (int i = 0; i < 16; ++i) peer->queueMessage(MsgTx{std::vector<uint8_t>(900'000, 1)});
    // Ticker, idle check and the blocked write's deadline. Within the first
    // two minutes, only the write rule can end the peer.
    for (int round = 0; round < 3 && peer->connected(); ++round) {
        waitFor([&] { return timers->pending() == 3; }, 1s);
        timers->advance(kWriteTimeout);
    }
    EXPECT_FALSE(peer->connected());
    peer->waitForDisconnect();
}

}  // namespace peer_test
}  // namespace
}  // namespace tlk::bch
