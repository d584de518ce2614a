// The shop and market exports called in process: a temporary encrypted store
// with the built-in catalogues, one player and the start-up flag set, and the
// shop and market services replaced by fakes that record each call. Every
// answer is compared as exact bytes.
#include "ach/achievement_events.h"
#include "app/envelope.h"
#include "app/market_records.h"
#include "chainmote/transaction_builder.h"
#include "market/market_service.h"
#include "market/token_accept.h"
#include "shop/shop_service.h"
#include "snacks/snacks.h"
#include "support/export_answer.h"
#include "support/fake_game_world.h"
#include "support/fake_market.h"
#include "support/fake_shop.h"
#include "support/log_capture.h"
#include "support/startup_flag.h"
#include "support/tdb_fixture.h"
#include "tdb/catalogue/builtin_catalogues.h"
#include "tdb/catalogue/catalogue_import.h"
#include "tdb/listeners.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
// Every parameter is a const char*, so swapped arguments compile without a warning. The order is
// location, then code, then quantity, then price wherever they occur together.
char* M21();
char* M22(const char* code);
char* M23();
char* M24(const char* code, const char* quantity);
char* M25(const char* code);
char* M26();
char* M30(const char* location, const char* code);
char* M43(const char* location);
char* M44(const char* location, const char* code);
char* M45();
char* M46();
char* M47();
char* M48(const char* location, const char* code, const char* quantity, const char* price);
char* M49(const char* listingId);
char* M52(const char* listingId);
char* M54();
}

