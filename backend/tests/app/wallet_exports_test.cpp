// The wallet exports in process: a new phrase (M1), the wallet from a phrase
// (M2), the receive address (M8, M9), and that no phrase, seed or master key
// reaches a log line or an answer's error text; the status (M3), the
// transfers (M6, M7), token balances (M10) and the wallet view (M11).
#include "app/funds_transfer.h"
#include "chainmote/bip44/bip44.h"
#include "chainmote/payments.h"
#include "chainmote/wallet_api.h"
#include "log/log.h"
#include "platform/bch/address.h"
#include "platform/bch/bip39.h"
#include "platform/bch/script.h"
#include "platform/crypto/hash.h"
#include "support/export_answer.h"
#include "support/log_capture.h"
#include "support/bip44_vectors.h"
#include "support/fake_chain.h"
#include "support/startup_flag.h"
#include "support/tdb_fixture.h"
#include "support/wallet_fixture.h"
#include "tdb/store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern "C" {
// Calls the exported wallet functions directly and checks the strings they hand back, the wallet
// rows in the store, the log and what reaches a fake chain. Answers are either a JSON envelope
// with errorId, errorDescription and Content, or bare text. The tests on WalletExports begin with
// a stored player and no wallet; those on WalletTransferExports begin with a wallet that already
// holds coins and with start-up marked complete. Current player, current wallet and payment
// service are reached through free functions, not fixture members, so state set by one test could
// reach the next unless set-up and tear-down deal with it.
char* M1();
char* M2(const char* mnemonic);
char* M8();
char* M9();
char* M3();
char* M6(const char* address, const char* amount);
char* M7(const char* address, const char* tokenId, const char* quantity);
char* M10();
char* M11();
}

