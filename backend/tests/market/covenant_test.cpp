// The covenant against the committed libauth vectors: scripts, addresses, the
// program-wide key, the preimage, every spend byte for byte with the same
// verdict, and the opcodes the covenant runs.
#include "market/covenant.h"

#include "platform/bch/interpreter.h"
#include "platform/bch/script.h"
#include "platform/bch/sighash.h"
#include "support/market_fixture.h"

#include <gtest/gtest.h>

namespace tlk::market {
namespace {
namespace covenant_test {

using test::marketVectors;

// Recomputes scripts, keys, preimages, signatures and whole spends from a shared market fixture
// and compares them with stored vectors, mostly as hex so that a mismatch is readable. Where the
// vectors hold a verdict, the local script check must accept and refuse the same inputs. The later
// tests need no vectors: they probe the limits at which building a script or a spend must fail,
// and the point where a length field grows.
std::string hex(std::span<const uint8_t> b) { return crypto::toHex(b); }

// ASSERT cannot be used in a function that returns a value, so bad hex marks the test as failed
// and the call still returns.
bch::Bytes unhex(const std::string& h) {
    crypto::Bytes b;
    EXPECT_TRUE(crypto::fromHex(h, b)) << h;
    return b;
}

class Covenant : public ::testing::Test {
protected:
    test::MarketFixture f;
};

TEST_F(Covenant, ScriptsAddressesAndSizesEqualTheVectors) {
    struct Case {
        const char* name;
        const std::vector<bch::TxOut>& image;
        const bch::Bytes& script;
        std::size_t imageSize, scriptSize;
    };
    // The order must follow the vectors' covenant list, since the index pairs them; the name check
    // below catches a swap. In both cases the script is 46 bytes longer than its image: 150 + 46 =
    // 196 and 98 + 46 = 144.
    const Case cases[] = {{"sale", f.saleImage, f.saleScript, 150, 196}, {"bid", f.bidImage, f.bidScript, 98, 144}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto& v = marketVectors()["covenants"][i];
        SCOPED_TRACE(c.name);
        ASSERT_EQ(v["name"], c.name);
        const bch::Bytes image = SerializeRequiredOutputs(c.image);
        EXPECT_EQ(image.size(), c.imageSize);
        EXPECT_EQ(c.script.size(), c.scriptSize);
        EXPECT_EQ(hex(image), v["image"]);
        EXPECT_EQ(hex(c.script), v["script"]);
        // The image is pushed with OP_PUSHDATA1.
        EXPECT_EQ(c.script[1], bch::OP_PUSHDATA1);
        // One length byte is enough up to 255. Images of 98 and 150 bytes are past the 75 that a
        // plain push opcode can carry, hence the opcode checked above.
        EXPECT_EQ(c.script[2], c.imageSize);
        const auto hash = crypto::hash160(c.script);
        EXPECT_EQ((bch::Address{bch::AddressType::P2SH, hash, &bch::MainNetParams()}.CashAddr()), v["main"]);
        EXPECT_EQ((bch::Address{bch::AddressType::P2SH, hash, &bch::TestNet3Params()}.CashAddr()), v["test"]);
    }
}

TEST_F(Covenant, ProgramWideKeyIsTheSentenceModuloTheGroupOrder) {
    EXPECT_EQ(kCovenantKeySentence.size(), 86u);
    EXPECT_EQ(kCovenantKeySentence, marketVectors()["programKey"]["sentence"]);
    // No argument goes in, so each call must yield the one pair that the vectors pin; a change to
    // the sentence would change the key and with it the covenant scripts and addresses.
    auto keys = generateKeys();
    ASSERT_TRUE(keys);
    EXPECT_EQ(hex(keys->privateKey.bytes()), marketVectors()["programKey"]["privateKey"]);
    EXPECT_EQ(hex(keys->publicKey.compressed()), marketVectors()["programKey"]["publicKey"]);
}

TEST_F(Covenant, RebuiltPreimageIsTheSignedOneAndLibauths) {
    const auto& v = marketVectors()["preimage"];
    auto spend = f.spend(v["spend"]);
    ASSERT_TRUE(spend);
    const auto& tx = spend->tx;
    auto head = SerializeRequiredInputs(tx, f.saleScript, 0, 546);
    ASSERT_TRUE(head);
    // The 116 fixed bytes are version 4, two hashes of 32, outpoint 36, value 8 and sequence 4.
    // One length byte and the 196-byte script code bring the head to 313.
    EXPECT_EQ(head->size(), 116u + 1 + 196);
    // Version, the two hashes and the outpoint take 4 + 64 + 36 = 104 bytes, so the length sits at
    // offset 104; 0xc4 is 196.
    EXPECT_EQ((*head)[104], 0xc4);  // the script code's CompactSize length
    // What the covenant rebuilds: head, hash of image and optional outputs,
    // lock time and type.
    bch::Bytes outputs = SerializeRequiredOutputs(f.saleImage);
    // Index 3 is the first output after the image. This spend has none there, so the outputs hash
    // below covers the image alone.
    const auto optional = SerializeOptionalOutputs(tx, 3);
    EXPECT_TRUE(optional.empty());
    bch::Bytes rebuilt = *head;
    const auto outputsHash = crypto::sha256d(outputs);
    rebuilt.insert(rebuilt.end(), outputsHash.begin(), outputsHash.end());
    // Both fields are four bytes, little-endian: lock time 0, then type 0x41, which is "all
    // outputs" combined with the fork id flag. The total is 313 + 32 + 8 = 353.
    rebuilt.insert(rebuilt.end(), {0, 0, 0, 0, 0x41, 0, 0, 0});
    EXPECT_EQ(rebuilt.size(), 353u);
    EXPECT_EQ(hex(rebuilt), v["hex"]);
    EXPECT_EQ(rebuilt, bch::signatureHashPreimage(tx, 0, f.saleScript, 546, bch::kSigHashAllForkId));
    EXPECT_EQ(hex(crypto::sha256d(rebuilt)), v["digest"]);

    auto keys = generateKeys().value();
    auto sig = signSmartContractInput(tx, 0, f.saleScript, keys.privateKey, 546);
    ASSERT_TRUE(sig);
    // Equality with a stored signature holds only while signing is deterministic; a random nonce
    // would give a valid but different one.
    EXPECT_EQ(hex(*sig), v["signature"]);
    EXPECT_TRUE(crypto::verifyEcdsa(keys.publicKey, *sig, crypto::sha256d(rebuilt)));
}

TEST_F(Covenant, EverySpendEqualsTheVectorWithLibauthsVerdict) {
    for (const auto& v : marketVectors()["spends"]) {
        const std::string name = v["name"];
        SCOPED_TRACE(name);
        auto spend = f.spend(name);
        ASSERT_TRUE(spend) << spend.error().message();
        EXPECT_EQ(hex(spend->tx.serialize()), v["hex"]);
        ASSERT_EQ(spend->sourceOutputs.size(), v["sourceOutputs"].size());
        for (std::size_t i = 0; i < spend->sourceOutputs.size(); ++i) {
            EXPECT_EQ(hex(spend->sourceOutputs[i].script), v["sourceOutputs"][i]["locking"]);
            EXPECT_EQ(spend->sourceOutputs[i].value, v["sourceOutputs"][i]["value"]);
        }
        auto ours = spend->verify();
        // Anything but a literal true in the vector counts as a refusal. Only the verdict is
        // compared, not the reason for it.
        EXPECT_EQ(ours.has_value(), v["libauth"] == true) << (ours ? "" : ours.error().message());
    }
}

TEST_F(Covenant, OpcodesAgreeWithLibauth) {
    for (const auto& v : marketVectors()["opcodes"]) {
        const std::string name = v["name"];
        SCOPED_TRACE(name);
        auto tx = bch::Transaction::parse(unhex(v["hex"]));
        ASSERT_TRUE(tx);
        auto ours = bch::verifyInput(*tx, 0, unhex(v["sourceOutputs"][0]["locking"]), v["sourceOutputs"][0]["value"]);
        if (name == "OP_ADD where it is executed") {
            // Our check runs only the opcodes the wallet's scripts need.
            ASSERT_FALSE(ours);
            // The message is pinned so that a refusal for some other reason does not pass as this
            // known difference.
            EXPECT_EQ(ours.error().message(), "unsupported opcode OP_ADD");
            continue;
        }
        EXPECT_EQ(ours.has_value(), v["libauth"] == true) << (ours ? "" : ours.error().message());
    }
}

TEST_F(Covenant, RefusesWhatCannotMakeAValidSpend) {
    auto spend = f.takeListing({}).value();
    auto keys = generateKeys().value();
    const auto& tx = spend.tx;
    // Both indexes lie past the transaction's inputs, so each function must return an error and
    // not read beyond them.
    for (std::size_t index : {std::size_t{2}, std::size_t{100}}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(SerializeRequiredInputs(tx, f.saleScript, index, 546));
        EXPECT_FALSE(signSmartContractInput(tx, index, f.saleScript, keys.privateKey, 546));
        EXPECT_FALSE(getSmartContractSignature(tx, f.saleScript, index, 3, 546));
        EXPECT_FALSE(getOwnerSignature(tx, f.saleScript, index, f.seller, 546));
    }
    // The covenant writes version, lock time and sequence as constants.
    const std::function<void(bch::Transaction&)> changes[] = {
        [](bch::Transaction& t) { t.version = 2; }, [](bch::Transaction& t) { t.lockTime = 1; },
        [](bch::Transaction& t) { t.inputs[0].sequence = 0xfffffffe; }};
    for (const auto& change : changes) {
        // Each change starts from a fresh copy, so exactly one field is wrong at a time.
        auto t = tx;
        change(t);
        auto r = getSmartContractSignature(t, f.saleScript, 0, 3, 546);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "a covenant spend needs version 1, lock time 0 and the maximum sequence");
    }

