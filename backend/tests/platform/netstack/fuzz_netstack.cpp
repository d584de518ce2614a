// Seeded random-input runs of the peer stack's parsers of outside data: key
// messages (with the PKIX DER inside them), peer ids and multiaddrs in both
// forms, the multistream message reader and the Noise handshake payload.
// Seeds are the committed js-libp2p vectors and well-formed messages; inputs
// are random mutations of them. Each runs for TLK_FUZZ_SECONDS (default 2)
// and passes when nothing crashes and the round-trip properties hold; the
// seed of a run is printed so a failure can be repeated with TLK_FUZZ_SEED.
#include "platform/netstack/handshake_payload.h"
#include "platform/netstack/keys.h"
#include "platform/netstack/multistream.h"
#include "platform/netstack/multiaddr.h"
#include "platform/netstack/peer_id.h"
#include "platform/netstack/varint.h"

#include "vectors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>

namespace tlk::netstack {
namespace {

std::vector<Bytes> corpus() {
    const auto& v = test::netstackVectors();
    std::vector<Bytes> seeds;
    for (const char* k : {"rsa", "ed25519"}) {
        for (const char* f : {"public", "private", "peerIdBytes"}) seeds.push_back(test::unhex(v[k][f]));
        auto pub = test::unhex(v[k]["public"]);
        if (pub.size() > 6) seeds.emplace_back(pub.begin() + 5, pub.end());  // the PKIX DER alone
    }
    for (const auto& m : v["multiaddrText"])
        if (m.contains("bytes")) seeds.push_back(test::unhex(m["bytes"]));
    for (const auto& m : v["multiaddrBytes"]) seeds.push_back(test::unhex(m["bytes"]));
    return seeds;
}

Bytes mutate(const std::vector<Bytes>& seeds, std::mt19937_64& rng) {
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    Bytes b = seeds[pick(seeds.size())];
    for (int r = 0, rounds = 1 + static_cast<int>(pick(6)); r < rounds; ++r) {
        switch (pick(6)) {
            case 0:
                if (!b.empty()) b[pick(b.size())] ^= static_cast<uint8_t>(1u << pick(8));
                break;
            case 1: {  // bytes that are lengths, tags and codes in these formats
                static const uint8_t kBytes[] = {0x00, 0x01, 0x02, 0x08, 0x12, 0x20, 0x24, 0x30, 0x7f,
                                                 0x80, 0x81, 0x82, 0xa2, 0xa5, 0xff, 0x04, 0x06, 0x29, 0x0a, 0x13};
                if (!b.empty()) b[pick(b.size())] = kBytes[pick(sizeof kBytes)];
                break;
            }
            case 2:
                b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)), static_cast<uint8_t>(rng()));
                break;
            case 3:
                if (!b.empty()) b.erase(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size())));
                break;
            case 4: b.resize(pick(b.size() + 1)); break;
            default: {
                const Bytes& o = seeds[pick(seeds.size())];
                if (o.empty()) break;
                std::size_t from = pick(o.size()), len = pick(o.size() - from + 1);
                b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)), o.begin() + from,
                         o.begin() + from + len);
            }
        }
    }
    if (b.size() > 6000) b.resize(6000);
    return b;
}

void runOne(const Bytes& in) {
    if (auto k = PublicKey::fromProtobuf(in)) {
        auto again = PublicKey::fromProtobuf(k->toProtobuf());
        ASSERT_TRUE(again);
        ASSERT_EQ(*again, *k);
        (void)k->verify(in, in);
        (void)PeerId::fromPublicKey(*k);
    }
    // The same bytes as the DER inside an RSA key message.
    Bytes wrapped{0x08, 0x00, 0x12};
    appendUvarint(wrapped, in.size());
    wrapped.insert(wrapped.end(), in.begin(), in.end());
    (void)PublicKey::fromProtobuf(wrapped);
    if (auto k = PrivateKey::fromProtobuf(in)) {
        auto msg = k->toProtobuf();
        ASSERT_TRUE(msg);
        ASSERT_TRUE(PrivateKey::fromProtobuf(*msg));
    }
    if (auto id = PeerId::fromBytes(in)) {
        auto back = PeerId::parse(id->toString());
        ASSERT_TRUE(back);
        ASSERT_EQ(*back, *id);
    }
    if (auto m = Multiaddr::fromBytes(in)) {
        auto back = Multiaddr::parse(m->toString());
        ASSERT_TRUE(back) << m->toString();
        ASSERT_EQ(back->bytes(), m->bytes());
        (void)m->peerId();
    }
    std::string text(in.begin(), in.end());
    if (auto m = Multiaddr::parse(text)) {
        auto back = Multiaddr::fromBytes(m->bytes());
        ASSERT_TRUE(back);
        ASSERT_EQ(back->toString(), m->toString());
    }
    (void)PeerId::parse(text);
}

