#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/bch/gcs.h"
#include "support/temp_dir.h"

namespace tlk::bch {
namespace {

std::vector<uint8_t> unhex(const std::string& s) {
    crypto::Bytes b;
    EXPECT_TRUE(crypto::fromHex(s, b));
    return b;
}

BlockHash hash32(const std::string& s) {
    auto b = unhex(s);
    BlockHash h{};
    std::copy(b.begin(), b.end(), h.begin());
    return h;
}

TEST(Gcs, MatchesTheGolombPackage) {
    std::ifstream in(test::sourceDir() / "backend/tests/platform/bch_p2p/vectors/golomb_filters.json");
    auto doc = nlohmann::json::parse(in);
    ASSERT_GE(doc["cases"].size(), 5u);
    for (const auto& c : doc["cases"]) {
        const BlockHash blockHash = hash32(c["blockHash"]);
        std::vector<std::vector<uint8_t>> items;
        for (const auto& it : c["items"]) items.push_back(unhex(it));
        auto f = GcsFilter::build(kBasicFilterP, kBasicFilterM, filterKey(blockHash), items);
        ASSERT_TRUE(f);
        EXPECT_EQ(crypto::toHex(f->nBytes()), c["filter"].get<std::string>());
        EXPECT_EQ(crypto::toHex(f->hash()), c["filterHash"].get<std::string>());
        EXPECT_EQ(crypto::toHex(filterHeader(f->hash(), hash32(c["prevHeader"]))), c["filterHeader"].get<std::string>());

        auto parsed = GcsFilter::fromNBytes(kBasicFilterP, kBasicFilterM, unhex(c["filter"]));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->n(), f->n());
        std::vector<std::vector<uint8_t>> misses;
        const auto& probes = c["probes"];
        for (size_t i = 0; i < probes.size(); ++i) {
            auto p = unhex(probes[i]);
            EXPECT_EQ(parsed->match(filterKey(blockHash), p), c["matches"][i].get<bool>()) << i;
            if (i >= std::min<size_t>(items.size(), 5)) misses.push_back(p);
        }
        EXPECT_EQ(parsed->matchAny(filterKey(blockHash), misses), c["matchAnyMisses"].get<bool>());
    }
}

TEST(Gcs, RefusesCountsTheDataCannotHold) {
    EXPECT_FALSE(GcsFilter::fromNBytes(19, kBasicFilterM, std::vector<uint8_t>{0x05, 0xff}));
    EXPECT_FALSE(GcsFilter::fromNBytes(19, kBasicFilterM, std::vector<uint8_t>{0xfe, 0xff, 0xff, 0xff, 0xff}));
    EXPECT_FALSE(GcsFilter::fromNBytes(19, kBasicFilterM, std::vector<uint8_t>{}));
    auto empty = GcsFilter::fromNBytes(19, kBasicFilterM, std::vector<uint8_t>{0x00});
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->match(SipKey{}, std::vector<uint8_t>{1}));
}

TEST(SipHash, ReferenceVector) {
    // SipHash-2-4 reference: key 00..0f, message 00..0e (15 bytes).
    SipKey k{};
    for (int i = 0; i < 16; ++i) k[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> msg(15);
    for (int i = 0; i < 15; ++i) msg[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(sipHash24(k, msg), 0xa129ca6149be45e5ull);
}

}  // namespace
}  // namespace tlk::bch
