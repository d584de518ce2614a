/*
 * Checks the readers that turn OP_RETURN records into listings, bids, hidden tokens and lottery
 * awards, and the recording of the operator's outputs. An announcement is parsed into a row, the
 * row is placed in a container, and addListing or addBidding then stores it and sends an event.
 * Hiding tokens and paying awards are reserved to the operator, so those tests first record a
 * funding with fund() and then spend it with spendSigned(). The fixture gives each test a fresh
 * database and a wallet whose addresses decide what counts as its own.
 */
#include "chainmote/chain_records.h"

#include "chain_record_fixture.h"
#include "chainmote/market_close.h"
#include "chainmote/script_address.h"
#include "tdb/maps/player_configuration_map.h"

#include <gtest/gtest.h>

namespace tlk::chainmote {
namespace {
namespace chain_records_test {

using namespace testing_support;
using tdb::models::DbPublicBidding;
using tdb::models::DbPublicListing;

TEST(DataElements, EveryPushFormCountsAndNumbersDoNot) {
    const Bytes big(300, 0xAB);
    // OP_RETURN, a direct push, OP_0, OP_1, OP_16, OP_1NEGATE, the three
    // push-data forms and OP_DUP.
    Bytes s;
    // The literal is split at the opcodes. 02 6869 pushes "hi" directly, 4c 01 78 pushes "x", 4d
    // 2c01 has the little-endian length 0x012C = 300 for the big block, and 4e 02000000 pushes
    // "zz".
    ASSERT_TRUE(crypto::fromHex("6a026869" "00" "51" "60" "4f" "4c0178" "4d2c01" + crypto::toHex(big) + "4e020000007a7a" "76", s));
    auto e = dataElements(s).value();
    // The number opcodes and OP_DUP leave no element, not even an empty one. The readers go by
    // position, so an extra entry would shift whatever follows it.
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(Bytes(e[0].begin(), e[0].end()), textBytes("hi"));
    EXPECT_EQ(Bytes(e[1].begin(), e[1].end()), textBytes("x"));
    EXPECT_EQ(Bytes(e[2].begin(), e[2].end()), big);
    EXPECT_EQ(Bytes(e[3].begin(), e[3].end()), textBytes("zz"));

    // The push announces five bytes and one follows. The whole script is refused instead of
    // yielding the elements read up to there.
    const Bytes truncated{bch::OP_RETURN, 0x05, 'a'};
    EXPECT_FALSE(dataElements(truncated));
}

// Holds announcements as lists of elements, so that a test can spoil one by its position before
// opReturn() joins them into a script.
class ReadersTest : public ChainRecordTest {
protected:
    Bytes txId_ = Bytes(32, 0xA1);
    Bytes tokenId_ = Bytes(32, 0xB2);