    const bch::Address owner{bch::AddressType::P2PKH, {}, &bch::MainNetParams()};
    // 520 bytes is the largest element a script may push, so the filler image passes at 520 and
    // fails at 521.
    EXPECT_TRUE(GenerateMarketSmartContractScript(bch::Bytes(520, 0xab), owner));
    auto tooLong = GenerateMarketSmartContractScript(bch::Bytes(521, 0xab), owner);
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.error().message(), "a data push of 521 bytes exceeds the limit of 520");
    // The owner branch checks a key against a key hash, and a script hash address has none to
    // offer.
    EXPECT_FALSE(GenerateMarketSmartContractScript(SerializeRequiredOutputs(f.saleImage),
                                                   {bch::AddressType::P2SH, {}, &bch::MainNetParams()}));

    // Optional outputs past the element size cannot be pushed.
    auto big = tx;
    // Serialised, this output takes 8 bytes of value, 3 of length and 600 of script: 611 in all,
    // over the 520 limit.
    big.outputs.push_back({0, bch::Bytes(600, 0x6a)});
    EXPECT_FALSE(getSmartContractSignature(big, f.saleScript, 0, 3, 546));
}

TEST_F(Covenant, ScriptCodeFrom253BytesHasAThreeByteLength) {
    const bch::Address owner{bch::AddressType::P2PKH, {}, &bch::MainNetParams()};
    auto spend = f.takeListing({}).value();
    // With the 46 bytes around the image, 206 gives a script of 252, still a single byte 0xfc. 207
    // gives 253, where CompactSize switches to the marker 0xfd followed by the length in two
    // little-endian bytes, fd 00.
    for (auto [imageSize, prefix] : {std::pair{206u, bch::Bytes{0xfc}}, {207u, bch::Bytes{0xfd, 0xfd, 0x00}}}) {
        auto script = GenerateMarketSmartContractScript(bch::Bytes(imageSize, 0xab), owner).value();
        auto head = SerializeRequiredInputs(spend.tx, script, 0, 546).value();
        EXPECT_EQ(bch::Bytes(head.begin() + 104, head.begin() + 104 + prefix.size()), prefix) << script.size();
        // The totals are 116 + 1 + 252 = 369 and 116 + 3 + 253 = 372, so the longer prefix shifts
        // everything behind it by two bytes.
        EXPECT_EQ(head.size(), 116 + prefix.size() + script.size());
    }
}

}  // namespace covenant_test
}  // namespace
}  // namespace tlk::market
