// The bidder's side of a fill. The wallet and its chain-record extractor are
// process-wide, so the market tests start this test in a child process of its
// own, with a file that holds the fill and the bid it closes; anywhere else it
// skips. The bidder's wallet, holding the bid's row, must recognise the fill
// as the close of its bid and deliver the items, which it does only when the
// fill spends the covenant output as its first input.
#include "chainmote/tx_extractor_fixture.h"

#include "support/log_capture.h"
#include "support/market_child.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tlk::chainmote::testing_support {
namespace {
namespace bidder_wallet_child_test {

class BidderWalletChild : public TxExtractorTest {};

TEST_F(BidderWalletChild, RecognisesTheFillAsTheCloseOfItsBidAndDeliversTheItems) {
    const char* file = std::getenv(test::kBidFillFileVar);
    if (!file) GTEST_SKIP() << "runs only as the child of the market's second-wallet test";
    std::ifstream in(file);
    const auto doc = nlohmann::json::parse(in);

    // The bidder: a player of its own with a wallet from its own phrase. Its
    // database knows no address but the bidder's, as the bidder's own would.
    ASSERT_TRUE(tdb::Open().value()->PublicAddr.Where("WalletID", "=", wallet_->DbWallet().ID).Delete());
    const int32_t player = addPlayer("bidder");
    ASSERT_TRUE(tdb::catalogue::LoadInvLocationsFromJson(tdb::catalogue::kInvJson));
    resetCaches();
    auto made = NewWalletFromBip39Seed(doc.at("phrase").get<std::string>(), player);
    ASSERT_TRUE(made) << made.error().message();
    auto bidder = std::dynamic_pointer_cast<PlayerWallet>(*made);
    bidder->SetClockForTesting(clock_);
    const auto change = bidder->GetChangeDbAddress().value();
    const std::string address = doc.at("bidder").get<std::string>();
    ASSERT_EQ(bch::DecodeAddress(change.BchAddr, bch::MainNetParams()).value().CashAddr(true), address);

    tdb::models::DbPublicBidding row;
    row.Type = "TOKEN-BUY";
    row.BiddingValue = doc.at("value").get<int64_t>();
    row.Quantity = doc.at("quantity").get<int64_t>();
    row.BiddingTxHash = doc.at("bid").get<std::string>();
    row.BiddingTxSequence = 0;
    row.SlpTokenID = tokenRowOf(kToken);
    row.BiddingAddress = address;
    row.WalletID = bidder->DbWallet().ID;
    row.Location = "SAT-LAKE";
    ASSERT_TRUE(tdb::Open().value()->PublicBidding.Insert(row));

    // Tokens from a stranger are credited only when SLPDB calls them valid.
    slpdbSays(true);
    Bytes raw;
    ASSERT_TRUE(crypto::fromHex(doc.at("fill").get<std::string>(), raw));
    auto fill = bch::Transaction::parse(raw);
    ASSERT_TRUE(fill);
    test::LogCapture log;
    TxExtractor extractor(*bidder, timers_);
    ASSERT_TRUE(extractor.extractTxMetaData(header(), *fill, kHeight));

    const auto events = drain(bidder->EventQueues().MarketEventChannel);
    ASSERT_EQ(events.size(), 1u) << log.text();
    EXPECT_EQ(events[0].EventName, "BIDDING-CLOSE");
    int64_t delivered = 0;
    for (const auto& line : inventoryOf("PEARL"))
        if (line.PlayerID == player) delivered += line.Quantity;
    EXPECT_EQ(delivered, row.Quantity);
    EXPECT_EQ(tdb::Open().value()->PublicBidding.Where("ID", "=", row.ID).First().value().IsClosed, 1);
    // Tells the parent that this test ran to its end.
    if (!HasFailure()) std::ofstream(doc.at("done").get<std::string>()) << "ok\n";
}

}  // namespace bidder_wallet_child_test
}  // namespace
}  // namespace tlk::chainmote::testing_support