namespace tlk::app {
namespace {
namespace shop_market_exports_test {

using test::take;

// Both helpers go through the application's envelope functions, so the tests pin ids and contents
// while the envelope's own layout is taken as given.
std::string failed(int64_t id, const std::string& text) { return failure(id, text).toJsonString(); }
// Without an argument this is the success that carries no content, which the confirmations answer
// with.
std::string succeeded(const std::string& content = {}) { return success(content).toJsonString(); }

// Number arguments that are no base-10 integer within 64 bits.
const char* const kNotNumbers[] = {"", " 5", "5 ", "0x10", "10.5", "1e3", "12abc", "9223372036854775808", "x"};

// Codes a hostile caller might send: they must reach the services as data.
const char* const kHostileCodes[] = {"x'; DROP TABLE INVENTORY;--", "\"quoted\"", "1' OR '1'='1"};

// Reading empties the channel, so a second call returns only what was fired since the first. The
// tests rely on this to show that an achievement comes once, and SetUp and TearDown use it purely
// to clean up.
std::vector<std::string> granted() {
    std::vector<std::string> codes;
    while (auto e = ach::AchievementEventChannel().tryTake()) codes.push_back(e->AchievementCode);
    return codes;
}

// The flat layout: every line after the first begins with exactly four
// blanks, empty lists and objects stay whole, a key's colon is followed by
// one blank, and the text reads as ordinary JSON.
void expectFlat(const std::string& text) {
    // Adds the whole text to each failure message, since a single wrong line says little about
    // where it stood.
    SCOPED_TRACE(text);
    // accept() checks the syntax without throwing, so the layout checks below still run on a text
    // that does not parse.
    EXPECT_TRUE(nlohmann::json::accept(text));
    std::istringstream in(text);
    std::string line;
    // The first line is only the opening bracket and has no indent, so it is skipped.
    std::getline(in, line);
    while (std::getline(in, line)) {
        // Guards the access to line[4] below: a blank line or one of four blanks ends the check
        // here.
        ASSERT_GE(line.size(), 5u);
        EXPECT_EQ(line.substr(0, 4), "    ");
        // A fifth blank would mean that nesting adds indent; this layout stays at four however
        // deep the value lies.
        EXPECT_NE(line[4], ' ');
        // The position found is that of the key's closing quote, so + 1 is the colon, + 2 the
        // single blank and + 3 the value. In a line holding "volume": 2.5 the quote sits at 11,
        // the blank at 13 and the 2 at 14.
        const auto colon = line.find("\":");
        if (colon != std::string::npos) {
            EXPECT_EQ(line[colon + 2], ' ');
            EXPECT_NE(line[colon + 3], ' ');
        }
        EXPECT_NE(line, "    [");  // an array is opened after its key
    }
    // An empty list or object split over two lines would pass the checks per line, so it is
    // searched for in the whole text.
    EXPECT_EQ(text.find("[\n    ]"), std::string::npos);
    EXPECT_EQ(text.find("{\n    }"), std::string::npos);
}

// Fills just the fee, the total and the hash, the three values the result records take from a
// transaction.
std::shared_ptr<chainmote::WalletTransactionBuilder> builder(int64_t fee, int64_t total, const std::string& hash) {
    auto b = std::make_shared<chainmote::WalletTransactionBuilder>();
    b->NetworkFee = fee;
    b->TotalAmountRequired = total;
    b->TxHashString = hash;
    return b;
}

// A complete listing with two transactions. The quotes in TokenName are there to check that the
// JSON escapes them.
std::shared_ptr<market::TokenSellTx> listing() {
    auto l = std::make_shared<market::TokenSellTx>();
    l->AssetCode = "rudd";
    l->TokenID = std::string(64, 'a');
    l->TokenTicker = "RUDD";
    l->TokenName = "Rudd \"fish\"";
    l->TokenQuantity = 5;
    l->AskingPrice = 3000;
    l->SellingAddrStr = "bitcoincash:qseller";
    // The two builders get different numbers so that a record reading only one of them, or one of
    // them twice, is noticed.
    l->SellTx.Base.TxBuilder = builder(300, 4100, "11");
    l->SearchTx.Base.TxBuilder = builder(250, 800, "22");
    return l;
}

// Fee and cost are sums over both transactions: 300 + 250 = 550 and 4100 + 800 = 4900.
const std::string kListingJson =
    R"({"assetCode":"rudd","tokenId":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
    R"("tokenTicker":"RUDD","tokenName":"Rudd \"fish\"","quantity":5,"askingPrice":3000,)"
    R"("sellingAddress":"bitcoincash:qseller","networkFee":550,"totalCostOfListing":4900})";

// TotalToPay (3546) and the builder's total (4166) differ on purpose, so the expected text shows
// which one is reported.
std::shared_ptr<market::TokenSaleAcceptTx> taking() {
    auto t = std::make_shared<market::TokenSaleAcceptTx>();
    t->AssetCode = "rudd";
    t->TokenId = std::string(64, 'c');
    t->TokenTicker = "RUDD";
    t->TokenName = "Rudd";
    t->TokenQuantity = 5;
    t->AskingPrice = 3000;
    t->TotalToPay = 3546;
    t->SellingAddrStr = "bitcoincash:qseller";
    t->Base.TxBuilder = builder(620, 4166, "33");
    return t;
}

// The cost is the builder's 4166 and not TotalToPay. Here networkFee comes before sellingAddress,
// the reverse of the listing's order, and the byte comparison depends on that.
const std::string kTakingJson =
    R"({"assetCode":"rudd","tokenId":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",)"
    R"("tokenTicker":"RUDD","tokenName":"Rudd","quantity":5,"askingPrice":3000,"networkFee":620,)"
    R"("sellingAddress":"bitcoincash:qseller","totalCostOfListing":4166})";

// The cancel record is wrapped in a RecordOrder with its kind, whereas listing() and taking() are
// themselves usable as MarketOrder.
std::shared_ptr<market::MarketOrder> withdrawal() {
    auto record = std::make_shared<market::TokenSellCancelTransaction>();
    record->Base.TxBuilder = builder(420, 966, std::string(64, 'd'));
    return std::make_shared<market::RecordOrder>(market::OrderKind::SellCancel, record);
}

const std::string kWithdrawalJson =
    R"({"txHash":"dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd",)"
    R"("networkFee":420,"totalCostOfListing":966})";

// Store and player are real and only the two services are replaced, so exports that go past the
// fakes, such as M30, work on true inventory data.
class ShopMarketExports : public ::testing::Test {
protected:
    // The fakes go in last, once the catalogues are loaded and their notices handled. A failed
    // ASSERT leaves before that and the test body does not run.
    void SetUp() override {
        test::resetCaches();
        auto db = tdb::Open().value();
        tdb::models::DbPlayer p;
        p.Username = "captain";
        ASSERT_TRUE(db->Player.Insert(p));
        tdb::SetCurrentPlayer(p);
        playerId_ = p.ID;
        using namespace tdb::catalogue;
        ASSERT_TRUE(LoadInvLocationsFromJson(kInvJson));
        ASSERT_TRUE(LoadAssetTypesFromJson(kConstructsJson));
        ASSERT_TRUE(LoadAchievementTypesFromJson(kAchJson));
        settle();
        // Drops any achievement events from the set-up, so the first granted() in a test sees only
        // what that test caused.
        granted();
        shop::setService(shop_);
        market::setService(market_);
    }
    void TearDown() override {
        // The global service pointers are cleared first, so nothing that runs during the remaining
        // clean-up reaches this test's fakes.
        shop::setService(nullptr);
        market::setService(nullptr);
        settle();
        granted();
        snacks::Service().clear();
        test::resetCaches();
    }
    // Waits for pending table-change notices. A timeout marks the test failed without stopping it,
    // so the rest of the clean-up still happens.
    static void settle() {
        if (!test::waitFor([] { return tdb::detail::idle(); })) ADD_FAILURE() << "table-change notices pending";
    }

