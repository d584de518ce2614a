/*
 * Checks how a wallet's transaction builder picks inputs, works out fee and change, lays out token
 * outputs, signs and validates. The fixture makes a wallet from the BIP44 test mnemonic and writes
 * spendable outputs straight into the Uxto table, and a fresh builder then reads them as
 * candidates. The order of calls matters: outputs and forced or ignored inputs are given first,
 * MakeTx funds them and fills RawTx, and signing and validation work on that RawTx. Some tests
 * change RawTx by hand between these steps to reach one check alone. The last test compares signed
 * transactions with a stored set, so it depends on the exact rows the helpers produce.
 */
#include "chainmote/transaction_builder.h"

#include "chainmote/payments.h"
#include "chainmote/player_wallet.h"
#include "chainmote/slp/slp.h"
#include "config/config.h"
#include "log/log.h"
#include "platform/bch/interpreter.h"
#include "platform/bch/script.h"
#include "platform/crypto/hash.h"
#include "support/bip44_vectors.h"
#include "support/built_tx_set.h"
#include "support/fake_chain.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/tdb_fixture.h"
#include "tdb/maps/catalogue_maps.h"
#include "tdb/reports.h"
#include "tdb/store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

namespace tlk::chainmote {
namespace {
namespace transaction_builder_test {

using tdb::models::DbPlayer;
using tdb::models::DbSlpToken;
using tdb::models::DbTx;
using tdb::models::DbUxto;

// These 64 hex digits make the 32 bytes a token id must have. The builder accepts the id only
// after addToken has put it in the registry; without that row AddTokenOutputFromStr refuses it.
const char* kTokenId = "4de69e374a8ed21cbddd47f2338cc0f479dc58daa2bbe11cd604ca488eca0ddf";

// Index i selects the same key wherever it is used: rows locked to address i can be signed because
// the wallet comes from the same mnemonic.
std::string vectorAddress(int i) {
    return test::bip44Vectors()["addresses"][i]["main"]["cash"].get<std::string>();
}

std::string hexOf(const bch::Bytes& b) { return crypto::toHex(b); }

// The decode result is unwrapped without a check, so the address must be a valid mainnet one.
bch::Bytes scriptOf(const std::string& address) {
    return bch::payToAddress(bch::DecodeAddress(address, bch::MainNetParams()).value());
}

// Keeps the order of the list, so comparing the result checks the order in which inputs were
// chosen as well as the choice.
std::vector<int64_t> valuesOf(const FinancingUxtos& list) {
    std::vector<int64_t> v;
    for (const auto& f : list) v.push_back(f.DbUxto.Value);
    return v;
}

// Gives each test one player, one wallet and one own transaction with status 1, which addUxto uses
// as the source of its rows. The counters make the generated hashes depend on how many rows were
// added before.
class BuilderTest : public ::testing::Test {
protected:
    void SetUp() override {
        config::LoadConfigFromAssets();
        tdb::maps::SlpTokenMap().markDirty();  // the registry of an earlier test's database
        auto db = tdb::Open().value();
        DbPlayer p;
        p.Username = "captain";
        ASSERT_TRUE(db->Player.Insert(p));
        auto made = NewWalletFromBip39Seed(test::bip44Vectors()["mnemonic"].get<std::string>(), p.ID);
        ASSERT_TRUE(made) << made.error().message();
        // The cast gives null if the factory returned another kind of wallet, so the pointer is
        // asserted before addTx reads the wallet id from it.
        wallet_ = std::dynamic_pointer_cast<PlayerWallet>(*made);
        ASSERT_TRUE(wallet_);
        ownTx_ = addTx(1, false);
    }
    // The current wallet and its id live outside this fixture, so they are cleared here; otherwise
    // the next test would start with a wallet whose database is gone.
    void TearDown() override {
        setCurrentWallet(nullptr);
        tdb::SetCurrentWalletId(0);
    }

    // Each call gives a new builder on the same wallet, so outputs and forced or ignored inputs of
    // one builder do not reach the next, while the rows in the table do.
    std::shared_ptr<WalletTransactionBuilder> builder() { return NewTransactionBuilder(wallet_->BuilderContext()); }

