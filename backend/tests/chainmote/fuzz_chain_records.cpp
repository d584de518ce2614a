// Seeded random-input runs of the readers of chain records: the data-element
// reader, the listing, bid, token-hiding and configuration-chunk readers, and
// the address of a locking script. Inputs are random mutations of the
// committed seed scripts (vectors/chain_record_seeds.txt). Each run lasts
// TLK_FUZZ_SECONDS (default 2) and passes when nothing crashes and each
// reader's answer is consistent; the seed of a run is printed so a failure
// can be repeated with TLK_FUZZ_SEED.
#include "chain_record_fixture.h"
#include "chainmote/chain_records.h"
#include "chainmote/config_chunks.h"
#include "chainmote/script_address.h"
#include "support/fuzz_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <iostream>
#include <random>

namespace tlk::chainmote {
namespace {

using namespace testing_support;

// Push lengths, push-data opcodes, OP_RETURN and the markers' letters.
constexpr uint8_t kSpecial[] = {0x00, 0x01, 0x04, 0x20, 0x4b, 0x4c, 0x4d, 0x4e, 0x4f, 0x51, 0x60,
                                0x6a, 0xff, 'T',  'L',  'K',  'C',  'H',  0xc3, 0x80};

template <class F>
void run(const char* what, F&& readOne) {
    const auto all = chainRecordSeeds();
    ASSERT_FALSE(all.empty());
    const auto fuzz = test::fuzzRunFromEnv();
    std::cout << what << " fuzz seed " << fuzz.seed << std::endl;
    std::mt19937_64 rng(fuzz.seed);
    uint64_t n = 0;
    for (; fuzz.more(); ++n) readOne(test::mutateSeed(all, kSpecial, rng, 4096));
    std::cout << n << " scripts" << std::endl;
}

TEST(FuzzChainRecords, DataElementsAndAddresses) {
    run("elements", [](const test::MutatorBytes& s) {
        if (auto e = dataElements(s)) {
            for (const auto& el : *e) {
                ASSERT_GE(el.data(), s.data());
                ASSERT_LE(el.data() + el.size(), s.data() + s.size());
            }
        }
        const auto addr = extractAddressFromPubScript(s, bch::MainNetParams());
        ASSERT_FALSE(addr.empty());
        (void)extractTokenHashFromSuppressTx(s);
    });
}

class FuzzChainRecordReaders : public ChainRecordTest {};

TEST_F(FuzzChainRecordReaders, AnnouncementsAndChunks) {
    ConfigChunkSets sets;
    // The operator's, so that the chunks reach their sets.
    const auto tx = spendSigned(fund(op_, 10'000, kConfigChunkFirstHeight - 1), op_, 10'000, {bch::TxOut{0, {0x6a}}});
    run("readers", [&](const test::MutatorBytes& s) {
        if (auto row = parseListingTx(s, 1, wallet_->Addresses())) {
            ASSERT_GT(row->AskingValue, 0);
            ASSERT_GT(row->Quantity, 0);
            ASSERT_EQ(row->SellTxHash.size(), 64u);
        }
        if (auto row = parseBiddingTx(s, 1, wallet_->Addresses())) {
            ASSERT_GT(row->BiddingValue, 0);
        }
        (void)sets.parseConfigurationTx(s, tx, kConfigChunkFirstHeight, true);
        ASSERT_LE(sets.size(), kMaxChunkSets);
        while (tdb::ConfigUpdateChannel().tryTake()) {
        }
    });
}

}  // namespace
}  // namespace tlk::chainmote
