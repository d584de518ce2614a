// The network layer's frames and floods: frames encoded and decoded per
// second, and messages per second through SendToAll to four peers on
// loopback (a stream per frame per peer) beside the same frames written on
// one long-lived stream per peer, with the ratio of the two.
#include "p2p/network_layer.h"

#include "platform/netstack/host.h"
#include "support/loopback_network.h"
#include "support/recording_upper_layer.h"

#include <benchmark/benchmark.h>

#include <asio/ip/address.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

using namespace tlk;
using namespace tlk::p2p;
using namespace std::chrono_literals;

// Times frame encoding and decoding alone, then delivers equal batches to four receivers in two
// ways and compares the rates. For the first way a hub node floods four regular nodes through
// SendToAll; for the second a separate writer host pushes encoded frames down one open stream to
// each of four reader hosts. Receivers keep running totals that the timed loop waits on before it
// stops each clock, so the times cover arrival as well as sending. Nodes, hosts and streams are
// all set up before the loop, and both ways draw payload numbers from one counter.
constexpr std::size_t kPayload = 300;
constexpr int kBatch = 200;

std::vector<uint8_t> sender() {
    std::vector<uint8_t> id(34, 0x5a);
    id[0] = 0x12;
    id[1] = 0x20;
    return id;
}

// The number fills payload bytes 1 to 4 in host byte order, between the leading 0x04 and the 0x42
// filler, so kPayload has to stay at 5 or more.
RawMessage message(uint32_t n) {
    RawMessage m;
    m.SenderId = sender();
    m.Payload.assign(kPayload, 0x42);
    m.Payload[0] = 0x04;
    std::memcpy(m.Payload.data() + 1, &n, sizeof n);  // each payload differs, as the api layer's counter makes them
    m.IsNew = true;
    m.IsBroadcast = true;
    return m;
}