    // A TX row: own rows carry their own id as batch id.
    int32_t addTx(int32_t status, bool stranger) {
        auto db = tdb::Open().value();
        DbTx t;
        t.WalletID = wallet_->DbWallet().ID;
        // Only the last digit varies, from 1 to 9 and then 0, so ten transactions get distinct
        // hashes and the eleventh repeats the first.
        t.TxHash = std::string(63, 'a') + std::to_string(++txCount_ % 10);
        t.Status = status;
        // EXPECT is used because the ASSERT macros return without a value, which does not compile
        // in a function that returns one.
        EXPECT_TRUE(db->Tx.Insert(t));
        if (!stranger) {
            // This takes a second write because the row's id is known only after the insert. A
            // stranger's row keeps the default BatchID, and that is the only difference between
            // the two kinds.
            EXPECT_TRUE(db->Tx.Where("ID", "=", t.ID).Set("BatchID", t.ID).Update());
        }
        return t.ID;
    }

    // Adds a spendable output locked to one of the wallet's addresses. The edit runs before the
    // insert, so its changes are both in the table and in the returned copy that tests hand to
    // AddInput or AddInputIgnore.
    DbUxto addUxto(int64_t value, int address = 0, std::function<void(DbUxto&)> edit = {}) {
        DbUxto u;
        u.WalletID = wallet_->DbWallet().ID;
        u.TxInID = ownTx_;
        // The hash comes from the row counter cut to one byte, so it is the same in every run and
        // distinct for up to 256 rows in a test. Idx cycles through 1, 2, 0.
        u.TxHash = crypto::toHex(crypto::sha256(std::vector<uint8_t>{static_cast<uint8_t>(++rowCount_)}));
        u.Idx = rowCount_ % 3;
        u.Value = value;
        u.PubScript = hexOf(scriptOf(vectorAddress(address)));
        if (edit) edit(u);
        auto db = tdb::Open().value();
        EXPECT_TRUE(db->Uxto.Insert(u));
        return u;
    }

    int32_t addToken() {
        auto db = tdb::Open().value();
        DbSlpToken t;
        t.TokenID = kTokenId;
        t.TokenType = 1;
        t.Ticker = "TLK";
        EXPECT_TRUE(db->SlpToken.Insert(t));
        // The map caches the registry, so it has to be told of the new row before a builder looks
        // the token up.
        tdb::maps::SlpTokenMap().markDirty();
        return t.ID;
    }

