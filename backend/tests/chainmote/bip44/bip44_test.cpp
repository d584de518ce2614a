/*
 * Derives keys from a mnemonic and compares each stage with recorded vectors: master key, account
 * key, then the address in its cash, SLP and legacy spellings. The same vectors serve the
 * public-key path, the JSON form and the address rows of a wallet. The CashAddr encoder is also
 * tested alone, against a second encoder and its decoder. Most derivation steps return a result
 * that is either a value or an error, and the refusal tests compare the error's exact text.
 */
#include "chainmote/bip44/address_rows.h"
#include "chainmote/bip44/bip44.h"
#include "chainmote/bip44/cash_address.h"
#include "platform/bch/cashaddr.h"
#include "platform/crypto/hash.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tlk::chainmote::bip44 {
namespace {

// Parsed on first use and then shared by the tests, which only read it. A missing or broken file
// makes the parse throw, so the test that asked for it fails.
const nlohmann::json& vectors() {
    static const nlohmann::json j = [] {
        std::ifstream in(test::sourceDir() / "backend/tests/chainmote/bip44/vectors/bip44.json");
        return nlohmann::json::parse(in);
    }();
    return j;
}

// A text without a colon comes back whole: find() gives npos, and npos + 1 wraps round to 0.
std::string stripPrefix(const std::string& s) { return s.substr(s.find(':') + 1); }

TEST(Bip44, TenAddressesOnBothNetworksMatchTheOracle) {
    const auto& v = vectors();
    for (Network net : {kMainNet, kTestNet}) {
        auto master = NewKeyFromMnemonic(v["mnemonic"].get<std::string>(), "", net);
        ASSERT_TRUE(master);
        // The master key is the main network's on both networks.
        EXPECT_EQ(master->HdKey.String(), v["masterXprv"].get<std::string>());
        // With true the account key stays private; the test of the public account key passes false
        // and gets the xpub form.
        auto account = master->BIP44AccountKey(kSlpCoinType, 0, true);
        ASSERT_TRUE(account);
        EXPECT_EQ(account->ExKey.String(), v["accountXprv"].get<std::string>());
        // The path keeps the plain numbers 44 and 245, without the offset of 0x80000000 that marks
        // a hardened step.
        EXPECT_EQ(account->startPath.PurposeIndex, 44u);
        EXPECT_EQ(account->startPath.CoinTypeIndex, 245u);
        const char* side = net == kMainNet ? "main" : "test";
        const auto& params = net == kMainNet ? bch::MainNetParams() : bch::TestNet3Params();
        for (const auto& a : v["addresses"]) {
            uint32_t i = a["index"];
            auto addr = account->DeriveP2PKAddress(0, i, net);
            ASSERT_TRUE(addr);
            std::string cash = a[side]["cash"], slp = a[side]["slp"], legacy = a[side]["legacy"];
            EXPECT_EQ(addr->Value, stripPrefix(cash));
            EXPECT_EQ(addr->PubAddress.CashAddr(), cash);
            EXPECT_EQ(addr->PubAddress.SlpAddr(), slp);
            EXPECT_EQ(addr->PubAddress.Legacy(), legacy);
            // The standalone encoder must agree with the address's own text. The prefix takes part
            // in the CashAddr checksum, so the cash and SLP texts of one hash differ at their end
            // as well as in front.
            EXPECT_EQ(GetBech32Address(params.cashAddrPrefix, addr->PubAddress.hash).value(), cash);
            EXPECT_EQ(GetBech32Address(params.slpAddrPrefix, addr->PubAddress.hash).value(), slp);
            EXPECT_EQ(addr->PrivateKey.String(), a["xprv"].get<std::string>());
            EXPECT_EQ(addr->HDEndPath.AddressIndex, i);
            // The decoder takes each form except SLP.
            for (const auto& text : {cash, stripPrefix(cash), legacy})
                EXPECT_EQ(bch::DecodeAddress(text, params).value(), addr->PubAddress) << text;
            EXPECT_FALSE(bch::DecodeAddress(slp, params));
        }
    }
}

TEST(Bip44, PublicAccountKeyDerivesTheSameAddresses) {
    const auto& v = vectors();
    auto master = NewKeyFromMnemonic(v["mnemonic"].get<std::string>(), "", kMainNet).value();
    auto pubAccount = master.BIP44AccountKey(kSlpCoinType, 0, false).value();
    EXPECT_FALSE(pubAccount.ExKey.isPrivate());
    EXPECT_EQ(pubAccount.ExKey.String(), v["accountXpub"].get<std::string>());
    // The change and address steps are not hardened, so the public account key is enough to find
    // the addresses that the private one gives.
    EXPECT_EQ(pubAccount.DeriveP2PKAddress(0, 3, kMainNet)->Value,
              stripPrefix(v["addresses"][3]["main"]["cash"].get<std::string>()));
    // A public master key derives its path unhardened.
    ExtendedKey pubMaster{master.HdKey.neuter()};
    auto unhardened = pubMaster.BIP44AccountKey(kSlpCoinType, 0, true).value();
    // Hardened children need the private key, so a public master can only take the plain path
    // 44/245/0, and asking for a private account key does not make the result private. Deriving
    // privately and dropping the private part at the end must lead to the same public key.
    EXPECT_EQ(unhardened.ExKey.String(),
              master.HdKey.child(44)->child(245)->child(0)->neuter().String());
}

TEST(Bip44, NetworkValuesOtherThanTheThreeKnownAreRefused) {
    const auto& v = vectors();
    std::vector<uint8_t> seed(64, 1);
    for (Network bad : {Network(3), Network(-1)}) {
        EXPECT_EQ(NewKeyFromSeedBytes(seed, bad).error().message(), "invalid network");
        // The account key itself is valid here. The network is checked again when an address is
        // derived, so a bad value is caught at that later step too.
        auto account = NewKeyFromMnemonic(v["mnemonic"].get<std::string>(), "", kMainNet)
                           ->BIP44AccountKey(kSlpCoinType, 0, true);
        EXPECT_EQ(account->DeriveP2PKAddress(0, 0, bad).error().message(), "invalid network");
    }
    // From seed bytes the network does choose the key's text prefix, whereas a master key made
    // from the mnemonic reads the same on both networks.
    EXPECT_EQ(NewKeyFromSeedBytes(seed, kTestNet)->HdKey.String().substr(0, 4), "tprv");
}

TEST(Bip44, KeysComeFromTheTextExactlyAsGivenWhileImportChecksRefuseIt) {
    const auto& v = vectors();
    ASSERT_TRUE(ValidateMnemonic(v["mnemonic"].get<std::string>()));
    for (const auto& u : v["unlisted"]) {
        std::string m = u["mnemonic"];
        // Derivation does not judge the phrase: one that the check refuses still gives a key, and
        // a different one from the listed phrase. Code that must turn such phrases away has to
        // call ValidateMnemonic itself.
        auto key = NewKeyFromMnemonic(m, "", kMainNet);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->HdKey.String(), u["masterXprv"].get<std::string>());
        EXPECT_NE(key->HdKey.String(), v["masterXprv"].get<std::string>());
        EXPECT_FALSE(ValidateMnemonic(m)) << m;
    }
    auto fresh = NewWalletMnemonicString();
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(ValidateMnemonic(*fresh));
    // 23 spaces separate 24 words.
    EXPECT_EQ(std::count(fresh->begin(), fresh->end(), ' '), 23);
}

