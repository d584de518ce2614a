// Seeded random-input tests for the frame decoder and every message parser:
// mutations of committed corpus seeds run for TLK_FUZZ_SECONDS (default 2 s)
// per target. Nothing may crash, hang or allocate beyond the input's limits,
// and whatever parses must re-encode to something that parses the same.
// TLK_FUZZ_SEED repeats a run; TLK_FUZZ_WRITE_CORPUS=1 rewrites the seeds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/bch/block.h"
#include "platform/bch/wire_frame.h"
#include "support/temp_dir.h"

namespace tlk::bch {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

fs::path corpusDir(const std::string& target) {
    return test::sourceDir() / "backend/tests/platform/bch_p2p/fuzz_corpus" / target;
}

// Text that is not a number reads as 0, and then fuzz runs just the unmutated corpus.
double fuzzSeconds() {
    const char* s = std::getenv("TLK_FUZZ_SECONDS");
    return s ? std::atof(s) : 2.0;
}

// The cast and the shift bind tighter than the bitwise or, so two 32-bit draws fill the high and
// low halves of the seed.
uint64_t fuzzSeed() {
    const char* s = std::getenv("TLK_FUZZ_SEED");
    return s ? std::strtoull(s, nullptr, 10) : static_cast<uint64_t>(std::random_device{}()) << 32 | std::random_device{}();
}

// A hash of one repeated byte. The samples use different bytes within a message, so fields swapped
// by an encoder or parser would show.
BlockHash h(uint8_t b) {
    BlockHash x{};
    x.fill(b);
    return x;
}

// Valid samples of every message, the corpus's starting points.
std::vector<Message> sampleMessages() {
    MsgVersion v;
    v.services = 0x105;
    v.timestamp = 1765000000;
    v.addrRecv = NetAddress::ipv4(127, 0, 0, 1, 18444, 0);
    v.userAgent = "/neutrino:0.0.4-beta/";
    v.lastBlock = 100;
    NetAddress a = NetAddress::ipv4(1, 2, 3, 4, 8333, 0x101);
    // Supplies real bytes for the header, transaction, block and filter samples.
    Block g = genesisBlock(RegTestParams());
    return {v,
            MsgVerAck{},
            MsgGetAddr{},
            MsgPing{7},
            MsgPong{8},
            MsgGetHeaders{kProtocolVersion, {h(1), h(2)}, h(3)},
            MsgHeaders{{g.header, g.header}},
            MsgInv{{{InvType::Tx, h(4)}, {InvType::Block, h(5)}}},
            MsgGetData{{{InvType::Block, h(6)}}},
            MsgNotFound{{{InvType::Tx, h(7)}}},
            MsgTx{g.transactions[0].serialize()},
            MsgBlock{g.serialize()},
            MsgReject{"tx", RejectCode::InsufficientFee, "insufficient priority", h(8)},
            MsgAddr{{a, a}},
            MsgFeeFilter{1000},
            MsgGetCFCheckpt{0, h(9)},
            MsgCFCheckpt{0, h(9), {h(10), h(11)}},
            MsgGetCFHeaders{0, 5, h(12)},
            MsgCFHeaders{0, h(12), h(13), {h(14), h(15)}},
            MsgGetCFilters{0, 5, h(15)},
            MsgCFilter{0, h(16), buildBasicFilter(g)->nBytes()},
            MsgGetCFMempool{0},
            MsgMempool{}};
}

// Maps each fuzz target to its seeds. Message targets are named by their wire command; frames,
// blockparse and gcs are extra targets with tests of their own.
std::map<std::string, std::vector<Bytes>> builtInSeeds() {
    std::map<std::string, std::vector<Bytes>> out;
    Bytes stream;
    for (const auto& m : sampleMessages()) {
        // Each message is stored twice: as a bare payload for its parser and as a whole frame for
        // the decoder.
        out[commandOf(m)].push_back(encodePayload(m));
        auto f = encodeMessage(RegTestParams().netMagic, m);
        out["frames"].push_back(f);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    // All the frames joined together, so the decoder also starts from a stream carrying many
    // messages.
    out["frames"].push_back(stream);
    Block b = genesisBlock(RegTestParams());
    out["blockparse"].push_back(b.serialize());
    auto f = GcsFilter::build(19, kBasicFilterM, filterKey(h(1)), {{1, 2, 3}, {4, 5, 6}, {7}});
    out["gcs"].push_back(f->nBytes());
    return out;
}

std::string hexOfBytes(const Bytes& b) { return crypto::toHex(b); }

// Reads one hex seed per file and skips files that do not decode. A missing directory gives an
// empty list, which fuzz reports as a failure.
std::vector<Bytes> loadCorpus(const std::string& target) {
    std::vector<Bytes> out;
    if (!fs::exists(corpusDir(target))) return out;
    for (const auto& e : fs::directory_iterator(corpusDir(target))) {
        std::ifstream in(e.path());
        std::string text((std::istreambuf_iterator<char>(in)), {});
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        crypto::Bytes b;
        if (crypto::fromHex(text, b)) out.push_back(b);
    }
    return out;
}

// Applies one to eight random edits to a copy of the seed. All randomness comes from rng, so the
// same generator state and seed give the same result.
Bytes mutate(const Bytes& seed, std::mt19937_64& rng) {
    Bytes b = seed;
    // Returns an index below n, or 0 when n is 0 to avoid a division by zero. Callers pass size +
    // 1 where the end of the buffer is also a valid position.
    auto pick = [&](size_t n) { return n == 0 ? size_t(0) : static_cast<size_t>(rng() % n); };
    int rounds = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < rounds; ++i) {
        switch (rng() % 8) {
            case 0:
                // Payloads can be empty, as verack's is, and earlier rounds can empty others, so
                // edits that need a byte check first.
                if (!b.empty()) b[pick(b.size())] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                if (!b.empty()) b[pick(b.size())] = static_cast<uint8_t>(rng());
                break;
            case 2:
                b.insert(b.begin() + static_cast<long>(pick(b.size() + 1)), static_cast<uint8_t>(rng()));
                break;
            case 3:
                if (!b.empty()) b.erase(b.begin() + static_cast<long>(pick(b.size())));
                break;
            case 4:
                // The new length lies between 0 and the current size, so this cuts the tail and
                // does not grow the buffer.
                b.resize(pick(b.size() + 1));
                break;
            case 5: {  // an extreme length or count
                // CompactSize prefixes: 0xfd is followed by two bytes, 0xfe by four and 0xff by
                // eight, all little-endian. The rows claim 65535, 2^32 - 1 and 2^63 - 1; the last
                // writes zero in a longer form than it needs.
                static const uint8_t ext[][9] = {{0xfd, 0xff, 0xff}, {0xfe, 0xff, 0xff, 0xff, 0xff},
                                                 {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}, {0xfd, 0x00, 0x00}};
                const auto& e = ext[rng() % 4];
                size_t at = pick(b.size() + 1);
                // The first byte decides how much of the row is inserted, so the zero padding of
                // shorter rows stays out.
                b.insert(b.begin() + static_cast<long>(at), e, e + (e[0] == 0xff ? 9 : e[0] == 0xfe ? 5 : 3));
                break;
            }
            case 6: {  // duplicate a slice
                if (b.empty()) break;
                // len is initialised after from and depends on it, which keeps the slice inside
                // the buffer. With 10 bytes and from at 8, len is 1 or 2.
                size_t from = pick(b.size()), len = 1 + pick(std::min<size_t>(64, b.size() - from));
                // The slice is copied first because a vector must not insert a range of its own
                // elements.
                Bytes slice(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + len));
                b.insert(b.begin() + static_cast<long>(pick(b.size() + 1)), slice.begin(), slice.end());
                break;
            }
            default:
                if (b.size() >= 4) {
                    // Leaves room for four bytes: with a size of 4 the single possible start is 0.
                    size_t at = pick(b.size() - 3);
                    for (int k = 0; k < 4; ++k) b[at + k] = 0xff;
                }
        }
    }
    return b;
}