    // 25 units of the token at address 1, and 10,000 satoshis at address 2.
    int32_t addTokenRows() {
        const int32_t token = addToken();
        // The row refers to the token by its database id, not by the 64-digit token id. Its 546
        // satoshis cannot pay the fee and the outputs of a token send, which is why a plain coin
        // row is added beside it.
        addUxto(546, 1, [&](DbUxto& u) {
            u.SlpTokenID = token;
            u.SlpQuantity = 25;
        });
        addUxto(10'000, 2);
        return token;
    }

    // 10,000 satoshis paid to the public key of address 3 itself.
    void addPayToPubKeyRow() {
        // The private key is parsed only to get its public key. The script is a push of the
        // 33-byte compressed key followed by the signature check, and it replaces the address 0
        // script that addUxto fills in first.
        const auto key =
            bch::ExtendedKey::parse(test::bip44Vectors()["addresses"][3]["xprv"].get<std::string>(), bch::MainNetParams());
        ASSERT_TRUE(key);
        bch::Bytes p2pk;
        bch::appendPush(p2pk, key->publicKey().compressed());
        p2pk.push_back(0xac);  // OP_CHECKSIG
        addUxto(10'000, 0, [&](DbUxto& u) { u.PubScript = hexOf(p2pk); });
    }

    // Members are destroyed in reverse order, so this reference to the wallet goes before the fake
    // chain factory and the database fixture it was made with. Keep the wallet declared after
    // them.
    test::TdbFixture fx_;
    test::ScopedFakeChainFactory chains_;  // a wallet is made with a light client
    std::shared_ptr<PlayerWallet> wallet_;
    int32_t ownTx_ = 0;
    int txCount_ = 0;
    int rowCount_ = 0;
};

// --- funding, change and fee --------------------------------------------------

TEST_F(BuilderTest, FundingWalksSmallestFirstAndChargesTheEstimate) {
    // The spent list is in the expected order of inputs, and an empty change means that no change
    // output may be made. For the first case, 5,000 - 4,000 - 232 leaves 768.
    struct Case {
        const char* name;
        std::vector<int64_t> rows;
        int64_t pay;
        std::vector<int64_t> spent;
        int64_t fee;
        std::optional<int64_t> change;
    };
    // One input and one output with change estimate 227 bytes: the fee is 232.
    const Case cases[] = {
        {"the smallest output that covers is spent alone", {5'000, 20'000}, 4'000, {5'000}, 232, 768},
        {"one in, one out", {10'000}, 5'000, {10'000}, 232, 4'768},
        {"change of 546 goes to the fee", {5'778}, 5'000, {5'778}, 232, std::nullopt},
        {"change of 547 is returned", {5'779}, 5'000, {5'779}, 232, 547},
        {"the walk repeats when the fee grows", {3'000, 3'000, 100'000}, 5'800, {3'000, 3'000, 100'000}, 530, 99'670},
    };
    // In the last case two rows hold 6,000, enough for the 5,800 but not for the fee too. Each
    // further input adds 149 to the fee, so three cost 232 + 2 * 149 = 530, and 106,000 - 5,800 -
    // 530 gives 99,670 back.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto db = tdb::Open().value();
            // Rows left from the case before would be candidates too and would change which inputs
            // are chosen.
            ASSERT_TRUE(db->Uxto.Where("ID", ">", 0).Delete());
        }
        for (auto v : c.rows) addUxto(v);
        auto b = builder();
        ASSERT_TRUE(b->AddOutputFromStr(vectorAddress(5), c.pay));
        auto made = b->MakeTx();
        ASSERT_TRUE(made) << made.error().message();
        EXPECT_EQ(valuesOf(b->FinancingUxtos), c.spent);
        // NetworkFee stays at the estimate even when small change is dropped: with 5,778 in and
        // 5,000 paid the miner really gets 778, yet 232 is expected here.
        EXPECT_EQ(b->NetworkFee, c.fee);
        EXPECT_EQ(b->EstimatedTxSize, b->NetworkFee);
        EXPECT_EQ(b->MinerFeePerByte, 1.0);
        EXPECT_EQ(b->TotalAmountRequired, c.pay + c.fee);
        // The candidates are read from the table once, even in the case where the walk has to be
        // repeated for a larger fee.
        EXPECT_EQ(b->CandidateLoads(), 1);
        ASSERT_EQ(b->CashBack.has_value(), c.change.has_value());
        if (c.change) {
            EXPECT_EQ(b->CashBack->Amount, *c.change);
            // The payment is output 0, so the change follows it at 1 and goes back to the wallet's
            // address 0.
            EXPECT_EQ(b->CashBack->Sequence, 1);
            EXPECT_EQ(b->RawTx.outputs.back().script, scriptOf(vectorAddress(0)));
        }
        ASSERT_TRUE(b->SignAndValidateTx());
        EXPECT_EQ(b->TxHashString, b->RawTx.txid());
        EXPECT_EQ(b->ActualTxSize, static_cast<int64_t>(b->RawTx.serialize().size()));
    }
}

TEST_F(BuilderTest, ShortFundingAnswersTheAppString) {
    addUxto(1'000);
    auto b = builder();
    ASSERT_TRUE(b->AddOutputFromStr(vectorAddress(5), 5'000));
    auto made = b->MakeTx();
    ASSERT_FALSE(made);
    // The message must name the 5000 asked for, which a total with the fee added would not show,
    // and the 1000 that is there.
    EXPECT_NE(made.error().message().find("5000"), std::string::npos) << made.error().message();
    EXPECT_NE(made.error().message().find("1000"), std::string::npos) << made.error().message();
}

// --- candidates the builder must never take ---------------------------------------

TEST_F(BuilderTest, CoinCandidatesSkipTokenRowsStrangersPendingOutputsAndIgnoredRows) {
    // Every row that must be skipped is smaller than the 10,000 one. As funding starts with the
    // smallest, a row wrongly let in would be spent first and show up in the list of inputs. Of
    // the two pending sources only the wallet's own counts, so its 10,000 can be spent before it
    // confirms.
    const int32_t token = addToken();
    const int32_t strangerPending = addTx(0, true);
    const int32_t ownPending = addTx(0, false);
    addUxto(600, 0, [&](DbUxto& u) {
        u.SlpTokenID = token;
        u.SlpQuantity = 3;
    });
    addUxto(650, 0, [](DbUxto& u) { u.IsTokenMintBaton = 1; });
    addUxto(700, 0, [](DbUxto& u) { u.OpRetScript = "6a04534c500001"; });
    addUxto(800, 0, [&](DbUxto& u) { u.TxInID = strangerPending; });
    const DbUxto ignored = addUxto(900);
    addUxto(10'000, 0, [&](DbUxto& u) { u.TxInID = ownPending; });

    auto b = builder();
    b->AddInputIgnore(ignored);
    ASSERT_TRUE(b->AddOutputFromStr(vectorAddress(5), 1'000));
    auto made = b->MakeTx();
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(valuesOf(b->FinancingUxtos), std::vector<int64_t>{10'000});
    EXPECT_EQ(b->FreeCoinTotal(), 10'000);
}

// A token message names every output of its transaction; one it gives no
// units (the price a taking pays the seller, the commission) is a coin like
// any other, and the balance counts it.
TEST_F(BuilderTest, AnOutputATokenMessageGaveNoUnitsIsSpentAsCoin) {
    const int32_t token = addToken();
    // Only the token id is set and SlpQuantity keeps its default. That separates this row from the
    // one with 3 units that the candidate test expects to be skipped.
    addUxto(100'000, 0, [&](DbUxto& u) { u.SlpTokenID = token; });
    auto b = builder();
    ASSERT_TRUE(b->AddOutputFromStr(vectorAddress(5), 50'000));
    auto made = b->MakeTx();
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(valuesOf(b->FinancingUxtos), std::vector<int64_t>{100'000});
    EXPECT_EQ(b->FreeCoinTotal(), 100'000);
    EXPECT_EQ(tdb::GetWalletBalance(wallet_->DbWallet().ID).first, 100'000);
    ASSERT_TRUE(b->SignAndValidateTx());
}

TEST_F(BuilderTest, ForcedIgnoredAndPositionedInputs) {
    const DbUxto a = addUxto(8'000);
    const DbUxto b2 = addUxto(9'000);
    {
        SCOPED_TRACE("the first forced coin covers: the second is not taken, nor taken again as free");
        auto b = builder();
        b->AddInput(a);
        b->AddInput(b2);
        // The first coin alone covers 1,000 plus the fee, so 9,000 must appear neither as a forced
        // input nor as a free one.
        ASSERT_TRUE(b->AddOutputFromStr(vectorAddress(5), 1'000));
        ASSERT_TRUE(b->MakeTx());
        EXPECT_EQ(valuesOf(b->FinancingUxtos), std::vector<int64_t>{8'000});
    }
    {
        SCOPED_TRACE("positioned inputs are ordered, raw inputs keep the build order");
        auto b = builder();
        b->AddPositionedInput(a, 0);
        // Position -999 sorts before 0, so FinancingUxtos lists 9,000 first although it was added
        // second. The raw inputs stay in the order added, so an index into one list does not fit
        // the other. The payment of 10,000 makes both coins necessary.
        b->AddPositionedInput(b2, -999);
        ASSERT_TRUE(b->AddOutputFromStr(vectorAddress(5), 10'000));
        ASSERT_TRUE(b->MakeTx());
        EXPECT_EQ(valuesOf(b->FinancingUxtos), (std::vector<int64_t>{9'000, 8'000}));
        ASSERT_EQ(b->RawTx.inputs.size(), 2u);
        EXPECT_EQ(bch::hashToHex(b->RawTx.inputs[0].prevout.hash), a.TxHash);
    }
}

// --- tokens -----------------------------------------------------------------------

TEST_F(BuilderTest, TokenSendOfTenFromTwentyFiveWithChangeAndJsonView) {
    const int32_t token = addTokenRows();

    auto b = builder();
    ASSERT_TRUE(b->AddTokenOutputFromStr(vectorAddress(5), kTokenId, 10));
    EXPECT_TRUE(b->IsTokenTx());
    auto made = b->MakeTx();
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(b->TokenDbID, token);
    // The token row comes first and supplies all 25 units; the coin row follows to pay for the
    // outputs and the fee.
    ASSERT_EQ(b->FinancingUxtos.size(), 2u);
    EXPECT_EQ(b->FinancingUxtos[0].DbUxto.SlpQuantity, 25);

    bch::Bytes id;
    ASSERT_TRUE(crypto::fromHex(kTokenId, id));
    const auto& outs = b->RawTx.outputs;
    ASSERT_EQ(outs.size(), 4u);
    EXPECT_EQ(outs[0].value, 0);
    // An SLP send message gives its quantities to the outputs after it in order: 10 to output 1
    // for the receiver and 25 - 10 = 15 to output 2, back to the wallet. Moving an output without
    // its quantity would send units to the wrong place.
    EXPECT_EQ(outs[0].script, slp::CreateOpReturnSend(1, id, {10, 15}).value());
    EXPECT_EQ(outs[1].value, 546);
    EXPECT_EQ(outs[1].script, scriptOf(vectorAddress(5)));
    EXPECT_EQ(outs[2].value, 546);
    EXPECT_EQ(outs[2].script, scriptOf(vectorAddress(0)));
    ASSERT_TRUE(b->SlpCashBack);
    EXPECT_EQ(b->SlpCashBack->TokenQuantity, 15);
    EXPECT_EQ(b->SlpCashBack->Sequence, 2);
    EXPECT_EQ(b->SlpCashBack->DbTokenID, token);
    ASSERT_TRUE(b->CashBack);
    // Coin change comes last, after the data output and both token outputs, so it takes no place
    // that the message gives units to.
    EXPECT_EQ(b->CashBack->Sequence, 3);
    EXPECT_EQ(b->TxOut[0].OutIdx, 0);

    auto signedOk = b->SignAndValidateTx();
    ASSERT_TRUE(signedOk) << signedOk.error().message();
    ASSERT_TRUE(b->RawTxToJsonString());
    const auto& j = b->RawTxJson;
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // The order of the keys is part of the check: the view keeps insertion order, where a sorted
    // JSON object would start with hash.
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "hash", "txIn", "txOut", "lockTime"}));
    EXPECT_EQ(j["hash"], b->TxHashString);
    EXPECT_EQ(j["txIn"][0]["value"], 546);
    // The view shows addresses without the network prefix, so the prefix is cut from the expected
    // value.
    EXPECT_EQ(j["txIn"][0]["address"], vectorAddress(1).substr(std::string("bitcoincash:").size()));
    // A data output pays no address, and this fixed text stands in its place.
    EXPECT_EQ(j["txOut"][0]["address"], "not decoded properly but no error given");
    EXPECT_EQ(j["txOut"][1]["pkScript"], hexOf(scriptOf(vectorAddress(5))));
}

TEST_F(BuilderTest, DummyTokenNeedsNoRegistryAndNoTokenInputs) {
    addUxto(10'000);
    // 6 + 58 digits give a full 32-byte id. With this beginning the builder accepts a token that
    // has no registry row, leaves TokenDbID at 0 and asks for no units as input, so 7 units can be
    // sent from a plain coin.
    const std::string dummy = "000000" + std::string(58, 'b');
    auto b = builder();
    ASSERT_TRUE(b->AddTokenOutputFromStr(vectorAddress(5), dummy, 7));
    ASSERT_TRUE(b->MakeTx());
    EXPECT_EQ(b->TokenDbID, 0);
    EXPECT_EQ(valuesOf(b->FinancingUxtos), std::vector<int64_t>{10'000});
    EXPECT_FALSE(b->SlpCashBack);
}

TEST_F(BuilderTest, RequestsThatCannotBeMadeAreRefused) {
    addUxto(10'000);
    const bch::Bytes data{0x6a, 0x01, 0x01};
    struct Case {
        const char* name;
        std::function<Status(WalletTransactionBuilder&)> setup;
        std::string error;
    };
    // 62 digits are 31 bytes. The id begins like the dummy one, which needs no registry row, so
    // the length is what gets it refused.
    const std::string shortId = "000000" + std::string(56, 'c');
    const Case cases[] = {
        {"two data outputs",
         [&](WalletTransactionBuilder& b) {
             (void)b.AddOpReturn(data);
             return b.AddOpReturn(data);
         },
         "there can be only one op_return output"},
        {"data output in a token transaction",
         [&](WalletTransactionBuilder& b) {
             (void)b.AddOpReturn(data);
             return b.AddTokenOutputFromStr(vectorAddress(5), "000000" + std::string(58, 'b'), 1);
         },
         "this is slp token transaction, but you already have op_return set"},
        {"a token id of 31 bytes",
         [&](WalletTransactionBuilder& b) { return b.AddTokenOutputFromStr(vectorAddress(5), shortId, 1); },
         "bad token id:" + shortId + " len should be 32 bytes"},
        {"a cancel without forced inputs",
         [&](WalletTransactionBuilder& b) {
             // The wallet has a free 10,000 coin, but a cancel must name its own inputs and may
             // not be funded from free coins alone.
             b.IsTokenCancel = true;
             return b.AddOutputFromStr(vectorAddress(5), 1'000);
         },
         "For token sale cancel you need to have forced inputs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = builder();
        // The setup calls report success even for these requests; the error comes back only from
        // MakeTx. Callers therefore have to check MakeTx and not rely on the add calls.
        ASSERT_TRUE(c.setup(*b));
        auto made = b->MakeTx();
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().message(), c.error);
    }

    auto b = builder();
    // Unlike the cases above, an unknown token, a bad address, a negative amount and one above
    // kMaxSatoshi are refused by the add call itself.
    auto unknown = b->AddTokenOutputFromStr(vectorAddress(5), kTokenId, 1);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), std::string("the tokenId:") + kTokenId + "is not known");
    EXPECT_FALSE(b->AddOutputFromStr("bitcoincash:qnotanaddress", 1'000));
    EXPECT_FALSE(b->AddOutputFromStr(vectorAddress(5), -1));
    EXPECT_FALSE(b->AddOutputFromStr(vectorAddress(5), kMaxSatoshi + 1));
}

TEST_F(BuilderTest, BadRowsAreErrorsNotCrashes) {
    struct Case {
        const char* name;
        std::function<void(DbUxto&)> edit;
    };
    // The first hash has the right length, so only its digits are wrong. The last value is the
    // largest int64_t, where adding even 1 would overflow a sum of inputs.
    const Case cases[] = {
        {"hash not hex", [](DbUxto& u) { u.TxHash = std::string(64, 'z'); }},
        {"script not hex", [](DbUxto& u) { u.PubScript = "xyz"; }},
        {"value 2^63-1", [](DbUxto& u) { u.Value = std::numeric_limits<int64_t>::max(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto db = tdb::Open().value();
            ASSERT_TRUE(db->Uxto.Where("ID", ">", 0).Delete());
        }
        addUxto(10'000, 0, c.edit);
        auto b = builder();
        ASSERT_TRUE(b->AddOutputFromStr(vectorAddress(5), 1'000));
        EXPECT_FALSE(b->MakeTx());
    }
}

// --- signing and checks --------------------------------------------------------------

TEST_F(BuilderTest, PayToPublicKeyOutputIsSpentValidly) {
    // This script holds the public key itself instead of its hash, so the signer must recognise a
    // second form of output for the wallet's keys.
    addPayToPubKeyRow();
    auto b = builder();
    ASSERT_TRUE(b->AddOutputFromStr(vectorAddress(5), 1'000));
    ASSERT_TRUE(b->MakeTx());
    auto s = b->SignAndValidateTx();
    EXPECT_TRUE(s) << s.error().message();
}

TEST_F(BuilderTest, ScriptHashInputIsRefusedAfterSigningTheOthers) {
    const DbUxto p2sh = addUxto(5'000, 0, [](DbUxto& u) {
        u.PubScript = hexOf(bch::payToScriptHash(std::array<uint8_t, 20>{1, 2, 3}));
    });
    addUxto(10'000, 0);
    auto b = builder();
    b->AddInput(p2sh);
    // 12,000 is more than the forced 5,000, so the 10,000 coin joins as input 1. That puts an
    // input the signer cannot handle before one it can.
    ASSERT_TRUE(b->AddOutputFromStr(vectorAddress(5), 12'000));
    ASSERT_TRUE(b->MakeTx());
    ASSERT_EQ(b->FinancingUxtos.size(), 2u);
    auto s = b->SignTx();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "not all inputs have been signed, some are not supported by this function");
    EXPECT_FALSE(b->RawTx.inputs[1].script.empty());
    // The amount is passed along because a Bitcoin Cash signature also covers the value of the
    // output it spends.
    EXPECT_TRUE(bch::verifyInput(b->RawTx, 1, scriptOf(vectorAddress(0)), 10'000));
    EXPECT_TRUE(b->SignInput(1));
    EXPECT_TRUE(b->IsSigned());
}

TEST_F(BuilderTest, LockTimeScriptFailsValidationWithTheEnginesReason) {
    // The usual script to address 0 follows the lock-time part, so the engine meets the opcode it
    // does not support before it reaches any signature check.
    bch::Bytes cltv{0x51, 0xb1, 0x75};  // 1 OP_CHECKLOCKTIMEVERIFY OP_DROP
    const auto tail = scriptOf(vectorAddress(0));
    cltv.insert(cltv.end(), tail.begin(), tail.end());
    const DbUxto locked = addUxto(20'000, 0, [&](DbUxto& u) { u.PubScript = hexOf(cltv); });
    auto b = builder();
    b->AddInput(locked);
    ASSERT_TRUE(b->AddOutputFromStr(vectorAddress(5), 1'000));
    ASSERT_TRUE(b->MakeTx());
    // The input script is set by hand instead of by SignTx, so validation runs the engine on this
    // locking script.
    b->RawTx.inputs[0].script = {0x00};
    const int level = log::GetLogLevel();
    // The returned error is general and the engine's reason goes only to the log, so the level is
    // raised to debug while the capture is active.
    log::SetLogLevel(log::kDebug);
    test::LogCapture logs;
    auto s = b->ValidateTx();
    // The level is restored before the first ASSERT, which could leave the test early and keep
    // debug logging on for later tests.
    log::SetLogLevel(level);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "the tx failed to validate, no exact error given");
    EXPECT_NE(logs.text().find("unsupported opcode"), std::string::npos);
}

TEST_F(BuilderTest, NetworkFeeBoundaryAndOneChangedSignatureByte) {
    addUxto(10'000);
    auto b = builder();
    ASSERT_TRUE(b->AddOutputFromStr(vectorAddress(5), 1'000));
    ASSERT_TRUE(b->MakeTx());
    ASSERT_TRUE(b->SignAndValidateTx());
    // The size is taken after signing, since the input scripts are part of the bytes the fee is
    // measured against.
    const int64_t size = static_cast<int64_t>(b->SerializeTx().value().size());
    const int64_t in = 10'000;
    auto& change = b->RawTx.outputs.back();
    // A fee equal to the size is still refused; it has to be larger. For a size of 226 the change
    // of 8,774 fails and 8,773 passes.
    change.value = in - 1'000 - size;  // fee == size
    auto s = b->ValidateNetworkFees();
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message().find(std::to_string(size)), std::string::npos);
    change.value -= 1;  // fee == size + 1
    EXPECT_TRUE(b->ValidateNetworkFees());

    // The signature covers the outputs, so changing the change amount made the old one invalid and
    // the transaction must be signed again.
    ASSERT_TRUE(b->SignTx());
    ASSERT_TRUE(b->ValidateTx());
    // Byte 0 of the input script is the length of the push, so byte 5 lies inside the signature
    // and flipping one bit there must break it.
    b->RawTx.inputs[0].script[5] ^= 0x01;
    EXPECT_FALSE(b->ValidateTx());
}

// --- independent check --------------------------------------------------------------

// Signing is deterministic, so the transactions built here must equal, byte for
// byte, the set that libauth's virtual machine verified
// (tools/oracles/built_tx_check.mjs). TLK_WRITE_BUILT_TXS=1 rewrites the set
// for that script to check again.
TEST_F(BuilderTest, SignedTransactionsEqualTheIndependentlyVerifiedSet) {
    test::BuiltTxSet set("backend/tests/chainmote/vectors/built_txs.json");
    // Only the output rows are deleted; the row counter runs on. The blocks use rows 1-2, 3-4, 5,
    // 6-7, 8-9 and 10, and each row's hash comes from its number, so adding, removing or
    // reordering rows changes the bytes of all later transactions in the set.
    auto clearRows = [] {
        auto db = tdb::Open().value();
        ASSERT_TRUE(db->Uxto.Where("ID", ">", 0).Delete());
    };
    {
        // Neither coin covers 5,000 alone, so both are spent, and as they sit at addresses 1 and 2
        // the two inputs need different keys.
        addUxto(3'000, 1);
        addUxto(4'000, 2);
        auto b = builder();
        ASSERT_TRUE(b->AddOutputFromStr(vectorAddress(5), 5'000));
        ASSERT_TRUE(b->MakeTx());
        ASSERT_TRUE(b->SignAndValidateTx());
        set.record("coin payment from two outputs", *b);
    }
    {
        clearRows();
        addTokenRows();
        auto b = builder();
        ASSERT_TRUE(b->AddTokenOutputFromStr(vectorAddress(5), kTokenId, 10));
        ASSERT_TRUE(b->MakeTx());
        ASSERT_TRUE(b->SignAndValidateTx());
        set.record("token send of 10 from 25", *b);
        ASSERT_TRUE(b->RawTxToJsonString());
        const auto golden = test::sourceDir() / "backend/tests/chainmote/vectors/token_tx_view.json";
        // The temporary stream is closed at the end of this statement, so the read below sees the
        // whole file. In a writing run the view is thus compared with its own fresh dump.
        if (std::getenv("TLK_WRITE_BUILT_TXS")) std::ofstream(golden) << b->RawTxJson.dump(1) << "\n";
        std::ifstream in(golden);
        ASSERT_TRUE(in) << golden;
        EXPECT_EQ(nlohmann::ordered_json::parse(in), b->RawTxJson);
    }
    {
        clearRows();
        addPayToPubKeyRow();
        auto b = builder();
        ASSERT_TRUE(b->AddOutputFromStr(vectorAddress(5), 1'000));
        ASSERT_TRUE(b->MakeTx());
        ASSERT_TRUE(b->SignAndValidateTx());
        set.record("pay-to-public-key spend", *b);
    }
    // The payments made through the builder.
    {
        clearRows();
        addUxto(3'000, 1);
        addUxto(4'000, 2);
        // The request is far above the 7,000 in the table, yet it must succeed: the transfer sends
        // what there is, where the builder given such an output directly reports short funds.
        auto tx = NewCoinTransferTransaction(*wallet_, vectorAddress(5), 1'000'000);
        ASSERT_TRUE(tx) << tx.error().message();
        set.record("coin transfer of everything", *tx->Base.TxBuilder);
    }
    {
        clearRows();
        addTokenRows();
        // Takes the same path as the token send above but through the payment function, with 25 -
        // 7 = 18 units left over for the wallet.
        auto tx = NewTokenTransferTransaction(*wallet_, kTokenId, vectorAddress(6), 7);
        ASSERT_TRUE(tx) << tx.error().message();
        set.record("token transfer of 7 from 25", *tx->Base.TxBuilder);
    }
    {
        clearRows();
        addUxto(50'000, 2);
        // A coin payment may carry one data output. In this script 0x04 and 0x01 are the lengths
        // of the two pushes that follow the opening opcode.
        auto tx = wallet_->NewShopTransaction(10'000, std::vector<uint8_t>{0x6a, 0x04, 'T', 'L', 'K', 'S', 0x01, 0x07});
        ASSERT_TRUE(tx) << tx.error().message();
        set.record("shop payment with a data script", *tx->Base.TxBuilder);
    }

    // A run that wrote the set has compared nothing, so it is reported as skipped and not as
    // passed.
    if (set.check()) GTEST_SKIP() << "wrote the set; verify it with tools/oracles/run.sh built_tx_check.mjs";
}

}  // namespace transaction_builder_test
}  // namespace
}  // namespace tlk::chainmote
