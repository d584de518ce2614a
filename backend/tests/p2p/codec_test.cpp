/*
 * Checks the peer message codec and the origin signature against byte vectors made by an
 * independent encoder. The codec tests decode a vector into its record, encode that record again
 * and compare the bytes, then feed in cut or malformed bodies and names holding control
 * characters. The signature tests append a sealed envelope as a last field behind a payload and
 * ask a verifier whether sender, time and position hold. A payload starts with one type byte,
 * which decodeBody does not take, so callers strip it with subspan(1), while the verifier gets the
 * payload with that byte still in front.
 */
#include "p2p/msg/codec.h"
#include "p2p/msg/origin_signature.h"

#include "msg_vectors.h"
#include "platform/netstack/peer_id.h"
#include "platform/netstack/varint.h"

#include <gtest/gtest.h>

#include <span>

namespace tlk::p2p::msg {
namespace {
namespace codec_test {

using test::p2pVectors;
using test::unhex;

// A failed encode returns empty bytes, so the caller's comparison with the original payload fails
// as well. The error text is read only when the expectation fails, since gtest evaluates the
// streamed part just then.
template <class T>
Bytes roundTrip(const Bytes& payload) {
    T record;
    auto decoded = decodeBody(std::span(payload).subspan(1), record);
    EXPECT_TRUE(decoded) << decoded.error().message();
    auto encoded = encodePayload(record);
    EXPECT_TRUE(encoded);
    return encoded ? *encoded : Bytes{};
}

// Picks the record type from the leading type byte. An unlisted type falls through to empty bytes,
// which can't equal a payload that has at least its type byte, so a new message type needs a case
// here before its vector can pass.
Bytes roundTripByType(const Bytes& payload) {
    switch (payload.at(0)) {
    case ChatType: return roundTrip<Chat>(payload);
    case LotteryProvideStateRequestType: return roundTrip<LotteryProvideStateRequest>(payload);
    case LotteryProvideStateResponseType: return roundTrip<LotteryProvideStateResponse>(payload);
    case BoatOnRouteType: return roundTrip<BoatEntry>(payload);
    case FightLockChallengeType: return roundTrip<FightLockChallenge>(payload);
    case FightLockChallengeResponseType: return roundTrip<FightLockChallengeResponse>(payload);
    case DbSyncRequestType: return roundTrip<DbSyncRequest>(payload);
    case LotteryWinInfoType: return roundTrip<LotteryWinInfo>(payload);
    case GtfSeedRequestType: return roundTrip<GtfSeedRequest>(payload);
    case GtfSeedResponseType: return roundTrip<GtfSeedResponse>(payload);
    }
    return {};
}

// Decoding protobufjs's bytes and encoding the records again gives the same
// bytes, so both sides agree on every field number, type and default.
TEST(PayloadCodec, EveryTypeEqualsTheIndependentEncoder) {
    const auto& payloads = p2pVectors()["payloads"];
    // Pins the vector count to the ten cases of roundTripByType; with an empty list the loop below
    // would pass without checking anything.
    ASSERT_EQ(payloads.size(), 10u);
    for (const auto& v : payloads) {
        const Bytes payload = unhex(v["hex"]);
        EXPECT_EQ(payload.at(0), v["type"].get<int>());
        EXPECT_EQ(roundTripByType(payload), payload) << v["name"];
    }
}

TEST(PayloadCodec, BoatEntryFieldsReadBack) {
    // Vectors are picked by position: entry 3 must stay the boat entry, and Signed below takes its
    // body from the same place.
    const Bytes payload = unhex(p2pVectors()["payloads"][3]["hex"]);
    BoatEntry e;
    ASSERT_TRUE(decodeBody(std::span(payload).subspan(1), e));
    EXPECT_EQ(e.Base.Ttl, 7);
    EXPECT_EQ(e.Base.SenderId, "QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5N");
    // C3 86 is the UTF-8 form of one letter, so this also shows that text beyond ASCII survives
    // decoding.
    EXPECT_EQ(e.RouteDestinationPoint, "Isle \xC3\x86");
    ASSERT_EQ(e.Inventory.size(), 2u);
    EXPECT_EQ(e.Inventory[1].Quantity, -3);
    ASSERT_EQ(e.Weapons.size(), 2u);
    EXPECT_EQ(e.Weapons[0].Ammo, 30);
    EXPECT_EQ(e.EntryType, 36);
    EXPECT_TRUE(e.IsWinner);
    EXPECT_EQ(e.VehicleSpeedFactor, -2);
}

TEST(PayloadCodec, DefaultsAreLeftOut) {
    EXPECT_EQ(*encodePayload(DbSyncRequest{}), Bytes{0x07});
    DbSyncRequest r;
    // Starts from a value other than the default, so the check below proves that decoding resets
    // fields absent from the body instead of leaving old ones.
    r.RqTime = 99;
    ASSERT_TRUE(decodeBody({}, r));
    EXPECT_EQ(r.RqTime, 0) << "an empty body is the empty request";
}

TEST(PayloadCodec, BadBodiesAreRefusedWhole) {
    const Bytes payload = unhex(p2pVectors()["payloads"][0]["hex"]);
    Chat c;
    c.Message = "untouched";
    // The body is payload.size() - 1 bytes long, so this length cuts its last two: of a 10-byte
    // payload, 7 of the 9 body bytes are passed.
    EXPECT_FALSE(decodeBody(std::span(payload).subspan(1, payload.size() - 3), c));
    EXPECT_EQ(c.Message, "untouched");
    // 0x22 is field 4 with wire type 2 (4 * 8 + 2 = 34), followed by length 2. C3 opens a two-byte
    // sequence, but 28 is no continuation byte.
    const Bytes badUtf8{0x22, 0x02, 0xC3, 0x28};  // Message = C3 28
    EXPECT_FALSE(decodeBody(badUtf8, c));
    const Bytes wrongWireType{0x22, 0x05};  // Message as a varint
    EXPECT_FALSE(decodeBody(wrongWireType, c));
    EXPECT_EQ(c.Message, "untouched");
}

// Names other players chose reach the chat, the battle dialogs, the toasts
// and the log from here: each control character becomes one "?", once, and
// nothing else changes. A name never grows, so no entry a peer could send
// before is dropped for its length now.
TEST(PayloadCodec, PeersNamesArriveWithoutControlCharacters) {
    // The replacement counts characters, not bytes: C2 85 is one control character, so the 11
    // bytes of the C1 row arrive as 9. The printable row has C2 A0 and C2 BF, which share that
    // lead byte and must stay. The row with a NUL gives its length, 8, because a plain literal
    // would end at the NUL.
    const struct {
        const char* what;
        std::string sent;
        std::string received;
    } names[] = {
        {"a line break and escape codes", "Mal\nlory\x1b[31m", "Mal?lory?[31m"},
        {"tab, carriage return, NUL and DEL", std::string("a\tb\rc\0d\x7f", 8), "a?b?c?d?"},
        {"C1 controls", "cap\xc2\x85tain\xc2\x9b", "cap?tain?"},
        {"line and paragraph separators", "Mal\u2028lo\u2029ry", "Mal?lo?ry"},
        {"direction controls", "\u202Eevil\u2066x\u2069\u200F\u061C", "?evil?x???"},
        {"printable UTF-8", "\xc3\x86gir \xe2\x9a\x93\xc2\xa0\xc2\xbf", "\xc3\x86gir \xe2\x9a\x93\xc2\xa0\xc2\xbf"},
        {"a boat entry's longest name, all line breaks", std::string(128, '\n'), std::string(128, '?')},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.what);
        Chat line;
        line.Base.SenderId = "QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5N";
        line.Filter = "harbour";
        line.Username = n.sent;
        // The line break here must survive, which shows that the replacement depends on the field
        // and not on the whole record.
        line.Message = "first line\nsecond line";
        const auto chatPayload = encodePayload(line);
        ASSERT_TRUE(chatPayload);
        Chat chatIn;
        ASSERT_TRUE(decodeBody(std::span(*chatPayload).subspan(1), chatIn));
        EXPECT_EQ(chatIn.Username, n.received);
        EXPECT_EQ(chatIn.Message, line.Message) << "only names are changed";

        BoatEntry boat;
        boat.VehicleCode = "b2";
        boat.VehicleName = n.sent;
        boat.PlayerName = n.sent;
        const auto boatPayload = encodePayload(boat);
        ASSERT_TRUE(boatPayload);
        BoatEntry boatIn;
        ASSERT_TRUE(decodeBody(std::span(*boatPayload).subspan(1), boatIn));
        EXPECT_EQ(boatIn.VehicleName, n.received);
        EXPECT_EQ(boatIn.PlayerName, n.received);
        EXPECT_EQ(boatIn.VehicleCode, "b2");
    }
}

// Builds the trailer by hand as a length-delimited field: tag, length, envelope. Unlike
// appendOriginSignature it signs nothing, so a tampered envelope can be put behind any body.
Bytes withTrailer(Bytes body, const Bytes& envelope) {
    netstack::appendUvarint(body, (kOriginField << 3) | 2);
    netstack::appendUvarint(body, envelope.size());
    body.insert(body.end(), envelope.begin(), envelope.end());
    return body;
}

netstack::PrivateKey vectorKey(const std::string& name) {
    return *netstack::PrivateKey::fromProtobuf(unhex(test::netstackVectors()[name]["private"]));
}

// RecordEnvelope's seals open here and ours equal them (both schemes are
// deterministic); every tampered copy JS refuses is refused here too.
TEST(OriginSignature, MatchesTheIndependentEnvelope) {
    for (const auto& v : p2pVectors()["envelopes"]) {
        SCOPED_TRACE(v["key"].get<std::string>());
        const Bytes body = unhex(v["body"]);
        const uint64_t at = v["signedAt"];
        auto sealed = sealOrigin(vectorKey(v["key"]), body, at);
        ASSERT_TRUE(sealed);
        EXPECT_EQ(*sealed, unhex(v["envelope"]));
        for (const auto& c : v["verdicts"]) {
            SCOPED_TRACE(c["what"].get<std::string>());
            // A new verifier for each verdict, so no key remembered from an earlier copy can
            // influence this one.
            OriginVerifier verifier;
            const Bytes payload = withTrailer(unhex(c["body"]), unhex(c["envelope"]));
            auto verdict = verifier.verify(payload, unhex(v["sender"]), static_cast<int64_t>(at));
            // The expectation can also fail with a verdict present, when JS refused the copy, so
            // error() may be called only if there is none.
            EXPECT_EQ(verdict.has_value(), c["js"] == "ok") << (verdict ? "" : verdict.error().message());
            if (verdict) {
                // A successful verdict is the length of the payload in front of the trailer, which
                // tells the caller where the signed message ends.
                EXPECT_EQ(*verdict, body.size());
            }
        }
    }
}

// Members are initialised in the order they are declared, and sender is derived from key, so key
// has to stay first.
struct Signed {
    netstack::PrivateKey key = vectorKey("ed25519");
    Bytes sender = netstack::PeerId::fromPublicKey(key.publicKey()).bytes();
    Bytes body = unhex(p2pVectors()["payloads"][3]["hex"]);
    static constexpr int64_t kNow = 1'765'800'000;

