/*
 * Checks the parser and the maker of SLP messages against hand-built scripts, against a JSON file
 * of recorded messages and against each other. The chunk builders return a well-formed message as
 * a list, a test alters single chunks by index, and message() encodes the list with the
 * pushSlpData function that is itself tested at the end. A parse result is then read through its
 * genesis, mint or send part and through the amount per output.
 */
#include "chainmote/slp/slp.h"
#include "platform/crypto/hash.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace tlk::chainmote::slp {
namespace {

// The file is read and parsed once, on the first call, and the tests share the result by
// reference. A file that is missing or is no JSON makes parse throw, so the calling test fails
// there.
const nlohmann::json& vectors() {
    static const nlohmann::json j = [] {
        std::ifstream in(test::sourceDir() / "backend/tests/chainmote/slp/vectors/slp.json");
        return nlohmann::json::parse(in);
    }();
    return j;
}

// EXPECT does not stop the test, so after bad hex the caller goes on with whatever was decoded;
// the streamed text shows which string it was.
Bytes unhex(const std::string& h) {
    crypto::Bytes b;
    EXPECT_TRUE(crypto::fromHex(h, b)) << h;
    return b;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
// Writes v big-endian into exactly width bytes: num(1000, 8) ends in 03 E8, and num(1, 2) is 00
// 01. Higher bytes that do not fit are dropped. The width must stay at 8 or below, since a shift
// by 64 bits or more is undefined.
Bytes num(uint64_t v, int width) {
    Bytes b(width);
    for (int i = 0; i < width; ++i) b[i] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
    return b;
}

// OP_RETURN followed by the chunks in the message push encoding.
Bytes message(const std::vector<Bytes>& chunks) {
    Bytes s{0x6A};
    for (const auto& c : chunks) EXPECT_TRUE(pushSlpData(s, c));
    return s;
}

// The length 4 is given because a string_view made from the bare literal would stop at the zero
// byte and hold three characters.
const Bytes kMagic = text(std::string_view("SLP\0", 4));
const Bytes kId(32, 0xAB);

// The cases address these ten chunks by index: 3 ticker, 4 name, 5 URI, 6 document hash (empty
// here), 7 decimals, 8 baton output, 9 quantity. A changed order here would make the cases alter
// the wrong field.
std::vector<Bytes> genesisChunks(uint16_t type = 1) {
    return {kMagic, num(type, 1), text("GENESIS"), text("T"), text("Name"), text("uri"), Bytes{},
            num(2, 1),  num(2, 1),    num(1000, 8)};
}
// Chunk 3 is the token id, 4 the baton output and 5 the additional quantity, which has to be 8
// bytes wide.
std::vector<Bytes> mintChunks(uint16_t type = 1) {
    return {kMagic, num(type, 1), text("MINT"), kId, num(2, 1), num(5, 8)};
}
// Amounts start at chunk 4 and count up from 1, so sendChunks(2) has six chunks with the amounts 1
// and 2. With 0 the message ends after the token id.
std::vector<Bytes> sendChunks(std::size_t amounts, uint16_t type = 1) {
    std::vector<Bytes> c{kMagic, num(type, 1), text("SEND"), kId};
    for (std::size_t i = 0; i < amounts; ++i) c.push_back(num(i + 1, 8));
    return c;
}
// The list is taken by value, so f edits a copy and encoding happens after the edit. The length
// prefixes therefore match the altered chunks, and the parser fails on the content and not on the
// framing.
template <class F>
Bytes changed(std::vector<Bytes> c, F f) {
    f(c);
    return message(c);
}

// The first broken rule decides the text, so scripts that break several rules pin the order of the
// checks. The NFT1 child cases show it: with decimals 1, baton 2 and quantity 1000 the decimals
// are reported, with decimals 0 the baton, and with the baton emptied too the quantity.
TEST(SlpParse, EveryErrorTextInItsCheckOrder) {
    auto withTrailingByte = message(sendChunks(1));
    withTrailingByte.push_back(0x00);
    // The usual form, 6A 04 and four bytes, is only 6 bytes long and would be stopped by the size
    // check, which refuses nine bytes. With 1 + 1 + 4 + 4 = 10 bytes the script gets past it and
    // fails for its missing chunks.
    Bytes onlyMagic{0x6A, 0x4E, 4, 0, 0, 0, 'S', 'L', 'P', 0};  // padded to 10 bytes by PUSHDATA4
    Bytes magicAndType = onlyMagic;
    // Adds a one-byte push holding token type 1, so parsing ends one step later, where the
    // transaction type is due.
    magicAndType.insert(magicAndType.end(), {0x01, 0x01});
    // 0x4C takes its length from the next byte, here 0x10, so 16 bytes are announced and five
    // follow. The script is 13 bytes long, enough to pass the size check first.
    Bytes pushPastEnd{0x6A, 0x04, 'S', 'L', 'P', 0, 0x4C, 0x10, 1, 2, 3, 4, 5};

    struct Case {
        const char* name;
        Bytes script;
        const char* error;
    };
    std::vector<Case> cases = {
        {"empty", {}, "scriptpubkey cannot be empty"},
        {"not op_return", {0x76, 0xa9, 0x14, 1, 2, 3, 4, 5, 6, 7}, "scriptpubkey not op_return"},
        {"nine bytes", {0x6A, 0x04, 'S', 'L', 'P', 0, 0x01, 0x01, 0x04}, "scriptpubkey too small"},
        {"push past end", pushPastEnd, "pushdata data extraction failed"},
        {"magic size", changed(sendChunks(1), [](auto& c) { c[0] = text("SLP"); }), "OP_RETURN magic is wrong size"},
        {"magic text", changed(sendChunks(1), [](auto& c) { c[0] = text(std::string_view("SLQ\0", 4)); }),
         "OP_RETURN magic is not in first chunk"},
        {"trailing byte", withTrailingByte, "trailing data"},
        {"only magic", onlyMagic, "parsing ended early"},
        {"type of 3 bytes", changed(sendChunks(1), [](auto& c) { c[1] = num(1, 3); }),
         "token_type string length must be 1 or 2"},
        {"type 2", changed(sendChunks(1), [](auto& c) { c[1] = num(2, 1); }),
         "token_type not token-type1, nft1-group, or nft1-child"},
        {"magic and type", magicAndType, "parsing ended early"},
        {"lower-case send", changed(sendChunks(1), [](auto& c) { c[2] = text("send"); }), "impossible parsing result"},
        {"genesis 9 chunks", changed(genesisChunks(), [](auto& c) { c.pop_back(); }), "wrong number of chunks"},
        {"document hash", changed(genesisChunks(), [](auto& c) { c[6] = Bytes(31, 1); }),
         "documentHash string length must be 0 or 32"},
        {"decimals size", changed(genesisChunks(), [](auto& c) { c[7] = num(2, 2); }),
         "decimals string length must be 1"},
        {"decimals 10", changed(genesisChunks(), [](auto& c) { c[7] = num(10, 1); }), "decimals bigger than 9"},
        {"genesis baton size", changed(genesisChunks(), [](auto& c) { c[8] = num(2, 2); }),
         "mintBatonVout string length must be 0 or 1"},
        {"genesis baton 1", changed(genesisChunks(), [](auto& c) { c[8] = num(1, 1); }),
         "mintBatonVout value must be at least 2"},
        {"initial quantity", changed(genesisChunks(), [](auto& c) { c[9] = num(1, 4); }),
         "initialQty must be provided as an 8-byte buffer"},
        {"child decimals", changed(genesisChunks(0x41), [](auto& c) { c[7] = num(1, 1); }),
         "NFT1 child token must have divisibility set to 0 decimal places"},
        {"child baton", changed(genesisChunks(0x41), [](auto& c) { c[7] = num(0, 1); }),
         "NFT1 child token must not have a minting baton"},
        {"child quantity", changed(genesisChunks(0x41), [](auto& c) { c[7] = num(0, 1); c[8] = {}; }),
         "NFT1 child token must have quantity of 1"},
        {"child mint", message(mintChunks(0x41)), "nft1 child cannot have mint transaction type"},
        {"mint 7 chunks", changed(mintChunks(), [](auto& c) { c.push_back(num(1, 8)); }), "wrong number of chunks"},
        {"mint id", changed(mintChunks(), [](auto& c) { c[3] = Bytes(31, 1); }), "tokenID invalid size"},
        {"mint baton size", changed(mintChunks(), [](auto& c) { c[4] = num(2, 2); }),
         "mint_baton_vout string length must be 0 or 1"},
        {"mint baton 0", changed(mintChunks(), [](auto& c) { c[4] = num(0, 1); }), "mint_baton_vout must be at least 2"},
        {"mint quantity", changed(mintChunks(), [](auto& c) { c[5] = num(5, 7); }),
         "additional_qty must be provided as an 8-byte buffer"},
        {"send 3 chunks", message({kMagic, num(1, 1), text("SEND")}), "wrong number of chunks"},
        {"send id", changed(sendChunks(1), [](auto& c) { c[3] = Bytes(33, 1); }), "tokenId invalid size"},
        {"send without amounts", message(sendChunks(0)), "parsing ended early"},
        {"amount size", changed(sendChunks(2), [](auto& c) { c[5] = num(1, 4); }), "amount string size not 8 bytes"},
        {"20 amounts", message(sendChunks(20)), "token_amounts size is greater than 19"},
    };
    for (const auto& c : cases) {
        auto r = ParseSLP(c.script);
        // Stops the test before error() is read from a result that parsed; the name tells which
        // case it was.
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
}

TEST(SlpParse, ReadsTheOraclesMessages) {
    for (const auto& v : vectors()["genesis"]) {
        auto r = ParseSLP(unhex(v["script"]));
        ASSERT_TRUE(r) << r.error().message();
        const auto* g = r->Genesis();
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(r->TokenType(), v["type"].get<uint16_t>());
        EXPECT_EQ(g->Ticker, text(v["ticker"].get<std::string>()));
        EXPECT_EQ(g->Name, text(v["name"].get<std::string>()));
        EXPECT_EQ(g->DocumentURI, text(v["uri"].get<std::string>()));
        EXPECT_EQ(crypto::toHex(g->DocumentHash), v["hash"].get<std::string>());
        EXPECT_EQ(g->Decimals, v["decimals"].get<int>());
        EXPECT_EQ(g->MintBatonVout, v["baton"].get<int>());
        // The whole initial quantity goes to output 1, so the amount there and the total of the
        // message are the same number.
        EXPECT_EQ(AmountString(r->GetVoutAmount(1)), v["qty"].get<std::string>());
        EXPECT_EQ(AmountString(r->TotalSlpMsgOutputValue()), v["qty"].get<std::string>());
        EXPECT_EQ(r->GetVoutAmount(2), 0u);
        // A GENESIS message carries no token id, because the id is the hash of the transaction
        // that contains it.
        EXPECT_TRUE(r->TokenID().empty());
    }
    for (const auto& v : vectors()["mint"]) {
        auto r = ParseSLP(unhex(v["script"]));
        ASSERT_TRUE(r) << r.error().message();
        ASSERT_NE(r->Mint(), nullptr);
        EXPECT_EQ(crypto::toHex(r->TokenID()), v["tokenId"].get<std::string>());
        EXPECT_EQ(r->Mint()->MintBatonVout, v["baton"].get<int>());
        EXPECT_EQ(AmountString(r->GetVoutAmount(1)), v["qty"].get<std::string>());
        EXPECT_EQ(r->GetVoutAmount(0), 0u);
    }
    for (const auto& v : vectors()["send"]) {
        auto r = ParseSLP(unhex(v["script"]));
        ASSERT_TRUE(r) << r.error().message();
        ASSERT_NE(r->Send(), nullptr);
        EXPECT_EQ(r->TokenType(), v["type"].get<uint16_t>());
        EXPECT_EQ(crypto::toHex(r->TokenID()), v["tokenId"].get<std::string>());
        const auto& amounts = v["amounts"];
        Amount total = 0;
        for (std::size_t i = 0; i < amounts.size(); ++i) {
            // Output 0 carries the message itself, so the amount at index i belongs to output i +
            // 1. Amounts are compared as decimal strings, as the JSON file stores them.
            EXPECT_EQ(AmountString(r->GetVoutAmount(static_cast<int64_t>(i + 1))), amounts[i].get<std::string>());
            total += r->GetVoutAmount(static_cast<int64_t>(i + 1));
        }
        EXPECT_EQ(r->GetVoutAmount(0), 0u);
        // One output past the list and a negative output both answer 0, so a caller may ask about
        // an output the message does not mention.
        EXPECT_EQ(r->GetVoutAmount(static_cast<int64_t>(amounts.size() + 1)), 0u);
        EXPECT_EQ(r->GetVoutAmount(-1), 0u);
        EXPECT_EQ(r->TotalSlpMsgOutputValue(), total);
    }
}

TEST(SlpParse, EdgeCasesThatParse) {
    // 19 quantities parse, and their sum passes 64 bits.
    auto c = sendChunks(19);
    // Chunks 4 to 22 are the 19 amounts. Each becomes 18446744073709551615, so a 64-bit total
    // would wrap, while Amount has to hold the full 21-digit sum.
    for (std::size_t i = 4; i < c.size(); ++i) c[i] = num(UINT64_MAX, 8);
    auto r = ParseSLP(message(c));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->TotalSlpMsgOutputValue(), Amount(UINT64_MAX) * 19);
    EXPECT_EQ(AmountString(r->TotalSlpMsgOutputValue()), "350488137400481480685");
    // A two-byte token type 0x00 0x01 is type 1.
    auto two = ParseSLP(changed(sendChunks(2), [](auto& x) { x[1] = num(1, 2); }));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->TokenType(), 1);
    // The message has two amounts, so output 3 lies just past the list.
    EXPECT_EQ(two->GetVoutAmount(3), 0u);
    // A GENESIS with an empty document hash and no baton.
    auto g = ParseSLP(changed(genesisChunks(), [](auto& x) { x[8] = {}; }));
    ASSERT_TRUE(g);
    // An empty baton chunk is read as output 0, which cannot be a real baton output because values
    // below 2 are refused.
    EXPECT_EQ(g->Genesis()->MintBatonVout, 0);
    EXPECT_TRUE(g->Genesis()->DocumentHash.empty());
}

TEST(SlpSend, MessagesAreByteEqualToTheOracle) {
    for (const auto& v : vectors()["send"]) {
        std::vector<uint64_t> amounts;
        // The amounts are decimal strings in the JSON file, and stoull covers the full unsigned
        // 64-bit range.
        for (const auto& a : v["amounts"]) amounts.push_back(std::stoull(a.get<std::string>()));
        auto s = CreateOpReturnSend(v["type"].get<uint16_t>(), unhex(v["tokenId"]), amounts);
        ASSERT_TRUE(s) << s.error().message();
        EXPECT_EQ(crypto::toHex(*s), v["script"].get<std::string>());
    }
    auto one = CreateOpReturnSend(1, kId, {7});
    // 1 byte OP_RETURN, 5 for the magic, 2 for the type, 5 for SEND, 33 for the token id and 9 for
    // the amount make 55; each chunk counts one length byte.
    EXPECT_EQ(one->size(), 55u);
}

TEST(SlpSend, RefusesBadArgumentsAndEncodesChunkLengths) {
    struct Case {
        uint16_t type;
        Bytes id;
        std::vector<uint64_t> amounts;
        const char* error;
    };
    std::vector<Case> cases = {
        {2, kId, {1}, "unknown versionType"},
        {1, Bytes(31, 1), {1}, "tokenIdHex must be 32 bytes"},
        {1, kId, {}, "send requires at least one amount"},
        {1, kId, std::vector<uint64_t>(20, 1), "too many slp amounts"},
    };
    for (const auto& c : cases) EXPECT_EQ(CreateOpReturnSend(c.type, c.id, c.amounts).error().message(), c.error);
    // 19 amounts are the most that pass, since the table above refuses 20; the parser draws the
    // same line.
    EXPECT_TRUE(CreateOpReturnSend(0x81, kId, std::vector<uint64_t>(19, 1)));

    // The prefix changes with the chunk length. Up to 75 the length is its own opcode (75 is
    // 0x4B), then come 0x4C with one length byte, 0x4D with two and 0x4E with four, low byte
    // first: 65534 gives FE FF. Lengths 255 and 65535 already take the next larger form, and an
    // empty chunk is 4C 00 and not a single zero byte.
    struct Len {
        std::size_t n;
        Bytes prefix;
    };
    for (const auto& l : std::vector<Len>{{0, {0x4C, 0x00}},
                                          {75, {0x4B}},
                                          {76, {0x4C, 0x4C}},
                                          {254, {0x4C, 0xFE}},
                                          {255, {0x4D, 0xFF, 0x00}},
                                          {65534, {0x4D, 0xFE, 0xFF}},
                                          {65535, {0x4E, 0xFF, 0xFF, 0x00, 0x00}}}) {
        Bytes s;
        ASSERT_TRUE(pushSlpData(s, Bytes(l.n, 9)));
        EXPECT_EQ(s.size(), l.prefix.size() + l.n) << l.n;
        EXPECT_EQ(Bytes(s.begin(), s.begin() + l.prefix.size()), l.prefix) << l.n;
    }
    // What the maker writes, the parser reads back (a 76-byte ticker too).
    auto g = genesisChunks();
    // 76 is the first length that needs the 0x4C form, so the parser must undo more than the
    // one-byte prefix.
    g[3] = Bytes(76, 'x');
    auto r = ParseSLP(message(g));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->Genesis()->Ticker.size(), 76u);
}

}  // namespace
}  // namespace tlk::chainmote::slp
