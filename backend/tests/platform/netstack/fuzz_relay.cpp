// Seeded random-input runs of the circuit relay's hop and stop message
// decoders and of the voucher's envelope, what a relay and its clients read
// first from any peer. Seeds are well-formed requests and answers with
// peers, reservations, limits and a sealed voucher; inputs are mutations of
// them. A run passes when nothing crashes, the bounds hold and what decodes
// encodes and decodes again to the same. The seed is printed so a failure
// can be repeated with TLK_FUZZ_SEED; TLK_FUZZ_SECONDS sets the budget.
#include "platform/netstack/envelope.h"
#include "platform/netstack/relay_message.h"

#include "support/fuzz_support.h"
#include "vectors.h"

#include <gtest/gtest.h>

#include <random>

namespace tlk::netstack {
namespace {

using tlk::test::unhex;

// Protobuf tags and wire types of the messages, status codes, varint edges.
constexpr uint8_t kSpecial[] = {0x08, 0x10, 0x12, 0x1a, 0x20, 0x22, 0x28, 0x2a, 0x0a, 0x00,
                                0x01, 0x02, 0x64, 0xc8, 0x90, 0x03, 0x7f, 0x80, 0xff, 0xa5};

std::vector<Bytes> seeds() {
    const auto& v = tlk::test::netstackVectors();
    const PrivateKey ed = *PrivateKey::fromProtobuf(unhex(v["ed25519"]["private"]));
    const PeerId relay = PeerId::fromPublicKey(ed.publicKey());
    const PeerId rsa = *PeerId::fromBytes(unhex(v["rsa"]["peerIdBytes"]));
    const std::vector<Multiaddr> addrs{*Multiaddr::parse("/ip4/127.0.0.1/tcp/4001/p2p/" + relay.toString()),
                                       *Multiaddr::parse("/ip6/::1/tcp/1")};
    const Bytes voucher = *sealVoucher(ed, ReservationVoucher{relay, rsa, 1'700'003'600});
    std::vector<Bytes> out{voucher};
    for (auto type : {HopMessage::Type::Reserve, HopMessage::Type::Connect, HopMessage::Type::Status}) {
        HopMessage m;
        m.type = type;
        if (type == HopMessage::Type::Connect) m.peer = RelayPeer{rsa, addrs};
        if (type == HopMessage::Type::Status) {
            m.status = RelayStatus::Ok;
            m.reservation = RelayReservation{1'700'003'600, addrs, voucher};
            m.limit = RelayLimit{120, 131072};
        }
        out.push_back(encodeHopMessage(m));
    }
    for (auto type : {StopMessage::Type::Connect, StopMessage::Type::Status}) {
        StopMessage m;
        m.type = type;
        if (type == StopMessage::Type::Connect) {
            m.peer = RelayPeer{relay, addrs};
            m.limit = RelayLimit{120, 131072};
        } else {
            m.status = RelayStatus::MalformedMessage;
        }
        out.push_back(encodeStopMessage(m));
    }
    return out;
}

void checkPeer(const std::optional<RelayPeer>& a, const std::optional<RelayPeer>& b) {
    ASSERT_EQ(a.has_value(), b.has_value());
    if (!a) return;
    ASSERT_LE(a->addrs.size(), kMaxRelayAddrs);
    ASSERT_EQ(a->id, b->id);
    ASSERT_EQ(a->addrs, b->addrs);
}

void checkHop(const HopMessage& m) {
    auto again = decodeHopMessage(encodeHopMessage(m));
    ASSERT_TRUE(again);
    ASSERT_EQ(again->type, m.type);
    ASSERT_EQ(again->status, m.status);
    checkPeer(again->peer, m.peer);
    ASSERT_EQ(again->reservation.has_value(), m.reservation.has_value());
    if (m.reservation) {
        ASSERT_LE(m.reservation->addrs.size(), kMaxRelayAddrs);
        ASSERT_EQ(again->reservation->addrs, m.reservation->addrs);
        ASSERT_EQ(again->reservation->voucher, m.reservation->voucher);
    }
}

void checkStop(const StopMessage& m) {
    auto again = decodeStopMessage(encodeStopMessage(m));
    ASSERT_TRUE(again);
    ASSERT_EQ(again->type, m.type);
    ASSERT_EQ(again->status, m.status);
    checkPeer(again->peer, m.peer);
}

TEST(Fuzz, RelayDecodersSurviveRandomInput) {
    const auto run = tlk::test::fuzzRunFromEnv();
    std::mt19937_64 rng(run.seed);
    const auto corpus = seeds();
    uint64_t runs = 0;
    const auto sealed = openVoucher(corpus.front());
    ASSERT_TRUE(sealed);
    auto one = [&](const Bytes& in) {
        if (auto m = decodeHopMessage(in)) checkHop(*m);
        if (auto m = decodeStopMessage(in)) checkStop(*m);
        // Only the relay's signature opens a voucher, so whatever opens says
        // what the relay signed (the bytes around it may differ).
        if (auto v = openVoucher(in)) {
            ASSERT_EQ(v->relay, sealed->relay);
            ASSERT_EQ(v->peer, sealed->peer);
            ASSERT_EQ(v->expiration, sealed->expiration);
        }
    };
    for (const auto& s : corpus) one(s);
    do {
        const Bytes in = tlk::test::mutateSeed(corpus, kSpecial, rng, 4096);
        one(in);
        if (::testing::Test::HasFatalFailure()) {
            ADD_FAILURE() << "run " << runs << " of seed " << run.seed;
            return;
        }
        ++runs;
    } while (run.more());
    std::cout << runs << " inputs" << std::endl;
}

}  // namespace
}  // namespace tlk::netstack
