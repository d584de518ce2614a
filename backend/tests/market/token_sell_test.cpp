// Sale listings on the real database, catalogues, inventory and wallet (the
// vector phrase on the main network), sending through a scripted chain.
#include "market/token_sell.h"

#include "chainmote/player_wallet.h"
#include "config/config.h"
#include "inv/inventory_events.h"
#include "market/covenant.h"
#include "market/market_blocker.h"
#include "platform/bch/base58.h"
#include "platform/bch/script.h"
#include "platform/crypto/hash.h"
#include "chainmote/slp/slp.h"
#include "support/bip44_vectors.h"
#include "support/built_tx_set.h"
#include "support/fake_chain.h"
#include "support/golden.h"
#include "support/log_capture.h"
#include "support/scripted_sleeper.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/maps/maps_fixture.h"
#include "tdb/maps/player_configuration_map.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <sstream>

namespace tlk::market {
namespace {
namespace token_sell_test {

using chainmote::PlayerWallet;
using test::FakeChainService;
using test::settle;

// Sixty-four hex digits decode to the 32 bytes of a token id; the announcement's third field is
// compared with those bytes.
const std::string kToken(64, 'a');
constexpr const char* kAsset = "perch";
constexpr const char* kLake = "SAT-LAKE";

// Builds a peer's answer to a "tx" message. Tests put it into a send script to decide how a sent
// transaction is received, so the code and the reason text are what the wallet judges by.
bch::MsgReject reject(bch::RejectCode code, std::string reason) {
    bch::MsgReject r;
    r.command = "tx";
    r.code = code;
    r.reason = std::move(reason);
    return r;
}

// Fixture for a player who holds 5 perch at the lake and a wallet restored from the vector phrase.
// The wallet gets its coins and tokens from fund(), which a test must call before it builds an
// order.
class Listing : public test::MapsTest {
protected:
    // Order matters: the asset and token rows are written first, the caches catch up in settle(),
    // and holdItems() then looks the asset up through those caches. The wallet comes after them,
    // and the event queue is emptied last.
    void SetUp() override {
        MapsTest::SetUp();
        importBuiltIn();
        tdb::maps::PlayerConfigurationMap().resetForTesting();
        auto db = tdb::Open().value();
        auto asset = db->AssetType.Where("Code", "=", kAsset).First().value();
        asset.SlpTokenHex = kToken;
        ASSERT_TRUE(db->AssetType.Merge(asset));
        tdb::models::DbSlpToken token;
        token.TokenID = kToken;
        token.Ticker = "PRC";
        token.Name = "perch";
        ASSERT_TRUE(db->SlpToken.Insert(token));
        // The insert fills in the row's database id. holdItems() and fund() store it as their
        // token reference, so both must run after this line.
        tokenRow_ = token.ID;
        // An asset whose token the wallet does not know.
        auto cod = db->AssetType.Where("Code", "=", "cod").First().value();
        cod.SlpTokenHex = std::string(64, 'e');
        ASSERT_TRUE(db->AssetType.Merge(cod));
        settle();
        // The starting stock that the counts in the tests are taken from: listing 1 leaves 4,
        // listing 3 leaves 2, and asking for 6 is one too many.
        holdItems(5);

        // The phrase must be the one behind own(), or the funded outputs would pay addresses whose
        // keys this wallet does not have.
        auto made = chainmote::NewWalletFromBip39Seed(test::bip44Vectors()["mnemonic"].get<std::string>(), player.ID);
        ASSERT_TRUE(made) << made.error().message();
        wallet_ = std::dynamic_pointer_cast<PlayerWallet>(*made);
        wallet_->SetChService(chain_);
        // Waits during a confirmation go to the scripted sleeper, which adds them up, so a test
        // can check the length of a wait without spending it.
        setConfirmSleeper(sleeper_);
        // Drops the events that set-up itself caused, so a later drainEvents() counts just what
        // the test did.
        drainEvents();
    }
    void TearDown() override {
        // The sleeper, the current wallet and the wallet id are set outside the fixture object and
        // would outlive it, so they are reset here before the base class takes its own state down.
        setConfirmSleeper(nullptr);
        chainmote::setCurrentWallet(nullptr);
        tdb::SetCurrentWalletId(0);
        drainEvents();
        tdb::maps::PlayerConfigurationMap().resetForTesting();
        MapsTest::TearDown();
    }

    // Adds one inventory line of perch at the lake. Capacity is set to this line's volume and not
    // increased by it, so the helper fits a location that holds nothing else and one call per
    // test.
    void holdItems(int64_t quantity) {
        tdb::models::DbInventory row;
        row.InventoryLocationID = tdb::maps::InvLocationMap().GetLocationByCode(kLake)->ID;
        row.PlayerID = player.ID;
        row.AssetTypeID = tdb::maps::AssetMap().GetAssetTypeByCode(kAsset)->ID;
        row.Quantity = quantity;
        row.SlpTokenID = tokenRow_;
        auto db = tdb::Open().value();
        ASSERT_TRUE(db->Inventory.Insert(row));
        // The location's used volume counts what it holds.
        const double volume = static_cast<double>(quantity) * tdb::maps::AssetMap().GetAssetTypeByCode(kAsset)->Volume;
        ASSERT_TRUE(db->InventoryLocation.Set("Capacity", volume).Where("ID", "=", row.InventoryLocationID).Update());
        settle();
    }

    // Empties the queue without waiting and returns how many events were in it. A second call
    // right after the first gives 0, so each count covers the time since the previous drain.
    static int drainEvents() {
        int n = 0;
        while (inv::InventoryEventChannel().tryTake()) ++n;
        return n;
    }