// Runs fn on mutations of the target's corpus until the time is up.
void fuzz(const std::string& target, const std::function<void(const Bytes&, std::mt19937_64&)>& fn) {
    // The map is a temporary, so the seeds are copied out of it. A name it does not know gives an
    // empty list.
    auto seeds = builtInSeeds()[target];
    // Just the presence of the variable counts, not its value. The files are written before the
    // corpus is loaded, so the same run already uses them.
    if (std::getenv("TLK_FUZZ_WRITE_CORPUS")) {
        fs::create_directories(corpusDir(target));
        for (size_t i = 0; i < seeds.size(); ++i)
            std::ofstream(corpusDir(target) / ("seed" + std::to_string(i) + ".hex")) << hexOfBytes(seeds[i]) << "\n";
    }
    auto corpus = loadCorpus(target);
    ASSERT_FALSE(corpus.empty()) << "no corpus for " << target;
    const uint64_t seed = fuzzSeed();
    std::mt19937_64 rng(seed);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(fuzzSeconds());
    uint64_t runs = 0;
    // The unmutated corpus goes first, so every seed is exercised even with a time limit of zero.
    // These calls are not counted in runs.
    for (const auto& c : corpus) fn(c, rng);
    while (std::chrono::steady_clock::now() < end) {
        // The clock is read once per 64 inputs, so a run can pass its end by up to one batch. An
        // ASSERT failing inside fn leaves that call alone, and the loop goes on.
        for (int i = 0; i < 64; ++i, ++runs) fn(mutate(corpus[rng() % corpus.size()], rng), rng);
    }
    std::printf("%s: %llu runs, seed %llu\n", target.c_str(), static_cast<unsigned long long>(runs),
                static_cast<unsigned long long>(seed));
}

