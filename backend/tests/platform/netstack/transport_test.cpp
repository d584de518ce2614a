// Our node against our node, and against fake peers that break the rules,
// over 127.0.0.1 with ports the system picks.
#include "platform/netstack/handshake_payload.h"
#include "platform/netstack/tcp_transport.h"

#include "net_harness.h"
#include "support/log_capture.h"
#include "vectors.h"

#include <gtest/gtest.h>

#include <random>

namespace tlk::netstack {
namespace {
namespace transport_test {

using namespace test;
using tlk::test::unhex;

// Runs two transports against each other over loopback, and one listening transport against a
// dialer that the test plays by hand. A good handshake is followed by bulk data in both
// directions; a bad one must show as an error at the dialer, or as a closed socket, a log line and
// an empty inbox at the listener. HostileDialer takes the handshake through message 2 and leaves
// message 3 to the test. Connections are used and dropped on the executor of the transport that
// made them.
PrivateKey storedKey(const char* kind) {
    auto k = PrivateKey::fromProtobuf(unhex(tlk::test::netstackVectors()[kind]["private"]));
    if (!k) throw std::runtime_error(k.error().message());
    return *k;
}

// Port 0 lets the system pick a free port, so dial the address that listen returns, not this one.
Multiaddr loopback() { return *Multiaddr::parse("/ip4/127.0.0.1/tcp/0"); }

// Expects the TCP part in second place, after the IP address. Its two bytes are in network order:
// 0x1f 0x90 gives 31 * 256 + 144 = 8080.
uint16_t portOf(const Multiaddr& a) {
    const auto& v = a.components()[1].value;
    return static_cast<uint16_t>(v[0] << 8 | v[1]);
}

Multiaddr withPeer(const Multiaddr& a, const PeerId& id) { return *Multiaddr::parse(a.toString() + "/p2p/" + id.toString()); }

// A fixed seed gives the same bytes on each run, and the two directions use different seeds so
// that one cannot pass for the other.
Bytes randomBytes(std::size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// Two nodes: the listener's connection reads what the dialer wrote and
// answers with as much again.
void exchangeMegabyte(PrivateKey dialerKey, PrivateKey listenerKey) {
    Inbox inbox;
    TcpTransport listener(std::move(listenerKey));
    TcpTransport dialer(std::move(dialerKey));
    auto addr = listener.listen(loopback(), inbox.handler());
    ASSERT_TRUE(addr) << addr.error().message();

    auto out = runOn(dialer.executor(), dialer.dial(withPeer(*addr, listener.peerId())));
    ASSERT_TRUE(out) << out.error().message();
    auto in = inbox.next();
    ASSERT_TRUE(in);
    EXPECT_EQ((*out)->remotePeer(), listener.peerId());
    EXPECT_EQ(in->remotePeer(), dialer.peerId());

    const Bytes up = randomBytes(1 << 20, 1), down = randomBytes(1 << 20, 2);
    // The write runs on another thread because runOn waits for its result, and a megabyte may not
    // fit in the socket buffers before the other side reads. Writing first on this thread could
    // wait forever.
    auto wrote = std::async(std::launch::async, [&] { return runOn(dialer.executor(), writeAll(**out, up)); });
    auto got = runOn(listener.executor(), readBytes(*in, up.size()));
    ASSERT_TRUE(wrote.get());
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got == up);
    auto back = std::async(std::launch::async, [&] { return runOn(listener.executor(), writeAll(*in, down)); });
    auto gotBack = runOn(dialer.executor(), readBytes(**out, down.size()));
    ASSERT_TRUE(back.get());
    ASSERT_TRUE(gotBack);
    EXPECT_TRUE(*gotBack == down);

    // Each end is dropped on its own node's executor while both transports still exist.
    runOn(dialer.executor(), dropConnection(std::move(*out)));
    runOn(listener.executor(), dropConnection(std::move(in)));
}

TEST(Transport, OurNodesExchangeAMegabyteEachWay) {
    {
        SCOPED_TRACE("RSA on both sides");
        exchangeMegabyte(storedKey("rsa"), *PrivateKey::generateRsa());
    }
    {
        SCOPED_TRACE("an Ed25519 dialer");
        exchangeMegabyte(storedKey("ed25519"), storedKey("rsa"));
    }
}

TEST(Transport, AddressesOtherThanTcpAreRefused) {
    TcpTransport t(storedKey("ed25519"));
    // A host name, an address with no TCP part, and one with a further part after TCP. The handler
    // does nothing because no connection should reach it.
    for (const char* a : {"/dns4/example.com/tcp/1", "/ip4/127.0.0.1", "/ip4/127.0.0.1/tcp/1/p2p-circuit"}) {
        auto r = runOn(t.executor(), t.dial(*Multiaddr::parse(a)));
        EXPECT_FALSE(r) << a;
        EXPECT_FALSE(t.listen(*Multiaddr::parse(a), [](auto) {})) << a;
    }
}

TEST(Transport, ADifferentPeerIdThanDialledIsRefused) {
    tlk::test::LogCapture log;
    Inbox inbox;
    TcpTransport listener(storedKey("rsa"));
    TcpTransport dialer(storedKey("ed25519"));
    auto addr = listener.listen(loopback(), inbox.handler());
    ASSERT_TRUE(addr);
    // The dialer asks for its own id, which the listener cannot prove since it holds a different
    // key.
    auto r = runOn(dialer.executor(), dialer.dial(withPeer(*addr, dialer.peerId())));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("not " + dialer.peerId().toString()), std::string::npos) << r.error().message();
    EXPECT_NE(log.text().find("Refused the peer connection to"), std::string::npos);
    // The listener never gets a connection: its handshake fails at message 3.
    EXPECT_EQ(inbox.next(1s), nullptr);
}

// A fake dialer that runs the handshake with the payload it is given.
class HostileDialer : public ::testing::Test {
protected:
    HostileDialer()
        : listener_(storedKey("rsa"), TransportOptions{.timers = timers_, .dialFrom = {}}) {
        auto a = listener_.listen(loopback(), inbox_.handler());
        if (!a) throw std::runtime_error(a.error().message());
        port_ = portOf(*a);
    }
    // Drops connections the test left in the inbox while listener_ and its executor still exist.
    // next(0s) does not wait, so the loop ends at the first empty answer.
    ~HostileDialer() override {
        while (auto c = inbox_.next(0s)) runOn(listener_.executor(), dropConnection(std::move(c)));
    }

