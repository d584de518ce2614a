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
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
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
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    Bytes b = corpus[pick(corpus.size())];
    int rounds = 1 + static_cast<int>(pick(8));
    for (int r = 0; r < rounds; ++r) {
        switch (pick(7)) {
            case 0:
                if (!b.empty()) b[pick(b.size())] ^= static_cast<uint8_t>(1u << pick(8));
                break;
            case 1:
                if (!b.empty()) b[pick(b.size())] = static_cast<uint8_t>(rng());
                break;
            case 2:
                b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)), static_cast<uint8_t>(rng()));
                break;
            case 3:
                if (!b.empty()) b.erase(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size())));
                break;
            case 4:
                b.resize(pick(b.size() + 1));
                break;
            case 5: {  // interesting length bytes
                static const uint8_t kBytes[] = {0x00, 0x4b, 0x4c, 0x4d, 0x4e, 0xfd, 0xfe, 0xff, 0x6a, 0xac};
                if (!b.empty()) b[pick(b.size())] = kBytes[pick(sizeof kBytes)];
                break;
            }
            default: {  // splice another seed in
                const Bytes& o = corpus[pick(corpus.size())];
                if (o.empty()) break;
                std::size_t from = pick(o.size()), len = pick(o.size() - from + 1);
                b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)), o.begin() + from,
                         o.begin() + from + len);
                break;
            }
        }
    }
    if (b.size() > 4000) b.resize(4000);
    return b;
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
    ByteReader r(in);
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
    const char* secs = std::getenv("TLK_FUZZ_SECONDS");
    const double seconds = secs ? std::atof(secs) : 2.0;
    const char* seedText = std::getenv("TLK_FUZZ_SEED");
    const uint64_t seed = seedText ? std::strtoull(seedText, nullptr, 10) : std::random_device{}();
    std::cout << "fuzz seed " << seed << ", " << seconds << " s" << std::endl;
    std::mt19937_64 rng(seed);

    auto corpus = loadCorpus();
    ASSERT_FALSE(corpus.empty());
    Transaction spend;
    spend.inputs.resize(1);
    spend.outputs.push_back({4000, payToPubKeyHash({})});

    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    uint64_t runs = 0;
    for (const auto& c : corpus) runOne(c, spend);
    while (std::chrono::steady_clock::now() < end) {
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
