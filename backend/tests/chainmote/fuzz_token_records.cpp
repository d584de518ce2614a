// Seeded random-input runs of the token readers: custom-token buy order
// records ("TLKX") stored through the real database, and SLPDB answers
// decoded as the client decodes them. Inputs are random mutations of valid
// seeds. Each run lasts TLK_FUZZ_SECONDS (default 2) and passes when nothing
// crashes and every stored text is valid UTF-8; the seed is printed so a
// failure can be repeated with TLK_FUZZ_SEED.
#include "chain_record_fixture.h"
#include "chainmote/slpdb_client.h"
#include "chainmote/token_asset_types.h"
#include "support/fuzz_support.h"
#include "utils/utils.h"

#include <gtest/gtest.h>

#include <iostream>
#include <random>

namespace tlk::chainmote {
namespace {

using namespace testing_support;

test::MutatorBytes orderSeed(const std::string& ticker) {
    return opReturn({textBytes("TLKX"), textBytes(ticker), textBytes("Golden trout"), le(1000, 4),
                     textBytes("https://example.org"), textBytes("A fish token"), le(5000, 8)});
}

test::MutatorBytes text(std::string_view s) { return test::MutatorBytes(s.begin(), s.end()); }

class FuzzTokenRecords : public ChainRecordTest {};

TEST_F(FuzzTokenRecords, CustomTokenOrders) {
    const std::vector<test::MutatorBytes> seeds = {orderSeed("GTFA"), orderSeed("GTF\xC3\xA9"), orderSeed("")};
    constexpr uint8_t kSpecial[] = {0x00, 0x01, 0x04, 0x07, 0x08, 0x4c, 0x4d, 0x4e, 0x6a, 0xff, 0xc3, 0x80, 'X'};
    const auto fuzz = test::fuzzRunFromEnv();
    std::cout << "orders fuzz seed " << fuzz.seed << std::endl;
    std::mt19937_64 rng(fuzz.seed);
    uint64_t n = 0;
    for (; fuzz.more(); ++n) {
        const auto script = test::mutateSeed(seeds, kSpecial, rng, 1024);
        (void)persistCustomTokenRequest(script);
    }
    std::cout << n << " orders" << std::endl;
    const auto rows = tdb::Open().value()->CustomToken.ToList().value();
    for (const auto& row : rows) {
        EXPECT_TRUE(utils::IsValidUtf8(row.Ticker) && utils::IsValidUtf8(row.Name) && utils::IsValidUtf8(row.Url) &&
                    utils::IsValidUtf8(row.Description));
    }
}

TEST(FuzzSlpdbAnswers, Decoding) {
    const std::vector<test::MutatorBytes> seeds = {
        text(R"({"t":[{"tokenDetails":{"decimals":2,"tokenIdHex":"ab","timestamp":"2021","timestamp_unix":1,)"
             R"("transactionType":"GENESIS","versionType":1,"documentUri":"","documentSha256Hex":null,)"
             R"("symbol":"GTF","name":"Fish","batonVout":2,"containsBaton":true,"genesisOrMintQuantity":"10",)"
             R"("sendOutputs":[1,2]},"tokenStats":{"block_created":700000,"approx_txns_since_genesis":3}}]})"),
        text(R"({"T":[{"tokenDetails":{"symbol":"\u00e9","name":"x"}}],"c":[]})"),
        text(R"({"t":[]})"),
    };
    constexpr uint8_t kSpecial[] = {'{', '}', '[', ']', '"', ':', ',', '\\', 'u', '0', 't', 'T', 0xc3, 0xff};
    const auto fuzz = test::fuzzRunFromEnv();
    std::cout << "answers fuzz seed " << fuzz.seed << std::endl;
    std::mt19937_64 rng(fuzz.seed);
    uint64_t n = 0;
    for (; fuzz.more(); ++n) {
        const auto b = test::mutateSeed(seeds, kSpecial, rng, 4096);
        (void)decodeTokenSlpInfo({reinterpret_cast<const char*>(b.data()), b.size()});
    }
    std::cout << n << " answers" << std::endl;
}

}  // namespace
}  // namespace tlk::chainmote
