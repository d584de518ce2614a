// The shop's open order, its payment and the ore purchase, on the real
// database, catalogues, inventory, promotions and boats, with the real wallet
// (the vector phrase on the main network) sending through a scripted chain.
#include "shop/shop_service.h"

#include "config/config.h"
#include "game/boat_world.h"
#include "game/boats.h"
#include "game/game_env_live.h"
#include "game/game_env_services.h"
#include "game/pdb.h"
#include "inv/inventory_events.h"
#include "inv/inventory_service.h"
#include "platform/crypto/hash.h"
#include "promotion/promotion_service.h"
#include "shop/shop_boats.h"
#include "shop/shop_record.h"
#include "support/built_tx_set.h"
#include "support/fake_game_boats.h"
#include "support/fake_shop.h"
#include "support/golden.h"
#include "support/log_capture.h"
#include "support/scoped_own_tx_undo.h"
#include "support/wallet_fixture.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/maps/maps_fixture.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <map>
#include <limits>

namespace tlk::shop {
namespace {
namespace shop_orders_test {

using chainmote::PlayerWallet;
using test::FakeChainService;
using test::settle;
using tdb::models::DbSalesOrder;
using tdb::models::DbSalesOrderItem;
using Script = FakeChainService::SendScript;

constexpr const char* kNoOpenOrder = "no open order, call openNewOrder first";
constexpr const char* kHome = "FE";

// The answer of a peer that refuses a payment outright. A script with it makes ConfirmOrder fail,
// while a send that merely gets no report leaves the payment pending.
bch::MsgReject invalid() {
    bch::MsgReject r;
    r.command = "tx";
    r.code = bch::RejectCode::Invalid;
    r.reason = "bad-txns";
    return r;
}

// Order lines of these codes and prices.
std::vector<DbSalesOrderItem> lines(const std::vector<std::pair<std::string, int64_t>>& codesAndPrices) {
    // Only code and price are filled in, which is what sorting by price and naming the codes in
    // the record need; the other fields keep their defaults.
    std::vector<DbSalesOrderItem> out;
    for (const auto& [code, price] : codesAndPrices) {
        DbSalesOrderItem i;
        i.Code = code;
        i.Price = price;
        out.push_back(i);
    }
    return out;
}

// Empties the shared inventory event channel and tells how many events were waiting. Tests call it
// before an action to drop older events, and after it to count the action's own.
int drainEvents() {
    int n = 0;
    while (inv::InventoryEventChannel().tryTake()) ++n;
    return n;
}

// Each test gets loaded catalogues, FE as home, a real boat maker and one coin of 5,000,000. The
// helpers read tables directly where the stored state matters, and the cached maps after settle().
class ShopOrders : public ::testing::Test {
protected:
    void SetUp() override {
        using namespace tdb::catalogue;
        ASSERT_TRUE(LoadAssetTypesFromJson(kConstructsJson));
        ASSERT_TRUE(LoadShopCatalogFromJson(kShopJson));
        ASSERT_TRUE(LoadInvLocationsFromJson(kInvJson));
        settle();
        setHome(kHome);
        // The boat maker is installed globally, not per service. Tests that swap in a failing one
        // have to install a real one again before they expect a boat.
        installBoatMaker(game::makeBoatWorld(game::makeLiveGameEnv(game::serviceGameHooks()), game::GameDb()));
        wallet_.addUxto(5'000'000);
        drainEvents();
    }
    void TearDown() override {
        // Takes the global boat maker out again, so that the next test does not reach one made for
        // this test's database.
        installBoatMaker(nullptr);
        settle();
        drainEvents();
    }

    static void setHome(const std::string& code) {
        auto db = tdb::Open().value();
        // The old default is cleared before the new one is set, which leaves one default location.
        // The other way round, the clearing would also take the flag off the new home.
        ASSERT_TRUE(db->InventoryLocation.Set("IsDefault", 0).Where("IsDefault", "=", 1).Update());
        ASSERT_TRUE(db->InventoryLocation.Set("IsDefault", 1).Where("Code", "=", code).Update());
        settle();
    }
    // Changes one catalogue row in place: it is found through the asset type's ID, handed to the
    // callback, and merged back. The settle() at the end comes before the service looks at the
    // catalogue again.
    static void editCatalogue(const std::string& code, const std::function<void(tdb::models::DbShopCatalog&)>& edit) {
        auto db = tdb::Open().value();
        auto asset = tdb::maps::AssetMap().GetAssetTypeByCode(code).value();
        auto row = db->ShopCatalog.Where("AssetTypeID", "=", asset.ID).First().value();
        edit(row);
        ASSERT_TRUE(db->ShopCatalog.Merge(row));
        settle();
    }
    // Puts goods straight into the home inventory, without an order, and drops the events this
    // causes, so that a later drainEvents() counts the tested action alone.
    static void give(const std::string& code, int64_t quantity) {
        ASSERT_TRUE(inv::Service().MoveToInventoryWithOverAllocation(
            inv::MoveRequest{std::vector<inv::MoveRequestItem>{{code, 0, quantity}}, kHome}));
        settle();
        drainEvents();
    }
    // Reads the home inventory through the cached map, which is why it settles first. A code
    // without a line counts as 0, so "none left" and "never held" look the same.
    static int64_t held(const std::string& code) {
        settle();
        auto line = tdb::maps::InventoryMap().GetInventoryItemByAssetCode(kHome, code);
        return line ? line->Quantity : 0;
    }
    // A boat is stored as an inventory location of type VEHICLE, so a delivered boat shows up here
    // and not in held().
    static int64_t boats() {
        return tdb::Open().value()->InventoryLocation.Where("Type", "=", "VEHICLE").Count().value();
    }
    // Counts orders and their lines together, so a stored order with n lines adds n + 1: a cart of
    // FE_100 alone adds 2, a cart of two items adds 3.
    static int64_t orderRows() {
        auto db = tdb::Open().value();
        return db->SalesOrder.Count().value() + db->SalesOrderItem.Count().value();
    }
    static std::optional<tdb::models::DbTx> txRow(const std::string& hash) {
        return tdb::Open().value()->Tx.Where("TxHash", "=", hash).FirstOrDefault().value();
    }
    // Finds an order by the row ID of its payment. An order that is kept but no longer tied to its
    // payment is therefore not found here, and has to be read by its own ID.
    static std::optional<DbSalesOrder> storedOrder(int32_t txId) {
        return tdb::Open().value()->SalesOrder.Where("TxID", "=", txId).FirstOrDefault().value();
    }

    std::vector<std::string> codesOf(const DbSalesOrder& o) {
        std::vector<std::string> out;
        for (const auto& i : *o.Items) out.push_back(i.Code);
        return out;
    }
    // A new order with these items, each added as one purchase unit.
    void cart(const std::vector<std::string>& codes) {
        // AddOrderItem takes one purchase unit per call, so a code listed twice becomes two lines
        // of the order, each with its own price.
        ASSERT_TRUE(svc_.OpenNewOrder(tdb::CurrentPlayer()));
        for (const auto& c : codes) {
            auto added = svc_.AddOrderItem(c, 1);
            ASSERT_TRUE(added) << c << ": " << added.error().message();
        }
    }