    // The wallet's i-th address from the vectors. Address 0 is the seller and receives the change;
    // address 1 serves as a recipient in the withdrawal test.
    bch::Address own(int i) const {
        return bch::DecodeAddress(test::bip44Vectors()["addresses"][i]["main"]["cash"].get<std::string>(),
                                  bch::MainNetParams())
            .value();
    }

    // A received transaction with a token output and the given coin outputs.
    void fund(const std::vector<int64_t>& coins, int64_t tokens = 10) {
        auto db = tdb::Open().value();
        tdb::models::DbTx received;
        received.WalletID = wallet_->DbWallet().ID;
        // Sixty letters and four digits make a 64-digit hash. The counter starts at 1000, so the
        // number keeps four digits for the first 9,000 calls and no two of them share a hash.
        received.TxHash = std::string(60, 'b') + std::to_string(1000 + funded_++);
        received.Status = 1;
        received.Type = "RECEIVE";
        ASSERT_TRUE(db->Tx.Insert(received));
        // The bound is inclusive because index 0 is the token output: n coins make n + 1 rows, and
        // coin i is read from coins[i - 1].
        for (std::size_t i = 0; i <= coins.size(); ++i) {
            tdb::models::DbUxto r;
            r.WalletID = wallet_->DbWallet().ID;
            r.TxInID = received.ID;
            r.TxHash = received.TxHash;
            r.Idx = static_cast<int32_t>(i);
            r.Value = i == 0 ? 546 : coins[i - 1];
            r.SlpQuantity = i == 0 ? tokens : 0;
            r.SlpTokenID = i == 0 ? tokenRow_ : 0;
            // Paying address 0 of the vector phrase lets the wallet sign for these outputs when a
            // built transaction spends them.
            r.PubScript = crypto::toHex(bch::payToAddress(own(0)));
            ASSERT_TRUE(db->Uxto.Insert(r));
        }
    }

    // The inventory cache learns of a committed change from the table
    // listeners, which run on their own thread: wait for them first.
    int64_t held() {
        settle();
        auto line = tdb::maps::InventoryMap().GetInventoryItemByAssetCode(kLake, kAsset);
        // A missing line counts as 0, so the result is the same whether the last item's line is
        // emptied or removed.
        return line ? line->Quantity : 0;
    }
    // An empty optional means no such transaction is stored. Tests use it to tell a transaction
    // that was kept from one that was undone.
    std::optional<tdb::models::DbTx> txRow(const std::string& hash) {
        return tdb::Open().value()->Tx.Where("TxHash", "=", hash).FirstOrDefault().value();
    }
    // What a listing that no peer took leaves as it found: quantities (a
    // re-created line may have a new id), used volumes, wallet rows, settings.
    std::string snapshot() {
        settle();
        auto db = tdb::Open().value();
        const auto lines = db->Inventory.ToList().value();
        const auto locations = db->InventoryLocation.ToList().value();
        const auto txs = db->Tx.ToList().value();
        const auto outputs = db->Uxto.ToList().value();
        const auto settings = db->Configuration.ToList().value();
        std::ostringstream out;
        std::map<std::pair<int32_t, int32_t>, int64_t> held;
        // Lines are summed by location and asset and their ids are left out: lines of 2 and 3
        // print the same as one line of 5. The map also fixes the print order.
        for (const auto& r : lines) held[{r.InventoryLocationID, r.AssetTypeID}] += r.Quantity;
        for (const auto& [key, n] : held) out << "held " << key.first << ' ' << key.second << ' ' << n << '\n';
        for (const auto& r : locations) out << "used " << r.Code << ' ' << r.Capacity << '\n';
        for (const auto& r : txs) out << "tx " << r.ID << ' ' << r.TxHash << ' ' << r.Status << '\n';
        for (const auto& r : outputs)
            out << "uxto " << r.ID << ' ' << r.TxHash << ':' << r.Idx << ' ' << r.Status << ' ' << r.TxOutID << '\n';
        // Counts are enough here, since a leftover input or output row of an undone transaction
        // would raise them.
        out << "txout " << db->TxOut.Count().value() << " txin " << db->TxIn.Count().value() << '\n';
        // The undo's records stay for a block that holds it after all.
        for (const auto& r : settings)
            if (!r.Name.starts_with("wallet-own-undone_") && !r.Name.starts_with("wallet-own-given-up_"))
                out << "setting " << r.Name << '=' << r.Value << '\n';
        return out.str();
    }
    // The stored announcement that still waits to be sent again, under its transaction id. An
    // empty string means there is none, which is how tests see that a retry has ended.
    std::string retryRecord(const std::string& searchId) {
        return tdb::maps::PlayerConfigurationMap().GetConfiguration(std::string(kPendingBroadcastPrefix) + searchId);
    }

