/*
 * Checks how token creations and buy orders seen on the chain become database rows, and when a
 * token also gets an asset type. A token row is stored at any accepted height, while the asset
 * type depends on the network's first height, copies a template chosen by the ticker, and takes
 * its names from the chain or, failing that, from the SLPDB. The last tests run the startup
 * repair, which catches up on what was skipped. Asset type codes are unique in the database, so
 * tests use a new ticker and token id for each token unless a clash is the point.
 */
#include "chainmote/token_asset_types.h"

#include "chainmote/chain_records.h"
#include "support/log_capture.h"
#include "token_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>

namespace tlk::chainmote {
namespace {
namespace token_asset_types_test {

using namespace testing_support;

// The document hash starts with 0xFF, which is not valid UTF-8, so each token made here also
// passes through the replacement of bad bytes. Quantity is the number that tests vary for the
// range check.
slp::SlpGenesis genesis(const std::string& ticker, const std::string& name, uint64_t qty = 1000) {
    slp::SlpGenesis g;
    g.tokenType = 1;
    g.Ticker.assign(ticker.begin(), ticker.end());
    g.Name.assign(name.begin(), name.end());
    g.DocumentURI = {'u', 'r', 'i'};
    g.DocumentHash = {0xff, 'h'};
    g.Decimals = 2;
    g.MintBatonVout = 2;
    g.Qty = qty;
    return g;
}

class TokenAssetTypesTest : public TokenTest {
protected:
    // Works only while the fixture's wallet runs on the fake chain service, as the cast gives null
    // for any other type. Tests use it to set the height of the best block.
    test::FakeChainService& chain() { return *dynamic_cast<test::FakeChainService*>(wallet_->ChService().get()); }

    // A "TLKX" record: ticker, name, supply, URL, description, price.
    static Bytes order(const std::string& ticker, const std::string& url, const std::string& description,
                       Bytes supply = le(21, 4), Bytes price = le(5000, 8)) {
        // Seven elements in the fixed order of a buy order. The name follows from the ticker, so
        // "GTFZ" is stored with "GTFZ name", and the two number elements can be replaced to give
        // them a wrong width.
        return opReturn({textBytes("TLKX"), textBytes(ticker), textBytes(ticker + " name"), supply, textBytes(url),
                         textBytes(description), price});
    }
    // Looked up on first use and then kept, so the comparisons in one test use the same copy of
    // the template.
    const tdb::models::DbAssetType& genericToken() {
        if (!generic_) generic_ = tdb::maps::AssetMap().GetAssetTypeByCode("generic-token");
        return *generic_;
    }

    std::optional<tdb::models::DbAssetType> generic_;
};

// One block decides: the token just below the first height gets its row alone, the one at that
// height gets a row and an asset type. Adding a known token again is no error; it returns the ID
// of the existing row and makes no second asset type.
TEST_F(TokenAssetTypesTest, TestTokensBelowTheFirstHeightGetNoAssetType) {
    const auto below = tokenId('1');
    const auto at = tokenId('2');
    auto first = addTokenIfMissing(genesis("PRL", "Pearl"), below, kFirstTokenAssetHeight - 1);
    ASSERT_TRUE(first) << first.error().message();
    auto second = addTokenIfMissing(genesis("SHL", "Shell"), at, kFirstTokenAssetHeight);
    ASSERT_TRUE(second) << second.error().message();

    const auto row = tokenRow(below).value();
    EXPECT_EQ(row.ID, *first);
    EXPECT_EQ(row.Ticker, "PRL");
    EXPECT_EQ(row.Name, "Pearl");
    EXPECT_EQ(row.TokenType, 1);
    EXPECT_EQ(row.DocumentUri, "uri");
    // The byte 0xFF became EF BF BD, the UTF-8 form of the replacement character U+FFFD, and the h
    // after it stayed.
    EXPECT_EQ(row.DocumentHash, "\xEF\xBF\xBDh");
    EXPECT_EQ(row.Decimals, 2);
    EXPECT_EQ(row.MintBatonVout, 2);
    EXPECT_EQ(row.Quantity, 1000);
    EXPECT_TRUE(assetsOfToken(below).empty());

    const auto made = assetsOfToken(at);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].Code, "SHL");
    EXPECT_EQ(made[0].Label, "Shell");
    EXPECT_EQ(made[0].Tier, 8);
    // Image, description and volume are copied from the template, while code and label come from
    // the token's ticker and name. The copy is a row of its own, hence the different ID below.
    EXPECT_EQ(made[0].Image, genericToken().Image);
    EXPECT_EQ(made[0].Description, genericToken().Description);
    EXPECT_EQ(made[0].Volume, genericToken().Volume);
    EXPECT_NE(made[0].ID, genericToken().ID);

