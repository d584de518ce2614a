// The chain-record extractor over the real wallet: transactions processed one
// by one (through TxExtractor on a wallet that is not started) and scripted
// chains played into the started wallet through the fake light client.
#include "tx_extractor_fixture.h"

#include "inv/inventory_service.h"
#include "support/holding_listener.h"
#include "support/log_capture.h"
#include "tdb/listeners.h"
#include "tdb/maps/asset_map.h"
#include "tdb/maps/player_configuration_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace tlk::chainmote {
namespace {
namespace tx_extractor_test {

using namespace testing_support;
using tdb::models::DbPublicBidding;
using tdb::models::DbPublicListing;
using tdb::models::DbTx;
using tdb::models::DbUxto;

// Covers what one block report writes for a plain payment: the TX row, a UXTO row for each own
// output, the in and out rows, a notice and an event.
TEST_F(TxExtractorTest, AnIncomingPaymentIsStoredOnceWithItsNoticeAndEvent) {
    const auto tx = txOf({own(12'000), toStranger(3'000), own(500, 1)});
    const auto c = process(tx);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->IsNewTx);
    EXPECT_EQ(c->Type, "RECEIVE");

    const auto rows = txRows(tx.txid());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Status, 1);
    // 12,000 + 3,000 + 500: the stranger's output counts in the total although it gets no UXTO
    // row.
    EXPECT_EQ(rows[0].TxOutValue, 15'500);
    EXPECT_EQ(rows[0].Type, "RECEIVE");
    EXPECT_EQ(rows[0].BatchID, 0);
    const auto uxtos = uxtoRows(tx.txid());
    ASSERT_EQ(uxtos.size(), 2u);
    EXPECT_EQ(uxtos[0].Idx, 0);
    // Rows keep the output's index in the transaction, so the skipped stranger's output leaves a
    // gap from 0 to 2.
    EXPECT_EQ(uxtos[1].Idx, 2);
    EXPECT_EQ(uxtos[0].TxInID, rows[0].ID);
    EXPECT_EQ(uxtos[0].Status, 0);
    EXPECT_EQ(uxtos[0].SenderAddress, "");
    // Two rows for three outputs, one for each own output, and one row for the single input.
    EXPECT_EQ(tdb::Open().value()->TxOut.Where("TxID", "=", rows[0].ID).Count().value(), 2);
    EXPECT_EQ(tdb::Open().value()->TxIn.Where("TxID", "=", rows[0].ID).Count().value(), 1);
    EXPECT_EQ(drain(wallet_->EventQueues().EventConfirmedPayment).size(), 1u);
    EXPECT_TRUE(snacks::Service().GetSnacks());

    // As after a restart: a new extractor sees it again and repeats nothing.
    TxExtractor again(*wallet_, timers_);
    ASSERT_TRUE(again.extractTxMetaData(header(), tx, kHeight));
    EXPECT_EQ(txRows(tx.txid()).size(), 1u);
    EXPECT_EQ(uxtoRows(tx.txid()).size(), 2u);
    EXPECT_TRUE(drain(wallet_->EventQueues().EventConfirmedPayment).empty());
}

// The row stored at sending is taken over: its Status goes from 0 to 1 and its type stays "BUY
// FROM SHOP". Treating the transaction as new would add a second row of type "RECEIVE".
TEST_F(TxExtractorTest, TheWalletsOwnPendingPaymentIsConfirmedWhenSeen) {
    const auto tx = txOf({toStranger(), own(4'000)});
    storePendingTx(tx.txid());
    ASSERT_TRUE(process(tx));
    const auto rows = txRows(tx.txid());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Status, 1);
    EXPECT_EQ(rows[0].Type, "BUY FROM SHOP");
    // The wallet's own payment raises the same event when it is confirmed as one from a stranger
    // does.
    EXPECT_EQ(drain(wallet_->EventQueues().EventConfirmedPayment).size(), 1u);
}

TEST_F(TxExtractorTest, DroppedAndUnconfirmedReports) {
    test::LogCapture log;
    const auto zero = txOf({own()});
    // Height 0 is refused outright, before anything is stored, while -1 below is the accepted sign
    // for a transaction without a block.
    EXPECT_FALSE(process(zero, 0));
    EXPECT_TRUE(txRows(zero.txid()).empty());
    EXPECT_NE(log.text().find("Skipping tx with zero hash or height 0"), std::string::npos);

    // Before it is in a block: height -1, dated now.
    clock_->advance(std::chrono::seconds(77));
    const auto mempool = txOf({own()});
    const auto c = process(mempool, -1, std::nullopt);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->InBlock);
    EXPECT_EQ(txRows(mempool.txid()).at(0).TxDate, clock_->unixSeconds());
}

// A payment's own outputs count whatever the records beside them look like. A record that cannot
// be read costs only its own effect and a log line.
TEST_F(TxExtractorTest, MarkersAndBrokenRecordsNeverStopAPayment) {
    test::LogCapture log;
    // Two records: the last one (a bid announcement) is the one read.
    const auto bid = opReturn({textBytes("TLKB"), idBytes(std::string(64, 'b')), idBytes(kToken), le(900, 4),
                               le(2, 4), textBytes(stranger_.address.CashAddr()), textBytes("SAT-LAKE")});
    const auto two = txOf({data(opReturn({textBytes("TLKT"), textBytes("junk")})), own(), data(bid)});
    auto c = process(two);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Lokad, "TLKB");
    EXPECT_EQ(c->Type, "TOKEN BUY");
    ASSERT_TRUE(c->BidToAdd);
    // The bid is stored under the transaction id named in the record, 64 times 'b', and not under
    // the id of the transaction that announces it.
    EXPECT_EQ(tdb::Open().value()->PublicBidding.Where("BiddingTxHash", "=", std::string(64, 'b')).Count().value(),
              1);

    // A garbage record and a truncated token message are logged; the
    // payments are stored all the same.
    const auto garbage = txOf({data({bch::OP_RETURN, 0x04, 'z', 'z', 'z', 0xff, 0x4e}), own()});
    auto truncated = slpSend(kToken, {5});
    // Cuts three bytes off the last amount, so its push promises eight bytes and only five follow.
    truncated.resize(truncated.size() - 3);
    const auto broken = txOf({data(truncated), own()});
    for (const auto& tx : {garbage, broken}) {
        ASSERT_TRUE(process(tx));
        EXPECT_EQ(txRows(tx.txid()).size(), 1u);
    }
    EXPECT_NE(log.text().find("Failed to parse slp output " + broken.txid() + " due to Failed to parse slp op return: "),
              std::string::npos);

    // Lower case markers are read like upper case ones.
    EXPECT_EQ(extractLokadFromOpReturn(Bytes{bch::OP_RETURN, 4, 't', 'l', 'k', 's'}), "TLKS");
    // The length byte promises four characters but only three follow, so no marker is read.
    EXPECT_EQ(extractLokadFromOpReturn(Bytes{bch::OP_RETURN, 4, 't', 'l', 'k'}), "none");
    // A full marker behind a first byte other than OP_RETURN does not count either.
    EXPECT_EQ(extractLokadFromOpReturn(Bytes{0x51, 4, 't', 'l', 'k', 's'}), "none");
}

TEST_F(TxExtractorTest, AStrangersTokenTransferIsDeliveredOnce) {
    slpdbSays(true);
    // The 7 goes to the wallet at output 1 and the 1 to the stranger at output 2, so a delivery of
    // 8 would show that foreign outputs were counted.
    const auto tx = txOf({data(slpSend(kToken, {7, 1})), own(546), toStranger(546)});
    ASSERT_TRUE(process(tx));
    ASSERT_EQ(inventoryOf("PEARL").size(), 1u);
    EXPECT_EQ(inventoryOf("PEARL")[0].Quantity, 7);
    const auto events = drain(wallet_->EventQueues().CustomTokenEventChannel);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Amount, 7);
    EXPECT_EQ(uxtoRows(tx.txid()).at(0).SlpQuantity, 7);

