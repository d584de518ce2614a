// Confirmation and token crediting in the chain-record extractor: what the
// memory pool's report of a transaction may do before its block, and which
// token quantities are credited (own inputs, own built transactions, the
// SLPDB service's verdict), processed one report at a time and over the
// started wallet with a scripted chain.
#include "tx_extractor_fixture.h"

#include "chainmote/transaction_builder.h"
#include "chainmote/slp_crediting.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace tlk::chainmote {
namespace {
namespace tx_confirmation_test {

using namespace testing_support;
using namespace std::chrono_literals;
using tdb::models::DbPublicBidding;
using tdb::models::DbPublicListing;

// Six zeros and 58 sevens make the 64 hex digits of a token id, the length that idBytes and
// slpSend turn into 32 bytes.
const std::string kDummy = "000000" + std::string(58, '7');

// The baton is the index of the output that is to carry the minting right, while the quantity goes
// to output 1. With baton 2 and quantity 50, as used below, output 1 gets 50 tokens and output 2
// the baton. The quantity is written as eight big-endian bytes, so 50 ends in 0x32.
Bytes slpMint(const std::string& token, uint8_t baton, uint64_t qty) {
    return slpScript({{'S', 'L', 'P', 0}, {0x01}, textBytes("MINT"), idBytes(token), {baton}, be(qty, 8)});
}

// Reports one transaction in the three ways that matter here: before its block (unconfirmed), in
// its block (process) and once more to a new extractor (reportedAgain). The wallet is not started,
// so each call runs on the test's thread and its effects can be checked as soon as it returns.
class ConfirmationTest : public TxExtractorTest {
protected:
    // What coin selection may spend of the wallet.
    int64_t freeCoins() { return NewTransactionBuilder(wallet_->BuilderContext())->LoadFreeCoinTotal().value(); }
    // Height -1 together with no header stands for "not in a block". The nullopt has to be passed
    // explicitly, because process would otherwise fill in a header dated now.
    std::optional<TxExtractorContainer> unconfirmed(const bch::Transaction& tx) {
        return process(tx, -1, std::nullopt);
    }
    // As after a restart: a fresh extractor sees the block report again.
    std::optional<TxExtractorContainer> reportedAgain(const bch::Transaction& tx) {
        // The new object starts without anything ex_ keeps in its own members. A repeat can
        // therefore be recognised only by what the wallet and the database hold.
        TxExtractor again(*wallet_, timers_);
        return again.extractTxMetaData(header(), tx, kHeight);
    }
    // The SLPDB fails; after the pause it answers as set again.
    void slpdbDown() {
        // A status 500 is a failed request. It differs from slpdbSays(std::nullopt), which answers
        // properly with status 200 but has no entry for the transaction.
        slpdb().setHandler([](const std::string&) { return test::SlpdbStub::Reply{500, "down"}; });
    }
    // The clock is a manual one that the SLPDB stub is also installed with, so six minutes pass
    // without waiting. Headers built afterwards carry the later time too, since header() reads the
    // same clock.
    void afterThePause() { clock_->advance(6min); }