    // Runs multistream and the first two handshake messages; returns the
    // handshake ready for message 3.
    std::unique_ptr<NoiseHandshake> startHandshake(FakePeer& peer, const X25519KeyPair& noiseKey) {
        peer.send(multistream({kMultistreamHeader, "/noise"}));
        EXPECT_EQ(peer.readMultistream(), kMultistreamHeader);
        EXPECT_EQ(peer.readMultistream(), "/noise");
        auto hs = std::make_unique<NoiseHandshake>(true, noiseKey);
        peer.sendFrame(*hs->writeMessage({}));
        // Message 2 carries the listener's payload. Decrypting it is enough here; the identity
        // inside is not checked.
        auto payload = hs->readMessage(peer.readFrame());
        EXPECT_TRUE(payload);
        return hs;
    }

    // Waits for the close first, then gives the log a bounded number of turns to show the line.
    // The empty inbox shows that the refused peer was not handed on as a connection.
    void expectRefused(FakePeer& peer, const std::string& why) {
        EXPECT_TRUE(peer.closedByPeer()) << why;
        // The log line is written on the I/O thread just before the close.
        for (int i = 0; i < 1000 && log_.text().find("Refused the peer connection from") == std::string::npos; ++i)
            std::this_thread::yield();
        EXPECT_NE(log_.text().find("Refused the peer connection from"), std::string::npos) << why;
        EXPECT_TRUE(inbox_.empty()) << why;
    }

