// Taking and withdrawing listings on the real database, catalogues and wallet
// (the vector phrase on the main network), sending through a scripted chain.
#include "market/token_accept.h"

#include "ach/achievement_events.h"
#include "chainmote/player_wallet.h"
#include "chainmote/slp/slp.h"
#include "chainmote/slpdb_client.h"
#include "config/config.h"
#include "market/covenant.h"
#include "market/market_blocker.h"
#include "platform/bch/interpreter.h"
#include "platform/bch/script.h"
#include "platform/crypto/hash.h"
#include "support/bip44_vectors.h"
#include "support/built_tx_set.h"
#include "support/fake_chain.h"
#include "support/golden.h"
#include "support/listing_chain.h"
#include "support/slpdb_stub.h"
#include "support/wallet_fixture.h"
#include "tdb/catalogue/catalogue_import.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/maps/maps_fixture.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/maps/player_record_maps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace tlk::market {
namespace {
namespace token_accept_test {

using chainmote::PlayerWallet;
using test::FakeChainService;
using test::settle;

using namespace std::chrono_literals;

// Sixty-four hex digits, so it decodes to a 32-byte token id. SetUp writes it both to the kAsset
// asset type and to a token row, because a listing's token row is resolved to its asset through
// this shared string.
const std::string kToken(64, 'a');
constexpr const char* kAsset = "perch";
// A built-in asset that keeps its placeholder token.
constexpr const char* kPlaceholderAsset = "carp";
// Height whose block date a mined listing is given. onChain puts the listing transaction three
// blocks lower, at 147, well under the tip of 300.
constexpr int32_t kAnchor = 150;
constexpr int32_t kTip = 300;

// Fixture that joins a real database, one wallet and a scripted chain. A test typically calls fund
// for a coin, listing for a row and, if the order will be confirmed against the chain, onChain for
// a matching mined transaction; slpdb adds the token verdict. It then builds an order directly or
// through svc_ and looks at the built transaction, the stored rows, the sends and the queued
// events.
class Taking : public test::MapsTest {
protected:
    // The base SetUp and the catalogue import come first, because the asset lookup takes its value
    // unconditionally and needs the built-in rows. The wallet is made once the token data is in
    // place, then pointed at the scripted chain.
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
        // Insert fills in the row's ID, which listing later stores as SlpTokenID.
        tokenRow_ = token.ID;
        settle();
        auto made = chainmote::NewWalletFromBip39Seed(test::bip44Vectors()["mnemonic"].get<std::string>(), player.ID);
        ASSERT_TRUE(made) << made.error().message();
        // The tests need PlayerWallet members such as EventQueues, addSpentInput and
        // OnFilteredBlockConnected, so the pointer is narrowed here once.
        wallet_ = std::dynamic_pointer_cast<PlayerWallet>(*made);
        wallet_->SetChService(chain_);
        tdb::maps::PlayerConfigurationMap().resetForTesting();
        tdb::maps::AchievementMap().resetForTesting();
    }
    // Undoes state that lives outside the fixture and would otherwise reach the next test:
    // remembered listing proofs, the SLPDB options, the current wallet, a configuration changed by
    // useShopAddress, and the reset maps. The base TearDown runs last, after these steps.
    void TearDown() override {
        forgetListingProofs();
        chainmote::SlpdbService().resetForTesting();
        chainmote::setCurrentWallet(nullptr);
        tdb::SetCurrentWalletId(0);
        config::LoadConfigFromAssets();
        tdb::maps::PlayerConfigurationMap().resetForTesting();
        tdb::maps::AchievementMap().resetForTesting();
        // Empties the achievement queue until tryTake yields nothing, so a later test does not
        // receive events raised by this one.
        while (ach::AchievementEventChannel().tryTake()) {
        }
        MapsTest::TearDown();
    }

    // Address i of the BIP44 vectors in its main network form. The wallet is made from the same
    // vectors' phrase, so it can sign for these addresses and counts them as its own.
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

    // Gives the wallet one spendable coin by writing rows directly: a received transaction and an
    // unspent output that refers to it. The scripted chain is not told about it.
    void fund(int64_t coins) {
        auto db = tdb::Open().value();
        tdb::models::DbTx received;
        received.WalletID = wallet_->DbWallet().ID;
        // The running number makes the hash differ per coin while keeping it 64 digits long: the
        // first ends in b0, the second in b1. The length holds for the numbers 0 to 9, so for up
        // to ten coins in a test.
        received.TxHash = std::string(63, 'b') + std::to_string(funded_++);
        received.Status = 1;
        received.Type = "RECEIVE";
        ASSERT_TRUE(db->Tx.Insert(received));
        tdb::models::DbUxto r;
        r.WalletID = wallet_->DbWallet().ID;
        // The transaction row has to be inserted first, since its ID exists only after the insert.
        r.TxInID = received.ID;
        r.TxHash = received.TxHash;
        r.Value = coins;
        // Locked to the wallet's own first address, so the builder can both find the coin and sign
        // for it.
        r.PubScript = crypto::toHex(bch::payToAddress(own(0)));
        ASSERT_TRUE(db->Uxto.Insert(r));
    }

    // A listing row as the extractor writes it from a search record.
    tdb::models::DbPublicListing listing(const bch::Address& seller, int32_t closed = 0) {
        // The hash set below belongs to no mined transaction. That is enough for tests that just
        // build an order; a test that confirms a taking passes the row through onChain, which
        // replaces the hash.
        tdb::models::DbPublicListing row;
        row.Type = "TOKEN-SELL";
        row.AskingValue = 100'000;
        row.Quantity = 3;
        row.SellTxHash = std::string(64, 'c');
        // The covenant sits in output 1 of the listing transaction, after the token send in output
        // 0. An order's first input must therefore spend index 1.
        row.SellTxSequence = 1;
        row.SlpTokenID = tokenRow_;
        row.SellingAddressStr = seller.CashAddr(true);
        // Confirming a taking looks this place up for the player and refuses if it cannot be
        // found, so the value matters even though building an order succeeds without the lookup.
        row.Location = "SAT-LAKE";
        row.IsClosed = closed;
        auto db = tdb::Open().value();
        EXPECT_TRUE(db->PublicListing.Insert(row));
        return row;
    }