    // The hash is dereferenced without a check, so txId must be 64 hex digits, like the repeated
    // characters the tests use.
    bch::OutPoint covenantOf(const std::string& txId, uint32_t idx) {
        bch::OutPoint op;
        op.hash = *bch::hashFromHex(txId);
        op.index = idx;
        return op;
    }
    // Stores an open bid of the player for 2 tokens at 800. The insert fills in bid.ID, which
    // callers hand to bidClosed. The announcing hash is the same on each call, so a test that
    // needs a second covenant must change it, as the fill without token inputs does.
    DbPublicBidding ownBid(const std::string& token = kToken) {
        DbPublicBidding bid;
        bid.Type = "TOKEN-BUY";
        bid.BiddingValue = 800;
        bid.Quantity = 2;
        bid.BiddingTxHash = std::string(64, '4');
        bid.BiddingTxSequence = 1;
        bid.SlpTokenID = tokenRowOf(token);
        // The player's own address makes this the wallet's bid; a fill of it is then a receipt for
        // this wallet and not merely news about the market.
        bid.BiddingAddress = ownAddress();
        bid.WalletID = wallet_->DbWallet().ID;
        bid.Location = "SAT-LAKE";
        EXPECT_TRUE(tdb::Open().value()->PublicBidding.Insert(bid));
        return bid;
    }
    // Reads the row from the database on each call, so it shows what the extractor wrote and not
    // the copy the test inserted. The row must exist.
    static int32_t bidClosed(int32_t id) {
        return tdb::Open().value()->PublicBidding.Where("ID", "=", id).First().value().IsClosed;
    }
    // A stranger fills the player's bid: 2 tokens to the player at output 1.
    bch::Transaction fill(const DbPublicBidding& bid, const std::string& token = kToken) {
        // The message in output 0 gives its single amount, 2, to output 1, which is the player's.
        // The 800 to the stranger is the bid's value. Because an input is given, txOf adds none of
        // its own, and the covenant output stays the only one.
        return txOf({data(slpSend(token, {2})), own(546), toStranger(800), toStranger(546)},
                    {covenantOf(bid.BiddingTxHash, 1)});
    }
};

// --- payments ---------------------------------------------------------------------

TEST_F(ConfirmationTest, AMemoryPoolPaymentWaitsForItsBlockToCountAndBeSpent) {
    // A single own output and no token message, so the whole 12,000 should become spendable, and
    // only once the block is seen.
    const auto tx = txOf({own(12'000)});
    ASSERT_TRUE(unconfirmed(tx));
    ASSERT_EQ(txRows(tx.txid()).size(), 1u);
    EXPECT_EQ(txRows(tx.txid())[0].Status, 0);
    EXPECT_EQ(uxtoRows(tx.txid()).size(), 1u);
    EXPECT_TRUE(drain(wallet_->EventQueues().EventConfirmedPayment).empty());
    // The notice belongs to the first sight of the payment. After the block's report the same
    // question gives false, although that report is the one that brings the payment event.
    EXPECT_TRUE(snacks::Service().GetSnacks());
    // The UXTO row already exists at this point, yet coin selection finds 0, because the TX row it
    // belongs to still has Status 0.
    EXPECT_EQ(freeCoins(), 0);

    ASSERT_TRUE(process(tx));
    ASSERT_EQ(txRows(tx.txid()).size(), 1u);
    EXPECT_EQ(txRows(tx.txid())[0].Status, 1);
    // The block's report raises the Status of the stored TX row and leaves the output's row alone;
    // a second UXTO row would count the 12,000 twice.
    EXPECT_EQ(uxtoRows(tx.txid()).size(), 1u);
    EXPECT_EQ(drain(wallet_->EventQueues().EventConfirmedPayment).size(), 1u);
    EXPECT_FALSE(snacks::Service().GetSnacks());
    EXPECT_EQ(freeCoins(), 12'000);

    // Reported again after a restart: nothing more.
    ASSERT_TRUE(reportedAgain(tx));
    EXPECT_TRUE(drain(wallet_->EventQueues().EventConfirmedPayment).empty());
    EXPECT_EQ(uxtoRows(tx.txid()).size(), 1u);
}

// Whether an input is marked spent depends on the wallet having a stored output at that outpoint.
// The mark does not wait for a block, unlike the credit of an output.
TEST_F(ConfirmationTest, AMemoryPoolReportMarksOnlyOwnOutputsSpent) {
    const auto from = outpoint(0x74, 0);
    storeOwnOutput(from, 5'000);
    const auto foreign = outpoint(0x75, 0);
    // Both outpoints are spent by the same transaction, so the different results below can come
    // only from the stored row of the first one.
    ASSERT_TRUE(unconfirmed(txOf({own(4'000)}, {from, foreign})));
    EXPECT_TRUE(wallet_->isTxAlreadySpent(bch::hashToHex(from.hash), 0));
    EXPECT_FALSE(wallet_->isTxAlreadySpent(bch::hashToHex(foreign.hash), 0));
}

// --- records that count only from blocks ------------------------------------------

TEST_F(ConfirmationTest, RecordsOthersCouldMakeUpWaitForTheBlock) {
    // The operator's lottery payout.
    const bch::TxOut shop{547, bch::payToAddress(config::GetRandomShopAddress())};
    // The operator's coin is funded one block below kHeight, and the spend is signed with the
    // operator's key. Of the 5,000, 547 goes to the shop and 1,000 to the wallet; the other 3,453
    // is the fee.
    const auto payout = spendSigned(fund(op_, 5'000, kHeight - 1), op_, 5'000, {shop, own(1'000)});
    // The same transaction is reported twice, so the block is the only difference between no
    // lottery event and one.
    ASSERT_TRUE(unconfirmed(payout));
    EXPECT_TRUE(drain(wallet_->EventQueues().LotteryEventChannel).empty());
    ASSERT_TRUE(process(payout));
    EXPECT_EQ(drain(wallet_->EventQueues().LotteryEventChannel).size(), 1u);

    // A close of the player's bid.
    const auto bid = ownBid();
    // The verdict is already "valid" before the first report. Only the missing block can then be
    // what keeps the bid open.
    slpdbSays(true);
    const auto close = fill(bid);
    ASSERT_TRUE(unconfirmed(close));
    EXPECT_EQ(bidClosed(bid.ID), 0);
    EXPECT_TRUE(drain(wallet_->EventQueues().MarketEventChannel).empty());
    ASSERT_TRUE(process(close));
    // The close and its market event arrive together with the block; neither may run ahead of the
    // other.
    EXPECT_EQ(bidClosed(bid.ID), 1);
    EXPECT_EQ(drain(wallet_->EventQueues().MarketEventChannel).size(), 1u);

    // A token order paying the shop.
    const auto order = txOf({data(opReturn({textBytes("TLKX"), textBytes("FAKE"), textBytes("Fake"), le(21, 4),
                                            textBytes("u"), textBytes("d"), le(5'000, 8)})),
                             shop});
    ASSERT_TRUE(unconfirmed(order));
    // The order names its token and pays the shop in the very transaction the memory pool shows,
    // and still no CustomToken row may exist before the block.
    EXPECT_EQ(tdb::Open().value()->CustomToken.Count().value(), 0);
    ASSERT_TRUE(process(order));
    EXPECT_EQ(tdb::Open().value()->CustomToken.Count().value(), 1);
}

// --- token crediting ----------------------------------------------------------------

TEST_F(ConfirmationTest, AnInvalidSendLeavesPlainCoinsAndDeliversNothing) {
    // An "invalid" verdict is final. The quantity, the token and the message are all dropped, and
    // what remains is an ordinary output of 546.
    slpdbSays(false);
    const auto tx = txOf({data(slpSend(kToken, {7})), own(546)});
    const auto c = process(tx);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->SlpVerdict, SlpValidity::Invalid);
    const auto rows = uxtoRows(tx.txid());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].SlpTokenID, 0);
    EXPECT_EQ(rows[0].SlpQuantity, 0);
    // An empty OpRetScript means nothing is left to settle, so the 546 is free for coin selection.
    // A kept message would hold it back, as in the next test.
    EXPECT_EQ(rows[0].OpRetScript, "");
    EXPECT_EQ(freeCoins(), 546);
    EXPECT_TRUE(inventoryOf("PEARL").empty());
    EXPECT_TRUE(drain(wallet_->EventQueues().CustomTokenEventChannel).empty());
}

TEST_F(ConfirmationTest, WithoutAVerdictOutputsWaitMarkedAndAreCreditedOnceOnALaterReport) {
    // The amount 7 belongs to output 1, and output 2 has no amount in the message. Only output 1
    // has to wait, so the two own outputs must be treated differently although they share a
    // transaction.
    slpdbDown();
    const auto script = slpSend(kToken, {7});
    const auto tx = txOf({data(script), own(546), own(3'000, 1)});
    // The capture has to exist before the report, since the message looked for below is written
    // during it.
    test::LogCapture log;
    const auto c = process(tx);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->SlpVerdict, SlpValidity::Unknown);
    auto rows = uxtoRows(tx.txid());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].SlpTokenID, 0);
    EXPECT_EQ(rows[0].SlpQuantity, 0);
    // The stored message is the mark of an unsettled output. It keeps the tokens from being spent
    // as plain coin and holds what a later report needs for the credit.
    EXPECT_EQ(rows[0].OpRetScript, crypto::toHex(script));
    EXPECT_EQ(rows[1].OpRetScript, "");  // the coin change beside it stays a coin
    // 3,000 and not 3,546: the 546 of the waiting output is left out.
    EXPECT_EQ(freeCoins(), 3'000);
    EXPECT_TRUE(inventoryOf("PEARL").empty());
    EXPECT_TRUE(drain(wallet_->EventQueues().CustomTokenEventChannel).empty());
    EXPECT_NE(log.text().find("cannot be checked yet"), std::string::npos);

    // A restart reports it again and the service answers.
    afterThePause();
    slpdbSays(true);
    // The first report was already a block's, so no change of status comes with this one. All that
    // is left for it to do is settle the waiting output.
    ASSERT_TRUE(reportedAgain(tx));
    rows = uxtoRows(tx.txid());
    EXPECT_EQ(rows[0].SlpTokenID, tokenRowOf(kToken));
    EXPECT_EQ(rows[0].SlpQuantity, 7);
    EXPECT_EQ(rows[0].OpRetScript, "");
    EXPECT_EQ(inventoryOf("PEARL").at(0).Quantity, 7);
    EXPECT_EQ(drain(wallet_->EventQueues().CustomTokenEventChannel).size(), 1u);
    // Still 3,000, because the 546 now carries 7 tokens and stays out of the free coins for that
    // reason.
    EXPECT_EQ(freeCoins(), 3'000);

    ASSERT_TRUE(reportedAgain(tx));
    // 7 and not 14: the message was cleared with the credit, so a third report finds nothing
    // waiting.
    EXPECT_EQ(inventoryOf("PEARL").at(0).Quantity, 7);
    EXPECT_TRUE(drain(wallet_->EventQueues().CustomTokenEventChannel).empty());
}

TEST_F(ConfirmationTest, AReceiptUnknownInTheMemoryPoolIsCreditedAtItsBlock) {
    // The service answers here but has no entry for the transaction. No time has to pass before it
    // is asked again, which is why the clock is not moved in this test.
    slpdbSays(std::nullopt);
    const auto tx = txOf({data(slpSend(kToken, {4})), own(546)});
    ASSERT_TRUE(unconfirmed(tx));
    EXPECT_TRUE(inventoryOf("PEARL").empty());
    slpdbSays(true);
    ASSERT_TRUE(process(tx));
    EXPECT_EQ(inventoryOf("PEARL").at(0).Quantity, 4);
    EXPECT_EQ(drain(wallet_->EventQueues().CustomTokenEventChannel).size(), 1u);
    EXPECT_EQ(uxtoRows(tx.txid()).at(0).SlpQuantity, 4);
    // One question for each report. An answer without an entry is not kept as a verdict; otherwise
    // the block's report would not have asked again and the 4 tokens would stay uncredited.
    EXPECT_EQ(slpdb().requestCount(), 2);
}

TEST_F(ConfirmationTest, OnlyOutputZeroCarriesTokens) {
    slpdbSays(true);
    // The token message sits in output 1, between two own outputs. The stub would call it valid,
    // so the position alone must keep it from being read.
    const auto tx = txOf({own(546), data(slpSend(kToken, {5})), own(546, 1)});
    const auto c = process(tx);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->SlpTokenHash, "");
    for (const auto& row : uxtoRows(tx.txid())) EXPECT_EQ(row.SlpQuantity, 0);
    EXPECT_TRUE(inventoryOf("PEARL").empty());
    // The message is passed over before any question is sent, not asked about and then dropped.
    EXPECT_EQ(slpdb().requestCount(), 0);
}

TEST_F(ConfirmationTest, TheWalletsOwnInputsDecideWithoutAsking) {
    // The stub would approve every transaction below. Each quantity of 0 must therefore come from
    // the wallet's look at its own inputs, and the request count at the end confirms that nothing
    // was asked.
    slpdbSays(true);
    const int32_t token = tokenRowOf(kToken);
    // Own inputs of 25 cover a send of 10 and the change of 15.
    const auto covered = outpoint(0x76, 1);
    storeOwnOutput(covered, 546, token, 25);
    // 10 goes to the stranger at output 1 and 15 to the wallet at output 2, together exactly the
    // 25 spent. Only own outputs get a row, so at(0) is output 2.
    const auto send = txOf({data(slpSend(kToken, {10, 15})), toStranger(546), own(546)}, {covered});
    ASSERT_TRUE(process(send));
    EXPECT_EQ(uxtoRows(send.txid()).at(0).SlpQuantity, 15);

    // Own inputs of 3 cannot send 9: nothing is credited.
    const auto short3 = outpoint(0x77, 1);
    storeOwnOutput(short3, 546, token, 3);
    const auto forged = txOf({data(slpSend(kToken, {9})), own(546)}, {short3});
    ASSERT_TRUE(process(forged));
    EXPECT_EQ(uxtoRows(forged.txid()).at(0).SlpQuantity, 0);
    // An empty message shows that the send was refused for good and is not waiting for a verdict.
    EXPECT_EQ(uxtoRows(forged.txid()).at(0).OpRetScript, "");

    // A mint needs the token's baton among its inputs.
    const auto plain = outpoint(0x78, 0);
    storeOwnOutput(plain, 5'000);
    // The mint claims 50 tokens for output 1 and a new baton for output 2, but its only input is a
    // plain coin. Both claims have to fail.
    const auto noBaton = txOf({data(slpMint(kToken, 2, 50)), own(546), own(546, 1)}, {plain});
    ASSERT_TRUE(process(noBaton));
    EXPECT_EQ(uxtoRows(noBaton.txid()).at(0).SlpQuantity, 0);
    EXPECT_EQ(uxtoRows(noBaton.txid()).at(1).IsTokenMintBaton, 0);

    const auto baton = outpoint(0x79, 2);
    // A baton carries the token but no quantity, so the row is stored with the default quantity 0.
    storeOwnOutput(baton, 546, token);
    // storeOwnOutput cannot set the baton flag, so it is set afterwards. Selecting by TxHash
    // reaches just this row, because tag 0x79 is used once.
    ASSERT_TRUE(tdb::Open().value()->Uxto.Where("TxHash", "=", bch::hashToHex(baton.hash))
                    .Set("IsTokenMintBaton", 1)
                    .Update());
    // The same outputs as the refused mint, this time spending the baton: output 1 gets the 50 and
    // output 2 becomes the baton for later mints.
    const auto mint = txOf({data(slpMint(kToken, 2, 50)), own(546), own(546, 1)}, {baton});
    ASSERT_TRUE(process(mint));
    EXPECT_EQ(uxtoRows(mint.txid()).at(0).SlpQuantity, 50);
    EXPECT_EQ(uxtoRows(mint.txid()).at(1).IsTokenMintBaton, 1);

    EXPECT_EQ(slpdb().requestCount(), 0);
}

TEST_F(ConfirmationTest, TheWalletsOwnBuiltTransactionIsValid) {
    // The stub would reject the transaction, so a credit can come only from the wallet knowing
    // that it built the transaction itself.
    slpdbSays(false);
    // The market's take of a listing: its covenant input is not the wallet's.
    const auto tx = txOf({data(slpSend(kToken, {3})), own(546)});
    const int32_t row = storePendingTx(tx.txid());
    // A received transaction keeps BatchID 0. A BatchID other than 0 tells a row the wallet built
    // from one it merely saw, and the row's own ID serves as such a value here.
    ASSERT_TRUE(tdb::Open().value()->Tx.Where("ID", "=", row).Set("BatchID", row).Update());
    ASSERT_TRUE(process(tx));
    EXPECT_EQ(uxtoRows(tx.txid()).at(0).SlpQuantity, 3);
    EXPECT_EQ(slpdb().requestCount(), 0);
}

// --- market closes -----------------------------------------------------------------

TEST_F(ConfirmationTest, AClosedBidDeliversOnlyCreditedTokens) {
    // Closing and crediting are separate questions. The spent covenant closes the bid whatever the
    // verdict is, and the verdict decides only whether the 2 tokens reach the inventory.
    slpdbSays(false);
    const auto bid = ownBid();
    ASSERT_TRUE(process(fill(bid)));
    EXPECT_EQ(bidClosed(bid.ID), 1);
    const auto events = drain(wallet_->EventQueues().MarketEventChannel);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].EventName, "BIDDING-CLOSE");
    EXPECT_TRUE(inventoryOf("PEARL").empty());
}

// Without a verdict the close is only half done: the bid is closed, but event, log entry and
// delivery wait. A later report must complete exactly those parts, and once only.
TEST_F(ConfirmationTest, AFilledBidWaitsForItsVerdictAndIsCompletedOnce) {
    slpdbDown();
    const auto bid = ownBid();
    const auto close = fill(bid);
    ASSERT_TRUE(process(close));
    EXPECT_EQ(bidClosed(bid.ID), 1);
    // An event now would announce a purchase whose tokens may yet turn out invalid, so it is held
    // back together with the delivery.
    EXPECT_TRUE(drain(wallet_->EventQueues().MarketEventChannel).empty());
    EXPECT_TRUE(txLogKeys().empty());
    EXPECT_TRUE(inventoryOf("PEARL").empty());

    afterThePause();
    slpdbSays(true);
    ASSERT_TRUE(reportedAgain(close));
    // Drained once into a variable, because drain empties the queue and a second call would find
    // nothing to look at.
    const auto events = drain(wallet_->EventQueues().MarketEventChannel);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].EventName, "BIDDING-CLOSE");
    ASSERT_EQ(inventoryOf("PEARL").size(), 1u);
    EXPECT_EQ(inventoryOf("PEARL")[0].Quantity, 2);
    // The delivery is checked against the map's default location, not against the SAT-LAKE the bid
    // names.
    EXPECT_EQ(inventoryOf("PEARL")[0].InventoryLocationID, tdb::maps::InvLocationMap().GetDefaultLocation().ID);
    // A market delivery is announced by its market event alone; a token receipt event beside it
    // would report the same 2 tokens twice.
    EXPECT_TRUE(drain(wallet_->EventQueues().CustomTokenEventChannel).empty());

    ASSERT_TRUE(reportedAgain(close));
    EXPECT_TRUE(drain(wallet_->EventQueues().MarketEventChannel).empty());
    EXPECT_EQ(inventoryOf("PEARL")[0].Quantity, 2);
}

// The bid's covenant cannot see tokens: a filler may spend it with no token
// input at all (fill() spends the covenant output only). The bidder's wallet
// then closes the bid but credits nothing: no token quantity on its output,
// nothing in the inventory; unanswered, it waits for "valid" and credits
// nothing meanwhile, however often the fill is reported.
TEST_F(ConfirmationTest, AFillWithoutTokenInputsCreditsTheBidderNothing) {
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "SLPDB says invalid" : "SLPDB does not answer");
        if (answers) slpdbSays(false);
        else slpdbDown();
        auto bid = ownBid();
        // ownBid always uses the same hash, and fill() given the same outpoint builds the same
        // transaction with the same txid. The second round would then meet the rows of the first,
        // so each round gets its own covenant.
        bid.BiddingTxHash = std::string(63, answers ? '5' : '6') + "1";
        ASSERT_TRUE(tdb::Open().value()->PublicBidding.Merge(bid));
        const auto close = fill(bid);
        ASSERT_EQ(close.inputs.size(), 1u) << "the covenant output is its only input";
        // The first report goes to ex_ and the second to a new extractor. The checks are the same
        // for both, since the repeat may change nothing.
        for (int report = 0; report < 2; ++report) {
            ASSERT_TRUE(report == 0 ? process(close) : reportedAgain(close));
            EXPECT_EQ(bidClosed(bid.ID), 1);
            for (const auto& row : uxtoRows(close.txid())) {
                EXPECT_EQ(row.SlpTokenID, 0);
                EXPECT_EQ(row.SlpQuantity, 0);
            }
            EXPECT_TRUE(inventoryOf("PEARL").empty());
            EXPECT_TRUE(drain(wallet_->EventQueues().CustomTokenEventChannel).empty());
            // Moves past the pause so that the second report may ask the service again; in the
            // failing round it gets status 500 once more.
            afterThePause();
        }
        // Drained only after both reports, so a single event also shows that the repeat added
        // none.
        const auto events = drain(wallet_->EventQueues().MarketEventChannel);
        if (answers) {
            // Filled, with nothing received.
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].EventName, "BIDDING-CLOSE");
        } else {
            EXPECT_TRUE(events.empty());
        }
    }
}

TEST_F(ConfirmationTest, AMarketTakeOfACatalogueItemWithoutAChainTokenIsDelivered) {
    addTokenWithAsset(kDummy, "OAR");
    // The stub would say "invalid". The delivery below is right only because the service is never
    // asked about this token.
    slpdbSays(false);
    DbPublicListing listing;
    listing.Type = "TOKEN-SELL";
    listing.AskingValue = 1'000;
    listing.Quantity = 3;
    listing.SellTxHash = std::string(64, '5');
    listing.SellTxSequence = 1;
    listing.SlpTokenID = tokenRowOf(kDummy);
    listing.SellingAddressStr = stranger_.address.CashAddr();
    listing.Location = "SAT-LAKE";
    ASSERT_TRUE(tdb::Open().value()->PublicListing.Insert(listing));
    // Spending the listing's outpoint is what makes this a take. Output 1 brings the wallet the 3
    // tokens, output 2 pays the seller the asked 1,000 and output 3 is the wallet's change.
    const auto take = txOf({data(slpSend(kDummy, {3})), own(546), toStranger(1'000), own(546, 1)},
                           {covenantOf(listing.SellTxHash, 1)});
    const auto c = process(take);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Type, "TOKEN BUY");
    EXPECT_EQ(inventoryOf("OAR").at(0).Quantity, 3);
    const auto events = drain(wallet_->EventQueues().MarketEventChannel);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].EventName, "BOUGHT-LISTING");
    EXPECT_EQ(slpdb().requestCount(), 0);
}

// --- the started wallet over a scripted chain -----------------------------------------

class ConfirmationScenarioTest : public WalletExtractorTest {};

// Runs the whole path with the wallet's own tasks, so order is reached by waiting: first for the
// memory pool's row, then for a sentinel that is played after the blocks in question.
TEST_F(ConfirmationScenarioTest, AMemoryPoolPaymentIsProcessedAgainOnceAtItsBlock) {
    startScanning();
    const auto payment = txOf({own(9'000)});
    fake().pushMempool(payment);
    // No block is played before the memory pool's report has been stored. Otherwise the block
    // could be processed first and Status 0 would never be seen.
    ASSERT_TRUE(waitUntil([&] { return !uxtoRows(payment.txid()).empty(); }));
    EXPECT_EQ(txRows(payment.txid()).at(0).Status, 0);

    // In two blocks (a reorganisation) and then a sentinel's block.
    const int32_t first = chain_.extendWith({payment});
    const int32_t second = chain_.extendWith({payment});
    const auto sentinel = txOf({own(1'000, 2)});
    const int32_t last = chain_.extendWith({sentinel});
    play(chain_, first, second);
    play(chain_, last, last);
    std::size_t events = 0;
    // The predicate adds up what each round drains, because events taken in one round are gone in
    // the next.
    ASSERT_TRUE(waitUntil([&] {
        events += drain(wallet_->EventQueues().EventConfirmedPayment).size();
        return events >= 2 && !uxtoRows(sentinel.txid()).empty();
    }));
    const auto rows = txRows(payment.txid());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Status, 1);
    // The memory pool's report dated it.
    EXPECT_EQ(rows[0].TxDate, clock_->unixSeconds());
    EXPECT_EQ(uxtoRows(payment.txid()).size(), 1u);
    // One event for the payment and one for the sentinel. The memory pool's report and the second
    // block add none.
    EXPECT_EQ(events, 2u);
}

TEST_F(ConfirmationScenarioTest, AnOperatorChunkFirstSeenInTheMemoryPoolCountsAtItsBlock) {
    std::ifstream in(test::sourceDir() / "backend/tests/chainmote/vectors/config_payload.gz", std::ios::binary);
    const Bytes gz(std::istreambuf_iterator<char>(in), {});
    const Bytes record = opReturn({textBytes("TLKC"), le(1, 2), le(0, 2), gz});
    // The operator funds itself in a block of its own, which is played before the chunk appears.
    bch::Transaction funding = txOf({bch::TxOut{10'000, op_.lock}});
    const auto chunk = spendSigned(bch::OutPoint{funding.hash(), 0}, op_, 10'000,
                                   {data(record), bch::TxOut{9'000, op_.lock}, own(1'000)});
    const int32_t a = chain_.extendWith({funding});
    startScanning();
    play(chain_, a, a);
    fake().pushMempool(chunk);
    // The chunk pays 1,000 to the wallet so that it gets a TX row, the sign that its memory pool
    // report has been processed. Only then does an empty channel mean anything.
    ASSERT_TRUE(stored(chunk.txid()));
    EXPECT_FALSE(tdb::ConfigUpdateChannel().tryTake());

    const int32_t b = chain_.extendWith({chunk});
    play(chain_, b, b);
    ASSERT_TRUE(waitUntil([&] { return txRows(chunk.txid()).at(0).Status == 1; }));
    std::vector<Bytes> queued;
    // The row's Status and the queued payload need not appear at the same moment, so the channel
    // is polled as well.
    ASSERT_TRUE(waitUntil([&] {
        while (auto p = tdb::ConfigUpdateChannel().tryTake()) queued.push_back(std::move(*p));
        return !queued.empty();
    }));
    EXPECT_EQ(queued.size(), 1u);
}

}  // namespace tx_confirmation_test
}  // namespace
}  // namespace tlk::chainmote
