// Seeded random-input run of the parsers that read outside data: transactions,
// scripts (with the script check over them) and SLP messages. Inputs are the
// committed corpus seeds and random mutations of them. It runs for
// TLK_FUZZ_SECONDS (default 2) and passes when nothing crashes and the
// round-trip properties hold; the seed of a run is printed so a failure can be
// repeated with TLK_FUZZ_SEED.
#include "chainmote/slp/slp.h"
#include "platform/bch/interpreter.h"
#include "platform/bch/script.h"
#include "platform/bch/transaction.h"
#include "support/fuzz_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace tlk::bch {
namespace {

std::vector<Bytes> loadCorpus() {
    std::vector<Bytes> seeds;
    for (const auto& e : std::filesystem::directory_iterator(test::sourceDir() / "backend/tests/platform/bch/fuzz_corpus")) {
        std::ifstream in(e.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return seeds;
}

Bytes mutate(const std::vector<Bytes>& corpus, std::mt19937_64& rng) {
    // Push opcodes and length markers the parsers branch on.
    static const uint8_t kBytes[] = {0x00, 0x4b, 0x4c, 0x4d, 0x4e, 0xfd, 0xfe, 0xff, 0x6a, 0xac};
    return test::mutateSeed(corpus, kBytes, rng, 4000);
}

void runOne(const Bytes& in, const Transaction& spendTemplate) {
    auto tx = Transaction::parse(in);
    if (tx) {
        ASSERT_EQ(tx->serialize(), in);  // what parses is exactly the bytes read
        for (std::size_t i = 0; i < tx->inputs.size() && i < 3; ++i) {
            (void)verifyInput(*tx, i, tx->outputs.empty() ? Bytes{} : tx->outputs[0].script, 1000);
        }
        for (const auto& o : tx->outputs) (void)decodeScript(o.script, MainNetParams());
    }
    WireReader r(in);
    while (!r.atEnd() && Transaction::read(r)) {
    }

    auto d = decodeScript(in, MainNetParams());
    (void)classifyScript(in);
    (void)isPushOnly(in);
    if (parseScript(in)) {
        ASSERT_EQ(d.text.find("[error]"), std::string::npos);
    }
    (void)verifyInput(spendTemplate, 0, in, 5000);
    Transaction t = spendTemplate;
    t.inputs[0].script = in;
    (void)verifyInput(t, 0, spendTemplate.outputs[0].script, 5000);

    auto slp = chainmote::slp::ParseSLP(in);
    if (slp) {
        (void)slp->TotalSlpMsgOutputValue();
        (void)slp->GetVoutAmount(1);
        if (auto s = slp->Send()) {
            ASSERT_TRUE(chainmote::slp::CreateOpReturnSend(s->tokenType, s->tokenId, s->Amounts));
        }
    }
}

TEST(Fuzz, ParsersSurviveRandomInput) {
    const auto run = test::fuzzRunFromEnv();
    std::mt19937_64 rng(run.seed);

    auto corpus = loadCorpus();
    ASSERT_FALSE(corpus.empty());
    Transaction spend;
    spend.inputs.resize(1);
    spend.outputs.push_back({4000, payToPubKeyHash({})});

    uint64_t runs = 0;
    for (const auto& c : corpus) runOne(c, spend);
    while (run.more()) {
        for (int i = 0; i < 64; ++i) {
            Bytes in = mutate(corpus, rng);
            runOne(in, spend);
            if (::testing::Test::HasFatalFailure()) {
                ADD_FAILURE() << "failing input: " << crypto::toHex(in);
                return;
            }
            ++runs;
        }
    }
    std::cout << runs << " inputs" << std::endl;
}

}  // namespace
}  // namespace tlk::bch