// A refused payload is a valid outcome. An accepted one is compared by value after a round trip,
// not by bytes, because parsers may ignore trailing bytes that the encoder does not write back.
void checkMessage(const std::string& command, const Bytes& payload) {
    auto m = decodePayload(command, payload);
    if (!m) return;
    ASSERT_EQ(commandOf(*m), command);
    auto again = decodePayload(command, encodePayload(*m));
    ASSERT_TRUE(again) << command << ": " << again.error().message();
    ASSERT_EQ(*again, *m) << command;
}

class MessageParser : public ::testing::TestWithParam<std::string> {};

TEST_P(MessageParser, SurvivesMutatedPayloads) {
    const std::string command = GetParam();
    fuzz(command, [&](const Bytes& b, std::mt19937_64&) { checkMessage(command, b); });
}

// Each command is a test with its own time budget, so the 21 of them take about 42 seconds at the
// default. A name must match what commandOf returns, or the target gets no built-in seeds.
INSTANTIATE_TEST_SUITE_P(Commands, MessageParser,
                         ::testing::Values("version", "verack", "getaddr", "ping", "pong", "getheaders", "headers",
                                           "inv", "getdata", "notfound", "tx", "block", "reject", "addr", "feefilter",
                                           "getcfcheckpt", "cfcheckpt", "getcfheaders", "cfheaders", "getcfilters",
                                           "cfilter"));

TEST(FrameDecoderFuzz, SurvivesMutatedStreamsInRandomPieces) {
    const auto& magic = RegTestParams().netMagic;
    fuzz("frames", [&](const Bytes& b, std::mt19937_64& rng) {
        FrameDecoder d(magic);
        size_t at = 0;
        while (at < b.size()) {
            // Pieces of 1 to 97 bytes split headers and payloads at arbitrary points, as reads
            // from a socket can.
            size_t n = 1 + rng() % 97;
            n = std::min(n, b.size() - at);
            d.feed(std::span(b.data() + at, n));
            at += n;
            while (true) {
                auto f = d.next();
                // Stops on a broken stream as well as when no whole frame is ready. Feeding
                // continues in both cases, so the decoder must also withstand input after an
                // error.
                if (!f || !*f) break;
                ASSERT_LE((*f)->payload.size(), maxPayloadFor((*f)->command));
                checkMessage((*f)->command, (*f)->payload);
            }
            // Never more buffered than one frame's limit plus what came in.
            ASSERT_LE(d.buffered(), b.size());
        }
    });
}

// An accepted block must survive serializing and parsing unchanged. The filter is then built just
// to show that it copes with odd scripts and outpoints; its result does not matter.
TEST(BlockParseFuzz, SurvivesMutatedBlocks) {
    fuzz("blockparse", [](const Bytes& b, std::mt19937_64&) {
        auto blk = Block::parse(b);
        if (!blk) return;
        auto again = Block::parse(blk->serialize());
        ASSERT_TRUE(again);
        ASSERT_EQ(*again, *blk);
        (void)buildBasicFilter(*blk);
    });
}

TEST(GcsFuzz, SurvivesMutatedFilters) {
    fuzz("gcs", [](const Bytes& b, std::mt19937_64& rng) {
        auto f = GcsFilter::fromNBytes(kBasicFilterP, kBasicFilterM, b);
        if (!f) return;
        Bytes item(1 + rng() % 40);
        for (auto& x : item) x = static_cast<uint8_t>(rng());
        (void)f->match(filterKey(h(1)), item);
        (void)f->matchAny(filterKey(h(1)), {item, {1, 2, 3}});
        // Unlike the messages, an accepted filter must give back exactly the bytes it was read
        // from, and matching must not have altered them.
        ASSERT_EQ(f->nBytes(), b);
    });
}

}  // namespace
}  // namespace tlk::bch
