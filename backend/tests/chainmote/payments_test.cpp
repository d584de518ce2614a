// Payments from the real wallet: the dust limit, transfers of everything,
// token transfers, shop payments, the commission rule, the pending-transfer
// service and the JSON of a payment record.
#include "chainmote/payments.h"

#include "chainmote/player_wallet.h"
#include "config/config.h"
#include "platform/bch/script.h"
#include "support/wallet_fixture.h"
#include "tdb/store.h"

#include <gtest/gtest.h>

#include <thread>

namespace tlk::chainmote {
namespace {
namespace payments_test {

const char* kTokenId = "4de69e374a8ed21cbddd47f2338cc0f479dc58daa2bbe11cd604ca488eca0ddf";
// Compared for equality in two tests, so a changed wording in the payment code has to be changed
// here as well.
constexpr const char* kDust = "The amount to send is below dust amount, cannot continue.";

// Builds the locking script from the decoded address, so tests can compare outputs byte for byte
// without writing scripts by hand. Decoding uses the main network's parameters.
bch::Bytes scriptOf(const std::string& address) {
    return bch::payToAddress(bch::DecodeAddress(address, bch::MainNetParams()).value());
}

// Counts the rows of the whole table, whatever wallet they belong to, so callers compare it with a
// count taken earlier instead of expecting a fixed number.
int64_t txRows() { return tdb::WithUnit([](tdb::AppDatabase& db) { return db.Tx.Count(); }).value(); }

class Payments : public ::testing::Test {
protected:
    // Runs before the member w_ is destroyed, so a transfer left over from a test is confirmed
    // while that test's wallet and chain still exist. With nothing pending Confirm returns an
    // error, which is expected here and therefore dropped.
    void TearDown() override {
        (void)Service().Confirm();  // nothing stays pending for the next test
    }
    PlayerWallet& wallet() { return w_.wallet(); }
    static std::string to() { return test::WalletFixture::address(5); }

