/*
 * Signs inputs with signInput and runs the results through verifyInput, so the signer and the
 * script check must agree on the signature hash and the script layout. Refusals are tested by
 * their exact message where several causes are possible.
 */
#include "platform/bch/interpreter.h"
#include "platform/bch/script.h"
#include "platform/bch/signer.h"

#include <gtest/gtest.h>

namespace tlk::bch {
namespace {
namespace signer_test {

// Builds a repeatable key from one repeated byte. The byte must not be 0, since a zero key is
// refused and value() would then fail.
crypto::PrivateKey keyOf(uint8_t b) { return crypto::PrivateKey::fromBytes(std::vector<uint8_t>(32, b)).value(); }

TEST(Signer, SignedInputsPassTheScriptCheck) {
    auto key = keyOf(3);
    auto pub = key.publicKey();
    Bytes p2pk;
    appendPush(p2pk, pub.compressed());
    p2pk.push_back(OP_CHECKSIG);
    Bytes p2pkLong;
    appendPush(p2pkLong, pub.uncompressed());
    p2pkLong.push_back(OP_CHECKSIG);
    const std::vector<Bytes> locks = {payToPubKeyHash(crypto::hash160(pub.compressed())), p2pk, p2pkLong};

    Transaction tx;
    tx.inputs.resize(locks.size());
    // Distinct output indexes keep the inputs from spending the same output.
    for (std::size_t i = 0; i < locks.size(); ++i) tx.inputs[i].prevout.index = static_cast<uint32_t>(i);
    tx.outputs.push_back({5000, payToPubKeyHash({9})});
    for (auto kind : {SignatureKind::Schnorr, SignatureKind::Ecdsa}) {
        for (std::size_t i = 0; i < locks.size(); ++i) {
            // The amount differs per input and is part of the signature hash, so a mixed-up index
            // would fail the check below.
            auto s = signInput(tx, i, key, locks[i], 7000 + int64_t(i), kind);
            ASSERT_TRUE(s) << s.error().message();
            tx.inputs[i].script = *s;
        }
        // Verification waits until all inputs are signed. This shows that filling in later scripts
        // leaves earlier signatures valid, because the signature hash does not cover signature
        // scripts.
        for (std::size_t i = 0; i < locks.size(); ++i) {
            auto ok = verifyInput(tx, i, locks[i], 7000 + int64_t(i));
            EXPECT_TRUE(ok) << i << ": " << ok.error().message();
        }
    }
}

TEST(Signer, RefusesOtherScriptsAndForeignKeys) {
    auto key = keyOf(3);
    Transaction tx;
    tx.inputs.resize(1);
    tx.outputs.push_back({5000, payToPubKeyHash({9})});
    struct Case {
        Bytes lock;
        const char* error;
    };
    std::vector<Case> cases = {
        {payToScriptHash({1}), "cannot sign a scripthash locking script"},
        {Bytes{OP_RETURN, 1, 2}, "cannot sign a nulldata locking script"},
        {Bytes{OP_1}, "cannot sign a nonstandard locking script"},
        {payToPubKeyHash(crypto::hash160(keyOf(4).publicKey().compressed())), "the key does not match the locking script"},
    };
    for (const auto& c : cases) EXPECT_EQ(signInput(tx, 0, key, c.lock, 1).error().message(), c.error);
    auto lock = payToPubKeyHash(crypto::hash160(key.publicKey().compressed()));
    // The transaction has a single input, so index 1 is out of range.
    EXPECT_FALSE(signInput(tx, 1, key, lock, 1));
    // The hash type lacks the fork id bit that the script check requires.
    EXPECT_FALSE(signInput(tx, 0, key, lock, 1, SignatureKind::Schnorr, kSigHashAll));
}

}  // namespace signer_test
}  // namespace
}  // namespace tlk::bch
