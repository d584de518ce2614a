// The wallet exports in process: a new phrase (M1), the wallet from a phrase
// (M2) and the receive address (M8, M9), and that no phrase, seed or master
// key reaches a log line or an answer's error text.
#include "chainmote/bip44/bip44.h"
#include "chainmote/wallet_api.h"
#include "log/log.h"
#include "platform/bch/bip39.h"
#include "platform/crypto/hash.h"
#include "support/log_capture.h"
#include "support/bip44_vectors.h"
#include "support/fake_chain.h"
#include "support/tdb_fixture.h"
#include "tdb/store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
char* M1();
char* M2(const char* mnemonic);
char* M8();
char* M9();
}

namespace tlk::app {
namespace {

constexpr const char* kNoWallet = "player wallet not initialized, check if you are running regular node";

std::string take(char* answer) {
    std::string text = answer ? answer : "";
    std::free(answer);
    return text;
}

nlohmann::json envelope(char* answer) { return nlohmann::json::parse(take(answer)); }

const nlohmann::json& vectors() { return test::bip44Vectors(); }
std::string vectorPhrase() { return vectors()["mnemonic"].get<std::string>(); }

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
        ASSERT_TRUE(db->Player.Insert(p));
        tdb::SetCurrentPlayer(p);
        player_ = p;
    }
    void TearDown() override {
        chainmote::setCurrentWallet(nullptr);
        tdb::SetCurrentWalletId(0);
    }
    test::TdbFixture fx_;
    test::ScopedFakeChainFactory chains_;
    tdb::models::DbPlayer player_;
};

TEST_F(WalletExports, NewPhraseIsTwentyFourValidWords) {
    auto answer = envelope(M1());
    EXPECT_EQ(answer["errorId"], 0);
    const std::string phrase = answer["Content"].get<std::string>();
    int words = 1;
    for (char c : phrase) words += c == ' ';
    EXPECT_EQ(words, 24);
    EXPECT_TRUE(chainmote::bip44::ValidateMnemonic(phrase));
    EXPECT_EQ(walletRows(), 0) << "a new phrase is only shown";
}

TEST_F(WalletExports, WalletFromAPhraseAndItsReceiveAddress) {
    EXPECT_EQ(take(M8()), kNoWallet);
    EXPECT_EQ(take(M9()), kNoWallet);

    auto refused = envelope(M2("fog spot notable regret pizza coffee harvest ensure fog spot notable regret"));
    EXPECT_EQ(refused["errorId"], 6);
    EXPECT_TRUE(refused["errorDescription"].get<std::string>().starts_with(
        "the recovery phrase is not a valid BIP39 mnemonic: "));
    EXPECT_EQ(walletRows(), 0);
    EXPECT_EQ(chainmote::CurrentWallet(), nullptr);

    auto made = envelope(M2(vectorPhrase().c_str()));
    EXPECT_EQ(made["errorId"], 0) << made.dump();
    EXPECT_EQ(made["Content"], "");
    ASSERT_NE(chainmote::CurrentWallet(), nullptr);
    const std::string address = take(M8());
    EXPECT_EQ(address, vectors()["addresses"][0]["main"]["cash"].get<std::string>());
    EXPECT_EQ(take(M9()), address);
}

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
    auto fresh = envelope(M1());
    const std::string freshPhrase = fresh["Content"].get<std::string>();
    const std::string unlisted = vectors()["unlisted"][0]["mnemonic"].get<std::string>();
    for (const std::string& phrase : {vectorPhrase(), vectorPhrase(), unlisted, vectorPhrase() + " fog", freshPhrase})
        answers.push_back(take(M2(phrase.c_str())));
    // Loading a wallet whose address rows are gone derives them again.
    ASSERT_TRUE(tdb::WithUnit([](tdb::AppDatabase& db) { return db.PublicAddr.Delete(); }));
    auto loaded = chainmote::LoadWalletFromDatabase(player_.ID);
    ASSERT_TRUE(loaded) << loaded.error().message();
    answers.push_back(take(M8()));
    log::SetLogLevel(level);

    auto seed = bch::bip39::mnemonicToSeed(vectorPhrase(), "");
    const std::vector<std::string> secrets = {vectorPhrase(),
                                              freshPhrase,
                                              unlisted,
                                              crypto::toHex(seed),
                                              vectors()["masterXprv"].get<std::string>(),
                                              vectors()["accountXprv"].get<std::string>()};
    const std::string logged = capture.text();
    EXPECT_NE(logged.find("Creating a new wallet from mnemonic string"), std::string::npos);
    for (const auto& secret : secrets) {
        EXPECT_EQ(logged.find(secret), std::string::npos) << "logged: " << secret;
        for (const auto& a : answers) EXPECT_EQ(a.find(secret), std::string::npos) << "answered: " << secret;
    }
}

}  // namespace
}  // namespace tlk::app
