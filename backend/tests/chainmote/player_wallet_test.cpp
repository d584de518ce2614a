/*
 * Checks a wallet's life in the database and on the chain: made from a recovery phrase, loaded
 * from its row, then used to store and send transactions. The send tests fund the wallet with
 * rows, build a transaction by hand, pass it to PersistAndBroadcastTransaction and compare row
 * counts before and after to see what stayed. A scripted fake chain plays the peers' answers, and
 * the last fixture repeats the send over a real light client with a loopback peer on manual time.
 * The current wallet, its id and the configuration are global, so the base fixture resets them
 * after each test.
 */
#include "chainmote/player_wallet.h"

#include "chainmote/bip44/bip44.h"
#include "config/config.h"
#include "platform/bch/script.h"
#include "platform/crypto/hash.h"
#include "chainmote/neutrino/hub_fixture.h"
#include "support/fake_chain.h"
#include "support/log_capture.h"
#include "support/regtest_peer.h"
#include "support/temp_dir.h"
#include "support/bip44_vectors.h"
#include "support/tdb_fixture.h"
#include "tdb/store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace tlk::chainmote {
namespace {
namespace player_wallet_test {

using tdb::models::DbPlayer;
using tdb::models::DbPublicAddr;
using tdb::models::DbTx;
using tdb::models::DbTxOut;
using tdb::models::DbUxto;
using tdb::models::DbWallet;
using test::FakeChainService;

const nlohmann::json& vectors() { return test::bip44Vectors(); }
std::string vectorPhrase() { return vectors()["mnemonic"].get<std::string>(); }
// The address at index i as the vector file lists it, with side naming the network, "main" or
// "test". The tests use indexes 0 to 9, the ten addresses a wallet stores.
std::string vectorAddress(int i, const char* side) {
    return vectors()["addresses"][i][side]["cash"].get<std::string>();
}

// Insert fills in the ID of the record it is given, and that ID is what the wallet functions take
// as the player.
int32_t addPlayer(const std::string& name) {
    auto db = tdb::Open().value();
    DbPlayer p;
    p.Username = name;
    EXPECT_TRUE(db->Player.Insert(p));
    return p.ID;
}

// Opens the database for one call and closes it after f has returned. The result is returned by
// value, so f should hand back finished data and nothing that still needs the open database.
template <class F>
auto inUnit(F&& f) {
    auto db = tdb::Open().value();
    return f(*db);
}

int64_t walletRows() { return inUnit([](tdb::AppDatabase& db) { return db.Wallet.Count().value(); }); }
int64_t addressRows() { return inUnit([](tdb::AppDatabase& db) { return db.PublicAddr.Count().value(); }); }
// Sorted by key index, so that row i can be compared directly with vector address i.
std::vector<DbPublicAddr> addressesOf(int32_t walletId) {
    return inUnit([&](tdb::AppDatabase& db) {
        return db.PublicAddr.Where("WalletID", "=", walletId).Sort("PubKeyIdx", "ASC").ToList().value();
    });
}

// The built-in configuration with the network switched.
void useNetwork(bool testNet) {
    if (!testNet) {
        config::LoadConfigFromAssets();
        return;
    }
    auto doc = nlohmann::json::parse(config::ReleaseConfigText());
    // Edits the parsed release text instead of keeping a second configuration, so the remaining
    // settings stay those of the built-in one. The three address lists are replaced too, each by
    // one address of the test network.
    doc["chainNetworkType"] = "testnet";
    const std::string addr = vectorAddress(9, "test");
    doc["shopAddresses"] = doc["commissionAddresses"] = doc["listingSearchAddresses"] = {addr};
    // A fatal assertion ends this helper alone; the calling test goes on with the configuration it
    // had.
    ASSERT_TRUE(config::LoadConfigFromText(doc.dump(), true));
}

class WalletTest : public ::testing::Test {
protected:
    // useNetwork may have left the test network configured and a test may have left its wallet
    // current; without the resets the next test would start with both.
    void TearDown() override {
        setCurrentWallet(nullptr);
        tdb::SetCurrentWalletId(0);
        config::LoadConfigFromAssets();
    }
    test::TdbFixture fx_;
    test::ScopedFakeChainFactory chains_;
};

// Gives null when the wallet is of another class, so a test that does not check the result relies
// on the factory having made a PlayerWallet.
std::shared_ptr<PlayerWallet> asPlayerWallet(const std::shared_ptr<Wallet>& w) {
    return std::dynamic_pointer_cast<PlayerWallet>(w);
}

// --- creation and loading -----------------------------------------------------

TEST_F(WalletTest, PhraseCreatesTheTabledRowAndVectorAddressesOnEitherNetwork) {
    for (bool testNet : {false, true}) {
        SCOPED_TRACE(testNet ? "test network" : "main network");
        useNetwork(testNet);
        // Each round needs a player of its own, because a player who already has a wallet gets
        // that row back, as the end of the loop shows.
        const int32_t player = addPlayer(testNet ? "tester" : "captain");
        auto made = NewWalletFromBip39Seed(vectorPhrase(), player);
        ASSERT_TRUE(made) << made.error().message();
        auto wallet = asPlayerWallet(*made);
        ASSERT_TRUE(wallet);
        EXPECT_EQ(CurrentWallet(), *made);
        EXPECT_EQ(wallet->GetStatus(), 0);

        const DbWallet row = wallet->DbWallet();
        EXPECT_GT(row.ID, 0);
        EXPECT_EQ(tdb::CurrentWalletId(), row.ID);
        // Reads the row afresh, since DbWallet() answers from the wallet's own record and would
        // not show a field that failed to reach the table.
        auto stored = inUnit([&](tdb::AppDatabase& db) { return db.Wallet.Where("ID", "=", row.ID).First().value(); });
        EXPECT_EQ(stored.PlayerID, player);
        EXPECT_EQ(stored.Currency, 1);
        EXPECT_EQ(stored.NetworkType, testNet ? 2 : 1);
        // The same expected key in both rounds: the stored master key has one form, and the
        // network is told by NetworkType and not by the key's prefix.
        EXPECT_EQ(stored.PrivateKey, vectors()["masterXprv"].get<std::string>());
        EXPECT_EQ(stored.IsWifImported, 0);
        EXPECT_EQ(stored.WifImportDate, 0);
        // The creation time comes from a running clock, so it is checked against a lower bound in
        // Unix seconds.
        EXPECT_GT(stored.InsertDate, 1'600'000'000);
        EXPECT_EQ(stored.Bip39Seed, vectorPhrase());
        EXPECT_EQ(stored.LastUsedPubKeyIndex, 1);
        // A new wallet starts scanning at a fixed block of its network. Height and hash belong
        // together, and the two GetStarting functions must answer the same pair.
        EXPECT_EQ(stored.LastScannedBlockHeight, testNet ? 1400000 : 681182);
        EXPECT_EQ(stored.LastScannedBlock, testNet ? "0000000000146da9eea6f299ca19ccb81371aa2e9490db229d610e74c4790e08"
                                                   : "000000000000000002ff700e2bc964d2d54c0e1955dc5f0e532cbdd3f4bfc486");
        EXPECT_EQ(GetStartingBlockHeight(), stored.LastScannedBlockHeight);
        EXPECT_EQ(GetStartingBlock(), stored.LastScannedBlock);
        // Compares addresses of the parameter objects, so the wallet has to refer to the shared
        // object and not to a copy of it.
        EXPECT_EQ(&wallet->NetParams(), testNet ? &bch::TestNet3Params() : &bch::MainNetParams());

        auto rows = addressesOf(row.ID);
        ASSERT_EQ(rows.size(), 10u);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(rows[i].BchAddr, vectorAddress(i, testNet ? "test" : "main"));
        // Change goes back to the wallet's first address, index 0. The ID is compared as well, to
        // show that the answer is the stored row.
        auto change = wallet->GetChangeDbAddress();
        ASSERT_TRUE(change);
        EXPECT_EQ(change->BchAddr, rows[0].BchAddr);
        EXPECT_EQ(change->ID, rows[0].ID);

        // The same phrase again reads the player's row back.
        const auto wallets = walletRows();
        // Counted after the first creation, so a second set of address rows or a duplicate wallet
        // for the same phrase would show up as a difference.
        const auto addresses = addressRows();
        auto again = NewWalletFromBip39Seed(vectorPhrase(), player);
        ASSERT_TRUE(again) << again.error().message();
        EXPECT_EQ(asPlayerWallet(*again)->DbWallet().ID, row.ID);
        EXPECT_EQ(asPlayerWallet(*again)->Addresses().PubAddressList().size(), 10u);
        EXPECT_EQ(walletRows(), wallets);
        EXPECT_EQ(addressRows(), addresses);
        EXPECT_EQ(CurrentWallet(), *again);
    }
}

TEST_F(WalletTest, EmptyPhraseMakesANewWalletAndPlayerZeroIsRefused) {
    const int32_t player = addPlayer("captain");
    auto made = NewWalletFromBip39Seed("", player);
    ASSERT_TRUE(made) << made.error().message();
    const auto row = asPlayerWallet(*made)->DbWallet();
    // Words are separated by single spaces, so the count is the spaces plus one; 23 spaces make
    // the 24 words expected.
    int words = 1;
    for (char c : row.Bip39Seed) words += c == ' ';
    EXPECT_EQ(words, 24);
    EXPECT_TRUE(bip44::ValidateMnemonic(row.Bip39Seed));
    EXPECT_EQ(addressesOf(row.ID).size(), 10u);

    // Clears the wallet made above, so that the last check shows the refused call set no current
    // wallet.
    setCurrentWallet(nullptr);
    auto zero = NewWalletFromBip39Seed(vectorPhrase(), 0);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().message(), "Player 0 does not exists!");
    EXPECT_EQ(CurrentWallet(), nullptr);
}

TEST_F(WalletTest, PhraseThatIsNoMnemonicIsRefusedAndWritesNothing) {
    const int32_t player = addPlayer("captain");
    std::string badChecksum = vectorPhrase();
    // In BIP39 the checksum sits in the last word, so swapping that word alone spoils the check
    // and leaves the words before it as they were.
    badChecksum.replace(badChecksum.rfind(' ') + 1, std::string::npos, "fog");
    const std::string unknownWord = vectors()["unlisted"][0]["mnemonic"].get<std::string>();
    // Six words are too few for BIP39, whose phrases have 12 to 24 words in steps of three, so
    // this one fails on its length.
    const std::string shortPhrase = "fog spot notable regret pizza coffee";
    for (const auto& phrase : {badChecksum, unknownWord, shortPhrase}) {
        SCOPED_TRACE(phrase);
        auto made = NewWalletFromBip39Seed(phrase, player);
        ASSERT_FALSE(made);
        const std::string& text = made.error().message();
        EXPECT_TRUE(text.starts_with("the recovery phrase is not a valid BIP39 mnemonic: ")) << text;
        // The phrase is enough to rebuild the wallet's keys, so the error text must not quote
        // words from it, not even the one that caused the refusal.
        for (const char* word : {"zzzz", "spot", "notable", "pizza"}) EXPECT_EQ(text.find(word), std::string::npos);
        // Plain zeros are right here because this test stores no wallet before the loop; a refused
        // phrase must fail before the first insert.
        EXPECT_EQ(walletRows(), 0);
        EXPECT_EQ(addressRows(), 0);
        EXPECT_EQ(CurrentWallet(), nullptr);
    }
}

TEST_F(WalletTest, LoadingFollowsTheRowsNetworkAndRegeneratesMissingAddresses) {
    // Main-network configuration; the rows name the test network, and the
    // second holds a phrase outside the word list.
    const std::string unlisted = vectors()["unlisted"][0]["mnemonic"].get<std::string>();
    struct Case {
        const char* phrase;
        std::string text;
        int32_t networkType;
    };
    // The unlisted phrase is refused when a wallet is created from it, but must still load from an
    // existing row: loading takes the stored phrase as it is, so its owner keeps access to the
    // wallet.
    const Case cases[] = {{"vector", vectorPhrase(), 2}, {"unlisted", unlisted, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phrase);
        const int32_t player = addPlayer(c.phrase);
        // Only player, network and phrase are set and no address rows are added, so the ten
        // addresses found below must have been derived while loading.
        DbWallet row;
        row.PlayerID = player;
        row.NetworkType = c.networkType;
        row.Bip39Seed = c.text;
        inUnit([&](tdb::AppDatabase& db) { return db.Wallet.Insert(row).value(); });

        auto loaded = LoadWalletFromDatabase(player);
        ASSERT_TRUE(loaded) << loaded.error().message();
        auto wallet = asPlayerWallet(*loaded);
        EXPECT_EQ(CurrentWallet(), *loaded);
        EXPECT_EQ(wallet->DbWallet().ID, row.ID);
        EXPECT_EQ(tdb::CurrentWalletId(), row.ID);
        // The configuration says main network in both rounds, so the test parameters of the first
        // round can come from the row alone.
        EXPECT_EQ(&wallet->NetParams(), c.networkType == 2 ? &bch::TestNet3Params() : &bch::MainNetParams());
        auto rows = addressesOf(row.ID);
        ASSERT_EQ(rows.size(), 10u);
        // The unlisted phrase is checked by the number of its addresses; the comparison with known
        // addresses is for the vector phrase.
        if (c.networkType == 2) {
            for (int i = 0; i < 10; ++i) EXPECT_EQ(rows[i].BchAddr, vectorAddress(i, "test"));
        }
    }

    auto none = LoadWalletFromDatabase(addPlayer("nobody"));
    ASSERT_FALSE(none);
    EXPECT_TRUE(IsWalletDoesNotExists(none.error()));
    EXPECT_EQ(none.error().message(), "wallet does not exists");
    // The error is recognised by more than its text: a fresh error with the same words does not
    // count, so callers must pass on the original one.
    EXPECT_FALSE(IsWalletDoesNotExists(Error("wallet does not exists")));
}

TEST_F(WalletTest, ScanPositionMovesInTheRecordAndTheRow) {
    auto wallet = asPlayerWallet(NewWalletFromBip39Seed(vectorPhrase(), addPlayer("captain")).value());
    // The position is held twice, in the wallet's record and in its row. Both are checked, since a
    // row left behind would make the next load start from the old block.
    wallet->UpdateLastScannedBlock(700123, "00ff");
    EXPECT_EQ(wallet->DbWallet().LastScannedBlockHeight, 700123);
    auto row = inUnit(
        [&](tdb::AppDatabase& db) { return db.Wallet.Where("ID", "=", wallet->DbWallet().ID).First().value(); });
    EXPECT_EQ(row.LastScannedBlockHeight, 700123);
    EXPECT_EQ(row.LastScannedBlock, "00ff");
}

TEST(TxExtractorHold, CountsNestedHoldsAndReleasesOnEveryWayOut) {
    // An empty row and no database will do, because this test touches nothing but the count of
    // holds.
    PlayerWallet wallet{DbWallet{}};
    {
        auto outer = wallet.HoldTxExtractor();
        {
            // Two holds make a count of two. The inner one ends first and leaves one, so the
            // extractor must still be paused; a plain flag would already have been cleared.
            auto inner = wallet.HoldTxExtractor();
            EXPECT_TRUE(wallet.IsTxExtractorPaused());
        }
        EXPECT_TRUE(wallet.IsTxExtractorPaused()) << "the first hold to end cleared the other's";
    }
    EXPECT_FALSE(wallet.IsTxExtractorPaused());
    try {
        // The throw leaves the block without a resume call, so it is the hold's destructor that
        // has to release it.
        auto hold = wallet.HoldTxExtractor();
        throw std::runtime_error("failed while sending");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(wallet.IsTxExtractorPaused());
    wallet.ResumeTxExtractor();  // a stray resume does not go below zero
    // Shows that the count stopped at zero: had the stray resume taken it to -1, this hold would
    // bring it to 0 and the extractor would not be paused.
    auto hold = wallet.HoldTxExtractor();
    EXPECT_TRUE(wallet.IsTxExtractorPaused());
}

// --- the store and the send ---------------------------------------------------

bch::Address foreignAddress() {
    // The repeated byte 0x11 is not the hash of one of the wallet's keys, so the wallet must treat
    // outputs to this address as someone else's.
    bch::Address a;
    a.hash.fill(0x11);
    a.params = &bch::MainNetParams();
    return a;
}

// A player's wallet (the vector phrase, main network) sending through a fake
// chain, with a token row and open outputs to spend.
class WalletSend : public WalletTest {
protected:
    void SetUp() override {
        // The game's player, whose settings hold the wallet's notes.
        const int32_t player = addPlayer("captain");
        tdb::SetCurrentPlayer(inUnit([&](tdb::AppDatabase& db) { return db.Player.Where("ID", "=", player).First().value(); }));
        wallet_ = asPlayerWallet(NewWalletFromBip39Seed(vectorPhrase(), player).value());
        // Puts in the fake that the tests script and inspect; it has to be set before the first
        // send.
        wallet_->SetChService(chain_);
        tdb::models::DbSlpToken token;
        token.TokenID = std::string(64, 'c');
        token.Ticker = "TLK";
        inUnit([&](tdb::AppDatabase& db) { return db.SlpToken.Insert(token).value(); });
        // Keeps the row's ID, which outputs refer to, as opposed to the 64-character TokenID that
        // names the token on the chain.
        tokenId_ = token.ID;
    }

    // Derived from the same phrase as the wallet, so scripts to these addresses are recognised as
    // its own.
    bch::Address own(int i) const {
        return bch::DecodeAddress(vectorAddress(i, "main"), bch::MainNetParams()).value();
    }

    // Two open outputs of the wallet from one received transaction, one of
    // them carrying tokens.
    std::vector<DbUxto> fund() {
        DbTx received;
        received.WalletID = wallet_->DbWallet().ID;
        // Sixty letters and four digits make the 64 hex characters of a transaction hash. Starting
        // at 1000 keeps the number at four digits, and the counter makes the hashes differ between
        // calls.
        received.TxHash = std::string(60, 'a') + std::to_string(1000 + nextFunding_++);
        // Marks the funding transaction as settled; a transaction stored by a send starts with 0,
        // which stands for pending.
        received.Status = 1;
        received.Type = "RECEIVE";
        inUnit([&](tdb::AppDatabase& db) { return db.Tx.Insert(received).value(); });
        std::vector<DbUxto> rows(2);
        for (int i = 0; i < 2; ++i) {
            auto& r = rows[static_cast<std::size_t>(i)];
            r.WalletID = wallet_->DbWallet().ID;
            r.TxInID = received.ID;
            r.TxHash = received.TxHash;
            r.Idx = i;
            // Row 0 is a token output, 546 satoshi carrying 500 tokens, and row 1 is 100,000
            // satoshi without tokens. Together they bring 100,546 into a transaction.
            r.Value = i == 0 ? 546 : 100'000;
            r.SlpQuantity = i == 0 ? 500 : 0;
            r.SlpTokenID = i == 0 ? tokenId_ : 0;
            r.PubScript = crypto::toHex(bch::payToAddress(own(0)));
            // r refers to the element in rows, so the ID that Insert fills in reaches the caller,
            // who needs it to look the row up again after a send.
            auto ins = inUnit([&](tdb::AppDatabase& db) { return db.Uxto.Insert(r); });
            EXPECT_TRUE(ins) << ins.error().message();
        }
        return rows;
    }

    // A token send: output 0 the token message, 1 the recipient, 2 the token
    // change, 3 the coin change; lockTime makes each transaction distinct.
    BaseTransaction tokenSend(const std::vector<DbUxto>& inputs, uint32_t lockTime) {
        auto b = std::make_shared<WalletTransactionBuilder>();
        for (const auto& in : inputs) {
            bch::TxIn txIn;
            txIn.prevout.hash = bch::hashFromHex(in.TxHash).value();
            txIn.prevout.index = static_cast<uint32_t>(in.Idx);
            b->RawTx.inputs.push_back(txIn);
            // The builder keeps the complete row next to the raw input. The input names the output
            // by hash and index, while the row has the ID by which the store can mark it as spent.
            b->FinancingUxtos.push_back({false, 0, in});
        }
        b->RawTx.lockTime = lockTime;
        const bch::Bytes opReturn = {0x6a, 0x04, 'S', 'L', 'P', 0x00};
        const bch::Bytes recipient = bch::payToAddress(foreignAddress());
        const bch::Bytes tokenChange = bch::payToAddress(own(1));
        const bch::Bytes coinChange = bch::payToAddress(own(0));
        // The outputs add up to 99,092, so 1,454 of the 100,546 paid in by one call of fund() is
        // left as the fee.
        b->RawTx.outputs = {{0, opReturn}, {546, recipient}, {546, tokenChange}, {98'000, coinChange}};
        // TxOut lists the message and the recipient but not the change, which is described by the
        // two cash-back records below. That is why a stored send gives two output rows and two new
        // open outputs.
        b->TxOut.push_back({"", "OP_RETURN", std::nullopt, opReturn, 0, 0, false, 0});
        b->TxOut.push_back({std::string(64, 'c'), foreignAddress().CashAddr(), foreignAddress(), recipient, 1, 546,
                            false, 200});
        // Index and amount must match RawTx.outputs, here output 2 with 546, or storing is
        // refused. 300 tokens return and 200 go out, which accounts for the 500 that were funded.
        b->SlpCashBack = CashBackTxOut{546, 2, tokenChange, crypto::toHex(tokenChange), 300, tokenId_, true};
        b->CashBack = CashBackTxOut{98'000, 3, coinChange, crypto::toHex(coinChange), 0, 0, true};
        b->TotalAmountRequired = 2'000;
        // Taken once the raw transaction is complete. A test that changes RawTx afterwards gets a
        // new txid while this string keeps the old one, so such a test must look rows up by
        // RawTx.txid().
        b->TxHashString = b->RawTx.txid();
        BaseTransaction tx;
        tx.TxBuilder = b;
        tx.CreateDate = 1'700'000'000;
        tx.TxType = "TOKEN SEND";
        return tx;
    }

    // The order of the fields matters, since tests write expected counts as bare lists:
    // transactions, outputs, coins, spent coins. The defaulted comparison checks the four numbers
    // at once.
    struct Counts {
        int64_t tx, txOut, uxto, spent;
        bool operator==(const Counts&) const = default;
    };
    // Spent coins are those with Status 1 and are also part of the uxto number. Input rows are not
    // counted here, so a test that cares about them has to query TxIn itself.
    static Counts counts() {
        return inUnit([](tdb::AppDatabase& db) {
            return Counts{db.Tx.Count().value(), db.TxOut.Count().value(), db.Uxto.Count().value(),
                          db.Uxto.Where("Status", "=", 1).Count().value()};
        });
    }
    // Gives an empty optional when no row has the hash, which is how the tests see that a
    // transaction was dropped.
    static std::optional<DbTx> txRow(const std::string& hash) {
        return inUnit([&](tdb::AppDatabase& db) { return db.Tx.Where("TxHash", "=", hash).FirstOrDefault().value(); });
    }
    // The funding rows are open again, their spender cleared.
    static void expectOpen(const std::vector<DbUxto>& inputs) {
        for (const auto& in : inputs) {
            auto row = inUnit([&](tdb::AppDatabase& db) { return db.Uxto.Where("ID", "=", in.ID).First().value(); });
            EXPECT_EQ(row.Status, 0);
            EXPECT_EQ(row.TxOutID, 0);
        }
        // An empty column reads back as 0, so the check above cannot tell it from a stored zero.
        // This query counts the rows whose TxOutID is really empty and expects one for each input.
        auto cleared = inUnit([&](tdb::AppDatabase& db) {
            std::vector<int32_t> ids;
            for (const auto& in : inputs) ids.push_back(in.ID);
            return db.Uxto.Where("ID", "IN", ids).Where("TxOutID", "=", tdb::Nothing).Count().value();
        });
        EXPECT_EQ(cleared, static_cast<int64_t>(inputs.size()));
    }

    // Starts at height 700,000 and synced, so sends go through unless a test says otherwise.
    std::shared_ptr<FakeChainService> chain_ = std::make_shared<FakeChainService>(700'000, true);
    std::shared_ptr<PlayerWallet> wallet_;
    int32_t tokenId_ = 0;
    int nextFunding_ = 0;
};

TEST_F(WalletSend, StoresTheTabledRowsOnceAndSendsThem) {
    auto inputs = fund();
    auto tx = tokenSend(inputs, 1);
    const std::string hash = tx.TxBuilder->RawTx.txid();
    // Stores and commits the rows first and then sends. The fake must have received the very
    // transaction that was built.
    ASSERT_TRUE(wallet_->PersistAndBroadcastTransaction(tx));
    ASSERT_EQ(chain_->sent().size(), 1u);
    EXPECT_EQ(chain_->sent()[0], tx.TxBuilder->RawTx);

    auto row = txRow(hash);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->WalletID, wallet_->DbWallet().ID);
    // The two amounts come from the builder: 2,000 is its TotalAmountRequired and 98,000 the coin
    // change. The 546 of the token change is not counted as returned.
    EXPECT_EQ(row->TxOutValue, 2'000);
    EXPECT_EQ(row->TxReturnValue, 98'000);
    EXPECT_EQ(row->TxDate, 1'700'000'000);
    EXPECT_EQ(row->Status, 0);
    EXPECT_EQ(row->Type, "TOKEN SEND");
    // A transaction that was given no batch forms its own, named by its row ID, so the ID has to
    // be known before this field can be set.
    EXPECT_EQ(row->BatchID, row->ID);

    for (const auto& in : inputs) {
        auto spent = inUnit([&](tdb::AppDatabase& db) { return db.Uxto.Where("ID", "=", in.ID).First().value(); });
        EXPECT_EQ(spent.Status, 1);
        // Each spent coin points at the row of its spender. Dropping the transaction later relies
        // on that link to find the coins to reopen.
        EXPECT_EQ(spent.TxOutID, row->ID);
    }
    auto outs = inUnit([&](tdb::AppDatabase& db) { return db.TxOut.Where("TxID", "=", row->ID).Sort("ID", "ASC").ToList().value(); });
    // Two rows and not four, as the change outputs are kept as open coins instead. Sorting by ID
    // gives the order of insertion, the message first and then the recipient.
    ASSERT_EQ(outs.size(), 2u);
    const auto& want = tx.TxBuilder->TxOut;
    for (std::size_t i = 0; i < outs.size(); ++i) {
        EXPECT_EQ(outs[i].PubScript, crypto::toHex(want[i].PubScript));
        EXPECT_EQ(outs[i].Address, want[i].OutAddress);
        EXPECT_EQ(outs[i].Value, want[i].Value);
        EXPECT_EQ(outs[i].Idx, want[i].OutIdx);
        EXPECT_EQ(outs[i].SlpQuantity, want[i].TokenQuantity);
    }
    // The token column stays empty on both rows, even on the recipient's, which does carry a
    // quantity of 200.
    EXPECT_EQ(inUnit([&](tdb::AppDatabase& db) {
                  return db.TxOut.Where("TxID", "=", row->ID).Where("SlpTokenID", "=", tdb::Nothing).Count().value();
              }),
              2);

    // The inputs in input order, as the chain-record extractor stores them.
    auto ins = inUnit([&](tdb::AppDatabase& db) { return db.TxIn.Where("TxID", "=", row->ID).Sort("ID", "ASC").ToList().value(); });
    ASSERT_EQ(ins.size(), tx.TxBuilder->RawTx.inputs.size());
    for (std::size_t i = 0; i < ins.size(); ++i) {
        EXPECT_EQ(ins[i].PrevTxHash, bch::hashToHex(tx.TxBuilder->RawTx.inputs[i].prevout.hash));
        EXPECT_EQ(ins[i].Idx, static_cast<int32_t>(tx.TxBuilder->RawTx.inputs[i].prevout.index));
    }

    auto change = inUnit([&](tdb::AppDatabase& db) { return db.Uxto.Where("TxInID", "=", row->ID).Sort("ID", "ASC").ToList().value(); });
    ASSERT_EQ(change.size(), 2u);
    // Both change outputs become coins linked by TxInID to the new row, the token change stored
    // before the coin change, hence this order.
    const CashBackTxOut* expected[] = {&*tx.TxBuilder->SlpCashBack, &*tx.TxBuilder->CashBack};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "token change first" : "coin change");
        EXPECT_EQ(change[i].WalletID, wallet_->DbWallet().ID);
        EXPECT_EQ(change[i].SlpTokenID, expected[i]->DbTokenID);
        EXPECT_EQ(change[i].TxHash, hash);
        EXPECT_EQ(change[i].Idx, expected[i]->Sequence);
        EXPECT_EQ(change[i].Value, expected[i]->Amount);
        EXPECT_EQ(change[i].TxDate, 1'700'000'000);
        EXPECT_EQ(change[i].PubScript, expected[i]->PubScriptHex);
        EXPECT_EQ(change[i].OpRetScript, "");
        EXPECT_EQ(change[i].SlpQuantity, expected[i]->TokenQuantity);
        // The change is open as soon as it is stored, although the transaction is still pending,
        // so a following payment can spend it.
        EXPECT_EQ(change[i].Status, 0);
        EXPECT_GT(change[i].InsertDate, 0);
    }

    // A second store answers the first row and writes nothing.
    const Counts before = counts();
    auto db = tdb::Open().value();
    // persistWalletTransaction works inside the caller's database transaction and leaves the
    // commit to the caller, so the test begins and commits one itself.
    db->BeginTran();
    auto again = wallet_->persistWalletTransaction(*db, tx, true);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->ID, row->ID);
    ASSERT_TRUE(db->CommitTran());
    EXPECT_EQ(counts(), before);
}

TEST_F(WalletSend, WithoutCoinChangeToStoreNoNewOutputIsAdded) {
    test::LogCapture log;
    auto inputs = fund();
    auto tx = tokenSend(inputs, 2);
    // With the token change gone and the coin change marked as not to be stored, no open output
    // can come from this transaction. The send itself must still succeed.
    tx.TxBuilder->SlpCashBack.reset();
    tx.TxBuilder->CashBack->PersistInDb = false;
    ASSERT_TRUE(wallet_->PersistAndBroadcastTransaction(tx));
    auto row = txRow(tx.TxBuilder->RawTx.txid());
    ASSERT_TRUE(row);
    EXPECT_EQ(inUnit([&](tdb::AppDatabase& db) { return db.Uxto.Where("TxInID", "=", row->ID).Count().value(); }), 0);
    EXPECT_EQ(inUnit([&](tdb::AppDatabase& db) { return db.TxOut.Where("TxID", "=", row->ID).Count().value(); }), 2);
    // The inputs are marked as spent all the same, and the missing change is just noted in the
    // log.
    EXPECT_EQ(counts().spent, 2);
    EXPECT_NE(log.text().find("It seems there is no cashback for transaction " + tx.TxBuilder->TxHashString),
              std::string::npos);
}

TEST_F(WalletSend, AnInconsistentTransactionLeavesNothingBehind) {
    struct Case {
        const char* name;
        std::function<void(WalletTransactionBuilder&)> spoil;
        std::string want;  // followed by the hash
    };
    // The raw transaction stays untouched and the builder's description of the change is spoiled.
    // Index 7 lies beyond the outputs 0 to 3, and an amount of 1 does not match the 98,000 at
    // index 3, which is why the second message names 3.
    const Case cases[] = {
        {"token change index", [](auto& b) { b.SlpCashBack->Sequence = 7; },
         "Bad tx constructed, slp cash back is there, but tx out is not:7, hash:"},
        {"coin change amount", [](auto& b) { b.CashBack->Amount = 1; },
         "Bad tx constructed, bch cash back is there, but tx out is not:3, hash:"},
        {"change without script", [](auto& b) { b.CashBack->PubScript.clear(); },
         "cant extract address because pub script is nil:"},
        {"change to another wallet",
         [](auto& b) { b.CashBack->PubScript = bch::payToAddress(foreignAddress()); },
         "how come the cashback is pointing to another wallet? :"},
    };
    uint32_t lockTime = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New coins and a new lock time in every round keep the cases independent, so a coin
        // wrongly left spent by one would not hide in the next.
        auto inputs = fund();
        auto tx = tokenSend(inputs, lockTime++);
        c.spoil(*tx.TxBuilder);
        // Counted after funding, so the numbers must be exactly the same once the failed store has
        // been undone.
        const Counts before = counts();
        auto s = wallet_->PersistAndBroadcastTransaction(tx);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message(), c.want + tx.TxBuilder->TxHashString);
        EXPECT_EQ(counts(), before);
        expectOpen(inputs);
    }
    // The checks come before the send, so not one of the spoiled transactions may have reached the
    // chain.
    EXPECT_TRUE(chain_->sent().empty());
}

bch::MsgReject reject(bch::RejectCode code, std::string reason) {
    bch::MsgReject r;
    r.command = "tx";
    r.code = code;
    r.reason = std::move(reason);
    return r;
}

TEST_F(WalletSend, OnlyADefiniteRejectDropsTheStoredRows) {
    using Script = FakeChainService::SendScript;
    struct Case {
        const char* name;
        bool synced;
        Script script;
        bool kept;
        // The answer for the transaction id; empty for success.
        std::function<std::string(const std::string&)> answer;
    };
    const auto none = [](const std::string&) { return std::string(); };
    // A script gives the number of peers that asked, their rejections, and how many report the
    // transaction in their pool. Two askers, two rejections and no holder make a definite refusal,
    // and the first rejection is the one quoted. A Duplicate rejection means the peer already has
    // the transaction, so it counts in favour of the send.
    const Case cases[] = {
        {"not synced", false, {}, false,
         [](const std::string&) {
             return std::string(
                 "Your wallet is still scanning the ledger, please wait for few moments and retry transaction!");
         }},
        // Marked before the send, it may be out: no answer is no refusal.
        {"no peer asks", true, Script{0, {}, 0}, true, none},
        {"every asking peer refuses it as invalid", true,
         Script{2,
                {reject(bch::RejectCode::Invalid, "bad-txns-inputs-missingorspent"),
                 reject(bch::RejectCode::InsufficientFee, "min relay fee not met")},
                0},
         false,
         [](const std::string& id) {
             return "Failed to broadcast transaction " + id +
                    " due to: rejected by 127.0.0.1:18333: bad-txns-inputs-missingorspent.";
         }},
        {"the only rejection says it is in the memory pool", true,
         Script{1, {reject(bch::RejectCode::Duplicate, "txn-already-in-mempool")}, 1}, true, none},
        {"a peer reports it in its memory pool", true, Script{1, {}, 1}, true, none},
        {"no peer reports it in its memory pool", true, Script{1, {}, 0}, true, none},
    };
    uint32_t lockTime = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chain_->setSynced(c.synced);
        chain_->scriptSends({c.script});
        const std::size_t sentBefore = chain_->sent().size();
        // Counted before funding, unlike in the test above. The dropped case therefore expects one
        // more transaction and two more coins, which are the funding rows themselves.
        const Counts before = counts();
        auto inputs = fund();
        auto tx = tokenSend(inputs, lockTime++);
        const std::string id = tx.TxBuilder->RawTx.txid();

        auto s = wallet_->PersistAndBroadcastTransaction(tx);
        // The expected text contains the transaction's id, which changes with the lock time, so it
        // is made here by a function and not written in the table.
        const std::string want = c.answer(id);
        if (want.empty()) {
            EXPECT_TRUE(s) << s.error().message();
        } else {
            ASSERT_FALSE(s);
            EXPECT_EQ(s.error().message(), want);
        }
        // A wallet that is not synced refuses before the chain is reached, so its case adds
        // nothing to the sent list.
        EXPECT_EQ(chain_->sent().size(), sentBefore + (c.synced ? 1 : 0));
        auto row = txRow(id);
        EXPECT_EQ(row.has_value(), c.kept);
        const auto kept = chain_->kept();
        EXPECT_EQ(std::count(kept.begin(), kept.end(), id), c.kept ? 1 : 0) << "announced again while kept";
        // The list must hold this id and no other, so it also shows that the kept transactions of
        // earlier rounds are really gone.
        EXPECT_EQ(wallet_->PendingTransactions() == std::vector<std::string>{id}, c.kept);
        if (c.kept) {
            EXPECT_EQ(row->Status, 0);
            EXPECT_EQ(counts().spent, before.spent + 2);
            // Undoes the kept transaction, both to check that announcing stops and to leave
            // nothing pending for the next round.
            ASSERT_TRUE(wallet_->DropPendingTransaction(*tdb::Open().value(), id));
            EXPECT_TRUE(chain_->kept().empty()) << "an undone transaction is announced no more";
        } else {
            // Only the funding rows and the transaction they came from.
            EXPECT_EQ(counts(), (Counts{before.tx + 1, before.txOut, before.uxto + 2, before.spent}));
            expectOpen(inputs);
        }
    }
}

TEST_F(WalletSend, ARefusedTransactionTakesItsPendingSpendersWithIt) {
    auto inputs = fund();
    auto first = tokenSend(inputs, 200);
    chain_->setDefaultSend({1, {}, 0});  // out, but unconfirmed: the rows stay
    ASSERT_TRUE(wallet_->PersistAndBroadcastTransaction(first));
    // Read now because the ID of this row is needed to find the change that the second transaction
    // will spend.
    auto firstRow = txRow(first.TxBuilder->RawTx.txid()).value();

    // The second spends the first one's coin change.
    auto change = inUnit([&](tdb::AppDatabase& db) {
        return db.Uxto.Where("TxInID", "=", firstRow.ID).Where("Idx", "=", 3).First().value();
    });
    // The input is now the 98,000 of coin change alone. The coin change goes down to 90,000 to
    // fit, in the record and in raw output 3 alike, since storing refuses the two when they
    // differ. The token change record goes because this input brings no tokens.
    auto second = tokenSend({change}, 201);
    second.TxBuilder->SlpCashBack.reset();
    second.TxBuilder->CashBack->Amount = 90'000;
    second.TxBuilder->RawTx.outputs[3].value = 90'000;
    ASSERT_TRUE(wallet_->PersistAndBroadcastTransaction(second));
    ASSERT_TRUE(txRow(second.TxBuilder->RawTx.txid()));

    // Sent again and refused by every peer, the first stays: its first send
    // decided.
    chain_->scriptSends({{1, {reject(bch::RejectCode::Invalid, "bad-txns-inputs-missingorspent")}, 0}});
    // The rows exist already, so this call reports success and keeps them, even though the
    // scripted answer would drop a transaction sent for the first time.
    ASSERT_TRUE(wallet_->PersistAndBroadcastTransaction(first));
    ASSERT_TRUE(txRow(first.TxBuilder->RawTx.txid()));

    // Removing the first transaction deletes the coin that the second one spends, so the second
    // has to go too; otherwise it would stay pending on an output that no longer exists.
    ASSERT_TRUE(wallet_->DropPendingTransaction(*tdb::Open().value(), first.TxBuilder->RawTx.txid()));
    EXPECT_FALSE(txRow(first.TxBuilder->RawTx.txid()));
    EXPECT_FALSE(txRow(second.TxBuilder->RawTx.txid()));
    // What is left is the funding: one received transaction and its two coins, with no outputs
    // stored and nothing spent.
    EXPECT_EQ(counts(), (Counts{1, 0, 2, 0}));
    expectOpen(inputs);
}

TEST_F(WalletSend, BroadcastTouchesNoRowAndTheDropFollowsTheCallersTransaction) {
    auto inputs = fund();
    auto tx = tokenSend(inputs, 300);
    const std::string id = tx.TxBuilder->RawTx.txid();
    {
        auto db = tdb::Open().value();
        // Stores the rows as a caller does who sends later, so that storing, broadcasting and
        // dropping can be checked apart from each other.
        db->BeginTran();
        ASSERT_TRUE(wallet_->persistWalletTransaction(*db, tx, true));
        ASSERT_TRUE(db->CommitTran());
    }
    const Counts stored = counts();
    // Kept because the row is gone after the drop, and its ID is still needed to look for leftover
    // inputs.
    const int32_t storedId = txRow(id).value().ID;

    chain_->scriptSends({{1, {reject(bch::RejectCode::Invalid, "bad-txns-inputs-missingorspent")}, 0}});
    // Reports the rejection and leaves the decision to the caller: the rows stay as they were even
    // though the refusal is definite.
    auto sent = wallet_->BroadcastTransaction(tx.TxBuilder->RawTx);
    EXPECT_EQ(sent.Outcome, BroadcastOutcome::Rejected);
    EXPECT_TRUE(sent.reachedNoPeer());
    ASSERT_TRUE(sent.Err);
    EXPECT_NE(sent.Err->message().find("bad-txns-inputs-missingorspent"), std::string::npos);
    EXPECT_EQ(counts(), stored);

    chain_->setSynced(false);
    // The plain broadcast checks that the wallet is synced and does not send. The variant without
    // the check sends regardless, and the fake's normal answer makes it Confirmed.
    EXPECT_EQ(wallet_->BroadcastTransaction(tx.TxBuilder->RawTx).Outcome, BroadcastOutcome::NotSent);
    EXPECT_EQ(wallet_->BroadcastTransactionNoWalletCheck(tx.TxBuilder->RawTx).Outcome, BroadcastOutcome::Confirmed);

    {
        auto db = tdb::Open().value();
        // The drop writes through the caller's open transaction, so rolling back brings the rows
        // back and the same drop can be made again in the next block.
        db->BeginTran();
        ASSERT_TRUE(wallet_->DropPendingTransaction(*db, id));
        ASSERT_TRUE(db->RollbackTran());
    }
    EXPECT_EQ(counts(), stored);
    {
        auto db = tdb::Open().value();
        db->BeginTran();
        ASSERT_TRUE(wallet_->DropPendingTransaction(*db, id));
        ASSERT_TRUE(db->CommitTran());
    }
    EXPECT_FALSE(txRow(id));
    // Counts leaves out the input rows, so they are checked on their own, by the ID saved earlier.
    EXPECT_EQ(inUnit([&](tdb::AppDatabase& db) { return db.TxIn.Where("TxID", "=", storedId).Count().value(); }), 0);
    expectOpen(inputs);

    // A pending row the wallet did not make is not its to undo.
    DbTx seen;
    seen.WalletID = wallet_->DbWallet().ID;
    seen.TxHash = std::string(64, 'e');
    seen.Type = "RECEIVE";
    inUnit([&](tdb::AppDatabase& db) { return db.Tx.Insert(seen).value(); });
    auto db = tdb::Open().value();
    // The call succeeds without deleting anything, so a caller cannot tell from its result whether
    // a row was removed.
    ASSERT_TRUE(wallet_->DropPendingTransaction(*db, seen.TxHash));
    EXPECT_TRUE(txRow(seen.TxHash));
}

// What the next start does with an own transaction an earlier run stored:
// never marked, it was never sent, so it is sent now and that send decides;
// marked, it may be out, so it is kept and announced whatever the peers say;
// one whose stored bytes cannot be read is kept and read again.
TEST_F(WalletSend, TheNextStartSendsWhatWasNeverSentAndKeepsWhatMayBeOut) {
    using Script = FakeChainService::SendScript;
    enum class Stored { Unsent, SentUnconfirmed, Unreadable };
    struct Case {
        const char* name;
        Stored stored;
        Script atStart;  // the peers' answer to a send at the start
        bool sentAtStart;
        bool kept;
    };
    const Script refused{1, {reject(bch::RejectCode::Invalid, "bad-txns-inputs-missingorspent")}, 0};
    // The first three cases differ in the answer to a first send, where a refusal alone drops the
    // rows. The last two were sent before, so the same refusal has no effect on them: nothing is
    // sent at the start and the rows stay.
    const Case cases[] = {
        {"stored, killed before its send, taken at the start", Stored::Unsent, Script{1, {}, 1}, true, true},
        {"stored, killed before its send, no peer asks at the start", Stored::Unsent, Script{0, {}, 0}, true, true},
        {"stored, killed before its send, refused at the start", Stored::Unsent, refused, true, false},
        {"sent, no peer reported it, refused now", Stored::SentUnconfirmed, refused, false, true},
        {"sent, its stored bytes unreadable", Stored::Unreadable, refused, false, true},
    };
    const int32_t player = wallet_->DbWallet().PlayerID;
    uint32_t lockTime = 500;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Counts before = counts();
        auto inputs = fund();
        auto tx = tokenSend(inputs, lockTime++);
        const std::string id = tx.TxBuilder->RawTx.txid();
        // Storing without broadcasting leaves the transaction unmarked, which is the state after a
        // stop between the commit and the send.
        if (c.stored == Stored::Unsent) {
            // What the send sites commit before they send.
            auto db = tdb::Open().value();
            db->BeginTran();
            ASSERT_TRUE(wallet_->persistWalletTransaction(*db, tx, true));
            ASSERT_TRUE(db->CommitTran());
        } else {
            // One peer asks and none reports the transaction back, so it is marked as possibly out
            // and its rows are kept.
            chain_->scriptSends({Script{1, {}, 0}});
            ASSERT_TRUE(wallet_->PersistAndBroadcastTransaction(tx));
        }
        // The wallet's note for an own transaction is a player setting under this prefix and the
        // id, with the serialized transaction in hex. Overwriting it leaves the database rows
        // intact and makes just the bytes unusable.
        if (c.stored == Stored::Unreadable)
            tdb::maps::PlayerConfigurationMap().SetConfiguration("wallet-own-tx_" + id, "not a transaction");

        // The next start.
        auto next = asPlayerWallet(LoadWalletFromDatabase(player).value());
        auto chain = std::make_shared<FakeChainService>(700'000, true);
        // The chain service has to be set before the kept transactions are gone through, because
        // an unsent one is sent during that call.
        next->SetChService(chain);
        chain->scriptSends({c.atStart});
        next->AnnounceKeptAtStart();
        EXPECT_EQ(chain->sent().size(), c.sentAtStart ? 1u : 0u);
        const auto announced = chain->kept();
        // The unreadable transaction keeps its rows but cannot be announced, as there are no bytes
        // to send out.
        EXPECT_EQ(announced == std::vector<std::string>{id}, c.kept && c.stored != Stored::Unreadable);
        EXPECT_EQ(txRow(id).has_value(), c.kept);
        if (c.kept) {
            EXPECT_EQ(counts().spent, before.spent + 2);
            EXPECT_GE(chain->announceNows(), c.stored == Stored::Unreadable ? 0 : 1);
        } else {
            EXPECT_EQ(counts(), (Counts{before.tx + 1, before.txOut, before.uxto + 2, before.spent}));
            expectOpen(inputs);
        }
        if (c.stored == Stored::Unreadable) {
            // Reading fails as long as the note is damaged. Once the proper hex is back, the same
            // call succeeds and the transaction joins the announced ones without a new wallet or
            // another start.
            EXPECT_FALSE(next->ReadKeptAgain());
            tdb::maps::PlayerConfigurationMap().SetConfiguration("wallet-own-tx_" + id,
                                                                 crypto::toHex(tx.TxBuilder->RawTx.serialize()));
            EXPECT_TRUE(next->ReadKeptAgain());
            EXPECT_EQ(chain->kept(), std::vector<std::string>{id});
            EXPECT_TRUE(chain->sent().empty()) << "a marked transaction is no first send";
        }
        // A kept transaction is kept at every start; done with, it goes.
        if (c.kept) {
            ASSERT_TRUE(next->DropPendingTransaction(*tdb::Open().value(), id));
        }
        // The loaded wallet takes over for the next round and goes back to the fixture's chain,
        // which serves the send before the next start.
        wallet_ = next;
        wallet_->SetChService(chain_);
    }
}

// Releases the fake's held sends on every way out of a test.
struct ReleaseOnExit {
    FakeChainService& chain;
    ~ReleaseOnExit() { chain.releaseSends(); }
};

TEST_F(WalletSend, AHeldSendBlocksNoWriterAndItsRowsAreReadable) {
    auto inputs = fund();
    auto tx = tokenSend(inputs, 400);
    const std::string id = tx.TxBuilder->RawTx.txid();
    chain_->holdSends();
    ReleaseOnExit release{*chain_};
    auto sending = std::async(std::launch::async, [&] { return wallet_->PersistAndBroadcastTransaction(tx); });
    ASSERT_TRUE(test::waitFor([&] { return chain_->heldSends() == 1; }));

    // Runs on another thread with a limit of ten seconds. If the wallet kept its database
    // transaction open while waiting for the peers, this insert would be blocked and the wait
    // would time out.
    auto writer = std::async(std::launch::async, [] { return addPlayer("writer"); });
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "a writer waited on a send";
    EXPECT_GT(writer.get(), 0);
    // The row is visible through a separate opening of the database during the send, so it was
    // committed before the send began.
    auto row = txRow(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Status, 0);

    chain_->releaseSends();
    auto s = sending.get();
    EXPECT_TRUE(s) << s.error().message();
}

TEST_F(WalletSend, ConcurrentSendsNeverOverlap) {
    // Two separate fundings, so the transactions share no coin, and if one waits for the other it
    // is because of the send alone.
    auto firstInputs = fund();
    auto secondInputs = fund();
    auto first = tokenSend(firstInputs, 500);
    auto second = tokenSend(secondInputs, 501);
    chain_->holdSends();
    ReleaseOnExit release{*chain_};
    auto a = std::async(std::launch::async, [&] { return wallet_->PersistAndBroadcastTransaction(first); });
    ASSERT_TRUE(test::waitFor([&] { return chain_->heldSends() == 1; }));
    auto b = std::async(std::launch::async, [&] { return wallet_->PersistAndBroadcastTransaction(second); });
    // The second has stored its rows and is at the send.
    ASSERT_TRUE(test::waitFor([&] { return txRow(second.TxBuilder->RawTx.txid()).has_value(); }));
    // The second transaction is stored but has not entered the chain service: storing may go on
    // beside a running send, while the sends themselves take turns.
    EXPECT_EQ(chain_->heldSends(), 1);
    chain_->releaseSends();
    EXPECT_TRUE(a.get());
    EXPECT_TRUE(b.get());
    EXPECT_EQ(chain_->sent().size(), 2u);
    // The fake records how many exchanges were open at the same time; 1 over both sends means they
    // ran one after the other.
    EXPECT_EQ(chain_->maxConcurrentExchanges(), 1);
}

// The same wallet over the real light client, whose one peer is a loopback
// regtest node, on manual time.
class WalletOverLightClient : public WalletSend {
protected:
    void SetUp() override {
        // The base creates the wallet, its player and the token row. The fake it connects is
        // replaced by the hub at the end of this method.
        WalletSend::SetUp();
        chain = std::make_shared<test::RegtestChain>(20, *timers->manualClock());
        peer = std::make_shared<test::RegtestPeer>(chain, 0x105, timers->manualClock());
        ASSERT_TRUE(peer->start());
        // Makes the peer ask for a transaction once it is announced; without that request the hub
        // would have nobody to deliver it to.
        peer->setAskForAnnouncedTxs(true);
        neutrino::ChainHubConfig c;
        c.DataDir = dir.str();
        c.Database = *kvdb::Db::open((dir.path() / "walletdb.dat").string());
        // The hub runs on regtest parameters while the wallet stays on the main network.
        c.ChainParams = bch::RegTestParams();
        c.ConnectPeers = {"127.0.0.1:" + std::to_string(peer->port())};
        neutrino::ChainHubSettings st;
        st.timers = timers;
        st.clock = timers->manualClock();
        // Together with the single loopback address above, this keeps the hub from looking for
        // peers on the network.
        st.disableDNSSeed = true;
        auto h = neutrino::ChainHub::NewChainService(std::move(c), std::move(st));
        ASSERT_TRUE(h) << h.error().message();
        hub = std::move(*h);
        ASSERT_TRUE(hub->Start());
        // The block headers must have arrived up to the tip before filter headers for the same
        // heights are written below.
        ASSERT_TRUE(test::waitFor([&] {
            auto tip = hub->BlockHeaders().chainTip();
            return tip && tip->second == static_cast<uint32_t>(chain->tipHeight());
        }));
        std::vector<neutrino::headerfs::FilterHeaderRecord> recs;
        // The filter headers are written straight into the hub's store for heights 1 to the tip,
        // so the hub counts as synced without fetching them. The wallet refuses to send before
        // that.
        for (int32_t i = 1; i <= chain->tipHeight(); ++i)
            recs.push_back({chain->hash(i), chain->filterHeader(i), static_cast<uint32_t>(i)});
        ASSERT_TRUE(hub->RegFilterHeaders().writeHeaders(recs));
        ASSERT_TRUE(test::waitFor([&] { return hub->IsFullySynced(); }));
        wallet_->SetChService(hub);
    }
    void TearDown() override {
        // Stops the hub while the peer, the timers and the data directory still exist. The pointer
        // is null if SetUp ended before the hub was made.
        if (hub) (void)hub->Stop();
        WalletSend::TearDown();
    }

    // What the peer has handled before a send.
    void mark() {
        // The peer's counters run on from its start, so later waits need the value at this moment
        // to tell new requests from old ones.
        for (const char* r : {"tx", "getdata"}) handledBefore[r] = peer->handled(r);
    }
    // Ends a 1.5 s window of the wallet's send once the peer has handled
    // `count` of `request` since the last mark and the hub has read its
    // answers; marks again before the next window opens. Always moves time,
    // so a failed wait cannot leave the send hanging.
    void endWindow(const std::string& request, int count) {
        // With 3 requests handled at the last mark and a count of 1, this waits for the fourth.
        const int want = handledBefore[request] + count;
        EXPECT_TRUE(test::waitFor([&] { return peer->handled(request) >= want; })) << request;
        EXPECT_TRUE(peer->roundTrip());
        mark();
        timers->advance(std::chrono::milliseconds(1500));
    }

    // Members are destroyed in reverse order, so the directory, declared first, goes last, after
    // the hub that has its database in it. The timers likewise outlive the hub and the peer that
    // use them.
    test::TempDir dir;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>(1'765'000'000);
    std::shared_ptr<test::RegtestChain> chain;
    std::shared_ptr<test::RegtestPeer> peer;
    std::shared_ptr<neutrino::ChainHub> hub;
    std::map<std::string, int> handledBefore;
};

TEST_F(WalletOverLightClient, APaymentThePeerTakesIsKeptAndOneItRejectsIsDropped) {
    // Taken: the peer asks for it and announces it back, and the hub fetches
    // it into its own pool (window one); then the peer says it holds it
    // (window two).
    auto inputs = fund();
    auto taken = tokenSend(inputs, 1);
    {
        // Declared before the background send, which writes to it, so that it still exists when
        // the send ends.
        Status s;
        mark();
        // The send waits for windows on manual time, which this thread moves, so it has to run in
        // the background; called directly it would wait forever.
        neutrino::Background send(*timers, [&] { s = wallet_->PersistAndBroadcastTransaction(taken); });
        // The hub must have fetched the announced transaction before the first window ends,
        // because the second window depends on the peer being asked again.
        EXPECT_TRUE(test::waitFor([&] { return hub->GetMempool().HaveTransaction(taken.TxBuilder->RawTx.hash()); }));
        endWindow("tx", 1);
        endWindow("getdata", 1);
        // Checked before s is read, since the status is written by the other thread.
        ASSERT_TRUE(send.finishes());
        EXPECT_TRUE(s) << s.error().message();
    }
    auto row = txRow(taken.TxBuilder->RawTx.txid());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Status, 0);
    EXPECT_EQ(peer->receivedTxs().back(), taken.TxBuilder->RawTx);

    // Rejected as invalid: one window, and the rows go.
    auto more = fund();
    auto refused = tokenSend(more, 2);
    // From here on the peer answers a delivered transaction with this rejection, which the hub has
    // to carry through to the wallet's error message.
    peer->setTxAnswer(bch::RejectCode::Invalid, "bad-txns-in-belowout");
    const Counts before = counts();
    Status s;
    {
        mark();
        neutrino::Background send(*timers, [&] { s = wallet_->PersistAndBroadcastTransaction(refused); });
        // One window is enough: the only peer has refused, so the send does not go on to ask who
        // holds the transaction.
        endWindow("tx", 1);
        ASSERT_TRUE(send.finishes());
    }
    ASSERT_FALSE(s);
    // The peer listens on a port known only at run time, so the expected text is put together from
    // it.
    EXPECT_NE(s.error().message().find("rejected by 127.0.0.1:" + std::to_string(peer->port()) +
                                       ": bad-txns-in-belowout"),
              std::string::npos)
        << s.error().message();
    EXPECT_FALSE(txRow(refused.TxBuilder->RawTx.txid()));
    // Counted after funding, so equal numbers mean that the refused payment left nothing and that
    // the rows of the earlier, accepted one were not touched.
    EXPECT_EQ(counts(), before);
    expectOpen(more);
}

}  // namespace player_wallet_test
}  // namespace
}  // namespace tlk::chainmote
