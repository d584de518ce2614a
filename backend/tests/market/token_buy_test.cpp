// Bids, their fills and withdrawals on the real database, catalogues,
// inventory, promotions and wallet (the vector phrase on the main network),
// sending through a scripted chain that also serves the mined bids.
#include "market/token_buy.h"
#include "market/token_buy_accept.h"

#include "ach/achievement_events.h"
#include "chainmote/bip44/bip44.h"
#include "chainmote/player_wallet.h"
#include "chainmote/slp/slp.h"
#include "config/config.h"
#include "inv/inventory_events.h"
#include "inv/inventory_service.h"
#include "market/covenant.h"
#include "market/listing_proof.h"
#include "market/token_sell.h"
#include "platform/bch/interpreter.h"
#include "platform/bch/script.h"
#include "platform/crypto/hash.h"
#include "promotion/promotion_service.h"
#include "support/bip44_vectors.h"
#include "support/built_tx_set.h"
#include "support/fake_chain.h"
#include "support/golden.h"
#include "support/listing_chain.h"
#include "support/market_child.h"
#include "support/scripted_sleeper.h"
#include "support/temp_dir.h"
#include "support/log_capture.h"
#include "support/wallet_fixture.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/maps/maps_fixture.h"
#include "tdb/maps/player_configuration_map.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace tlk::market {
namespace {
namespace token_buy_test {

using chainmote::PlayerWallet;
using test::FakeChainService;
using test::settle;
using Script = FakeChainService::SendScript;

// Tests here write their starting state straight into tables (asset types tied to token ids,
// coins, items, bids), call settle() before reading it back through the cached maps, and then
// prepare an order through svc_ or the free builder functions. Preparing builds and signs the
// transactions; confirming hands them to chain_, which records them and answers from scripted
// replies. Checks compare the built outputs and inputs, the rows before and after, and the stored
// retry records. The last three tests go on to report blocks to the wallet, so that an order is
// undone or applied again after it was confirmed or refused.
const std::string kToken(64, 'a');
// Six zeros and 58 letters make the same 64 hex digits as a real id. The tests treat this id as a
// placeholder token: its bids are filled from items alone, with no token coins in the wallet and
// no helper transaction.
const std::string kDummy = "000000" + std::string(58, 'd');
constexpr const char* kAsset = "perch";
constexpr const char* kDummyAsset = "cod";
constexpr const char* kLake = "SAT-LAKE";
// bid() mines its transaction at kAnchor - 3, height 147, and dates its row by the block at 150 on
// a chain that ends at 300. The three blocks between keep the transaction inside the window that
// its date allows.
constexpr int32_t kAnchor = 150;
constexpr int32_t kTip = 300;

// The refusal put into a scripted reply when a send has to fail, as in Script{1, {reject()}, 0}.
bch::MsgReject reject() {
    bch::MsgReject r;
    r.command = "tx";
    r.code = bch::RejectCode::Invalid;
    r.reason = "bad-txns";
    return r;
}

// Fixture shared by the tests: a wallet from a known phrase, a scripted chain and sleeper, and two
// asset types bound to registered tokens. Several things it touches are global to the process
// (listing proofs, the confirm sleeper, the current wallet, player settings), so SetUp clears or
// installs them and TearDown resets them.
class Bids : public test::MapsTest {
protected:
    void SetUp() override {
        MapsTest::SetUp();
        // The bid counter restarts with each fixture, so equal bids in two tests get equal
        // transaction ids. A proof remembered from an earlier test must not answer for the bid of
        // this one.
        forgetListingProofs();
        importBuiltIn();
        tdb::maps::PlayerConfigurationMap().resetForTesting();
        auto db = tdb::Open().value();
        // Gives both asset types a token id and registers that token. Insert fills in token.ID,
        // and tokenRows_ keeps it so that later rows can refer to the token by its row rather than
        // by its hex.
        for (const auto& [code, hex] : {std::pair{kAsset, kToken}, std::pair{kDummyAsset, kDummy}}) {
            auto asset = db->AssetType.Where("Code", "=", code).First().value();
            asset.SlpTokenHex = hex;
            ASSERT_TRUE(db->AssetType.Merge(asset));
            tdb::models::DbSlpToken token;
            token.TokenID = hex;
            token.Ticker = code;
            token.Name = code;
            // This registry quantity decides whether a fill needs a helper: a bid for 2 of the
            // 1,000 kToken gets one, a bid for the full 1,000 does not.
            token.Quantity = 1'000;
            ASSERT_TRUE(db->SlpToken.Insert(token));
            tokenRows_[hex] = token.ID;
        }
        settle();
        // The phrase comes from the vector file, whose published addresses own() reads, so the
        // tests can predict the wallet's receiving and change scripts without asking the wallet.
        auto made = chainmote::NewWalletFromBip39Seed(test::bip44Vectors()["mnemonic"].get<std::string>(), player.ID);
        ASSERT_TRUE(made) << made.error().message();
        wallet_ = std::dynamic_pointer_cast<PlayerWallet>(*made);
        wallet_->SetChService(chain_);
        // The pauses between two sends go to this sleeper, and the tests read their sum from
        // total().
        setConfirmSleeper(sleeper_);
    }
    // The globals are reset before the base class takes its part down, while the database and maps
    // that the reset uses still exist.
    void TearDown() override {
        forgetListingProofs();
        setConfirmSleeper(nullptr);
        chainmote::setCurrentWallet(nullptr);
        tdb::SetCurrentWalletId(0);
        tdb::maps::PlayerConfigurationMap().resetForTesting();
        MapsTest::TearDown();
    }

    // Address i of the vector file in its main network form. Coins are funded to own(0), and the
    // tests expect change and the wallet's own bids at that address too.
    bch::Address own(int i) const {
        return bch::DecodeAddress(test::bip44Vectors()["addresses"][i]["main"]["cash"].get<std::string>(),
                                  bch::MainNetParams())
            .value();
    }
    // A fixed key hash, 0x42 repeated, that plays the other player. Bids default to this bidder,
    // so the wallet under test fills them but is refused when it tries to withdraw them.
    static bch::Address stranger() {
        bch::Address a{bch::AddressType::P2PKH, {}, &bch::MainNetParams()};
        a.hash.fill(0x42);
        return a;
    }

    // Sets the stock rather than adding to it: earlier rows of this asset at the location are
    // deleted first. The location's capacity becomes exactly the volume of these items, so after 2
    // of 5 are taken there is room for just those 2 to come back. Calling it for a second asset at
    // the same location replaces the capacity again.
    void holdItems(const std::string& location, const std::string& code, int64_t quantity) {
        auto db = tdb::Open().value();
        const auto asset = tdb::maps::AssetMap().GetAssetTypeByCode(code).value();
        const int32_t at = tdb::maps::InvLocationMap().GetLocationByCode(location)->ID;
        ASSERT_TRUE(db->Inventory.Where("InventoryLocationID", "=", at).Where("AssetTypeID", "=", asset.ID).Delete());
        tdb::models::DbInventory row;
        row.InventoryLocationID = at;
        row.PlayerID = player.ID;
        row.AssetTypeID = asset.ID;
        row.Quantity = quantity;
        // The asset has to be one whose token is in tokenRows_; the index operator would quietly
        // add a 0 for an unknown id.
        row.SlpTokenID = tokenRows_[asset.SlpTokenHex];
        ASSERT_TRUE(db->Inventory.Insert(row));
        ASSERT_TRUE(db->InventoryLocation.Set("Capacity", static_cast<double>(quantity) * asset.Volume)
                        .Where("ID", "=", at)
                        .Update());
        settle();
    }
    // Settles first, so that a change just committed is seen through the map. A missing inventory
    // line counts as 0, so a caller need not care whether the last item left an empty row or no
    // row.
    int64_t held(const std::string& location, const std::string& code = kAsset) {
        settle();
        auto line = tdb::maps::InventoryMap().GetInventoryItemByAssetCode(location, code);
        return line ? line->Quantity : 0;
    }

