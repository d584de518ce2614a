/*
 * Checks how the spend of a listing's or bid's covenant output is read as a market close and how
 * the stored row is then closed. A test stores a row, builds the spend with closeTx and hands it
 * to determineMarketType, whose result goes on to closeMarketItem; rereading the row shows the
 * effect. Row and spend meet through a tag that gives both the same transaction hash, with the
 * covenant at output 1 for a listing and 0 for a bid. The last test covers which inputs and
 * outputs count as the wallet's own.
 */
#include "chainmote/market_close.h"

#include "chain_record_fixture.h"

#include <gtest/gtest.h>

namespace tlk::chainmote {
namespace {
namespace market_close_test {

using namespace testing_support;
using tdb::models::DbPublicBidding;
using tdb::models::DbPublicListing;

class MarketCloseTest : public ChainRecordTest {
protected:
    // The token row has to exist first: listings and bids point to it by row ID, and a close gets
    // its token hash, 64 times 'd', through that ID.
    MarketCloseTest() {
        auto db = tdb::Open().value();
        tdb::models::DbSlpToken token;
        token.TokenID = std::string(64, 'd');
        EXPECT_TRUE(db->SlpToken.Insert(token));
        tokenRow_ = token.ID;
    }

    std::string stranger() const { return stranger_.address.CashAddr(); }

    // The tag alone fixes the hash; SellTxSequence holds the covenant's output index, 1. The
    // returned row carries the ID that Insert filled in, which reread needs.
    DbPublicListing addListingRow(uint8_t tag, const std::string& seller, const std::string& location = "AL") {
        DbPublicListing row;
        row.Type = "TOKEN-SELL";
        row.AskingValue = 900;
        row.Quantity = 2;
        row.SellTxHash = bch::hashToHex(outpoint(tag, 1).hash);
        row.SellTxSequence = 1;
        row.SlpTokenID = tokenRow_;
        row.SellingAddressStr = seller;
        row.Location = location;
        EXPECT_TRUE(tdb::Open().value()->PublicListing.Insert(row));
        return row;
    }
    DbPublicBidding addBidRow(uint8_t tag, const std::string& bidder) {
        DbPublicBidding row;
        row.Type = "TOKEN-BUY";
        row.BiddingValue = 800;
        row.Quantity = 3;
        row.BiddingTxHash = bch::hashToHex(outpoint(tag, 0).hash);
        row.SlpTokenID = tokenRow_;
        row.BiddingAddress = bidder;
        row.Location = "AL";
        EXPECT_TRUE(tdb::Open().value()->PublicBidding.Insert(row));
        return row;
    }
    // A close of the covenant output: outputs pay the scripts given.
    static bch::Transaction closeTx(const bch::OutPoint& covenant, const std::vector<bch::Bytes>& outputs) {
        // The covenant is input 0, followed by an input that stands for no stored row. Every
        // output gets 546, so the cases differ just in the scripts and how many there are.
        bch::Transaction tx;
        tx.version = 2;
        tx.inputs.push_back(bch::TxIn{covenant, {}, 0xFFFFFFFF});
        tx.inputs.push_back(bch::TxIn{outpoint(0x99, 0), {}, 0xFFFFFFFF});
        for (const auto& s : outputs) tx.outputs.push_back(bch::TxOut{546, s});
        return tx;
    }
    // The Tx row goes in first because the output row needs its ID in TxInID.
    void addUxto(const bch::OutPoint& op) {
        auto db = tdb::Open().value();
        tdb::models::DbTx tx;
        tx.WalletID = wallet_->DbWallet().ID;
        tx.TxHash = bch::hashToHex(op.hash);
        tx.Status = 1;
        ASSERT_TRUE(db->Tx.Insert(tx));
        tdb::models::DbUxto u;
        u.WalletID = tx.WalletID;
        u.TxInID = tx.ID;
        u.TxHash = tx.TxHash;
        u.Idx = static_cast<int32_t>(op.index);
        u.Value = 546;
        u.Status = 1;
        ASSERT_TRUE(db->Uxto.Insert(u));
    }
    // With if constexpr just the branch that fits Row is compiled; under a plain if, the other
    // branch would return the wrong row type.
    template <class Row>
    Row reread(const Row& row) {
        auto db = tdb::Open().value();
        if constexpr (std::is_same_v<Row, DbPublicListing>) return db->PublicListing.Where("ID", "=", row.ID).First().value();
        else return db->PublicBidding.Where("ID", "=", row.ID).First().value();
    }