    // By position: marker, transaction id, token id, price in 8 bytes, quantity in 4, selling
    // address, stock option quantity in 4, location. Numbers are little-endian. The address
    // belongs to the wallet, so the row carries the wallet's ID unless a test replaces it.
    std::vector<Bytes> listing(std::string_view marker = "TLKT") const {
        return {textBytes(marker), txId_, tokenId_, le(5000, 8), le(3, 4), textBytes(ownAddress()), le(2, 4),
                textBytes("SAT-LAKE")};
    }
    // A bid has no stock option element, so its location is the seventh element. The address is
    // foreign to the wallet, which makes the row's WalletID 0.
    std::vector<Bytes> bid(std::string_view marker = "TLKB") const {
        return {textBytes(marker), txId_, tokenId_, le(700, 8), le(4, 4), textBytes("bitcoincash:qstranger"),
                textBytes("HOME")};
    }
    // The number passed along becomes the row's InsertDate, and the wallet's addresses settle its
    // WalletID.
    Result<DbPublicListing> readListing(const std::vector<Bytes>& e) {
        return parseListingTx(opReturn(e), 1'700'000'123, wallet_->Addresses());
    }
    Result<DbPublicBidding> readBid(const std::vector<Bytes>& e) {
        return parseBiddingTx(opReturn(e), 1'700'000'456, wallet_->Addresses());
    }
};

TEST_F(ReadersTest, ListingAnnouncementBecomesItsRow) {
    auto e = listing();
    e.push_back(textBytes("ninth, ignored"));
    auto row = readListing(e);
    ASSERT_TRUE(row) << row.error().message();
    EXPECT_EQ(row->Type, "TOKEN-SELL");
    EXPECT_EQ(row->InsertDate, 1'700'000'123);
    EXPECT_EQ(row->AskingValue, 5000);
    EXPECT_EQ(row->Quantity, 3);
    EXPECT_EQ(row->StockOptionQuantity, 2);
    EXPECT_EQ(row->SellTxHash, crypto::toHex(txId_));
    // No element carries this index: a listing always refers to output 1 of its transaction, a bid
    // to output 0. The test with spent covenants relies on the same two numbers.
    EXPECT_EQ(row->SellTxSequence, 1);
    EXPECT_EQ(row->SellingAddressStr, ownAddress());
    EXPECT_EQ(row->WalletID, wallet_->DbWallet().ID);
    EXPECT_EQ(row->Location, "SAT-LAKE");
    EXPECT_EQ(row->IsClosed, 0);
    // Parsing does not store the listing, so it has no ID yet. Its token, however, has already
    // been given a row, which the query below finds.
    EXPECT_EQ(row->ID, 0);
    auto tokens = tdb::Open().value()->SlpToken.Where("TokenID", "=", crypto::toHex(tokenId_)).ToList().value();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(row->SlpTokenID, tokens[0].ID);

    // The same token again finds its row, even before the registry heard of it.
    EXPECT_EQ(readListing(listing())->SlpTokenID, tokens[0].ID);
    EXPECT_EQ(tdb::Open().value()->SlpToken.Count().value(), 1);
    EXPECT_EQ(readListing(listing("TLKA"))->Type, "SILVER-LOTTERY");
    EXPECT_EQ(readListing(listing("TLKG"))->Type, "GOLD-LOTTERY");

    auto stranger = listing();
    stranger[5] = textBytes("bitcoincash:qstranger");
    // A foreign address is not an error; the row is kept and merely belongs to no wallet here.
    EXPECT_EQ(readListing(stranger)->WalletID, 0);

    // Four bytes are unsigned.
    auto fourBytes = listing();
    fourBytes[3] = le(0xFFFFFFFF, 4);
    // Read as signed, these bytes would be -1, and a negative price is refused.
    EXPECT_EQ(readListing(fourBytes)->AskingValue, 4294967295);
}

TEST_F(ReadersTest, BadListingsAreRefusedInTheirOrder) {
    const std::string hex1 = crypto::toHex(txId_);
    struct Case {
        const char* name;
        std::function<void(std::vector<Bytes>&)> change;
        std::string error;
    };
    // Each case spoils one element of a good listing. The messages end in the hex of the id
    // element as it was sent, so the 31-byte id shows 62 digits. An eight-byte price is signed,
    // hence -5 is caught as negative, and a zero quantity shares the price's message.
    const std::vector<Case> cases = {
        {"seven elements", [](auto& e) { e.pop_back(); }, "Listing search tx op_return is invalid:" + hex1},
        {"short token id", [](auto& e) { e[2].pop_back(); }, "Listing search tx token id len is invalid:" + hex1},
        {"31-byte id", [](auto& e) { e[1].pop_back(); },
         "Listing search tx hash is invalid:" + crypto::toHex(Bytes(31, 0xA1))},
        {"negative price", [](auto& e) { e[3] = le(static_cast<uint64_t>(-5), 8); },
         "Listing search price is invalid:" + hex1},
        {"zero quantity", [](auto& e) { e[4] = le(0, 4); }, "Listing search price is invalid:" + hex1},
        {"5-byte price", [](auto& e) { e[3] = le(1, 5); },
         "Listing search tx price element holds 5 bytes, not 4 or 8:" + hex1},
        {"short quantity", [](auto& e) { e[4] = le(1, 3); },
         "Listing search tx quantity element is shorter than 4 bytes:" + hex1},
        {"short stock option", [](auto& e) { e[6] = le(1, 2); },
         "Listing search tx stock option element is shorter than 4 bytes:" + hex1},
        {"lower-case marker", [](auto& e) { e[0] = textBytes("tlkt"); },
         "Listing search tx marker element is not TLKA, TLKG or TLKT:" + hex1},
        {"address not UTF-8", [](auto& e) { e[5] = Bytes{'q', 0xC3, 0x28}; },
         "Listing search tx address element is not valid UTF-8:" + hex1},
        {"location not UTF-8", [](auto& e) { e[7] = Bytes{0xFF}; },
         "Listing search tx location element is not valid UTF-8:" + hex1},
    };
    for (const auto& c : cases) {
        auto e = listing();
        c.change(e);
        auto row = readListing(e);
        ASSERT_FALSE(row) << c.name;
        EXPECT_EQ(row.error().message(), c.error) << c.name;
    }
    // Without elements there is no id to quote, so the message stops at the colon.
    EXPECT_EQ(readListing({}).error().message(), "Listing search tx op_return is invalid:");
}

TEST_F(ReadersTest, BidAnnouncementsReadSevenElements) {
    auto row = readBid(bid());
    ASSERT_TRUE(row) << row.error().message();
    EXPECT_EQ(row->Type, "TOKEN-BUY");
    EXPECT_EQ(row->InsertDate, 1'700'000'456);
    EXPECT_EQ(row->BiddingValue, 700);
    EXPECT_EQ(row->Quantity, 4);
    EXPECT_EQ(row->BiddingTxHash, crypto::toHex(txId_));
    EXPECT_EQ(row->BiddingTxSequence, 0);
    EXPECT_EQ(row->BiddingAddress, "bitcoincash:qstranger");
    EXPECT_EQ(row->Location, "HOME");
    EXPECT_EQ(row->WalletID, 0);
    EXPECT_EQ(readBid(bid("TLKF"))->Type, "FAUCET");

    auto six = bid();
    six.pop_back();
    EXPECT_EQ(readBid(six).error().message(), "Bidding search tx op_return is invalid:" + crypto::toHex(txId_));
    // This marker is good for a listing but not for a bid; each reader accepts its own markers
    // only.
    EXPECT_EQ(readBid(bid("TLKT")).error().message(),
              "Bidding search tx marker element is not TLKB or TLKF:" + crypto::toHex(txId_));
}

TEST_F(ReadersTest, AnnouncedRowsAreWrittenOnceWithTheirEvent) {
    auto& queues = wallet_->EventQueues();
    TxExtractorContainer c;
    c.TxHash = "announcement";
    c.ListToAdd = readListing(listing()).value();
    c.BidToAdd = readBid(bid()).value();
    addListing(*wallet_, c);
    addBidding(*wallet_, c);
    EXPECT_TRUE(c.IsBidOrListAdded);
    // Taking from the queue does not wait, so an event that was not sent shows up as an empty
    // result and not as a hanging test.
    auto sell = queues.EventTokenSellChannel.tryTake();
    ASSERT_TRUE(sell);
    EXPECT_EQ(sell->EventName, "PUBLIC_LISTING");
    EXPECT_EQ(sell->Quantity, 3);
    EXPECT_EQ(sell->AskingPrice, 5000);
    auto buy = queues.EventTokenBuyChannel.tryTake();
    ASSERT_TRUE(buy);
    EXPECT_EQ(buy->EventName, "PUBLIC_BIDDING");
    EXPECT_EQ(buy->Quantity, 4);
    EXPECT_EQ(buy->OfferingPrice, 700);

    // A second announcement of the same ids writes nothing.
    TxExtractorContainer again;
    // Parsing the same announcement again succeeds; the duplicate is found when the row is to be
    // added.
    again.ListToAdd = readListing(listing()).value();
    again.BidToAdd = readBid(bid()).value();
    addListing(*wallet_, again);
    addBidding(*wallet_, again);
    // The flag stays false when nothing was written, and no event follows, so a repeat is not
    // announced a second time.
    EXPECT_FALSE(again.IsBidOrListAdded);
    EXPECT_FALSE(queues.EventTokenSellChannel.tryTake());
    EXPECT_FALSE(queues.EventTokenBuyChannel.tryTake());
    auto db = tdb::Open().value();
    EXPECT_EQ(db->PublicListing.Count().value(), 1);
    EXPECT_EQ(db->PublicBidding.Count().value(), 1);
}

TEST_F(ReadersTest, AnnouncementOfAnAlreadySpentCovenantIsNotAdded) {
    // Marks output 1, which the listing refers to, and output 0, which the bid refers to. The
    // spends are known before the announcements arrive, so both offers are already over and must
    // leave neither a row nor an event.
    wallet_->addSpentInput(crypto::toHex(txId_), 1);
    wallet_->addSpentInput(crypto::toHex(txId_), 0);
    TxExtractorContainer c;
    c.ListToAdd = readListing(listing()).value();
    c.BidToAdd = readBid(bid()).value();
    addListing(*wallet_, c);
    addBidding(*wallet_, c);
    EXPECT_FALSE(c.IsBidOrListAdded);
    EXPECT_FALSE(wallet_->EventQueues().EventTokenSellChannel.tryTake());
    EXPECT_FALSE(wallet_->EventQueues().EventTokenBuyChannel.tryTake());
    auto db = tdb::Open().value();
    EXPECT_EQ(db->PublicListing.Count().value(), 0);
    EXPECT_EQ(db->PublicBidding.Count().value(), 0);
}

TEST_F(ReadersTest, OnlyTheOperatorHidesTokens) {
    // Here the token travels as its 64-character text, not as 32 raw bytes as in a listing.
    const std::string token(64, 'c');
    const auto record = opReturn({textBytes("TLKH"), textBytes(token)});
    const int32_t height = 700'000;
    // The funding is recorded one block earlier, so that the spend refers to an output already
    // known as the operator's.
    const auto funding = fund(op_, 10'000, height - 1);
    const auto spendOf = [&](const TestKey& k, const bch::OutPoint& from) {
        // The full funding value is signed because the amount is part of what a signature on this
        // chain covers; another value would make the signature invalid.
        return spendSigned(from, k, 10'000, {bch::TxOut{0, record}});
    };

    // A stranger's record changes nothing and does not end the processing.
    const auto strangerFunding = fund(stranger_, 10'000, height - 1);
    EXPECT_FALSE(processSuppressTx(record, spendOf(stranger_, strangerFunding), height, true));
    // Nor does the operator's record before it is in a block.
    EXPECT_FALSE(processSuppressTx(record, spendOf(op_, funding), -1, false));
    EXPECT_FALSE(tdb::maps::SuppressedTokensMap().IsTokenHidden(token));

    // The same spend is accepted once it is in a block: the earlier refusal left nothing behind
    // that stands in its way.
    EXPECT_TRUE(processSuppressTx(record, spendOf(op_, funding), height, true));
    EXPECT_TRUE(tdb::maps::SuppressedTokensMap().IsTokenHidden(token));
    // The hiding is also kept as a setting in the player's configuration, under the token's text
    // with a suffix.
    EXPECT_EQ(tdb::maps::PlayerConfigurationMap().GetConfiguration(token + "_token_suppressed"), "1");

    // The marker is compared with its case, and the message quotes the one received. An empty
    // token element, tried next, is an error and not an empty id.
    EXPECT_EQ(extractTokenHashFromSuppressTx(opReturn({textBytes("tlkh"), textBytes(token)})).error().message(),
              "the lokad:tlkh is not equal to:TLKH");
    EXPECT_EQ(extractTokenHashFromSuppressTx(opReturn({textBytes("TLKH"), {}})).error().message(),
              "was not able to extract tokenId");
}

class LotteryTest : public ChainRecordTest {
protected:
    // The configuration supplies the shop address, so the tests hold for whichever one comes back.
    bch::TxOut toShop(int64_t value) const { return {value, bch::payToAddress(config::GetRandomShopAddress())}; }
    bch::TxOut toOwn(int64_t value) const { return {value, ownScript()}; }

    const int32_t height_ = 700'000;
};

TEST_F(LotteryTest, FirstShopOutputOfAnAwardValueNamesTheAward) {
    // Here 547 means GOLD and 548 SILVER. The 600 is no award value and is passed over, then 547
    // decides before 548 is reached.
    auto c = containerOf(spendSigned(fund(op_, 5'000, 1), op_, 5'000, {toShop(600), toShop(547), toShop(548)}), 1, true);
    EXPECT_EQ(extractShopLottery(c.AllTxOut), "GOLD");
    // The own output of 547 comes first but is not paid to a shop, so it names no award; the
    // shop's 548 does, ahead of the later 547.
    c = containerOf(spendSigned(fund(op_, 5'000, 1), op_, 5'000, {toOwn(547), toShop(548), toShop(547)}), 1, true);
    EXPECT_EQ(extractShopLottery(c.AllTxOut), "SILVER");
    // 549 lies just past the two award values, and the own 547 does not count.
    c = containerOf(spendSigned(fund(op_, 5'000, 1), op_, 5'000, {toOwn(547), toShop(549)}), 1, true);
    EXPECT_FALSE(extractShopLottery(c.AllTxOut));
}

TEST_F(LotteryTest, AwardIsTheOwnSumAboveTheFloorFromTheOperatorInABlock) {
    const auto funding = fund(op_, 5'000, height_ - 1);
    auto payout = [&](std::vector<bch::TxOut> outs, const TestKey& k, const bch::OutPoint& from) {
        return spendSigned(from, k, 5'000, std::move(outs));
    };
    // The own outputs add up to 300 + 246 = 546, one short of enough; with 247 the sum is 547 and
    // the award is given. The shop's output names the award but is not part of the sum.
    EXPECT_FALSE(extractLotteryTx(containerOf(payout({toShop(547), toOwn(300), toOwn(246)}, op_, funding), height_, true)));
    auto won = extractLotteryTx(containerOf(payout({toShop(547), toOwn(300), toOwn(247)}, op_, funding), height_, true));
    ASSERT_TRUE(won);
    EXPECT_EQ(won->Type, "GOLD");
    EXPECT_EQ(won->AwardValue, 547);

    const auto winning = payout({toShop(548), toOwn(1'000)}, op_, funding);
    EXPECT_TRUE(extractLotteryTx(containerOf(winning, height_, true)));
    EXPECT_FALSE(extractLotteryTx(containerOf(winning, -1, false)));
    // A height alone is not enough: the same payout is refused while the block flag is false.
    EXPECT_FALSE(extractLotteryTx(containerOf(winning, height_, false)));
    const auto strangers = fund(stranger_, 5'000, height_ - 1);
    // The outputs are those of the winning payout, but the spent funding is a stranger's, so there
    // is no award.
    EXPECT_FALSE(extractLotteryTx(containerOf(payout({toShop(548), toOwn(1'000)}, stranger_, strangers), height_, true)));
}

TEST_F(ChainRecordTest, OperatorOutputsAreRecordedFromBlocksAndWatched) {
    bch::Transaction pay;
    pay.version = 2;
    pay.inputs.push_back(bch::TxIn{outpoint(0x51, 0), {}, 0xFFFFFFFF});
    bch::Bytes wrapped = op_.lock;
    wrapped.push_back(bch::OP_NOP);  // pays the operator's hash, but not by its standard script
    // The operator's standard output sits at index 1, so a recorded index cannot be mistaken for a
    // default of 0.
    pay.outputs = {bch::TxOut{700, stranger_.lock}, bch::TxOut{800, op_.lock}, bch::TxOut{900, wrapped}};

    // A transaction outside a block is not a failure: the call succeeds and records nothing,
    // whether or not a height is given.
    ASSERT_TRUE(RecordOperatorOutputs(pay, -1, false));
    ASSERT_TRUE(RecordOperatorOutputs(pay, 700'000, false));
    EXPECT_TRUE(OperatorOutputsToWatch().empty());
    ASSERT_TRUE(RecordOperatorOutputs(pay, 700'000, true));
    ASSERT_TRUE(RecordOperatorOutputs(pay, 700'001, true));  // a second report records nothing new
    auto rows = tdb::Open().value()->OperatorOutput.ToList().value();
    // Of the three outputs one is kept: the stranger's and the one with the extra opcode are left
    // out. Its height remains that of the first report, not 700,001.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].TxHash, pay.txid());
    EXPECT_EQ(rows[0].Idx, 1);
    EXPECT_EQ(rows[0].Value, 800);
    EXPECT_EQ(rows[0].PubScript, crypto::toHex(op_.lock));
    EXPECT_EQ(rows[0].Height, 700'000);

    // The rescan watches the operator's address and, after a restart, its recorded outputs.
    ASSERT_TRUE(wallet_->setupRescanService());
    const auto opts = wallet_->LastRescanOptions();
    EXPECT_NE(std::find(opts.WatchAddrs.begin(), opts.WatchAddrs.end(), op_.address), opts.WatchAddrs.end());
    ASSERT_FALSE(opts.WatchInputs.empty());
    // The row stores the transaction id as text, while the watch entry needs the raw hash; both
    // must lead back to output 1 of the same transaction.
    EXPECT_EQ(opts.WatchInputs.back().OutPoint, (bch::OutPoint{pay.hash(), 1}));
    EXPECT_EQ(opts.WatchInputs.back().PkScript, op_.lock);
}

}  // namespace chain_records_test
}  // namespace
}  // namespace tlk::chainmote