    // The wallet holds these coins only, and the test remembers their values.
    void coinsOf(const std::vector<int64_t>& values) {
        // The coin from SetUp goes first; otherwise the wallet could pay with it, and the number
        // of inputs and the fee would not be those of the given coins.
        ASSERT_TRUE(tdb::Open().value()->Uxto.Where("ID", ">", 0).Delete());
        coinValues_.clear();
        for (int64_t v : values) {
            auto row = wallet_.addUxto(v);
            // The key is the transaction hash and output index, the same text paidFee builds from
            // an input, so each input of a payment finds its value again.
            coinValues_[row.TxHash + ":" + std::to_string(row.Idx)] = v;
        }
    }
    // The cart's fee estimate, as the last change of the cart answers it.
    std::optional<int64_t> cartFee(const std::vector<std::string>& codes) {
        cart(codes);
        // Removing a code that is not in the cart changes no line but answers with the
        // recalculated order. The tests use this as their way to look at the open cart.
        return svc_.RemoveOrderItem("not-in-the-cart")->TxFee;
    }
    // What a payment pays the network: its inputs less its outputs.
    int64_t paidFee(const bch::Transaction& tx) {
        int64_t in = 0;
        // A transaction input names its coin but not the coin's value, hence the remembered
        // values. at() throws for a coin that coinsOf did not add, so a payment from an unexpected
        // coin cannot pass.
        for (const auto& i : tx.inputs) in += coinValues_.at(bch::hashToHex(i.prevout.hash) + ":" +
                                                             std::to_string(i.prevout.index));
        int64_t out = 0;
        for (const auto& o : tx.outputs) out += o.value;
        return in - out;
    }