    test::TdbFixture fx_;
    test::ScopedStartupCompleted started_;
    // Held by the fixture as well as handed to setService, so a test can set answers beforehand
    // and read the recorded calls afterwards.
    std::shared_ptr<test::FakeShopService> shop_ = std::make_shared<test::FakeShopService>();
    std::shared_ptr<test::FakeMarketService> market_ = std::make_shared<test::FakeMarketService>();
    int32_t playerId_ = 0;
};

TEST_F(ShopMarketExports, ShopViewIsCompactWithEmptyListsNull) {
    shop::ShopItem item;
    item.ShopID = 4;
    item.PriceTicker = "SAT";
    item.Price = 1500;
    item.AssetTypeID = 12;
    item.Code = "FE_100";
    item.Label = "Iron";
    item.Image = "img/fe.png";
    item.Description = "100 iron";
    item.MaxQuantity = -1;
    item.MarketQuantity = -1;
    item.EffectiveDate = 1700000000;
    item.ItemType = 2;
    item.FilterType = "RESOURCE";
    item.CanBuy = true;
    // Only one of the two lists is filled, so a single answer shows both forms: an array with an
    // entry, and null for the list left empty.
    shop_->shopView.MonetaryItems = {item};
    EXPECT_EQ(take(M21()),
              R"({"MonetaryItems":[{"ShopID":4,"PriceTicker":"SAT","Price":1500,"AssetTypeID":12,"Code":"FE_100",)"
              R"("Label":"Iron","Image":"img/fe.png","Description":"100 iron","MaxQuantity":-1,"MarketQuantity":-1,)"
              R"("EffectiveDate":1700000000,"ItemType":2,"FilterType":"RESOURCE","CanBuy":true}],"OreItems":null})");
    // Assigning a fresh view empties both lists, which must then both be written as null.
    shop_->shopView = {};
    EXPECT_EQ(take(M21()), R"({"MonetaryItems":null,"OreItems":null})");
}

TEST_F(ShopMarketExports, BuyWithOreAnswersOkOrTheServiceText) {
    EXPECT_EQ(take(M22("fishing-boat")), "OK");
    // The refusal comes back as bare text, with no envelope and no id, unlike the order exports
    // below.
    shop_->oreAnswer = fail("only one ship can be bought by ore");
    EXPECT_EQ(take(M22("fishing-boat")), "only one ship can be bought by ore");
    for (const char* code : kHostileCodes) (void)take(M22(code));
    // The fake records a call before or after refusing it alike: two for the boat, one accepted
    // and one refused, then the three odd codes unchanged.
    EXPECT_EQ(shop_->oreCalls, (std::vector<std::string>{"fishing-boat", "fishing-boat", kHostileCodes[0],
                                                         kHostileCodes[1], kHostileCodes[2]}));
    // A null code still reaches the service, as an empty text; the service is left to refuse it.
    EXPECT_EQ(take(M22(nullptr)), "only one ship can be bought by ore");
    EXPECT_EQ(shop_->oreCalls.back(), "");
}

TEST_F(ShopMarketExports, OrderDocumentIndentedInKeyOrder) {
    tdb::models::DbSalesOrder order;
    order.ID = 3;
    order.OrderDate = 1700000000;
    order.PlayerID = playerId_;
    order.Total = 1500;
    order.Status = 1;
    order.StatusName = "NEW";
    order.StatusDate = 1700000001;
    order.NetworkFee = 800;
    order.AmountToPay = 2300;
    order.TxFee = 226;
    // The first five values are the item's id, order id, catalogue id, quantity and price, as the
    // document below shows. All differ so that swapped fields are noticed.
    order.Items = std::vector<tdb::models::DbSalesOrderItem>{{5, 3, 9, 100, 1500, "FE_100"}};
    shop_->order = order;
    // This document is indented by four blanks per level, unlike the compact shop view and the
    // flat market views. TxID and commission were not set above and must still appear, as 0.
    const std::string document = "{\n"
                                 "    \"id\": 3,\n"
                                 "    \"orderDate\": 1700000000,\n"
                                 "    \"TxID\": 0,\n"
                                 "    \"playerId\": " + std::to_string(playerId_) + ",\n"
                                 "    \"Total\": 1500,\n"
                                 "    \"commission\": 0,\n"
                                 "    \"status\": 1,\n"
                                 "    \"StatusName\": \"NEW\",\n"
                                 "    \"statusDate\": 1700000001,\n"
                                 "    \"NetworkFee\": 800,\n"
                                 "    \"AmountToPay\": 2300,\n"
                                 "    \"TxFee\": 226,\n"
                                 "    \"Items\": [\n"
                                 "        {\n"
                                 "            \"id\": 5,\n"
                                 "            \"salesOrderId\": 3,\n"
                                 "            \"shopCatalogId\": 9,\n"
                                 "            \"quantity\": 100,\n"
                                 "            \"price\": 1500,\n"
                                 "            \"code\": \"FE_100\"\n"
                                 "        }\n"
                                 "    ]\n"
                                 "}";
    // The indented document travels as a text inside the envelope, so its line breaks and quotes
    // are subject to the envelope's escaping.
    EXPECT_EQ(take(M23()), succeeded(document));
    // The export has no player argument; the ID must come from the current player set in SetUp.
    EXPECT_EQ(shop_->openCalls, std::vector<int32_t>{playerId_});
    EXPECT_EQ(take(M24("FE_100", "1")), succeeded(document));
    EXPECT_EQ(take(M25("FE_100")), succeeded(document));
    EXPECT_EQ(shop_->removeCalls, std::vector<std::string>{"FE_100"});
}

TEST_F(ShopMarketExports, OrderFailuresCarryTheirIds) {
    test::LogCapture log;
    shop_->order = fail("the current player is nil");
    // The opening export puts a sentence around the service's text and ends it with a full stop.
    // M24 and M25 below pass the text on bare, under ids 16 and 18.
    EXPECT_EQ(take(M23()), failed(14, "Failed during new order creation due to: the current player is nil."));
    EXPECT_NE(log.text().find("Failed during new order creation due to: the current player is nil."),
              std::string::npos);

    shop_->order = fail("no open order, call openNewOrder first");
    EXPECT_EQ(take(M24("FE_100", "1")), failed(16, "no open order, call openNewOrder first"));
    EXPECT_EQ(take(M25("FE_100")), failed(18, "no open order, call openNewOrder first"));
    shop_->order = fail("no such shop item:nope");
    EXPECT_EQ(take(M24("nope", "1")), failed(16, "no such shop item:nope"));
}

TEST_F(ShopMarketExports, AddItemParsesTheQuantityFirst) {
    // A valid order is waiting as the answer, so a failure below can come only from parsing.
    shop_->order = tdb::models::DbSalesOrder{};
    for (const char* q : kNotNumbers)
        EXPECT_EQ(take(M24("FE_100", q)), failed(99, std::string("Failed to parse string as int ") + q + "."));
    // A null quantity is reported like an empty one, with nothing between the fixed text and its
    // full stop.
    EXPECT_EQ(take(M24("FE_100", nullptr)), failed(99, "Failed to parse string as int ."));
    // Parsing comes before the service call, so a bad number leaves no trace of an attempted order
    // line.
    EXPECT_TRUE(shop_->addCalls.empty());

    (void)take(M24("FE_100", "+5"));
    (void)take(M24("FE_100", "1"));
    // A negative quantity is a valid number and is passed on; judging the sign is the service's
    // task.
    for (const char* code : kHostileCodes) (void)take(M24(code, "-2"));
    // Two plain calls and three with odd codes make 5. The check is fatal because the lines below
    // index up to 4.
    ASSERT_EQ(shop_->addCalls.size(), 5u);
    EXPECT_EQ(shop_->addCalls[0].Quantity, 5);
    EXPECT_EQ(shop_->addCalls[1].Quantity, 1);
    // The odd codes start at index 2, after the two FE_100 calls.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(shop_->addCalls[2 + k].Code, kHostileCodes[k]);
        EXPECT_EQ(shop_->addCalls[2 + k].Quantity, -2);
    }
}