namespace tlk::app {
namespace {
namespace wallet_exports_test {

// Compared as a whole string, because it arrives in two ways: M8 to M11 return it bare, while M3
// puts it in errorDescription under errorId 7.
constexpr const char* kNoWallet = "player wallet not initialized, check if you are running regular node";

using test::take;

// Only for answers that are JSON: parse throws on bare text such as kNoWallet, so those are read
// with take alone. Where Content is itself JSON it arrives as a string and needs a second parse.
nlohmann::json envelope(char* answer) { return nlohmann::json::parse(take(answer)); }

const nlohmann::json& vectors() { return test::bip44Vectors(); }
std::string vectorPhrase() { return vectors()["mnemonic"].get<std::string>(); }

// Reads the store and not the current-wallet pointer, so a test can tell a stored wallet from an
// opened one.
int64_t walletRows() {
    return tdb::WithUnit([](tdb::AppDatabase& db) { return db.Wallet.Count(); }).value();
}

// A started store with a current player and no wallet.
class WalletExports : public ::testing::Test {
protected:
    void SetUp() override {
        auto db = tdb::Open().value();
        tdb::models::DbPlayer p;
        p.Username = "captain";
        // A failed insert ends SetUp here and gtest then skips the test body. The copy into
        // player_ comes after the insert because a later test loads the wallet by player_.ID.
        ASSERT_TRUE(db->Player.Insert(p));
        tdb::SetCurrentPlayer(p);
        player_ = p;
    }
    // Runs before the members are destroyed, so the current wallet is dropped while the store and
    // the fake chain factory still exist.
    void TearDown() override {
        chainmote::setCurrentWallet(nullptr);
        tdb::SetCurrentWalletId(0);
    }
    // Declared first and so destroyed last, after the chain factory.
    test::TdbFixture fx_;
    test::ScopedFakeChainFactory chains_;
    tdb::models::DbPlayer player_;
};

TEST_F(WalletExports, NewPhraseIsTwentyFourValidWords) {
    auto answer = envelope(M1());
    EXPECT_EQ(answer["errorId"], 0);
    const std::string phrase = answer["Content"].get<std::string>();
    // Starts at one because words are counted by the spaces between them: 24 words have 23 spaces.
    // A doubled or trailing space would push the count off 24.
    int words = 1;
    for (char c : phrase) words += c == ' ';
    EXPECT_EQ(words, 24);
    EXPECT_TRUE(chainmote::bip44::ValidateMnemonic(phrase));
    EXPECT_EQ(walletRows(), 0) << "a new phrase is only shown";
}

TEST_F(WalletExports, WalletFromAPhraseAndItsReceiveAddress) {
    EXPECT_EQ(take(M8()), kNoWallet);
    EXPECT_EQ(take(M9()), kNoWallet);

    // Twelve words is a length BIP39 allows, so the refusal has to come from the words themselves
    // and not from their number.
    auto refused = envelope(M2("fog spot notable regret pizza coffee harvest ensure fog spot notable regret"));
    EXPECT_EQ(refused["errorId"], 6);
    EXPECT_TRUE(refused["errorDescription"].get<std::string>().starts_with(
        "the recovery phrase is not a valid BIP39 mnemonic: "));
    // A refused phrase must leave nothing behind, neither a row nor a current wallet.
    EXPECT_EQ(walletRows(), 0);
    EXPECT_EQ(chainmote::CurrentWallet(), nullptr);

    auto made = envelope(M2(vectorPhrase().c_str()));
    EXPECT_EQ(made["errorId"], 0) << made.dump();
    EXPECT_EQ(made["Content"], "");
    ASSERT_NE(chainmote::CurrentWallet(), nullptr);
    const std::string address = take(M8());
    // The first address of the published vectors pins the whole derivation: a changed path or seed
    // step would still give a well-formed address, but not this one.
    EXPECT_EQ(address, vectors()["addresses"][0]["main"]["cash"].get<std::string>());
    EXPECT_EQ(take(M9()), address);
}

// Calls restoring one phrase at once store one wallet row for it.
TEST_F(WalletExports, ConcurrentRestoresOfOnePhraseStoreOneWallet) {
    constexpr int kCalls = 8;
    // Sized before the threads start, so each thread writes its own element and no reallocation or
    // lock is involved.
    std::vector<std::string> answers(kCalls);
    {
        // The jthreads join when this block closes, so every answer is written before the loop
        // below reads them.
        std::vector<std::jthread> calls;
        for (int i = 0; i < kCalls; ++i)
            calls.emplace_back([&answers, i] { answers[i] = take(M2(vectorPhrase().c_str())); });
    }
    // A call whose wallet another replaced before it opened says so.
    int opened = 0;
    for (const auto& a : answers) {
        const auto j = nlohmann::json::parse(a);
        if (j["errorId"] == 0) ++opened;
        else EXPECT_EQ(j["errorDescription"], "the wallet was replaced by another before it was opened") << a;
    }
    // How many calls open their wallet depends on timing, so only the lower bound is fixed. The
    // row count below must be exactly one whatever the interleaving.
    EXPECT_GE(opened, 1);
    EXPECT_EQ(walletRows(), 1);
}

// Uses no fixture, since WalletExports would set a current player. The errorId is the same 6 as
// for a bad phrase, so the description is what tells the two apart.
TEST(WalletExportsBeforeStartUp, PlayerZeroIsRefused) {
    tdb::ResetForTesting();
    auto answer = envelope(M2(vectorPhrase().c_str()));
    EXPECT_EQ(answer["errorId"], 6);
    EXPECT_EQ(answer["errorDescription"], "Player 0 does not exists!");
}

// At the most verbose level, creating, re-opening and loading wallets and
// refusing phrases leave no secret in the log or in an error text.
TEST_F(WalletExports, NoSecretReachesTheLogOrAnError) {
    test::LogCapture capture;
    const int level = log::GetLogLevel();
    log::SetLogLevel(log::kSql);

    std::vector<std::string> answers;
    // This answer stays out of the list searched below, because its Content carries the phrase on
    // purpose.
    auto fresh = envelope(M1());
    const std::string freshPhrase = fresh["Content"].get<std::string>();
    const std::string unlisted = vectors()["unlisted"][0]["mnemonic"].get<std::string>();
    // The repeated phrase covers a second restore of a stored wallet. Adding "fog" to a valid
    // phrase always breaks it, as BIP39 lengths are multiples of three words.
    for (const std::string& phrase : {vectorPhrase(), vectorPhrase(), unlisted, vectorPhrase() + " fog", freshPhrase})
        answers.push_back(take(M2(phrase.c_str())));
    // Loading a wallet whose address rows are gone derives them again.
    ASSERT_TRUE(tdb::WithUnit([](tdb::AppDatabase& db) { return db.PublicAddr.Delete(); }));
    auto loaded = chainmote::LoadWalletFromDatabase(player_.ID);
    ASSERT_TRUE(loaded) << loaded.error().message();
    answers.push_back(take(M8()));
    log::SetLogLevel(level);

    // The seed is searched for in hex, the form in which its bytes would be readable in a text
    // log.
    auto seed = bch::bip39::mnemonicToSeed(vectorPhrase(), "");
    // The unlisted phrase counts as a secret too: a refusal may give a reason but must not echo
    // what was typed.
    const std::vector<std::string> secrets = {vectorPhrase(),
                                              freshPhrase,
                                              unlisted,
                                              crypto::toHex(seed),
                                              vectors()["masterXprv"].get<std::string>(),
                                              vectors()["accountXprv"].get<std::string>()};
    const std::string logged = capture.text();
    // Shows that the capture really received wallet messages. Without it an empty log would pass
    // every search below.
    EXPECT_NE(logged.find("Creating a new wallet from mnemonic string"), std::string::npos);
    for (const auto& secret : secrets) {
        EXPECT_EQ(logged.find(secret), std::string::npos) << "logged: " << secret;
        for (const auto& a : answers) EXPECT_EQ(a.find(secret), std::string::npos) << "answered: " << secret;
    }
}

// --- status, transfers, token balances and the view ------------------------------

const char* kTokenId = "4de69e374a8ed21cbddd47f2338cc0f479dc58daa2bbe11cd604ca488eca0ddf";

// Decodes and prints an address again, so that expected values have the same text form as the
// addresses in the answers.
std::string printed(const std::string& address) {
    return bch::DecodeAddress(address, bch::MainNetParams()).value().String();
}

// The real wallet with coins, after start-up.
class WalletTransferExports : public ::testing::Test {
protected:
    void SetUp() override {
        // The two coins total 30,000 satoshis, which the status and view tests expect as 0.0003
        // BCH (30,000 / 100,000,000).
        w_.addUxto(10'000, 1);
        w_.addUxto(20'000, 2);
    }
    // The payment service outlives the fixture, so Confirm is called here too. Its result is
    // dropped because a test may end with nothing pending.
    void TearDown() override { (void)chainmote::Service().Confirm(); }
    static std::string to() { return test::WalletFixture::address(5); }

    test::WalletFixture w_;
    test::ScopedStartupCompleted started_;
};

TEST_F(WalletTransferExports, StatusAsCompactJson) {
    w_.chain().setHeight(681'400);
    const auto answer = envelope(M3());
    EXPECT_EQ(answer["errorId"], 0);
    const std::string id = std::to_string(w_.wallet().DbWallet().ID);
    // Compared as text, so key order, number format and the absence of spaces all count. Only the
    // two ids vary and are spliced in. The expected block hash ends in a65b8, which is 681400 in
    // hexadecimal.
    EXPECT_EQ(answer["Content"], "{\"playerID\":" + std::to_string(w_.playerId()) + ",\"walletID\":" + id +
                                     ",\"currencyID\":1,\"currencyCode\":\"BCH\",\"balance\":0.0003,"
                                     "\"balanceInSatoshi\":30000,\"walletStatus\":\"READY TO BROADCAST\","
                                     "\"chainStatus\":\"STOPPED\",\"currentBlockHeight\":681400,\"currentBlockHash\":"
                                     "\"00000000000000000000000000000000000000000000000000000000000a65b8\","
                                     "\"currentBlockTimeStampUnix\":2008840000,\"scanClientStatus\":\"STOPPED\","
                                     "\"scanClientProgress\":0,\"noOfChainPeers\":1,\"networkName\":\"mainnet\","
                                     "\"syncReason\":\"\"}");
}

TEST_F(WalletTransferExports, WithoutAWalletStatusIsErrorSevenAndLogged) {
    // The fixture has already made a wallet, so it is taken away to reach the error path.
    chainmote::setCurrentWallet(nullptr);
    test::LogCapture logs;
    const auto answer = envelope(M3());
    EXPECT_EQ(answer["errorId"], 7);
    EXPECT_EQ(answer["errorDescription"], kNoWallet);
    EXPECT_NE(logs.text().find(kNoWallet), std::string::npos);
    EXPECT_EQ(take(M10()), kNoWallet);
    EXPECT_EQ(take(M11()), kNoWallet);
}

TEST(FundsTransfer, CompactWithKeysInOrder) {
    // The braces fill the fields by position, so reordering the struct's members changes this
    // result. The text is compared unparsed because nlohmann::json sorts keys and would hide a
    // wrong order.
    FundsTransferTxJson r{"ab12", 226, "qq0address", 1'226};
    EXPECT_EQ(r.toJsonString(),
              R"({"txHash":"ab12","networkFee":226,"address":"qq0address","totalCostOfListing":1226})");
}

// Each text in the amount of M6 and in the quantity of M7.
TEST_F(WalletTransferExports, NumbersAreBaseTenSigned64BitIntegers) {
    // Covers empty text, blanks on either side, other notations, trailing letters and overflow:
    // the last entry is 2^63, one more than a signed 64-bit integer holds.
    const std::vector<std::string> bad = {"", " 5", "5 ", "0x10", "10.5", "1e3", "12abc", "9223372036854775808"};
    for (const auto& text : bad) {
        SCOPED_TRACE(text);
        // The rejected text is repeated unchanged, so " 5" gives two spaces after "int".
        const std::string expected = "Failed to parse string as int " + text + ".";
        auto coin = envelope(M6(to().c_str(), text.c_str()));
        EXPECT_EQ(coin["errorId"], 99);
        EXPECT_EQ(coin["errorDescription"], expected);
        // The token is not registered in this test, yet the answer is 99 and not 31: the quantity
        // is parsed before the token is looked up.
        auto token = envelope(M7(to().c_str(), kTokenId, text.c_str()));
        EXPECT_EQ(token["errorId"], 99);
        EXPECT_EQ(token["errorDescription"], expected) << "the quantity, not the address";
        EXPECT_FALSE(chainmote::Service().HasPending());
    }
    EXPECT_TRUE(w_.chain().sent().empty());
    const auto plus = envelope(M6(to().c_str(), "+5"));
    EXPECT_EQ(plus["errorId"], 30) << "parsed, then refused as dust";
}

TEST_F(WalletTransferExports, CoinTransferToTheTrimmedAddress) {
    const std::string padded = "  " + to() + "  ";
    const auto answer = envelope(M6(padded.c_str(), "1000"));
    // Stops here on an error, since Content would then not be the JSON parsed next.
    ASSERT_EQ(answer["errorId"], 0) << answer["errorDescription"];
    const auto content = nlohmann::ordered_json::parse(answer["Content"].get<std::string>());
    EXPECT_EQ(content["address"], printed(to()));
    const auto sent = w_.chain().sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(content["txHash"], sent[0].txid());
    // The recipient's output is expected first, with the exact amount; the fee is not taken out of
    // it.
    EXPECT_EQ(sent[0].outputs[0].value, 1'000);
    EXPECT_EQ(sent[0].outputs[0].script,
              bch::payToAddress(bch::DecodeAddress(to(), bch::MainNetParams()).value()));
    // The total is amount plus fee: with a fee of 226 it would be 1,226.
    EXPECT_EQ(content["totalCostOfListing"].get<int64_t>(), 1'000 + content["networkFee"].get<int64_t>());
}

TEST_F(WalletTransferExports, DustAndServiceErrorsAnswerTheirIds) {
    // One satoshi under the 546 dust limit, the closest amount that must be refused.
    auto dust = envelope(M6(to().c_str(), "545"));
    EXPECT_EQ(dust["errorId"], 30);
    EXPECT_EQ(dust["errorDescription"], "The amount to send is below dust amount, cannot continue.");
    // No token was added to this wallet, so the id is unknown. Only a non-empty description is
    // required, which leaves its wording free.
    auto unknown = envelope(M7(to().c_str(), kTokenId, "3"));
    EXPECT_EQ(unknown["errorId"], 31);
    EXPECT_FALSE(unknown["errorDescription"].get<std::string>().empty());
    EXPECT_TRUE(w_.chain().sent().empty());
}

TEST_F(WalletTransferExports, TokenTransferOfARegisteredToken) {
    // The inner call registers the token and returns the id the coin is attached to; 10 of its 25
    // units are then sent.
    w_.addTokenUxto(w_.addToken(kTokenId, "TLK"), 25);
    const auto answer = envelope(M7(to().c_str(), kTokenId, "10"));
    ASSERT_EQ(answer["errorId"], 0) << answer["errorDescription"];
    const auto content = nlohmann::ordered_json::parse(answer["Content"].get<std::string>());
    EXPECT_EQ(content["address"], printed(to()));
    ASSERT_EQ(w_.chain().sent().size(), 1u);
    EXPECT_EQ(content["txHash"], w_.chain().sent()[0].txid());
}

TEST_F(WalletTransferExports, BeforeStartUpTransfersPrepareNothing) {
    // Overrides the flag the fixture set. The coin request is otherwise one that succeeds, so only
    // the flag can cause the refusal.
    app::setStartupCompleted(false);
    auto coin = envelope(M6(to().c_str(), "1000"));
    EXPECT_EQ(coin["errorId"], 30);
    EXPECT_EQ(coin["errorDescription"], "start-up has not completed");
    auto token = envelope(M7(to().c_str(), kTokenId, "1"));
    EXPECT_EQ(token["errorId"], 31);
    // The token is unregistered here as well, so this text shows that the start-up check comes
    // before the token lookup.
    EXPECT_EQ(token["errorDescription"], "start-up has not completed");
    EXPECT_FALSE(chainmote::Service().HasPending());
    EXPECT_TRUE(w_.chain().sent().empty());
}

TEST_F(WalletTransferExports, TokenBalancesInTheFlatLayout) {
    // With no tokens the answer is the JSON literal null, not an empty array.
    EXPECT_EQ(take(M10()), "null");
    const int32_t token = w_.addToken(kTokenId, "TLK");
    w_.addTokenUxto(token, 5);
    // The balance is read only after the listeners have finished, so the expected 5 does not
    // depend on timing.
    w_.waitForListeners();
    const std::string id = std::to_string(token);
    EXPECT_EQ(take(M10()), "[\n    {\n    \"id\": " + id +
                               ",\n    \"name\": \"TLK token\",\n    \"tokenId\": \"" + kTokenId +
                               "\",\n    \"ticker\": \"TLK\",\n    \"imageUrl\": \"\",\n    \"balance\": 5,\n"
                               "    \"decimals\": 0,\n    \"tiedValue\": 546\n    }\n    ]");
}

TEST_F(WalletTransferExports, WalletViewInTheFlatLayout) {
    const std::string text = take(M11());
    // rfind with position 0 can match only at the start, so this is a prefix test. It stops at the
    // first ID, whose value is not fixed.
    EXPECT_EQ(text.rfind("{\n    \"CurrentBalance\": 30000,\n    \"CurrentBalanceMonetary\": 0.0003,\n"
                         "    \"Transactions\": [\n    {\n    \"ID\": ",
                         0),
              0u)
        << text;
    // ordered_json keeps the keys as written; plain json would sort them and make the key order
    // check below meaningless.
    const auto view = nlohmann::ordered_json::parse(text);
    ASSERT_EQ(view["Transactions"].size(), 2u);
    std::vector<std::string> keys;
    for (const auto& [k, v] : view["Transactions"][0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"ID", "TxHash", "TxType", "Value", "TokenTicker", "TokenID",
                                              "TokenQuantity", "TxDate", "Status"}));
    // The coin added second, 20,000, is listed first.
    EXPECT_EQ(view["Transactions"][0]["Value"], 20'000);
}

}  // namespace wallet_exports_test
}  // namespace
}  // namespace tlk::app