    int32_t tokenRow_ = 0;
};

// Two facts pick the action: whether the row's party is the wallet's own, and whether the fourth
// output, the close address, is. With fewer than four outputs there is no close address, so an own
// listing gives LISTING-CLOSE even when outputs 1 and 2 are own. A bid differs: with an own bidder
// and an own output among three, it counts as taken back, and the bidder becomes the close
// address.
TEST_F(MarketCloseTest, ActionsFollowWhoOwnsTheItemAndTheCloseAddress) {
    const bch::Bytes own = ownScript(1), other = stranger_.lock;
    struct Case {
        const char* name;
        bool listing;
        bool partyOwn;
        std::vector<bch::Bytes> outputs;
        std::string action;
        bool closeAddressIsParty = false;  // the bid special case
    };
    const std::vector<Case> cases = {
        {"listing, both own", true, true, {other, other, other, own}, "LISTING-CANCEL"},
        {"listing, seller own", true, true, {other, other, other, other}, "LISTING-CLOSE"},
        {"listing, close own", true, false, {other, other, other, own}, "BOUGHT-LISTING"},
        {"listing, neither", true, false, {other, other, other, other}, ""},
        {"listing, seller own, 3 outputs", true, true, {other, own, own}, "LISTING-CLOSE"},
        {"listing, stranger, 3 outputs", true, false, {own, own, own}, ""},
        {"bid, both own", false, true, {other, other, other, own}, "BIDDING-CANCEL"},
        {"bid, bidder own", false, true, {other, other, other, other}, "BIDDING-CLOSE"},
        {"bid, close own", false, false, {own, other, other, own}, "BOUGHT-BID"},
        {"bid, neither", false, false, {own, own, own, other}, ""},
        {"bid taken back: own output, 3 outputs", false, true, {other, own, other}, "BIDDING-CANCEL", true},
        {"bid, bidder own, 3 outputs without own", false, true, {other, other, other}, "BIDDING-CLOSE"},
    };
    uint8_t tag = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string party = c.partyOwn ? ownAddress() : stranger();
        const auto listing = c.listing ? std::optional(addListingRow(tag, party)) : std::nullopt;
        const auto bid = c.listing ? std::nullopt : std::optional(addBidRow(tag, party));
        // The increment comes after the row has used the tag, so row and covenant share a hash and
        // the next case gets a fresh one.
        const auto covenant = outpoint(tag++, c.listing ? 1 : 0);
        auto tx = containerOf(closeTx(covenant, c.outputs));
        auto close = determineMarketType(*wallet_, tx, bch::hashToHex(covenant.hash), covenant.index);
        // A close is returned even when neither side is own; its ActionType is then empty, and the
        // row is still closed below.
        ASSERT_TRUE(close);
        EXPECT_EQ(close->ActionType, c.action);
        EXPECT_EQ(tx.IsOwnBidOrListing, c.partyOwn);
        EXPECT_EQ(close->TxHash, bch::hashToHex(covenant.hash));
        EXPECT_EQ(close->SlpTokenHash, std::string(64, 'd'));
        EXPECT_EQ(close->DeliveryLocation, "AL");
        EXPECT_EQ(close->Price, c.listing ? 900 : 800);
        EXPECT_EQ(close->Quantity, c.listing ? 2 : 3);
        const std::string expectedClose =
            c.closeAddressIsParty ? party
            : c.outputs.size() >= 4
                ? extractAddressFromPubScript(c.outputs[3], bch::MainNetParams())
                : "";
        EXPECT_EQ(close->CloseAddress, expectedClose);
        EXPECT_FALSE(close->MoveTokenToInventory);

        closeMarketItem(*close);
        if (listing) {
            const auto row = reread(*listing);
            EXPECT_EQ(row.IsClosed, 1);
            EXPECT_EQ(row.BuyersAddress, expectedClose);
        } else {
            EXPECT_EQ(reread(*bid).IsClosed, 1);
        }
    }
}

TEST_F(MarketCloseTest, CloseDetailsAndClosedRowsStayAsTheyAre) {
    {
        // Must be stored before the close is determined: the listing's SAT-LAKE is then replaced
        // by this default location of the current player, HOME-PORT.
        tdb::models::DbInventoryLocation home;
        home.Code = "HOME-PORT";
        home.Label = "Home port";
        home.Type = "CITY";
        home.IsDefault = 1;
        home.PlayerID = tdb::CurrentPlayer()->ID;
        ASSERT_TRUE(tdb::Open().value()->InventoryLocation.Insert(home));
    }
    const auto listing = addListingRow(7, ownAddress(), "SAT-LAKE");
    const auto covenant = outpoint(7, 1);
    auto tx = containerOf(closeTx(covenant, {stranger_.lock, ownScript(2), stranger_.lock, stranger_.lock}));
    // Output 1 is the sole own output, so at(0) finds it. It gets 2 token units, equal to the
    // listing's Quantity, and the close then asks for the move to inventory.
    tx.AllUxtos[tx.OwnOutputs.at(0)].SlpQuantity = 2;
    auto close = determineMarketType(*wallet_, tx, listing.SellTxHash, 1);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->DeliveryLocation, "HOME-PORT");
    EXPECT_TRUE(close->MoveTokenToInventory);
    // Another index of the same transaction is no close.
    EXPECT_FALSE(determineMarketType(*wallet_, tx, listing.SellTxHash, 0));

