// Taking and withdrawing listings on the real database, catalogues and wallet
// (the vector phrase on the main network), sending through a scripted chain.
#include "market/token_accept.h"

#include "chainmote/player_wallet.h"
#include "chainmote/slp/slp.h"
#include "chainmote/slpdb_client.h"
#include "config/config.h"
#include "market/covenant.h"
#include "platform/bch/interpreter.h"
#include "platform/bch/script.h"
#include "platform/crypto/hash.h"
#include "support/bip44_vectors.h"
#include "support/fake_chain.h"
#include "support/listing_chain.h"
#include "support/slpdb_stub.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/maps/maps_fixture.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tlk::market {
namespace {

using chainmote::PlayerWallet;
using test::FakeChainService;
using test::settle;

using namespace std::chrono_literals;

const std::string kToken(64, 'a');
constexpr const char* kAsset = "perch";
constexpr int32_t kAnchor = 150;
constexpr int32_t kTip = 300;

class Taking : public test::MapsTest {
protected:
    void SetUp() override {
        MapsTest::SetUp();
        forgetListingProofs();
        importBuiltIn();
        auto db = tdb::Open().value();
        auto asset = db->AssetType.Where("Code", "=", kAsset).First().value();
        asset.SlpTokenHex = kToken;
        ASSERT_TRUE(db->AssetType.Merge(asset));
        tdb::models::DbSlpToken token;
        token.TokenID = kToken;
        token.Ticker = "PRC";
        token.Name = "perch";
        ASSERT_TRUE(db->SlpToken.Insert(token));
        tokenRow_ = token.ID;
        settle();
        auto made = chainmote::NewWalletFromBip39Seed(test::bip44Vectors()["mnemonic"].get<std::string>(), player.ID);
        ASSERT_TRUE(made) << made.error().message();
        wallet_ = std::dynamic_pointer_cast<PlayerWallet>(*made);
        wallet_->SetChService(chain_);
    }
    void TearDown() override {
        forgetListingProofs();
        chainmote::SlpdbService().resetForTesting();
        chainmote::setCurrentWallet(nullptr);
        tdb::SetCurrentWalletId(0);
        MapsTest::TearDown();
    }

    bch::Address own(int i) const {
        return bch::DecodeAddress(test::bip44Vectors()["addresses"][i]["main"]["cash"].get<std::string>(),
                                  bch::MainNetParams())
            .value();
    }
    // A foreign seller: an address no key of the wallet holds.
    static bch::Address stranger() {
        bch::Address a{bch::AddressType::P2PKH, {}, &bch::MainNetParams()};
        a.hash.fill(0x42);
        return a;
    }

    void fund(int64_t coins) {
        auto db = tdb::Open().value();
        tdb::models::DbTx received;
        received.WalletID = wallet_->DbWallet().ID;
        received.TxHash = std::string(63, 'b') + std::to_string(funded_++);
        received.Status = 1;
        received.Type = "RECEIVE";
        ASSERT_TRUE(db->Tx.Insert(received));
        tdb::models::DbUxto r;
        r.WalletID = wallet_->DbWallet().ID;
        r.TxInID = received.ID;
        r.TxHash = received.TxHash;
        r.Value = coins;
        r.PubScript = crypto::toHex(bch::payToAddress(own(0)));
        ASSERT_TRUE(db->Uxto.Insert(r));
    }

    // A listing row as the extractor writes it from a search record.
    tdb::models::DbPublicListing listing(const bch::Address& seller, int32_t closed = 0) {
        tdb::models::DbPublicListing row;
        row.Type = "TOKEN-SELL";
        row.AskingValue = 100'000;
        row.Quantity = 3;
        row.SellTxHash = std::string(64, 'c');
        row.SellTxSequence = 1;
        row.SlpTokenID = tokenRow_;
        row.SellingAddressStr = seller.CashAddr(true);
        row.Location = "SAT-LAKE";
        row.IsClosed = closed;
        auto db = tdb::Open().value();
        EXPECT_TRUE(db->PublicListing.Insert(row));
        return row;
    }

    static bch::Bytes covenantOf(const tdb::models::DbPublicListing& row, const bch::Address& seller) {
        const auto commission = config::GetConfig()->commissionBchAddresses.front();
        bch::Bytes tokenId;
        EXPECT_TRUE(crypto::fromHex(kToken, tokenId));
        std::vector<bch::TxOut> image{
            {0, chainmote::slp::CreateOpReturnSend(1, tokenId, {0, 0, static_cast<uint64_t>(row.Quantity)}).value()},
            {row.AskingValue, bch::payToAddress(seller)},
            {commissionFor(row.AskingValue), bch::payToAddress(commission)}};
        return GenerateMarketSmartContractScript(SerializeRequiredOutputs(image), seller).value();
    }

