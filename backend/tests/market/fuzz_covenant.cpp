// Seeded random-input run of the script check over covenant spends: the
// committed seeds are signed spends of a sale and a bid covenant (both
// branches), and each round mutates one of them in its unlocking script, its
// redeem script (then paid to as a new pay-to-script-hash output, so that it
// runs) or anywhere in the transaction. Nothing may crash or hang, and a
// spend whose redeem script is the covenant may pass only with the seed's
// outputs. It runs for TLK_FUZZ_SECONDS (default 2); the seed of a run is
// printed so a failure can be repeated with TLK_FUZZ_SEED.
#include "platform/bch/interpreter.h"
#include "platform/bch/script.h"
#include "support/fuzz_support.h"
#include "support/market_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>

namespace tlk::market {
namespace {

using bch::Bytes;

struct Seed {
    bch::Transaction tx;
    bch::TxOut covenant;  // the output input 0 spends
};

// Push opcodes, length markers and the covenant's own opcodes.
constexpr uint8_t kSpecial[] = {0x00, 0x01, 0x4c, 0x4d, 0x51, 0x63, 0x67, 0x68, 0x6f, 0x7b,
                                0x7c, 0x7e, 0xa8, 0xaa, 0xac, 0xad, 0xba, 0xfd, 0xff};

std::vector<Seed> loadSeeds(const test::MarketFixture& f) {
    std::vector<Seed> seeds;
    for (const auto& e : std::filesystem::directory_iterator(test::sourceDir() / "backend/tests/market/fuzz_corpus")) {
        std::ifstream in(e.path(), std::ios::binary);
        const Bytes raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const bool bid = e.path().filename().string().starts_with("bid_");
        seeds.push_back({bch::Transaction::parse(raw).value(),
                         bid ? f.covenantOutput(f.bidScript, 50'000) : f.covenantOutput(f.saleScript, 546)});
    }
    return seeds;
}

Bytes mutated(const Bytes& b, std::mt19937_64& rng, std::size_t maxSize) {
    return test::mutateSeed({b}, kSpecial, rng, maxSize);
}

// The unlocking script's pushes, or nothing when it does not parse.
std::optional<std::vector<Bytes>> pushes(const Bytes& script) {
    auto ops = bch::parseScript(script);
    if (!ops) return std::nullopt;
    std::vector<Bytes> items;
    for (const auto& op : *ops) items.emplace_back(op.data.begin(), op.data.end());
    return items;
}

void runOne(const Seed& seed, std::mt19937_64& rng) {
    bch::Transaction tx = seed.tx;
    bch::TxOut spent = seed.covenant;
    switch (rng() % 3) {
        case 0:
            tx.inputs[0].script = mutated(tx.inputs[0].script, rng, 1500);
            break;
        case 1: {
            auto items = pushes(tx.inputs[0].script);
            if (!items || items->empty()) return;
            items->back() = mutated(items->back(), rng, 520);
            Bytes unlocking;
            for (const auto& item : *items) bch::appendPush(unlocking, item);
            tx.inputs[0].script = unlocking;
            spent.script = bch::payToScriptHash(crypto::hash160(items->back()));
            // The redeem script also runs bare, as a locking script of its own.
            (void)bch::verifyInput(tx, 0, items->back(), spent.value);
            break;
        }
        default: {
            auto parsed = bch::Transaction::parse(mutated(seed.tx.serialize(), rng, 4000));
            if (!parsed || parsed->inputs.empty()) return;
            tx = std::move(*parsed);
            break;
        }
    }
    const bool covenantRedeem = spent.script == seed.covenant.script;
    if (bch::verifyInput(tx, 0, spent.script, spent.value) && covenantRedeem) {
        // Every output is signed: a passing spend cannot have other outputs.
        ASSERT_EQ(tx.outputs, seed.tx.outputs) << "a changed spend passed: " << crypto::toHex(tx.serialize());
    }
}

TEST(Fuzz, CovenantSpendsSurviveMutation) {
    const auto run = test::fuzzRunFromEnv();
    std::mt19937_64 rng(run.seed);
    const test::MarketFixture f;
    const auto seeds = loadSeeds(f);
    ASSERT_FALSE(seeds.empty());
    for (const auto& s : seeds) ASSERT_TRUE(bch::verifyInput(s.tx, 0, s.covenant.script, s.covenant.value));

    uint64_t runs = 0;
    while (run.more()) {
        for (int i = 0; i < 16; ++i) {
            runOne(seeds[rng() % seeds.size()], rng);
            if (::testing::Test::HasFatalFailure()) return;
            ++runs;
        }
    }
    std::cout << runs << " inputs" << std::endl;
}

}  // namespace
}  // namespace tlk::market