    // Declaration order matters: timers_ and inbox_ are built before listener_, which is given
    // both, and destroyed after it, so the listener does not outlive what it uses.
    tlk::test::LogCapture log_;
    std::shared_ptr<ManualTimers> timers_ = std::make_shared<ManualTimers>();
    Inbox inbox_;
    TcpTransport listener_;
    uint16_t port_ = 0;
};

TEST_F(HostileDialer, BadIdentityProofsAreRefused) {
    const auto rsa = storedKey("rsa"), ed = storedKey("ed25519");
    auto noiseKey = X25519KeyPair::generate();
    // The signature covers this text followed by the 32-byte Noise static key. The prefix is right
    // in both signed cases, so only the key or the signer is at fault.
    const Bytes prefix{'n', 'o', 'i', 's', 'e', '-', 'l', 'i', 'b', 'p', '2', 'p', '-', 's', 't', 'a', 't', 'i',
                       'c', '-', 'k', 'e', 'y', ':'};
    auto signedBy = [&](const PrivateKey& k, const X25519Key& s) {
        Bytes m = prefix;
        m.insert(m.end(), s.begin(), s.end());
        return *k.sign(m);
    };
    // 0x21 announces 33 bytes, and 0x02 with the 32 filler bytes supplies them, so the key is not
    // refused for being cut short.
    Bytes secp{0x08, 0x02, 0x12, 0x21, 0x02};
    secp.resize(secp.size() + 32, 0x11);
    const std::vector<std::pair<const char*, HandshakePayload>> cases{
        {"a signature over another static key",
         {ed.publicKey().toProtobuf(), signedBy(ed, X25519KeyPair::generate().pub)}},
        {"an Ed25519 key with an RSA signature", {ed.publicKey().toProtobuf(), signedBy(rsa, noiseKey.pub)}},
        {"an unsupported key type", {secp, Bytes(64, 0x22)}},
    };
    for (const auto& [what, payload] : cases) {
        FakePeer peer(port_);
        auto hs = startHandshake(peer, noiseKey);
        // Encoded from its two fields, because makeHandshakePayload would produce a valid proof.
        peer.sendFrame(*hs->writeMessage(encodeHandshakePayload(payload)));
        expectRefused(peer, what);
    }
}

TEST_F(HostileDialer, BadMultistreamIsRefused) {
    Bytes longLine = multistream({kMultistreamHeader});
    appendMultistreamMessage(longLine, std::string(1999, 'x'));
    for (const auto& [what, bytes] : std::vector<std::pair<const char*, Bytes>>{
             {"a 2,000-byte multistream line", longLine},
             {"garbage for the header", Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1'}}}) {
        FakePeer peer(port_);
        peer.send(bytes);
        expectRefused(peer, what);
    }
}

TEST_F(HostileDialer, AFrameThatFailsToDecryptClosesTheConnection) {
    const auto ed = storedKey("ed25519");
    auto noiseKey = X25519KeyPair::generate();
    FakePeer peer(port_);
    auto hs = startHandshake(peer, noiseKey);
    peer.sendFrame(*hs->writeMessage(*makeHandshakePayload(ed, noiseKey.pub)));
    auto conn = inbox_.next();
    ASSERT_TRUE(conn);
    EXPECT_TRUE(conn->remotePeer().matches(ed.publicKey()));

    auto ciphers = hs->split();
    Bytes good;
    // The intact frame shows that both ciphers agree, so the later failure comes from the flipped
    // bit and not from keys or nonces out of step.
    ASSERT_TRUE(ciphers->send.encrypt({}, Bytes{'o', 'k'}, good));
    peer.sendFrame(good);
    auto first = runOn(listener_.executor(), readBytes(*conn, 2));
    ASSERT_TRUE(first);
    Bytes bad;
    ASSERT_TRUE(ciphers->send.encrypt({}, Bytes{'n', 'o'}, bad));
    bad[0] ^= 1;
    peer.sendFrame(bad);
    EXPECT_FALSE(runOn(listener_.executor(), readBytes(*conn, 1)));
    EXPECT_TRUE(peer.closedByPeer());
    EXPECT_NE(log_.text().find("Closed the secure connection to"), std::string::npos);
    runOn(listener_.executor(), dropConnection(std::move(conn)));
}

TEST_F(HostileDialer, AShortFrameClosesTheConnection) {
    auto noiseKey = X25519KeyPair::generate();
    FakePeer peer(port_);
    auto hs = startHandshake(peer, noiseKey);
    peer.sendFrame(*hs->writeMessage(*makeHandshakePayload(storedKey("ed25519"), noiseKey.pub)));
    auto conn = inbox_.next();
    ASSERT_TRUE(conn);
    // The tag alone takes 16 bytes, so a 15-byte frame can be refused by its length, without
    // trying to decrypt it.
    peer.sendFrame(Bytes(15, 0));
    auto r = runOn(listener_.executor(), readBytes(*conn, 1));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("shorter than its tag"), std::string::npos);
    EXPECT_TRUE(peer.closedByPeer());
    runOn(listener_.executor(), dropConnection(std::move(conn)));
}

TEST_F(HostileDialer, APeerThatStallsIsClosedAtTheDeadline) {
    FakePeer peer(port_);
    // Halfway: message 2 has arrived, so the listener's deadline is running.
    auto hs = startHandshake(peer, X25519KeyPair::generate());
    // Manual time moves the clock without waiting. Message 3 is never sent, so the deadline is
    // what has to end this handshake.
    timers_->advance(std::chrono::seconds(10));
    expectRefused(peer, "a stalled handshake");
    EXPECT_NE(log_.text().find("did not finish in time"), std::string::npos);
}

}  // namespace transport_test
}  // namespace
}  // namespace tlk::netstack
