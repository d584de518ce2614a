// Seeded random transactions through the chain-record extractor: well-formed
// on the wire, with random inputs (some spending the wallet's stored
// outputs), outputs to the wallet, strangers and the operator, random
// scripts and OP_RETURN records mutated from the reader seeds and from token
// messages. Each run lasts TLK_FUZZ_SECONDS (default 2) and passes when
// nothing crashes and the extractor still stores a plain payment afterwards;
// the seed is printed so a failure can be repeated with TLK_FUZZ_SEED.
#include "chainmote/tx_extractor.h"

#include "support/fuzz_support.h"
#include "token_fixture.h"

#include <gtest/gtest.h>

#include <iostream>
#include <random>

namespace tlk::chainmote {
namespace {

using namespace testing_support;

std::vector<test::MutatorBytes> seeds() {
    auto out = chainRecordSeeds();
    Bytes id(32, 0xa1);
    for (const auto& amounts : {std::vector<uint64_t>{5}, {1, 2, 3}, {uint64_t{1} << 63, 7}})
        out.push_back(slp::CreateOpReturnSend(slp::kTokenType1, id, amounts).value());
    return out;
}

constexpr uint8_t kSpecial[] = {0x00, 0x01, 0x04, 0x08, 0x20, 0x4c, 0x4d, 0x4e, 0x6a, 0xff,
                                'S',  'L',  'P',  'T',  'K',  'X',  'H',  'S',  'C'};

class FuzzTxExtractor : public TokenTest {
protected:
    void drainQueues() {
        auto& q = wallet_->EventQueues();
        while (q.EventConfirmedPayment.tryTake()) {
        }
        while (q.EventTokenSellChannel.tryTake()) {
        }
        while (q.EventTokenBuyChannel.tryTake()) {
        }
        while (q.EventStockDelivery.tryTake()) {
        }
        while (q.MarketEventChannel.tryTake()) {
        }
        while (q.CustomTokenEventChannel.tryTake()) {
        }
        while (q.LotteryEventChannel.tryTake()) {
        }
        while (tdb::ConfigUpdateChannel().tryTake()) {
        }
    }
};

TEST_F(FuzzTxExtractor, RandomTransactionsNeverStopTheExtractor) {
    const auto all = seeds();
    ASSERT_FALSE(all.empty());
    const auto fuzz = test::fuzzRunFromEnv();
    std::cout << "extractor fuzz seed " << fuzz.seed << std::endl;
    std::mt19937_64 rng(fuzz.seed);
    auto pick = [&](uint64_t n) { return rng() % n; };
    TxExtractor ex(*wallet_, timers_);
    const int32_t heights[] = {-1, 0, 1, kConfigChunkFirstHeight, kFirstTokenAssetHeight, 700'000};
    std::vector<bch::OutPoint> seen;  // outputs of earlier transactions, to spend again
    uint64_t n = 0;
    for (; fuzz.more(); ++n) {
        bch::Transaction tx;
        tx.version = 2;
        for (uint64_t i = 0, count = pick(4); i < count; ++i) {
            bch::OutPoint op = seen.empty() || pick(2) ? outpoint(static_cast<uint8_t>(pick(256)), pick(4))
                                                       : seen[pick(seen.size())];
            tx.inputs.push_back(bch::TxIn{op, test::mutateSeed(all, kSpecial, rng, 80), 0xFFFFFFFF});
        }
        for (uint64_t k = 0, count = 1 + pick(6); k < count; ++k) {
            bch::Bytes script;
            switch (pick(5)) {
                case 0: script = ownScript(pick(3)); break;
                case 1: script = stranger_.lock; break;
                case 2: script = op_.lock; break;
                default: script = test::mutateSeed(all, kSpecial, rng, 400); break;
            }
            const int64_t value = pick(8) == 0 ? static_cast<int64_t>(rng()) : static_cast<int64_t>(pick(100'000));
            tx.outputs.push_back(bch::TxOut{value, std::move(script)});
        }
        // Well-formed on the wire: what a peer could hand over.
        auto wire = bch::Transaction::parse(tx.serialize());
        ASSERT_TRUE(wire);
        const int32_t height = heights[pick(std::size(heights))];
        std::optional<bch::BlockHeader> header;
        if (height > 0 && pick(4) != 0) {
            header.emplace();
            header->timestamp = static_cast<uint32_t>(clock_->unixSeconds() - static_cast<int64_t>(pick(4'000)));
        }
        (void)ex.extractTxMetaData(header, *wire, height);
        for (uint32_t k = 0; k < wire->outputs.size() && seen.size() < 512; ++k)
            seen.push_back(bch::OutPoint{wire->hash(), k});
        drainQueues();
    }
    std::cout << n << " transactions" << std::endl;

    bch::Transaction payment;
    payment.version = 2;
    payment.inputs.push_back(bch::TxIn{outpoint(0xee, 9), {}, 0xFFFFFFFF});
    payment.outputs.push_back(bch::TxOut{5'000, ownScript()});
    ASSERT_TRUE(ex.extractTxMetaData(bch::BlockHeader{}, payment, 700'000));
    EXPECT_EQ(tdb::Open().value()->Tx.Where("TxHash", "=", payment.txid()).Count().value(), 1);
}

}  // namespace
}  // namespace tlk::chainmote