void BM_FrameEncode(benchmark::State& state) {
    uint32_t n = 0;
    for (auto _ : state) {
        // The message is built inside the loop, so the rate includes filling its vectors as well
        // as encoding.
        auto m = message(n++);
        benchmark::DoNotOptimize(m.ToByteArray());
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameEncode);

void BM_FrameDecode(benchmark::State& state) {
    // frame owns the bytes that body views, so it has to outlive the loop.
    auto frame = *message(1).ToByteArray();
    // Skips the two length bytes: the decoder takes the body alone, as the stream handler further
    // down also passes it.
    const std::span<const uint8_t> body(frame.begin() + 2, frame.end());
    for (auto _ : state) benchmark::DoNotOptimize(RawMessageFromByteArray(body));
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameDecode);

// Port 0 lets the system pick a free port, so a node's address is known only after Start. The hub
// gets an empty bootstrap list and the regular nodes get the hub's address.
ServerConfiguration configFor(const netstack::PrivateKey& key, std::string runType,
                              std::vector<netstack::Multiaddr> bootstrap) {
    return ServerConfiguration{.TransportProtocol = "tcp", .IPVersion = "ipv4", .ListenPort = 0, .DiscoveryTime = 1s,
                               .ListenHost = "", .ProtocolID = "/tidelurker/1.0.0", .PrivateKey = key,
                               .PublicKey = key.publicKey(), .BootstrapPeers = std::move(bootstrap),
                               .AppConnectString = "tidelurker_bench", .RunType = std::move(runType), .KeySeed = 0,
                               .BootstrapPeerIds = {}};
}

struct BenchNode {
    // Declared before layer, so it is destroyed after the layer that was given its address.
    test::RecordingUpperLayer upper;
    networkLayerService layer;
    explicit BenchNode(int n)
        : layer([n] {
              NetworkLayerOptions o = test::loopbackNetworkOptions();
              // Gives each node a loopback source address of its own: n from 0 to 4 yields last
              // octets 40 to 44.
              o.dialFrom = asio::ip::make_address("127.0.0." + std::to_string(40 + n));
              // Measure the transport, not the per-peer limit.
              o.framesPerSecond = o.frameBurst = 1e9;
              return o;
          }()) {
        layer.SetUpperLayer(&upper);
    }
};

// Frames read off one long-lived stream, counted.
struct FrameCounter {
    std::mutex mu;
    std::condition_variable cv;
    // Guarded by mu and never reset, so waiters ask for a total since the start and not for one
    // batch.
    std::size_t frames = 0;
    void add() {
        std::lock_guard lock(mu);
        ++frames;
        cv.notify_all();
    }
    // The predicate is tested before sleeping, so frames counted before the call are not missed.
    // Returns false if the total is still below n after 60 s.
    bool waitFor(std::size_t n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 60s, [&] { return frames >= n; });
    }
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both ways of carrying the same frames to four peers, timed batch by batch.
void BM_SendToAllAgainstOneStream(benchmark::State& state) {
    BenchNode hub(0);
    if (!hub.layer.Start(configFor(*netstack::PrivateKey::generateRsa(), "bootstrap", {}))) {
        state.SkipWithError("hub did not start");
        return;
    }
    // Read after Start, when the chosen port is known; the peer ID suffix tells the regular nodes
    // whom they are dialling.
    const auto hubAddr =
        *netstack::Multiaddr::parse(hub.layer.ListenAddresses().at(0) + "/p2p/" + hub.layer.GetPeerID());
    std::vector<std::unique_ptr<BenchNode>> peers;
    for (int i = 1; i <= 4; ++i) {
        peers.push_back(std::make_unique<BenchNode>(i));
        (void)peers.back()->layer.Start(configFor(*netstack::PrivateKey::generateRsa(), "regular", {hubAddr}));
    }
    // Waits at most 3000 times 10 ms, or 30 s, then goes on regardless; a peer that never joins
    // shows up as a failed wait in the flood.
    for (int i = 0; i < 3000 && hub.layer.PeerCount() < 5; ++i) std::this_thread::sleep_for(10ms);

    netstack::HostOptions ho;
    ho.listen = {*netstack::Multiaddr::parse("/ip4/127.0.0.1/tcp/0")};
    ho.dialFrom = asio::ip::make_address("127.0.0.50");
    auto writer = std::move(*netstack::Host::create(*netstack::PrivateKey::generateRsa(), ho));
    std::vector<std::unique_ptr<netstack::Host>> readers;
    std::vector<std::unique_ptr<FrameCounter>> counters;
    std::vector<std::unique_ptr<netstack::PeerStream>> streams;
    for (int i = 1; i <= 4; ++i) {
        auto o = ho;
        o.dialFrom = asio::ip::make_address("127.0.0." + std::to_string(50 + i));
        readers.push_back(std::move(*netstack::Host::create(*netstack::PrivateKey::generateRsa(), o)));
        counters.push_back(std::make_unique<FrameCounter>());
        // The counter lives on the heap, so the handler's pointer survives growth of the vector.
        auto* c = counters.back().get();
        readers.back()->setStreamHandler(
            "/bench/frames",
            [c](netstack::PeerStream& s) {
                std::array<uint8_t, 2> len{};
                std::vector<uint8_t> body;
                while (s.readExact(len)) {
                    // The length is little-endian: bytes 0x2c 0x01 give 44 + 256 = 300.
                    body.resize(static_cast<std::size_t>(len[0] | (len[1] << 8)));
                    // A short or undecodable body ends the handler uncounted, and the timed loop
                    // then runs into its timeout.
                    if (!s.readExact(body) || !RawMessageFromByteArray(body)) return;
                    c->add();
                }
            },
            1);
        auto addrs = readers.back()->listenAddresses();
        (void)writer->connect(readers.back()->id(), addrs);
        auto stream = writer->newStream(readers.back()->id(), "/bench/frames");
        if (!stream) {
            state.SkipWithError("cannot open the long-lived stream");
            return;
        }
        streams.push_back(std::move(*stream));
    }

    uint32_t n = 0;
    // Messages completed each way in earlier iterations. Receivers' totals are cumulative, so the
    // third iteration starts at 400 and waits for 600. It advances only once both ways have
    // delivered.
    std::size_t sent = 0;
    double floodSeconds = 0, streamSeconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            auto m = message(n++);
            m.SenderId = hub.layer.GetPeerIDBytes();
            (void)hub.layer.SendToAll(m);
        }
        // Bounded, so that lost frames end the run with an error, not a hang.
        const bool flooded = std::ranges::all_of(peers, [&](auto& p) { return p->upper.waitForTotal(sent + kBatch, 60s); });
        if (!flooded) {
            state.SkipWithError("a peer did not get every flooded frame within 60 s");
            break;
        }
        floodSeconds += secondsSince(start);

        // Restarted so that the flood's time stays out of the stream's.
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            // Encoded once per message; the same bytes go to all four streams.
            auto frame = *message(n++).ToByteArray();
            for (auto& s : streams) (void)s->write(frame);
        }
        if (!std::ranges::all_of(counters, [&](auto& c) { return c->waitFor(sent + kBatch); })) {
            state.SkipWithError("a reader did not get every frame of its stream within 60 s");
            break;
        }
        streamSeconds += secondsSince(start);
        sent += kBatch;
    }
    if (!state.error_occurred()) {
        // A message counts once although four receivers get it, in both rates alike. If 2000
        // messages took 4 s flooded and 1 s streamed, the rates are 500 and 2000 and the ratio is
        // 4.
        const double flood = static_cast<double>(sent) / floodSeconds;
        const double oneStream = static_cast<double>(sent) / streamSeconds;
        state.counters["SendToAll msg/s"] = flood;
        state.counters["one stream msg/s"] = oneStream;
        state.counters["ratio"] = oneStream / flood;
    }
    streams.clear();
    for (auto& p : peers) p->layer.ShutDown();
    hub.layer.ShutDown();
}
// Real time is used because the calling thread spends much of each batch waiting for receivers.
// Ten iterations of 200 send 2000 messages each way.
BENCHMARK(BM_SendToAllAgainstOneStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
