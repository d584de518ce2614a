/*
 * Checks the peer-to-peer wire format, the chain constants and the merkle root. Messages travel
 * the full path: encoded into a frame, fed to a FrameDecoder, taken out with next() and decoded by
 * the frame's command. Other tests break single parts of a frame or payload and expect a refusal.
 * The chain tests tie header hashing, the genesis data and the merkle code together.
 */
#include <gtest/gtest.h>

#include "platform/bch/merkle.h"
#include "platform/bch/wire_frame.h"

namespace tlk::bch {
namespace {
namespace wire_test {

// Distinct fill bytes make two swapped hash fields show up as a difference.
BlockHash h(uint8_t b) {
    BlockHash x{};
    x.fill(b);
    return x;
}

TEST(Messages, EveryMessageRoundTrips) {
    BlockHeader hdr = genesisHeader(MainNetParams());
    MsgVersion v;
    v.services = kSFNodeCF | kSFNodeBloom;
    v.timestamp = 1700000000;
    v.addrRecv = NetAddress::ipv4(127, 0, 0, 1, 18444, 0);
    v.addrFrom = NetAddress::ipv4(10, 1, 2, 3, 8333, 1);
    v.nonce = 42;
    v.userAgent = "/neutrino:0.0.4-beta/";
    v.lastBlock = 1234;
    v.relay = false;
    NetAddress a = NetAddress::ipv4(1, 2, 3, 4, 8333, 0x101);
    // Entries of an addr message carry a time, while the two addresses inside a version message do
    // not, so only this one has it set.
    a.timestamp = 99;
    // The list is kept by hand, so a new message type needs an entry here to be covered. Reject
    // appears twice because its trailing hash is optional.
    const std::vector<Message> all = {
        v,
        MsgVerAck{},
        MsgGetAddr{},
        MsgPing{7},
        MsgPong{8},
        MsgGetHeaders{kProtocolVersion, {h(1), h(2)}, h(3)},
        MsgHeaders{{hdr, hdr}},
        MsgInv{{{InvType::Tx, h(4)}, {InvType::Block, h(5)}}},
        MsgGetData{{{InvType::Block, h(6)}}},
        MsgNotFound{{{InvType::Tx, h(7)}}},
        MsgTx{{1, 2, 3}},
        MsgBlock{{4, 5, 6}},
        MsgReject{"tx", RejectCode::InsufficientFee, "insufficient priority", h(8)},
        MsgReject{"version", RejectCode::Obsolete, "old", std::nullopt},
        MsgAddr{{a}},
        MsgFeeFilter{1000},
        MsgGetCFCheckpt{0, h(9)},
        MsgCFCheckpt{0, h(9), {h(10), h(11)}},
        MsgGetCFHeaders{0, 5, h(12)},
        MsgCFHeaders{0, h(12), h(13), {h(14)}},
        MsgGetCFilters{0, 5, h(15)},
        MsgCFilter{0, h(16), {1, 0x9d, 0xfc, 0xa8}},
        MsgGetCFMempool{0},
        MsgMempool{},
    };
    for (const auto& m : all) {
        auto frame = encodeMessage(RegTestParams().netMagic, m);
        FrameDecoder d(RegTestParams().netMagic);
        d.feed(frame);
        auto f = d.next();
        // The result has two levels: the outer one fails on a bad frame, the inner one is empty
        // when no complete frame is waiting.
        ASSERT_TRUE(f && *f) << commandOf(m);
        auto back = decodePayload((*f)->command, (*f)->payload);
        ASSERT_TRUE(back) << commandOf(m) << ": " << back.error().message();
        EXPECT_EQ(*back, m) << commandOf(m);
    }
}

TEST(Framing, StreamsInPiecesAndRefusesBadFrames) {
    const auto& magic = MainNetParams().netMagic;
    auto one = encodeMessage(magic, MsgPing{1});
    auto two = encodeMessage(magic, MsgPong{2});
    std::vector<uint8_t> both = one;
    both.insert(both.end(), two.begin(), two.end());
    FrameDecoder d(magic);
    // One byte at a time puts a break at every position of header and payload, and both frames are
    // buffered before the first is taken.
    for (uint8_t b : both) d.feed(std::span(&b, 1));
    auto f1 = d.next();
    auto f2 = d.next();
    ASSERT_TRUE(f1 && *f1 && f2 && *f2);
    EXPECT_EQ((*f1)->command, "ping");
    EXPECT_EQ((*f2)->command, "pong");
    // The dereference matters: running out of frames is a success with nothing in it, not an
    // error.
    EXPECT_FALSE(*d.next());

    struct Bad {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> spoil;
        const char* text;
    };
    // A frame starts with 4 bytes of magic, 12 of command, 4 of length and 4 of checksum. "ping"
    // fills bytes 4 to 7, so the 'x' at 9 follows a zero that already ended the name. Each
    // expected text differs, so a frame refused for another reason fails the test.
    const Bad bads[] = {
        {"other network", [](auto& f) { f[0] ^= 1; }, "other network"},
        {"checksum", [](auto& f) { f[20] ^= 1; }, "checksum"},
        {"command junk", [](auto& f) { f[4 + 5] = 'x'; }, "invalid command"},
        // A ping announcing 4 GiB fails on the header alone.
        {"oversized", [](auto& f) { f[16] = f[17] = f[18] = f[19] = 0xff; }, "exceeds max length"},
    };
    for (const auto& bad : bads) {
        auto frame = encodeMessage(magic, MsgPing{1});
        bad.spoil(frame);
        FrameDecoder dd(magic);
        dd.feed(frame);
        auto r = dd.next();
        ASSERT_FALSE(r) << bad.name;
        EXPECT_NE(r.error().message().find(bad.text), std::string::npos) << r.error().message();
    }
    // The oversized header is refused before its payload arrives.
    auto head = encodeMessage(magic, MsgPing{1});
    // With nothing but the header fed, the failure cannot come from the payload or its checksum.
    head.resize(kFrameHeaderSize);
    head[16] = 0x00;
    head[17] = 0x00;
    head[18] = 0x00;
    head[19] = 0x02;  // 32 MiB for a ping
    FrameDecoder d3(magic);
    d3.feed(head);
    EXPECT_FALSE(d3.next());
}

TEST(Messages, HostileCountsFailWithoutAllocating) {
    // A headers message claiming 2000 headers with no bytes behind the count.
    std::vector<uint8_t> p = {0xfd, 0xd0, 0x07};
    // The prefix 0xfd announces a two-byte little-endian count: 0x07d0 is 2000.
    EXPECT_FALSE(decodePayload("headers", p));
    // More locator hashes than the protocol allows.
    std::vector<uint8_t> g = {1, 0, 0, 0, 0xfd, 0xd1, 0x07};
    // After the four version bytes the count is 0x07d1, or 2001.
    EXPECT_FALSE(decodePayload("getheaders", g));
    // A non-canonical count.
    std::vector<uint8_t> inv = {0xfd, 0x01, 0x00};
    // The value is 1, which fits in a single byte, so the three-byte form is refused.
    EXPECT_FALSE(decodePayload("inv", inv));
    // A headers entry carrying transactions.
    WireWriter w;
    // Each header in this message is followed by a transaction count that must be zero; here it is
    // 1.
    w.compactSize(1);
    genesisHeader(MainNetParams()).serialize(w);
    w.u8(1);
    EXPECT_FALSE(decodePayload("headers", w.data()));
    EXPECT_FALSE(decodePayload("sendcmpct", {}));
    // Truncated fixed-size messages.
    EXPECT_FALSE(decodePayload("ping", std::vector<uint8_t>{1, 2, 3}));
    // One type byte, a four-byte height and a 32-byte hash make 37 bytes, so 36 is one short.
    EXPECT_FALSE(decodePayload("getcfilters", std::vector<uint8_t>(36)));
}

TEST(ChainParams, GenesisHeadersHashToTheirKnownHashes) {
    for (const ChainParams* p : {&MainNetParams(), &TestNet3Params(), &RegTestParams()}) {
        BlockHeader g = genesisHeader(*p);
        EXPECT_EQ(hashToDisplayHex(g.hash()), hashToDisplayHex(p->genesisHash)) << p->name;
        // A genesis block has one transaction, so the merkle root is that transaction's hash.
        EXPECT_EQ(merkleRoot({crypto::sha256d(p->genesisCoinbaseTx)}), g.merkleRoot) << p->name;
        for (size_t i = 1; i < p->checkpoints.size(); ++i)
            EXPECT_LT(p->checkpoints[i - 1].height, p->checkpoints[i].height);
    }
    EXPECT_EQ(TestNet3Params().checkpoints.front().height, 546);
}

TEST(Merkle, OddLevelsPairTheLastHashWithItself) {
    BlockHash a = h(1), b = h(2), c = h(3);
    auto pair = [](const BlockHash& x, const BlockHash& y) {
        std::vector<uint8_t> buf(x.begin(), x.end());
        buf.insert(buf.end(), y.begin(), y.end());
        return crypto::sha256d(buf);
    };
    EXPECT_EQ(merkleRoot({a}), a);
    EXPECT_EQ(merkleRoot({a, b}), pair(a, b));
    // The third hash has no partner on the first level and is joined with a copy of itself before
    // the two halves meet.
    EXPECT_EQ(merkleRoot({a, b, c}), pair(pair(a, b), pair(c, c)));
    // No hashes at all give the zero hash.
    EXPECT_EQ(merkleRoot({}), BlockHash{});
}

}  // namespace wire_test
}  // namespace
}  // namespace tlk::bch