    test::WalletFixture w_;
};

// Tests both sides of the limit: 545 is the last amount refused and 546 the first one accepted.
TEST_F(Payments, DustIsRefusedFromFiveHundredFortyFive) {
    w_.addUxto(10'000);
    auto refused = NewCoinTransferTransaction(wallet(), to(), 545);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), kDust);
    auto built = NewCoinTransferTransaction(wallet(), to(), 546);
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_EQ(built->PaymentAmount, 546);
    // The payment is the first output of a coin transfer; any change comes behind it.
    EXPECT_EQ(built->Base.TxBuilder->RawTx.outputs.front().value, 546);
    EXPECT_EQ(built->Base.TxType, "SEND");
    // AddressStr holds the decoded address written out again, not the text that was passed in, so
    // the expected value takes the same way.
    EXPECT_EQ(built->AddressStr, bch::DecodeAddress(to(), bch::MainNetParams())->String());
}

TEST_F(Payments, BadAddressIsRefusedWithItsOrigin) {
    w_.addUxto(10'000);
    auto refused = NewCoinTransferTransaction(wallet(), "qqnot-an-address", 1'000);
    ASSERT_FALSE(refused);
    // Looks for the offered text alone, so the rest of the message may change, but the user must
    // be able to see which address was refused.
    EXPECT_NE(refused.error().message().find("qqnot-an-address"), std::string::npos);
}

// 3,000 + 4,000 spendable, and 5,000 in an unconfirmed stranger's output
// that the builder leaves out (the balance counts it).
TEST_F(Payments, EverythingNeverSendsMoreThanAskedAndLeavesNoChange) {
    w_.addUxto(3'000, 1);
    w_.addUxto(4'000, 2);
    const int32_t stranger = w_.addTx(0, true);
    // The callback changes the row before it is stored; pointing TxInID at the stranger's
    // transaction is what keeps the builder from spending this output.
    w_.addUxto(5'000, 3, [&](tdb::models::DbUxto& u) { u.TxInID = stranger; });
    w_.clock().advance(std::chrono::seconds(10));
    // 3,000 + 4,000 + 5,000: the balance is higher than the 7,000 the builder can use, so a
    // request of 12,000 matches the balance and still has to be cut.
    ASSERT_EQ(wallet().GetBalance(), 12'000);
    const int64_t spendable = 7'000;

    // The first two requests, 6,453 and 6,454, leave 547 and 546 of the 7,000 and so lie on either
    // side of the switch to sending everything. The last two ask for more than the builder can
    // spend.
    const int64_t requests[] = {spendable - 547, spendable - 546, spendable - 500, spendable, 12'000, 1'000'000};
    for (const int64_t request : requests) {
        SCOPED_TRACE(request);
        auto tx = NewCoinTransferTransaction(wallet(), to(), request);
        ASSERT_TRUE(tx) << tx.error().message();
        const auto& b = *tx->Base.TxBuilder;
        EXPECT_LE(tx->PaymentAmount, request);
        EXPECT_EQ(b.RawTx.outputs.size(), 1u) << "no change output";
        EXPECT_EQ(b.RawTx.outputs[0].value, tx->PaymentAmount);
        // A third input here would mean that the stranger's 5,000 had been spent.
        EXPECT_EQ(b.FinancingUxtos.size(), 2u);
        // 6,453 leaves 547, more than dust, and is paid in full. From 6,454 on, the payment is
        // what remains of 7,000 after the fee and kSendAllReserve, and min keeps it from exceeding
        // the request when that remainder is larger.
        if (request < spendable - 546) EXPECT_EQ(tx->PaymentAmount, request);
        else EXPECT_EQ(tx->PaymentAmount, std::min(request, spendable - b.NetworkFee - kSendAllReserve));
    }
}

TEST_F(Payments, EverythingBelowDustAfterTheFeeIsRefused) {
    w_.addUxto(800);
    // Asking for the whole 800 takes the path that sends everything. The payment would have to
    // stay at 546 or more, which leaves 254 for fee and reserve, and that is not enough.
    auto tx = NewCoinTransferTransaction(wallet(), to(), 800);
    ASSERT_FALSE(tx);
    EXPECT_EQ(tx.error().message(), kDust);
}

// Nothing the builder may spend yet (the only coins are a stranger's
// unconfirmed payment), or no more than dust: the payment is refused for
// want of funds, whatever the amount.
TEST_F(Payments, WithoutSpendableCoinsThePaymentSaysFundsAreMissing) {
    const int32_t stranger = w_.addTx(0, true);
    w_.addUxto(50'000, 1, [&](tdb::models::DbUxto& u) { u.TxInID = stranger; });
    // The rounds share one database: the first has just the stranger's 50,000, the second adds a
    // coin of 546 next to it, which is available but too small to pay with.
    for (const int64_t spendable : {0, 546}) {
        SCOPED_TRACE(spendable);
        if (spendable > 0) w_.addUxto(spendable, 2);
        // Both amounts are below the stranger's 50,000, so a check against the balance would let
        // them through; the refusal has to come from the spendable sum.
        for (const int64_t request : {int64_t{1'000}, int64_t{40'000}}) {
            auto tx = NewCoinTransferTransaction(wallet(), to(), request);
            ASSERT_FALSE(tx);
            EXPECT_TRUE(tx.error().message().starts_with("There is not enough satoshi to finance transaction."))
                << tx.error().message();
            // The coins beside each satoshi figure say the same amount.
            const std::string available = spendable > 0 ? "Available 546 (0.00000546 BCH)" : "Available 0 (0.00000000 BCH)";
            EXPECT_NE(tx.error().message().find(available), std::string::npos) << tx.error().message();
            // The required figure depends on the fee, so it is read out of the message. Nine is
            // the length of the searched word with its space, and stoll stops at the first
            // character that is no digit.
            const std::size_t required = tx.error().message().find("Required ");
            ASSERT_NE(required, std::string::npos);
            const long long sats = std::stoll(tx.error().message().substr(required + 9));
            char coins[32];
            // Padding to eight digits turns satoshis into decimals of a coin: 1234 becomes
            // 0.00001234. The fixed leading zero holds for figures below 100,000,000.
            std::snprintf(coins, sizeof coins, " (0.%08lld BCH)", sats);
            EXPECT_NE(tx.error().message().find(std::to_string(sats) + coins), std::string::npos)
                << tx.error().message();
        }
    }
}

TEST_F(Payments, TokenTransferCarriesTheSendMessageAndBothChanges) {
    const int32_t token = w_.addToken(kTokenId, "TLK");
    // Of these 25 tokens 10 are sent, so 15 have to come back in the token change.
    w_.addTokenUxto(token, 25);
    w_.addUxto(10'000, 2);
    auto tx = NewTokenTransferTransaction(wallet(), kTokenId, to(), 10);
    ASSERT_TRUE(tx) << tx.error().message();
    EXPECT_EQ(tx->Base.TxType, "TOKEN SEND");
    EXPECT_EQ(tx->Quantity, 10);
    const auto& b = *tx->Base.TxBuilder;
    // Fatal on purpose, because the next line dereferences the optional.
    ASSERT_TRUE(b.SlpCashBack);
    EXPECT_EQ(b.SlpCashBack->TokenQuantity, 15);
    EXPECT_TRUE(b.CashBack);
    // The recipient is output 1, since output 0 is taken by the token message. Its 546 satoshi are
    // the smallest payment the dust rule accepts; the tokens are counted in the message and not in
    // this value.
    EXPECT_EQ(b.RawTx.outputs[1].script, scriptOf(to()));
    EXPECT_EQ(b.RawTx.outputs[1].value, 546);

    // No token row has this id, so the request fails whatever coins the wallet has.
    auto unknown = NewTokenTransferTransaction(wallet(), std::string(64, 'e'), to(), 1);
    EXPECT_FALSE(unknown);
}

TEST_F(Payments, ShopPaymentPutsTheDataScriptFirst) {
    w_.addUxto(50'000);
    // The commission address is asked for again further down and compared, so the test relies on
    // repeated calls giving the same address.
    const auto shop = scriptOf(config::GetRandomCommissionAddress().CashAddr());
    // A well-formed data script: 0x6a is OP_RETURN, 0x04 pushes the four letters, and 0x01 pushes
    // the single byte 0x07.
    const std::vector<uint8_t> record = {0x6a, 0x04, 'T', 'L', 'K', 'S', 0x01, 0x07};

    auto with = wallet().NewShopTransaction(10'000, record);
    ASSERT_TRUE(with) << with.error().message();
    const auto& a = with->Base.TxBuilder->RawTx.outputs;
    ASSERT_GE(a.size(), 2u);
    // The data output carries no coins and moves the payment from index 0 to index 1.
    EXPECT_EQ(a[0].value, 0);
    EXPECT_EQ(a[0].script, record);
    EXPECT_EQ(a[1].value, 10'000);
    EXPECT_EQ(a[1].script, shop);
    EXPECT_EQ(with->Base.TxType, "BUY FROM SHOP");
    EXPECT_EQ(with->ShopAddressStr, config::GetRandomCommissionAddress().String());

    // Without a data script no empty output is left in its place: the payment itself is output 0.
    auto without = wallet().NewShopTransaction(10'000, std::nullopt);
    ASSERT_TRUE(without) << without.error().message();
    const auto& b = without->Base.TxBuilder->RawTx.outputs;
    EXPECT_EQ(b[0].value, 10'000);
    EXPECT_EQ(b[0].script, shop);
}

TEST(Commission, PercentRoundedHalfAwayWithAMinimum) {
    // This test has no fixture, so it loads the configuration that supplies the commission address
    // itself.
    config::LoadConfigFromAssets();
    struct Case {
        int64_t minimum;
        double percent;
        int64_t amount, commission;
    };
    // 1% of 54,650 is 546.5 and rounds up to 547, while 54,649 gives 546.49 and rounds down to
    // 546. 1% of 30,000 is 300 and is raised to the minimum, as are the results of a zero or
    // negative percentage. With a minimum of 0, 2.5% of 1,000 stays 25.
    const Case cases[] = {
        {546, 1.0, 100'000, 1'000}, {546, 1.0, 30'000, 546}, {546, 1.0, 54'650, 547},
        {546, 1.0, 54'649, 546},    {546, 0.0, 10'000'000, 546}, {546, -2.0, 10'000'000, 546},
        {0, 2.5, 1'000, 25},
    };
    for (const auto& c : cases) {
        const auto m = NewCommissionModel(c.minimum, c.percent);
        EXPECT_EQ(m.GetCommissionAmount(c.amount), c.commission) << c.amount << " at " << c.percent;
        EXPECT_EQ(m.CommissionAddrStr, config::GetRandomCommissionAddress().String());
    }
}

TEST_F(Payments, CoinPaymentJsonNestsTheBuilderUnderBase) {
    w_.addUxto(10'000);
    auto tx = NewCoinTransferTransaction(wallet(), to(), 1'000);
    ASSERT_TRUE(tx);
    tx->Base.TxBuilder->RawTxJson = nullptr;  // refreshed when written
    const std::string text = tx->ToJson();
    // rfind with position 0 tests for a prefix. It pins what parsing would lose: the four-space
    // indentation and the payment's own fields ahead of the nested base.
    EXPECT_EQ(text.rfind("{\n    \"paymentAmount\": 1000,\n    \"address\": ", 0), 0u) << text;
    // ordered_json keeps the keys in the order of the text; the plain json type sorts them, and
    // the key lists below would not match.
    const auto j = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys, baseKeys, builderKeys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    for (const auto& [k, v] : j["base"].items()) baseKeys.push_back(k);
    for (const auto& [k, v] : j["base"]["builder"].items()) builderKeys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"paymentAmount", "address", "base"}));
    EXPECT_EQ(baseKeys, (std::vector<std::string>{"builder", "created", "txType", "batchID"}));
    EXPECT_EQ(builderKeys, (std::vector<std::string>{"rawTx", "totalAmountRequired", "networkFee", "estimatedTxSize",
                                                     "minerFeePerByte", "actualTxSize", "cashBack", "slpCashBack",
                                                     "txHash", "tokenId", "isTokenCancel", "tokenDbId"}));
    const auto& builder = j["base"]["builder"];
    EXPECT_EQ(builder["rawTx"]["hash"], tx->Base.TxBuilder->TxHashString);
    EXPECT_EQ(builder["txHash"], tx->Base.TxBuilder->TxHashString);
    // A coin payment has no token change, yet the key is written with null, so readers find the
    // same keys in either kind of payment.
    EXPECT_EQ(builder["slpCashBack"], nullptr);
    EXPECT_EQ(builder["cashBack"]["pubScript"], tx->Base.TxBuilder->CashBack->PubScriptHex);
    EXPECT_EQ(j["base"]["created"], w_.clock().unixSeconds());
    EXPECT_EQ(j["base"]["txType"], "SEND");
}

TEST_F(Payments, LaterPreparationIsTheOneConfirmed) {
    const int32_t token = w_.addToken(kTokenId, "TLK");
    w_.addTokenUxto(token, 25);
    w_.addUxto(10'000, 2);
    w_.addUxto(20'000, 3);
    // The service has one slot for a pending transfer. This coin payment fills it and the token
    // transfer prepared next takes its place, so the coin payment is not sent.
    ASSERT_TRUE(Service().CoinTransferToAddress(to(), 1'000));
    auto tokenTx = Service().TokenTransferToAddress(to(), kTokenId, 3);
    ASSERT_TRUE(tokenTx) << tokenTx.error().message();
    ASSERT_TRUE(Service().Confirm());
    const auto sent = w_.chain().sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].txid(), tokenTx->Base.TxBuilder->RawTx.txid());
    // A successful Confirm empties the slot, so a second one finds nothing and the count of sent
    // transactions stays at 1.
    auto again = Service().Confirm();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "nothing to confirm!");
    EXPECT_EQ(w_.chain().sent().size(), 1u);
}

TEST_F(Payments, FailedPreparationLeavesThePendingTransfer) {
    w_.addUxto(10'000);
    ASSERT_TRUE(Service().CoinTransferToAddress(to(), 1'000));
    // 545 is below the dust limit, so no transaction is built, and the slot still holds the
    // payment of 1,000.
    ASSERT_FALSE(Service().CoinTransferToAddress(to(), 545));
    EXPECT_TRUE(Service().HasPending());
}

TEST_F(Payments, ConfirmWithNothingPendingReleasesTheExtractor) {
    auto s = Service().Confirm();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "nothing to confirm!");
    // The early return for an empty slot must not leave a hold behind, or the extractor would stay
    // paused after a mere user error.
    EXPECT_FALSE(wallet().IsTxExtractorPaused());
}

TEST_F(Payments, ExtractorIsHeldWhileTheTransferIsSent) {
    w_.addUxto(10'000);
    ASSERT_TRUE(Service().CoinTransferToAddress(to(), 1'000));
    w_.chain().holdSends();
    Status confirmed;
    // Confirm blocks inside the held send, so it runs on its own thread. That thread writes
    // confirmed, and the test reads it after join, when the write is done.
    std::jthread confirm([&] { confirmed = Service().Confirm(); });
    ASSERT_TRUE(test::waitFor([&] { return w_.chain().heldSends() == 1; }));
    EXPECT_TRUE(wallet().IsTxExtractorPaused());
    w_.chain().releaseSends();
    confirm.join();
    EXPECT_TRUE(confirmed) << confirmed.error().message();
    EXPECT_FALSE(wallet().IsTxExtractorPaused());
    EXPECT_FALSE(Service().HasPending());
}

// A definite reject (every asking peer refused it, none held it) leaves
// nothing stored and nothing pending, and the player is told; a send that
// may have reached a peer keeps its rows and counts as sent, also when no
// peer asked for it or none reports it in its pool.
TEST_F(Payments, ConfirmOutcomesFollowTheSend) {
    // Three coins for three payments: the two that count as sent keep their inputs spent, so later
    // payments need others.
    w_.addUxto(10'000);
    w_.addUxto(20'000);
    w_.addUxto(30'000);
    const int64_t before = txRows();
    test::FakeChainService::SendScript refused;
    bch::MsgReject reject;
    reject.command = "tx";
    reject.code = bch::RejectCode::InsufficientFee;
    reject.reason = "min relay fee not met";
    refused.rejections = {reject};
    refused.mempoolCount = 0;
    test::FakeChainService::SendScript nobody;
    nobody.peersAsked = 0;
    nobody.mempoolCount = 0;
    test::FakeChainService::SendScript unconfirmed;
    unconfirmed.mempoolCount = 0;
    // Each send takes the next script: the first payment is refused, the second meets no peer that
    // asks, and the third is asked for but not reported back.
    w_.chain().scriptSends({refused, nobody, unconfirmed});

    ASSERT_TRUE(Service().CoinTransferToAddress(to(), 1'000));
    auto s = Service().Confirm();
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message().find("min relay fee not met"), std::string::npos) << s.error().message();
    EXPECT_FALSE(Service().HasPending());
    EXPECT_EQ(txRows(), before);

    // These rounds use the second and third script. Each adds one transaction row to the count,
    // giving before + 1 and then before + 2.
    for (int sent = 1; sent <= 2; ++sent) {
        ASSERT_TRUE(Service().CoinTransferToAddress(to(), 1'000));
        s = Service().Confirm();
        EXPECT_TRUE(s) << s.error().message();
        EXPECT_FALSE(Service().HasPending());
        EXPECT_EQ(txRows(), before + sent);
    }
    // The chain service goes on holding the two uncertain sends; the refused one is not among
    // them.
    EXPECT_EQ(w_.chain().kept().size(), 2u);
    EXPECT_FALSE(wallet().IsTxExtractorPaused());
}

TEST_F(Payments, ServiceWithoutAWallet) {
    // The service looks up the current wallet when it is called, so clearing it here is enough to
    // reach the error for a node that runs without one.
    setCurrentWallet(nullptr);
    auto tx = Service().CoinTransferToAddress(to(), 1'000);
    ASSERT_FALSE(tx);
    EXPECT_EQ(tx.error().message(), "player wallet not initialized, check if you are running regular node");
}

}  // namespace payments_test
}  // namespace
}  // namespace tlk::chainmote