    // Members are destroyed in reverse order, so the service goes before the wallet and chain
    // pointers, and the chain factory goes last.
    test::ScopedFakeChainFactory chains_;
    std::shared_ptr<FakeChainService> chain_ = std::make_shared<FakeChainService>(700'000, true);
    std::shared_ptr<test::ScriptedSleeper> sleeper_ = std::make_shared<test::ScriptedSleeper>();
    std::shared_ptr<PlayerWallet> wallet_;
    service svc_;
    int32_t tokenRow_ = 0;
    int funded_ = 0;
};

// Pushes of a data output after its OP_RETURN.
std::vector<bch::Bytes> pushes(const bch::Bytes& script) {
    std::vector<bch::Bytes> out;
    auto ops = bch::parseScript(script).value();
    EXPECT_EQ(ops.at(0).opcode, 0x6a);
    for (std::size_t i = 1; i < ops.size(); ++i) {
        // A field pushed in a longer form would carry equal data and pass a comparison of the
        // bytes, so the form is checked separately.
        EXPECT_TRUE(bch::isMinimalPush(ops[i]));
        out.emplace_back(ops[i].data.begin(), ops[i].data.end());
    }
    return out;
}

bch::Bytes bytes(std::string_view s) { return bch::Bytes(s.begin(), s.end()); }

// The inputs carry at least the tokens the outputs are given, per token: a
// sale may burn tokens by mistake, but never claim ones it does not spend.
void expectTokensCovered(const chainmote::WalletTransactionBuilder& b) {
    std::map<std::string, chainmote::slp::Amount> in, out;
    for (const auto& f : b.FinancingUxtos)
        if (f.DbUxto.SlpQuantity > 0)
            in[tdb::maps::SlpTokenMap().GetSlpTokenByDbID(f.DbUxto.SlpTokenID).value().TokenID] +=
                static_cast<uint64_t>(f.DbUxto.SlpQuantity);
    // An output 0 that is no token message, such as the announcement's own record, leaves "out"
    // empty, and the check then passes with nothing to compare.
    if (auto msg = chainmote::slp::ParseSLP(b.RawTx.outputs.at(0).script))
        out[crypto::toHex(msg->TokenID())] += msg->TotalSlpMsgOutputValue();
    for (const auto& [token, n] : out)
        EXPECT_TRUE(in[token] >= n) << token << ": " << chainmote::slp::AmountString(in[token]) << " in, "
                                    << chainmote::slp::AmountString(n) << " out";
}

// Follows one listing through: 10 tokens and 200,000 in coins go in, 3 tokens are offered at
// 100,000, and both transactions are checked output by output before anything is sent.
TEST_F(Listing, ThreeTokensAtOneHundredThousandBuildBothTransactions) {
    fund({200'000});
    auto order = newTokenSellFromAssetCode(kLake, kAsset, 3, 100'000);
    ASSERT_TRUE(order) << order.error().message();
    const auto& sell = *(*order)->SellTx.Base.TxBuilder;
    const auto& search = *(*order)->SearchTx.Base.TxBuilder;

    // The covenant: P2SH of the script over the image and the seller.
    auto image = (*order)->GetTokenSellAskingOutputImage().value();
    ASSERT_EQ(image.size(), 3u);
    // The seller is paid the full price, and the commission is a further output: 1% of 100,000 is
    // 1,000. It is not taken out of the seller's share.
    EXPECT_EQ(image[1], (bch::TxOut{100'000, bch::payToAddress(own(0))}));
    const auto commission = config::GetConfig()->commissionBchAddresses.front();
    EXPECT_EQ(image[2], (bch::TxOut{1'000, bch::payToAddress(commission)}));
    // The script is rebuilt from the image and the seller, so a change in either gives another
    // hash and the covenant output below no longer matches.
    auto covenant = GenerateMarketSmartContractScript(SerializeRequiredOutputs(image), own(0)).value();

    // The send record (3 to the covenant, 7 back), the covenant, token change, coin change.
    const auto& outs = sell.RawTx.outputs;
    ASSERT_EQ(outs.size(), 4u);
    auto send = chainmote::slp::ParseSLP(outs[0].script);
    ASSERT_TRUE(send && send->Send());
    // Amounts belong to the outputs after the record in order: 3 go to output 1, the covenant, and
    // 10 - 3 = 7 go to output 2, back to the wallet.
    EXPECT_EQ(send->Send()->Amounts, (std::vector<uint64_t>{3, 7}));
    EXPECT_EQ(crypto::toHex(send->TokenID()), kToken);
    EXPECT_EQ(outs[1], (bch::TxOut{546, bch::payToScriptHash(crypto::hash160(covenant))}));
    EXPECT_EQ(outs[2], (bch::TxOut{546, bch::payToAddress(own(0))}));
    EXPECT_EQ(outs[3].script, bch::payToAddress(own(0)));
    // 1,092 is twice the dust value of 546. Change above it is what lets the announcement be paid
    // from this output, as the inputs checked below show.
    EXPECT_GT(outs[3].value, 1'092);

    // The record, 546 to the listing-search address, change; funded by the listing's change.
    const auto& souts = search.RawTx.outputs;
    ASSERT_EQ(souts.size(), 3u);
    EXPECT_EQ(souts[0].value, 0);
    EXPECT_EQ(souts[1], (bch::TxOut{546, bch::payToAddress(config::GetListingSearchAddress().at(0))}));
    EXPECT_EQ(config::GetListingSearchAddress().size(), 1u);
    EXPECT_EQ(souts[2].script, bch::payToAddress(own(0)));
    ASSERT_EQ(search.RawTx.inputs.size(), 1u);
    // The announcement spends output 3 of a listing that has not been sent yet, so the listing
    // must go out first or peers would not know this input.
    EXPECT_EQ(search.RawTx.inputs[0].prevout.hash, bch::hashFromHex(sell.RawTx.txid()).value());
    EXPECT_EQ(search.RawTx.inputs[0].prevout.index, 3u);
    auto fields = pushes(souts[0].script);
    ASSERT_EQ(fields.size(), 8u);
    bch::Bytes listingId, tokenId;
    ASSERT_TRUE(crypto::fromHex(sell.TxHashString, listingId));
    ASSERT_TRUE(crypto::fromHex(kToken, tokenId));
    EXPECT_EQ(fields[0], bytes("TLKT"));
    EXPECT_EQ(fields[1], listingId);
    EXPECT_EQ(fields[2], tokenId);
    // The price as eight bytes, lowest first: 100,000 is 0x0186a0, which gives a0 86 01 and five
    // zeros.
    EXPECT_EQ(fields[3], (bch::Bytes{0xa0, 0x86, 0x01, 0, 0, 0, 0, 0}));
    // The quantity has four bytes, lowest first, which is why a listing's quantity has an upper
    // limit.
    EXPECT_EQ(fields[4], (bch::Bytes{3, 0, 0, 0}));
    EXPECT_EQ(fields[5], bytes(own(0).CashAddr(true)));
    EXPECT_EQ(fields[6], (bch::Bytes{0, 0, 0, 0}));
    EXPECT_EQ(fields[7], bytes(kLake));
    const std::string record = crypto::toHex(souts[0].script) + "\n";
    EXPECT_EQ(record, test::golden("backend/tests/market/vectors/listing_search_record.hex", record));

    // The order as the debug log shows it holds no key of the wallet.
    const std::string shown = (*order)->ToJson();
    const auto& v = test::bip44Vectors();
    for (const auto& secret : {v["mnemonic"].get<std::string>(), v["masterXprv"].get<std::string>(),
                               v["accountXprv"].get<std::string>(), v["addresses"][0]["xprv"].get<std::string>()})
        EXPECT_EQ(shown.find(secret), std::string::npos);
    // The last 32 bytes of a decoded extended private key are the key itself.
    const auto xprv = bch::base58CheckDecode(v["addresses"][0]["xprv"].get<std::string>()).value();
    EXPECT_EQ(shown.find(crypto::toHex(std::span(xprv).last(32))), std::string::npos);

    // Both spend what they carry, and both equal the independently verified set.
    auto& sellBuilder = *(*order)->SellTx.Base.TxBuilder;
    auto& searchBuilder = *(*order)->SearchTx.Base.TxBuilder;
    expectTokensCovered(sellBuilder);
    expectTokensCovered(searchBuilder);
    test::BuiltTxSet set("backend/tests/market/vectors/built_market_txs.json", "sale listing");
    set.record("list 3 tokens at 100,000", sellBuilder);
    set.record("announce the listing of 3 tokens at 100,000", searchBuilder);
    // A true result means the set was written in this run and not compared with a stored one, so
    // the test ends as skipped and not as passed.
    if (set.check()) GTEST_SKIP() << "wrote the set; verify it with tools/oracles/run.sh built_tx_check.mjs";
}

// One percent of 10,000 is 100, which the floor lifts to 546. At 54,600 the percentage is exactly
// 546, at 54,650 it is 546.5 and rounds up to 547, and at 100,000 the floor plays no part.
TEST_F(Listing, CommissionIsOnePercentRoundedWithADustFloor) {
    for (auto [price, want] : std::vector<std::pair<int64_t, int64_t>>{
             {10'000, 546}, {54'600, 546}, {54'650, 547}, {100'000, 1'000}})
        EXPECT_EQ(commissionFor(price), want) << price;
}

TEST_F(Listing, ChecksAnswerTheirTextsInOrder) {
    fund({200'000});
    const std::string label = tdb::maps::AssetMap().GetAssetTypeByCode(kAsset)->Label;
    struct Case {
        std::string location, asset;
        int64_t quantity, price;
        std::string text;  // empty: accepted
    };
    // Each refused case breaks one rule: 6 is one more than the 5 held, and 1,091 is one below the
    // lowest price of 1,092, twice 546. "AL" is a location that exists but where the player has no
    // perch.
    const Case cases[] = {
        {kLake, "no-such-asset", 1, 100'000, ": there is no asset type with code:no-such-asset"},
        {kLake, "cod", 1, 100'000, ": there is no token for asset type with code:cod"},
        {"NOWHERE", kAsset, 1, 100'000, ": no such inventory location:NOWHERE"},
        {"AL", kAsset, 1, 100'000,
         ": " + tdb::maps::AsString("newTokenSellFromAssetCode_1", label)},
        {kLake, kAsset, 6, 100'000, ": " + tdb::maps::AsString("newTokenSellFromAssetCode_2", label)},
        {kLake, kAsset, 1, 1'091, ": " + tdb::maps::AsString("newTokenSellFromAssetCode_3")},
        {kLake, kAsset, 1, 1'092, ""},
        {kLake, kAsset, 0, 100'000, ": token quantity less or equal zero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location + " " + c.asset + " " + std::to_string(c.quantity) + " " + std::to_string(c.price));
        auto made = svc_.MakeTokenSellFromAssetCode(c.location, c.asset, c.quantity, c.price);
        if (c.text.empty()) {
            EXPECT_TRUE(made) << made.error().message();
            EXPECT_TRUE(svc_.IsListing());
        } else {
            ASSERT_FALSE(made);
            EXPECT_EQ(made.error().message(), c.text);
            // The case with quantity 0 follows the accepted one, so this also shows that a refused
            // order does not leave the earlier order pending.
            EXPECT_FALSE(svc_.IsListing());
        }
    }
}

TEST_F(Listing, QuantitiesTheRecordCannotCarryAreRefused) {
    constexpr int64_t kTooMany = kMaxListedQuantity + 1;
    // The stock and the funded tokens are both raised to the refused quantity, so the listing
    // limit is what answers and not a shortage of items or tokens.
    ASSERT_TRUE(tdb::Open().value()->Inventory.Where("PlayerID", "=", player.ID).Set("Quantity", kTooMany).Update());
    fund({200'000}, kTooMany);
    auto tooMany = svc_.MakeTokenSellFromAssetCode(kLake, kAsset, kTooMany, 100'000);
    ASSERT_FALSE(tooMany);
    EXPECT_EQ(tooMany.error().message(), ": token quantity is too large for a listing");

    auto most = svc_.MakeTokenSellFromAssetCode(kLake, kAsset, kMaxListedQuantity, 100'000);
    ASSERT_TRUE(most) << most.error().message();
    const auto& record = std::dynamic_pointer_cast<TokenSellTx>(*most)->SearchTx.Base.TxBuilder->RawTx.outputs.at(0);
    // ff ff ff 7f, lowest byte first, is 2,147,483,647, the largest signed 32-bit number.
    EXPECT_EQ(pushes(record.script).at(4), (bch::Bytes{0xff, 0xff, 0xff, 0x7f}));
}

// Covers a listing from confirmation to its close, then how an open listing blocks a second one
// with the same image. An image is the same when quantity and price are the same, so changing the
// price is enough to pass.
TEST_F(Listing, ConfirmedListingMovesItemsStoresBothAndHappensOnce) {
    fund({200'000});
    auto made = svc_.MakeTokenSellFromAssetCode(kLake, kAsset, 1, 100'000);
    ASSERT_TRUE(made) << made.error().message();
    auto order = std::dynamic_pointer_cast<TokenSellTx>(*made);
    const std::string listingId = order->SellTx.Base.TxBuilder->TxHashString;
    const std::string searchId = order->SearchTx.Base.TxBuilder->TxHashString;

    auto s = svc_.Confirm();
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(held(), 4);
    ASSERT_TRUE(txRow(listingId));
    ASSERT_TRUE(txRow(searchId));
    // Status 0 is a stored transaction that no block has confirmed yet; received funds and
    // confirmed rows have 1.
    EXPECT_EQ(txRow(listingId)->Status, 0);
    EXPECT_EQ(drainEvents(), 1);
    EXPECT_EQ(chain_->sent().size(), 2u);
    EXPECT_EQ(sleeper_->total(), std::chrono::seconds(1));
    EXPECT_EQ(retryRecord(searchId), "");
    // A successful confirmation gives up the pending order, so a second call finds nothing and the
    // number of sends stays at two.
    EXPECT_EQ(svc_.Confirm().error().message(), "nothing to confirm!");
    EXPECT_EQ(chain_->sent().size(), 2u);

    // The same image again is refused while the first is open; another price passes.
    fund({200'000});
    auto again = svc_.MakeTokenSellFromAssetCode(kLake, kAsset, 1, 50'000);
    ASSERT_TRUE(again) << again.error().message();
    auto same = svc_.MakeTokenSellFromAssetCode(kLake, kAsset, 1, 100'000);
    ASSERT_FALSE(same);
    EXPECT_EQ(same.error().message(), ": you already have an open listing of this quantity at this price");

    // Once its row is read from the chain, the row decides: open refuses, closed frees the image.
    tdb::models::DbPublicListing row;
    row.SellTxHash = listingId;
    row.SellTxSequence = 1;
    ASSERT_TRUE(tdb::Open().value()->PublicListing.Insert(row));
    EXPECT_FALSE(svc_.MakeTokenSellFromAssetCode(kLake, kAsset, 1, 100'000));
    ASSERT_TRUE(tdb::Open().value()->PublicListing.Where("ID", "=", row.ID).Set("IsClosed", 1).Update());
    auto reopened = svc_.MakeTokenSellFromAssetCode(kLake, kAsset, 1, 100'000);
    EXPECT_TRUE(reopened) << reopened.error().message();

    // Two orders of one image prepared before either is confirmed: the
    // second is refused when it is stored, before anything moves or goes out.
    auto first = newTokenSellFromAssetCode(kLake, kAsset, 1, 70'000).value();
    auto second = newTokenSellFromAssetCode(kLake, kAsset, 1, 70'000).value();
    ASSERT_TRUE(first->confirm().status);
    // Takes away the first order's event, so the count at the end of the test belongs to the
    // refused order alone.
    drainEvents();
    const auto before = snapshot();
    const auto sentBefore = chain_->sent().size();
    auto refused = second->confirm();
    ASSERT_FALSE(refused.status);
    // The text has no leading ": " here, unlike the same refusal while building an order. Code
    // that compares these texts must know which step answered.
    EXPECT_EQ(refused.status.error().message(), "you already have an open listing of this quantity at this price");
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(chain_->sent().size(), sentBefore);
    EXPECT_EQ(drainEvents(), 0);
}

// The steps share one wallet and build on each other. The first order, for 3 items, is confirmed
// three times: while not synced, then rejected, then accepted. Stock therefore goes 5, 5, 2, and
// the later listing of 1 leaves 1.
TEST_F(Listing, ConfirmationOutcomes) {
    using Script = FakeChainService::SendScript;
    fund({200'000});

    // Not synced: nothing stored or sent, still pending.
    ASSERT_TRUE(svc_.MakeTokenSellFromAssetCode(kLake, kAsset, 3, 100'000));
    const auto before = snapshot();
    chain_->setSynced(false);
    EXPECT_EQ(svc_.Confirm().error().message(), tdb::maps::AsString("BroadcastTransaction_2"));
    EXPECT_TRUE(chain_->sent().empty());
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(svc_.IsListing());
    chain_->setSynced(true);

    // The listing definitely rejected: everything as before, still pending.
    chain_->scriptSends({Script{1, {reject(bch::RejectCode::Invalid, "bad-txns")}, 0}});
    EXPECT_FALSE(svc_.Confirm());
    // One send means the announcement was held back: it would spend the change of a listing that
    // no peer took.
    EXPECT_EQ(chain_->sent().size(), 1u);
    EXPECT_EQ(held(), 5);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(drainEvents(), 0);
    EXPECT_TRUE(svc_.IsListing());

    // Accepted, the announcement refused: the listing stands and the retry
    // sends it at the next height.
    chain_->scriptSends({Script{1, {}, 1}, Script{0, {}, 0}});
    test::LogCapture log;
    auto pending = svc_.Confirm();
    ASSERT_TRUE(pending) << pending.error().message();
    EXPECT_NE(log.text().find("listing sent; its announcement will be sent again"), std::string::npos);
    EXPECT_EQ(held(), 2);
    EXPECT_EQ(drainEvents(), 1);
    // The order is no longer pending although its announcement did not get through. Confirming it
    // again would list the items twice, so the stored retry record takes over instead.
    EXPECT_FALSE(svc_.IsListing());
    const auto sent = chain_->sent();
    const std::string searchId = sent.back().txid();
    EXPECT_NE(retryRecord(searchId), "");

    // Unanswered retries keep the record, however many heights pass; a
    // memory-pool report ends it. The clock's wake runs the retry off its thread.
    chain_->setDefaultSend(Script{0, {}, 0});
    // Each call stands for a new height. A thousand without an answer show that no limit on tries
    // ends the record.
    for (int height = 0; height < 1'000; ++height) svc_.RetryPendingAnnouncements();
    EXPECT_NE(retryRecord(searchId), "");
    chain_->setDefaultSend(Script{1, {}, 1});
    const auto sentBefore = chain_->sent().size();
    svc_.WakeAnnouncementRetry();
    // The wake returns before the retry is done, so the test polls for the record to vanish and
    // then checks that exactly one send was added.
    EXPECT_TRUE(test::waitFor([&] { return retryRecord(searchId).empty(); }));
    EXPECT_EQ(chain_->sent().size(), sentBefore + 1);
    EXPECT_EQ(chain_->sent().back().txid(), searchId);

    // The listing sent without a memory-pool report stands.
    fund({200'000});
    ASSERT_TRUE(svc_.MakeTokenSellFromAssetCode(kLake, kAsset, 1, 100'000));
    chain_->scriptSends({Script{1, {}, 0}, Script{1, {}, 1}});
    EXPECT_TRUE(svc_.Confirm());
    EXPECT_EQ(held(), 1);
    EXPECT_EQ(drainEvents(), 1);
    EXPECT_EQ(txRow(chain_->sent().back().txid())->Status, 0);

    // A blocked market refuses before any write or send.
    fund({200'000});
    ASSERT_TRUE(svc_.MakeTokenSellFromAssetCode(kLake, kAsset, 1, 60'000));
    // The block is set after the order was built, so the refusal must come from the confirmation
    // itself.
    tdb::maps::PlayerConfigurationMap().SetConfiguration(kMarketBlockSetting, "700000");
    const auto sentNow = chain_->sent().size();
    EXPECT_EQ(svc_.Confirm().error().message(), "this action is blocked, cheat detected with db backup/restore");
    EXPECT_EQ(chain_->sent().size(), sentNow);
    EXPECT_EQ(held(), 1);
}

// Both sides of the limit are tried: 1,093 is spent by the announcement, while 1,092 is left alone
// and another coin pays. The exact change needs an exact coin, so an order is built first to
// measure the cost.
TEST_F(Listing, TheListingsChangeFundsTheAnnouncementOnlyAboveTwiceDust) {
    struct Case {
        int64_t change;
        bool funds;
    };
    for (const Case c : {Case{1'093, true}, Case{1'092, false}}) {
        SCOPED_TRACE(c.change);
        // One coin output exactly covers the listing, its fee and this change;
        // found by building once, then funding anew.
        fund({100'000});
        auto probe = newTokenSellFromAssetCode(kLake, kAsset, 1, 100'000 + c.change);
        ASSERT_TRUE(probe) << probe.error().message();
        const auto& pb = *(*probe)->SellTx.Base.TxBuilder;
        ASSERT_TRUE(pb.CashBack);
        // What the listing takes from its coins, fee included. If 98,000 came back from 100,000,
        // the cost would be 2,000, and a coin of 3,093 would then leave exactly 1,093.
        const int64_t needed = 100'000 - pb.CashBack->Amount;
        {
            auto db = tdb::Open().value();
            // Removes the measuring coin and its token output, or the second build could choose
            // them and end up with different change.
            ASSERT_TRUE(db->Uxto.Where("Status", "=", 0).Delete());
        }
        // The 50,000 coin is there for the announcement, which needs another source when the
        // listing's change is too small to pay for it.
        fund({needed + c.change, 50'000});
        auto order = newTokenSellFromAssetCode(kLake, kAsset, 1, 100'000 + c.change);
        ASSERT_TRUE(order) << order.error().message();
        const auto& sell = *(*order)->SellTx.Base.TxBuilder;
        const auto& search = *(*order)->SearchTx.Base.TxBuilder;
        ASSERT_TRUE(sell.CashBack);
        ASSERT_EQ(sell.CashBack->Amount, c.change);
        bool spendsChange = false;
        for (const auto& in : search.RawTx.inputs) {
            spendsChange |= in.prevout.hash == bch::hashFromHex(sell.RawTx.txid()).value();
            // The two transactions must not share an input, since the second would then conflict
            // with the first and be refused.
            for (const auto& used : sell.RawTx.inputs) EXPECT_FALSE(in.prevout == used.prevout);
        }
        EXPECT_EQ(spendsChange, c.funds);
        // Change that the announcement spends at once is not marked for storing as a coin of the
        // wallet; change that it leaves alone is.
        EXPECT_EQ(sell.CashBack->PersistInDb, !c.funds);
        auto db = tdb::Open().value();
        ASSERT_TRUE(db->Uxto.Where("Status", "=", 0).Delete());
    }
}

// Each case confirms a listing whose announcement no peer asks for, then plays one answer to the
// retry. A report or a duplicate answer ends the record; other answers keep it for a later try.
TEST_F(Listing, ARetryEndsOnlyWhenTheAnnouncementIsSettled) {
    using Script = FakeChainService::SendScript;
    const auto spent = reject(bch::RejectCode::Invalid, "bad-txns-inputs-missingorspent");
    struct Case {
        const char* name;
        Script retry;
        // "ended" means the retry record is gone, "dropped" that the announcement's transaction
        // row is gone too.
        bool ended, dropped;
    };
    const Case cases[] = {
        {"a memory-pool report", Script{1, {}, 1}, true, false},
        {"already in a memory pool", Script{1, {reject(bch::RejectCode::Duplicate, "txn-already-in-mempool")}, 0},
         true, false},
        {"already in a block", Script{1, {reject(bch::RejectCode::Duplicate, "txn-already-known")}, 0}, true, false},
        // Its first send marked it: only a block can give it up now.
        {"spends a spent output", Script{1, {spent}, 0}, false, false},
        {"refused for its fee", Script{1, {reject(bch::RejectCode::InsufficientFee, "min relay fee not met")}, 0},
         false, false},
        {"refused by one of two peers", Script{2, {spent}, 0}, false, false},
        {"asked for by no peer", Script{0, {}, 0}, false, false},
    };
    // The seven cases and the confirmed one after them list one item each, eight in all, more than
    // the 5 held at the start.
    ASSERT_TRUE(tdb::Open().value()->Inventory.Where("PlayerID", "=", player.ID).Set("Quantity", 20).Update());
    int64_t price = 100'000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fund({200'000});
        // Earlier listings stay open, so each needs its own price, from 100,001 upwards, or it
        // would be refused as a repeat.
        ASSERT_TRUE(svc_.MakeTokenSellFromAssetCode(kLake, kAsset, 1, ++price));
        chain_->scriptSends({Script{1, {}, 1}, Script{0, {}, 0}});
        ASSERT_TRUE(svc_.Confirm());
        const auto sent = chain_->sent();
        const std::string listingId = sent.at(sent.size() - 2).txid(), searchId = sent.back().txid();
        ASSERT_NE(retryRecord(searchId), "");

        chain_->scriptSends({c.retry});
        svc_.RetryPendingAnnouncements();
        // The retry sends the stored transaction again under the same id; it does not build a new
        // announcement.
        EXPECT_EQ(chain_->sent().back().txid(), searchId);
        EXPECT_EQ(retryRecord(searchId).empty(), c.ended);
        EXPECT_EQ(txRow(searchId).has_value(), !c.dropped);
        EXPECT_TRUE(txRow(listingId));
        // A record that this case kept would be retried in the next case as well and could use up
        // the script meant for that one.
        tdb::maps::PlayerConfigurationMap().RemoveConfiguration(std::string(kPendingBroadcastPrefix) + searchId);
    }

    // A confirmed announcement row ends the record without a send.
    fund({200'000});
    ASSERT_TRUE(svc_.MakeTokenSellFromAssetCode(kLake, kAsset, 1, ++price));
    chain_->scriptSends({Script{1, {}, 1}, Script{0, {}, 0}});
    ASSERT_TRUE(svc_.Confirm());
    const std::string searchId = chain_->sent().back().txid();
    // Marks the announcement as confirmed, as a block would. The retry must see this in the row
    // and finish without asking the chain.
    ASSERT_TRUE(tdb::Open().value()->Tx.Where("TxHash", "=", searchId).Set("Status", 1).Update());
    const auto sentBefore = chain_->sent().size();
    svc_.RetryPendingAnnouncements();
    EXPECT_EQ(retryRecord(searchId), "");
    EXPECT_EQ(chain_->sent().size(), sentBefore);
}

// A retry that is the announcement's first send (its rows stored by a run
// that kept no raw bytes, read by a start that does not know it) and finds
// it refused by every peer undoes it as every own transaction, with a record.
TEST_F(Listing, ARetryThatIsTheFirstSendUndoesARefusedAnnouncementWithItsRecord) {
    using Script = FakeChainService::SendScript;
    fund({200'000});
    ASSERT_TRUE(svc_.MakeTokenSellFromAssetCode(kLake, kAsset, 1, 100'000));
    chain_->scriptSends({Script{1, {}, 1}, Script{0, {}, 0}});
    ASSERT_TRUE(svc_.Confirm());
    const std::string searchId = chain_->sent().back().txid();
    ASSERT_NE(retryRecord(searchId), "");
    // Without these two settings a newly made wallet has no sign that it sent the announcement
    // before. They must go before that wallet is made.
    for (const char* prefix : {"wallet-own-tx_", "wallet-own-out_"})
        tdb::maps::PlayerConfigurationMap().RemoveConfiguration(prefix + searchId);

    // The same phrase and player give the same keys and rows, but a new object that remembers
    // nothing of the first send.
    auto made = chainmote::NewWalletFromBip39Seed(test::bip44Vectors()["mnemonic"].get<std::string>(), player.ID);
    ASSERT_TRUE(made) << made.error().message();
    auto fresh = std::dynamic_pointer_cast<PlayerWallet>(*made);
    fresh->SetChService(chain_);
    chainmote::setCurrentWallet(fresh);
    // The same reject leaves the announcement in place in the retry cases above, where the wallet
    // knew of an earlier send. Here it is the first send, and the one peer that asks refuses it.
    chain_->scriptSends({Script{1, {reject(bch::RejectCode::Invalid, "bad-txns-inputs-missingorspent")}, 0}});
    svc_.RetryPendingAnnouncements();
    chain_->scriptSends({});
    EXPECT_EQ(chain_->sent().back().txid(), searchId);
    EXPECT_FALSE(txRow(searchId));
    EXPECT_EQ(retryRecord(searchId), "");
    const auto record = fresh->UndoneRecord(searchId);
    ASSERT_TRUE(record) << "dropped without the undo's record";
    // The row itself is gone by now, so the type must come from the copy kept in the record.
    EXPECT_EQ(record->tx.Type, "MARKET BROADCAST TX");
}

// Holds a confirmation in the middle of its send and checks that other work goes on. Two coins are
// funded so that another listing can be built while the first one's coin is in use.
TEST_F(Listing, AHeldListingSendBlocksNoWriterAndNoSecondConfirm) {
    fund({200'000, 200'000});
    auto made = svc_.MakeTokenSellFromAssetCode(kLake, kAsset, 3, 100'000);
    ASSERT_TRUE(made);
    const std::string listingId = std::dynamic_pointer_cast<TokenSellTx>(*made)->SellTx.Base.TxBuilder->TxHashString;
    chain_->holdSends();
    // The async policy gives the confirmation its own thread; a deferred one would not start until
    // its result was asked for.
    auto confirming = std::async(std::launch::async, [&] { return svc_.Confirm(); });
    // Goes on once the send is really being held, so the checks below run during the send and not
    // before it.
    ASSERT_TRUE(test::waitFor([&] { return chain_->heldSends() == 1; }, std::chrono::seconds(10)));

    // Writes through a connection of its own. If the confirmation kept a write transaction open
    // while sending, this write would have to wait and the ten seconds would run out.
    auto writer = std::async(std::launch::async, [&] {
        auto db = tdb::Open().value();
        auto written = tdb::maps::PlayerConfigurationMap().SetConfigurationWithDbConnection("some-setting", "1", *db);
        return written && txRow(listingId).has_value();
    });
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(writer.get()) << "a setting written and the stored listing read while its send is held";
    // The pending order is taken when the confirmation starts, not when it ends, so a second
    // confirmation during the send cannot send it twice.
    EXPECT_EQ(svc_.Confirm().error().message(), "nothing to confirm!");
    auto other = svc_.MakeTokenSellFromAssetCode(kLake, kAsset, 1, 50'000);
    EXPECT_TRUE(other) << other.error().message();

    chain_->releaseSends();
    ASSERT_EQ(confirming.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(confirming.get());
    // The order still pending is the one made during the send: finishing the first confirmation
    // must not clear it.
    EXPECT_TRUE(svc_.IsListing());
}

}  // namespace token_sell_test
}  // namespace
}  // namespace tlk::market

namespace tlk::market {
namespace {
namespace token_sell_test {

// After a definite reject the withdrawal is undone and can be confirmed again. Once a peer has
// asked for it without rejecting it, it counts as sent, its row stays and the order is given up.
TEST_F(Listing, AWithdrawalStaysPendingOnlyAfterADefiniteReject) {
    using Script = FakeChainService::SendScript;
    struct Case {
        const char* name;
        Script script;
        bool pending;
    };
    const Case cases[] = {
        {"definitely rejected", Script{1, {reject(bch::RejectCode::Invalid, "bad-txns-inputs-missingorspent")}, 0},
         true},
        {"sent without a memory-pool report", Script{1, {}, 0}, false}};
    uint32_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fund({20'000});
        auto record = std::make_shared<TokenSellCancelTransaction>();
        auto b = chainmote::NewTransactionBuilder(wallet_->BuilderContext());
        // A plain payment stands in for the withdrawal, since only the handling of the order is
        // tested. The amount goes from 10,000 to 10,001 so that the two cases build different
        // transactions.
        ASSERT_TRUE(b->AddOutput(own(1), 10'000 + n++));
        ASSERT_TRUE(b->MakeTx());
        ASSERT_TRUE(b->SignAndValidateTx());
        record->Base.TxBuilder = b;
        record->Base.TxType = "TOKEN SELL CANCEL";
        // Makes the hand-built record the pending order, so Confirm() treats it like one that the
        // service had built.
        ASSERT_TRUE(svc_.prepare([&]() -> Result<std::shared_ptr<MarketOrder>> {
            return std::make_shared<RecordOrder>(OrderKind::SellCancel, record);
        }));
        chain_->scriptSends({c.script});
        // Kept, it was sent: the player is not told it failed.
        EXPECT_EQ(static_cast<bool>(svc_.Confirm()), !c.pending);
        EXPECT_EQ(txRow(b->TxHashString).has_value(), !c.pending);
        // Only the withdrawal that no peer took can be confirmed again.
        chain_->scriptSends({c.script});
        auto again = svc_.Confirm();
        if (!c.pending) EXPECT_EQ(again.error().message(), "nothing to confirm!");
        else EXPECT_NE(again.error().message(), "nothing to confirm!");
        // Drops the rejected withdrawal, which is still pending, so the next case starts without
        // an order.
        svc_.NewOrder();
    }
}

}  // namespace token_sell_test
}  // namespace
}  // namespace tlk::market