    // Mines the row's listing transaction (its send giving output 1 the
    // tokens given) in the window of its date and points the stored row at it.
    tdb::models::DbPublicListing onChain(tdb::models::DbPublicListing row, const bch::Address& seller,
                                         std::vector<uint64_t> amounts = {3}) {
        const auto lock = bch::payToScriptHash(crypto::hash160(covenantOf(row, seller)));
        const auto tx = test::listingTransaction(lock, kToken, amounts);
        auto chain = test::chainWithListing(clock_, tx, kAnchor - 3, kTip);
        row.SellTxHash = tx.txid();
        row.InsertDate = test::listingDateAnchoredAt(*chain, kAnchor);
        EXPECT_TRUE(tdb::Open().value()->PublicListing.Merge(row));
        chain_->serveChain(chain);
        return row;
    }
    // The SLPDB stub answers every validity query with reply.
    void slpdb(test::SlpdbStub::Reply reply, std::chrono::milliseconds limit = 5s) {
        stub_.install(slpdbClock_);
        chainmote::SlpdbOptions options;
        options.caFile = stub_.caFile();
        options.clock = slpdbClock_;
        options.connectTimeout = std::min<std::chrono::milliseconds>(limit, 2s);
        options.totalTimeout = limit;
        chainmote::SlpdbService().SetOptions(options);
        stub_.setHandler([reply](const std::string&) { return reply; });
    }
    static test::SlpdbStub::Reply verdict(bool valid) {
        return {200, std::string(R"({"c":[{"slp":{"valid":)") + (valid ? "true" : "false") +
                         R"(,"detail":{"tokenIdHex":")" + kToken + R"("}}}]})"};
    }

