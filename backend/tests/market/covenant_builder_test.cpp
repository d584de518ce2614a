// Covenant inputs in transactions that the wallet's builder makes and signs:
// the builder funds and signs the ordinary inputs, the market writes the
// covenant input's unlocking script, and the set is verified by libauth
// (tools/oracles/built_tx_check.mjs backend/tests/market/vectors/built_market_txs.json).
#include "market/covenant.h"

#include "chainmote/player_wallet.h"
#include "chainmote/transaction_builder.h"
#include "config/config.h"
#include "support/bip44_vectors.h"
#include "support/built_tx_set.h"
#include "support/fake_chain.h"
#include "support/market_fixture.h"
#include "support/tdb_fixture.h"
#include "tdb/store.h"

#include <gtest/gtest.h>

namespace tlk::market {
namespace {
namespace covenant_builder_test {

using tdb::models::DbUxto;

// Builds covenant spends with a real wallet over a test database and compares the signed results
// with a stored set. A spend starts with the covenant output as input 0, takes its outputs, and is
// then completed by the builder from coin rows inserted beforehand. Ordinary inputs are signed by
// the builder, while the covenant's unlocking script is written into input 0 by hand. That script
// depends on the final inputs and outputs, so it can be made only after MakeTx.
class CovenantInBuilder : public ::testing::Test {
protected:
    void SetUp() override {
        config::LoadConfigFromAssets();
        auto db = tdb::Open().value();
        tdb::models::DbPlayer p;
        p.Username = "captain";
        ASSERT_TRUE(db->Player.Insert(p));
        auto made = chainmote::NewWalletFromBip39Seed(test::bip44Vectors()["mnemonic"].get<std::string>(), p.ID);
        ASSERT_TRUE(made) << made.error().message();
        wallet_ = std::dynamic_pointer_cast<chainmote::PlayerWallet>(*made);
        ASSERT_TRUE(wallet_);
        tdb::models::DbTx t;
        t.WalletID = wallet_->DbWallet().ID;
        t.TxHash = std::string(64, 'b');
        ASSERT_TRUE(db->Tx.Insert(t));
        // The row's own ID becomes its batch, which is why this takes an update: the ID is known
        // only after the insert.
        ASSERT_TRUE(db->Tx.Where("ID", "=", t.ID).Set("BatchID", t.ID).Update());
        ownTx_ = t.ID;
    }
    // The current wallet is process-wide state and would otherwise carry over into the next test.
    void TearDown() override {
        chainmote::setCurrentWallet(nullptr);
        tdb::SetCurrentWalletId(0);
    }

    // A spendable coin row of the wallet at one of its addresses.
    void addCoins(int64_t value, const crypto::PrivateKey& owner, uint8_t tag) {
        DbUxto u;
        u.WalletID = wallet_->DbWallet().ID;
        u.TxInID = ownTx_;
        // Hashing the tag gives a well-formed transaction id that differs per tag and stays the
        // same from run to run, as the comparison with the stored set needs.
        u.TxHash = crypto::toHex(crypto::sha256(std::vector<uint8_t>{tag}));
        u.Value = value;
        u.PubScript = crypto::toHex(f_.payTo(owner, value).script);
        auto db = tdb::Open().value();
        ASSERT_TRUE(db->Uxto.Insert(u));
    }

    // The fixture's sale covenant output as a forced input row.
    DbUxto covenantRow() const {
        DbUxto u;
        u.TxHash = test::marketVectors()["fixture"]["saleOutpoint"]["hash"];
        u.Idx = test::marketVectors()["fixture"]["saleOutpoint"]["index"];
        // The signature commits to the value of the spent output, so this must equal the 546
        // passed when the unlocking script is made.
        u.Value = 546;
        u.PubScript = crypto::toHex(f_.covenantOutput(f_.saleScript, 546).script);
        return u;
    }

    std::shared_ptr<chainmote::WalletTransactionBuilder> builder() {
        auto b = chainmote::NewTransactionBuilder(wallet_->BuilderContext());
        b->AddInput(covenantRow());
        // The unlocking script does not exist yet when MakeTx settles fee and change, so its
        // length has to be allowed for in advance.
        b->SetCustomSignatureLen(700);
        return b;
    }