    // Rebuilds the covenant script from the row's price, quantity, seller and token, independently
    // of the order under test. Callers hash it into a pay-to-script-hash lock and check the built
    // input against that lock, so a disagreement in one of these values shows up as a failed
    // check.
    static bch::Bytes covenantOf(const tdb::models::DbPublicListing& row, const bch::Address& seller,
                                 const std::string& token = kToken) {
        const auto commission = config::GetConfig()->commissionBchAddresses.front();
        bch::Bytes tokenId;
        EXPECT_TRUE(crypto::fromHex(token, tokenId));
        // The outputs a taking must begin with. Send amounts are counted from output 1, so {0, 0,
        // 3} gives nothing to the seller's and the commission's outputs and three tokens to output
        // 3. At a price of 100,000 the commission is 1,000.
        std::vector<bch::TxOut> image{
            {0, chainmote::slp::CreateOpReturnSend(1, tokenId, {0, 0, static_cast<uint64_t>(row.Quantity)}).value()},
            {row.AskingValue, bch::payToAddress(seller)},
            {commissionFor(row.AskingValue), bch::payToAddress(commission)}};
        return GenerateMarketSmartContractScript(SerializeRequiredOutputs(image), seller).value();
    }

    // Mines the row's listing transaction (its send giving output 1 the
    // tokens given) in the window of its date and points the stored row at it.
    tdb::models::DbPublicListing onChain(tdb::models::DbPublicListing row, const bch::Address& seller,
                                         std::vector<uint64_t> amounts = {3}, const std::string& token = kToken) {
        // The lock is derived from the row, so price and quantity must be final before this call.
        // Changing them afterwards would describe a covenant other than the one mined. The row
        // must also come from listing, because Merge needs its ID.
        const auto lock = bch::payToScriptHash(crypto::hash160(covenantOf(row, seller, token)));
        const auto tx = test::listingTransaction(lock, token, amounts);
        auto chain = test::chainWithListing(clock_, tx, kAnchor - 3, kTip);
        // The stored hash and date have to match the mined transaction, since the proof made at
        // confirm starts from them. The returned copy carries both, while the caller's original
        // still has the old hash.
        row.SellTxHash = tx.txid();
        row.InsertDate = test::listingDateAnchoredAt(*chain, kAnchor);
        EXPECT_TRUE(tdb::Open().value()->PublicListing.Merge(row));
        chain_->serveChain(chain);
        return row;
    }
    // What takeUnreported sent.
    struct SentTaking {
        std::vector<std::pair<std::string, uint32_t>> coins;  // its coin inputs, never none
        std::string id;
    };
    // Takes the listing row with fresh coins; the send gets no memory-pool
    // report, and the listing shows closed.
    void takeUnreported(const tdb::models::DbPublicListing& row, SentTaking& taken) {
        // Returns void and fills an out-parameter because fatal gtest assertions can only be used
        // in functions returning void. Such a failure ends just this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        fund(200'000);
        auto made = svc_.MakeTokenSellAcceptTxById(row.ID);
        ASSERT_TRUE(made) << made.error().message();
        taken.coins = (*made)->takingCoinInputs();
        ASSERT_FALSE(taken.coins.empty());
        taken.id = std::dynamic_pointer_cast<TokenSaleAcceptTx>(*made)->Base.TxBuilder->TxHashString;
        // One peer, no reject message and no memory-pool report: the send ends with neither a
        // refusal nor a sign of acceptance.
        chain_->scriptSends({FakeChainService::SendScript{1, {}, 0}});
        ASSERT_TRUE(svc_.Confirm());
        ASSERT_TRUE(isClosed(row.ID));
    }
    // The SLPDB stub answers every validity query with reply.
    void slpdb(test::SlpdbStub::Reply reply, std::chrono::milliseconds limit = 5s) {
        // The stub and the client share one clock. Call this before confirming a taking of a real
        // token; without an endpoint the confirm is refused as unchecked.
        stub_.install(slpdbClock_);
        chainmote::SlpdbOptions options;
        options.caFile = stub_.caFile();
        options.clock = slpdbClock_;
        // Connecting may not take longer than the whole request. With the default limit of 5 s
        // this is 2 s, and with 300 ms it is 300 ms.
        options.connectTimeout = std::min<std::chrono::milliseconds>(limit, 2s);
        options.totalTimeout = limit;
        chainmote::SlpdbService().SetOptions(options);
        // The reply is captured by value because the handler is called long after this function
        // has returned.
        stub_.setHandler([reply](const std::string&) { return reply; });
    }
    // Points a stored listing at another token row and kind.
    static tdb::models::DbPublicListing retoken(tdb::models::DbPublicListing row, int32_t tokenRow,
                                                const std::string& type = "TOKEN-SELL") {
        // The token row is not checked to exist. Tests use that to store a listing with a dangling
        // token, such as ID 777.
        row.SlpTokenID = tokenRow;
        row.Type = type;
        EXPECT_TRUE(tdb::Open().value()->PublicListing.Merge(row));
        return row;
    }
    // A token row (and, given an asset code, that asset's token) for the id.
    static int32_t tokenRow(const std::string& tokenId, const std::string& asset = {}) {
        auto db = tdb::Open().value();
        // With an asset code the asset type is bound to the token as well, so a lookup from token
        // to asset succeeds. Without one, a new token id stays without an asset, which is what the
        // unknown-asset cases need.
        if (!asset.empty()) {
            auto a = db->AssetType.Where("Code", "=", asset).First().value();
            a.SlpTokenHex = tokenId;
            EXPECT_TRUE(db->AssetType.Merge(a));
        }
        // An existing row for the token id is reused, so repeated calls return the same ID and
        // leave no duplicates.
        auto found = db->SlpToken.Where("TokenID", "=", tokenId).FirstOrDefault().value();
        if (found) return found->ID;
        tdb::models::DbSlpToken token;
        token.TokenID = tokenId;
        token.Ticker = "X";
        token.Name = "x";
        EXPECT_TRUE(db->SlpToken.Insert(token));
        settle();
        return token.ID;
    }
    // Computes the id from the asset code. The built-in asset already carries it, so tokenRow can
    // be called for it without naming the asset and the listing still resolves.
    static std::string placeholderToken() { return tdb::catalogue::SyntheticTokenId(kPlaceholderAsset).value(); }