    std::map<std::string, int64_t> coinValues_;
    test::WalletFixture wallet_;
    FakeChainService& chain_ = wallet_.chain();
    // Order and status dates come from this clock, which moves only when a test sets it, so they
    // can be compared exactly.
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(1'700'000'000);
    shopService svc_{clock_};
};

TEST_F(ShopOrders, TheCartNeedsAPlayerAndAnOpenOrder) {
    // Opening without a player fails and leaves no order behind: the calls below still answer that
    // none is open.
    EXPECT_EQ(svc_.OpenNewOrder(std::nullopt).error().message(), "the current player is nil");
    EXPECT_EQ(svc_.AddOrderItem("boat", 1).error().message(), kNoOpenOrder);
    EXPECT_EQ(svc_.AddOrderItems({{"boat", 1}}).error().message(), kNoOpenOrder);
    EXPECT_EQ(svc_.RemoveOrderItem("boat").error().message(), kNoOpenOrder);
    EXPECT_EQ(svc_.ConfirmOrder().error().message(), kNoOpenOrder);

    auto order = svc_.OpenNewOrder(tdb::CurrentPlayer());
    ASSERT_TRUE(order);
    EXPECT_EQ(order->ID, 0);
    // The order exists in memory only at this point: ID 0 says it has no row yet, and TxID -1 that
    // no payment belongs to it.
    EXPECT_EQ(order->TxID, -1);
    EXPECT_EQ(order->PlayerID, wallet_.playerId());
    EXPECT_EQ(order->Status, 1);
    EXPECT_EQ(order->StatusName, "NEW");
    EXPECT_EQ(order->OrderDate, 1'700'000'000);
    EXPECT_EQ(order->StatusDate, 1'700'000'000);
    ASSERT_TRUE(order->Items);
    EXPECT_TRUE(order->Items->empty());
    EXPECT_EQ(order->Total + order->Commission + order->NetworkFee + order->AmountToPay, 0);
    EXPECT_EQ(svc_.AddOrderItems({}).error().message(), "requested item array is empty");
    // An open order without lines is a different refusal from no open order at all, and it comes
    // before anything is sent.
    EXPECT_EQ(svc_.ConfirmOrder().error().message(), "order has no items, nothing to confirm");
    EXPECT_TRUE(chain_.sent().empty());
}

TEST_F(ShopOrders, TotalsFollowEveryChangeAndRefusalsKeepTheCart) {
    ASSERT_TRUE(svc_.OpenNewOrder(tdb::CurrentPlayer()));
    // The clock moves between opening and adding, so the later StatusDate shows that a change of
    // the cart stamps the order anew.
    clock_->set(1'700'000'100);
    auto order = svc_.AddOrderItem("FE_100", 1);
    ASSERT_TRUE(order) << order.error().message();
    ASSERT_EQ(order->Items->size(), 1u);
    const auto& line = order->Items->front();
    EXPECT_EQ(line.Code, "FE_100");
    // One purchase unit of FE_100 is 100 pieces of FE. The line's Quantity counts the pieces,
    // while its Price is that of the whole unit and is not multiplied by 100.
    EXPECT_EQ(line.Quantity, 100);
    EXPECT_EQ(line.Price, 50'000);
    EXPECT_EQ(line.ShopCatalogID, svc_.GetShopCatalogItem("FE_100")->ID);
    EXPECT_EQ(order->Total, 50'000);
    EXPECT_EQ(order->NetworkFee, 800);
    // The shop's flat 800 comes on top of the prices: 50,000 + 800 = 50,800.
    EXPECT_EQ(order->AmountToPay, 50'800);
    EXPECT_EQ(order->StatusDate, 1'700'000'100);

    // With a coin price of 0 and only an alternative price, the item must be refused and not
    // handed out for nothing.
    editCatalogue("titanium-rod", [](auto& row) {
        row.Price = 0;
        row.AlternativePrice = "40 CU";
    });
    // Leaves 50 on the market, which is too little for one unit of AL_100.
    editCatalogue("AL_100", [](auto& row) { row.MarketQuantity = 50; });
    struct Case {
        std::string code;
        int64_t quantity;
        std::string text;
    };
    for (const auto& c : std::vector<Case>{
             {"FE_100", 2, "only one purchase unit can be added at a time"},
             {"FE_100", 0, "only one purchase unit can be added at a time"},
             {"titanium-rod", 1, "this item is not sold for coins"},
             {"nope", 1, "no such shop item:nope"},
             {"AL_100", 1, "not enough quantity for item AL_100"},
         }) {
        SCOPED_TRACE(c.code + " x" + std::to_string(c.quantity));
        EXPECT_EQ(svc_.AddOrderItem(c.code, c.quantity).error().message(), c.text);
    }
    // Lines are whole purchase units; a line added before a refusal stays, in the totals too.
    EXPECT_EQ(svc_.AddOrderItems({{"FE_100", 1}}).error().message(), "only one purchase unit can be added at a time");
    // AddOrderItems is not all or nothing: it adds line by line and stops at the first refusal, so
    // copolymer-line stays in the cart though the call fails.
    EXPECT_EQ(svc_.AddOrderItems({{"copolymer-line", 1}, {"nope", 1}}).error().message(),
              "there is no asset type item with codenope");
    order = svc_.RemoveOrderItem("not-in-the-cart");
    ASSERT_TRUE(order);
    EXPECT_EQ(codesOf(*order), (std::vector<std::string>{"FE_100", "copolymer-line"}));
    // 50,000 for FE_100, 3,000 for copolymer-line and 800 make 53,800; the refused items have left
    // no trace in the sum.
    EXPECT_EQ(order->AmountToPay, 53'800);

    order = svc_.RemoveOrderItem("FE_100");
    // 3,000 + 800: the fee stays the same while at least one line is left.
    EXPECT_EQ(order->AmountToPay, 3'800);
    order = svc_.RemoveOrderItem("copolymer-line");
    EXPECT_EQ(order->Total, 0);
    // The 800 goes with the last line, so an empty cart costs nothing.
    EXPECT_EQ(order->NetworkFee, 0);
    EXPECT_EQ(order->AmountToPay, 0);

    // The boat needs a home city, whatever else is wrong.
    setHome("SAT-LAKE");
    const std::string boatText = "You need to reach level 2 and select home city to be able to purchase fishing boat!";
    // A quantity of 2 would be refused for other goods because of the quantity, so this answer
    // shows that the home city is checked first.
    EXPECT_EQ(svc_.AddOrderItem("fishing-boat", 2).error().message(), boatText);
    EXPECT_EQ(svc_.AddOrderItems({{"fishing-boat", 1}}).error().message(), boatText);
    EXPECT_TRUE(svc_.RemoveOrderItem("x")->Items->empty());
}

// Orders that could not be delivered, or whose sum does not fit, are refused
// while they are put together, before anything is paid.
TEST_F(ShopOrders, UndeliverableItemsAndOverflowingSumsAreRefusedBeforePaying) {
    // Turns success into a text too, so an unexpected acceptance shows as a failed comparison and
    // error() is not read from a result that holds a value.
    auto refusal = [](const auto& r) { return r ? std::string("accepted") : r.error().message(); };
    // A purchase unit of 0 pieces would be paid for and deliver nothing.
    editCatalogue("FE_100", [](auto& row) { row.BuyQuantity = 0; });
    ASSERT_TRUE(svc_.OpenNewOrder(tdb::CurrentPlayer()));
    EXPECT_EQ(refusal(svc_.AddOrderItem("FE_100", 1)), "this item cannot be delivered");
    // AddOrderItems counts pieces, and 0 pieces equal a unit of 0, so a check for whole units
    // alone would let this line through. The refusal has to look at the unit itself.
    EXPECT_EQ(refusal(svc_.AddOrderItems({{"FE_100", 0}})), "this item cannot be delivered");
    EXPECT_EQ(refusal(svc_.ConfirmOrder()), "order has no items, nothing to confirm");
    EXPECT_EQ(orderRows(), 0);
    EXPECT_TRUE(chain_.sent().empty());

    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // Leaves room for exactly 1,000 more: with the fee of 800 the amount is kMax - 200, which
    // still fits.
    editCatalogue("AL_100", [&](auto& row) { row.Price = kMax - 1'000; });
    editCatalogue("copolymer-line", [&](auto& row) { row.Price = 500; });
    editCatalogue("titanium-rod", [&](auto& row) { row.Price = kMax; });
    auto order = svc_.AddOrderItem("AL_100", 1);
    ASSERT_TRUE(order) << order.error().message();
    EXPECT_EQ(order->AmountToPay, kMax - 200);
    struct Case {
        std::string code;
        const char* why;
    };
    // Two different additions can overflow. With 500 more the prices reach kMax - 500 and still
    // fit, but the 800 does not; with kMax more the prices alone are already too large.
    for (const auto& c : std::vector<Case>{{"copolymer-line", "the fee no longer fits"},
                                           {"titanium-rod", "the prices no longer fit"}}) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(refusal(svc_.AddOrderItem(c.code, 1)), "amount overflow");
    }
    // A line that made the sum overflow must not stay in the cart; lines and totals are those from
    // before the two refusals.
    order = svc_.RemoveOrderItem("none");
    EXPECT_EQ(codesOf(*order), (std::vector<std::string>{"AL_100"}));
    EXPECT_EQ(order->Total, kMax - 1'000);
    EXPECT_EQ(order->AmountToPay, kMax - 200);
    // Alone, a line of the highest price still leaves no room for the fee.
    ASSERT_TRUE(svc_.OpenNewOrder(tdb::CurrentPlayer()));
    // The price alone is just representable as a total, but kMax + 800 is not, so even the first
    // line of an order needs the check.
    EXPECT_EQ(refusal(svc_.AddOrderItem("titanium-rod", 1)), "amount overflow");
    EXPECT_TRUE(svc_.RemoveOrderItem("none")->Items->empty());
}

TEST_F(ShopOrders, TheRecordNamesCodesHighestPriceFirstWithinItsLimits) {
    const std::string ammo = "armor-piercing-ammo-100";  // counted 25 each: the ninth passes 210
    const std::string longCode(40, 'x');
    struct Case {
        std::string name;
        std::vector<DbSalesOrderItem> items;
        std::size_t codes;  // in the record
    };
    // After ten equal lines the count says 9: eight codes count 8 * 25 = 200, still within 210, so
    // a ninth is added, and with 225 the record takes no more. Its size is 1 + 5 + 9 * 24 = 222
    // bytes.
    std::vector<Case> cases{
        {"by price", lines({{"copolymer-line", 3'000}, {"fishing-boat", 500'000}, {"titanium-rod", 12'000}}), 3},
        {"past 210", lines(std::vector<std::pair<std::string, int64_t>>(10, {ammo, 24'000})), 9},
        {"past 223", lines(std::vector<std::pair<std::string, int64_t>>(8, {ammo, 24'000})), 8},
    };
    // The cheap long code sorts last. Eight codes count 200, so the 210 rule would still admit it,
    // but 6 + 8 * 24 = 198 bytes and 41 more make 239, over 223; it is left out and the record
    // ends with eight.
    cases[2].items.push_back(lines({{longCode, 1'000}})[0]);

    std::string produced;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sorting happens in place and before the record is made, because shopOrderRecord names
        // codes in the order it gets them. The loop below compares by index and relies on the same
        // order.
        sortByPrice(c.items);
        const auto record = shopOrderRecord(c.items);
        EXPECT_LE(record.size(), kMaxRecordBytes);
        auto ops = bch::parseScript(record).value();
        // The two extra operations are OP_RETURN and the push of the TLKS tag; each code after
        // them is a push of its own.
        ASSERT_EQ(ops.size(), 2 + c.codes);
        EXPECT_EQ(ops[0].opcode, bch::OP_RETURN);
        EXPECT_EQ(std::string(ops[1].data.begin(), ops[1].data.end()), "TLKS");
        for (std::size_t k = 0; k < c.codes; ++k)
            EXPECT_EQ(std::string(ops[2 + k].data.begin(), ops[2 + k].data.end()), c.items[k].Code);
        produced += c.name + " " + crypto::toHex(record) + "\n";
    }
    EXPECT_EQ(cases[0].items[0].Code, "fishing-boat");
    EXPECT_EQ(cases[0].items[1].Code, "titanium-rod");
    // Parsing shows that the record can be read; the comparison with the golden text also pins its
    // exact bytes, one line of hex per case.
    EXPECT_EQ(produced, test::golden("backend/tests/shop/golden/tlks_records.txt", produced));
}

TEST_F(ShopOrders, AnAcceptedPaymentDeliversOnceWithOneBoat) {
    // Some iron is there beforehand, so 107 at the end shows that a delivery adds to the stock and
    // does not replace it.
    give("FE", 7);
    // The items are added out of price order on purpose: the record in the payment has to list
    // them sorted, as in the expected lines below.
    cart({"copolymer-line", "fishing-boat", "FE_100", "fishing-boat"});
    const int64_t boatsBefore = boats();
    ASSERT_TRUE(svc_.ConfirmOrder());

    const auto sent = chain_.sent();
    ASSERT_EQ(sent.size(), 1u);
    const auto& payment = sent.front();
    const std::string hash = payment.txid();
    // 1,000,000 for two boats, 50,000, 3,000 and the shop's 800: 1,053,800 in a single output.
    const int64_t amount = 2 * 500'000 + 50'000 + 3'000 + 800;
    const auto sorted =
        lines({{"fishing-boat", 500'000}, {"fishing-boat", 500'000}, {"FE_100", 50'000}, {"copolymer-line", 3'000}});
    ASSERT_GE(payment.outputs.size(), 2u);
    // The record comes first and carries no value; the second output pays the whole amount to the
    // first configured commission address. Change may follow, so the count is checked as at least
    // two.
    EXPECT_EQ(payment.outputs[0], (bch::TxOut{0, shopOrderRecord(sorted)}));
    EXPECT_EQ(payment.outputs[1],
              (bch::TxOut{amount, bch::payToAddress(config::GetConfig()->commissionBchAddresses.front())}));

    auto tx = txRow(hash);
    ASSERT_TRUE(tx);
    EXPECT_EQ(tx->Type, "BUY FROM SHOP");
    auto stored = storedOrder(tx->ID);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Status, 4);
    // Total holds the prices without the 800, unlike the amount that was paid.
    EXPECT_EQ(stored->Total, amount - 800);
    EXPECT_EQ(tdb::Open().value()->SalesOrderItem.Where("SalesOrderID", "=", stored->ID).Count().value(), 4);
    EXPECT_EQ(held("FE"), 107);
    EXPECT_EQ(held("copolymer-line"), 1);
    EXPECT_EQ(held("fishing-boat"), 0);
    // The order keeps both boat lines among its four, yet the delivery makes one boat. A boat
    // becomes a location of its own, which is why held() finds none in stock.
    EXPECT_EQ(boats(), boatsBefore + 1);
    // The delivery as a whole announces itself with one event, not one for each line.
    EXPECT_EQ(drainEvents(), 1);

    // Paid once: nothing is left to confirm.
    EXPECT_EQ(svc_.ConfirmOrder().error().message(), kNoOpenOrder);
    EXPECT_EQ(svc_.AddOrderItem("boat", 1).error().message(), kNoOpenOrder);
    EXPECT_EQ(chain_.sent().size(), 1u);
}

TEST_F(ShopOrders, ThePaymentJoinsTheVerifiedSet) {
    cart({"titanium-rod", "fishing-boat", "copolymer-line"});
    // Builds the payment directly in the wallet, before ConfirmOrder uses up the coin. The amount
    // is 500,000 + 12,000 + 3,000 + 800, and the lines are given already sorted by price, as the
    // service would sort them.
    auto payment = wallet_.wallet().NewShopTransaction(
        515'800, shopOrderRecord(lines({{"fishing-boat", 500'000}, {"titanium-rod", 12'000}, {"copolymer-line", 3'000}})));
    ASSERT_TRUE(payment) << payment.error().message();
    ASSERT_TRUE(svc_.ConfirmOrder());
    // The service built the same payment the wallet builds for the same cart.
    EXPECT_EQ(chain_.sent().at(0).txid(), payment->Base.TxBuilder->TxHashString);
    test::BuiltTxSet set("backend/tests/shop/vectors/built_shop_txs.json", "shop payment");
    set.record("pay a cart of three items with its TLKS record", *payment->Base.TxBuilder);
    // check() being true means that the set has just been written, so there was nothing to compare
    // with; the test is then skipped and does not count as passed.
    if (set.check()) GTEST_SKIP() << "wrote the set; verify it with tools/oracles/run.sh built_tx_check.mjs";
}

// A kept payment the wallet gives up, because a block spends one of its
// coins otherwise, takes its order with it: nothing was bought.
TEST_F(ShopOrders, AGivenUpPaymentTakesItsOrderWithIt) {
    cart({"FE_100"});
    // Taken with the cart already filled: a cart has no rows, and the order with its line is
    // stored by ConfirmOrder, hence the 2 more afterwards.
    const auto rowsBefore = orderRows();
    // The send is made, but nobody refuses the payment and no memory pool reports it. That keeps
    // the payment pending and its order undelivered.
    chain_.scriptSends({Script{1, {}, 0}});
    ASSERT_TRUE(svc_.ConfirmOrder());
    const auto payment = chain_.sent().back();
    EXPECT_EQ(orderRows(), rowsBefore + 2);

    bch::Transaction other;
    // Spends the same coin as the payment. Once a block holds this transaction, the payment can
    // never be mined on that chain, which is what makes the wallet give it up.
    other.inputs.push_back(payment.inputs.front());
    other.outputs.push_back({1'000, {0x51}});
    wallet_.wallet().OnFilteredBlockConnected(681'401, bch::BlockHeader{}, {other});
    EXPECT_TRUE(wallet_.wallet().IsGivenUp(payment.txid()));
    EXPECT_EQ(orderRows(), rowsBefore);
}

// A delivered order whose payment is given up gives its goods back, as far
// as they are still held (a shortfall is logged), and stays, marked undone.
TEST_F(ShopOrders, AGivenUpPaymentOfADeliveredOrderTakesItsGoodsBack) {
    // usedSince is the iron dropped between delivery and undo, takenBack what the undo can still
    // get. With 37 used, 107 - 37 = 70 are held, so 70 of the delivered 100 go back.
    struct Case {
        int64_t usedSince;
        int64_t takenBack;
    };
    for (const Case c : {Case{0, 100}, Case{37, 70}}) {
        SCOPED_TRACE(c.usedSince);
        // Each round starts from an empty inventory, so the stock is 7 + 100 = 107 after the
        // delivery, whatever the round before left.
        ASSERT_TRUE(tdb::Open().value()->Inventory.Where("ID", ">", 0).Delete());
        settle();
        wallet_.addUxto(5'000'000);
        give("FE", 7);
        cart({"FE_100"});
        ASSERT_TRUE(svc_.ConfirmOrder());
        const auto payment = chain_.sent().back();
        const auto tx = txRow(payment.txid());
        ASSERT_TRUE(tx);
        const auto delivered = storedOrder(tx->ID);
        ASSERT_TRUE(delivered);
        ASSERT_EQ(delivered->Status, 4);
        ASSERT_EQ(held("FE"), 107);
        if (c.usedSince > 0) {
            ASSERT_TRUE(inv::Service().DropItem(kHome, "FE", c.usedSince));
            settle();
        }
        const auto rowsBefore = orderRows();

        test::LogCapture log;
        bch::Transaction other;
        other.inputs.push_back(payment.inputs.front());
        other.outputs.push_back({1'000, {0x51}});
        // The height moves with the case, so the second round's blocks lie above those of the
        // first.
        wallet_.wallet().OnFilteredBlockConnected(static_cast<int32_t>(681'401 + c.usedSince), bch::BlockHeader{},
                                                  {other});
        ASSERT_TRUE(wallet_.wallet().IsGivenUp(payment.txid()));
        // Nothing used: 107 - 100 leaves the 7 from before. With 37 used: 70 - 70 leaves 0, and
        // the stock does not go negative.
        EXPECT_EQ(held("FE"), 107 - c.usedSince - c.takenBack);
        // Kept, but no longer tied to a TX row id a later payment may take.
        EXPECT_FALSE(storedOrder(tx->ID));
        auto order = tdb::Open().value()->SalesOrder.Where("ID", "=", delivered->ID).FirstOrDefault().value();
        ASSERT_TRUE(order);
        EXPECT_EQ(order->Status, 5);
        EXPECT_EQ(order->GetStatusName().value(), "UNDONE");
        // An undelivered order loses its rows when its payment is given up; a delivered one keeps
        // them and only changes its status, so the count stays.
        EXPECT_EQ(orderRows(), rowsBefore);
        auto record = wallet_.wallet().UndoneRecord(payment.txid());
        ASSERT_TRUE(record);
        ASSERT_EQ(record->moved.size(), 1u);
        EXPECT_EQ(record->moved[0].code, "FE");
        EXPECT_EQ(record->moved[0].location, kHome);
        // The undo's record holds what was really moved, negative for goods taken away. The redo
        // and a second undo below work with this amount and not with the ordered 100.
        EXPECT_EQ(record->moved[0].quantity, -c.takenBack);
        EXPECT_TRUE(record->kept.contains("shopOrder"));
        const bool warned =
            log.text().find("takes back only 70 of 100 FE: the rest is no longer held") != std::string::npos;
        EXPECT_EQ(warned, c.takenBack < 100) << log.text();

        // A block of another branch holds the payment after all: the order
        // is delivered again with exactly what was taken back, once.
        const int32_t minedAt = static_cast<int32_t>(681'402 + c.usedSince);
        // The block is reported twice to show that the second report changes nothing: the goods
        // come back once.
        for (int reported = 0; reported < 2; ++reported) {
            test::WalletFixture::reportBlock(wallet_.wallet(), minedAt, {payment});
        }
        const auto redone = txRow(payment.txid());
        ASSERT_TRUE(redone);
        // The undo removed the payment's row and the redo wrote one again, so the batch reference
        // has to name the new row.
        EXPECT_EQ(redone->BatchID, redone->ID);
        order = storedOrder(redone->ID);
        ASSERT_TRUE(order) << "the order is not tied to the payment again";
        EXPECT_EQ(order->ID, delivered->ID);
        EXPECT_EQ(order->Status, 4);
        // The redo returns what the undo took: 7 + 100 = 107, or 0 + 70 = 70 after the use of 37.
        // Delivering the full 100 again would create 30 out of nothing.
        EXPECT_EQ(held("FE"), 107 - c.usedSince);
        EXPECT_EQ(orderRows(), rowsBefore);

        // Pending once more and undone again: exactly what the redo gave
        // back goes, though more is held now.
        give("FE", 50);
        // The row is set back to pending by hand, so that the payment can be undone a second time
        // without another block.
        ASSERT_TRUE(tdb::Open().value()->Tx.Where("TxHash", "=", payment.txid()).Set("Status", 0).Update());
        ASSERT_TRUE(wallet_.wallet().UndoOwnTransactions({payment.txid()}));
        // In the second case 70 + 50 = 120 are held, enough for the full 100, but 70 are taken and
        // 50 stay, since the redo had given back only 70.
        EXPECT_EQ(held("FE"), 107 - c.usedSince + 50 - c.takenBack);
        drainEvents();
    }
}

// A delivered boat whose payment is given up is taken back while it is in
// port, its hold going home; one at sea, or one another thread is changing
// (never waited for), is left for later and stays for now. The payment
// mined after all makes a boat again for one taken back, once.
TEST_F(ShopOrders, AGivenUpPaymentOfADeliveredBoatTakesTheBoatBackWhileItIsInPort) {
    // InPort is the one state in which the undo may remove the boat; with the other two it stays
    // and is noted for later.
    enum class Boat { InPort, AtSea, BeingChanged };
    struct Case {
        const char* name;
        Boat boat;
    };
    const Case cases[] = {{"in port", Boat::InPort}, {"at sea", Boat::AtSea}, {"being changed", Boat::BeingChanged}};
    auto env = game::makeLiveGameEnv(game::serviceGameHooks());
    // Goes up across the cases and is shared by them: each uses one height for the block with the
    // conflicting spend and the next for the block that holds the payment.
    int32_t height = 681'401;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wallet_.addUxto(5'000'000);
        const int64_t boatsBefore = boats();
        cart({"fishing-boat", "FE_100"});
        ASSERT_TRUE(svc_.ConfirmOrder());
        const auto payment = chain_.sent().back();
        const auto delivered = storedOrder(txRow(payment.txid())->ID);
        ASSERT_TRUE(delivered);
        ASSERT_EQ(delivered->Status, 4);
        // The link from an order to its boat is a player setting whose key comes from the order's
        // ID and whose value is the boat's code. It is how the test, after an undo and a redo,
        // tells the same boat from a new one.
        const std::string link = inv::salesOrderBoatSetting(delivered->ID);
        const std::string boat = tdb::maps::PlayerConfigurationMap().GetConfiguration(link);
        ASSERT_FALSE(boat.empty());
        ASSERT_EQ(boats(), boatsBefore + 1);
        // Cargo in the hold, which a taken-back boat hands over at home.
        ASSERT_TRUE(inv::Service().MoveToInventoryWithOverAllocation(
            inv::MoveRequest{std::vector<inv::MoveRequestItem>{{"copolymer-line", 0, 3}}, boat}));
        // A route with a start point and a transaction hash is what puts the boat at sea here;
        // nothing else about the order differs from the case in port.
        if (c.boat == Boat::AtSea) {
            game::TravelRoute route;
            route.StartPoint = kHome;
            route.TransactionHash = std::string(64, 'e');
            ASSERT_TRUE(game::setVehicleRoute(*env, boat, route));
        }
        settle();
        drainEvents();
        // Read after the delivery, so it already includes the 100 FE of this order: the undo has
        // to lead to 100 less, and the redo back to exactly this number.
        const int64_t ironBefore = held("FE");
        const int64_t linesBefore = held("copolymer-line");

        // Two signals order the threads: locked says that the other thread holds the mutex, and
        // release lets it go after the block has been handled.
        std::promise<void> release;
        std::promise<void> locked;
        std::thread changer;
        if (c.boat == Boat::BeingChanged) {
            // The lock has to be held by another thread, since the test's own thread runs the
            // undo. It is released only after the undo returns, so an undo that waited for the
            // mutex would hang here.
            changer = std::thread([&] {
                std::lock_guard lock(game::boatStateMutex());
                locked.set_value();
                release.get_future().wait();
            });
            // Without this wait the undo could run before the lock is taken and find the boat
            // free.
            locked.get_future().wait();
        }
        test::LogCapture log;
        bch::Transaction other;
        other.inputs.push_back(payment.inputs.front());
        other.outputs.push_back({1'000, {0x51}});
        wallet_.wallet().OnFilteredBlockConnected(height++, bch::BlockHeader{}, {other});
        // The thread is joined before the first assertion that can leave the test: destroying a
        // thread that is still joinable would end the whole program.
        if (changer.joinable()) {
            release.set_value();
            changer.join();
        }
        ASSERT_TRUE(wallet_.wallet().IsGivenUp(payment.txid()));
        EXPECT_FALSE(txRow(payment.txid()));
        // With the undo done, no hooks are left marked as due, even in the cases where the boat
        // had to stay.
        EXPECT_EQ(tdb::maps::PlayerConfigurationMap().GetConfiguration("wallet-own-hooks-due_" + payment.txid()), "");
        const bool takenBack = c.boat == Boat::InPort;
        const std::string later =
            tdb::maps::PlayerConfigurationMap().GetConfiguration("wallet-own-later_" + payment.txid());
        // Work put off is written down under the payment's hash with the boat's code, so it
        // outlasts this call; a boat already taken back needs no such entry.
        EXPECT_EQ(later.find("\"boat\":\"" + boat + "\"") != std::string::npos, !takenBack) << later;
        EXPECT_EQ(boats(), boatsBefore + (takenBack ? 0 : 1));
        // The 3 pieces of cargo reach home only together with a boat that is taken back; otherwise
        // they stay in its hold.
        EXPECT_EQ(held("copolymer-line"), linesBefore + (takenBack ? 3 : 0));
        // The iron goes back in all three cases: a boat that cannot be taken back now does not
        // hold up the rest of the order.
        EXPECT_EQ(held("FE"), ironBefore - 100);
        EXPECT_EQ(tdb::maps::PlayerConfigurationMap().GetConfiguration(link), takenBack ? "" : boat);
        auto record = wallet_.wallet().UndoneRecord(payment.txid());
        ASSERT_TRUE(record);
        // The undo's record notes a boat only if it was really taken back, which tells a redo
        // whether it has to make one.
        EXPECT_EQ(record->kept.contains("shopOrderBoat"), takenBack) << record->kept.dump();
        if (c.boat == Boat::AtSea) {
            EXPECT_NE(log.text().find("Vehicle " + boat + " is not taken back now: it is at sea"), std::string::npos)
                << log.text();
        }

        // Mined after all on another branch: one boat for one taken back.
        for (int reported = 0; reported < 2; ++reported)
            test::WalletFixture::reportBlock(wallet_.wallet(), height, {payment});
        ++height;
        settle();
        EXPECT_EQ(storedOrder(txRow(payment.txid())->ID)->Status, 4);
        // Each case ends with one boat more than before the order: either a new one for the boat
        // taken back, or the one that had stayed.
        EXPECT_EQ(boats(), boatsBefore + 1);
        EXPECT_EQ(held("FE"), ironBefore);
        const std::string again = tdb::maps::PlayerConfigurationMap().GetConfiguration(link);
        EXPECT_EQ(again.empty(), false);
        // A boat that was taken back returns under another code, while one that stayed keeps its
        // code and its link.
        EXPECT_EQ(again == boat, !takenBack);
        // The payment counts again, so the boat must no longer be waiting to be taken away.
        EXPECT_EQ(tdb::maps::PlayerConfigurationMap().GetConfiguration("wallet-own-later_" + payment.txid()), "");
        drainEvents();
    }
}

// A package that cannot take its part of an undo back never keeps the
// block's word from the coins: the payment is booked mined, once, and what
// the undo gave or took stays as it is (logged).
TEST_F(ShopOrders, ARedoWhosePackageFailsStillBooksThePaymentMined) {
    give("FE", 7);
    cart({"FE_100"});
    ASSERT_TRUE(svc_.ConfirmOrder());
    const auto payment = chain_.sent().back();
    const auto delivered = storedOrder(txRow(payment.txid())->ID);
    ASSERT_TRUE(delivered);
    bch::Transaction other;
    other.inputs.push_back(payment.inputs.front());
    other.outputs.push_back({1'000, {0x51}});
    wallet_.wallet().OnFilteredBlockConnected(681'401, bch::BlockHeader{}, {other});
    ASSERT_TRUE(wallet_.wallet().IsGivenUp(payment.txid()));
    // The order was delivered and then undone, so the stock is back at 7 before the redo is tried.
    ASSERT_EQ(held("FE"), 7);

    // Takes part in the redo as a package of its own and fails each time it is called, while the
    // shop's part would have succeeded.
    test::ScopedOwnTxRedo failing([](tdb::AppDatabase&, PlayerWallet::UndoneTx&, const PlayerWallet::UndoneFamily&) {
        return Status(fail("the package fails"));
    });
    test::LogCapture log;
    for (int reported = 0; reported < 2; ++reported)
        test::WalletFixture::reportBlock(wallet_.wallet(), 681'402, {payment});
    const auto redone = txRow(payment.txid());
    ASSERT_TRUE(redone) << log.text();
    EXPECT_EQ(redone->BatchID, redone->ID);
    // Status 1 is the mined state, where 0 is pending: the block's word about the payment stands
    // although the redo failed.
    EXPECT_EQ(redone->Status, 1);
    EXPECT_EQ(tdb::Open().value()->Tx.Where("TxHash", "=", payment.txid()).Count().value(), 1);
    auto record = wallet_.wallet().UndoneRecord(payment.txid());
    ASSERT_TRUE(record);
    // The redo is marked as done although it moved nothing, and redoMoved stays empty because no
    // goods were given.
    EXPECT_TRUE(record->kept.contains("redoneAt"));
    EXPECT_TRUE(record->redoMoved.empty());
    EXPECT_EQ(held("FE"), 7);
    EXPECT_NE(log.text().find("cannot be taken back: the package fails"), std::string::npos) << log.text();
    drainEvents();
}

// A payment refused at its first send that a block holds after all brings
// its order back from the undo's record, with every line, and delivers it
// once.
TEST_F(ShopOrders, APaymentRefusedAtItsFirstSendAndMinedAfterAllDeliversOnce) {
    give("FE", 7);
    cart({"FE_100", "copolymer-line"});
    const auto rowsBefore = orderRows();
    chain_.scriptSends({Script{1, {invalid()}, 0}});
    // The refusal at the first send undoes the payment at once: no transaction row and no order
    // rows are left, and the order lives on only in the undo's record.
    ASSERT_FALSE(svc_.ConfirmOrder());
    chain_.scriptSends({});
    const auto payment = chain_.sent().back();
    ASSERT_FALSE(txRow(payment.txid()));
    ASSERT_EQ(orderRows(), rowsBefore);

    for (int reported = 0; reported < 2; ++reported) {
        test::WalletFixture::reportBlock(wallet_.wallet(), 681'401, {payment});
    }
    const auto tx = txRow(payment.txid());
    ASSERT_TRUE(tx);
    EXPECT_EQ(tx->Type, "BUY FROM SHOP");
    EXPECT_EQ(tx->BatchID, tx->ID);
    const auto order = storedOrder(tx->ID);
    ASSERT_TRUE(order) << "the order is not stored again";
    EXPECT_EQ(order->Status, 4);
    // 50,000 + 3,000: the total restored from the record is again the one without the 800.
    EXPECT_EQ(order->Total, 53'000);
    auto lines = tdb::Open().value()->SalesOrderItem.Where("SalesOrderID", "=", order->ID).ToList().value();
    ASSERT_EQ(lines.size(), 2u);
    // One order and its two lines, after two reports of the same block.
    EXPECT_EQ(orderRows(), rowsBefore + 3);
    EXPECT_EQ(held("FE"), 107);
    EXPECT_EQ(held("copolymer-line"), 1);
    // Asking for the delivery again succeeds and does nothing, as the order's status already says
    // that it is delivered.
    ASSERT_TRUE(inv::Service().MoveToInventoryFromSalesOrderTx(payment.txid()));
    EXPECT_EQ(held("FE"), 107);
    drainEvents();
}

// The cart's network fee is what its payment pays on top of "AmountToPay",
// whichever coins pay it.
TEST_F(ShopOrders, TheCartsNetworkFeeIsWhatItsPaymentPays) {
    const std::vector<std::string> line{"copolymer-line"};  // 3,000 and the shop's 800
    // coins fills the wallet before the cart is made, and beforePaying may change it between the
    // estimate and the payment. inputs is the number of coins the payment should spend.
    struct Case {
        const char* name;
        std::function<void()> coins;
        std::vector<std::string> codes;
        std::function<void()> beforePaying;
        std::size_t inputs;
    };
    const Case cases[] = {
        {"one coin with change", [&] { coinsOf({5'000'000}); }, {"copolymer-line", "FE_100"}, {}, 1},
        {"two coins with change", [&] { coinsOf({300'000, 300'000}); }, {"fishing-boat"}, {}, 2},
        {"a change too small to keep goes to the fee",
         [&] {
             // Measures the fee of a payment with change first, then leaves a coin just 100 above
             // price and fee. A change of 100 is not kept, so the payment gives up oneCoin + 100,
             // and the estimate has to say the same.
             coinsOf({5'000'000});
             const int64_t oneCoin = cartFee(line).value();
             coinsOf({3'800 + oneCoin + 100});
         },
         line, {}, 1},
        // Short of coins, the fee of one coin with change; that coin then pays it.
        {"short of coins",
         [&] { coinsOf({5'000'000}); },
         std::vector<std::string>(11, "fishing-boat"),
         [&] {
             // Eleven boats cost 5,500,800 with the shop's 800, more than the one coin of
             // 5,000,000. The coin is enlarged after the estimate so that the payment can be made
             // with that single input.
             ASSERT_TRUE(tdb::Open().value()->Uxto.Set("Value", 10'000'000).Where("ID", ">", 0).Update());
             // paidFee works from the remembered values, so they have to follow the change in the
             // table.
             for (auto& [outpoint, value] : coinValues_) value = 10'000'000;
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.coins();
        // Asked before beforePaying runs: the estimate must come from the wallet as it was when
        // the cart was filled.
        const auto fee = cartFee(c.codes);
        ASSERT_TRUE(fee);
        if (c.beforePaying) c.beforePaying();
        const auto sentBefore = chain_.sent().size();
        auto paid = svc_.ConfirmOrder();
        ASSERT_TRUE(paid) << paid.error().message();
        ASSERT_EQ(chain_.sent().size(), sentBefore + 1);
        const auto payment = chain_.sent().back();
        EXPECT_EQ(payment.inputs.size(), c.inputs);
        // The transaction's own inputs less its outputs are the measure, so the estimate is
        // compared with what is really paid and not with a second estimate.
        EXPECT_EQ(*fee, paidFee(payment));
        drainEvents();
    }
}

// An empty cart pays nothing; an unsynced wallet's coins are not all known,
// so its cart's fee is not either.
TEST_F(ShopOrders, TheCartsNetworkFeeIsNoneForAnEmptyCartAndUnknownWhileTheWalletSyncs) {
    auto order = svc_.OpenNewOrder(tdb::CurrentPlayer());
    ASSERT_TRUE(order);
    // For an empty cart the fee is a known 0, which is not the same as the missing value of an
    // unsynced wallet below.
    EXPECT_EQ(order->TxFee, 0);
    chain_.setSynced(false);
    order = svc_.AddOrderItem("FE_100", 1);
    ASSERT_TRUE(order);
    EXPECT_EQ(order->TxFee, std::nullopt);
    // The unknown fee is written out as null, so a reader of the JSON can tell it from a fee of 0.
    EXPECT_NE(order->ToJson()->find("\"TxFee\": null"), std::string::npos);
    chain_.setSynced(true);
    // The fee is worked out when the cart is asked to change, so after the sync it takes another
    // call, here one that removes nothing, to get a value.
    order = svc_.RemoveOrderItem("not-in-the-cart");
    ASSERT_TRUE(order->TxFee);
    EXPECT_GT(*order->TxFee, 0);
}

// Runs the same two-item cart through failures before, during and after the send. Each case then
// ends in one delivery, by paying again where the cart is still open and by delivering the stored
// order where it is not.
TEST_F(ShopOrders, PaymentOutcomes) {
    const std::string notSynced = tdb::maps::AsString("BroadcastTransaction_2");
    // stored says whether the payment and its order stay in the database, cartOpen whether the
    // player can still confirm the same cart. No case has both: a kept payment with an open cart
    // could be paid twice.
    struct Case {
        const char* name;
        bool synced;
        Script send;
        bool failBoat;
        bool stored, delivered, cartOpen;
    };
    const Case cases[] = {
        {"not synced", false, Script{}, false, false, false, true},
        {"definitely rejected", true, Script{1, {invalid()}, 0}, false, false, false, true},
        // Marked before its send, it may be out: kept, pending, and sent.
        {"no peer asked", true, Script{0, {}, 0}, false, true, false, false},
        {"no memory-pool report", true, Script{1, {}, 0}, false, true, false, false},
        {"the boat cannot be made", true, Script{1, {}, 1}, true, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wallet_.addUxto(2'000'000);
        cart({"fishing-boat", "FE_100"});
        chain_.setSynced(c.synced);
        chain_.scriptSends({c.send});
        // Fails when asked for a boat. It is installed for the last case only, where the payment
        // is accepted and the delivery then breaks.
        auto failing = std::make_shared<test::FakeBoatWorld>();
        failing->failNewBoat = true;
        if (c.failBoat) installBoatMaker(failing);
        const auto sentBefore = chain_.sent().size();
        const auto rowsBefore = orderRows();
        const auto txsBefore = tdb::Open().value()->Tx.Count().value();
        const auto boatsBefore = boats();
        const auto ironBefore = held("FE");
        test::LogCapture log;

        auto s = svc_.ConfirmOrder();
        // A kept payment is pending, never "failed".
        EXPECT_EQ(static_cast<bool>(s), c.stored && !c.failBoat);
        if (!c.synced) {
            EXPECT_EQ(s.error().message(), notSynced);
            // The missing sync is noticed before the send, while a refused payment has been sent
            // and therefore counts in the branch below.
            EXPECT_EQ(chain_.sent().size(), sentBefore);
        } else {
            EXPECT_EQ(chain_.sent().size(), sentBefore + 1);
        }
        const std::string hash = chain_.sent().empty() ? "" : chain_.sent().back().txid();
        if (c.synced && !c.stored) {
            // The wallet's text as it stands, for the export to wrap once.
            EXPECT_EQ(s.error().message().rfind("Failed to broadcast transaction " + hash + " due to: ", 0), 0u)
                << s.error().message();
            // Refused, it is undone as every own transaction: its order is
            // kept in the undo's record.
            auto record = wallet_.wallet().UndoneRecord(hash);
            ASSERT_TRUE(record);
            EXPECT_EQ(record->tx.Type, "BUY FROM SHOP");
            EXPECT_EQ(record->kept["shopOrder"]["Items"].size(), 2u) << record->kept.dump();
        }
        // A kept payment adds one order and two lines, whether or not a peer was reached. Nothing
        // remains for one that was refused or not sent.
        EXPECT_EQ(orderRows(), rowsBefore + (c.stored ? 3 : 0));
        EXPECT_EQ(tdb::Open().value()->Tx.Count().value(), txsBefore + (c.stored ? 1 : 0));
        EXPECT_EQ(held("FE"), ironBefore);
        EXPECT_EQ(boats(), boatsBefore);
        // Removing an unknown code succeeds exactly when an order is open, so this asks for the
        // cart without changing it.
        EXPECT_EQ(svc_.RemoveOrderItem("x").has_value(), c.cartOpen);
        if (c.stored) {
            // The order waits with its first status, so the later delivery still finds it undone;
            // a new confirm finds no cart and cannot pay a second time.
            EXPECT_EQ(storedOrder(txRow(hash)->ID)->Status, 1);
            EXPECT_EQ(svc_.ConfirmOrder().error().message(), kNoOpenOrder);
        }
        if (c.failBoat) {
            EXPECT_NE(log.text().find("Uhh, failed to create vehicle..what to do at this point"), std::string::npos);
            EXPECT_NE(log.text().find("failed to finish sales order, but it is recorded, it should be processed "
                                      "again once block is confirmed"),
                      std::string::npos);
            EXPECT_EQ(s.error().message(), "no room for a boat");
            // The real boat maker has to be back before the delivery below, which makes the boat
            // this case still owes.
            installBoatMaker(game::makeBoatWorld(game::makeLiveGameEnv(game::serviceGameHooks()), game::GameDb()));
        }
        // The next payment has to go through, so the sync and the default send script are restored
        // before the retry.
        chain_.setSynced(true);
        chain_.scriptSends({});

        if (c.cartOpen) {
            // The cart is still there: the retry pays once and delivers.
            ASSERT_TRUE(svc_.ConfirmOrder());
            // The chain also lists the refused send, so that case ends with 2; the unsynced one
            // sent nothing at first and ends with 1.
            EXPECT_EQ(chain_.sent().size(), sentBefore + (c.synced ? 2 : 1));
            EXPECT_EQ(orderRows(), rowsBefore + 3);
        } else {
            // As the extractor delivers it when it sees the payment: once, with its boat.
            ASSERT_TRUE(inv::Service().MoveToInventoryFromSalesOrderTx(hash));
            EXPECT_EQ(storedOrder(txRow(hash)->ID)->Status, 4);
            // The same delivery a second time succeeds without effect; the log says why, and the
            // stock and boat counts below show one delivery.
            ASSERT_TRUE(inv::Service().MoveToInventoryFromSalesOrderTx(hash));
            EXPECT_NE(log.text().find("Order already processed"), std::string::npos);
        }
        EXPECT_EQ(held("FE"), ironBefore + 100);
        EXPECT_EQ(boats(), boatsBefore + 1);
        drainEvents();
    }
}

// An unsynced wallet's coins are not all known: the payment says that it waits
// for the sync, not that the wallet is short, and the cart stays.
TEST_F(ShopOrders, AnUnsyncedWalletShortOfCoinsSaysItSyncsAndKeepsTheCart) {
    // Eleven boats: more than the wallet's coins known so far.
    cart(std::vector<std::string>(11, "fishing-boat"));
    // The sync is lost after the cart is filled, so both reasons hold: 5,500,800 is more than the
    // coin of 5,000,000, and the wallet is not synced. The answer has to name the second.
    chain_.setSynced(false);
    auto s = svc_.ConfirmOrder();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), tdb::maps::AsString("BroadcastTransaction_2"));
    EXPECT_TRUE(chain_.sent().empty());
    EXPECT_TRUE(svc_.RemoveOrderItem("x").has_value());
}

TEST_F(ShopOrders, ThePaymentTakesTheCartSoAConcurrentConfirmPaysNothing) {
    cart({"copolymer-line"});
    // Holds the payment inside its send, which keeps the first ConfirmOrder unfinished while the
    // test makes its other calls.
    chain_.holdSends();
    // Needs a thread of its own, as the held send blocks its caller until releaseSends().
    auto confirming = std::async(std::launch::async, [&] { return svc_.ConfirmOrder(); });
    // Waits until the payment has reached the send; before that, the second confirm could be the
    // one that takes the cart.
    ASSERT_TRUE(test::waitFor([&] { return chain_.heldSends() == 1; }));
    EXPECT_EQ(svc_.ConfirmOrder().error().message(), kNoOpenOrder);
    EXPECT_EQ(svc_.AddOrderItem("boat", 1).error().message(), kNoOpenOrder);
    // A cart opened meanwhile is the player's next one.
    ASSERT_TRUE(svc_.OpenNewOrder(tdb::CurrentPlayer()));
    ASSERT_TRUE(svc_.AddOrderItem("boat", 1));
    chain_.releaseSends();
    // The wait has a limit, so a confirm that is still stuck after the release shows up as a
    // failed assertion.
    ASSERT_EQ(confirming.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(confirming.get());
    EXPECT_EQ(chain_.sent().size(), 1u);
    // The first payment finishes after the new order was opened and must not clear it: the cart
    // taken at the start and the open one are separate.
    EXPECT_EQ(codesOf(*svc_.RemoveOrderItem("x")), std::vector<std::string>{"boat"});
}

TEST_F(ShopOrders, TheBoatIsBoughtWithOreOnce) {
    const std::string shortText = "Not enough of FE at home location to buy this item";
    const std::string once = "only one ship can be bought by ore";
    EXPECT_EQ(svc_.BuyItemWithOre("nope").error().message(), "unknown shop catalog item code:nope");
    // The item exists in the shop but has no ore purchase, which is a different refusal from an
    // unknown code.
    EXPECT_EQ(svc_.BuyItemWithOre("boat").error().message(), "only the fishing boat can be bought with ore");
    EXPECT_EQ(svc_.BuyItemWithOre("fishing-boat").error().message(), shortText);
    // One piece short of the 500 that the boat costs; the single piece added next makes the
    // purchase possible.
    give("FE", 499);
    EXPECT_EQ(svc_.BuyItemWithOre("fishing-boat").error().message(), shortText);
    give("FE", 1);

    // If the boat cannot be made, the purchase must leave nothing behind: the 500 FE stay, and the
    // promotion that marks the one purchase is not set, so the player can try again.
    auto failing = std::make_shared<test::FakeBoatWorld>();
    failing->failNewBoat = true;
    installBoatMaker(failing);
    EXPECT_EQ(svc_.BuyItemWithOre("fishing-boat").error().message(), "no room for a boat");
    EXPECT_EQ(held("FE"), 500);
    EXPECT_FALSE(promotion::Service().HasValidPromotion("BUY_SHIP_WITH_IRON"));
    installBoatMaker(game::makeBoatWorld(game::makeLiveGameEnv(game::serviceGameHooks()), game::GameDb()));

    const auto boatsBefore = boats();
    ASSERT_TRUE(svc_.BuyItemWithOre("fishing-boat"));
    EXPECT_EQ(boats(), boatsBefore + 1);
    EXPECT_EQ(held("FE"), 0);
    // The purchase announces the boat and nothing else; the 500 FE that were spent raise no event
    // of their own, as the empty channel below shows.
    auto event = inv::InventoryEventChannel().tryTake();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->AssetCode, "fishing-boat");
    EXPECT_EQ(event->Quantity, 1);
    EXPECT_FALSE(event->IsShipEvent);
    EXPECT_EQ(drainEvents(), 0);

    // The promotion has no end; a second purchase leaves the ore alone, even
    // before the cache has heard of the first.
    give("FE", 600);
    EXPECT_EQ(svc_.BuyItemWithOre("fishing-boat").error().message(), once);
    // 600 pieces would pay for another boat, so it is the earlier purchase and not a lack of ore
    // that refuses this one.
    EXPECT_EQ(held("FE"), 600);
    EXPECT_EQ(boats(), boatsBefore + 1);
    auto promo = tdb::Open().value()->Promotion.Where("Type", "=", "BUY_SHIP_WITH_IRON").First().value();
    EXPECT_EQ(promo.ValidToBlockHeight, promotion::kNoLimitHeight);
    EXPECT_TRUE(promotion::Service().HasValidPromotion("BUY_SHIP_WITH_IRON"));
}

TEST(ShopServiceAccess, TheFakeRecordsTheOrderCalls) {
    auto fake = std::make_shared<test::FakeShopService>();
    fake->confirmAnswer = fail("no open order, call openNewOrder first");
    // Replaces the service behind the global accessor, so code that calls Service() reaches the
    // fake, which answers as told and notes the calls.
    setService(fake);
    EXPECT_EQ(Service().ConfirmOrder().error().message(), kNoOpenOrder);
    (void)Service().AddOrderItem("FE_100", 1);
    EXPECT_EQ(fake->confirmCalls, 1);
    ASSERT_EQ(fake->addCalls.size(), 1u);
    EXPECT_EQ(fake->addCalls[0].Code, "FE_100");
    // Takes the fake out again; otherwise later tests in this program would still reach it through
    // Service().
    setService(nullptr);
}

}  // namespace shop_orders_test
}  // namespace
}  // namespace tlk::shop