    // A row closed already keeps its buyer.
    {
        // The close was worked out while the row was open and carries the stranger's address from
        // output 3; closeMarketItem must not write that over the buyer stored here.
        auto db = tdb::Open().value();
        ASSERT_TRUE(db->PublicListing.Where("ID", "=", listing.ID).Set("IsClosed", 1).Set("BuyersAddress", "first").Update());
    }
    closeMarketItem(*close);
    EXPECT_EQ(reread(listing).BuyersAddress, "first");
}

TEST_F(MarketCloseTest, AFiredCloseIsNoCloseYetItsRowIsClosedByTheSpend) {
    const auto listing = addListingRow(3, ownAddress());
    const auto bid = addBidRow(4, ownAddress());
    const auto other = addListingRow(5, ownAddress());
    // The key is the transaction hash, an underscore and the action. Once it is set, a spend that
    // would otherwise be LISTING-CLOSE, an own seller with three outputs, gives no close.
    tdb::maps::TxLogMap().SetKey(listing.SellTxHash + "_LISTING-CLOSE");
    tdb::maps::TxLogMap().SetKey(bid.BiddingTxHash + "_");  // an empty action does not count
    EXPECT_TRUE(hasMarketItemSplashSeenByPlayer(listing.SellTxHash));
    EXPECT_FALSE(hasMarketItemSplashSeenByPlayer(bid.BiddingTxHash));

    auto tx = containerOf(closeTx(outpoint(3, 1), {stranger_.lock, stranger_.lock, stranger_.lock}));
    EXPECT_FALSE(determineMarketType(*wallet_, tx, listing.SellTxHash, 1));

    // Rows are matched by hash and output index alone, with no close worked out, so the buyer
    // stays empty and no market event is queued.
    closeAllMarketItems({{listing.SellTxHash, 1}, {bid.BiddingTxHash, 0}, {other.SellTxHash, 0}});
    EXPECT_EQ(reread(listing).IsClosed, 1);
    EXPECT_EQ(reread(listing).BuyersAddress, "");
    EXPECT_EQ(reread(bid).IsClosed, 1);
    EXPECT_EQ(reread(other).IsClosed, 0) << "the listing's covenant is output 1";
    EXPECT_EQ(wallet_->EventQueues().MarketEventChannel.size(), 0u);
}

TEST_F(MarketCloseTest, OwnTokenMovesAreOwnAndStrangersOutputsAreNot) {
    const auto a = outpoint(0x41, 0), b = outpoint(0x42, 2);
    addUxto(a);
    addUxto(b);
    bch::Transaction move;
    move.version = 2;
    move.inputs = {bch::TxIn{a, {}, 0xFFFFFFFF}, bch::TxIn{b, {}, 0xFFFFFFFF}};
    // The OP_RETURN output pays nobody, so it must not count as a stranger's output.
    move.outputs = {bch::TxOut{0, opReturn({textBytes("SLP"), {1}, textBytes("SEND"), Bytes(32, 7), le(5, 8)})},
                    bch::TxOut{546, ownScript(3)}, bch::TxOut{1'000, ownScript(0)}};
    EXPECT_TRUE(areAllInputsAndOutputsOwn(*wallet_, move));
    EXPECT_TRUE(isAnyInputFromThisWallet(move));

    auto toStranger = move;
    toStranger.outputs.push_back(bch::TxOut{546, stranger_.lock});
    EXPECT_FALSE(areAllInputsAndOutputsOwn(*wallet_, toStranger));

    auto foreignInput = move;
    foreignInput.inputs.push_back(bch::TxIn{outpoint(0x43, 0), {}, 0xFFFFFFFF});
    EXPECT_FALSE(areAllInputsAndOutputsOwn(*wallet_, foreignInput));
    EXPECT_TRUE(isAnyInputFromThisWallet(foreignInput));

    // Erasing the two own inputs leaves just the unknown one, so the answer turns from true to
    // false.
    foreignInput.inputs.erase(foreignInput.inputs.begin(), foreignInput.inputs.begin() + 2);
    EXPECT_FALSE(isAnyInputFromThisWallet(foreignInput));
}

}  // namespace market_close_test
}  // namespace
}  // namespace tlk::chainmote