    Bytes sign(int64_t at) {
        // Signs a copy, so body stays unsigned and each call yields exactly one trailer.
        Bytes p = body;
        EXPECT_TRUE(appendOriginSignature(p, key, static_cast<uint64_t>(at)));
        return p;
    }
};

TEST(OriginSignature, TimeWindow) {
    Signed s;
    OriginVerifier verifier;
    // Age is now minus the signing time, so a negative age lies in the future. Both limits are
    // inclusive: 1800 seconds old passes and 1801 fails, 300 seconds ahead passes and 301 fails.
    const struct {
        int64_t age;
        bool ok;
    } cases[] = {{0, true}, {29 * 60, true}, {30 * 60, true}, {30 * 60 + 1, false}, {31 * 60, false},
                 {-5 * 60, true}, {-5 * 60 - 1, false}, {-6 * 60, false}};
    for (const auto& c : cases)
        EXPECT_EQ(verifier.verify(s.sign(Signed::kNow - c.age), s.sender, Signed::kNow).has_value(), c.ok) << c.age;
    // The largest unsigned time doesn't fit the signed seconds the verifier takes as now; it must
    // be refused, not wrap into the window.
    Bytes far = s.body;
    ASSERT_TRUE(appendOriginSignature(far, s.key, UINT64_MAX));
    EXPECT_FALSE(verifier.verify(far, s.sender, Signed::kNow));
}

TEST(OriginSignature, TrailerMustBeLastAndOnce) {
    Signed s;
    OriginVerifier verifier;
    const Bytes one = s.sign(Signed::kNow);
    // Signing only appends, so everything beyond the body's length is the trailer.
    const Bytes trailer(one.begin() + static_cast<std::ptrdiff_t>(s.body.size()), one.end());
    // Shows that the unmodified payload passes, so each refusal below comes from its one change.
    EXPECT_TRUE(verifier.verify(one, s.sender, Signed::kNow));

    EXPECT_FALSE(verifier.verify(s.body, s.sender, Signed::kNow)) << "unsigned";
    Bytes twice = one;
    twice.insert(twice.end(), trailer.begin(), trailer.end());
    EXPECT_FALSE(verifier.verify(twice, s.sender, Signed::kNow)) << "twice";
    Bytes notLast = one;
    // 0x58 is 11 * 8 + 0, a varint field, and 01 its value: the addition is well formed and is
    // refused for its position alone.
    notLast.insert(notLast.end(), {0x58, 0x01});  // field 11 after the trailer
    EXPECT_FALSE(verifier.verify(notLast, s.sender, Signed::kNow)) << "not last";
    Bytes cut = one;
    // The trailer's length now promises one byte more than is left.
    cut.pop_back();
    EXPECT_FALSE(verifier.verify(cut, s.sender, Signed::kNow)) << "truncated";

    // The payload keeps its valid signature and only the claimed sender changes. The verifier has
    // already accepted the real signer by now, so that earlier success must not carry over to
    // another id.
    auto other = netstack::PrivateKey::fromProtobuf(unhex(test::netstackVectors()["rsa"]["private"]));
    const Bytes otherSender = netstack::PeerId::fromPublicKey(other->publicKey()).bytes();
    EXPECT_FALSE(verifier.verify(one, otherSender, Signed::kNow)) << "signed by another key";
    EXPECT_TRUE(verifier.verify(one, s.sender, Signed::kNow)) << "the cached key still serves its owner";
}

}  // namespace codec_test
}  // namespace
}  // namespace tlk::p2p::msg
