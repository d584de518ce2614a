// The market's transaction records as JSON, and the market blocker over the
// player setting and the chain height.
#include "market/market_blocker.h"
#include "market/market_records.h"

#include "chainmote/transaction_builder.h"
#include "chainmote/wallet_addresses.h"
#include "support/fake_game_world.h"
#include "support/golden.h"
#include "support/market_fixture.h"
#include "tdb/maps/player_configuration_map.h"

#include <gtest/gtest.h>

namespace tlk::market {
namespace {
namespace market_records_test {

// A signed withdrawal in a builder, as a cancel or listing holds it.
std::shared_ptr<chainmote::WalletTransactionBuilder> builderOf(const test::Spend& spend,
                                                               const chainmote::WalletAddresses& addresses) {
    // The builder is given a pointer to the addresses, so the caller has to keep them alive for as
    // long as the record is in use.
    auto b = chainmote::NewTransactionBuilder({{}, &bch::MainNetParams(), &addresses});
    b->RawTx = spend.tx;
    b->TxHashString = spend.tx.txid();
    // A transaction's inputs do not carry the value or script of what they spend, so both are
    // copied from the spend's source outputs, the script as hex.
    for (const auto& o : spend.sourceOutputs) {
        chainmote::FinancingUxto f;
        f.DbUxto.Value = o.value;
        f.DbUxto.PubScript = crypto::toHex(o.script);
        b->FinancingUxtos.push_back(f);
    }
    // Fixed figures keep the golden file stable; the fee agrees with 500 bytes at 1 per byte. Only
    // the actual size is measured from the transaction.
    b->TotalAmountRequired = 10'046;
    b->NetworkFee = 500;
    b->EstimatedTxSize = 500;
    b->MinerFeePerByte = 1;
    b->ActualTxSize = static_cast<int64_t>(spend.tx.serializedSize());
    b->TokenId = test::marketVectors()["fixture"]["tokenId"];
    b->IsTokenCancel = true;
    // The cash-back is output 2, given both as raw script and as hex, so the spend must have at
    // least three outputs.
    b->CashBack = chainmote::CashBackTxOut{9'500, 2, spend.tx.outputs[2].script,
                                           crypto::toHex(spend.tx.outputs[2].script), 0, 0, true};
    return b;
}

chainmote::BaseTransaction base(std::shared_ptr<chainmote::WalletTransactionBuilder> builder, int64_t created,
                                std::string type) {
    chainmote::BaseTransaction b;
    b.TxBuilder = std::move(builder);
    b.CreateDate = created;
    b.TxType = std::move(type);
    return b;
}

TEST(MarketRecords, JsonGoldens) {
    test::MarketFixture f;
    chainmote::WalletAddresses addresses;
    TokenSaleTransaction sale;
    sale.Base = base(builderOf(f.withdrawListing(f.seller).value(), addresses), 1'700'000'000, "TOKEN SELL");
    sale.AssetCode = "fish-tuna";
    EXPECT_EQ(sale.ToJson(), test::golden("backend/tests/market/vectors/token_sale_transaction.json", sale.ToJson()));
    // An ordered_json keeps the keys as written. A plain json object would sort them and put
    // "AssetCode" before "base", which would hide a wrong order.
    const auto json = nlohmann::ordered_json::parse(sale.ToJson());
    EXPECT_EQ(json.begin().key(), "base");
    EXPECT_EQ(std::next(json.begin()).key(), "AssetCode");
    EXPECT_FALSE(json["base"]["builder"]["rawTx"].is_null());  // refreshed on the way

    // A builder that cannot render its transaction leaves "rawTx" empty; the
    // record is written all the same.
    TokenBuyCancelTransaction cancel;
    // Unlike builderOf, this sets nothing but the raw transaction: there are no financing outputs
    // to go with its inputs.
    cancel.Base = base(chainmote::NewTransactionBuilder({{}, &bch::MainNetParams(), &addresses}), 1'700'000'100,
                       "TOKEN SELL CANCEL");
    cancel.Base.TxBuilder->RawTx = f.withdrawListing(f.seller).value().tx;
    EXPECT_EQ(cancel.ToJson(),
              test::golden("backend/tests/market/vectors/token_buy_cancel_transaction.json", cancel.ToJson()));
    // The base is handed out with the same builder, not a copy of it, so pointer equality is what
    // is checked.
    EXPECT_EQ(cancel.GetBaseTransaction().TxBuilder, cancel.Base.TxBuilder);
    EXPECT_EQ(toJson(cancel), cancel.ToJson());
}

class Blocker : public ::testing::Test {
protected:
    void setting(const std::string& value) {
        tdb::maps::PlayerConfigurationMap().SetConfiguration(kMarketBlockSetting, value);
    }
    void at(int32_t height) { world.wallet().chain()->setHeight(height); }
    test::FakeGameWorld world;
};

constexpr const char* kBlocked = "this action is blocked, cheat detected with db backup/restore";

// The flag is the number 1 or 0, and an error must be there exactly when it is 1. The trace names
// the setting or height in a failure's output.
void expectBlocked(bool blocked, const std::string& trace) {
    SCOPED_TRACE(trace);
    const auto r = isMarketActionBlocked();
    EXPECT_EQ(r.blocked, blocked ? 1 : 0);
    EXPECT_EQ(r.error.has_value(), blocked);
    // Guarded so that a missing error is reported by the check above and not dereferenced here.
    if (r.error) {
        EXPECT_EQ(r.error->message(), kBlocked);
    }
}

TEST_F(Blocker, FreeWithoutANumericSetting) {
    // Neither value reads as a number, so there is no flagged height to count from, and even
    // height 0 is free.
    for (const char* value : {"", "abc"}) {
        setting(value);
        for (int32_t h : {0, 1000, 2'000'000}) {
            at(h);
            expectBlocked(false, std::string("'") + value + "' at " + std::to_string(h));
        }
    }
    expectBlocked(false, "absent");
}

TEST_F(Blocker, HundredBlocksFromTheFlaggedHeight) {
    setting("1000");
    // The block ends at 1000 + 100: 1099 is the last blocked height and 1100 the first free one.
    // Heights below the flagged one are blocked too, so a chain that is still behind does not free
    // the market.
    for (auto [h, blocked] : {std::pair{0, true}, {999, true}, {1000, true}, {1099, true}, {1100, false}}) {
        at(h);
        expectBlocked(blocked, std::to_string(h));
    }
    // The height is still 1100, which was free a moment ago, so this block comes from the error
    // alone: a tip that cannot be read counts as blocked.
    world.wallet().chain()->setBestBlockError("no tip");
    expectBlocked(true, "unreadable best block");
}

TEST_F(Blocker, ATamperedHugeSettingDoesNotWrapIntoAFreeMarket) {
    // This is the largest int64_t. Adding the hundred blocks to it would overflow, and a sum
    // wrapped to a negative number would lie below every height and free the market. The last
    // height tried is the largest int32_t.
    setting("9223372036854775807");
    for (int32_t h : {0, 1100, 2'147'483'647}) {
        at(h);
        expectBlocked(true, std::to_string(h));
    }
}

}  // namespace market_records_test
}  // namespace
}  // namespace tlk::market