    // Known tokens answer their row.
    auto again = addTokenIfMissing(genesis("SHL", "Shell"), at, kFirstTokenAssetHeight);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, tokenRow(at)->ID);
    EXPECT_EQ(assetsOfToken(at).size(), 1u);
}

// A height of -1 stands for a transaction not yet in a block. The best block then decides, so the
// same call makes no asset type ten blocks below the first height and makes one ten blocks above
// it.
TEST_F(TokenAssetTypesTest, AnUnconfirmedGenesisTakesTheBestBlockHeight) {
    chain().setHeight(kFirstTokenAssetHeight - 10);
    ASSERT_TRUE(addTokenIfMissing(genesis("AAA", "Early"), tokenId('3'), -1));
    EXPECT_TRUE(assetsOfToken(tokenId('3')).empty());
    chain().setHeight(kFirstTokenAssetHeight + 10);
    ASSERT_TRUE(addTokenIfMissing(genesis("BBB", "Late"), tokenId('4'), -1));
    EXPECT_EQ(assetsOfToken(tokenId('4')).size(), 1u);
}

TEST_F(TokenAssetTypesTest, EachNetworkMakesAssetTypesFromItsOwnHeight) {
    struct Case {
        const char* network;
        int32_t first;
        char id;  // the first of three token ids
    };
    // Each network uses three letters in a row for its token ids: a to c, d to f and g to i. The
    // upper-case first letter ends the tickers, giving EAA, EAD and EAG.
    for (const Case c : {Case{"mainnet", 695'305, 'a'}, Case{"testnet", 695'305, 'd'}, Case{"regtest", 0, 'g'}}) {
        SCOPED_TRACE(c.network);
        useNetwork(c.network);
        const std::string tag = std::string(1, static_cast<char>(std::toupper(c.id)));
        // Unconfirmed on a short chain: the best block's height decides.
        chain().setHeight(7);
        ASSERT_TRUE(addTokenIfMissing(genesis("EA" + tag, "Early"), tokenId(c.id), -1));
        // The chain stands at 7, which is below 695,305 but not below 0, so of the three networks
        // only regtest makes an asset type here.
        EXPECT_EQ(assetsOfToken(tokenId(c.id)).size(), c.first == 0 ? 1u : 0u);
        // With a first height of 0 the height below it would be -1, which means unconfirmed and
        // not "too early", so regtest skips this step.
        if (c.first > 0) {
            ASSERT_TRUE(addTokenIfMissing(genesis("BE" + tag, "Below"), tokenId(c.id + 1), c.first - 1));
            EXPECT_TRUE(assetsOfToken(tokenId(c.id + 1)).empty());
        }
        // Gives 695,305 itself on mainnet and testnet, the lowest height that counts, and 100 on
        // regtest.
        ASSERT_TRUE(addTokenIfMissing(genesis("AT" + tag, "At"), tokenId(c.id + 2), std::max(c.first, 100)));
        EXPECT_EQ(assetsOfToken(tokenId(c.id + 2)).size(), 1u);
    }
}