// Runs runOne over the seeds, then over random mutations of them for
// TLK_FUZZ_SECONDS.
void fuzzFor(const std::vector<Bytes>& seeds, const std::function<void(const Bytes&, std::mt19937_64&)>& runOne) {
    const char* secs = std::getenv("TLK_FUZZ_SECONDS");
    const double seconds = secs ? std::atof(secs) : 2.0;
    const char* seedText = std::getenv("TLK_FUZZ_SEED");
    const uint64_t seed = seedText ? std::strtoull(seedText, nullptr, 10) : std::random_device{}();
    std::cout << "fuzz seed " << seed << ", " << seconds << " s" << std::endl;
    std::mt19937_64 rng(seed);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    uint64_t runs = 0;
    for (const auto& s : seeds) runOne(s, rng);
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 64; ++i) {
            Bytes in = mutate(seeds, rng);
            runOne(in, rng);
            if (::testing::Test::HasFatalFailure()) {
                ADD_FAILURE() << "failing input: " << crypto::toHex(in);
                return;
            }
            ++runs;
        }
    }
    std::cout << runs << " inputs" << std::endl;
}

TEST(Fuzz, PeerStackParsersSurviveRandomInput) {
    auto seeds = corpus();
    // Multiaddr texts as well, so the text parser meets near-valid input.
    for (const auto& m : test::netstackVectors()["multiaddrText"]) {
        std::string t = m["text"];
        seeds.emplace_back(t.begin(), t.end());
    }
    fuzzFor(seeds, [](const Bytes& in, std::mt19937_64&) { runOne(in); });
}

TEST(Fuzz, MultistreamReaderSurvivesRandomInput) {
    std::vector<Bytes> seeds;
    const std::string longest(kMaxMultistreamLine - 1, 'a');
    for (auto texts : {std::vector<std::string_view>{kMultistreamHeader, "/noise"},
                       std::vector<std::string_view>{kMultistreamHeader, "na", "/yamux/1.0.0"},
                       std::vector<std::string_view>{longest}}) {
        Bytes b;
        for (auto t : texts) appendMultistreamMessage(b, t);
        seeds.push_back(b);
    }
    fuzzFor(seeds, [](const Bytes& in, std::mt19937_64& rng) {
        // Fed in random chunks, as a socket delivers it: the same messages
        // come out as when the bytes arrive whole.
        Bytes whole = in, pieces;
        std::vector<std::string> a, b;
        for (;;) {
            auto m = takeMultistreamMessage(whole);
            if (!m || !*m) break;
            ASSERT_LE((*m)->size() + 1, kMaxMultistreamLine);
            a.push_back(**m);
        }
        for (std::size_t at = 0; at < in.size();) {
            const std::size_t n = std::min<std::size_t>(1 + rng() % 64, in.size() - at);
            pieces.insert(pieces.end(), in.begin() + static_cast<std::ptrdiff_t>(at),
                          in.begin() + static_cast<std::ptrdiff_t>(at + n));
            at += n;
            for (;;) {
                auto m = takeMultistreamMessage(pieces);
                if (!m || !*m) break;
                b.push_back(**m);
            }
        }
        ASSERT_EQ(a, b);
    });
}

TEST(Fuzz, HandshakePayloadDecoderSurvivesRandomInput) {
    const auto& v = test::netstackVectors();
    std::vector<Bytes> seeds;
    for (const char* kind : {"rsa", "ed25519"}) {
        auto id = PrivateKey::fromProtobuf(test::unhex(v[kind]["private"]));
        ASSERT_TRUE(id);
        Bytes p = *makeHandshakePayload(*id, X25519Key{});
        // Extensions with a muxer list, as js-libp2p sends them.
        const std::string_view muxer = "/yamux/1.0.0";
        p.insert(p.end(), {0x22, 0x0e, 0x12, 0x0c});
        p.insert(p.end(), muxer.begin(), muxer.end());
        seeds.push_back(std::move(p));
    }
    fuzzFor(seeds, [](const Bytes& in, std::mt19937_64&) {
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