// A paid order fires the shop achievement; a refused or repeated
// confirmation fires nothing.
TEST_F(ShopMarketExports, ConfirmedOrderFiresTheShopAchievementOnce) {
    shop_->confirmAnswer = fail("order has no items, nothing to confirm");
    EXPECT_EQ(take(M26()), failed(19, "Failed during order confirmation due to: order has no items, nothing to confirm."));
    EXPECT_TRUE(granted().empty());

    // An empty result stands for success, so the same fake goes from refusing to accepting.
    shop_->confirmAnswer = {};
    EXPECT_EQ(take(M26()), succeeded());
    // granted() reads the channel without waiting, so the achievement must already be fired when
    // M26 returns.
    EXPECT_EQ(granted(), std::vector<std::string>{"bought-something-in-the-shop"});

    shop_->confirmAnswer = fail("no open order, call openNewOrder first");
    EXPECT_EQ(take(M26()), failed(19, "Failed during order confirmation due to: no open order, call openNewOrder first."));
    EXPECT_TRUE(granted().empty());
    // Refused confirmations count as well; the service was asked all three times and the export
    // decided on its answer.
    EXPECT_EQ(shop_->confirmCalls, 3);
}

TEST_F(ShopMarketExports, ResultRecordsCompactInKeyOrder) {
    EXPECT_EQ(FromTokenSellToJson(*listing()), kListingJson);

    // A buy offer: its offered price and its buyer under the listing's keys.
    TokenSellTxJson offer{{"rudd", std::string(64, 'b'), "RUDD", "Rudd", 7, 2500}, "bitcoincash:qbuyer", 410, 2910};
    // ordered_json keeps keys in the order they were inserted, whereas plain json would sort them
    // and the byte comparison would fail.
    EXPECT_EQ(nlohmann::ordered_json(toJson(offer)).dump(),
              R"({"assetCode":"rudd","tokenId":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",)"
              R"("tokenTicker":"RUDD","tokenName":"Rudd","quantity":7,"askingPrice":2500,)"
              R"("sellingAddress":"bitcoincash:qbuyer","networkFee":410,"totalCostOfListing":2910})");

    EXPECT_EQ(FromTokenSellAcceptToJson(*taking()), kTakingJson);
    // The fee stands before the address in this struct, as it does in the text it produces, so the
    // initialisers cannot be copied from the offer above.
    TokenSellAcceptJson fill{{"rudd", "cc", "RUDD", "Rudd", 5, 3000}, 620, "bitcoincash:qseller", 4166};
    EXPECT_EQ(nlohmann::ordered_json(toJson(fill)).dump(),
              R"({"assetCode":"rudd","tokenId":"cc","tokenTicker":"RUDD","tokenName":"Rudd","quantity":5,)"
              R"("askingPrice":3000,"networkFee":620,"sellingAddress":"bitcoincash:qseller","totalCostOfListing":4166})");

    // Sale and purchase withdrawals have separate types and functions but give the same three
    // keys, so a caller can read both alike.
    market::TokenSellCancelTransaction sellCancel;
    sellCancel.Base.TxBuilder = builder(420, 966, std::string(64, 'd'));
    EXPECT_EQ(FromTokenSellCancelToJson(sellCancel),
              R"({"txHash":"dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd",)"
              R"("networkFee":420,"totalCostOfListing":966})");
    market::TokenBuyCancelTransaction buyCancel;
    buyCancel.Base.TxBuilder = builder(300, 846, "ee");
    EXPECT_EQ(FromTokenBuyCancelToJson(buyCancel), R"({"txHash":"ee","networkFee":300,"totalCostOfListing":846})");
    // A transaction without a builder counts nothing.
    EXPECT_EQ(FromTokenBuyCancelToJson(market::TokenBuyCancelTransaction{}),
              R"({"txHash":"","networkFee":0,"totalCostOfListing":0})");
}

