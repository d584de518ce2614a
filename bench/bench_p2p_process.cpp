// The cost of origin signatures: RSA-2048 signing and verifying of a 2 KiB
// boat entry, and Process on that entry received as a signed broadcast
// against the same entry received directly (no signature check). Prints the
// ratio of the two Process rates at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

#include "p2p/api_layer_service.h"
#include "p2p/msg/codec.h"
#include "p2p/msg/origin_signature.h"
#include "support/fake_network_port.h"

namespace {

using namespace tlk;
// One fixed time serves signing, verifying and the layer's clock, so the signature's age stays
// zero however long the run takes.
constexpr int64_t kNow = 1'765'800'000;

// Holds the same entry twice, bare in body and with its origin signature in signedPayload, so both
// Process runs handle equal content.
struct Setup {
    netstack::PrivateKey peerKey = *netstack::PrivateKey::generateRsa(2048);
    netstack::PeerId peerId = netstack::PeerId::fromPublicKey(peerKey.publicKey());
    std::vector<uint8_t> body;
    std::vector<uint8_t> signedPayload;

    Setup() {
        p2p::BoatEntry e;
        e.Base.SenderId = peerId.toString();
        e.FightLog.assign(2000, 'f');
        body = *p2p::msg::encodePayload(e);
        signedPayload = body;
        (void)p2p::msg::appendOriginSignature(signedPayload, peerKey, kNow);
    }
};

// Built on first use and then shared by the benchmarks, which keeps the RSA key generation out of
// the timed loops.
Setup& setup() {
    static Setup s;
    return s;
}

void BM_SignRsa2048(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) {
        // appendOriginSignature extends the payload it is given, so each round signs a fresh copy;
        // the rate therefore includes copying about 2 KiB.
        auto payload = s.body;
        benchmark::DoNotOptimize(p2p::msg::appendOriginSignature(payload, s.peerKey, kNow));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignRsa2048);

void BM_VerifyRsa2048(benchmark::State& state) {
    auto& s = setup();
    p2p::msg::OriginVerifier verifier;
    for (auto _ : state) benchmark::DoNotOptimize(verifier.verify(s.signedPayload, s.peerId.bytes(), kNow));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VerifyRsa2048);

// Start must succeed before any frame is delivered. The broadcast flag and the payload have to
// change together: true goes with signedPayload, false with the bare body.
void processBoatEntries(benchmark::State& state, bool broadcast) {
    auto& s = setup();
    test::FakeNetworkPort port;
    p2p::ApiLayerOptions options;
    options.clock = std::make_shared<ManualClock>(kNow);
    auto api = std::make_shared<p2p::apiLayerService>(port, options);
    if (!api->Start(test::testConfiguration(test::ed25519TestKey(1)))) {
        state.SkipWithError("the layer did not start");
        return;
    }
    p2p::RawMessage frame;
    frame.SenderId = s.peerId.bytes();
    frame.IsBroadcast = broadcast;
    frame.Payload = broadcast ? s.signedPayload : s.body;
    for (auto _ : state) {
        benchmark::DoNotOptimize(port.deliver(frame));
        // Takes an entry out after each delivery, so the channel does not fill up over the
        // iterations.
        api->Queues().BoatOnRouteInChannel.tryTake();
    }
    // This yields the items_per_second counter that RateReporter collects; without it main has no
    // rates to compare.
    state.SetItemsProcessed(state.iterations());
    api->ShutDown();
}

void BM_ProcessSignedBoatEntry(benchmark::State& state) { processBoatEntries(state, true); }
void BM_ProcessUnsignedBoatEntry(benchmark::State& state) { processBoatEntries(state, false); }
BENCHMARK(BM_ProcessSignedBoatEntry);
BENCHMARK(BM_ProcessUnsignedBoatEntry);

// Keeps each run's rate by benchmark name while the console output stays as usual. A later run of
// the same name overwrites the earlier rate.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) rates[r.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The key must equal the full reported name, and registration options such as Iterations add a
    // suffix to it. A run left out by a filter reads as 0 here, and the ratio is then not printed.
    // Rates of 50,000 and 2,500 would print 20.0.
    const double plain = reporter.rates["BM_ProcessUnsignedBoatEntry"];
    const double checked = reporter.rates["BM_ProcessSignedBoatEntry"];
    if (plain > 0 && checked > 0)
        std::printf("Process without / with the signature check: %.1f times as many calls per second\n",
                    plain / checked);
    benchmark::Shutdown();
    return 0;
}