    TxExtractor again(*wallet_, timers_);
    ASSERT_TRUE(again.extractTxMetaData(header(), tx, kHeight));
    // Still 7 and not 14: the new extractor finds the delivery already made.
    EXPECT_EQ(inventoryOf("PEARL")[0].Quantity, 7);
    EXPECT_TRUE(drain(wallet_->EventQueues().CustomTokenEventChannel).empty());
}

TEST_F(TxExtractorTest, ANewTokensFirstReceiptReachesTheInventoryAtOnce) {
    // The asset types are loaded before the genesis comes, and the news of
    // the new token's row has not reached the caches when it is delivered.
    ASSERT_TRUE(tdb::maps::AssetMap().GetAssetTypeByCode("generic-token"));
    auto held = std::make_shared<test::HoldingListener>();
    // Holds up the news of SLP_TOKEN changes while the genesis is processed, so the delivery
    // cannot rely on caches refreshed by it.
    tdb::RegisterListener("SLP_TOKEN", held);
    const auto genesis = txOf({data(slpGenesis(5, 1'000)), own(546)});
    const auto c = process(genesis);
    // Released before the first ASSERT, because a failing ASSERT leaves the test at once and would
    // keep the listener held.
    held->release();
    ASSERT_TRUE(c);
    const auto lines = inventoryOf("PRL");
    ASSERT_EQ(lines.size(), 1u) << "the token's first units never reached the inventory";
    EXPECT_EQ(lines[0].Quantity, 1'000);
    const auto events = drain(wallet_->EventQueues().CustomTokenEventChannel);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].AssetCode, "PRL");
}

TEST_F(TxExtractorTest, ATransferSeenBeforeItsTokensGenesisIsDeliveredWithItsBlock) {
    // Another player got the new token's genesis and sends this wallet a
    // unit; the memory pool reports the send before the genesis's block.
    const auto genesis = txOf({data(slpGenesis(5, 3)), toStranger(546)});
    // A token's id is the txid of its genesis, so the genesis must be built before the send can
    // name it, although it is reported later.
    const std::string token = genesis.txid();
    slpdbSays(true, token);
    // The 3 tokens of the genesis are split into 1 for this wallet and 2 that stay with the
    // sender.
    const auto send = txOf({data(slpSend(token, {1, 2})), own(546), toStranger(546)});
    ASSERT_TRUE(process(send, -1, std::nullopt));
    // The token's name is still unknown and the send has no block, so there is nothing to deliver
    // and nothing to announce.
    EXPECT_TRUE(inventoryOf("PRL").empty());
    EXPECT_TRUE(drain(wallet_->EventQueues().CustomTokenEventChannel).empty());

    ASSERT_TRUE(process(genesis, kHeight));
    const auto row = tokenRow(token);
    ASSERT_TRUE(row);
    // The send came first and may have left a row holding the id alone. The genesis has to fill in
    // the names instead of leaving an existing row as it is.
    EXPECT_EQ(row->Ticker, "PRL") << "the genesis left the token's row without its names";
    // The transaction was reported before, so its block must still bring the delivery that the
    // first report could not make.
    ASSERT_TRUE(process(send, kHeight + 1));
    const auto lines = inventoryOf("PRL");
    ASSERT_EQ(lines.size(), 1u) << "the unit sent before the genesis was seen never reached the inventory";
    EXPECT_EQ(lines[0].Quantity, 1);
    const auto events = drain(wallet_->EventQueues().CustomTokenEventChannel);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].AssetCode, "PRL");

    // Reported again, the confirmed send delivers nothing more.
    TxExtractor again(*wallet_, timers_);
    ASSERT_TRUE(again.extractTxMetaData(header(), send, kHeight + 1));
    EXPECT_EQ(inventoryOf("PRL")[0].Quantity, 1);
    EXPECT_TRUE(drain(wallet_->EventQueues().CustomTokenEventChannel).empty());
}

TEST_F(TxExtractorTest, TheWalletsOwnTokenChangeIsNoReceipt) {
    // The own send of 10 of 25, replayed after a restore lost its TX row.
    const auto from = outpoint(0x70, 1);
    // This stored output is what marks the send as the wallet's own; the transaction itself has no
    // TX row.
    storeOwnOutput(from, 546, tokenRowOf(kToken), 25);
    const auto tx = txOf({data(slpSend(kToken, {10, 15})), toStranger(546), own(546)}, {from});
    const auto c = process(tx);
    ASSERT_TRUE(c);
    // The transaction counts as new, so being new cannot be the test for a receipt. The own input
    // is what rules it out.
    EXPECT_TRUE(c->IsNewTx);
    EXPECT_TRUE(inventoryOf("PEARL").empty());
    EXPECT_TRUE(drain(wallet_->EventQueues().CustomTokenEventChannel).empty());
    // The change of 15 is credited to the output's row, because the tokens are there to spend, but
    // it adds nothing to the inventory.
    EXPECT_EQ(uxtoRows(tx.txid()).at(0).SlpQuantity, 15);
}

TEST_F(TxExtractorTest, AGameStockTransferDeliversItsFirstOwnOutputOnly) {
    slpdbSays(true, kStock);
    // Both outputs belong to the wallet and together bring 7, of which only the 3 of output 1 are
    // delivered.
    const auto tx = txOf({data(slpSend(kStock, {3, 4})), own(546), own(546, 1)});
    ASSERT_TRUE(process(tx));
    const auto lines = inventoryOf("game-stock");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Quantity, 3);
    // Game stock has its own queue, so the one for other tokens has to stay empty.
    EXPECT_EQ(drain(wallet_->EventQueues().EventStockDelivery).size(), 1u);
    EXPECT_TRUE(drain(wallet_->EventQueues().CustomTokenEventChannel).empty());
}