    ManualClock clock_;
    std::shared_ptr<ManualClock> slpdbClock_ = std::make_shared<ManualClock>();
    test::SlpdbStub stub_;
    test::ScopedFakeChainFactory chains_;
    std::shared_ptr<FakeChainService> chain_ = std::make_shared<FakeChainService>(700'000, true);
    std::shared_ptr<PlayerWallet> wallet_;
    int32_t tokenRow_ = 0;
    int funded_ = 0;
};

TEST_F(Taking, TakingAtOneHundredThousandPaysTheImageAndSpendsTheCovenantFirst) {
    fund(200'000);
    const auto row = listing(stranger());
    auto order = newTokenSellAcceptFromId(row.ID, std::nullopt);
    ASSERT_TRUE(order) << order.error().message();
    const auto& b = *(*order)->Base.TxBuilder;
    const auto& outs = b.RawTx.outputs;
    ASSERT_EQ(outs.size(), 5u);
    auto send = chainmote::slp::ParseSLP(outs[0].script);
    ASSERT_TRUE(send && send->Send());
    EXPECT_EQ(send->Send()->Amounts, (std::vector<uint64_t>{0, 0, 3}));
    EXPECT_EQ(outs[1], (bch::TxOut{100'000, bch::payToAddress(stranger())}));
    EXPECT_EQ(outs[2],
              (bch::TxOut{1'000, bch::payToAddress(config::GetConfig()->commissionBchAddresses.front())}));
    EXPECT_EQ(outs[3].value, 546);
    EXPECT_TRUE(wallet_->Addresses().IsAddressForWallet(
        bch::extractAddresses(outs[3].script, bch::MainNetParams()).at(0).String()));

    const auto covenant = covenantOf(row, stranger());
    const auto lock = bch::payToScriptHash(crypto::hash160(covenant));
    EXPECT_EQ(b.RawTx.inputs.at(0).prevout.hash, bch::hashFromHex(row.SellTxHash).value());
    EXPECT_EQ(b.RawTx.inputs.at(0).prevout.index, 1u);
    EXPECT_TRUE((*order)->validateListingInput(lock));
    EXPECT_TRUE(bch::verifyInput(b.RawTx, 0, lock, 546));
    EXPECT_EQ(b.TxHashString, b.RawTx.txid());
    // The covenant's 700-byte reservation shows in the fee.
    EXPECT_GE(b.NetworkFee, static_cast<int64_t>(b.SerializeTx().value().size()));
    EXPECT_EQ((*order)->TotalToPay, b.TotalAmountRequired);
    // A covenant for another price does not hold.
    auto other = row;
    other.AskingValue = 100'001;
    EXPECT_FALSE((*order)->validateListingInput(bch::payToScriptHash(crypto::hash160(covenantOf(other, stranger())))));
}

TEST_F(Taking, BadRowsAreRefusedWithTheirTexts) {
    fund(200'000);
    const auto closed = listing(stranger(), 1);
    EXPECT_EQ(newTokenSellAcceptFromId(9999, std::nullopt).error().message(),
              tdb::maps::AsString("newTokenSellAcceptFromId_1", 9999));
    EXPECT_EQ(newTokenSellAcceptFromId(closed.ID, std::nullopt).error().message(),
              tdb::maps::AsString("newTokenSellAcceptFromId_2", closed.ID));
    auto unknown = closed;
    unknown.SlpTokenID = 777;
    EXPECT_EQ(newTokenSellAccept(std::nullopt, unknown).error().message(), "unknown token with dbId:777");
}

TEST_F(Taking, AListingProvenOnTheChainAndVouchedForIsStoredAndSent) {
    fund(200'000);
    slpdb(verdict(true));
    const auto row = onChain(listing(stranger()), stranger());
    auto order = newTokenSellAcceptFromId(row.ID, std::nullopt);
    ASSERT_TRUE(order) << order.error().message();
    const auto before = tdb::Open().value()->Tx.Count().value();
    auto out = (*order)->confirm();
    ASSERT_TRUE(out.status) << out.status.error().message();
    EXPECT_FALSE(out.stayPending);
    EXPECT_EQ(tdb::Open().value()->Tx.Count().value(), before + 1);
    ASSERT_EQ(chain_->sent().size(), 1u);
    EXPECT_EQ(chain_->sent()[0].txid(), (*order)->Base.TxBuilder->TxHashString);
    ASSERT_EQ(stub_.queries().size(), 1u);
    EXPECT_NE(stub_.queries()[0].find(row.SellTxHash), std::string::npos);
}

TEST_F(Taking, AListingNotProvenOrNotVouchedForIsNeitherStoredNorSent) {
    const struct {
        const char* what;
        std::vector<uint64_t> amounts;  // the listing's send
        test::SlpdbStub::Reply reply;
        std::chrono::milliseconds limit;
        bool stall;
        std::string_view error;
        int queries;
    } cases[] = {
        {"two tokens on the chain", {2}, verdict(true), 5s, false, kListingUnverified, 0},
        {"the tokens given to output 2", {0, 3}, verdict(true), 5s, false, kListingUnverified, 0},
        {"SLPDB calls them invalid", {3}, verdict(false), 5s, false, kListingUnverified, 1},
        {"SLPDB is down", {3}, {500, "down"}, 5s, false, kListingTokensUnchecked, 1},
        {"SLPDB times out", {3}, verdict(true), 300ms, true, kListingTokensUnchecked, 1},
    };
    fund(200'000);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        forgetListingProofs();
        slpdb(k.reply, k.limit);
        if (k.stall) stub_.stall();
        const auto row = onChain(listing(stranger()), stranger(), k.amounts);
        auto order = newTokenSellAcceptFromId(row.ID, std::nullopt);
        ASSERT_TRUE(order) << order.error().message();
        const auto before = tdb::Open().value()->Tx.Count().value();
        const int asked = stub_.requestCount();
        auto out = (*order)->confirm();
        if (k.stall) stub_.release();
        ASSERT_FALSE(out.status);
        EXPECT_EQ(out.status.error().message(), k.error);
        EXPECT_TRUE(out.stayPending);
        EXPECT_EQ(tdb::Open().value()->Tx.Count().value(), before);
        EXPECT_TRUE(chain_->sent().empty());
        EXPECT_EQ(stub_.requestCount() - asked, k.queries);
    }
}

TEST_F(Taking, WithoutAnSlpdbEndpointARealTokenCannotBeTaken) {
    fund(200'000);
    const auto row = onChain(listing(stranger()), stranger());
    auto order = newTokenSellAcceptFromId(row.ID, std::nullopt);
    ASSERT_TRUE(order) << order.error().message();
    auto out = (*order)->confirm();
    EXPECT_EQ(out.status.error().message(), kListingTokensUnchecked);
    EXPECT_TRUE(out.stayPending);
    EXPECT_TRUE(chain_->sent().empty());
}

TEST_F(Taking, WithdrawalReturnsTheTokensThroughTheOwnerBranch) {
    fund(10'000);
    const auto row = listing(own(0));
    auto record = cancelSellByListingID(row.ID, std::nullopt);
    ASSERT_TRUE(record) << record.error().message();
    const auto& b = *(*record)->Base.TxBuilder;
    EXPECT_EQ((*record)->Base.TxType, "TOKEN SELL CANCEL");
    const auto& outs = b.RawTx.outputs;
    ASSERT_EQ(outs.size(), 4u);
    auto send = chainmote::slp::ParseSLP(outs[0].script);
    ASSERT_TRUE(send && send->Send());
    EXPECT_EQ(send->Send()->Amounts, (std::vector<uint64_t>{3}));
    EXPECT_EQ(outs[1].value, 546);
    EXPECT_EQ(outs[2], (bch::TxOut{546, bch::payToAddress(config::GetConfig()->shopBchAddresses.front())}));
    const auto lock = bch::payToScriptHash(crypto::hash160(covenantOf(row, own(0))));
    EXPECT_TRUE(bch::verifyInput(b.RawTx, 0, lock, 546));
    // The covenant's 546 count towards the change.
    int64_t out = 0;
    for (const auto& o : outs) out += o.value;
    EXPECT_EQ(10'000 + 546 - out, b.NetworkFee);

    EXPECT_EQ(cancelSellByListingID(9999, std::nullopt).error().message(), "there is not listing with id:9999");
    const auto foreign = listing(stranger());
    EXPECT_EQ(cancelSellByListingID(foreign.ID, std::nullopt).error().message(),
              "cannot cancel listing with id:" + std::to_string(foreign.ID) +
                  " as it does not belong to the current wallet");
    const auto closed = listing(own(0), 1);
    EXPECT_EQ(cancelSellByListingID(closed.ID, std::nullopt).error().message(),
              tdb::maps::AsString("cancelSell_1", closed.ID));
}

}  // namespace
}  // namespace tlk::market