    // A received transaction: one output of `tokens` tokens, then the coins.
    void fund(const std::vector<int64_t>& coins, int64_t tokens = 0) {
        auto db = tdb::Open().value();
        tdb::models::DbTx received;
        received.WalletID = wallet_->DbWallet().ID;
        // Sixty letters and a four-digit number, from 1000 up, form a 64-digit hash that differs
        // from call to call, so coins funded twice in one test do not collide.
        received.TxHash = std::string(60, 'b') + std::to_string(1000 + funded_++);
        received.Status = 1;
        received.Type = "RECEIVE";
        ASSERT_TRUE(db->Tx.Insert(received));
        // Index 0 is reserved for the token output and the coins start at 1, even when there are
        // no tokens. For example fund({50'000}, 10) writes output 0 with 546 and 10 tokens and
        // output 1 with 50,000, while fund({50'000}) writes output 1 alone.
        for (std::size_t i = 0; i <= coins.size(); ++i) {
            if (i == 0 && tokens == 0) continue;
            tdb::models::DbUxto r;
            r.WalletID = wallet_->DbWallet().ID;
            r.TxInID = received.ID;
            r.TxHash = received.TxHash;
            r.Idx = static_cast<int32_t>(i);
            r.Value = i == 0 ? 546 : coins[i - 1];
            r.SlpQuantity = i == 0 ? tokens : 0;
            r.SlpTokenID = i == 0 ? tokenRows_[kToken] : 0;
            // Paying to own(0) makes these outputs spendable with a key that the wallet derives
            // from its phrase.
            r.PubScript = crypto::toHex(bch::payToAddress(own(0)));
            ASSERT_TRUE(db->Uxto.Insert(r));
        }
    }

    // The image and covenant of a bid by `bidder`.
    static bch::Bytes covenantOf(const std::string& tokenHex, int64_t quantity, const bch::Address& bidder) {
        // Rebuilds the covenant from its terms so that built orders can be compared with it. The
        // script depends on the token, the quantity and the bidder, but not on the price: two bids
        // for 3 tokens at 10,000 and at 20,000 have the same covenant, which is why the second of
        // them is refused as a duplicate.
        bch::Bytes tokenId;
        EXPECT_TRUE(crypto::fromHex(tokenHex, tokenId));
        const std::vector<bch::TxOut> image{
            {0, chainmote::slp::CreateOpReturnSend(1, tokenId, {static_cast<uint64_t>(quantity)}).value()},
            {546, bch::payToAddress(bidder)}};
        return GenerateMarketSmartContractScript(SerializeRequiredOutputs(image), bidder).value();
    }

