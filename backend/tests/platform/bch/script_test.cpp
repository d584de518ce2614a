/*
 * Checks how locking scripts are classified, mapped to addresses and printed as text, and that
 * data pushes take the shortest encoding. The scripts are built with the same helpers that
 * production code uses, then run through a table of expected results. Malformed scripts are in the
 * table as well, because decoding must still return text and a reason for them.
 */
#include "platform/bch/script.h"
#include "platform/crypto/ec_key.h"
#include "vectors.h"

#include <gtest/gtest.h>

namespace tlk::bch {
namespace {
namespace script_test {

using test::unhex;

TEST(Script, ClassifiesExtractsAndDisassembles) {
    auto pub = crypto::PrivateKey::fromBytes(std::vector<uint8_t>(32, 7)).value().publicKey();
    auto c = pub.compressed();
    auto u = pub.uncompressed();
    auto pkh = crypto::hash160(c);
    Address own{AddressType::P2PKH, pkh, &MainNetParams()};
    // Hashing the uncompressed encoding gives another address for the same key, so the two must
    // not be mixed up.
    Address ownLong{AddressType::P2PKH, crypto::hash160(u), &MainNetParams()};

    Bytes p2pk, p2pkLong, multisig{OP_1}, slp{OP_RETURN};
    appendPush(p2pk, c);
    p2pk.push_back(OP_CHECKSIG);
    appendPush(p2pkLong, u);
    p2pkLong.push_back(OP_CHECKSIG);
    appendPush(multisig, c);
    appendPush(multisig, u);
    // OP_1 + 1 is OP_2, the number of keys; together with the leading OP_1 this makes a 1-of-2
    // script.
    multisig.push_back(OP_1 + 1);
    multisig.push_back(OP_CHECKMULTISIG);
    // The explicit length keeps the trailing zero byte, which a plain C string would lose.
    appendPush(slp, crypto::asBytes(std::string("SLP\0", 4)));
    // The one-byte value 1 is encoded as OP_1, which is why the expected text ends in "1" and not
    // "01".
    appendPush(slp, Bytes{1});

    struct Case {
        const char* name;
        Bytes script;
        ScriptClass kind;
        std::vector<Address> addresses;
        std::string text;
    };
    // Same hash as the P2PKH address but another type, so comparing hashes alone would not tell
    // them apart.
    Address sh{AddressType::P2SH, pkh, &MainNetParams()};
    std::string pkhHex = crypto::toHex(pkh);
    std::vector<Case> cases = {
        {"p2pkh", payToPubKeyHash(pkh), ScriptClass::PubKeyHash, {own},
         "OP_DUP OP_HASH160 " + pkhHex + " OP_EQUALVERIFY OP_CHECKSIG"},
        {"p2sh", payToScriptHash(pkh), ScriptClass::ScriptHash, {sh}, "OP_HASH160 " + pkhHex + " OP_EQUAL"},
        {"p2pk", p2pk, ScriptClass::PubKey, {own}, crypto::toHex(c) + " OP_CHECKSIG"},
        {"p2pk uncompressed", p2pkLong, ScriptClass::PubKey, {ownLong}, crypto::toHex(u) + " OP_CHECKSIG"},
        {"multisig", multisig, ScriptClass::MultiSig, {own, ownLong},
         "1 " + crypto::toHex(c) + " " + crypto::toHex(u) + " 2 OP_CHECKMULTISIG"},
        {"slp data", slp, ScriptClass::NullData, {}, "OP_RETURN 534c5000 1"},
        {"bare return", Bytes{OP_RETURN}, ScriptClass::NullData, {}, "OP_RETURN"},
        {"return then opcode", Bytes{OP_RETURN, OP_DUP}, ScriptClass::NonStandard, {}, "OP_RETURN OP_DUP"},
        {"nonstandard", Bytes{OP_1, OP_0, OP_1NEGATE}, ScriptClass::NonStandard, {}, "1 0 -1"},
        {"empty", Bytes{}, ScriptClass::NonStandard, {}, ""},
        {"truncated push", Bytes{OP_RETURN, 5, 1, 2}, ScriptClass::NonStandard, {}, "OP_RETURN [error]"},
        {"truncated pushdata2", Bytes{OP_PUSHDATA2, 1}, ScriptClass::NonStandard, {}, "[error]"},
        {"p2pkh with a stray byte", [&] { auto s = payToPubKeyHash(pkh); s.push_back(OP_NOP); return s; }(),
         ScriptClass::NonStandard, {}, "OP_DUP OP_HASH160 " + pkhHex + " OP_EQUALVERIFY OP_CHECKSIG OP_NOP"},
    };
    for (const auto& cs : cases) {
        EXPECT_EQ(classifyScript(cs.script), cs.kind) << cs.name;
        EXPECT_EQ(extractAddresses(cs.script, MainNetParams()), cs.addresses) << cs.name;
        auto d = decodeScript(cs.script, MainNetParams());
        EXPECT_EQ(d.kind, cs.kind) << cs.name;
        EXPECT_EQ(d.text, cs.text) << cs.name;
        // A reason is expected exactly when the script is nonstandard, including the empty script.
        EXPECT_EQ(d.error.empty(), cs.kind != ScriptClass::NonStandard) << cs.name << ": " << d.error;
    }
    EXPECT_EQ(decodeScript(Bytes{OP_RETURN, 5, 1}, MainNetParams()).error,
              "malformed push: data runs past the end of the script");
    EXPECT_EQ(payToAddress(sh), payToScriptHash(pkh));
    EXPECT_STREQ(opcodeName(0xff), "OP_INVALIDOPCODE");
    EXPECT_STREQ(opcodeName(OP_CHECKSIG), "OP_CHECKSIG");
}

TEST(Script, PushesUseTheShortestEncoding) {
    struct Case {
        std::size_t size;
        uint8_t fill;
        Bytes prefix;
    };
    // Values 1 to 16 and -1 (0x81) have their own opcodes, and empty data is OP_0. A single zero
    // byte is not empty data, so it needs a length byte, as does 17. Direct pushes end at 75 bytes
    // and OP_PUSHDATA1 at 255; 256 is written as 0, 1 in little-endian order.
    std::vector<Case> cases = {
        {0, 0, {OP_0}},          {1, 5, {OP_1 + 4}},       {1, 0x81, {OP_1NEGATE}},
        {1, 0, {1}},             {1, 17, {1}},             {75, 9, {75}},
        {76, 9, {OP_PUSHDATA1, 76}}, {255, 9, {OP_PUSHDATA1, 255}}, {256, 9, {OP_PUSHDATA2, 0, 1}},
    };
    for (const auto& c : cases) {
        Bytes data(c.size, c.fill), s;
        appendPush(s, data);
        ASSERT_GE(s.size(), c.prefix.size());
        EXPECT_EQ(Bytes(s.begin(), s.begin() + c.prefix.size()), c.prefix) << c.size;
        std::size_t pc = 0;
        auto op = readOp(s, pc);
        ASSERT_TRUE(op);
        EXPECT_TRUE(isMinimalPush(*op));
        // One operation must consume the whole script, so no stray bytes were added.
        EXPECT_EQ(pc, s.size());
        EXPECT_TRUE(isPushOnly(s));
    }
    // One byte of data fits a direct push, so OP_PUSHDATA1 is one byte longer than needed.
    Bytes padded{OP_PUSHDATA1, 1, 0x42};
    std::size_t pc = 0;
    EXPECT_FALSE(isMinimalPush(readOp(padded, pc).value()));
    EXPECT_FALSE(isPushOnly(Bytes{OP_1, OP_DUP}));
    // The push announces three bytes but one follows; a script that cannot be parsed is not push
    // only.
    EXPECT_FALSE(isPushOnly(Bytes{3, 1}));
}

}  // namespace script_test
}  // namespace
}  // namespace tlk::bch