TEST_F(ShopMarketExports, ListingPassesItsArgumentsAndAnswersTheRecord) {
    // Converted to the base pointer explicitly, as the service's answer holds a MarketOrder and
    // not a concrete listing.
    market_->sellResult = std::shared_ptr<market::MarketOrder>(listing());
    EXPECT_EQ(take(M48("SAT-LAKE", "rudd", "+5", "3000")), succeeded(kListingJson));
    // The same text is used as location and as code, so each of the two arguments is shown to
    // arrive unchanged.
    for (const char* code : kHostileCodes) (void)take(M48(code, code, "-5", "-3000"));
    // One ordinary listing and three with odd codes, and fatal because of the indexing that
    // follows.
    ASSERT_EQ(market_->sellCalls.size(), 4u);
    EXPECT_EQ(market_->sellCalls[0].location, "SAT-LAKE");
    EXPECT_EQ(market_->sellCalls[0].assetCode, "rudd");
    EXPECT_EQ(market_->sellCalls[0].quantity, 5);
    EXPECT_EQ(market_->sellCalls[0].askingPrice, 3000);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(market_->sellCalls[1 + k].location, kHostileCodes[k]);
        EXPECT_EQ(market_->sellCalls[1 + k].assetCode, kHostileCodes[k]);
        EXPECT_EQ(market_->sellCalls[1 + k].quantity, -5);  // the service judges the sign
        EXPECT_EQ(market_->sellCalls[1 + k].askingPrice, -3000);
    }

    test::LogCapture log;
    market_->sellResult = fail(": there is no asset type with code:nope");
    // The service's text begins with a colon of its own and the export adds "due to: " before it
    // and a full stop after it. The doubled colon is therefore part of the expected bytes.
    EXPECT_EQ(take(M48("SAT-LAKE", "nope", "1", "3000")),
              failed(22, "Failed to create listing due to: : there is no asset type with code:nope."));
    EXPECT_NE(log.text().find(": there is no asset type with code:nope"), std::string::npos);
}

TEST_F(ShopMarketExports, ListingRefusesNumbersBeforeTheService) {
    for (const char* bad : kNotNumbers) {
        const std::string want = failed(99, std::string("Failed to parse string as int ") + bad + ".");
        // First the quantity is bad, then the price. Both give the same text, because it quotes
        // the value and not the name of the argument.
        EXPECT_EQ(take(M48("SAT-LAKE", "rudd", bad, "3000")), want);
        EXPECT_EQ(take(M48("SAT-LAKE", "rudd", "5", bad)), want);
        // The quantity is parsed first.
        EXPECT_EQ(take(M48("SAT-LAKE", "rudd", bad, "price")), want);
    }
    EXPECT_TRUE(market_->sellCalls.empty());
    // Not even a new order may be started for a request whose numbers do not parse, beyond the
    // listing call itself being left out.
    EXPECT_EQ(market_->newOrders, 0);
}

