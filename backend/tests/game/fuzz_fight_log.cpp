// Seeded random-input run of the fight log reader, the parser of the logs that
// peers send. Inputs are random mutations of valid streams, as hex text with
// an occasional fault in the text itself, and random logs through a write and
// read. It runs for TLK_FUZZ_SECONDS (default 2) and passes when nothing
// crashes and every log it reads writes and reads back the same; the seed of a
// run is printed so a failure can be repeated with TLK_FUZZ_SEED.
#include "game/fight_log.h"

#include "log/log.h"
#include "platform/crypto/hash.h"
#include "support/fuzz_support.h"
#include "support/temp_dir.h"
#include "utils/utils.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <random>

namespace tlk::game {
namespace {

std::vector<test::MutatorBytes> seeds() {
    std::vector<test::MutatorBytes> out;
    auto add = [&](std::string_view hex) {
        test::MutatorBytes b;
        if (crypto::fromHex(hex, b)) out.push_back(std::move(b));
    };
    std::ifstream in(test::sourceDir() / "backend/tests/game/golden/fight_log_vectors.json");
    add(nlohmann::json::parse(in)["reader"].get<std::string>());
    FightLog log;
    add(SerializeFightLog(log));
    log.WhoFiredFirst = "P";
    log.Rounds = {{"P", true, true, 1, 13, 0, 0}, {"F", true, false, 2, 3, 1, 0}};
    log.PirateAtEnd = {75, 4, false, "boat-1", "Sea Wolf", "pete"};
    log.FishermanAtEnd = {-3, 0, true, "boat-2", "Minnow", "fran"};
    log.Winner = "P";
    log.Spoils = {{"FE", 5}, {"cannon-lvl-3", 1}};
    log.FightBlock = 812345;
    log.Version = 1;
    add(SerializeFightLog(log));
    return out;
}

std::string randomText(std::mt19937_64& rng, std::size_t max) {
    std::string s(rng() % (max + 1), '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

FightLog randomLog(std::mt19937_64& rng) {
    auto num = [&]() -> int64_t {
        switch (rng() % 4) {
            case 0: return 0;
            case 1: return static_cast<int64_t>(rng() % 200) - 100;
            default: return static_cast<int64_t>(rng());
        }
    };
    auto results = [&] {
        return FightResults{static_cast<int32_t>(num()), static_cast<int32_t>(num()), rng() % 2 == 0,
                            randomText(rng, 12), randomText(rng, 12), randomText(rng, 12)};
    };
    FightLog log;
    log.WhoFiredFirst = randomText(rng, 2);
    for (std::size_t i = rng() % 12; i > 0; --i) {
        log.Rounds.push_back({randomText(rng, 2), rng() % 2 == 0, rng() % 2 == 0, static_cast<int8_t>(num()),
                              static_cast<int32_t>(num()), static_cast<int32_t>(num()), static_cast<int32_t>(num())});
    }
    log.PirateAtEnd = results();
    log.FishermanAtEnd = results();
    log.Winner = randomText(rng, 2);
    for (std::size_t i = rng() % 6; i > 0; --i) log.Spoils.push_back({randomText(rng, 16), static_cast<int32_t>(num())});
    log.FightBlock = num();
    log.Version = static_cast<int8_t>(num());
    return log;
}

TEST(Fuzz, FightLogReaderSurvivesRandomInput) {
    const auto run = test::fuzzRunFromEnv();
    std::mt19937_64 rng(run.seed);

    const auto corpus = seeds();
    ASSERT_EQ(corpus.size(), 3u);
    const uint8_t special[] = {0x00, 0x01, 0x02, 0x03, 0x7f, 0x80, 0x81, 0x82, 0x83, 0xf7, 0xf8, 0xfe, 0xff, 0x0c, 0x04};
    log::SetLogLevel(log::kError + 1);  // millions of refusals would only fill the log

    uint64_t runs = 0, read = 0;
    while (run.more()) {
        for (int i = 0; i < 64; ++i, ++runs) {
            std::string text = crypto::toHex(test::mutateSeed(corpus, special, rng, 9000));
            if (rng() % 16 == 0) text.insert(rng() % (text.size() + 1), 1, "g0 "[rng() % 3]);
            if (auto log = DeserializeFightLog(text)) {
                ++read;
                auto again = DeserializeFightLog(SerializeFightLog(*log));
                ASSERT_TRUE(again && *again == *log) << "input: " << text;
            }
            const FightLog made = randomLog(rng);
            auto back = DeserializeFightLog(SerializeFightLog(made));
            // The sides' names come back with their control characters replaced.
            FightLog want = made;
            for (FightResults* side : {&want.PirateAtEnd, &want.FishermanAtEnd}) {
                utils::ReplaceControlCharacters(side->VehicleName);
                utils::ReplaceControlCharacters(side->PlayerName);
            }
            ASSERT_TRUE(back && *back == want) << "log: " << SerializeFightLog(made);
        }
    }
    std::cout << runs << " inputs, " << read << " read" << std::endl;
}

}  // namespace
}  // namespace tlk::game