// GTFCOD takes the fish template, while GT, which shares only its first two letters, takes the
// generic one.
TEST_F(TokenAssetTypesTest, TemplatesFollowTheTickerAndCodesStayUnique) {
    const auto fishTemplate = tdb::maps::AssetMap().GetAssetTypeByCode("generic-fish-token").value();
    ASSERT_TRUE(addTokenIfMissing(genesis("GT", "Two letters"), tokenId('5'), 700'000));
    ASSERT_TRUE(addTokenIfMissing(genesis("GTFCOD", "Cod"), tokenId('6'), 700'000));
    EXPECT_EQ(assetsOfToken(tokenId('5')).at(0).Image, genericToken().Image);
    EXPECT_EQ(assetsOfToken(tokenId('6')).at(0).Image, fishTemplate.Image);

    // A second token with the code of an existing asset type gets none.
    auto existing = assetsOfToken(tokenId('5')).at(0).ID;
    // The code GT is taken, so the call succeeds with the ID of the existing asset type and leaves
    // token 7 without one. A caller cannot tell from the result alone that nothing was made.
    auto same = addGenericToken("GT", "Other", tokenId('7'));
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, existing);
    EXPECT_TRUE(assetsOfToken(tokenId('7')).empty());

    // An empty ticker beside a given name is refused, and so is an empty token id. Ticker and name
    // both empty is another case, which leads to a query to the SLPDB.
    for (const auto& [ticker, name, id] : {std::tuple{"", "name", tokenId('8')}, std::tuple{"T", "N", std::string()}}) {
        auto empty = addGenericToken(ticker, name, id);
        ASSERT_FALSE(empty);
        EXPECT_EQ(empty.error().message(), "the code or label or token id is empty");
    }
}

TEST_F(TokenAssetTypesTest, FishTokensTakeTheirOrdersDescriptionAndLongUrls) {
    // A stored order returns its row ID, which is above 0. A duplicate returns -1 and value_or
    // turns an error into -2, so either one fails this check.
    ASSERT_GT(persistCustomTokenRequest(order("GTFA", "a.com", "Short url")).value_or(-2), 0);
    ASSERT_GT(persistCustomTokenRequest(order("GTFB", "ab.com", "Long url")).value_or(-2), 0);
    ASSERT_TRUE(addGenericTokenFish("GTFA", "A fish", tokenId('a')));
    ASSERT_TRUE(addGenericTokenFish("GTFB", "B fish", tokenId('b')));
    EXPECT_EQ(assetsOfToken(tokenId('a')).at(0).Description, "Short url");
    // The URL is added to the description once it is longer than five characters: "a.com" has five
    // and is left out, "ab.com" has six and is appended.
    EXPECT_EQ(assetsOfToken(tokenId('b')).at(0).Description, "Long url url: ab.com");
}

// The numbers are read as signed values, so the four bytes of 0xFFFFFFFF are stored as -1 and the
// 64-bit pattern of -5 comes back as -5.
TEST_F(TokenAssetTypesTest, BuyOrdersAreStoredOnceAndMalformedOnesRefused) {
    auto stored = persistCustomTokenRequest(
        order("GTFZ", "https://z", "Zander", le(0xFFFFFFFF, 4), le(static_cast<uint64_t>(-5), 8)));
    ASSERT_TRUE(stored) << stored.error().message();
    auto row = tdb::Open().value()->CustomToken.Where("ID", "=", *stored).Single().value();
    EXPECT_EQ(row.Ticker, "GTFZ");
    EXPECT_EQ(row.Name, "GTFZ name");
    EXPECT_EQ(row.Supply, -1);
    EXPECT_EQ(row.Url, "https://z");
    EXPECT_EQ(row.Description, "Zander");
    EXPECT_EQ(row.Price, -5);
    EXPECT_EQ(row.IsProcessed, 0);

    // The ticker alone marks a duplicate, as the URL and the description differ here. The answer
    // is -1 and not an error.
    auto twice = persistCustomTokenRequest(order("GTFZ", "x", "again"));
    ASSERT_TRUE(twice);
    EXPECT_EQ(*twice, -1);

    // Starts with the right marker and fills the rest with "x", so with 6 or 8 elements it is the
    // count that is refused.
    auto elements = [](std::size_t n) {
        std::vector<Bytes> e(n, textBytes("x"));
        e[0] = textBytes("TLKX");
        return opReturn(e);
    };
    for (std::size_t n : {6u, 8u}) {
        auto wrong = persistCustomTokenRequest(elements(n));
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.error().message(),
                  "there should be 7 data elements in the custom token buy order, but its not like that");
    }
    // The first order has a supply of 3 bytes where 4 are needed, the second a price of 7 bytes
    // where 8 are needed.
    for (const auto& bad : {order("GTFS", "u", "d", le(1, 3)), order("GTFP", "u", "d", le(1, 4), le(1, 7))}) {
        auto shortNumber = persistCustomTokenRequest(bad);
        ASSERT_FALSE(shortNumber);
        EXPECT_EQ(shortNumber.error().message(), "the custom token buy order has a number element that is too short");
    }
    // One row for the whole test: neither the duplicate nor any of the refused orders left
    // something behind.
    EXPECT_EQ(tdb::Open().value()->CustomToken.Count().value(), 1);
}

TEST_F(TokenAssetTypesTest, InvalidUtf8IsStoredAsTheAnswersShowIt) {
    // 0xC3 opens a two-byte character whose second byte is missing, so it becomes one replacement
    // character.
    const std::string ticker = "PR\xC3";
    // 0xFF and 0xFE never occur in UTF-8 and are replaced one by one. The literal is split because
    // the a of "arl" is a hex digit and would otherwise be read as part of the escape.
    const std::string name = "Pe\xFF\xFE" "arl";
    ASSERT_TRUE(addTokenIfMissing(genesis(ticker, name), tokenId('c'), 700'000));
    const std::string shown = "PR\xEF\xBF\xBD";
    EXPECT_EQ(tokenRow(tokenId('c'))->Ticker, shown);
    EXPECT_EQ(tokenRow(tokenId('c'))->Name, "Pe\xEF\xBF\xBD\xEF\xBF\xBD" "arl");
    const auto asset = assetsOfToken(tokenId('c')).at(0);
    EXPECT_EQ(asset.Code, shown);
    // The code the answers carry finds the asset type.
    test::WalletFixture::waitForListeners();
    auto found = tdb::maps::AssetMap().GetAssetTypeByCode(shown);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->ID, asset.ID);

    // 0x80 is a continuation byte with nothing before it and 0xC0 is never valid, so ticker and
    // URL of an order go through the same replacement.
    auto order = persistCustomTokenRequest(opReturn({textBytes("TLKX"), textBytes("GTF\x80"), textBytes("n"),
                                                     le(1, 4), textBytes("u\xC0"), textBytes("d"), le(1, 8)}));
    ASSERT_TRUE(order);
    auto row = tdb::Open().value()->CustomToken.Where("ID", "=", *order).Single().value();
    EXPECT_EQ(row.Ticker, "GTF\xEF\xBF\xBD");
    EXPECT_EQ(row.Url, "u\xEF\xBF\xBD");
}

// The column is a signed 64-bit number. 1 << 63 is 9223372036854775808, one more than it can hold,
// and is refused before anything is written, so neither a token row nor an asset type exists
// afterwards. The largest signed value is still accepted and read back unchanged.
TEST_F(TokenAssetTypesTest, AQuantityBeyondTheColumnIsRefused) {
    auto refused = addTokenIfMissing(genesis("BIG", "Big", uint64_t{1} << 63), tokenId('d'), 700'000);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "the token quantity is too large");
    EXPECT_FALSE(tokenRow(tokenId('d')));
    EXPECT_TRUE(assetsOfToken(tokenId('d')).empty());
    ASSERT_TRUE(addTokenIfMissing(genesis("MAX", "Max", std::numeric_limits<int64_t>::max()), tokenId('e'), 700'000));
    EXPECT_EQ(tokenRow(tokenId('e'))->Quantity, std::numeric_limits<int64_t>::max());
}

TEST_F(TokenAssetTypesTest, NamesComeFromTheSlpdbWhenTheChainGivesNone) {
    test::SlpdbStub stub;
    stub.install(clock_);
    stub.answerNames("SNDR", "Sender");
    ASSERT_TRUE(addTokenIfMissing(genesis("", ""), tokenId('f'), 700'000));
    const auto made = assetsOfToken(tokenId('f'));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].Code, "SNDR");
    EXPECT_EQ(made[0].Label, "Sender");
    // The names were fetched with a single query; its exact text, with the token id inside, is
    // compared next.
    ASSERT_EQ(stub.queries().size(), 1u);
    EXPECT_EQ(stub.queries()[0],
              R"({"v":3,"q":{"db":["t"],"find":{"$query":{"tokenDetails.tokenIdHex":")" + tokenId('f') +
                  R"("}},"project":{"tokenDetails":1,"tokenStats":1,"_id":0},"limit":1000}})");

    // An answer with an empty list leaves no name to use, so the call fails and the error text
    // ends in the token id.
    stub.setHandler([](const std::string&) { return test::SlpdbStub::Reply{200, R"({"t":[]})"}; });
    auto none = addGenericToken("", "", tokenId('9'));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "was not able to retrieve token information tokenId" + tokenId('9'));
}