// What is confirmed is read before Confirm empties its slot: a listing and a
// taking each fire their achievement once, other orders and refusals nothing.
TEST_F(ShopMarketExports, ConfirmFiresFromTheOrderItConfirmed) {
    // Nothing has been prepared yet, so this covers a confirmation out of turn.
    market_->confirmResult = fail("nothing to confirm!");
    EXPECT_EQ(take(M54()), failed(24, "Failed to confirm listing or bidding due to: nothing to confirm!."));
    EXPECT_TRUE(granted().empty());

    // M48 has to run before M54: it puts the listing into the slot from which the confirmation
    // learns what to reward.
    market_->sellResult = std::shared_ptr<market::MarketOrder>(listing());
    (void)take(M48("SAT-LAKE", "rudd", "5", "3000"));
    market_->confirmResult = {};
    EXPECT_EQ(take(M54()), succeeded());
    EXPECT_EQ(granted(), std::vector<std::string>{"listed-an-item-on-the-market-for-sale"});
    // The fake is told to refuse again, as a service would with its slot emptied; a repeated
    // confirmation must not bring the reward a second time.
    market_->confirmResult = fail("nothing to confirm!");
    EXPECT_EQ(take(M54()), failed(24, "Failed to confirm listing or bidding due to: nothing to confirm!."));
    EXPECT_TRUE(granted().empty());

    // A taking of a listing counts as a bid. The built-in catalogue has no
    // such achievement type; a store that has one grants it.
    ASSERT_TRUE(tdb::catalogue::LoadAchievementTypesFromJson(
        R"([{"code":"made-a-bid-on-market-listing","label":"Bidder","xpValue":100}])"));
    // The import just wrote a table, so its notices must be handled before the new achievement
    // type is relied on.
    settle();
    market_->acceptResult = std::shared_ptr<market::MarketOrder>(taking());
    (void)take(M52("7"));
    market_->confirmResult = {};
    EXPECT_EQ(take(M54()), succeeded());
    // Exactly one code is expected, so the earlier listing must not be rewarded again together
    // with the bid.
    EXPECT_EQ(granted(), std::vector<std::string>{"made-a-bid-on-market-listing"});
    market_->confirmResult = fail("nothing to confirm!");
    EXPECT_EQ(take(M54()), failed(24, "Failed to confirm listing or bidding due to: nothing to confirm!."));
    EXPECT_TRUE(granted().empty());

    // A withdrawal (as a buy offer or a fill) fills neither slot.
    market_->cancelResult = withdrawal();
    (void)take(M49("7"));
    // The confirmation succeeds and still fires nothing, so it is the kind of order and not the
    // success alone that decides.
    market_->confirmResult = {};
    EXPECT_EQ(take(M54()), succeeded());
    EXPECT_TRUE(granted().empty());
    // Six confirmations were sent, three accepted and three refused, and each one reached the
    // service.
    EXPECT_EQ(market_->confirms, 6);
}

// A listing's id: the absolute value of a base-10 integer that fits 32 bits.
// Anything else answers 99 with the text as received and reaches no service;
// in particular no value wraps onto another row.
TEST_F(ShopMarketExports, WithdrawalAndTakingParseTheRowId) {
    // Both services would answer with success, so any failure below comes from parsing the id.
    market_->cancelResult = withdrawal();
    market_->acceptResult = std::shared_ptr<market::MarketOrder>(taking());
    std::vector<std::string> refused(std::begin(kNotNumbers), std::end(kNotNumbers));
    // 4294967303 is 2^32 + 7 and would become 7 if cut to 32 bits. 2147483648 is one above the
    // 32-bit maximum. -2147483648 fits 32 bits itself, but its absolute value does not, and the
    // smallest 64-bit number has no positive counterpart even in 64 bits.
    refused.insert(refused.end(), {"4294967303", "3000000000", "2147483648", "-2147483648", "-9223372036854775808"});
    for (const auto& bad : refused) {
        const std::string want = failed(99, "Failed to parse string as int " + bad + ".");
        EXPECT_EQ(take(M49(bad.c_str())), want);
        EXPECT_EQ(take(M52(bad.c_str())), want);
    }
    EXPECT_EQ(take(M49(nullptr)), failed(99, "Failed to parse string as int ."));
    EXPECT_EQ(take(M52(nullptr)), failed(99, "Failed to parse string as int ."));
    // The refused ids must not show up as calls at all, not even as 0, or a wrong row could be
    // touched.
    EXPECT_TRUE(market_->cancelCalls.empty());
    EXPECT_TRUE(market_->acceptCalls.empty());

    // The sign is dropped, so three spellings lead to row 7 and two to the largest row. Both
    // exports must read them alike.
    for (const char* good : {"7", "-7", "+7", "2147483647", "-2147483647"}) {
        EXPECT_EQ(take(M49(good)), succeeded(kWithdrawalJson)) << good;
        EXPECT_EQ(take(M52(good)), succeeded(kTakingJson)) << good;
    }
    // One entry for each accepted spelling in its order; the refused values before them add
    // nothing.
    const std::vector<int32_t> ids = {7, 7, 7, 2147483647, 2147483647};
    EXPECT_EQ(market_->cancelCalls, ids);
    EXPECT_EQ(market_->acceptCalls, ids);
}