    // A bid row as the extractor writes it from a "TLKB" record, its bid
    // transaction mined (output 0 holding `onChainValue`) in its date's window.
    tdb::models::DbPublicBidding bid(int64_t quantity, const bch::Address& bidder = stranger(),
                                     const std::string& tokenHex = kToken, std::string type = "TOKEN-BUY",
                                     std::string location = kLake, std::optional<int64_t> onChainValue = {}) {
        tdb::models::DbPublicBidding row;
        row.Type = std::move(type);
        row.BiddingValue = 10'000;
        row.Quantity = quantity;
        // The covenant is output 0 of the transaction built below, and this field has to name that
        // output for a fill or withdrawal to find it.
        row.BiddingTxSequence = 0;
        row.SlpTokenID = tokenRows_[tokenHex];
        row.BiddingAddress = bidder.CashAddr(true);
        row.Location = std::move(location);
        const auto lock = bch::payToScriptHash(crypto::hash160(covenantOf(tokenHex, quantity, bidder)));
        bch::Transaction tx;
        bch::TxIn in;
        // A made-up coin, 0x60 repeated, then 0x61 and so on. It gives bids of equal terms within
        // one test different transaction ids.
        in.prevout.hash.fill(static_cast<uint8_t>(0x60 + bids_++));
        in.script = {0x51};
        tx.inputs.push_back(in);
        // The chain may hold another value than the row claims. With onChainValue 9'999 the row
        // still says 10,000, the mismatch that a confirmation has to notice.
        tx.outputs.push_back({onChainValue.value_or(row.BiddingValue), lock});
        tx.outputs.push_back({20'000, bch::payToAddress(stranger())});
        auto chain = test::chainWithListing(clock_, tx, kAnchor - 3, kTip);
        // The transaction is complete at this point, so its id is final; the row has to carry this
        // id and the anchored date before it is inserted.
        row.BiddingTxHash = tx.txid();
        row.InsertDate = test::listingDateAnchoredAt(*chain, kAnchor);
        // Insert also sets row.ID, which callers pass on to the fill and withdrawal functions.
        EXPECT_TRUE(tdb::Open().value()->PublicBidding.Insert(row));
        chain_->serveChain(chain);
        return row;
    }

    // Empty when no row has this hash, which is how the tests show that a refused or undone
    // transaction left nothing behind.
    std::optional<tdb::models::DbTx> txRow(const std::string& hash) {
        return tdb::Open().value()->Tx.Where("TxHash", "=", hash).FirstOrDefault().value();
    }
    // Reads the table and not a cached map, so no settle() is needed before it. The row has to
    // exist.
    int32_t closedOf(int32_t bidId) {
        return tdb::Open().value()->PublicBidding.Where("ID", "=", bidId).First().value().IsClosed;
    }
    // Counts the rows that fund() wrote as well, so it is useful as a comparison of before and
    // after, not as a number of orders.
    int64_t txCount() { return tdb::Open().value()->Tx.Count().value(); }

    ManualClock clock_;
    test::ScopedFakeChainFactory chains_;
    // Starts at 700,000; tests that report blocks to the wallet number them from 700,001.
    std::shared_ptr<FakeChainService> chain_ = std::make_shared<FakeChainService>(700'000, true);
    std::shared_ptr<test::ScriptedSleeper> sleeper_ = std::make_shared<test::ScriptedSleeper>();
    std::shared_ptr<PlayerWallet> wallet_;
    // Token id in hex to the ID of its registry row.
    std::map<std::string, int32_t> tokenRows_;
    // Holds the order prepared last until Confirm() settles its fate. A test that needs two
    // prepared orders at once has to build them with the free functions.
    service svc_;
    int funded_ = 0;
    int bids_ = 0;
};

// Returns the data fields of an OP_RETURN script without the opcode itself, so index 0 is the
// first push. It also expects each field to use the shortest push encoding. An empty script fails
// at the first access.
std::vector<bch::Bytes> pushes(const bch::Bytes& script) {
    std::vector<bch::Bytes> out;
    auto ops = bch::parseScript(script).value();
    EXPECT_EQ(ops.at(0).opcode, 0x6a);
    for (std::size_t i = 1; i < ops.size(); ++i) {
        EXPECT_TRUE(bch::isMinimalPush(ops[i]));
        out.emplace_back(ops[i].data.begin(), ops[i].data.end());
    }
    return out;
}

bch::Bytes bytes(std::string_view s) { return bch::Bytes(s.begin(), s.end()); }

// Checks a prepared bid and its announcement byte by byte without sending them. The expected
// covenant comes from covenantOf() and not from the order, so an error in the order's own image
// would show.
TEST_F(Bids, ABidOfThreeAtTenThousandLocksTheOfferUnderTheImage) {
    fund({200'000});
    auto order = newTokenBuyFromAssetCode(kLake, kAsset, 3, 10'000);
    ASSERT_TRUE(order) << order.error().message();
    auto& bidBuilder = *(*order)->BuyTx.Base.TxBuilder;
    auto& searchBuilder = *(*order)->SearchTx.Base.TxBuilder;

    // The image: the send of 3, then 546 to the bidder, the wallet's change address.
    const auto image = (*order)->GetTokenBuyAskingOutputImage().value();
    ASSERT_EQ(image.size(), 2u);
    bch::Bytes tokenId;
    ASSERT_TRUE(crypto::fromHex(kToken, tokenId));
    EXPECT_EQ(image[0], (bch::TxOut{0, chainmote::slp::CreateOpReturnSend(1, tokenId, {3}).value()}));
    EXPECT_EQ(image[1], (bch::TxOut{546, bch::payToAddress(own(0))}));
    EXPECT_EQ((*order)->BuyingAddrStr, own(0).CashAddr(true));

    // The covenant output first, then change.
    const auto& outs = bidBuilder.RawTx.outputs;
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_EQ(outs[0], (bch::TxOut{10'000, bch::payToScriptHash(crypto::hash160(covenantOf(kToken, 3, own(0))))}));
    // The change is compared by script alone, since its value depends on the fee the builder
    // worked out.
    EXPECT_EQ(outs[1].script, bch::payToAddress(own(0)));

    // The record: seven pushes after OP_RETURN, no stock field.
    const auto& record = searchBuilder.RawTx.outputs.at(0).script;
    const auto fields = pushes(record);
    ASSERT_EQ(fields.size(), 7u);
    bch::Bytes bidId;
    // The record holds the id in the byte order of its hex text. Inputs that spend the same
    // transaction are built through hashFromHex instead.
    ASSERT_TRUE(crypto::fromHex(bidBuilder.TxHashString, bidId));
    EXPECT_EQ(fields[0], bytes("TLKB"));
    EXPECT_EQ(fields[1], bidId);
    EXPECT_EQ(fields[2], tokenId);
    // The price as eight bytes, lowest first: 0x10 and 0x27 read as 0x2710, which is 10,000. The
    // quantity after it takes four bytes in the same order.
    EXPECT_EQ(fields[3], (bch::Bytes{0x10, 0x27, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(fields[4], (bch::Bytes{3, 0, 0, 0}));
    EXPECT_EQ(fields[5], bytes(own(0).CashAddr(true)));
    EXPECT_EQ(fields[6], bytes(kLake));
    const std::string hex = crypto::toHex(record) + "\n";
    EXPECT_EQ(hex, test::golden("backend/tests/market/vectors/bid_search_record.hex", hex));
    // The announcement spends the bid's change, never its inputs.
    for (const auto& in : searchBuilder.RawTx.inputs)
        for (const auto& used : bidBuilder.RawTx.inputs) EXPECT_FALSE(in.prevout == used.prevout);

    test::BuiltTxSet set("backend/tests/market/vectors/built_market_txs.json", "bid");
    // Both transactions go into one labelled set that an outside tool can verify. The labels are
    // part of the stored set, so changing one changes what is compared.
    set.record("bid 10,000 for 3 tokens", bidBuilder);
    set.record("announce the bid of 10,000 for 3 tokens", searchBuilder);
    // When the set was just written there was nothing to compare it with, so the run is marked as
    // skipped and not as passed.
    if (set.check()) GTEST_SKIP() << "wrote the set; verify it with tools/oracles/run.sh built_tx_check.mjs";
}

// Each refused case passes the earlier checks while later arguments are still wrong, and so pins
// the order of the checks: asset type, location, price, registered token, quantity above zero,
// quantity within range. The first row, for instance, also has a quantity of 0 and a price of 1
// but is answered for its asset code.
TEST_F(Bids, ChecksAnswerTheirTextsInOrder) {
    fund({200'000});
    struct Case {
        std::string location, asset;
        int64_t quantity, price;
        std::string text;  // empty: accepted
    };
    const std::string unknownToken(64, 'e');
    {
        // An asset type whose token the registry does not hold.
        auto db = tdb::Open().value();
        auto bass = db->AssetType.Where("Code", "=", "bass").First().value();
        bass.SlpTokenHex = unknownToken;
        ASSERT_TRUE(db->AssetType.Merge(bass));
        settle();
    }
    // Two limits are tested on both sides: a price of 2,183 is refused and 2,184 gets past the
    // price check, and a quantity of 2,147,483,647 is accepted while one more is refused as too
    // large.
    const Case cases[] = {
        {kLake, "no-such-asset", 0, 1, ": there is not asset type with code:no-such-asset"},
        {"NOWHERE", kAsset, 0, 1, ": there is no such location:NOWHERE"},
        {kLake, "bass", 0, 2'183, ": " + tdb::maps::AsString("newTokenBuyFromAssetCode_1")},
        {kLake, "bass", 0, 2'184, ": the tokenId:" + unknownToken + " does not exists"},
        {kLake, kAsset, 0, 2'184, ": " + tdb::maps::AsString("newTokenBuyInternal_1")},
        {kLake, kAsset, 2'147'483'648, 2'184, ": token quantity is too large for a bid"},
        {kLake, kAsset, 2'147'483'647, 2'184, ""},
        {kLake, kAsset, 1, 2'184, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location + " " + c.asset + " " + std::to_string(c.quantity) + " " + std::to_string(c.price));
        auto made = svc_.MakeTokenBuyFromAssetCode(c.location, c.asset, c.quantity, c.price);
        if (c.text.empty()) {
            ASSERT_TRUE(made) << made.error().message();
            const auto& record = std::dynamic_pointer_cast<TokenBuyTx>(*made)->SearchTx.Base.TxBuilder->RawTx.outputs;
            bch::Bytes q(4);
            // Writes the quantity lowest byte first to match push 4 of the record: 2,147,483,647
            // becomes ff ff ff 7f.
            for (int i = 0; i < 4; ++i) q[i] = static_cast<uint8_t>(c.quantity >> (8 * i));
            EXPECT_EQ(pushes(record.at(0).script).at(4), q);
        } else {
            ASSERT_FALSE(made);
            EXPECT_EQ(made.error().message(), c.text);
            // A refused order must not be left behind as something that can be confirmed.
            EXPECT_EQ(svc_.Confirm().error().message(), "nothing to confirm!");
        }
    }
}

// Follows one image (3 of kToken to own(0)) through its life: refused while its bid is open, first
// before the chain's row exists and then by that row, and allowed again once the row is closed.
TEST_F(Bids, ASecondBidOfOneImageWaitsUntilTheFirstIsClosed) {
    fund({200'000, 200'000});
    ASSERT_TRUE(svc_.MakeTokenBuyFromAssetCode(kLake, kAsset, 3, 10'000));
    auto confirmed = svc_.Confirm();
    ASSERT_TRUE(confirmed) << confirmed.error().message();
    const auto sent = chain_->sent();
    ASSERT_EQ(sent.size(), 2u);
    // One second passes between the bid and its announcement, so the bid is on its way before the
    // transaction that spends its change.
    EXPECT_EQ(sleeper_->total(), std::chrono::seconds(1));
    const std::string bidId = sent[0].txid();
    // An empty setting means that no retry record remains for the announcement, as it was accepted
    // on the first try.
    EXPECT_EQ(tdb::maps::PlayerConfigurationMap().GetConfiguration(std::string(kPendingBroadcastPrefix) +
                                                                   sent[1].txid()),
              "");

    // The same token and quantity is refused at any price; another quantity passes.
    fund({200'000});
    // The service puts ": " before errors that come from preparing an order. The order's own
    // confirm(), further down, returns the bare text.
    const std::string refusal = ": " + std::string(kDuplicateBid);
    auto same = svc_.MakeTokenBuyFromAssetCode(kLake, kAsset, 3, 20'000);
    ASSERT_FALSE(same);
    EXPECT_EQ(same.error().message(), refusal);
    EXPECT_TRUE(svc_.MakeTokenBuyFromAssetCode(kLake, kAsset, 4, 10'000));

    // Once the chain brought its row, the row decides; a withdrawal closes it.
    tdb::models::DbPublicBidding row;
    row.Type = "TOKEN-BUY";
    row.BiddingValue = 10'000;
    row.Quantity = 3;
    row.BiddingTxHash = bidId;
    row.SlpTokenID = tokenRows_[kToken];
    row.BiddingAddress = own(0).CashAddr(true);
    row.Location = kLake;
    ASSERT_TRUE(tdb::Open().value()->PublicBidding.Insert(row));
    EXPECT_EQ(svc_.MakeTokenBuyFromAssetCode(kLake, kAsset, 3, 20'000).error().message(), refusal);
    // The withdrawal is now the pending order, so the next Confirm() sends it. Its first input has
    // to be the bid's transaction.
    auto withdrawal = svc_.CancelTokenBuyById(row.ID);
    ASSERT_TRUE(withdrawal) << withdrawal.error().message();
    ASSERT_TRUE(svc_.Confirm());
    EXPECT_EQ(chain_->sent().back().inputs.at(0).prevout.hash, bch::hashFromHex(bidId).value());
    // Closes the row explicitly, after which the same token and quantity may be bid for again,
    // here at 20,000.
    service::closeBidding(row.ID);
    auto again = svc_.MakeTokenBuyFromAssetCode(kLake, kAsset, 3, 20'000);
    EXPECT_TRUE(again) << again.error().message();

    // Two of one image prepared before either is confirmed: the second is
    // refused when it is stored, before anything is stored or sent.
    auto first = newTokenBuyFromAssetCode(kLake, kAsset, 5, 10'000).value();
    auto second = newTokenBuyFromAssetCode(kLake, kAsset, 5, 11'000).value();
    // With the first stored, the second has become a duplicate although it passed when it was
    // prepared. This is why the check has to run again at confirmation, before any row is written;
    // the counts taken next prove that.
    ASSERT_TRUE(first->confirm().status);
    const auto rows = txCount();
    const auto sends = chain_->sent().size();
    auto refused = second->confirm();
    ASSERT_FALSE(refused.status);
    EXPECT_EQ(refused.status.error().message(), kDuplicateBid);
    // The refusal asks for the order to stay pending rather than be dropped.
    EXPECT_TRUE(refused.stayPending);
    EXPECT_EQ(txCount(), rows);
    EXPECT_EQ(chain_->sent().size(), sends);
}

// A bid and its announcement fail differently. A refused bid undoes the whole step and can be
// confirmed again; an announcement that reached nobody does not undo the bid that is already out,
// and is kept for a later retry.
TEST_F(Bids, ABidNoPeerTookLeavesNothingAndAnAnnouncementIsSentAgain) {
    fund({200'000});
    ASSERT_TRUE(svc_.MakeTokenBuyFromAssetCode(kLake, kAsset, 3, 10'000));
    const auto rows = txCount();
    // Entries answer the sends in order. Here the first send is refused; {1, {}, 1} further down
    // is a send that succeeds, and {0, {}, 0} one that reaches no memory pool.
    chain_->scriptSends({Script{1, {reject()}, 0}});
    EXPECT_FALSE(svc_.Confirm());
    // One send and not two: after the bid is refused, its announcement, which spends the bid's
    // change, is not tried.
    EXPECT_EQ(chain_->sent().size(), 1u);
    EXPECT_EQ(txCount(), rows);
    // Looks through the settings by prefix, so a record left under an unexpected transaction id
    // would be found as well.
    for (const auto& [key, setting] : tdb::maps::PlayerConfigurationMap().GetMap())
        EXPECT_FALSE(setting.Name.starts_with(kPendingBroadcastPrefix)) << setting.Name;
    // The bid out, its announcement in no memory pool: the retry record
    // stays until a later height's retry reaches one.
    chain_->scriptSends({Script{1, {}, 1}, Script{0, {}, 0}});
    // The same order is confirmed again without being prepared anew, since the refusal left it
    // pending. It succeeds although the announcement reached nobody, which brings the sends to 1 +
    // 2 = 3.
    EXPECT_TRUE(svc_.Confirm());
    ASSERT_EQ(chain_->sent().size(), 3u);
    const std::string key = std::string(kPendingBroadcastPrefix) + chain_->sent().back().txid();
    EXPECT_NE(tdb::maps::PlayerConfigurationMap().GetConfiguration(key), "");
    chain_->scriptSends({Script{1, {}, 1}});
    // The retry finds the announcement through its stored record, and a successful send removes
    // that record.
    svc_.RetryPendingAnnouncements();
    EXPECT_EQ(tdb::maps::PlayerConfigurationMap().GetConfiguration(key), "");
}

// --- fills ---------------------------------------------------------------------------

TEST_F(Bids, AFillOfTwoOfAThousandMovesThemFirstAndSpendsTheCovenantFirst) {
    // Ten tokens are in the wallet and the bid asks for 2, so the token coin cannot be spent as it
    // is and has to be split first.
    fund({50'000}, 10);
    holdItems(kLake, kAsset, 5);
    const auto row = bid(2);
    auto made = svc_.MakeTokenBuyAcceptTxById(row.ID);
    ASSERT_TRUE(made) << made.error().message();
    auto order = std::dynamic_pointer_cast<TokenBuyAcceptTx>(*made);

    // The helper: the send of 2 (and 8 back), output 1 the 2 tokens to the own change address.
    ASSERT_TRUE(order->TokenTransferTx);
    // The covenant fixes the fill's outputs to a send of exactly 2 tokens, with no place for token
    // change, and token inputs above the amounts sent would be burned. The helper therefore splits
    // the 10 into 2 and 8 beforehand, and the fill spends the output with the 2.
    auto& helper = *order->TokenTransferTx->Base.TxBuilder;
    const auto hsend = chainmote::slp::ParseSLP(helper.RawTx.outputs.at(0).script);
    ASSERT_TRUE(hsend && hsend->Send());
    EXPECT_EQ(hsend->Send()->Amounts, (std::vector<uint64_t>{2, 8}));
    EXPECT_EQ(helper.RawTx.outputs.at(1), (bch::TxOut{546, bch::payToAddress(own(0))}));

    // The fill: the image, the shop's 546, change; the covenant input 0, the helper's output 1 next.
    auto& fill = *order->Base.TxBuilder;
    const auto& outs = fill.RawTx.outputs;
    ASSERT_EQ(outs.size(), 4u);
    const auto send = chainmote::slp::ParseSLP(outs[0].script);
    ASSERT_TRUE(send && send->Send());
    EXPECT_EQ(send->Send()->Amounts, (std::vector<uint64_t>{2}));
    EXPECT_EQ(outs[1], (bch::TxOut{546, bch::payToAddress(stranger())}));
    EXPECT_EQ(outs[2], (bch::TxOut{546, bch::payToAddress(config::GetConfig()->shopBchAddresses.front())}));
    EXPECT_EQ(outs[3].script, bch::payToAddress(own(0)));
    const auto& ins = fill.RawTx.inputs;
    // At least two inputs, the covenant and the helper's tokens; the builder may add coins after
    // them for the fee.
    ASSERT_GE(ins.size(), 2u);
    EXPECT_EQ(ins[0].prevout, (bch::OutPoint{bch::hashFromHex(row.BiddingTxHash).value(), 0}));
    EXPECT_EQ(ins[1].prevout, (bch::OutPoint{bch::hashFromHex(helper.TxHashString).value(), 1}));
    const auto lock = bch::payToScriptHash(crypto::hash160(covenantOf(kToken, 2, stranger())));
    // Runs the real script interpreter over input 0. The 10,000 has to be the value of the spent
    // output, because the signature covers it.
    EXPECT_TRUE(bch::verifyInput(fill.RawTx, 0, lock, 10'000));
    EXPECT_EQ(fill.TxHashString, fill.RawTx.txid());
    // The fee is at least one satoshi per byte of the signed size, so a fill of 700 bytes would
    // have to pay 700 or more.
    EXPECT_GE(fill.NetworkFee, static_cast<int64_t>(fill.SerializeTx().value().size()));
    const auto shown = nlohmann::json::parse(order->ToJson());
    EXPECT_EQ(shown["TokenBuyTxType"], "TOKEN-BUY");
    EXPECT_EQ(shown["txType"], "TOKEN BUY CONFIRM");
    EXPECT_EQ(shown["PublicBidding"]["ID"], row.ID);
    EXPECT_TRUE(shown["TokenTransferTx"].is_object());

    test::BuiltTxSet set("backend/tests/market/vectors/built_market_txs.json", "bid fill");
    set.record("helper moving 2 of 10 tokens to the own change address", helper);
    set.record("fill of a bid of 10,000 for 2 tokens", fill);
    if (set.check()) GTEST_SKIP() << "wrote the set; verify it with tools/oracles/run.sh built_tx_check.mjs";

    // Confirmed: helper, a 3-second wait, the fill; items gone, row closed,
    // hash suppressed, the achievement fired.
    while (ach::AchievementEventChannel().tryTake()) {
    }
    auto confirmed = svc_.Confirm();
    ASSERT_TRUE(confirmed) << confirmed.error().message();
    const auto sent = chain_->sent();
    ASSERT_EQ(sent.size(), 2u);
    // The helper has to go out first, as the fill spends its output 1 by an id that was fixed
    // before either was sent.
    EXPECT_EQ(sent[0].txid(), helper.TxHashString);
    EXPECT_EQ(sent[1].txid(), fill.TxHashString);
    EXPECT_EQ(sleeper_->total(), std::chrono::seconds(3));
    EXPECT_EQ(held(kLake), 3);
    EXPECT_EQ(closedOf(row.ID), 1);
    EXPECT_TRUE(svc_.IsSuppressed(row.BiddingTxHash));
    std::vector<std::string> fired;
    while (auto e = ach::AchievementEventChannel().tryTake()) fired.push_back(e->AchievementCode);
    // Comparing the whole list also shows that the achievement fired once and nothing else fired.
    // The channel was emptied before the confirmation for this reason.
    EXPECT_EQ(fired, std::vector<std::string>{"bought-an-item-of-the-market"});
    EXPECT_TRUE(txRow(helper.TxHashString));
    EXPECT_TRUE(txRow(fill.TxHashString));
    // The helper's coin change, if the fill spent it, is no longer the wallet's to spend.
    for (const auto& f : fill.FinancingUxtos) {
        // Skips inputs that do not come from the helper and those without a stored row of their
        // own.
        if (f.DbUxto.TxHash != helper.TxHashString || f.DbUxto.ID <= 0) continue;
        EXPECT_EQ(tdb::Open().value()->Uxto.Where("ID", "=", f.DbUxto.ID).First().value().Status, 1);
    }
    EXPECT_EQ(svc_.Confirm().error().message(), "nothing to confirm!");
}

// Two ways to fill with a single transaction. In the first the wallet's token coin holds exactly
// the 1,000 that the bid asks for, which is also the registry quantity; in the second the wallet
// is given no tokens at all.
TEST_F(Bids, NoHelperForTheWholeRegistryQuantityOrAPlaceholderToken) {
    struct Case {
        const char* what;
        std::string token, asset;
        int64_t quantity;
    };
    const Case cases[] = {{"the whole registry quantity", kToken, kAsset, 1'000},
                          {"a placeholder token", kDummy, kDummyAsset, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fund({50'000}, c.token == kToken ? c.quantity : 0);
        holdItems(kLake, c.asset, c.quantity);
        const auto row = bid(c.quantity, stranger(), c.token);
        auto made = svc_.MakeTokenBuyAcceptTxById(row.ID);
        ASSERT_TRUE(made) << made.error().message();
        auto order = std::dynamic_pointer_cast<TokenBuyAcceptTx>(*made);
        EXPECT_FALSE(order->TokenTransferTx);
        EXPECT_EQ(order->Base.TxBuilder->RawTx.inputs.at(0).prevout.hash, bch::hashFromHex(row.BiddingTxHash).value());
        // chain_ keeps its sends across the cases, so the test counts from here. One more send
        // means that there was no helper.
        const auto before = chain_->sent().size();
        auto confirmed = svc_.Confirm();
        ASSERT_TRUE(confirmed) << confirmed.error().message();
        ASSERT_EQ(chain_->sent().size(), before + 1);
        EXPECT_EQ(chain_->sent().back().txid(), order->Base.TxBuilder->TxHashString);
        EXPECT_EQ(held(kLake, c.asset), 0);
    }
}

// When the bid's lake is not the default location, the items for a fill at SAT-LAKE are drawn from
// the default one. Both places hold enough, so the final counts show which was used.
TEST_F(Bids, ABidAtTheStartingLakeTakesTheItemsFromHome) {
    {
        auto db = tdb::Open().value();
        // Clears the flag on every location before setting it on one, so that exactly one default
        // exists.
        ASSERT_TRUE(db->InventoryLocation.Set("IsDefault", 0).Update());
        ASSERT_TRUE(db->InventoryLocation.Set("IsDefault", 1).Where("Code", "=", "FE").Update());
    }
    settle();
    ASSERT_EQ(tdb::maps::InvLocationMap().GetDefaultLocation().Code, "FE");
    fund({50'000}, 2);
    holdItems(kLake, kAsset, 5);
    holdItems("FE", kAsset, 2);
    auto row = bid(2);
    // Lowers the registry quantity to the bid's 2, so the fill takes the whole quantity and needs
    // no helper.
    ASSERT_TRUE(tdb::Open().value()->SlpToken.Where("ID", "=", row.SlpTokenID).Set("Quantity", 2).Update());
    settle();
    auto made = svc_.MakeTokenBuyAcceptTxById(row.ID);
    ASSERT_TRUE(made) << made.error().message();
    // The order's copy of the bid already names FE when it is prepared, while the bid was inserted
    // for SAT-LAKE.
    EXPECT_EQ(std::dynamic_pointer_cast<TokenBuyAcceptTx>(*made)->PublicBidding.Location, "FE");
    auto confirmed = svc_.Confirm();
    ASSERT_TRUE(confirmed) << confirmed.error().message();
    EXPECT_EQ(held("FE"), 0);
    EXPECT_EQ(held(kLake), 5);
}

// Stock is checked twice because it can change between preparing and confirming. The second half
// prepares with 3 items for a bid of 3 and then lowers the stock to 2.
TEST_F(Bids, OneItemShortIsRefusedWhenPreparingAndWhenConfirming) {
    fund({50'000}, 10);
    const std::string label = tdb::maps::AssetMap().GetAssetTypeByCode(kAsset)->Label;
    const std::string text = "you do not have enough quantity of " + label + " at location " + kLake;
    holdItems(kLake, kAsset, 2);
    const auto row = bid(3);
    auto early = svc_.MakeTokenBuyAcceptTxById(row.ID);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().message(), ": " + text);

    holdItems(kLake, kAsset, 3);
    ASSERT_TRUE(svc_.MakeTokenBuyAcceptTxById(row.ID));
    holdItems(kLake, kAsset, 2);
    const auto rows = txCount();
    // The same text as before but without the ": " in front, which belongs to errors from
    // preparing. Nothing may have been sent or stored by the time this check fails.
    EXPECT_EQ(svc_.Confirm().error().message(), text);
    EXPECT_TRUE(chain_->sent().empty());
    EXPECT_EQ(txCount(), rows);
}

// Filling a FAUCET bid does what another fill does and also activates a promotion and puts one
// event into the wallet's queue.
TEST_F(Bids, AFilledFaucetEarnsItsPromotionAndOneEvent) {
    fund({50'000}, 10);
    holdItems(kLake, kAsset, 5);
    const auto row = bid(1, stranger(), kToken, "FAUCET");
    // Read from the rows: the cache learns of a commit only after it.
    const auto promoted = [] { return promotion::Service().HasValidPromotion("FAUCET", *tdb::Open().value()); };
    ASSERT_FALSE(promoted());
    // Empties the queue, so that the count below covers this fill alone.
    while (wallet_->EventQueues().EventTokenBuyChannel.tryTake()) {
    }
    ASSERT_TRUE(svc_.MakeTokenBuyAcceptTxById(row.ID));
    auto confirmed = svc_.Confirm();
    ASSERT_TRUE(confirmed) << confirmed.error().message();
    EXPECT_TRUE(promoted());
    int events = 0;
    while (auto e = wallet_->EventQueues().EventTokenBuyChannel.tryTake()) {
        EXPECT_EQ(e->EventName, "FACUET");
        ++events;
    }
    EXPECT_EQ(events, 1);
    EXPECT_EQ(closedOf(row.ID), 1);
}

// Preparing a fill trusts the bid's row; the comparison with the chain happens in Confirm(). It
// has to come before the helper, or a fill that cannot succeed would already have spent coins to
// split the tokens.
TEST_F(Bids, ABidTheChainDoesNotHoldIsRefusedBeforeTheHelperIsSent) {
    fund({50'000}, 10);
    holdItems(kLake, kAsset, 5);
    struct Case {
        const char* what;
        std::optional<int64_t> onChain;
        bool outOfWindow;
    };
    for (const Case c : {Case{"9,999 instead of 10,000", 9'999, false}, Case{"mined outside its window", {}, true}}) {
        SCOPED_TRACE(c.what);
        // Makes the second case prove its bid again and not rely on what was remembered from the
        // first.
        forgetListingProofs();
        auto row = bid(2, stranger(), kToken, "TOKEN-BUY", kLake, c.onChain);
        // Adding 259,200 seconds moves the window that is searched for the bid, while its
        // transaction stays in block 147. The row has to be stored again because the fill loads it
        // by ID.
        if (c.outOfWindow) {
            // Dated far later than the block that carries it.
            row.InsertDate += 3 * 24 * 60 * 60;
            ASSERT_TRUE(tdb::Open().value()->PublicBidding.Merge(row));
        }
        ASSERT_TRUE(svc_.MakeTokenBuyAcceptTxById(row.ID));
        const auto rows = txCount();
        EXPECT_EQ(svc_.Confirm().error().message(), kBidUnverified);
        EXPECT_TRUE(chain_->sent().empty());
        EXPECT_EQ(txCount(), rows);
        EXPECT_EQ(held(kLake), 5);
        // Starts the next case without this one's order.
        svc_.NewOrder();
    }
}

// The point of failure decides what is undone. A refused helper leaves nothing and keeps the order
// pending; a refused fill gives the items back but cannot undo the helper, which is already out.
TEST_F(Bids, ConfirmationOutcomesOfAFillWithAHelper) {
    fund({50'000}, 10);
    holdItems(kLake, kAsset, 5);
    const auto row = bid(2);

    // The helper refused: items back, nothing stored, still pending.
    auto made = svc_.MakeTokenBuyAcceptTxById(row.ID);
    ASSERT_TRUE(made) << made.error().message();
    auto order = std::dynamic_pointer_cast<TokenBuyAcceptTx>(*made);
    // Both ids are noted now, because the second confirmation is checked against the rows of
    // exactly these transactions.
    const std::string helperId = order->TokenTransferTx->Base.TxBuilder->TxHashString;
    const std::string fillId = order->Base.TxBuilder->TxHashString;
    const auto rows = txCount();
    chain_->scriptSends({Script{1, {reject()}, 0}});
    EXPECT_FALSE(svc_.Confirm());
    EXPECT_EQ(chain_->sent().size(), 1u);
    EXPECT_EQ(held(kLake), 5);
    EXPECT_EQ(txCount(), rows);
    EXPECT_EQ(closedOf(row.ID), 0);

    // Still pending: the helper goes out, the fill is refused. Items back,
    // the helper's rows kept, the bid open, nothing pending.
    chain_->scriptSends({Script{1, {}, 1}, Script{1, {reject()}, 0}});
    // Two more sends, the same helper again and then the fill, make three in total.
    EXPECT_FALSE(svc_.Confirm());
    EXPECT_EQ(chain_->sent().size(), 3u);
    EXPECT_EQ(held(kLake), 5);
    // The helper's row stays because its transaction really moved the wallet's coins, and without
    // the row the wallet would lose track of its new outputs.
    EXPECT_TRUE(txRow(helperId));
    EXPECT_FALSE(txRow(fillId));
    EXPECT_EQ(closedOf(row.ID), 0);
    EXPECT_FALSE(svc_.IsSuppressed(row.BiddingTxHash));
    // Unlike after the refused helper, the order is gone and the fill would have to be prepared
    // anew.
    EXPECT_EQ(svc_.Confirm().error().message(), "nothing to confirm!");
}

TEST_F(Bids, TheBiddersOwnWalletRecognisesTheFillAndDeliversTheItems) {
    // The bidder is another player's wallet, from another phrase.
    const std::string phrase =
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
    namespace bip44 = chainmote::bip44;
    const auto master = bip44::NewKeyFromMnemonic(phrase, "", bip44::kMainNet).value();
    // Derives the other wallet's first receiving address along the same kind of path that its own
    // wallet uses, so the child can recognise it from the phrase alone. The derived text lacks the
    // network prefix, which is added before decoding.
    const auto account = master.BIP44AccountKey(bip44::kSlpCoinType, 0, true).value();
    const auto derived = account.DeriveP2PKAddress(0, 0, bip44::kMainNet).value();
    const auto bidder = bch::DecodeAddress("bitcoincash:" + derived.Value, bch::MainNetParams()).value();

    fund({50'000}, 10);
    holdItems(kLake, kAsset, 5);
    const auto row = bid(3, bidder);
    // The fill is built but not sent; the child gets it in serialized form, as if it had come from
    // the network.
    auto order = newTokenBuyAcceptFromId(row.ID, std::nullopt);
    ASSERT_TRUE(order) << order.error().message();
    test::TempDir dir;
    const auto file = dir.path() / "fill.json";
    const auto done = dir.path() / "done";
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the child process opens it.
    std::ofstream(file) << nlohmann::json{{"phrase", phrase},
                                          {"bidder", bidder.CashAddr(true)},
                                          {"bid", row.BiddingTxHash},
                                          {"value", row.BiddingValue},
                                          {"quantity", row.Quantity},
                                          {"fill", crypto::toHex((*order)->Base.TxBuilder->SerializeTx().value())},
                                          {"done", done.string()}}
                               .dump();
    // The bidder runs in a process of its own because the current wallet, the maps and the
    // database belong to the whole process, and here they are the filler's.
    EXPECT_EQ(test::runChildTest("BidderWalletChild.*", test::kBidFillFileVar, file.string()), 0);
    // A test run whose filter matches nothing also ends with 0, so the exit code alone proves
    // little. The child leaves this file as evidence that it reached its end.
    EXPECT_TRUE(std::filesystem::exists(done)) << "the bidder's test did not run to its end";
}

// --- withdrawals -----------------------------------------------------------------------

TEST_F(Bids, AWithdrawalReturnsTheOfferThroughTheOwnerBranch) {
    // The bidder is own(0), so the wallet can sign for it. A withdrawal pays outputs other than
    // the image, which the covenant accepts from the bidder.
    fund({10'000});
    const auto row = bid(3, own(0));
    auto record = CancelTokenBuyById(row.ID, std::nullopt);
    ASSERT_TRUE(record) << record.error().message();
    auto& b = *(*record)->Base.TxBuilder;
    EXPECT_EQ((*record)->Base.TxType, "TOKEN SELL CANCEL");
    const auto& outs = b.RawTx.outputs;
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_EQ(outs[0], (bch::TxOut{546, bch::payToAddress(config::GetConfig()->shopBchAddresses.front())}));
    EXPECT_EQ(outs[1].script, bch::payToAddress(own(0)));
    // The covenant input first; the builder may add a coin of the wallet,
    // which returns with the offer as change.
    int64_t in = 0;
    // Inputs less outputs have to equal the stated fee. With the covenant as sole input that reads
    // 10,000 - 546 - change.
    for (const auto& f : b.FinancingUxtos) in += f.DbUxto.Value;
    EXPECT_EQ(in - outs[0].value - outs[1].value, b.NetworkFee);
    EXPECT_EQ(b.RawTx.inputs.at(0).prevout, (bch::OutPoint{bch::hashFromHex(row.BiddingTxHash).value(), 0}));
    const auto lock = bch::payToScriptHash(crypto::hash160(covenantOf(kToken, 3, own(0))));
    // The interpreter accepts input 0 although the outputs are not the bid's image, which shows
    // that the owner's way of spending is used.
    EXPECT_TRUE(bch::verifyInput(b.RawTx, 0, lock, 10'000));
    test::BuiltTxSet set("backend/tests/market/vectors/built_market_txs.json", "bid withdrawal");
    set.record("withdraw a bid of 10,000 for 3 tokens", b);
    if (set.check()) GTEST_SKIP() << "wrote the set; verify it with tools/oracles/run.sh built_tx_check.mjs";

    // By a configured shop address there is no fixed output at all: the whole
    // offer less the fee returns as change.
    {
        // Alters the release configuration as text: the shop address list, from its key to the
        // closing bracket, is replaced by a list holding just own(0).
        std::string text = config::ReleaseConfigText();
        const std::string key = "\"shopAddresses\": [";
        const auto at = text.find(key);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, text.find(']', at) + 1 - at, key + "\"" + own(0).CashAddr() + "\"]");
        ASSERT_TRUE(config::LoadConfigFromText(text, true));
        auto byShop = CancelTokenBuyById(row.ID, std::nullopt);
        // Restores the normal configuration before the first assertion, since a failed assertion
        // would leave the test and hand the altered addresses to later ones.
        config::LoadConfigFromAssets();
        ASSERT_TRUE(byShop) << byShop.error().message();
        const auto& shopOuts = (*byShop)->Base.TxBuilder->RawTx.outputs;
        // The shop would be paying itself, so its 546 is left out and one change output remains.
        ASSERT_EQ(shopOuts.size(), 1u);
        EXPECT_EQ(shopOuts[0].script, bch::payToAddress(own(0)));
        int64_t shopIn = 0;
        for (const auto& f : (*byShop)->Base.TxBuilder->FinancingUxtos) shopIn += f.DbUxto.Value;
        EXPECT_EQ(shopIn - shopOuts[0].value, (*byShop)->Base.TxBuilder->NetworkFee);
    }

    EXPECT_EQ(CancelTokenBuyById(9999, std::nullopt).error().message(), "there is not listing with id:9999");
    // A bid by stranger(), which this wallet has no right to withdraw.
    const auto foreign = bid(4);
    EXPECT_EQ(svc_.CancelTokenBuyById(foreign.ID).error().message(),
              ": " + tdb::maps::AsString("cancelTokenBuy_2", foreign.ID));
    // Closes the own bid by hand, after which both a withdrawal and a fill of it have to be
    // refused, each with its own text.
    ASSERT_TRUE(tdb::Open().value()->PublicBidding.Where("ID", "=", row.ID).Set("IsClosed", 1).Update());
    EXPECT_EQ(svc_.CancelTokenBuyById(row.ID).error().message(),
              ": " + tdb::maps::AsString("cancelTokenBuy_1", row.ID));
    EXPECT_EQ(svc_.MakeTokenBuyAcceptTxById(row.ID).error().message(),
              ": the biddingId:" + std::to_string(row.ID) + " is closed");
    EXPECT_EQ(svc_.MakeTokenBuyAcceptTxById(9999).error().message(), ": there is no such biddingId:9999");
}

// --- orders the wallet gives up ------------------------------------------------------

// An order the wallet gives up, because a block spends one of its coins
// otherwise, leaves the items and the market's rows where they were before
// it was confirmed, and no stored transaction or announcement record of it;
// items given back are announced to the window, and a filled bid is shown
// again in this run.
TEST_F(Bids, AnOrderGivenUpLeavesItemsAndRowsAsBeforeIt) {
    // The wallet's undo reaches the market through the global service, so the fixture's svc_ is
    // installed there. The empty deleter leaves its ownership with the fixture.
    setService(std::shared_ptr<MarketService>(&svc_, [](MarketService*) {}));
    // A destructor does the reset, because a failed ASSERT returns from the test early and the
    // global pointer must not outlive svc_.
    struct Restore {
        ~Restore() { setService(nullptr); }
    } restore;
    // Reading empties the channel, so a call made for its effect alone discards the events so far.
    const auto inventoryEvents = [] {
        std::vector<std::pair<std::string, int64_t>> out;
        while (auto e = inv::InventoryEventChannel().tryTake()) out.emplace_back(e->AssetCode, e->Quantity);
        return out;
    };
    // The settings but the records of what was given up and undone (kept
    // for a reorganisation that mines it after all).
    const auto keptRecords = [] {
        std::set<std::string> names;
        for (const auto& [key, row] : tdb::maps::PlayerConfigurationMap().GetMap())
            if (!row.Name.starts_with("wallet-own-given-up_") && !row.Name.starts_with("wallet-own-undone_"))
                names.insert(row.Name);
        return names;
    };
    enum class Kind { Listing, Bid, Fill, FillWithHelper };
    struct Case {
        const char* what;
        Kind kind;
    };
    const Case cases[] = {{"a listing and its announcement", Kind::Listing},
                          {"a bid and its announcement", Kind::Bid},
                          {"a fill of a placeholder token's bid", Kind::Fill},
                          {"a fill spending its helper's tokens", Kind::FillWithHelper}};
    int32_t height = 700'001;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool helper = c.kind == Kind::FillWithHelper;
        const std::string asset = helper ? kAsset : kDummyAsset;
        fund({200'000}, helper ? 10 : 0);
        holdItems(kLake, asset, 5);
        std::optional<tdb::models::DbPublicBidding> filled;
        if (c.kind == Kind::Fill || helper) filled = bid(2, stranger(), helper ? kToken : kDummy);
        // Counted after funding and after the bid's row is in place, so both comparisons below
        // measure what the order itself added.
        const auto rows = txCount();
        const auto records = keptRecords();

        // The order, and the transaction whose coin the block spends otherwise.
        Result<std::shared_ptr<MarketOrder>> made = fail("no order");
        if (c.kind == Kind::Listing) made = svc_.MakeTokenSellFromAssetCode(kLake, asset, 2, 100'000);
        else if (c.kind == Kind::Bid) made = svc_.MakeTokenBuyFromAssetCode(kLake, asset, 2, 10'000);
        else made = svc_.MakeTokenBuyAcceptTxById(filled->ID);
        ASSERT_TRUE(made) << made.error().message();
        // The transaction whose coin is spent elsewhere. For a fill with a helper this is the
        // helper and not the fill, so the case shows that giving up a parent also gives up the
        // order that spends its output.
        chainmote::WalletTransactionBuilder* first = nullptr;
        std::string orderId;
        if (auto l = std::dynamic_pointer_cast<TokenSellTx>(*made)) {
            first = l->SellTx.Base.TxBuilder.get();
            orderId = first->TxHashString;
        } else if (auto b = std::dynamic_pointer_cast<TokenBuyTx>(*made)) {
            first = b->BuyTx.Base.TxBuilder.get();
            orderId = first->TxHashString;
        } else {
            auto f = std::dynamic_pointer_cast<TokenBuyAcceptTx>(*made);
            ASSERT_EQ(static_cast<bool>(f->TokenTransferTx), helper);
            orderId = f->Base.TxBuilder->TxHashString;
            first = helper ? f->TokenTransferTx->Base.TxBuilder.get() : f->Base.TxBuilder.get();
        }
        auto confirmed = svc_.Confirm();
        ASSERT_TRUE(confirmed) << confirmed.error().message();
        // A listing and a fill take 2 of the 5 items at once, which leaves 3; a bid takes none.
        EXPECT_EQ(held(kLake, asset), c.kind == Kind::Bid ? 5 : 3);
        (void)inventoryEvents();
        // What the extractor writes once it reads the announcement.
        if (c.kind == Kind::Listing) {
            // Written by hand with the order's id, so that the count at the end of the case can
            // show that the undo removed it.
            tdb::models::DbPublicListing row;
            row.SellTxHash = orderId;
            row.SellTxSequence = 1;
            row.Location = kLake;
            ASSERT_TRUE(tdb::Open().value()->PublicListing.Insert(row));
        } else if (c.kind == Kind::Bid) {
            tdb::models::DbPublicBidding row;
            row.BiddingTxHash = orderId;
            row.Location = kLake;
            ASSERT_TRUE(tdb::Open().value()->PublicBidding.Insert(row));
        } else {
            EXPECT_EQ(closedOf(filled->ID), 1);
        }

        bch::Transaction other;
        // Spends the same coin as the order's first transaction. Once a block holds this one, that
        // transaction can no longer be mined.
        other.inputs.push_back(first->RawTx.inputs.front());
        other.outputs.push_back({1'000, {0x51}});
        wallet_->OnFilteredBlockConnected(height++, bch::BlockHeader{}, {other});
        EXPECT_TRUE(wallet_->IsGivenUp(first->TxHashString));
        EXPECT_FALSE(txRow(orderId));
        // Back to the count from before the order, so the rows of its helper or announcement are
        // gone along with its own.
        EXPECT_EQ(txCount(), rows);
        EXPECT_EQ(keptRecords(), records);
        EXPECT_EQ(held(kLake, asset), 5);
        using Events = std::vector<std::pair<std::string, int64_t>>;
        // Two items came back for a listing or a fill, and one event says so; a bid moved none and
        // announces none.
        const Events announced = c.kind == Kind::Bid ? Events{} : Events{{asset, 2}};
        EXPECT_EQ(inventoryEvents(), announced);
        auto db = tdb::Open().value();
        EXPECT_EQ(db->PublicListing.Where("SellTxHash", "=", orderId).Count().value(), 0);
        EXPECT_EQ(db->PublicBidding.Where("BiddingTxHash", "=", orderId).Count().value(), 0);
        if (filled) {
            EXPECT_EQ(closedOf(filled->ID), 0);
            EXPECT_FALSE(svc_.IsSuppressed(filled->BiddingTxHash));
        }
    }
}

// An order undone, refused at its first send or given up for another spend
// of its coin, that a block holds after all is applied once: its rows are
// the wallet's again, the items its undo gave back are taken again (only as
// far as they are still held, a shortfall logged), and an announcement
// undone with it is stored and sent again, then mined as the player's own.
TEST_F(Bids, AnOrderUndoneAndMinedAfterAllIsAppliedOnce) {
    enum class Kind { Listing, Bid, Fill };
    struct Case {
        const char* what;
        Kind kind;
        bool refused;      // else given up
        int64_t usedSince;  // items the player used after the undo
    };
    const Case cases[] = {
        {"a listing refused", Kind::Listing, true, 0},
        {"a listing given up", Kind::Listing, false, 0},
        {"a listing given up, its items used since", Kind::Listing, false, 4},
        {"a bid refused", Kind::Bid, true, 0},
        {"a bid given up", Kind::Bid, false, 0},
        {"a fill refused", Kind::Fill, true, 0},
        {"a fill given up", Kind::Fill, false, 0},
    };
    int32_t height = 700'001;
    int64_t price = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fund({200'000});
        // The placeholder token keeps these orders simple: a fill is one transaction without a
        // helper, and the wallet needs no token coins.
        holdItems(kLake, kDummyAsset, 5);
        std::optional<tdb::models::DbPublicBidding> filled;
        if (c.kind == Kind::Fill) filled = bid(2, stranger(), kDummy);
        Result<std::shared_ptr<MarketOrder>> made = fail("no order");
        ++price;  // no two open orders alike
        // Listings are told apart by price, but bids by quantity, since the price is not part of a
        // bid's image. The fourth case, with price at 4, therefore bids for 5 and the next for 6.
        if (c.kind == Kind::Listing) made = svc_.MakeTokenSellFromAssetCode(kLake, kDummyAsset, 2, 100'000 + price);
        else if (c.kind == Kind::Bid) made = svc_.MakeTokenBuyFromAssetCode(kLake, kDummyAsset, 1 + price, 10'000);
        else made = svc_.MakeTokenBuyAcceptTxById(filled->ID);
        ASSERT_TRUE(made) << made.error().message();
        const chainmote::WalletTransactionBuilder* order = nullptr;
        const chainmote::WalletTransactionBuilder* search = nullptr;
        if (auto l = std::dynamic_pointer_cast<TokenSellTx>(*made)) {
            order = l->SellTx.Base.TxBuilder.get();
            search = l->SearchTx.Base.TxBuilder.get();
        } else if (auto b = std::dynamic_pointer_cast<TokenBuyTx>(*made)) {
            order = b->BuyTx.Base.TxBuilder.get();
            search = b->SearchTx.Base.TxBuilder.get();
        } else {
            order = std::dynamic_pointer_cast<TokenBuyAcceptTx>(*made)->Base.TxBuilder.get();
        }
        const std::string orderId = order->TxHashString;
        const std::string searchId = search ? search->TxHashString : "";
        // Items that confirming removes from the lake: 2 for a listing or a fill, none for a bid.
        const int64_t taken = c.kind == Kind::Bid ? 0 : 2;

        if (c.refused) {
            chain_->scriptSends({Script{1, {reject()}, 0}});
            ASSERT_FALSE(svc_.Confirm());
        } else {
            // Two replies, for the order and its announcement. A fill uses one, and the other is
            // cleared after this block so that it cannot answer a later send.
            chain_->scriptSends({Script{1, {}, 1}, Script{1, {}, 1}});
            ASSERT_TRUE(svc_.Confirm());
            ASSERT_EQ(held(kLake, kDummyAsset), 5 - taken);
            // Another spend of its last coin (a fill's only one is the bid's:
            // another fill, which the extractor books).
            bch::Transaction other;
            other.inputs.push_back(order->RawTx.inputs.back());
            other.outputs.push_back({1'000, {0x51}});
            test::WalletFixture::reportBlock(*wallet_, height++, {other});
        }
        chain_->scriptSends({});
        ASSERT_FALSE(txRow(orderId));
        ASSERT_EQ(held(kLake, kDummyAsset), 5);
        // Left out for a fill given up, because there the other transaction spent the bid itself
        // and the extractor may have booked that as a fill.
        if (filled && c.refused) {
            ASSERT_EQ(closedOf(filled->ID), 0);
        }
        // Uses 4 of the 5 returned items, so just 1 of the 2 that the order needs is still there
        // when it is mined.
        if (c.usedSince > 0) {
            ASSERT_TRUE(inv::Service().DropItem(kLake, kDummyAsset, c.usedSince));
        }

        // The block of another branch holds the order, not its announcement;
        // reported twice, it is applied once.
        test::LogCapture log;
        const int32_t minedAt = height++;
        for (int reported = 0; reported < 2; ++reported) {
            test::WalletFixture::reportBlock(*wallet_, minedAt, {order->RawTx});
        }
        auto rows = tdb::Open().value()->Tx.Where("TxHash", "=", orderId).ToList().value();
        // One row although the block was reported twice.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].BatchID, rows[0].ID);
        EXPECT_EQ(rows[0].Status, 1);
        // With nothing used since, min(2, 5) takes 2 and leaves 3. With 4 used, min(2, 1) takes 1
        // and leaves 0, and the log names the shortfall.
        const int64_t takenAgain = std::min(taken, 5 - c.usedSince);
        EXPECT_EQ(held(kLake, kDummyAsset), 5 - c.usedSince - takenAgain);
        const bool warned = log.text().find("redone takes back only 1 of 2 cod from SAT-LAKE") != std::string::npos;
        EXPECT_EQ(warned, c.usedSince > 0) << log.text();
        const auto record = wallet_->UndoneRecord(orderId);
        ASSERT_TRUE(record);
        if (taken > 0) {
            ASSERT_EQ(record->redoMoved.size(), 1u);
            // The record notes what was really taken, as a negative quantity: -2, or -1 in the
            // short case. A later undo has to work from this number and not from the order's 2.
            EXPECT_EQ(record->redoMoved[0].quantity, -takenAgain);
            EXPECT_EQ(record->redoMoved[0].location, kLake);
        }
        if (filled) {
            EXPECT_EQ(closedOf(filled->ID), 1);
        }
        if (search) {
            // Its announcement is the player's own pending one again, and sent.
            auto stored = txRow(searchId);
            ASSERT_TRUE(stored) << "the announcement is not stored again";
            EXPECT_EQ(stored->BatchID, stored->ID);
            // Still 0 because the block held the order alone; the announcement becomes 1 when its
            // own block is reported.
            EXPECT_EQ(stored->Status, 0);
            EXPECT_NE(tdb::maps::PlayerConfigurationMap().GetConfiguration(std::string(kPendingBroadcastPrefix) + searchId),
                      "");
            // The chain service must also hold the announcement among the transactions it keeps,
            // besides the stored retry record.
            const auto kept = chain_->kept();
            EXPECT_NE(std::find(kept.begin(), kept.end(), searchId), kept.end());
            chain_->scriptSends({Script{1, {}, 1}});
            svc_.RetryPendingAnnouncements();
            EXPECT_EQ(chain_->sent().back().txid(), searchId);
            chain_->scriptSends({});
            // Mined after its order, it is the player's own: no restore cheat.
            test::WalletFixture::reportBlock(*wallet_, height++, {search->RawTx});
            stored = txRow(searchId);
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->Status, 1);
            EXPECT_EQ(stored->BatchID, stored->ID);
            // This setting stays empty when the announcement counts as the player's own.
            EXPECT_EQ(tdb::maps::PlayerConfigurationMap().GetConfiguration("system-wide-market-block"), "");
            auto db = tdb::Open().value();
            // One row written from the mined announcement, not two, though the order had been
            // undone and applied again.
            const auto listed = c.kind == Kind::Listing ? db->PublicListing.Where("SellTxHash", "=", orderId).Count()
                                                        : db->PublicBidding.Where("BiddingTxHash", "=", orderId).Count();
            EXPECT_EQ(listed.value(), 1);
        }
        EXPECT_EQ(held(kLake, kDummyAsset), 5 - c.usedSince - takenAgain);
        if (taken > 0) {
            // Pending once more and undone again, it gives back exactly what
            // the redo took.
            ASSERT_TRUE(tdb::Open().value()->Tx.Where("TxHash", "=", orderId).Set("Status", 0).Update());
            // Gives back the amount from the redo's record. In the short case that is 1 item, for
            // a total of 1; returning the order's full 2 would create an item.
            ASSERT_TRUE(wallet_->UndoOwnTransactions({orderId}));
            EXPECT_EQ(held(kLake, kDummyAsset), 5 - c.usedSince);
        }
    }
}

// A refused listing's announcement that its order's redo stores again only
// after the report of the block that holds it (the blocks came faster than
// the extractor) is mined as the player's own and announced no more.
TEST_F(Bids, AnAnnouncementStoredAgainAfterItsOwnBlockIsAnnouncedNoMore) {
    // Both blocks are reported before the queue is worked off, so the announcement's block is
    // known before the order's redo has stored the announcement again.
    fund({200'000});
    holdItems(kLake, kDummyAsset, 5);
    auto made = svc_.MakeTokenSellFromAssetCode(kLake, kDummyAsset, 2, 100'000);
    ASSERT_TRUE(made) << made.error().message();
    auto listing = std::dynamic_pointer_cast<TokenSellTx>(*made);
    ASSERT_TRUE(listing);
    // Copies of both transactions, taken before the confirmation so that the test can report them
    // in blocks whatever becomes of the order.
    const bch::Transaction order = listing->SellTx.Base.TxBuilder->RawTx;
    const bch::Transaction search = listing->SearchTx.Base.TxBuilder->RawTx;
    chain_->scriptSends({Script{1, {reject()}, 0}});
    ASSERT_FALSE(svc_.Confirm());
    chain_->scriptSends({});
    ASSERT_FALSE(txRow(search.txid()));

    wallet_->OnFilteredBlockConnected(700'001, bch::BlockHeader{}, {order});
    wallet_->OnFilteredBlockConnected(700'002, bch::BlockHeader{}, {search});
    // Works through both queued blocks now. The redo of the order finds its announcement already
    // mined and has to store it with status 1 and not as pending.
    test::WalletFixture::extractQueued(*wallet_);
    const auto stored = txRow(search.txid());
    ASSERT_TRUE(stored) << "the announcement is not the player's";
    EXPECT_EQ(stored->Status, 1);
    EXPECT_EQ(stored->BatchID, stored->ID);
    const auto kept = chain_->kept();
    // A mined announcement must not be handed to the chain service for sending again, so it is
    // absent from the kept transactions.
    EXPECT_EQ(std::find(kept.begin(), kept.end(), search.txid()), kept.end()) << "announced after its block";
}

}  // namespace token_buy_test
}  // namespace
}  // namespace tlk::market
