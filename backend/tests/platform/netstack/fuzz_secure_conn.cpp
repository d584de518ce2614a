// Seeded random-input runs of the secure channel's parsers of peer data:
// the multistream message reader (fed in random chunks, as a socket would)
// and the Noise handshake payload decoder. Each runs for TLK_FUZZ_SECONDS
// (default 2); the seed is printed so a failure repeats with TLK_FUZZ_SEED.
#include "platform/crypto/hash.h"
#include "platform/netstack/handshake_payload.h"
#include "platform/netstack/multistream.h"

#include "vectors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>

namespace tlk::netstack {
namespace {

using Rng = std::mt19937_64;

// Runs the seeds unchanged first, then mutated copies until the time is up. The callback draws
// from the same generator, so its draws are part of the sequence that TLK_FUZZ_SEED repeats; the
// time budget only decides how far that sequence gets, and a repeat needs a budget long enough to
// reach the failing input. The seed list must not be empty, since picking from it takes a
// remainder by its size.
void fuzzFor(const std::vector<Bytes>& seeds, const std::function<void(const Bytes&, Rng&)>& runOne) {
    const char* secs = std::getenv("TLK_FUZZ_SECONDS");
    const double seconds = secs ? std::atof(secs) : 2.0;
    const char* seedText = std::getenv("TLK_FUZZ_SEED");
    const uint64_t seed = seedText ? std::strtoull(seedText, nullptr, 10) : std::random_device{}();
    std::cout << "fuzz seed " << seed << ", " << seconds << " s" << std::endl;
    Rng rng(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    for (const auto& s : seeds) runOne(s, rng);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    uint64_t runs = 0;
    while (std::chrono::steady_clock::now() < end) {
        Bytes b = seeds[pick(seeds.size())];
        // One to five mutations stack on the same copy. The count is drawn once, in the
        // initialiser; drawn in the condition it would change from round to round.
        for (int r = 0, rounds = 1 + static_cast<int>(pick(5)); r < rounds; ++r) {
            switch (pick(5)) {
                case 0:
                    // Flips a single bit. An empty buffer is skipped because pick(0) would divide
                    // by zero.
                    if (!b.empty()) b[pick(b.size())] ^= static_cast<uint8_t>(1u << pick(8));
                    break;
                case 1: {  // lengths, tags and the newline
                    static const uint8_t kBytes[] = {0x00, 0x01, 0x0a, 0x12, 0x13, 0x22, 0x7f, 0x80, 0x88, 0xff};
                    if (!b.empty()) b[pick(b.size())] = kBytes[pick(sizeof kBytes)];
                    break;
                }
                case 2:
                    // The + 1 makes the end a valid position too, and lets an empty buffer grow
                    // again: pick(1) is 0.
                    b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)), static_cast<uint8_t>(rng()));
                    break;
                case 3:
                    if (!b.empty()) b.erase(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size())));
                    break;
                default: {
                    const Bytes& o = seeds[pick(seeds.size())];
                    // Splices in a whole seed. The source range lies in the seed list, not in b,
                    // so growing b cannot invalidate it.
                    b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)), o.begin(), o.end());
                }
            }
        }
        // Bounds the cost of a run when several splices of a long seed stack up.
        if (b.size() > 70000) b.resize(70000);
        runOne(b, rng);
        // A failed ASSERT inside the callback returns from the callback alone, so the loop has to
        // ask the test whether to stop.
        if (::testing::Test::HasFatalFailure()) {
            ADD_FAILURE() << "failing input: " << crypto::toHex(b);
            return;
        }
        ++runs;
    }
    std::cout << runs << " inputs" << std::endl;
}

TEST(Fuzz, MultistreamReaderSurvivesRandomInput) {
    std::vector<Bytes> seeds;
    // One less than the limit, because the newline counts towards it, as the size() + 1 check
    // below does.
    const std::string longest(kMaxMultistreamLine - 1, 'a');
    for (auto texts : {std::vector<std::string_view>{kMultistreamHeader, "/noise"},
                       std::vector<std::string_view>{kMultistreamHeader, "na", "/yamux/1.0.0"},
                       std::vector<std::string_view>{longest}}) {
        Bytes b;
        for (auto t : texts) appendMultistreamMessage(b, t);
        seeds.push_back(b);
    }
    fuzzFor(seeds, [](const Bytes& in, Rng& rng) {
        // Fed in random chunks: whatever arrives in pieces must read the same
        // as when it arrives whole.
        Bytes whole = in, pieces;
        std::vector<std::string> a, b;
        for (;;) {
            auto m = takeMultistreamMessage(whole);
            // Stops on an error as well as on a message that is still incomplete.
            if (!m || !*m) break;
            ASSERT_LE((*m)->size() + 1, kMaxMultistreamLine);
            a.push_back(**m);
        }
        for (std::size_t at = 0; at < in.size();) {
            // From 1 to 64 bytes, so the position moves on at every pass. With 70 bytes of input
            // and a first chunk of 64, the next is cut to at most 6.
            std::size_t n = 1 + static_cast<std::size_t>(rng() % 64);
            n = std::min(n, in.size() - at);
            pieces.insert(pieces.end(), in.begin() + static_cast<std::ptrdiff_t>(at),
                          in.begin() + static_cast<std::ptrdiff_t>(at + n));
            at += n;
            // One chunk may complete several messages, so the buffer is drained before more is
            // added. An error leaves only this inner loop: later chunks are still appended and
            // tried, and the counts match only if a rejected buffer yields no message afterwards.
            for (;;) {
                auto m = takeMultistreamMessage(pieces);
                if (!m || !*m) break;
                b.push_back(**m);
            }
        }
        ASSERT_EQ(a.size(), b.size());
    });
}

TEST(Fuzz, HandshakePayloadDecoderSurvivesRandomInput) {
    const auto& v = tlk::test::netstackVectors();
    std::vector<Bytes> seeds;
    for (const char* kind : {"rsa", "ed25519"}) {
        auto id = PrivateKey::fromProtobuf(tlk::test::unhex(v[kind]["private"]));
        ASSERT_TRUE(id);
        Bytes p = *makeHandshakePayload(*id, X25519Key{});
        // The lengths nest: the muxer name is 11 + 1 = 12 bytes (0x0c), and with its own tag and
        // length byte makes 14 (0x0e). Changing the name means changing both.
        p.insert(p.end(), {0x22, 0x0e, 0x12, 0x0c});  // extensions with a muxer list
        const std::string_view muxer = "/yamux/1.0.";
        p.insert(p.end(), muxer.begin(), muxer.end());
        p.push_back('0');
        seeds.push_back(std::move(p));
    }
    // Rejecting an input is a fine outcome. One that decodes must survive encoding and decoding
    // with the same key and signature, though the bytes may differ from the input. Verification
    // also runs on inputs the decoder refused, and its verdict is ignored.
    fuzzFor(seeds, [](const Bytes& in, Rng&) {
        if (auto p = decodeHandshakePayload(in)) {
            auto again = decodeHandshakePayload(encodeHandshakePayload(*p));
            ASSERT_TRUE(again);
            ASSERT_EQ(again->identityKey, p->identityKey);
            ASSERT_EQ(again->identitySig, p->identitySig);
        }
        (void)verifyHandshakePayload(in, X25519Key{});
    });
}

}  // namespace
}  // namespace tlk::netstack
