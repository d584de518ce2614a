/*
 * Checks that address texts decode to the right hash and type, print back unchanged, and are
 * refused when the network, the format or the checksum is wrong. The expected texts come from a
 * JSON vector file, so DecodeAddress and the printing methods are measured against an outside
 * source as well as against each other. A last test covers the Base58 layer on its own.
 */
#include "platform/bch/address.h"
#include "platform/bch/base58.h"
#include "platform/crypto/hash.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace tlk::bch {
namespace {
namespace address_test {

nlohmann::json vectors() {
    // The path starts at the source directory, so the working directory of the run does not
    // matter. If the file cannot be read, parse throws and the test fails.
    std::ifstream in(test::sourceDir() / "backend/tests/platform/bch/vectors/addresses.json");
    return nlohmann::json::parse(in);
}

std::string hexOf(const Address& a) { return crypto::toHex(a.hash); }

// Every form produced by the independent implementation decodes to its hash
// and type, and our encoders print the same texts.
TEST(Address, AgreesWithIndependentVectors) {
    auto rows = vectors();
    // Without a minimum, an emptied vector file would let the loop below pass with nothing
    // checked.
    ASSERT_GE(rows.size(), 8u);
    for (const auto& r : rows) {
        const auto type = r["type"] == "p2pkh" ? AddressType::P2PKH : AddressType::P2SH;
        struct Form {
            const char* key;
            const ChainParams& params;
        };
        for (const Form& f : {Form{"mainnet", MainNetParams()}, Form{"testnet", TestNet3Params()},
                              Form{"mainnetLegacy", MainNetParams()}, Form{"testnetLegacy", TestNet3Params()}}) {
            std::string text = r[f.key];
            auto a = DecodeAddress(text, f.params);
            ASSERT_TRUE(a) << text << ": " << a.error().message();
            EXPECT_EQ(hexOf(*a), r["hash"]) << text;
            EXPECT_EQ(a->type, type) << text;
        }
        // One decoded address must print the three texts of its network, whichever form it was
        // read from.
        auto main = DecodeAddress(r["mainnet"].get<std::string>(), MainNetParams()).value();
        EXPECT_EQ(main.CashAddr(), r["mainnet"]);
        EXPECT_EQ(main.SlpAddr(), r["mainnetSlp"]);
        EXPECT_EQ(main.Legacy(), r["mainnetLegacy"]);
        auto test = DecodeAddress(r["testnet"].get<std::string>(), TestNet3Params()).value();
        EXPECT_EQ(test.CashAddr(), r["testnet"]);
        EXPECT_EQ(test.SlpAddr(), r["testnetSlp"]);
        EXPECT_EQ(test.Legacy(), r["testnetLegacy"]);
    }
}

TEST(Address, PrintedFormHasNoPrefixAndDecodesWithout) {
    const std::string full = "bitcoincash:qr6m7j9njldwwzlg9v7v53unlr4jkmx6eylep8ekg2";
    auto a = DecodeAddress(full, MainNetParams()).value();
    EXPECT_EQ(a.String(), "qr6m7j9njldwwzlg9v7v53unlr4jkmx6eylep8ekg2");
    // The bare text names no network, so the prefix has to come from the chain parameters passed
    // in.
    auto b = DecodeAddress(a.String(), MainNetParams()).value();
    EXPECT_EQ(a, b);
    // Upper case is valid CashAddr; mixed case is not.
    EXPECT_TRUE(DecodeAddress("BITCOINCASH:QR6M7J9NJLDWWZLG9V7V53UNLR4JKMX6EYLEP8EKG2", MainNetParams()));
    // Differs from the valid text by a single capital Y.
    EXPECT_FALSE(DecodeAddress("bitcoincash:qr6m7j9njldwwzlg9v7v53unlr4jkmx6eYlep8ekg2", MainNetParams()));
}

TEST(Address, RefusesOtherNetworksSlpTextsAndDamage) {
    auto rows = vectors();
    const auto& r = rows[0];
    const char* bad[] = {
        "simpleledger:qr6m7j9njldwwzlg9v7v53unlr4jkmx6eynz2uvkk5",  // SLP text
        "qr6m7j9njldwwzlg9v7v53unlr4jkmx6eynz2uvkk5",               // SLP payload without prefix
        "bitcoincash:qr6m7j9njldwwzlg9v7v53unlr4jkmx6eylep8ekg3",  // checksum
        "bitcoincash:",
        "",
        "1PQPheJQSauxRPTxzNMUco1XmoCyPoEJCq",  // legacy checksum
    };
    for (const char* t : bad) EXPECT_FALSE(DecodeAddress(t, MainNetParams())) << t;
    // These texts are valid on their own network, so the chain parameters alone decide the
    // refusal.
    EXPECT_FALSE(DecodeAddress(r["testnet"].get<std::string>(), MainNetParams()));
    EXPECT_FALSE(DecodeAddress(r["testnetLegacy"].get<std::string>(), MainNetParams()));
    EXPECT_FALSE(DecodeAddress(r["mainnet"].get<std::string>(), TestNet3Params()));
    // A type-15 payload from the format's own examples is not an address we use.
    EXPECT_FALSE(DecodeAddress("prefix:0r6m7j9njldwwzlg9v7v53unlr4jkmx6ey3qnjwsrf", MainNetParams()));
}

TEST(Base58, RoundTripsAndKeepsLeadingZeros) {
    std::vector<uint8_t> data = {0, 0, 1, 2, 3, 255};
    auto text = base58Encode(data);
    // Base58 writes a leading zero byte as the digit 1, so two zero bytes give "11".
    EXPECT_EQ(text.substr(0, 2), "11");
    EXPECT_EQ(base58Decode(text).value(), data);
    // The Base58 alphabet leaves out these four characters because they look alike.
    EXPECT_FALSE(base58Decode("0OIl"));
    // "1" decodes to a single zero byte, too short to hold the four checksum bytes.
    EXPECT_FALSE(base58CheckDecode("1"));
}

}  // namespace address_test
}  // namespace
}  // namespace tlk::bch