    // The configuration with address as its only shop address.
    static void useShopAddress(const bch::Address& address) {
        // Edits the release configuration as text and loads the result. The change outlasts the
        // test body; TearDown loads the asset configuration again.
        std::string text = config::ReleaseConfigText();
        const std::string key = "\"shopAddresses\": [";
        const auto at = text.find(key);
        ASSERT_NE(at, std::string::npos);
        const auto end = text.find(']', at);
        // Replaces the span from the key through the closing bracket, both included. With the key
        // at 100 and the bracket at 180, that is 81 characters. The bracket is searched from the
        // key onwards, so an earlier array is not touched.
        text.replace(at, end + 1 - at, key + "\"" + address.CashAddr(true) + "\"]");
        ASSERT_TRUE(config::LoadConfigFromText(text, true));
    }

    static std::optional<tdb::models::DbTx> txRow(const std::string& hash) {
        auto row = tdb::Open().value()->Tx.Where("TxHash", "=", hash).FirstOrDefault().value();
        if (!row) return std::nullopt;
        return *row;
    }
    // Asks the database, because a row held by the test keeps the IsClosed value it was created
    // with. The listing must exist, as the result is taken without a check.
    static bool isClosed(int32_t listingId) {
        return tdb::Open().value()->PublicListing.Where("ID", "=", listingId).First().value().IsClosed == 1;
    }
    // Goes from the code to its type row and counts the achievements of that type, whoever holds
    // them. The code must be in the catalogue, or taking the value fails.
    static bool hasAchievement(const std::string& code) {
        auto db = tdb::Open().value();
        auto type = db->AchievementType.Where("Code", "=", code).First().value();
        return db->Achievement.Where("AchievementTypeID", "=", type.ID).Count().value() > 0;
    }
    // The taken-order events queued since the last call.
    std::vector<std::string> takenEvents() {
        // Reading removes the events, so a second call with nothing new in between returns an
        // empty list. Tests rely on this to tie events to the step just run.
        std::vector<std::string> names;
        while (auto e = wallet_->EventQueues().EventTokenBuyChannel.tryTake()) names.push_back(e->EventName);
        return names;
    }

    // An SLPDB answer with one record, for instance
    // {"c":[{"slp":{"valid":true,"detail":{"tokenIdHex":"aaa…"}}}]}. The token id is kToken in
    // both verdicts, so they differ in the valid flag alone.
    static test::SlpdbStub::Reply verdict(bool valid) {
        return {200, std::string(R"({"c":[{"slp":{"valid":)") + (valid ? "true" : "false") +
                         R"(,"detail":{"tokenIdHex":")" + kToken + R"("}}}]})"};
    }

