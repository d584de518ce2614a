/*
 * Checks transaction parsing, signature hashes and the script check against an oracle's vectors.
 * Parsing must be exact in both directions: accepted bytes serialize back unchanged, and damaged
 * ones are refused. The script tests build and sign a P2PKH spend with our own code, compare it
 * with the oracle's bytes, and then change one property at a time to see which rule refuses it.
 */
#include "platform/bch/interpreter.h"
#include "platform/bch/script.h"
#include "platform/bch/sighash.h"
#include "platform/bch/transaction.h"
#include "platform/crypto/ec_key.h"
#include "vectors.h"

#include <gtest/gtest.h>

namespace tlk::bch {
namespace {
namespace transaction_test {

using test::bchVectors;
using test::unhex;

TEST(Transaction, RoundTripsAndHashesLikeTheOracle) {
    for (const auto& v : bchVectors()["transactions"]) {
        auto raw = unhex(v["hex"]);
        auto tx = Transaction::parse(raw);
        ASSERT_TRUE(tx) << tx.error().message();
        EXPECT_EQ(tx->serialize(), raw);
        EXPECT_EQ(tx->serializedSize(), raw.size());
        EXPECT_EQ(tx->txid(), v["txid"].get<std::string>());
        // The printed id must parse back to the same internal hash, so both directions agree on
        // the byte order.
        EXPECT_EQ(hashFromHex(tx->txid()).value(), tx->hash());
    }
}

TEST(Transaction, RefusesTruncationTrailingBytesAndOversizedCounts) {
    auto raw = unhex(bchVectors()["transactions"][0]["hex"]);
    // Tries every proper prefix, from no bytes up to one byte short.
    for (std::size_t n = 0; n < raw.size(); ++n)
        EXPECT_FALSE(Transaction::parse(std::span(raw).first(n))) << "prefix of " << n << " bytes";
    auto longer = raw;
    longer.push_back(0);
    EXPECT_EQ(Transaction::parse(longer).error().message(), "trailing bytes after the transaction");

    // A count far beyond the data must fail before any allocation is tried.
    Bytes huge{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
    // After the version, 0xFF announces an eight-byte count, here 2^63 - 1, with no data behind
    // it.
    EXPECT_EQ(Transaction::parse(huge).error().message(), "input count exceeds the data");
    // One input with a 36-byte outpoint, then a script length of 0x0FFFFFFF written with the 0xFE
    // prefix. The announced script is about 268 million bytes long and none of them follow.
    Bytes bigScript{1, 0, 0, 0, 1};
    bigScript.resize(bigScript.size() + 36, 0);
    for (uint8_t b : {0xFE, 0xFF, 0xFF, 0xFF, 0x0F}) bigScript.push_back(b);
    EXPECT_FALSE(Transaction::parse(bigScript));
    // Non-canonical compact size (0xFD prefix for a value below 0xFD).
    Bytes nonCanonical{1, 0, 0, 0, 0xFD, 0x00, 0x00, 0, 0, 0, 0, 0};
    // The prefix match leaves room for detail after the message, while still naming the field that
    // failed.
    EXPECT_TRUE(Transaction::parse(nonCanonical).error().message().starts_with("input count: non-canonical varint"));
}

TEST(Transaction, ReadsConsecutiveTransactionsFromAStream) {
    auto a = unhex(bchVectors()["transactions"][0]["hex"]);
    auto b = unhex(bchVectors()["transactions"][1]["hex"]);
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    WireReader r(both);
    // The declarators are evaluated from left to right, so t1 is the first transaction. Unlike
    // parse, read leaves the following bytes in the reader.
    auto t1 = Transaction::read(r), t2 = Transaction::read(r);
    ASSERT_TRUE(t1 && t2);
    EXPECT_TRUE(r.atEnd());
    EXPECT_EQ(t2->serialize(), b);
}

TEST(Sighash, MatchesTheOracleForEveryHashType) {
    int n = 0;
    for (const auto& v : bchVectors()["transactions"]) {
        auto tx = Transaction::parse(unhex(v["hex"])).value();
        for (const auto& s : v["sighashes"]) {
            auto h = signatureHash(tx, s["input"].get<std::size_t>(), unhex(s["scriptCode"]),
                                   s["amount"].get<int64_t>(), s["hashType"].get<uint32_t>());
            EXPECT_EQ(crypto::toHex(h), s["hash"].get<std::string>()) << "hash type " << s["hashType"];
            ++n;
        }
    }
    // Ensures that the vectors really contained signature hashes to compare.
    EXPECT_GT(n, 20);
}

TEST(HashText, RefusesBadText) {
    EXPECT_FALSE(hashFromHex("00"));
    EXPECT_FALSE(hashFromHex(std::string(64, 'g')));
    // Upper-case hex digits are accepted; the length must be exactly 64.
    EXPECT_TRUE(hashFromHex(std::string(64, 'A')));
}

// Builds the oracle's P2PKH spend with our own layer and signs it.
Transaction buildOwnSpend(const nlohmann::json& v, Bytes& locking) {
    // The version, outputs and amounts below must stay as they are, because the caller compares
    // the serialized result with the oracle's bytes. The locking script is handed back through the
    // parameter, since verification needs it too.
    auto key = crypto::PrivateKey::fromBytes(unhex(v["key"])).value();
    auto pub = key.publicKey().compressed();
    locking = payToPubKeyHash(crypto::hash160(pub));
    Transaction tx;
    tx.version = 2;
    TxIn in;
    in.prevout.hash = hashFromHex(v["prevTxid"].get<std::string>()).value();
    in.prevout.index = v["prevIndex"];
    tx.inputs.push_back(in);
    tx.outputs.push_back({100000, unhex(v["payTo"])});
    tx.outputs.push_back({49000, locking});
    // For P2PKH the locking script itself serves as the script code. The input's script is still
    // empty here, which does not matter because the hash leaves it out.
    auto sighash = signatureHash(tx, 0, locking, v["amount"].get<int64_t>(), kSigHashAllForkId);
    auto sig = crypto::signSchnorr(key, sighash);
    Bytes sigWithType(sig.begin(), sig.end());
    // The script check expects the hash type as the last byte, giving 65 bytes for a Schnorr
    // signature.
    sigWithType.push_back(kSigHashAllForkId);
    appendPush(tx.inputs[0].script, sigWithType);
    // The key is pushed last so that it is on top of the stack when OP_DUP and OP_HASH160 run.
    appendPush(tx.inputs[0].script, pub);
    return tx;
}

TEST(ScriptCheck, OwnSignedSpendIsTheOneTheOracleAcceptsAndMutationsFailAlike) {
    const auto& v = bchVectors()["p2pkhSpend"];
    Bytes locking;
    Transaction tx = buildOwnSpend(v, locking);
    EXPECT_EQ(crypto::toHex(tx.serialize()), v["hex"].get<std::string>());
    int64_t amount = v["amount"];
    auto ok = verifyInput(tx, 0, locking, amount);
    EXPECT_TRUE(ok) << ok.error().message();
    for (const auto& m : v["mutations"]) {
        auto parsed = Transaction::parse(unhex(m["hex"]));
        // A mutation may already break parsing, which counts as invalid just like a failed script
        // check.
        bool ours = parsed && verifyInput(*parsed, 0, locking, amount).has_value();
        EXPECT_EQ(ours, m["valid"].get<bool>()) << "byte " << m["at"];
    }
    // The wrong amount changes the signature hash.
    EXPECT_FALSE(verifyInput(tx, 0, locking, amount + 1));
}

TEST(ScriptCheck, EnforcesTheStandardRules) {
    const auto& v = bchVectors()["p2pkhSpend"];
    Bytes locking;
    const Transaction good = buildOwnSpend(v, locking);
    const int64_t amount = v["amount"];
    auto ops = parseScript(good.inputs[0].script).value();
    Bytes sig(ops[0].data.begin(), ops[0].data.end()), pub(ops[1].data.begin(), ops[1].data.end());

    struct Case {
        const char* name;
        Bytes script;
        const char* error;
    };
    // Encodes the given items as shortest pushes and appends the tail as raw opcodes, so that a
    // case can add something that is not a push.
    auto make = [](std::initializer_list<Bytes> pushes, Bytes tail = {}) {
        Bytes s;
        for (const auto& p : pushes) appendPush(s, p);
        s.insert(s.end(), tail.begin(), tail.end());
        return s;
    };
    // The 65-byte signature fits a direct push, so using OP_PUSHDATA1 is valid script but not
    // minimal.
    Bytes nonMinimal{OP_PUSHDATA1, static_cast<uint8_t>(sig.size())};
    nonMinimal.insert(nonMinimal.end(), sig.begin(), sig.end());
    appendPush(nonMinimal, pub);
    Bytes noForkId = sig;
    // Keeps the signature and drops only the fork id bit from the hash type.
    noForkId.back() = 0x01;
    Bytes withoutHashType(sig.begin(), sig.end() - 1);
    // Each case breaks one rule, and the message shows which check caught it. An empty signature
    // is allowed by the encoding rule and merely makes OP_CHECKSIG yield false. Without the key,
    // the signature is on top and gets hashed in its place, so OP_EQUALVERIFY fails. The extra
    // item sits beneath the true result and violates the clean stack.
    std::vector<Case> cases = {
        {"non-push signature script", make({sig, pub}, {OP_NOP}), "signature script is not push only"},
        {"non-minimal push", nonMinimal, "data push is not minimal"},
        {"extra stack element", make({Bytes{1}, sig, pub}), "stack is not clean after evaluation"},
        {"hash type without fork id", make({noForkId, pub}), "signature encoding is not standard"},
        {"signature without hash type", make({withoutHashType, pub}), "signature encoding is not standard"},
        {"empty signature", make({Bytes{}, pub}), "script evaluated to false"},
        {"wrong key", make({sig, Bytes(33, 2)}), "OP_EQUALVERIFY failed"},
        {"missing key", make({sig}), "OP_EQUALVERIFY failed"},
        {"nothing at all", Bytes{}, "operation on too few stack items"},
    };
    for (const auto& c : cases) {
        Transaction tx = good;
        tx.inputs[0].script = c.script;
        auto r = verifyInput(tx, 0, locking, amount);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
    // An ECDSA signature over the same hash also passes.
    auto key = crypto::PrivateKey::fromBytes(unhex(v["key"])).value();
    Transaction tx = good;
    // Signing over the copied transaction works although it still carries the old Schnorr script,
    // which the hash does not cover.
    auto der = crypto::signEcdsa(key, signatureHash(tx, 0, locking, amount, kSigHashAllForkId));
    der.push_back(kSigHashAllForkId);
    tx.inputs[0].script = make({der, pub});
    EXPECT_TRUE(verifyInput(tx, 0, locking, amount));
}

TEST(ScriptCheck, EvaluatesPayToScriptHash) {
    // Redeem script: OP_1 (anyone can spend), wrapped in P2SH.
    Bytes redeem{OP_1};
    Bytes locking = payToScriptHash(crypto::hash160(redeem));
    Transaction tx;
    tx.inputs.resize(1);
    tx.outputs.push_back({1000, locking});
    // The redeem script is pushed as data: its single byte 0x51 becomes a length byte followed by
    // 0x51.
    appendPush(tx.inputs[0].script, redeem);
    EXPECT_TRUE(verifyInput(tx, 0, locking, 2000));
    // Without clearing, the earlier push would stay on the stack beneath the new one.
    tx.inputs[0].script.clear();
    appendPush(tx.inputs[0].script, Bytes{OP_0});  // redeem script that leaves false
    // The hash matches this redeem script, so the failure comes from running it and not from the
    // hash comparison.
    EXPECT_FALSE(verifyInput(tx, 0, payToScriptHash(crypto::hash160(Bytes{OP_0})), 2000));
}

}  // namespace transaction_test
}  // namespace
}  // namespace tlk::bch