    // Signs every input but the covenant's, which comes first.
    static void signOrdinaryInputs(chainmote::WalletTransactionBuilder& b) {
        // A failed ASSERT leaves only this helper; the calling test carries on.
        for (std::size_t i = 1; i < b.RawTx.inputs.size(); ++i) ASSERT_TRUE(b.SignInput(static_cast<int>(i)));
    }

    // Database and fake chain come before the wallet, so they are destroyed after it.
    test::TdbFixture fx_;
    test::ScopedFakeChainFactory chains_;
    test::MarketFixture f_;
    std::shared_ptr<chainmote::PlayerWallet> wallet_;
    int32_t ownTx_ = 0;
};

TEST_F(CovenantInBuilder, SignedSpendsEqualTheIndependentlyVerifiedSet) {
    test::BuiltTxSet set("backend/tests/market/vectors/built_market_txs.json");
    {
        // Taking the listing: the image first, then the builder's change.
        addCoins(200'000, f_.taker, 1);
        auto b = builder();
        ASSERT_TRUE(b->AddOpReturn(f_.saleImage[0].script));
        for (std::size_t i = 1; i < f_.saleImage.size(); ++i) {
            bch::Address to{bch::AddressType::P2PKH, {}, &bch::MainNetParams()};
            // A pay-to-public-key-hash script opens with two opcodes and a length byte, so the
            // 20-byte hash fills bytes 3 to 22.
            std::copy_n(f_.saleImage[i].script.begin() + 3, 20, to.hash.begin());
            ASSERT_TRUE(b->AddOutput(to, f_.saleImage[i].value));
        }
        ASSERT_TRUE(b->MakeTx());
        // The comparison below reads as many outputs as the image has, so the count must be
        // checked first.
        ASSERT_GE(b->RawTx.outputs.size(), 3u);
        ASSERT_TRUE(std::equal(f_.saleImage.begin(), f_.saleImage.end(), b->RawTx.outputs.begin()));
        signOrdinaryInputs(*b);
        // The image size tells where the optional outputs begin; here that is the builder's
        // change.
        auto unlock = getSmartContractSignature(b->RawTx, f_.saleScript, 0, f_.saleImage.size(), 546);
        ASSERT_TRUE(unlock);
        b->RawTx.inputs[0].script = *unlock;
        ASSERT_TRUE(b->ValidateTx());
        ASSERT_TRUE(b->ValidateNetworkFees());
        set.record("take a listing through the covenant branch", *b);
    }
    {
        // Withdrawing it: the owner branch with the seller's wallet key.
        auto db = tdb::Open().value();
        // The condition matches every row, so coins from the first spend cannot fund this one.
        ASSERT_TRUE(db->Uxto.Where("ID", ">", 0).Delete());
        addCoins(10'000, f_.seller, 2);
        auto b = builder();
        ASSERT_TRUE(b->AddOutput({bch::AddressType::P2PKH, crypto::hash160(f_.seller.publicKey().compressed()),
                                  &bch::MainNetParams()},
                                 546));
        ASSERT_TRUE(b->MakeTx());
        signOrdinaryInputs(*b);
        // The owner branch takes no image, so the outputs are free: here a single 546 output back
        // to the seller plus whatever change the builder adds.
        auto unlock = getOwnerSignature(b->RawTx, f_.saleScript, 0, f_.seller, 546);
        ASSERT_TRUE(unlock);
        b->RawTx.inputs[0].script = *unlock;
        ASSERT_TRUE(b->ValidateTx());
        set.record("withdraw a listing through the owner branch", *b);
    }
    // A freshly written set has been compared with nothing, so the test reports a skip and not a
    // pass.
    if (set.check()) GTEST_SKIP() << "wrote the set; verify it with tools/oracles/run.sh built_tx_check.mjs";
}

}  // namespace covenant_builder_test
}  // namespace
}  // namespace tlk::market