TEST(CashAddressEncoder, AgreesWithTheDecoderAndKeepsLeadingZeroChecksums) {
    // Walk hashes until one has a checksum below 2^32: its text must still end
    // in 8 checksum characters, the first of them "q".
    int lowChecksums = 0;
    for (uint32_t i = 0; i < 4000; ++i) {
        auto h = crypto::hash160(crypto::asBytes(std::to_string(i)));
        auto text = GetBech32Address("bitcoincash", h).value();
        // The version byte and the 20-byte hash are 168 bits, which fill 34 characters of five
        // bits; with 8 checksum characters that makes 42.
        ASSERT_EQ(text.size(), std::string("bitcoincash:").size() + 42);
        // The leading 0 is the version byte for a pay-to-public-key-hash address with a 160-bit
        // hash.
        std::vector<uint8_t> payload{0};
        payload.insert(payload.end(), h.begin(), h.end());
        ASSERT_EQ(text, bch::cashaddr::encode("bitcoincash", payload));
        auto d = bch::cashaddr::decode(text, "bitcoincash");
        ASSERT_TRUE(d);
        // The checksum's top 8 bits are zero when its first two values are
        // 0 and below 8 ("q" and one of "qpzry9x8").
        std::string check = text.substr(text.size() - 8);
        if (check[0] == 'q' && std::string_view("qpzry9x8").find(check[1]) != std::string_view::npos) ++lowChecksums;
    }
    // Guards the test itself: had no such hash turned up, the loop would have shown nothing about
    // leading zeros.
    EXPECT_GT(lowChecksums, 0);
}