TEST_F(ShopMarketExports, WithdrawalAndTakingFailuresCarryTheirIds) {
    test::LogCapture log;
    market_->cancelResult = fail(": the listing is not yours");
    // Withdrawals share id 22 with failed listings and differ by their text, while a failed taking
    // has id 23.
    EXPECT_EQ(take(M49("7")), failed(22, "Failed to cancel sales tx due to: : the listing is not yours."));
    market_->acceptResult = fail(": no such listing:12");
    EXPECT_EQ(take(M52("12")), failed(23, "Failed to create bidding due to: : no such listing:12."));
    EXPECT_NE(log.text().find(": the listing is not yours"), std::string::npos);
    EXPECT_NE(log.text().find(": no such listing:12"), std::string::npos);
    // A refused preparation leaves nothing for M54 to reward.
    EXPECT_FALSE(market_->IsListing() || market_->IsBid());
}

TEST_F(ShopMarketExports, MarketViewsFlatOrTheirEmptyAnswers) {
    // Before the fake is given any view, the overview and the item list answer null, while the
    // three views without arguments answer an empty text, which is not JSON.
    EXPECT_EQ(take(M43("")), "null");
    EXPECT_EQ(take(M44("", "nope")), "null");
    EXPECT_EQ(take(M45()), "");
    EXPECT_EQ(take(M46()), "");
    EXPECT_EQ(take(M47()), "");

    market::TheMarketTxView line;
    line.AssetCode = "rudd";
    line.AssetImgUrl = "img/rudd.png";
    line.AssetLabel = "Rudd";
    line.AssetDescription = "A fish";
    line.Tier = 1;
    // A whole real must be written as 12 without decimals; the lottery view further down covers
    // 2.5.
    line.Volume = 12.0;
    line.TokenSellCount = 2;
    line.IsNew = true;
    market_->marketView = market::TheMarketView{"SAT-LAKE", "Lake", {line}};
    const std::string overview = take(M43(""));
    // Opening and closing brackets below the first line are indented by four blanks too, including
    // the last brace. The usual nested indent would fail here.
    EXPECT_EQ(overview, "{\n"
                        "    \"locationCode\": \"SAT-LAKE\",\n"
                        "    \"locationLabel\": \"Lake\",\n"
                        "    \"items\": [\n"
                        "    {\n"
                        "    \"assetCode\": \"rudd\",\n"
                        "    \"assetImgUrl\": \"img/rudd.png\",\n"
                        "    \"assetLabel\": \"Rudd\",\n"
                        "    \"assetDescription\": \"A fish\",\n"
                        "    \"assetTier\": 1,\n"
                        "    \"volume\": 12,\n"
                        "    \"faucetCount\": 0,\n"
                        "    \"tokenSellCount\": 2,\n"
                        "    \"tokenBuyCount\": 0,\n"
                        "    \"lotteryCount\": 0,\n"
                        "    \"isNew\": true\n"
                        "    }\n"
                        "    ]\n"
                        "    }");
    expectFlat(overview);
    // With no items the list must be written as [] on its key's line.
    market_->marketView = market::TheMarketView{"", "", {}};
    const std::string emptyOverview = take(M43("nowhere"));
    EXPECT_EQ(emptyOverview, "{\n    \"locationCode\": \"\",\n    \"locationLabel\": \"\",\n    \"items\": []\n    }");
    expectFlat(emptyOverview);

    market::TheMarketTxItem item{7, "LISTING", "ab", 1700000000, true, 3000, 5, 0, false};
    // The same item twice is enough to bring in the separator between two elements of an array.
    market_->itemsView = std::vector<market::TheMarketTxItem>{item, item};
    const std::string items = take(M44("SAT-LAKE", "rudd"));
    expectFlat(items);
    // The layout was checked above; this compares the content. Reading into ordered_json keeps the
    // order of the keys part of the comparison.
    EXPECT_EQ(nlohmann::ordered_json::parse(items), market::toJson(*market_->itemsView));

    market::ShopMarketTxView lottery;
    lottery.AssetCode = "golden-fish";
    lottery.Volume = 2.5;
    // The gold view is copied before the item is added and so keeps an empty list, while the
    // silver and stock views carry one item.
    market_->goldView = lottery;
    lottery.Items = {item};
    market_->silverView = lottery;
    market_->stockView = lottery;
    for (const auto& view : {take(M45()), take(M46()), take(M47())}) expectFlat(view);
    // The line break and four blanks are part of the text searched for, so this also pins which
    // key follows the volume.
    EXPECT_NE(take(M45()).find("\"volume\": 2.5,\n    \"faucetCount\""), std::string::npos);
    EXPECT_NE(take(M45()).find("\"items\": []"), std::string::npos);

    // Locations and codes reach the service as they came, the empty one too.
    for (const char* code : kHostileCodes) {
        (void)take(M43(code));
        (void)take(M44(code, code));
    }
    // Two calls with an empty location, one with "nowhere", then the three odd codes. The empty
    // text is handed over as it is, not replaced by the default location's code.
    EXPECT_EQ(market_->viewCalls, (std::vector<std::string>{"", "", "nowhere", kHostileCodes[0], kHostileCodes[1],
                                                            kHostileCodes[2]}));
    // One call at the start, one for the rudd, and three from the loop, which makes index 4 the
    // last odd code.
    ASSERT_EQ(market_->itemsCalls.size(), 5u);
    EXPECT_EQ(market_->itemsCalls[0], std::make_pair(std::string(), std::string("nope")));
    EXPECT_EQ(market_->itemsCalls[4], std::make_pair(std::string(kHostileCodes[2]), std::string(kHostileCodes[2])));
}