TEST_F(TxExtractorTest, TokenMessagesOnTheOutputRecords) {
    test::LogCapture log;
    // A genesis whose baton names an output the transaction lacks.
    const auto genesis = txOf({data(slpGenesis(5, 1'000)), own(546)});
    auto c = process(genesis);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->SlpTokenHash, genesis.txid());
    auto rows = uxtoRows(genesis.txid());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].IsTokenGenesis, 1);
    EXPECT_EQ(rows[0].IsTokenMintBaton, 0);
    EXPECT_EQ(rows[0].SlpQuantity, 1'000);

    // More amounts than outputs: the ones without an output are passed over.
    slpdbSays(true);
    const auto many = txOf({data(slpSend(kToken, {1, 2, 3})), own(546)});
    c = process(many);
    ASSERT_TRUE(c);
    // AllUxtos covers every output, the message's included, while the database has a row only for
    // the own one.
    EXPECT_EQ(c->AllUxtos.size(), 2u);
    EXPECT_EQ(uxtoRows(many.txid()).at(0).SlpQuantity, 1);

    // 2^63 fits no column: quantity 0 and the message kept, never spent as coin.
    const auto bigScript = slpSend(kToken, {uint64_t{1} << 63});
    const auto big = txOf({data(bigScript), own(546)});
    ASSERT_TRUE(process(big));
    rows = uxtoRows(big.txid());
    ASSERT_EQ(rows.size(), 1u);
    // The stub says "valid", so the size alone leads to the 0. The kept message marks the output
    // as it does for one without a verdict.
    EXPECT_EQ(rows[0].SlpQuantity, 0);
    EXPECT_EQ(rows[0].OpRetScript, crypto::toHex(bigScript));
    EXPECT_NE(log.text().find("Failed to parse slp output " + big.txid() + " due to the token quantity is too large"),
              std::string::npos);
}

TEST_F(TxExtractorTest, APendingShopOrderIsDeliveredOnceWhenItsPaymentIsSeen) {
    const auto tx = txOf({data(opReturn({textBytes("TLKS"), textBytes("order")})), toStranger(20'000), own(700)});
    {
        tdb::models::DbSalesOrder order;
        // The order points at the pending TX row, which is how a report of that transaction finds
        // the order.
        order.TxID = storePendingTx(tx.txid());
        order.PlayerID = tdb::CurrentPlayer()->ID;
        order.Status = 1;
        ASSERT_TRUE(tdb::Open().value()->SalesOrder.Insert(order));
    }
    // News of the rows just inserted must have been handled before the map is reset; arriving
    // later it could change the map behind the test's back.
    test::WalletFixture::waitForListeners();
    // Makes the map read the orders again, so it finds the one that was written straight to the
    // database.
    tdb::maps::SalesOrderMap().resetForTesting();
    ASSERT_TRUE(tdb::maps::SalesOrderMap().IsPendingSalesOrder(tx.txid()));
    const auto c = process(tx);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Type, "BUY FROM SHOP");
    test::WalletFixture::waitForListeners();
    EXPECT_FALSE(tdb::maps::SalesOrderMap().IsPendingSalesOrder(tx.txid()));
    // The order goes from Status 1 to 4 and also leaves the pending map, so a second report would
    // find nothing to deliver.
    EXPECT_EQ(tdb::Open().value()->SalesOrder.ToList().value().at(0).Status, 4);
}

TEST_F(TxExtractorTest, OnlyTheOwnReplayedAnnouncementBlocksTheMarket) {
    // The settings cache outlives the database of an earlier repeat.
    tdb::maps::PlayerConfigurationMap().resetForTesting();
    test::LogCapture log;
    // A function and not a value, because the setting is read once before and once after the
    // replay.
    const auto setting = [] {
        return tdb::maps::PlayerConfigurationMap().GetConfiguration("system-wide-market-block");
    };
    // A stranger names the player as seller and pays a dust output.
    const auto dust = txOf({data(listingScript(std::string(64, 'c'), ownAddress())), own(546)});
    ASSERT_TRUE(process(dust));
    EXPECT_TRUE(setting().empty());

    // The player's own announcement, replayed with its TX and LISTING rows gone.
    const auto from = outpoint(0x71, 0);
    // Spending an own output is what proves that the announcement is the player's. The name in the
    // record proves nothing.
    storeOwnOutput(from, 5'000);
    const auto replay = txOf({data(listingScript(std::string(64, 'd'), ownAddress())), own(4'000)}, {from});
    ASSERT_TRUE(process(replay));
    // The setting holds the height of the block with the replayed announcement, here "700000", and
    // not a mere yes or no.
    EXPECT_EQ(setting(), std::to_string(kHeight));
    EXPECT_NE(log.text().find("Database backup/restore cheat detected for tx: " + replay.txid()), std::string::npos);
    EXPECT_TRUE(snacks::Service().GetSnacks());
}

TEST_F(TxExtractorTest, AListingTakenByAStrangerIsClosedWithItsEventAndNoDelivery) {
    DbPublicListing listing;
    listing.Type = "TOKEN-SELL";
    listing.AskingValue = 1'000;
    listing.Quantity = 5;
    listing.SellTxHash = std::string(64, 'e');
    listing.SellTxSequence = 1;
    listing.SlpTokenID = tokenRowOf(kToken);
    // The player is the seller, so the take closes the listing and brings money, not tokens.
    listing.SellingAddressStr = ownAddress();
    listing.WalletID = wallet_->DbWallet().ID;
    listing.Location = "SAT-LAKE";
    ASSERT_TRUE(tdb::Open().value()->PublicListing.Insert(listing));
    bch::OutPoint covenant;
    ASSERT_TRUE(bch::hashFromHex(listing.SellTxHash));
    covenant.hash = *bch::hashFromHex(listing.SellTxHash);
    covenant.index = 1;
    // Output 0 pays the player the asked 1,000 and the other outputs go to the taker. There is no
    // token message, so there is nothing to credit.
    const auto close = txOf({own(1'000), toStranger(546), toStranger(546), toStranger(546)}, {covenant});
    ASSERT_TRUE(process(close));

    const auto row = tdb::Open().value()->PublicListing.Where("ID", "=", listing.ID).First().value();
    EXPECT_EQ(row.IsClosed, 1);
    // The taker is known only from the transaction. The address is compared in the form
    // CashAddr(false) gives, not in the default one.
    EXPECT_EQ(row.BuyersAddress, stranger_.address.CashAddr(false));
    const auto events = drain(wallet_->EventQueues().MarketEventChannel);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].EventName, "LISTING-CLOSE");
    EXPECT_TRUE(inventoryOf("PEARL").empty());
}

// A market close that brings the wallet 5 units, seen from the memory pool
// and then in its block, with the start-up reconciliation of a restart
// before or after the block: the units are held once either way, beside the
// 2 held before. The taking and the cancel were built and stored by this
// wallet before the light client reported them; the filled bid by a stranger.
TEST_F(TxExtractorTest, AMarketClosesUnitsAreHeldOnceWheneverTheRestartsReconciliationRuns) {
    // One way in which 5 units can reach the wallet. The outputs come from a function so that each
    // round builds them anew.
    struct Case {
        const char* name;
        bool listing;    // else a bid
        bool ownSeller;  // the listing's seller, or the bid's bidder, is this wallet
        bool ownBuilt;
        std::function<std::vector<bch::TxOut>()> outputs;
    };
    // The amounts point at different outputs. The taking uses {0, 0, 5}, which puts the units at
    // output 3, while the other two cases use {5} and output 1.
    const std::vector<Case> cases{
        {"taking a stranger's listing", true, false, true,
         [&] { return std::vector{data(slpSend(kToken, {0, 0, 5})), toStranger(1'000), toStranger(546), own(546)}; }},
        {"cancelling an own listing", true, true, true,
         [&] { return std::vector{data(slpSend(kToken, {5})), own(546), toStranger(546)}; }},
        {"an own bid filled by a stranger", false, true, false,
         [&] { return std::vector{data(slpSend(kToken, {5})), own(546), toStranger(1'000), toStranger(546)}; }},
    };
    slpdbSays(true);
    const int32_t tokenRow = tokenRowOf(kToken);
    // Adds up all lines of the asset, since units may lie at more than one location and only the
    // sum must come out right.
    auto total = [] {
        int64_t sum = 0;
        for (const auto& line : inventoryOf("PEARL")) sum += line.Quantity;
        return sum;
    };
    // Stands in for a restart: the caches are dropped, then the inventory is reconciled with the
    // stored token outputs, and the listeners finish before anything is counted.
    auto restart = [&] {
        resetCaches();
        ASSERT_TRUE(inv::Service().FixUpdateInventoryFromTokenTx(kToken).has_value());
        test::WalletFixture::waitForListeners();
    };
    // Each round takes three tags, for the units held before, the announcing transaction and an
    // extra input. Six rounds use 0x51 to 0x62, so no outpoint comes up twice.
    uint8_t tag = 0x50;
    for (const auto& c : cases) {
        for (const bool restartBeforeTheBlock : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (restartBeforeTheBlock ? ", restart before the block" : ", restart after it"));
            {
                auto db = tdb::Open().value();
                // Empties the inventory and closes the open outputs, so that the next
                // reconciliation starts from nothing. Otherwise the 7 units of one round would be
                // counted in the next.
                ASSERT_TRUE(db->Inventory.Delete());
                ASSERT_TRUE(db->Uxto.Where("Status", "=", 0).Set("Status", 1).Update());
            }
            storeOwnOutput(outpoint(++tag, 0), 546, tokenRow, 2);
            // The 2 units exist only as an output until this reconciliation puts them into the
            // inventory.
            restart();
            ASSERT_EQ(total(), 2);

            const std::string announced = bch::hashToHex(outpoint(++tag, 0).hash);
            const std::string seller = c.ownSeller ? ownAddress() : stranger_.address.CashAddr(false);
            auto db = tdb::Open().value();
            if (c.listing) {
                DbPublicListing row;
                row.Type = "TOKEN-SELL";
                row.AskingValue = 1'000;
                row.Quantity = 5;
                row.SellTxHash = announced;
                row.SellTxSequence = 1;
                row.SlpTokenID = tokenRow;
                row.SellingAddressStr = seller;
                row.Location = "SAT-LAKE";
                ASSERT_TRUE(db->PublicListing.Insert(row));
            } else {
                DbPublicBidding row;
                row.BiddingValue = 1'000;
                row.Quantity = 5;
                row.BiddingTxHash = announced;
                row.BiddingTxSequence = 1;
                row.SlpTokenID = tokenRow;
                row.BiddingAddress = seller;
                row.Location = "SAT-LAKE";
                ASSERT_TRUE(db->PublicBidding.Insert(row));
            }
            // Same tag as the announced hash above, so this is output 1 of the announcing
            // transaction. It has to be built before the tag moves on in the next statement.
            bch::OutPoint covenant = outpoint(tag, 1);
            const auto close = txOf(c.outputs(), {covenant, outpoint(++tag, 0)});
            if (c.ownBuilt) {
                BaseTransaction sent;
                sent.TxBuilder = std::make_shared<WalletTransactionBuilder>();
                sent.TxBuilder->RawTx = close;
                // Only the two listing cases are built by the wallet: an own listing is cancelled
                // and a stranger's is taken.
                sent.TxType = c.listing && c.ownSeller ? "TOKEN SELL CANCEL" : "TOKEN SELL CONFIRM";
                sent.CreateDate = clock_->unixSeconds();
                // The transaction is stored inside a database transaction and committed before the
                // first report, so the extractor meets it as already known.
                db->BeginTran();
                ASSERT_TRUE(wallet_->PersistWalletTransaction(*db, sent));
                ASSERT_TRUE(db->CommitTran());
            }

            ASSERT_TRUE(process(close, -1, std::nullopt));
            // The output's row is there after the memory pool's report while the inventory still
            // holds 2. The reconciliation must cope with that gap.
            ASSERT_EQ(uxtoRows(close.txid()).size(), 1u);
            EXPECT_EQ(total(), 2) << "a close's units come with its block";
            // The difficult order: the reconciliation sees the new output first and the block
            // reports it afterwards. The sum must still be 2 + 5 = 7 and not 12.
            if (restartBeforeTheBlock) restart();
            TxExtractor afterRestart(*wallet_, timers_);
            ASSERT_TRUE(afterRestart.extractTxMetaData(header(), close, kHeight));
            EXPECT_EQ(total(), 7);
            restart();
            EXPECT_EQ(total(), 7) << "a later restart changes nothing";
        }
    }
}

// The market belongs to all players, so its records and closes are followed even in a transaction
// that pays this wallet nothing.
TEST_F(TxExtractorTest, WithoutOwnOutputsNothingIsStoredYetTheMarketMoves) {
    DbPublicBidding bid;
    bid.Type = "TOKEN-BUY";
    bid.BiddingValue = 800;
    bid.Quantity = 1;
    bid.BiddingTxHash = bch::hashToHex(outpoint(0x72, 0).hash);
    bid.BiddingTxSequence = 0;
    bid.SlpTokenID = tokenRowOf(kToken);
    bid.BiddingAddress = stranger_.address.CashAddr();
    bid.Location = "SAT-LAKE";
    ASSERT_TRUE(tdb::Open().value()->PublicBidding.Insert(bid));

    // The bid's covenant is the second input, so finding the close means looking past the first.
    // The same transaction also announces a listing, and both effects are expected.
    const auto tx = txOf({data(listingScript(std::string(64, 'f'), stranger_.address.CashAddr())), toStranger()},
                         {outpoint(0x73, 0), outpoint(0x72, 0)});
    const auto c = process(tx);
    ASSERT_TRUE(c);
    EXPECT_TRUE(txRows(tx.txid()).empty());
    EXPECT_EQ(tdb::Open().value()->PublicListing.Where("SellTxHash", "=", std::string(64, 'f')).Count().value(), 1);
    EXPECT_EQ(tdb::Open().value()->PublicBidding.Where("ID", "=", bid.ID).First().value().IsClosed, 1);
    // The event belongs to the new listing; the closed bid is a stranger's.
    EXPECT_EQ(drain(wallet_->EventQueues().EventTokenSellChannel).size(), 1u);
}

TEST_F(TxExtractorTest, TokenHidingRecordsStopOnlyWhenTheOperatorPublishedThem) {
    const auto hide = opReturn({textBytes("TLKH"), textBytes(tokenId('9'))});
    // The coin comes from a block below the one processed and the spend is signed by the operator,
    // which is what gives the record its force. The 546 to the wallet is there to show that
    // nothing of the transaction is stored.
    const auto ops = spendSigned(fund(op_, 10'000, kHeight - 1), op_, 10'000, {data(hide), own(546)});
    ASSERT_TRUE(process(ops));
    EXPECT_TRUE(txRows(ops.txid()).empty());
    EXPECT_TRUE(tdb::maps::SuppressedTokensMap().IsTokenHidden(tokenId('9')));

    // A different token id from the operator's record, so the check below cannot be met or spoilt
    // by what that one did.
    const auto strangers = txOf({data(opReturn({textBytes("TLKH"), textBytes(tokenId('8'))})), own(2'000)});
    ASSERT_TRUE(process(strangers));
    // Without the operator's signature the record has no effect, and the transaction is handled as
    // the plain payment of 2,000 it also is.
    EXPECT_EQ(txRows(strangers.txid()).size(), 1u);
    EXPECT_FALSE(tdb::maps::SuppressedTokensMap().IsTokenHidden(tokenId('8')));
}

TEST_F(TxExtractorTest, TheSkippedTransactionKeepsItsRowWithoutUnspentOutputs) {
    const auto tx = txOf({own(3'000)});
    std::string text = config::ReleaseConfigText();
    // The id is known only once the transaction is built, so the configuration is loaded after
    // that and before the report.
    text.insert(text.find('{') + 1, "\"skippedOutputsTxId\": \"" + tx.txid() + "\",");
    ASSERT_TRUE(config::LoadConfigFromText(text, true));
    ASSERT_TRUE(process(tx));
    EXPECT_EQ(txRows(tx.txid()).size(), 1u);
    // The exception applies to the unspent outputs alone; the TX row above is written as usual.
    EXPECT_TRUE(uxtoRows(tx.txid()).empty());
}

TEST_F(TxExtractorTest, SpentOutputsAreStoredClosedAndOpenOnesCloseInOneGo) {
    const auto tx = txOf({own(3'000), own(4'000, 1)});
    ASSERT_TRUE(process(tx));
    // Output 7 does not exist and must be passed over without harm to the other entry. Output 0
    // closes and output 1, which is not named, stays open.
    closeOpenUxtos({{tx.txid(), 0}, {tx.txid(), 7}});
    const auto rows = uxtoRows(tx.txid());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Status, 1);
    EXPECT_EQ(rows[1].Status, 0);

    // An output already seen spent is not stored at all.
    const auto later = txOf({own(5'000)});
    // The spend is recorded before the transaction that creates the output. Storing that output as
    // open would offer a coin that is already gone.
    wallet_->addSpentInput(later.txid(), 0);
    ASSERT_TRUE(process(later));
    EXPECT_EQ(txRows(later.txid()).size(), 1u);
    EXPECT_TRUE(uxtoRows(later.txid()).empty());
}

TEST_F(TxExtractorTest, TheGateHoldsWhileTheWalletHoldsTheExtractor) {
    test::LogCapture log;
    wallet_->PauseTxExtractor();
    // -1 means the gate is still waiting, 1 that it let the caller through and 0 that it ended
    // without doing so.
    std::atomic<int> passed{-1};
    std::jthread gate([&] { passed = ex_.txExtractorGate({}) ? 1 : 0; });
    // A step counts only if the gate was waiting on the timers when the clock moved, so the loop
    // ends after twelve real checks by the gate and not after twelve idle turns.
    for (int checks = 0; checks < 12;) {
        if (timers_->pending() == 0) {
            std::this_thread::yield();
            continue;
        }
        timers_->advance(std::chrono::seconds(1));
        ++checks;
    }
    EXPECT_EQ(passed.load(), -1);
    wallet_->ResumeTxExtractor();
    // Resuming does not end a pause that has already begun, so the clock is pushed on until the
    // gate looks again.
    ASSERT_TRUE(waitUntil([&] {
        if (timers_->pending() > 0) timers_->advance(std::chrono::seconds(1));
        return passed.load() != -1;
    }));
    EXPECT_EQ(passed.load(), 1);
    EXPECT_NE(log.text().find("Its taking too long"), std::string::npos);

    // A stop ends the wait.
    wallet_->PauseTxExtractor();
    std::stop_source stop;
    std::jthread stopped([&] { passed = ex_.txExtractorGate(stop.get_token()) ? 1 : 0; });
    // The stop is asked for only once the gate is waiting; asked earlier, it would test the entry
    // and not the end of a wait.
    ASSERT_TRUE(waitUntil([&] { return timers_->pending() > 0; }));
    stop.request_stop();
    // The flag still holds 1 from the first gate, so the second must have finished before it is
    // read.
    stopped.join();
    EXPECT_EQ(passed.load(), 0);
    wallet_->ResumeTxExtractor();
}

// --- the started wallet over a scripted chain -------------------------------------

TEST_F(WalletExtractorTest, RepeatedReportsAreProcessedOnce) {
    startScanning();
    // One payment is reported three times, from the memory pool and from two blocks, all queued
    // without waiting in between.
    const auto payment = txOf({own(9'000)});
    const int32_t first = chain_.extendWith({payment});
    const int32_t second = chain_.extendWith({payment});
    const auto sentinel = txOf({own(1'000, 2)});
    const int32_t last = chain_.extendWith({sentinel});
    fake().pushMempool(payment);
    play(chain_, first, second);
    play(chain_, last, last);
    // The sentinel's payment event comes last of all.
    std::size_t events = 0;
    // Two events are expected in all, one from the payment and one from the sentinel, and the
    // sentinel's block is played last. Reaching two therefore means the repeats have been dealt
    // with.
    ASSERT_TRUE(waitUntil([&] {
        events += drain(wallet_->EventQueues().EventConfirmedPayment).size();
        return events >= 2;
    }));
    ASSERT_TRUE(stored(sentinel.txid()));

    const auto rows = txRows(payment.txid());
    ASSERT_EQ(rows.size(), 1u);
    // The first report won: it came before the transaction was in a block.
    EXPECT_EQ(rows[0].TxDate, clock_->unixSeconds());
    EXPECT_EQ(uxtoRows(payment.txid()).size(), 1u);
    EXPECT_EQ(events, 2u);
}

TEST_F(WalletExtractorTest, FreshOwnOutputsAreWatchedForTheirSpends) {
    // Blocks dated 300 and 299 seconds ago.
    test::RegtestChain chain(1, ManualClock(clock_->unixSeconds() - 301), {}, 1);
    const auto old = txOf({own(2'000)});
    const auto fresh = txOf({own(3'000)});
    const int32_t a = chain.extendWith({old});
    const int32_t b = chain.extendWith({fresh});
    // Guards the set-up: if the scripted chain dated its blocks differently, the result below
    // would say nothing about the limit.
    ASSERT_EQ(chain.block(b).header.timestamp, clock_->unixSeconds() - 299);
    startScanning();
    play(chain, a, b);
    ASSERT_TRUE(stored(fresh.txid()));
    const auto rescan = fake().lastRescan();
    ASSERT_TRUE(waitUntil([&] {
        // The list is filled by the wallet's tasks, so it is read only under the rescan's mutex.
        // The wait gives the lock up each round to let them go on.
        std::lock_guard lock(rescan->mu);
        return !rescan->addedInputs.empty();
    }));
    std::lock_guard lock(rescan->mu);
    // Exactly one: the output 299 seconds old is watched and the one 300 seconds old is not.
    ASSERT_EQ(rescan->addedInputs.size(), 1u);
    EXPECT_EQ(bch::hashToHex(rescan->addedInputs[0].OutPoint.hash), fresh.txid());
}

TEST_F(WalletExtractorTest, StopEndsATaskWaitingOnAFullEventQueue) {
    auto& queue = wallet_->EventQueues().EventConfirmedPayment;
    // Puts events until one is refused, so the queue is full whatever its capacity is, and nobody
    // takes from it in this test.
    while (queue.tryPut(events::ConfirmedPaymentEvent{})) {
    }
    startScanning();
    const auto payment = txOf({own(9'000)});
    const int32_t at = chain_.extendWith({payment});
    play(chain_, at, at);
    // With the row stored, the payment's event is still to come, and the queue has no room for it.
    ASSERT_TRUE(stored(payment.txid()));
    // Begins only now, so that the check at the end covers what stopping logs and nothing from
    // before.
    test::LogCapture log;
    ASSERT_TRUE(wallet_->Stop());
    EXPECT_FALSE(wallet_->IsStarted());
    EXPECT_EQ(log.text().find("A wallet task did not end in time"), std::string::npos);
}

TEST_F(WalletExtractorTest, ARestartedWalletReplaysTheChainWithoutRepeatingAnything) {
    slpdbSays(true);
    startScanning();
    const auto transfer = txOf({data(slpSend(kToken, {6})), own(546)});
    const auto payment = txOf({own(8'000)});
    const int32_t at = chain_.extendWith({transfer, payment});
    play(chain_, at, at);
    std::size_t payments = 0, tokens = 0;
    ASSERT_TRUE(waitUntil([&] {
        payments += drain(wallet_->EventQueues().EventConfirmedPayment).size();
        tokens += drain(wallet_->EventQueues().CustomTokenEventChannel).size();
        // The transfer's 546 output counts as a payment too, hence two payment events beside one
        // token event.
        return payments == 2 && tokens == 1;
    }));
    ASSERT_TRUE(wallet_->Stop());
    // The order is TX, UXTO, TX_OUT, TX_IN, TX_LOG; the corrections further down go by these
    // positions.
    const auto countRows = [] {
        auto db = tdb::Open().value();
        return std::vector<int64_t>{db->Tx.Count().value(), db->Uxto.Count().value(), db->TxOut.Count().value(),
                                    db->TxIn.Count().value(), db->TxLog.Count().value()};
    };
    const auto before = countRows();

    // A new wallet object over the same files rescans from its saved position.
    const int32_t player = wallet_->DbWallet().PlayerID;
    wallet_.reset();
    auto loaded = LoadWalletFromDatabase(player);
    ASSERT_TRUE(loaded) << loaded.error().message();
    wallet_ = std::dynamic_pointer_cast<PlayerWallet>(*loaded);
    // The loaded wallet is a new object, so it has to be given the manual clock again before it is
    // started.
    wallet_->SetClockForTesting(clock_);
    startScanning();
    const auto sentinel = txOf({own(1'000, 2)});
    const int32_t last = chain_.extendWith({sentinel});
    // Starts at the block the first wallet already processed, so its transactions come again,
    // followed by the sentinel's.
    play(chain_, at, last);
    ASSERT_TRUE(waitUntil([&] { return !drain(wallet_->EventQueues().EventConfirmedPayment).empty(); }));
    ASSERT_TRUE(stored(sentinel.txid()));

    auto after = countRows();
    after[0] -= 1;  // the sentinel's TX, UXTO, TX_OUT and TX_IN rows
    after[1] -= 1;
    after[2] -= 1;
    after[3] -= 1;
    // The TX_LOG count is compared without a correction: the sentinel adds no entry and the replay
    // must add none.
    EXPECT_EQ(after, before);
    EXPECT_TRUE(drain(wallet_->EventQueues().CustomTokenEventChannel).empty());
    EXPECT_EQ(inventoryOf("PEARL").at(0).Quantity, 6);
}

TEST_F(WalletExtractorTest, OperatorChunksCountOnlyWhenFundedFromAnEarlierBlock) {
    std::ifstream in(test::sourceDir() / "backend/tests/chainmote/vectors/config_payload.gz", std::ios::binary);
    const Bytes gz(std::istreambuf_iterator<char>(in), {});
    const Bytes record = opReturn({textBytes("TLKC"), le(1, 2), le(0, 2), gz});
    // The operator funds itself, then spends that output on a chunk.
    auto funding = [&] {
        bch::Transaction tx = txOf({bch::TxOut{10'000, op_.lock}});
        return std::pair{tx, bch::OutPoint{tx.hash(), 0}};
    };
    // Pays only the operator, so no row of the wallet tells when a chunk has been processed; the
    // sentinel further down does.
    auto chunkTx = [&](const bch::OutPoint& from) {
        return spendSigned(from, op_, 10'000, {data(record), bch::TxOut{9'000, op_.lock}});
    };
    const auto [early, earlyOut] = funding();
    const auto [same, sameOut] = funding();
    const int32_t a = chain_.extendWith({early});
    chain_.extendWith({chunkTx(earlyOut)});
    // Funding and chunk share this block, so the coin does not come from an earlier one and the
    // chunk must not count. The chunk above is funded one block before and does.
    chain_.extendWith({same, chunkTx(sameOut)});
    const auto sentinel = txOf({own(1'000)});
    const int32_t last = chain_.extendWith({sentinel});
    startScanning();
    play(chain_, a, last);
    ASSERT_TRUE(stored(sentinel.txid()));

    std::vector<Bytes> queued;
    while (auto p = tdb::ConfigUpdateChannel().tryTake()) queued.push_back(std::move(*p));
    // Both chunks carry the same record and are signed alike, so the single payload is owed to
    // where the funding stood.
    EXPECT_EQ(queued.size(), 1u);
}

TEST_F(WalletExtractorTest, ABlocksSpendsAreReadAfterWhatTheySpendInTheSameBlock) {
    // A stranger's new token goes round in one block and reaches this wallet
    // twice; the block, sorted by id, lists the sends before the genesis and
    // the second send before the first. Beside them, a payment to the wallet
    // and the wallet's spend of it, the spend first.
    const auto genesis = txOf({data(slpGenesis(5, 3)), toStranger(546), own(1'000)});
    const std::string token = genesis.txid();
    slpdbSays(true, token);
    // Spends the genesis's output 1 and splits its 3 tokens: 1 for the wallet and 2 at output 2,
    // which the next send passes on.
    const auto first = txOf({data(slpSend(token, {1, 2})), own(546), toStranger(546)}, {{genesis.hash(), 1}});
    const auto second = txOf({data(slpSend(token, {2})), own(546)}, {{first.hash(), 2}});
    const auto payment = txOf({own(9'000)});
    // Of the 9,000, 5,000 goes to the stranger and 3,000 comes back as change; the other 1,000 is
    // the fee.
    const auto spend = txOf({toStranger(5'000), own(3'000)}, {{payment.hash(), 0}});
    startScanning();
    // The list puts both sends before the genesis, and the spend before the payment it spends.
    // Read in this order, each would meet an input whose origin is still unknown.
    const int32_t at = chain_.extendWith({second, spend, genesis, first, payment});
    const auto sentinel = txOf({own(1'000, 2)});
    const int32_t last = chain_.extendWith({sentinel});
    play(chain_, at, last);
    ASSERT_TRUE(stored(sentinel.txid()));

    const auto lines = inventoryOf("PRL");
    ASSERT_EQ(lines.size(), 1u) << "a send read before its token's genesis never reached the inventory";
    // 1 from the first send and 2 from the second; a smaller sum would mean that one was read
    // before the token was known.
    EXPECT_EQ(lines[0].Quantity, 3);
    EXPECT_EQ(drain(wallet_->EventQueues().CustomTokenEventChannel).size(), 2u);
    // The payment's coin is spent in its own block: never open; the change is.
    for (const auto& row : uxtoRows(payment.txid())) EXPECT_NE(row.Status, 0);
    const auto change = uxtoRows(spend.txid());
    ASSERT_EQ(change.size(), 1u);
    EXPECT_EQ(change[0].Value, 3'000);
    // The change must stay open although the payment it comes from was created and spent in the
    // same block.
    EXPECT_EQ(change[0].Status, 0);
    EXPECT_EQ(txRows(payment.txid()).size(), 1u);
}

}  // namespace tx_extractor_test
}  // namespace
}  // namespace tlk::chainmote