TEST(CashAddressEncoder, RegroupsBitsAndRefusesValuesAbove31) {
    // The bits of 0xFF split into 11111 and 111; the second group is filled up with zeros to
    // 11100, which is 28.
    EXPECT_EQ(convertTo5Bits(std::vector<uint8_t>{0xFF}).value(), (std::vector<uint8_t>{31, 28}));
    // 168 bits make 33 full groups and leave 3 bits over, which need a 34th.
    EXPECT_EQ(convertTo5Bits(std::vector<uint8_t>(21, 0))->size(), 34u);
    EXPECT_EQ(convertTo5Bits(std::vector<uint8_t>{}).value().size(), 0u);
    // Each value is an index into the 32-letter alphabet, which starts with "qp" and ends with
    // "l"; 32 is the first value beyond it.
    EXPECT_EQ(toChars(std::vector<uint8_t>{0, 1, 31}).value(), "qpl");
    EXPECT_EQ(toChars(std::vector<uint8_t>{0, 32}).error().message(), "invalid data byte: 32");
}

TEST(Bip44, AddressJsonUsesTheWalletKeys) {
    const auto& v = vectors();
    auto addr = NewKeyFromMnemonic(v["mnemonic"].get<std::string>(), "", kMainNet)
                    ->BIP44AccountKey(kSlpCoinType, 0, true)
                    ->DeriveP2PKAddress(0, 2, kMainNet)
                    .value();
    nlohmann::ordered_json j = addr;
    // The ordered JSON type keeps the members as they were written, so the dump can be compared as
    // text. The address also holds its private key, which must not appear in the output.
    EXPECT_EQ(j.dump(), R"({"hd_start_path":{"purpose_index":44,"coin_type":245,"account_index":0},)"
                        R"("hd_end_path":{"change_index":0,"address_index":2},"value":")" +
                            addr.Value + "\"}");
}

}  // namespace
}  // namespace tlk::chainmote::bip44

namespace tlk::chainmote::bip44 {
namespace {

TEST(AddressRows, TenRowsPerNetworkWithCashTextInBothAddressColumns) {
    const auto& v = vectors();
    auto master = NewKeyFromMnemonic(v["mnemonic"].get<std::string>(), "", kMainNet).value();
    // The type passed in chooses the spelling, not the network the master key was made for: one
    // main-network master serves all three. A type of 0 gives the main network's rows.
    for (int32_t type : {kWalletNetworkMain, kWalletNetworkTest, int32_t(0)}) {
        auto rows = DeriveAddressRows(10, master, type);
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 10u);
        const char* side = type == kWalletNetworkTest ? "test" : "main";
        for (int i = 0; i < 10; ++i) {
            const auto& r = (*rows)[i];
            EXPECT_EQ(r.PubKeyIdx, i);
            EXPECT_EQ(r.BchAddr, v["addresses"][i][side]["cash"].get<std::string>());
            EXPECT_EQ(r.LegacyAddr, r.BchAddr);
            EXPECT_EQ(r.SlpAddr, v["addresses"][i][side]["slp"].get<std::string>());
        }
    }
}

TEST(AddressRows, SearchKeysAreTheWholeLegacyTextAndTheUnprefixedOthers) {
    // The first text enters with its prefix and the other two are cut after the colon, so two
    // equal inputs still give two different keys.
    auto keys = AddressSearchKeys("bitcoincash:qabc", "bitcoincash:qabc", "simpleledger:qdef");
    EXPECT_EQ(keys, (std::array<std::string, 3>{"bitcoincash:qabc", "qabc", "qdef"}));
    // The prefixed SLP text is not a key; a text without ":" enters whole.
    EXPECT_EQ(AddressSearchKeys("x", "y", "z"), (std::array<std::string, 3>{"x", "y", "z"}));
}

}  // namespace
}  // namespace tlk::chainmote::bip44