TEST_F(ShopMarketExports, ItemOptionsOfTheRealInventory) {
    // Asked from the map and not written out, so the test does not depend on which location the
    // catalogue makes the default.
    const std::string home = tdb::maps::InvLocationMap().GetDefaultLocation().Code;
    // An empty code would make the comparison with M30("") below prove nothing.
    ASSERT_FALSE(home.empty());
    const std::string options = take(M30(home.c_str(), "firster"));
    // Fatal, because "null" is what unknown input gets, and the equalities below would then hold
    // for the wrong reason.
    ASSERT_NE(options, "null");
    expectFlat(options);
    EXPECT_EQ(take(M30("", "firster")), options);  // an empty location is the default one
    EXPECT_EQ(take(M30(nullptr, "firster")), options);
    // An unknown location is not replaced by the default one; only an empty or null argument is.
    EXPECT_EQ(take(M30("nowhere", "firster")), "null");
    EXPECT_EQ(take(M30(home.c_str(), "nope")), "null");
    EXPECT_EQ(take(M30(home.c_str(), kHostileCodes[0])), "null");
}

// Tests the parser alone, without store or services, so a failure here explains one in the
// withdrawal and taking exports.
TEST(RowIds, AbsoluteValueWithinThirtyTwoBits) {
    // Zero is accepted by the parser; whether such a row exists is not its concern.
    const std::pair<const char*, int32_t> good[] = {
        {"7", 7}, {"-7", 7}, {"+7", 7}, {"0", 0}, {"2147483647", 2147483647}, {"-2147483647", 2147483647}};
    for (const auto& [text, id] : good) {
        auto parsed = parseRowId(text);
        // Checked before the value is read, since a failed parse has none.
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, id) << text;
    }
    // "4294967303" would otherwise wrap onto row 7.
    for (const char* text : {"4294967303", "3000000000", "2147483648", "-2147483648", "-9223372036854775808",
                             "9223372036854775808", "", " 7", "7 ", "0x10", "7.0", "1e3", "12abc"})
        EXPECT_FALSE(parseRowId(text)) << text;
}

// Before start-up (answers: the start-up gate's table) no export reaches a
// service.
TEST(ShopMarketBeforeStartUp, NoExportReachesAService) {
    // This test has no fixture, so it brings about the state before start-up itself: the store is
    // reset and the flag is taken back explicitly, whatever earlier tests left behind.
    tdb::ResetForTesting();
    setStartupCompleted(false);
    auto shop = std::make_shared<test::FakeShopService>();
    auto market = std::make_shared<test::FakeMarketService>();
    // The fakes are installed although no call should arrive; their counters are what shows that
    // the exports stopped earlier.
    shop::setService(shop);
    market::setService(market);
    // Building the list calls all 16 exports before the first answer is taken. Each must answer
    // something, even M45 to M47, which may answer an empty text once the game has started.
    for (char* answer : {M21(), M22("fishing-boat"), M23(), M24("FE_100", "1"), M25("FE_100"), M26(), M30("", "rudd"),
                         M43(""), M44("", "rudd"), M45(), M46(), M47(), M48("", "rudd", "1", "3000"), M49("7"),
                         M52("7"), M54()})
        EXPECT_FALSE(take(answer).empty());
    // Both counters only count upwards, so a sum of 0 means that each of them is 0.
    EXPECT_EQ(shop->viewCalls + shop->confirmCalls, 0);
    EXPECT_TRUE(shop->oreCalls.empty() && shop->openCalls.empty() && shop->addCalls.empty() &&
                shop->removeCalls.empty());
    EXPECT_TRUE(market->sellCalls.empty() && market->viewCalls.empty() && market->itemsCalls.empty() &&
                market->cancelCalls.empty() && market->acceptCalls.empty());
    EXPECT_EQ(market->confirms, 0);
    // The service pointers are global, so they are cleared for later tests. The checks above are
    // non-fatal, which lets these lines run after a failure too.
    shop::setService(nullptr);
    market::setService(nullptr);
}

}  // namespace shop_market_exports_test
}  // namespace
}  // namespace tlk::app