    ManualClock clock_;
    // Shared ownership, because both the stub and the client options keep a reference to it.
    std::shared_ptr<ManualClock> slpdbClock_ = std::make_shared<ManualClock>();
    test::SlpdbStub stub_;
    test::ScopedFakeChainFactory chains_;
    // Tests that report blocks to the wallet begin at 700'001, one above the number given here.
    std::shared_ptr<FakeChainService> chain_ = std::make_shared<FakeChainService>(700'000, true);
    std::shared_ptr<PlayerWallet> wallet_;
    service svc_;
    // Database ID of the kToken row, not the token id itself. Listings refer to their token by
    // this number.
    int32_t tokenRow_ = 0;
    // Number of coins handed out so far, used as the last digit of the next coin's hash.
    int funded_ = 0;
};

// Checks the built transaction without confirming it, so no mined listing or SLPDB answer is
// needed. The five outputs are the token send, the price, the commission, the taker's token output
// and the change.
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
    // The third amount belongs to output 3, which is why that output is checked below for 546
    // satoshis and an address of the wallet.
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
    // Runs the first input's scripts against the rebuilt lock. The value 546 must be the covenant
    // output's own, because Bitcoin Cash signatures commit to the amount being spent.
    EXPECT_TRUE(bch::verifyInput(b.RawTx, 0, lock, 546));
    // The kept id must be that of the signed transaction, since rows and sends are later matched
    // by it.
    EXPECT_EQ(b.TxHashString, b.RawTx.txid());
    // The covenant's 700-byte reservation shows in the fee.
    EXPECT_GE(b.NetworkFee, static_cast<int64_t>(b.SerializeTx().value().size()));
    EXPECT_EQ((*order)->TotalToPay, b.TotalAmountRequired);
    // A covenant for another price does not hold.
    auto other = row;
    // One satoshi more changes the required outputs, hence the covenant, its hash and the lock.
    // The input built for 100,000 can then no longer satisfy it.
    other.AskingValue = 100'001;
    EXPECT_FALSE((*order)->validateListingInput(bch::payToScriptHash(crypto::hash160(covenantOf(other, stranger())))));
}

// Funding comes first so that a lack of coins cannot be the cause of a refusal. The withdrawal
// cases past the ownership check use the wallet's own address for the same reason: the refusal has
// to come from the defect named in the row.
TEST_F(Taking, BadRowsAreRefusedThroughTheServiceWithoutASend) {
    fund(200'000);
    const auto foreign = listing(stranger());
    const auto closed = listing(stranger(), 1);
    const int32_t orphan = tokenRow(std::string(64, 'd'));  // no asset type has it
    const auto noToken = retoken(listing(stranger()), 777);
    const auto noAsset = retoken(listing(stranger()), orphan);
    const auto ownClosed = listing(own(0), 1);
    const auto ownNoToken = retoken(listing(own(0)), 777);
    const auto ownNoAsset = retoken(listing(own(0)), orphan);
    // The letter z is not a hex digit, so this id cannot be decoded. It is bound to an asset,
    // since the refusal would otherwise be about the missing asset type.
    const auto ownBadId = retoken(listing(own(0)), tokenRow(std::string(64, 'z'), "cod"));
    const auto id = [](const tdb::models::DbPublicListing& r) { return std::to_string(r.ID); };
    // The expected texts start with \": \" because the service puts that in front of the reason.
    // The withdrawal test below calls the underlying function directly and gets the same reasons
    // without it.
    const struct {
        bool take;  // else withdraw
        int32_t id;
        std::string text;
    } cases[] = {
        {true, 9999, ": " + tdb::maps::AsString("newTokenSellAcceptFromId_1", 9999)},
        {true, closed.ID, ": " + tdb::maps::AsString("newTokenSellAcceptFromId_2", closed.ID)},
        {true, noToken.ID, ": unknown token with dbId:777"},
        {true, noAsset.ID, ": unknown asset type with token Id:" + std::string(64, 'd')},
        {false, 9999, ": there is not listing with id:9999"},
        {false, foreign.ID,
         ": cannot cancel listing with id:" + id(foreign) + " as it does not belong to the current wallet"},
        {false, ownClosed.ID, ": " + tdb::maps::AsString("cancelSell_1", ownClosed.ID)},
        {false, ownNoToken.ID, ": the tokenId:777 does not exists"},
        {false, ownNoAsset.ID, ": the asset type for the token:" + std::string(64, 'd') + " does not exists"},
        {false, ownBadId.ID, ": bad token id:" + std::string(64, 'z')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto made = c.take ? svc_.MakeTokenSellAcceptTxById(c.id) : svc_.CancelTokenSellById(c.id);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().message(), c.text);
        // A failed build must leave no order behind that a later confirm could send.
        EXPECT_EQ(svc_.Confirm().error().message(), "nothing to confirm!");
    }
    EXPECT_TRUE(chain_->sent().empty());
}

TEST_F(Taking, TheServiceKeepsTheTakingForReview) {
    fund(200'000);
    const auto row = listing(stranger());
    auto made = svc_.MakeTokenSellAcceptTxById(row.ID);
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_TRUE(svc_.IsBid());
    EXPECT_FALSE(svc_.IsListing());
    auto order = std::dynamic_pointer_cast<TokenSaleAcceptTx>(*made);
    ASSERT_TRUE(order);
    EXPECT_EQ(order->Base.TxType, "TOKEN SELL CONFIRM");
    // The creation date is part of the JSON, so it is fixed here to make the text repeatable. The
    // newline added below makes the compared text end as a text file does.
    order->Base.CreateDate = 1'765'000'000;  // the golden's date
    const std::string json = order->ToJson() + "\n";
    EXPECT_EQ(json, test::golden("backend/tests/market/golden/taking_order.json", json));
    // What the player reviews holds no key of the wallet.
    const auto& v = test::bip44Vectors();
    for (const auto& secret : {v["mnemonic"].get<std::string>(), v["accountXprv"].get<std::string>(),
                               v["addresses"][0]["xprv"].get<std::string>()})
        EXPECT_EQ(json.find(secret), std::string::npos);
}

// Confirms the order itself instead of going through the service, which makes the stayPending flag
// visible.
TEST_F(Taking, AListingProvenOnTheChainAndVouchedForIsStoredAndSent) {
    fund(200'000);
    slpdb(verdict(true));
    const auto row = onChain(listing(stranger()), stranger());
    auto order = newTokenSellAcceptFromId(row.ID, std::nullopt);
    ASSERT_TRUE(order) << order.error().message();
    // Counted after building and before confirming, so the one additional row is known to come
    // from confirm.
    const auto before = tdb::Open().value()->Tx.Count().value();
    auto out = (*order)->confirm();
    ASSERT_TRUE(out.status) << out.status.error().message();
    EXPECT_FALSE(out.stayPending);
    EXPECT_EQ(tdb::Open().value()->Tx.Count().value(), before + 1);
    ASSERT_EQ(chain_->sent().size(), 1u);
    EXPECT_EQ(chain_->sent()[0].txid(), (*order)->Base.TxBuilder->TxHashString);
    // A single query that names the listing's transaction: the verdict asked for concerns the
    // tokens in the covenant, not the taking about to be sent.
    ASSERT_EQ(stub_.queries().size(), 1u);
    EXPECT_NE(stub_.queries()[0].find(row.SellTxHash), std::string::npos);
}

TEST_F(Taking, AListingNotProvenOrNotVouchedForIsNeitherStoredNorSent) {
    // Two stages can refuse. A listing whose chain data does not match is unverified and SLPDB is
    // not asked, hence 0 queries even though the stub would vouch for it. After a good chain
    // proof, a verdict of invalid is also unverified, while an error or a timeout leaves the
    // tokens unchecked.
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
    // One coin serves the whole loop, because a refused confirm stores and sends nothing and the
    // coin stays unspent.
    fund(200'000);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // The last three cases mine the same covenant with the same amounts. A proof remembered
        // from one could answer for the next and hide its SLPDB query.
        forgetListingProofs();
        slpdb(k.reply, k.limit);
        if (k.stall) stub_.stall();
        const auto row = onChain(listing(stranger()), stranger(), k.amounts);
        auto order = newTokenSellAcceptFromId(row.ID, std::nullopt);
        ASSERT_TRUE(order) << order.error().message();
        const auto before = tdb::Open().value()->Tx.Count().value();
        // The stub's counter runs on across cases, so the queries of one case are the difference.
        const int asked = stub_.requestCount();
        auto out = (*order)->confirm();
        // Released before the assertions, because a fatal one would leave the loop with the stub
        // still stalled.
        if (k.stall) stub_.release();
        ASSERT_FALSE(out.status);
        EXPECT_EQ(out.status.error().message(), k.error);
        // The order is kept so the player can confirm again later, for instance once SLPDB
        // answers.
        EXPECT_TRUE(out.stayPending);
        EXPECT_EQ(tdb::Open().value()->Tx.Count().value(), before);
        EXPECT_TRUE(chain_->sent().empty());
        EXPECT_EQ(stub_.requestCount() - asked, k.queries);
    }
}

// slpdb is deliberately not called. The listing is properly mined, so the refusal is for unchecked
// tokens and not for an unverified listing.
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

// The wallet is the seller here, so the covenant is spent without paying the price. The outputs
// are the token send, the tokens returned, 546 for the shop and the change, which a coin of 10,000
// can cover.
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
    // One amount, so the three tokens go to output 1, the output checked next.
    EXPECT_EQ(send->Send()->Amounts, (std::vector<uint64_t>{3}));
    EXPECT_EQ(outs[1].value, 546);
    EXPECT_EQ(outs[2], (bch::TxOut{546, bch::payToAddress(config::GetConfig()->shopBchAddresses.front())}));
    const auto lock = bch::payToScriptHash(crypto::hash160(covenantOf(row, own(0))));
    EXPECT_TRUE(bch::verifyInput(b.RawTx, 0, lock, 546));
    // The covenant's 546 count towards the change.
    int64_t out = 0;
    for (const auto& o : outs) out += o.value;
    // Inputs are 10,000 plus the covenant's 546. With 546 returned and 546 for the shop, the fee
    // is 9,454 less the change.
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

// Walks one listing through a blocked market, a failed store, a rejected send and an accepted
// send. The first three must leave the order pending, so the same order is confirmed three times;
// the last one finishes it.
TEST_F(Taking, ConfirmationOutcomesThroughTheService) {
    using Script = FakeChainService::SendScript;
    const auto reject = [](bch::RejectCode code, std::string reason) {
        bch::MsgReject r;
        r.command = "tx";
        r.code = code;
        r.reason = std::move(reason);
        return r;
    };
    slpdb(verdict(true));
    const auto row = onChain(listing(stranger()), stranger());
    // Adds a fresh coin, builds the order and returns its transaction id. On failure it records
    // the error and returns an empty string, so the test goes on to its later checks.
    const auto prepare = [&] {
        fund(200'000);
        auto made = svc_.MakeTokenSellAcceptTxById(row.ID);
        EXPECT_TRUE(made) << made.error().message();
        return made ? std::dynamic_pointer_cast<TokenSaleAcceptTx>(*made)->Base.TxBuilder->TxHashString : "";
    };
    // What must hold after a refused confirm. The sends argument is the running total for the
    // test: 0 while nothing has gone out, 1 after the rejected transaction, which was sent before
    // being refused.
    const auto nothingDone = [&](const std::string& id, std::size_t sends) {
        EXPECT_EQ(chain_->sent().size(), sends);
        EXPECT_FALSE(txRow(id));
        EXPECT_FALSE(isClosed(row.ID));
        EXPECT_FALSE(svc_.IsSuppressed(row.SellTxHash));
        EXPECT_TRUE(takenEvents().empty());
        EXPECT_FALSE(hasAchievement("bought-an-item-of-the-market"));
        EXPECT_TRUE(svc_.IsBid()) << "the order stays pending";
    };

    // A blocked market refuses before anything is written or sent.
    std::string id = prepare();
    tdb::maps::PlayerConfigurationMap().SetConfiguration(kMarketBlockSetting, "700000");
    EXPECT_EQ(svc_.Confirm().error().message(), "this action is blocked, cheat detected with db backup/restore");
    // Removed again at once, because the same pending order has to get past this check in the
    // following steps.
    tdb::maps::PlayerConfigurationMap().RemoveConfiguration(kMarketBlockSetting);
    nothingDone(id, 0);

    // A stored row without a positive id: rolled back, nothing sent.
    {
        // Puts a row with the taking's hash in the way and sets its ID to 0. The ID is changed by
        // a separate update because Insert assigns one itself. Confirm then meets a stored row
        // without a usable ID.
        auto db = tdb::Open().value();
        tdb::models::DbTx clash;
        clash.WalletID = wallet_->DbWallet().ID;
        clash.TxHash = id;
        auto inserted = db->Tx.Insert(clash);
        ASSERT_TRUE(inserted) << inserted.error().message();
        ASSERT_TRUE(db->Tx.Where("ID", "=", clash.ID).Set("ID", 0).Update());
    }
    EXPECT_EQ(svc_.Confirm().error().message(), "cannot persist transaction, tx:" + id);
    EXPECT_EQ(chain_->sent().size(), 0u);
    EXPECT_TRUE(svc_.IsBid());
    // Without this the leftover row would make the next confirm fail at storing, before it reaches
    // the scripted rejection.
    ASSERT_TRUE(tdb::Open().value()->Tx.Where("TxHash", "=", id).Delete());

    // Definitely rejected: the rows dropped again, the order still pending.
    chain_->scriptSends({Script{1, {reject(bch::RejectCode::Invalid, "bad-txns-in-belowout")}, 0}});
    auto refused = svc_.Confirm();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with(": ")) << refused.error().message();
    EXPECT_NE(refused.error().message().find("bad-txns-in-belowout"), std::string::npos);
    nothingDone(id, 1);

    // Accepted, one of two peers holding it already: the row closed, the
    // listing hidden, one taken-order event, the achievement, and done once.
    id = prepare();
    // Two peers: one rejects the transaction as a duplicate and one reports it. A duplicate means
    // the peer already has it, so it counts for the taking and not against it.
    chain_->scriptSends({Script{2, {reject(bch::RejectCode::Duplicate, "txn-already-in-mempool")}, 1}});
    auto taken = svc_.Confirm();
    ASSERT_TRUE(taken) << taken.error().message();
    // Counts transactions handed to the chain, not peers: the rejected one and this one.
    EXPECT_EQ(chain_->sent().size(), 2u);
    EXPECT_EQ(chain_->sent().back().txid(), id);
    EXPECT_EQ(txRow(id)->Type, "TOKEN SELL CONFIRM");
    EXPECT_TRUE(isClosed(row.ID));
    EXPECT_TRUE(svc_.IsSuppressed(row.SellTxHash));
    EXPECT_EQ(takenEvents(), std::vector<std::string>{"FACUET"});
    EXPECT_TRUE(hasAchievement("bought-an-item-of-the-market"));
    // The listing is an ordinary token sale. This achievement belongs to the GOLD-LOTTERY kind,
    // which the placeholder test takes.
    EXPECT_FALSE(hasAchievement("caught the gold fish"));
    EXPECT_EQ(svc_.Confirm().error().message(), "nothing to confirm!");
    EXPECT_EQ(chain_->sent().size(), 2u);
}

// Sent without a memory-pool report, the taking may be out: like a bid fill
// it is done with, so the player does not see (and pay for) the listing again.
TEST_F(Taking, ATakingSentWithoutAMemoryPoolReportClosesAndHidesTheListing) {
    slpdb(verdict(true));
    const auto row = onChain(listing(stranger()), stranger());
    fund(200'000);
    auto made = svc_.MakeTokenSellAcceptTxById(row.ID);
    ASSERT_TRUE(made) << made.error().message();
    const std::string id = std::dynamic_pointer_cast<TokenSaleAcceptTx>(*made)->Base.TxBuilder->TxHashString;
    // One peer, no reject and no report. Unlike a reject, this silence does not undo the stored
    // row, so the outcome matches an accepted taking.
    chain_->scriptSends({FakeChainService::SendScript{1, {}, 0}});
    auto unreported = svc_.Confirm();
    ASSERT_TRUE(unreported) << unreported.error().message();
    EXPECT_EQ(chain_->sent().size(), 1u);
    EXPECT_TRUE(txRow(id));
    EXPECT_TRUE(isClosed(row.ID));
    EXPECT_TRUE(svc_.IsSuppressed(row.SellTxHash));
    EXPECT_EQ(takenEvents(), std::vector<std::string>{"FACUET"});
    EXPECT_TRUE(hasAchievement("bought-an-item-of-the-market"));
    EXPECT_FALSE(svc_.IsBid());
    EXPECT_EQ(svc_.Confirm().error().message(), "nothing to confirm!");
    // The refusal comes from the stored closed flag, so it does not depend on the listing merely
    // being hidden in memory.
    EXPECT_FALSE(svc_.MakeTokenSellAcceptTxById(row.ID)) << "a closed listing cannot be taken again";
}

// The chain decides an unreported taking: spent covenant output, the listing
// stays closed; a coin of the taking spent elsewhere while the covenant
// output is unspent, the taking cannot confirm and the listing shows open.
TEST_F(Taking, AnUnreportedTakingIsShownOpenAgainOnlyWhenTheChainShowsItCannotConfirm) {
    slpdb(verdict(true));
    // What the wallet has seen spent, and whether the listing should be open afterwards. With both
    // spent the covenant decides, because its tokens are gone either way and the listing stays
    // closed.
    struct Case {
        const char* name;
        bool covenantSpent;
        bool coinSpent;
        bool openAfter;
    };
    int64_t price = 100'000;
    for (const Case c : {Case{"nothing seen yet", false, false, false}, Case{"the taking mined", true, true, false},
                         Case{"another taker first", true, false, false},
                         Case{"a coin spent elsewhere", false, true, true}}) {
        SCOPED_TRACE(c.name);
        // Each case its own price, so its own covenant and listing
        // transaction: the wallet's spent outputs outlive a case.
        auto fresh = listing(stranger());
        // The price is changed before onChain, which derives the lock from it and stores the row.
        // The four cases use 100,000 to 100,003.
        fresh.AskingValue = price++;
        const auto row = onChain(fresh, stranger());
        // Guards the setup: a covenant output already marked spent would decide the case before it
        // starts.
        ASSERT_FALSE(wallet_->isTxAlreadySpent(row.SellTxHash, static_cast<uint32_t>(row.SellTxSequence)));
        SentTaking taken;
        ASSERT_NO_FATAL_FAILURE(takeUnreported(row, taken));
        const auto& coins = taken.coins;

        // Marks the output as spent in the wallet, standing in for a block that contains the
        // spend.
        if (c.covenantSpent) wallet_->addSpentInput(row.SellTxHash, static_cast<uint32_t>(row.SellTxSequence));
        if (c.coinSpent) wallet_->addSpentInput(coins.front().first, coins.front().second);
        svc_.recheckUnreportedTakings();
        EXPECT_EQ(isClosed(row.ID), !c.openAfter);
        EXPECT_EQ(svc_.IsSuppressed(row.SellTxHash), !c.openAfter);
        // A taking decided once is not looked at again.
        if (c.covenantSpent || c.coinSpent) {
            // Hides the listing again by hand and marks a coin spent, the very condition that
            // opens a listing. If the opened taking were still watched, the recheck would lift the
            // suppression once more.
            svc_.AddToSuppressMap(row.SellTxHash);
            wallet_->addSpentInput(coins.front().first, coins.front().second);
            svc_.recheckUnreportedTakings();
            EXPECT_TRUE(svc_.IsSuppressed(row.SellTxHash));
        }
    }
}

// The watch outlives a stop: a market started again over the stored pending
// taking shows its listing open once a coin of it is spent elsewhere.
TEST_F(Taking, AnUnreportedTakingIsStillDecidedAfterARestart) {
    slpdb(verdict(true));
    const auto row = onChain(listing(stranger()), stranger());
    SentTaking taken;
    ASSERT_NO_FATAL_FAILURE(takeUnreported(row, taken));

    // A second service with no memory of the taking, so what it knows must come from the stored
    // rows. The first recheck shows that it does not open a listing without evidence.
    service restarted;
    restarted.recheckUnreportedTakings();
    EXPECT_TRUE(isClosed(row.ID)) << "nothing seen yet";
    wallet_->addSpentInput(taken.coins.front().first, taken.coins.front().second);
    restarted.recheckUnreportedTakings();
    EXPECT_FALSE(isClosed(row.ID));
}

// A taking the wallet gives up, because a block spends one of its coins
// otherwise, shows its listing open again, in the market of this run.
TEST_F(Taking, ATakingGivenUpOpensItsListingAgain) {
    // The wallet reaches the market through the global service, so svc_ is registered there. The
    // deleter does nothing because the fixture owns svc_.
    setService(std::shared_ptr<MarketService>(&svc_, [](MarketService*) {}));
    // Clears the global on leaving the test, also when a fatal assertion returns early, so that it
    // does not outlive svc_.
    struct Restore {
        ~Restore() { setService(nullptr); }
    } restore;
    // Looks for the listing in the market view the player gets. A view that fails counts as not
    // shown.
    const auto shown = [&](const std::string& txHash) {
        auto items = svc_.GetMarketItemsView("", kAsset);
        return items && std::any_of(items->begin(), items->end(), [&](const auto& i) { return i.TxHash == txHash; });
    };
    slpdb(verdict(true));
    const auto row = onChain(listing(stranger()), stranger());
    SentTaking taken;
    ASSERT_NO_FATAL_FAILURE(takeUnreported(row, taken));
    ASSERT_FALSE(shown(row.SellTxHash));

    // A different transaction that spends the taking's first coin. Once it is in a block, the
    // taking's own input is gone and it can never be mined on that chain.
    bch::Transaction other;
    bch::TxIn in;
    in.prevout = {bch::hashFromHex(taken.coins.front().first).value(), taken.coins.front().second};
    other.inputs.push_back(in);
    other.outputs.push_back({1'000, {0x51}});
    // No recheck is called here. The block alone must drop the row and open the listing, both in
    // the database and in the running service.
    wallet_->OnFilteredBlockConnected(700'001, bch::BlockHeader{}, {other});
    EXPECT_TRUE(wallet_->IsGivenUp(taken.id));
    EXPECT_FALSE(txRow(taken.id));
    EXPECT_FALSE(isClosed(row.ID));
    EXPECT_FALSE(svc_.IsSuppressed(row.SellTxHash));
    EXPECT_TRUE(shown(row.SellTxHash)) << "the listing is open again only after a restart";
}

// A taking undone, refused at its first send or given up for another spend
// of its coin, that a block holds after all is the player's own taking
// again, once, and its listing is closed.
TEST_F(Taking, ATakingUndoneAndMinedAfterAllIsAppliedOnce) {
    using Script = FakeChainService::SendScript;
    bch::MsgReject invalid;
    invalid.command = "tx";
    invalid.code = bch::RejectCode::Invalid;
    invalid.reason = "bad-txns-in-belowout";
    slpdb(verdict(true));
    // Moves on with each new block. The refused round mines its taking at 700'001; the second
    // round reports the conflicting spend at 700'002 and the taking at 700'003.
    int32_t height = 700'001;
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused" : "given up");
        const auto row = onChain(listing(stranger()), stranger());
        fund(200'000);
        auto made = svc_.MakeTokenSellAcceptTxById(row.ID);
        ASSERT_TRUE(made) << made.error().message();
        const auto coins = (*made)->takingCoinInputs();
        ASSERT_FALSE(coins.empty());
        const auto& builder = *std::dynamic_pointer_cast<TokenSaleAcceptTx>(*made)->Base.TxBuilder;
        // Copied, because the transaction is reported as mined after the order has been undone.
        const bch::Transaction taking = builder.RawTx;
        const std::string id = builder.TxHashString;
        if (refused) {
            chain_->scriptSends({Script{1, {invalid}, 0}});
            ASSERT_FALSE(svc_.Confirm());
        } else {
            chain_->scriptSends({Script{1, {}, 0}});
            ASSERT_TRUE(svc_.Confirm());
            bch::Transaction other;
            bch::TxIn in;
            in.prevout = {bch::hashFromHex(coins.front().first).value(), coins.front().second};
            other.inputs.push_back(in);
            other.outputs.push_back({1'000, {0x51}});
            test::WalletFixture::reportBlock(*wallet_, height++, {other});
        }
        // Clears the scripted outcomes, so the block reports below do not run into one left from
        // the send.
        chain_->scriptSends({});
        // Both ways of undoing must arrive at the same state, no row and an open listing, before
        // the block is reported.
        ASSERT_FALSE(txRow(id));
        ASSERT_FALSE(isClosed(row.ID));

        const int32_t minedAt = height++;
        // The same block is reported twice at the same height, as can happen on a rescan. The
        // second report must not add another row.
        for (int reported = 0; reported < 2; ++reported) {
            test::WalletFixture::reportBlock(*wallet_, minedAt, {taking});
        }
        const auto rows = tdb::Open().value()->Tx.Where("TxHash", "=", id).ToList().value();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].Type, "TOKEN SELL CONFIRM");
        // The restored row is the head of its own batch, so it refers to itself.
        EXPECT_EQ(rows[0].BatchID, rows[0].ID);
        EXPECT_EQ(rows[0].Status, 1);
        EXPECT_TRUE(isClosed(row.ID));
    }
}

// A placeholder token does not exist on the chain, so there is no validity to ask about. The stub
// is installed with a favourable answer to prove by its count that it was not used.
TEST_F(Taking, APlaceholderListingIsTakenWithoutAskingSlpdb) {
    const std::string placeholder = placeholderToken();
    const int32_t placeholderRow = tokenRow(placeholder);
    slpdb(verdict(true));
    fund(200'000);
    // The placeholder id is passed on to onChain too, because the covenant and the listing's send
    // both contain the token id.
    const auto gold = onChain(retoken(listing(stranger()), placeholderRow, "GOLD-LOTTERY"), stranger(), {3}, placeholder);

    // Its home location must exist for the player.
    auto noHome = retoken(listing(stranger()), placeholderRow, "GOLD-LOTTERY");
    // This row is not mined on the served chain, yet the message is about the location, as the
    // place is looked up for the player at confirm and not when the order is built.
    noHome.Location = "NOWHERE";
    ASSERT_TRUE(tdb::Open().value()->PublicListing.Merge(noHome));
    ASSERT_TRUE(svc_.MakeTokenSellAcceptTxById(noHome.ID));
    EXPECT_EQ(svc_.Confirm().error().message(), "no such location:NOWHERE");

    // Replaces the order left pending by the refused confirm above.
    auto made = svc_.MakeTokenSellAcceptTxById(gold.ID);
    ASSERT_TRUE(made) << made.error().message();
    const auto& outs = std::dynamic_pointer_cast<TokenSaleAcceptTx>(*made)->Base.TxBuilder->RawTx.outputs;
    ASSERT_EQ(outs.size(), 4u) << "the send, the price, the commission and change: no token output";
    EXPECT_EQ(outs[1], (bch::TxOut{100'000, bch::payToAddress(stranger())}));
    auto taken = svc_.Confirm();
    ASSERT_TRUE(taken) << taken.error().message();
    EXPECT_EQ(chain_->sent().size(), 1u);
    EXPECT_TRUE(isClosed(gold.ID));
    EXPECT_EQ(takenEvents(), std::vector<std::string>{"FACUET"});
    // Taking a GOLD-LOTTERY listing earns this one in addition to the achievement for buying on
    // the market.
    EXPECT_TRUE(hasAchievement("caught the gold fish"));
    EXPECT_TRUE(hasAchievement("bought-an-item-of-the-market"));
    EXPECT_EQ(stub_.requestCount(), 0);
}

TEST_F(Taking, SatLakeWithoutAHomeLocationIsRefusedAtConfirm) {
    const std::string placeholder = placeholderToken();
    const int32_t placeholderRow = tokenRow(placeholder);
    fund(200'000);
    const auto row = retoken(listing(stranger()), placeholderRow);
    // No condition, so the default mark is removed from every location. SAT-LAKE stands for the
    // player's home location, which can then no longer be found.
    ASSERT_TRUE(tdb::Open().value()->InventoryLocation.Set("IsDefault", 0).Update());
    // The map may hold locations read before the update, so it is reset to make confirm see the
    // change.
    tdb::maps::InvLocationMap().resetForTesting();
    ASSERT_TRUE(svc_.MakeTokenSellAcceptTxById(row.ID));
    auto refused = svc_.Confirm();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("no such location:")) << refused.error().message();
    EXPECT_TRUE(chain_->sent().empty());
    // The order stays pending and can be confirmed again once a home location exists.
    EXPECT_TRUE(svc_.IsBid());
}

TEST_F(Taking, AWithdrawalIsStoredAndSentByTheServicesConfirm) {
    fund(10'000);
    const auto row = listing(own(0));
    auto made = svc_.CancelTokenSellById(row.ID);
    ASSERT_TRUE(made) << made.error().message();
    // A withdrawal is neither a bid nor a new listing, although it waits for the same Confirm.
    EXPECT_FALSE(svc_.IsBid());
    EXPECT_FALSE(svc_.IsListing());
    // Read through the record before confirming, because a successful Confirm finishes the pending
    // order.
    const std::string id = static_cast<const RecordOrder&>(**made).record().Base.TxBuilder->TxHashString;
    auto s = svc_.Confirm();
    ASSERT_TRUE(s) << s.error().message();
    ASSERT_EQ(chain_->sent().size(), 1u);
    EXPECT_EQ(chain_->sent()[0].txid(), id);
    ASSERT_TRUE(txRow(id));
    EXPECT_EQ(txRow(id)->Type, "TOKEN SELL CANCEL");
    // The row waits for the extractor to see the spend; a withdrawal sends no taken-order event.
    EXPECT_FALSE(isClosed(row.ID));
    EXPECT_TRUE(takenEvents().empty());
    EXPECT_EQ(svc_.Confirm().error().message(), "nothing to confirm!");
    EXPECT_EQ(chain_->sent().size(), 1u);
}

TEST_F(Taking, AWithdrawalByAShopAddressPaysNoShopOutput) {
    // Must come before the order is built, since the outputs are chosen from the configuration at
    // that moment.
    useShopAddress(own(0));
    ASSERT_TRUE(config::IsShopAddress(own(0)));
    fund(10'000);
    const auto row = listing(own(0));
    auto record = cancelSellByListingID(row.ID, std::nullopt);
    ASSERT_TRUE(record) << record.error().message();
    const auto& b = *(*record)->Base.TxBuilder;
    const auto& outs = b.RawTx.outputs;
    // One output fewer than an ordinary withdrawal: a shop does not pay the 546 to itself, so that
    // amount stays in the change.
    ASSERT_EQ(outs.size(), 3u) << "the send, the tokens back and change";
    EXPECT_EQ(chainmote::slp::ParseSLP(outs[0].script)->Send()->Amounts, (std::vector<uint64_t>{3}));
    EXPECT_EQ(outs[1].value, 546);
    int64_t paid = 0;
    for (const auto& o : outs) paid += o.value;
    EXPECT_EQ(10'000 + 546 - paid, b.NetworkFee);
    EXPECT_TRUE(bch::verifyInput(b.RawTx, 0, bch::payToScriptHash(crypto::hash160(covenantOf(row, own(0)))), 546));
}

// Builds one transaction of each kind and records it under a fixed name. Nothing is confirmed, so
// the single coin can fund all four.
TEST_F(Taking, BuiltTakingsAndWithdrawalsAreInTheVerifiedSet) {
    fund(200'000);
    test::BuiltTxSet set("backend/tests/market/vectors/built_market_txs.json", "taking and withdrawal");
    const auto record = [&](const std::string& name, chainmote::WalletTransactionBuilder& b) {
        // Validated here first, so an invalid transaction fails the test under its own name and
        // not merely as a difference in the set.
        EXPECT_TRUE(b.ValidateTx()) << name;
        set.record(name, b);
    };
    auto taking = newTokenSellAcceptFromId(listing(stranger()).ID, std::nullopt);
    ASSERT_TRUE(taking) << taking.error().message();
    record("take a listing of 3 tokens at 100,000", *(*taking)->Base.TxBuilder);

    auto placeholder = newTokenSellAcceptFromId(retoken(listing(stranger()), tokenRow(placeholderToken())).ID, std::nullopt);
    ASSERT_TRUE(placeholder) << placeholder.error().message();
    record("take a placeholder-token listing at 100,000", *(*placeholder)->Base.TxBuilder);

    auto withdrawal = cancelSellByListingID(listing(own(0)).ID, std::nullopt);
    ASSERT_TRUE(withdrawal) << withdrawal.error().message();
    record("withdraw a listing of 3 tokens", *(*withdrawal)->Base.TxBuilder);

    // Comes after the ordinary withdrawal, which needs a shop address other than the seller's in
    // order to have its shop output.
    useShopAddress(own(0));
    auto byShop = cancelSellByListingID(listing(own(0)).ID, std::nullopt);
    ASSERT_TRUE(byShop) << byShop.error().message();
    record("withdraw a shop's listing of 3 tokens", *(*byShop)->Base.TxBuilder);
    // True when the set was written instead of compared. The test then skips, so that a newly
    // written set is not reported as a pass.
    if (set.check()) GTEST_SKIP() << "wrote the set; verify it with tools/oracles/run.sh built_tx_check.mjs";
}

}  // namespace token_accept_test
}  // namespace
}  // namespace tlk::market
