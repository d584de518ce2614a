/*
 * Checks the compact block filter code against references that do not share its code: stored
 * vectors, a plain bit-by-bit decoder and a SipHash vector. The vector test builds each filter,
 * compares bytes, hash and header, then parses the expected bytes again and matches through the
 * parsed copy. The decoder test works on random sets and on streams cut short, where both sides
 * must agree on what can still be read. The last tests cover counts that the data cannot back and
 * the keyed hash under all matching.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "platform/bch/gcs.h"
#include "support/temp_dir.h"

namespace tlk::bch {
namespace {
namespace gcs_test {

// Uses EXPECT because a function with a return value cannot use ASSERT: bad hex marks the test as
// failed, and the caller goes on with whatever was decoded.
std::vector<uint8_t> unhex(const std::string& s) {
    crypto::Bytes b;
    EXPECT_TRUE(crypto::fromHex(s, b));
    return b;
}

// Copies the bytes in written order, without the reversal that display hashes need. The input must
// not decode to more bytes than a BlockHash holds; a shorter one leaves zeros at the end.
BlockHash hash32(const std::string& s) {
    auto b = unhex(s);
    BlockHash h{};
    std::copy(b.begin(), b.end(), h.begin());
    return h;
}

TEST(Gcs, MatchesTheGolombPackage) {
    std::ifstream in(test::sourceDir() / "backend/tests/platform/bch_p2p/vectors/golomb_filters.json");
    auto doc = nlohmann::json::parse(in);
    // Without this, an empty or renamed list would let the loop pass with nothing checked.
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

        // Matching runs on a filter parsed from the vector's bytes, so the parser is covered along
        // with the matcher.
        auto parsed = GcsFilter::fromNBytes(kBasicFilterP, kBasicFilterM, unhex(c["filter"]));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->n(), f->n());
        std::vector<std::vector<uint8_t>> misses;
        const auto& probes = c["probes"];
        for (size_t i = 0; i < probes.size(); ++i) {
            auto p = unhex(probes[i]);
            EXPECT_EQ(parsed->match(filterKey(blockHash), p), c["matches"][i].get<bool>()) << i;
            // Probes from index 5 on, or from the item count in smaller sets, form the group for
            // matchAny. With 3 items that is probe 3 onward. The expected answer comes from the
            // file, since a filter may report a false positive.
            if (i >= std::min<size_t>(items.size(), 5)) misses.push_back(p);
        }
        EXPECT_EQ(parsed->matchAny(filterKey(blockHash), misses), c["matchAnyMisses"].get<bool>());
    }
}

// The values a plain bit-by-bit decoder reads before N values or the end of
// the stream: the reference for the matchers, which read through a window.
std::vector<uint64_t> referenceValues(const GcsFilter& f) {
    const auto& d = f.bytes();
    size_t pos = 0;
    auto bit = [&](uint64_t& b) {
        if (pos >= d.size() * 8) return false;
        // Bits are read from the top of each byte down: position 0 is bit 7 of byte 0, position 9
        // is bit 6 of byte 1.
        b = (d[pos / 8] >> (7 - pos % 8)) & 1;
        ++pos;
        return true;
    };
    std::vector<uint64_t> out;
    uint64_t value = 0, b = 0;
    for (uint32_t i = 0; i < f.n(); ++i) {
        uint64_t q = 0, rem = 0;
        for (;;) {
            // A stream that ends inside a value drops that value and keeps the complete ones
            // before it.
            if (!bit(b)) return out;
            if (!b) break;
            ++q;
        }
        for (int k = 0; k < f.p(); ++k) {
            if (!bit(b)) return out;
            rem = rem << 1 | b;
        }
        // The shift binds tighter than the OR, so the step is quotient times 2^P plus remainder.
        // With P = 2 the bits 11001 give quotient 2, remainder 1 and a step of 9. Steps add up, so
        // the list comes out ascending, as the binary search below needs.
        value += q << f.p() | rem;
        out.push_back(value);
    }
    return out;
}

uint64_t hashedValue(const GcsFilter& f, const SipKey& key, const std::vector<uint8_t>& item) {
    const uint64_t range = static_cast<uint64_t>(f.n()) * f.m();
    // The top half of the 128-bit product scales a 64-bit hash into 0 to range - 1 without a
    // division: a hash of 2^63 lands on range / 2. The count comes from the filter's prefix, so a
    // cut stream still maps items as the full one did.
    return static_cast<uint64_t>((static_cast<unsigned __int128>(sipHash24(key, item)) * range) >> 64);
}

// Small P with a large M gives unary runs longer than a 64-bit window; P near
// 32 puts remainders across a window's edge; cut streams end inside a value.
TEST(Gcs, MatchingAgreesWithABitByBitDecoder) {
    struct Case {
        uint8_t p;
        uint64_t m;
        int items;
    };
    // Gaps between sorted values average about M, so P = 2 with M = 2^20 gives runs of some 262144
    // one bits, and P = 0 has no remainder bits at all. The last case is a single value below 128,
    // which takes exactly 8 bits.
    const Case cases[] = {{19, kBasicFilterM, 300}, {0, 2000, 40},        {2, 1 << 20, 30},
                          {32, 1ull << 40, 50},     {31, 3ull << 31, 64}, {7, 128, 1}};
    // The fixed seed gives the same keys, items and probes on each run, so a failure can be
    // repeated.
    std::mt19937_64 rng(7);
    auto randomItem = [&] {
        std::vector<uint8_t> it(1 + rng() % 40);
        for (auto& x : it) x = static_cast<uint8_t>(rng());
        return it;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "P=" << int(c.p) << " M=" << c.m);
        SipKey key{};
        for (auto& x : key) x = static_cast<uint8_t>(rng());
        std::vector<std::vector<uint8_t>> items, probes;
        for (int i = 0; i < c.items; ++i) items.push_back(randomItem());
        auto built = GcsFilter::build(c.p, c.m, key, items);
        ASSERT_TRUE(built);
        // The items come first, so the early groups hold sure hits on the full stream; the random
        // probes after them are mostly misses.
        probes = items;
        for (int i = 0; i < 200; ++i) probes.push_back(randomItem());

        const auto full = built->nBytes();
        // Length of the count prefix that nBytes() puts before the data. It is kept whole in each
        // cut, so the filter still claims the full N.
        const size_t header = full.size() - built->bytes().size();
        for (size_t keep : {built->bytes().size(), built->bytes().size() - 1, built->bytes().size() * 2 / 3,
                            built->bytes().size() / 3}) {
            auto f = GcsFilter::fromNBytes(c.p, c.m, std::span(full).first(header + keep));
            if (!f) continue;  // too short for N: refused before any matching
            const auto ref = referenceValues(*f);
            auto inRef = [&](const std::vector<uint8_t>& item) {
                return std::binary_search(ref.begin(), ref.end(), hashedValue(*f, key, item));
            };
            for (size_t i = 0; i < probes.size(); i += 5) {
                std::vector<std::vector<uint8_t>> group(probes.begin() + i,
                                                        probes.begin() + std::min(i + 5, probes.size()));
                bool any = false;
                for (const auto& p : group) {
                    EXPECT_EQ(f->match(key, p), inRef(p)) << "probe " << i << " of " << keep << " bytes";
                    any = any || inRef(p);
                }
                EXPECT_EQ(f->matchAny(key, group), any) << "group at " << i << " of " << keep << " bytes";
            }
            // Checks the reference itself: on an uncut stream it must read all N values, or the
            // agreement above would prove little.
            if (keep == built->bytes().size()) {
                EXPECT_EQ(ref.size(), f->n());
            }
        }
    }
}

TEST(Gcs, RefusesCountsTheDataCannotHold) {
    // Five values at P = 19 need at least 20 bits each, 100 in all, and one byte follows the
    // count.
    EXPECT_FALSE(GcsFilter::fromNBytes(19, kBasicFilterM, std::vector<uint8_t>{0x05, 0xff}));
    // The prefix 0xfe announces a four-byte count, here 4294967295, with no data after it.
    EXPECT_FALSE(GcsFilter::fromNBytes(19, kBasicFilterM, std::vector<uint8_t>{0xfe, 0xff, 0xff, 0xff, 0xff}));
    EXPECT_FALSE(GcsFilter::fromNBytes(19, kBasicFilterM, std::vector<uint8_t>{}));
    // A count of zero with no data is a valid filter that matches nothing, unlike the empty input
    // above, which lacks even the count.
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

}  // namespace gcs_test
}  // namespace
}  // namespace tlk::bch