TEST_F(TokenAssetTypesTest, TheStartupRepairMakesAssetTypesAndFillsNames) {
    test::SlpdbStub stub;
    stub.install(clock_);
    stub.setHandler([](const std::string& query) {
        // The reply depends on the token id inside the query, so the names found later show which
        // token was asked about.
        const bool partial = query.find(tokenId('2')) != std::string::npos;
        return test::SlpdbStub::Reply{200, partial ? test::SlpdbStub::namesAnswer("PART", "Partial")
                                                   : test::SlpdbStub::namesAnswer("FILL", "Filled")};
    });
    // A test token with names, a partial token, and an asset type whose
    // token row has no names.
    ASSERT_TRUE(addTokenIfMissing(genesis("OLD", "Old"), tokenId('1'), 600'000));
    ASSERT_TRUE(addPartialToken(tokenId('2')));
    addTokenWithAsset(tokenId('3'), "HALF");
    // Blanks the name directly in the database, so the caches have to be reset before the repair
    // or it could work on the old row.
    ASSERT_TRUE(tdb::Open().value()->SlpToken.Set("Name", "").Where("TokenID", "=", tokenId('3')).Update());
    resetCaches();

    AddMissingTokenAssetTypes();

    EXPECT_EQ(assetsOfToken(tokenId('1')).at(0).Code, "OLD");
    EXPECT_EQ(assetsOfToken(tokenId('2')).at(0).Code, "PART");
    const auto repaired = assetsOfToken(tokenId('3')).at(0);
    // The names from the SLPDB replace the old ones in both places: the code HALF becomes FILL,
    // and the token row gets the same ticker and name.
    EXPECT_EQ(repaired.Code, "FILL");
    EXPECT_EQ(repaired.Label, "Filled");
    EXPECT_EQ(tokenRow(tokenId('3'))->Ticker, "FILL");
    EXPECT_EQ(tokenRow(tokenId('3'))->Name, "Filled");
    // Tokens 2 and 3 needed a query each. Token 1 had its names in its row, so it cost none.
    EXPECT_EQ(stub.requestCount(), 2);
}

TEST_F(TokenAssetTypesTest, TheStartupRepairSpendsAtMostItsBudgetOnTheSlpdb) {
    test::SlpdbStub stub;
    stub.install(clock_);
    int served = 0;
    stub.setHandler([&](const std::string&) {
        // Each answer moves the manual clock by 16 seconds, so the clock shows 16 after the first
        // and 32 after the second. The second query still starts within the 30 seconds and may run
        // past them; a third would start too late.
        clock_->advance(std::chrono::seconds(16));
        ++served;
        return test::SlpdbStub::Reply{200, test::SlpdbStub::namesAnswer("N" + std::to_string(served), "Name")};
    });
    for (char c : {'1', '2', '3', '4'}) ASSERT_TRUE(addPartialToken(tokenId(c)));
    resetCaches();
    AddMissingTokenAssetTypes();
    // Two answers use up the 30 seconds; the rest waits for the next start.
    EXPECT_EQ(stub.requestCount(), 2);
    // Tokens 3 and 4 were left as they were, with no asset type made from missing names.
    EXPECT_EQ(assetsOfToken(tokenId('3')).size() + assetsOfToken(tokenId('4')).size(), 0u);
}

}  // namespace token_asset_types_test
}  // namespace
}  // namespace tlk::chainmote
