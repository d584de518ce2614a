// Seeded random frames fed to the peer's message dispatch after a valid
// handshake, for TLK_FUZZ_SECONDS (default 2): mutated payloads of every
// message under a correct checksum, and now and then a mutated header. It
// passes when nothing crashes or hangs; a peer that disconnects is replaced.
// The seed of a run is printed so a failure can be repeated with
// TLK_FUZZ_SEED.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <random>
#include <thread>

#include "platform/bch/block.h"
#include "platform/bch/peer.h"
#include "support/fuzz_support.h"
#include "support/regtest_conn.h"
#include "support/temp_dir.h"

namespace tlk::bch {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

std::vector<Message> samples() {
    BlockHash h{};
    h.fill(7);
    auto g = genesisBlock(RegTestParams());
    NetAddress a = NetAddress::ipv4(8, 8, 8, 8, 8333, 0x101);
    a.timestamp = 1765000000;
    MsgVersion v;
    v.services = 0x105;
    v.userAgent = "/x:1/";
    return {v,
            MsgVerAck{},
            MsgPing{1},
            MsgPong{2},
            MsgHeaders{{g.header, g.header}},
            MsgInv{{{InvType::Block, h}, {InvType::Tx, h}}},
            MsgGetData{{{InvType::Block, h}}},
            MsgNotFound{{{InvType::Tx, h}}},
            MsgTx{g.transactions[0].serialize()},
            MsgReject{"tx", RejectCode::Dust, "dust", h},
            MsgAddr{{a, a}},
            MsgFeeFilter{1000},
            MsgCFCheckpt{0, h, {h, h}},
            MsgCFHeaders{0, h, h, {h}},
            MsgCFilter{0, h, {1, 2, 3}},
            MsgGetHeaders{kProtocolVersion, {h}, h}};
}

// Mutations of a valid payload or frame; the planted bytes are the prefixes
// of the wire format's long counts.
Bytes mutate(const Bytes& b, std::mt19937_64& rng) {
    static const uint8_t kCountPrefixes[] = {0xfd, 0xfe, 0xff};
    return test::mutateSeed({b}, kCountPrefixes, rng, b.size() + 64);
}

// A peer with every listener installed, handshaken with the far end of a
// socket pair whose incoming bytes are drained by a thread.
struct Session {
    std::shared_ptr<Peer> peer;
    std::unique_ptr<test::WireConn> far;
    std::jthread drain;
    std::atomic<uint64_t> seen{0};

    bool open(const std::shared_ptr<ManualTimers>& timers) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
        far = std::make_unique<test::WireConn>(fds[1], RegTestParams().netMagic);
        PeerConfig c;
        c.chainParams = RegTestParams();
        c.timers = timers;
        auto count = [this](auto&&...) { ++seen; };
        c.listeners = {count, count, count, count, count, count, count, count, count};
        peer = *Peer::newOutbound(c, "8.8.8.8:18444");
        peer->associateConnection(std::make_shared<Connection>(fds[0]));
        auto ours = far->read(5s);
        if (!ours) return false;
        auto v = std::get<MsgVersion>(*ours);
        v.nonce ^= 1;
        if (!far->send(v) || !far->send(MsgVerAck{})) return false;
        if (!test::waitFor([&] { return peer->verAckReceived() || !peer->connected(); }, 5s)) return false;
        drain = std::jthread([this](std::stop_token st) {
            while (!st.stop_requested())
                if (auto f = far->readFrame(50ms); !f && f.error().message() != "read timed out") return;
        });
        return true;
    }
    ~Session() {
        if (far) far->shutdown();
        if (peer) {
            peer->disconnect();
            peer->waitForDisconnect();  // its listeners point here
        }
    }
};

TEST(FuzzPeer, RandomFramesAfterTheHandshakeNeverCrashOrHang) {
    auto run = test::fuzzRunFromEnv();
    std::mt19937_64 rng(run.seed);
    auto timers = std::make_shared<ManualTimers>();
    auto msgs = samples();
    const auto& magic = RegTestParams().netMagic;
    uint64_t frames = 0, sessions = 0;
    std::unique_ptr<Session> s;
    while (run.more()) {
        if (!s || !s->peer->connected()) {
            s = std::make_unique<Session>();
            ASSERT_TRUE(s->open(timers));
            ++sessions;
        }
        const Message& m = msgs[rng() % msgs.size()];
        Bytes frame = encodeFrame(magic, commandOf(m), mutate(encodePayload(m), rng));
        if (rng() % 16 == 0) frame = mutate(frame, rng);
        if (!s->far->sendRaw(frame)) s.reset();
        ++frames;
        // Time moves too, so the liveness rules take part.
        if (rng() % 64 == 0) timers->advance(std::chrono::seconds(rng() % 90));
    }
    std::printf("%llu frames over %llu sessions\n", static_cast<unsigned long long>(frames),
                static_cast<unsigned long long>(sessions));
    EXPECT_GT(frames, 0u);
}

}  // namespace
}  // namespace tlk::bch
