// Headers messages of 2,000 headers decoded and dispatched per second on one
// peer connection over loopback TCP, against the codec decoding the same
// bytes in memory (framing, checksum and decoding). The counters give both
// rates and their ratio, which is also printed.
#include <benchmark/benchmark.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "platform/bch/block.h"
#include "platform/bch/peer.h"
#include "support/regtest_conn.h"
#include "support/temp_dir.h"

namespace {

using namespace tlk;
using namespace std::chrono_literals;

std::vector<uint8_t> headersFrame() {
    bch::MsgHeaders m;
    // Every header is a copy of the genesis header with its own nonce. They differ from one
    // another but do not form a chain, as the previous hash stays the same.
    auto h = bch::genesisBlock(bch::RegTestParams()).header;
    for (uint32_t i = 0; i < bch::kMaxHeadersPerMsg; ++i) {
        h.nonce = i;
        m.headers.push_back(h);
    }
    return bch::encodeMessage(bch::RegTestParams().netMagic, m);
}

void BM_PeerHeadersDispatch(benchmark::State& state) {
    const auto frame = headersFrame();
    const auto& magic = bch::RegTestParams().netMagic;
    asio::io_context io;
    // Port 0 lets the system choose a free port, which is read back for the dialer.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    uint16_t port = acceptor.local_endpoint().port();
    Result<std::shared_ptr<bch::Connection>> ours = fail("not dialed");
    // Dialing runs on its own thread while this one waits in accept. The result is read only after
    // the join, so it needs no lock.
    std::thread dialer([&] { ours = bch::dialTcp("127.0.0.1", port); });
    asio::ip::tcp::socket accepted = acceptor.accept();
    dialer.join();
    if (!ours) return state.SkipWithError(ours.error().message().c_str());
    // release gives up the socket handle, so the asio socket no longer closes it and the far end
    // takes it over.
    test::WireConn far(accepted.release(), magic);

    // Counted in the listener and read by this thread while it waits, hence atomic.
    std::atomic<uint64_t> dispatched{0};
    bch::PeerConfig cfg;
    cfg.chainParams = bch::RegTestParams();
    cfg.listeners.onHeaders = [&](bch::Peer&, const bch::MsgHeaders& m) {
        benchmark::DoNotOptimize(m.headers.data());
        ++dispatched;
    };
    auto peer = *bch::Peer::newOutbound(cfg, "127.0.0.1:" + std::to_string(port));
    peer->associateConnection(*ours);
    auto v = std::get<bch::MsgVersion>(*far.read(5s));
    // The far end answers with our own version message. Its nonce has to differ, because a node
    // that sees its own nonce come back takes the connection for one to itself.
    v.nonce ^= 1;
    (void)far.send(v);
    (void)far.send(bch::MsgVerAck{});
    if (!test::waitFor([&] { return peer->verAckReceived(); })) return state.SkipWithError("no handshake");

    uint64_t sent = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        (void)far.sendRaw(frame);
        ++sent;
    }
    // Sending returns once the bytes are handed to the socket, so the clock runs on until the
    // listener has seen every message sent.
    test::waitFor([&] { return dispatched.load() == sent; }, 60s);
    double loopbackSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetItemsProcessed(static_cast<int64_t>(dispatched.load()));

    // The same bytes through the codec alone.
    auto t1 = std::chrono::steady_clock::now();
    bch::FrameDecoder decoder(magic);
    // Decodes as many frames as were sent, so both rates share one count. With 1,000 messages in 2
    // s over loopback and 1 s in memory, the rates are 500 and 1,000 and the ratio is 0.5.
    for (uint64_t i = 0; i < sent; ++i) {
        decoder.feed(frame);
        auto f = decoder.next();
        auto m = bch::decodePayload((*f)->command, (*f)->payload);
        benchmark::DoNotOptimize(m);
    }
    double memorySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    double loopbackRate = static_cast<double>(sent) / loopbackSeconds;
    double memoryRate = static_cast<double>(sent) / memorySeconds;
    state.counters["loopback_msgs_per_s"] = loopbackRate;
    state.counters["memory_msgs_per_s"] = memoryRate;
    state.counters["loopback_to_memory"] = loopbackRate / memoryRate;
    std::printf("headers messages per second: %.0f over loopback, %.0f in memory, ratio %.2f\n", loopbackRate,
                memoryRate, loopbackRate / memoryRate);
    // The listener holds references to locals of this function, so the peer is stopped and waited
    // for before they go out of scope.
    peer->disconnect();
    peer->waitForDisconnect();
    far.shutdown();
}
// Wall-clock time is used because much of the work happens outside this thread, whose CPU time
// would leave it out.
BENCHMARK(BM_PeerHeadersDispatch)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
