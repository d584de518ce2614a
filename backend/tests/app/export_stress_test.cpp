// The exports as the frontend's workers use them: many threads at once over
// the real encrypted store, while the configuration is published anew. And
// before start-up, each export answers its own form and touches nothing.
#include "ach/achievement_events.h"
#include "app/envelope.h"
#include "app/startup_gate.h"
#include "config/config.h"
#include "game/fishing.h"
#include "game/game_env_services.h"
#include "game/work_env.h"
#include "inv/inventory_events.h"
#include "snacks/snacks.h"
#include "support/export_answer.h"
#include "support/fake_game_world.h"
#include "support/fake_wallet.h"
#include "support/startup_flag.h"
#include "support/tdb_fixture.h"
#include "tdb/catalogue/builtin_catalogues.h"
#include "tdb/catalogue/catalogue_import.h"
#include "tdb/listeners.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/store.h"
#include "timer/in_app_timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern "C" {
// These are hand-written declarations with C linkage. The symbol carries no parameter types, so a
// count or order that differs from the definition still links; change a declaration here together
// with its export. The entry overloads below take each function's arity from it.
char* M1();
char* M2(const char* mnemonic);
char* M3();
char* M4();
char* M5();
char* M6(const char* address, const char* amount);
char* M7(const char* address, const char* tokenId, const char* quantity);
char* M10();
char* M11();
char* M8();
char* M9();
char* M12();
char* M13(const char* passphrase);
char* M15();
char* M16(const char* key);
char* M17(const char* playerId);
char* M17c();
char* M18();
char* M19(const char* message, const char* userName);
char* M20(const char* room);
char* M21();
char* M22(const char* code);
char* M23();
char* M24(const char* code, const char* quantity);
char* M25(const char* code);
char* M26();
char* M27();
char* M28(const char* location);
char* M29(const char* location, const char* code, const char* quantity);
char* M30(const char* location, const char* code);
char* M31(const char* location, const char* code);
char* M32();
char* M33(const char* code);
char* M34(const char* code);
char* M35(const char* code);
char* M36();
char* M37(const char* code);
char* M38(const char* code, const char* quantity);
char* M39(const char* index, const char* quantity);
char* M40(const char* location, const char* code, const char* quantity);
char* M41(const char* from, const char* to, const char* code, const char* quantity);
char* M42();
char* M43(const char* location);
char* M44(const char* location, const char* code);
char* M45();
char* M46();
char* M47();
char* M48(const char* location, const char* code, const char* quantity, const char* price);
char* M49(const char* listingId);
char* M50(const char* location, const char* code, const char* quantity, const char* price);
char* M51(const char* id);
char* M52(const char* listingId);
char* M53(const char* id);
char* M54();
char* M55(const char* city);
char* M56();
char* M57();
char* M58();
char* M59(const char* city);
char* M60(const char* city, const char* type);
char* M61(const char* boat);
char* M62(const char* city, const char* type);
char* M63(const char* city, const char* type);
char* M64(const char* city, const char* type);
char* M65(const char* city);
char* M66(const char* city);
char* M67(const char* city);
char* M68(const char* city);
char* M69(const char* city, const char* item);
char* M70(const char* city, const char* type);
char* M71(const char* boat, const char* type, const char* slot, const char* code);
char* M72(const char* boat, const char* type, const char* slot, const char* code);
char* M73(const char* boat);
char* M74(const char* boat);
char* M75(const char* boat);
char* M76(const char* ecoSystem);
char* M77();
char* M78(const char* boat, const char* destination);
char* M79(const char* first, const char* second);
char* M80(const char* profession);
char* M81();
char* M82(const char* location);
char* M83(const char* location);
char* M84(const char* location);
char* M85(const char* location);
char* M86(const char* location);
char* M87(const char* boat);
char* M88();
char* M89();
char* M90();
char* M91(const char* path);
char* M92();
char* M93(const char* ticker, const char* name, const char* url, const char* supply, const char* description,
          const char* award);
char* M93c();
char* M94(const char* passphrase);
char* M95();
char* M99(const char* path);
char* M100();
char* M96(const char* key);
char* M97(const char* key);
char* M98(const char* mode, const char* group);
char* M101(const char* level);
}

namespace tlk::app {
namespace {
namespace export_stress_test {

using Args = std::vector<std::string>;
using Rng = std::mt19937_64;

using test::take;

// An export bound to its arity: called with as many texts as it takes.
using Entry = std::function<char*(const Args&)>;
// The overloads are chosen by the type of the function pointer, so a table row just writes
// entry(M48) and gets a wrapper that passes four texts. This one ignores the arguments it is
// given.
Entry entry(char* (*f)()) {
    return [f](const Args&) { return f(); };
}
Entry entry(char* (*f)(const char*)) {
    // The pointers come from strings owned by a, so they stay valid for the length of the call and
    // no longer. at() throws when a generator supplied fewer texts than the export takes.
    return [f](const Args& a) { return f(a.at(0).c_str()); };
}
Entry entry(char* (*f)(const char*, const char*)) {
    return [f](const Args& a) { return f(a.at(0).c_str(), a.at(1).c_str()); };
}
Entry entry(char* (*f)(const char*, const char*, const char*)) {
    return [f](const Args& a) { return f(a.at(0).c_str(), a.at(1).c_str(), a.at(2).c_str()); };
}
Entry entry(char* (*f)(const char*, const char*, const char*, const char*)) {
    return [f](const Args& a) { return f(a.at(0).c_str(), a.at(1).c_str(), a.at(2).c_str(), a.at(3).c_str()); };
}

// For M93, the one export in the table with six texts. No export takes five, so there is no
// overload for that, and adding such an export needs one first.
Entry entry(char* (*f)(const char*, const char*, const char*, const char*, const char*, const char*)) {
    return [f](const Args& a) {
        return f(a.at(0).c_str(), a.at(1).c_str(), a.at(2).c_str(), a.at(3).c_str(), a.at(4).c_str(), a.at(5).c_str());
    };
}

using Generator = std::function<Args(Rng&)>;

// The generator for exports without parameters; it leaves the random sequence where it is, so
// these rows do not shift the later choices of a thread.
Generator none() {
    return [](Rng&) { return Args{}; };
}
// One argument per position, each drawn from its own candidates.
Generator oneOf(std::vector<std::vector<std::string>> positions) {
    // The candidates move into the closure, so the generator does not depend on exportTable's
    // locals. Each list needs at least one entry, because its size is the divisor. A text listed
    // several times is drawn more often: M17's list has the player's own id in three of six
    // places, so about half of the calls ask for it.
    return [positions = std::move(positions)](Rng& rng) {
        Args out;
        for (const auto& candidates : positions) out.push_back(candidates[rng() % candidates.size()]);
        return out;
    };
}

// A row joins an export to a generator that must yield at least as many texts as the export takes.
// The name is used to recognise exports whose answers get special treatment, so it has to match
// the function in the same row.
struct ExportRow {
    const char* name;
    Entry call;
    Generator args;
};

// SetUp opens the store with this phrase, and the same one goes to M13 and, among wrong ones, to
// M94.
constexpr const char* kPhrase = "stress test pass phrase";

// Every export joins this table when it is built: its entry point and the
// arguments callers send it, the frontend's and hostile ones alike.
std::vector<ExportRow> exportTable(int32_t playerId) {
    // The id given by the store at insertion, as text, so that M17 can ask for a player who
    // exists.
    const std::string me = std::to_string(playerId);
    const std::vector<std::string> cities = {"FE", "AL", "CU", "TI", "", "fe", "1' OR '1'='1", "../../x"};
    // Besides ordinary values this has zero, a negative, a word, an empty text and 2^63, which is
    // one more than an int64_t can hold.
    const std::vector<std::string> numbers = {"0", "1", "2", "-1", "99", "x", "", "9223372036854775808"};
    const std::vector<std::string> facilities = {"mine", "factory", "research", "Mine", "", "x'; DROP TABLE INVENTORY;--"};
    const std::vector<std::string> boats = {"b1", "SAT-LAKE", "FE", "", "no-such-boat", "../x"};
    const std::vector<std::string> slotTypes = {"engine", "weapon", "plate", "Weapon", ""};
    // The last entry, about 10^20, is beyond even an unsigned 64-bit number, so parsing must
    // report overflow and not wrap round to some valid slot.
    const std::vector<std::string> slots = {"1", "10", "x", "0", "-1", "11", "99999999999999999999"};
    const std::vector<std::string> parts = {"vehicle-engine-lvl-1", "cannon-lvl-1", "FE", ""};
    // "\xff" is a byte that occurs nowhere in valid UTF-8, so it takes the exports through their
    // handling of malformed text.
    const std::vector<std::string> locations = {"SAT-LAKE", "FE", "AL", "", "nowhere", "1' OR '1'='1", "\xff"};
    const std::vector<std::string> assets = {"rudd", "FE", "cannon-lvl-1", "old-rusty-cannon", "inventory-expansion-lvl-1",
                                             "firster", "", "x'; DROP TABLE INVENTORY;--"};
    // The second address has spaces around it and a prefix in front, as pasted text may have; the
    // run of 10'000 letters checks that length alone does no harm.
    const std::vector<std::string> addresses = {"qqfakeaddress", "  bitcoincash:qr6m7j9njldwwzlg9v7v53unlr4jkmx6eylep8ekg2  ",
                                                "", "1' OR '1'='1", std::string(10'000, 'q'), "\xff"};
    const std::vector<std::string> tokens = {std::string(64, 'a'), "", "zz", "../x"};
    const std::vector<std::string> shopItems = {"FE_100", "fishing-boat", "firster", "", "x'; DROP TABLE SALES_ORDER;--"};
    const std::vector<std::string> fightKeys = {"b1_b2_1000", "", "../x", std::string(10'000, 'k'), "\xff"};
    // The number of lists given to oneOf must match the export's parameters: too few makes at()
    // throw inside a worker, which ends the program, and surplus ones are silently unused. The
    // order of the rows matters little, but neighbouring rows run at about the same time, since
    // each thread starts one row after the one before it.
    return {
        // A wrong phrase costs a fresh key derivation each time; M94 takes them.
        // M2 only with phrases it refuses: a wallet made here would replace
        // the test's wallet under the other exports.
        {"M1", entry(M1), none()},
        {"M2", entry(M2), oneOf({{"fog spot notable", "zzzz zzzz zzzz zzzz zzzz zzzz zzzz zzzz zzzz zzzz zzzz zzzz",
                                  "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
                                  "abandon abandon", "1' OR '1'='1"}})},
        {"M3", entry(M3), none()},
        {"M4", entry(M4), none()},
        {"M5", entry(M5), none()},
        {"M6", entry(M6), oneOf({addresses, numbers})},
        {"M7", entry(M7), oneOf({addresses, tokens, numbers})},
        {"M8", entry(M8), none()},
        {"M9", entry(M9), none()},
        {"M10", entry(M10), none()},
        {"M11", entry(M11), none()},
        {"M12", entry(M12), none()},
        {"M13", entry(M13), oneOf({{kPhrase}})},
        // M14 runs once per process and sets the log's writers: its cases run
        // in child processes of their own.
        {"M15", entry(M15), none()},
        {"M16", entry(M16), oneOf({fightKeys})},
        {"M17", entry(M17), oneOf({{me, me, me, "0", "1 OR 1=1", ""}})},
        {"M17c", entry(M17c), none()},
        {"M18", entry(M18), none()},
        {"M19", entry(M19), oneOf({{"ahoy", "", ":)", std::string(10'000, 'm')}, {"", "someone-else"}})},
        {"M20", entry(M20), oneOf({{"", "Main Deck", "\xff"}})},
        {"M21", entry(M21), none()},
        {"M22", entry(M22), oneOf({shopItems})},
        {"M23", entry(M23), none()},
        {"M24", entry(M24), oneOf({shopItems, numbers})},
        {"M25", entry(M25), oneOf({shopItems})},
        {"M26", entry(M26), none()},
        {"M27", entry(M27), none()},
        {"M28", entry(M28), oneOf({locations})},
        {"M29", entry(M29), oneOf({locations, assets, numbers})},
        {"M30", entry(M30), oneOf({locations, assets})},
        {"M31", entry(M31), oneOf({locations, assets})},
        {"M32", entry(M32), none()},
        {"M33", entry(M33), oneOf({assets})},
        {"M34", entry(M34), oneOf({assets})},
        {"M35", entry(M35), oneOf({assets})},
        {"M36", entry(M36), none()},
        {"M37", entry(M37), oneOf({assets})},
        {"M38", entry(M38), oneOf({assets, numbers})},
        {"M39", entry(M39), oneOf({numbers, numbers})},
        {"M40", entry(M40), oneOf({locations, assets, numbers})},
        {"M41", entry(M41), oneOf({locations, locations, assets, numbers})},
        {"M42", entry(M42), none()},
        {"M43", entry(M43), oneOf({locations})},
        {"M44", entry(M44), oneOf({locations, assets})},
        {"M45", entry(M45), none()},
        {"M46", entry(M46), none()},
        {"M47", entry(M47), none()},
        {"M48", entry(M48), oneOf({locations, assets, numbers, {"3000", "1", "-3000", "x", "9223372036854775807"}})},
        {"M49", entry(M49), oneOf({{"1", "-7", "0", "4294967303", "-2147483648", "x", ""}})},
        {"M50", entry(M50), oneOf({locations, assets, numbers, {"3000", "1", "-3000", "x", "9223372036854775807"}})},
        {"M51", entry(M51), oneOf({numbers})},
        {"M52", entry(M52), oneOf({{"1", "-7", "0", "3000000000", "-2147483648", "x", ""}})},
        {"M53", entry(M53), oneOf({numbers})},
        {"M54", entry(M54), none()},
        {"M55", entry(M55), oneOf({cities})},
        {"M56", entry(M56), none()},
        {"M57", entry(M57), none()},
        {"M58", entry(M58), none()},
        {"M59", entry(M59), oneOf({cities})},
        {"M60", entry(M60), oneOf({cities, facilities})},
        {"M61", entry(M61), oneOf({boats})},
        {"M62", entry(M62), oneOf({cities, facilities})},
        {"M63", entry(M63), oneOf({cities, facilities})},
        {"M64", entry(M64), oneOf({cities, facilities})},
        {"M65", entry(M65), oneOf({cities})},
        {"M66", entry(M66), oneOf({cities})},
        {"M67", entry(M67), oneOf({cities})},
        {"M68", entry(M68), oneOf({cities})},
        {"M69", entry(M69), oneOf({cities, {"fishing-boat", "cannon-lvl-1", "no-such-item", ""}})},
        {"M70", entry(M70), oneOf({cities, facilities})},
        {"M71", entry(M71), oneOf({boats, slotTypes, slots, parts})},
        {"M72", entry(M72), oneOf({boats, slotTypes, slots, parts})},
        {"M73", entry(M73), oneOf({boats})},
        {"M74", entry(M74), oneOf({boats})},
        {"M75", entry(M75), oneOf({boats})},
        {"M76", entry(M76), oneOf({{"1", "2", "3", "x", "1.5", ""}})},
        {"M77", entry(M77), none()},
        {"M78", entry(M78), oneOf({boats, {"X", "FE", "Z", ""}})},
        {"M79", entry(M79), oneOf({{"a", "", "x_y"}, {"b", "", "\xff"}})},
        {"M80", entry(M80), oneOf({{"FISHERMAN", "PIRATE", "pirate", ""}})},
        {"M81", entry(M81), none()},
        {"M82", entry(M82), oneOf({locations})},
        {"M83", entry(M83), oneOf({locations})},
        {"M84", entry(M84), oneOf({locations})},
        {"M85", entry(M85), oneOf({locations})},
        {"M86", entry(M86), oneOf({locations})},
        {"M87", entry(M87), oneOf({boats})},
        {"M88", entry(M88), none()},
        {"M89", entry(M89), none()},
        {"M90", entry(M90), none()},
        {"M91", entry(M91), oneOf({{"strings/app_strings.json", "audio/lake_sound.mp3", "no/such/file", "../x", ""}})},
        {"M92", entry(M92), none()},
        {"M93", entry(M93), oneOf({{"fish", "gtf", "", "fishermans", "\xff", "x'; DROP TABLE CUSTOM_TOKEN;--"},
                                   {"Golden trout", "", "\x05", std::string(10'000, 'n')},
                                   {"", "https://x.io", std::string(65, 'u')},
                                   numbers,
                                   {"", "a fish", std::string(121, 'd'), "\x01"},
                                   numbers})},
        {"M93c", entry(M93c), none()},
        {"M94", entry(M94), oneOf({{kPhrase, "wrong phrase", ""}})},
        {"M95", entry(M95), none()},
        {"M96", entry(M96), oneOf({fightKeys})},
        {"M97", entry(M97), oneOf({fightKeys})},
        {"M98", entry(M98), oneOf({{"last", "random", "fast", ""}, {"", "fe", "FE"}})},
        {"M99", entry(M99), oneOf({{"audio/lake_sound.mp3", "audio/none.mp3", ""}})},
        {"M100", entry(M100), none()},
        {"M101", entry(M101), oneOf({{"0", "50", "100", "-5", "1000", "loud"}})},
    };
}

// Moves on with every read, so that fishing sessions keep clearing the
// start guard without the test waiting for it.
class SteppingClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override {
        // fetch_add returns the value before the addition, so the first read gives 1'950'000'000
        // and the second 1'950'000'007. Two threads reading at once get different times, and time
        // never runs backwards.
        return std::chrono::system_clock::time_point(std::chrono::seconds(seconds_.fetch_add(7)));
    }

private:
    // Mutable because now() is const and still moves the clock on; atomic because every worker may
    // read it at once without a lock.
    mutable std::atomic<int64_t> seconds_{1'950'000'000};
};

// The two event channels and the snack list belong to the process and not to the fixture, so what
// the exports queued would otherwise turn up in the next test that reads them.
void drainProcessQueues() {
    while (ach::AchievementEventChannel().tryTake()) {
    }
    while (inv::InventoryEventChannel().tryTake()) {
    }
    snacks::Service().clear();
}

// The started game: store, player with a wallet of three addresses, the
// built-in catalogues, the game environment and the start-up flag.
class ExportStress : public ::testing::Test {
protected:
    void SetUp() override {
        // The store has to be there before anything else: the caches are reset against it, and the
        // player, wallet, address and catalogue rows below are written to it.
        fx_ = std::make_unique<test::TdbFixture>(kPhrase);
        test::resetCaches();
        wallet_ = std::make_unique<test::ScopedCurrentWallet>();
        (*wallet_)->chain()->setHeight(1000);
        auto db = tdb::Open().value();
        tdb::models::DbPlayer p;
        p.Username = "stress";
        ASSERT_TRUE(db->Player.Insert(p));
        // Insert has filled in the player's ID by now, which the wallet row and the M17 arguments
        // depend on; making the player current before that would leave the ID at its default.
        tdb::SetCurrentPlayer(p);
        playerId_ = p.ID;
        tdb::models::DbWallet w;
        w.PlayerID = p.ID;
        w.Bip39Seed = "abandon abandon abandon";
        ASSERT_TRUE(db->Wallet.Insert(w));
        // The addresses are tied to the wallet row through w.ID, so that row must be inserted
        // first. They are qstress0, qstress1 and qstress2.
        for (int k = 0; k < 3; ++k) {
            tdb::models::DbPublicAddr a;
            a.WalletID = w.ID;
            a.BchAddr = "qstress" + std::to_string(k);
            ASSERT_TRUE(db->PublicAddr.Insert(a));
        }
        using namespace tdb::catalogue;
        ASSERT_TRUE(LoadAssetTypesFromJson(kConstructsJson));
        ASSERT_TRUE(LoadInvLocationsFromJson(kInvJson));
        ASSERT_TRUE(LoadAchievementTypesFromJson(kAchJson));
        // The clock is replaced before any session is started, so no session mixes times from the
        // real clock with times from the stepping one. Ending the session next clears whatever an
        // earlier test left in the process-wide object, and its result does not matter.
        game::GetSession().setClockForTesting(std::make_shared<SteppingClock>());
        (void)game::GetSession().EndSession();
        // Tells the engine directly that the asset types have changed, now that they are loaded,
        // so it does not have to wait for the store's own notice to arrive.
        game::GetEngine()->OnDbModelChanged("ASSET_TYPE");
        timer::Service().Reset();
        game::installServiceGameEnv();
        // Comes last, because the flag is what lets the exports through to the store, wallet and
        // game environment prepared above.
        started_ = std::make_unique<test::ScopedStartupCompleted>();
    }
    void TearDown() override {
        // Takes things down in the opposite direction: first the flag, so the exports count as not
        // started, then the session, clock and environment, then the wallet, and the store after
        // everything that may still use it.
        started_.reset();
        (void)game::GetSession().EndSession();
        game::GetSession().setClockForTesting(systemClock());
        game::setGameEnv(nullptr);
        wallet_.reset();
        fx_.reset();
        test::resetCaches();
        drainProcessQueues();
        // The stress test published its own configuration many times over, so the regular one is
        // loaded again for the tests that follow.
        config::LoadConfigFromAssets();
    }

    // The lowest quantity of any inventory line, 0 when there is none.
    static int64_t lowestQuantity() {
        auto rows = tdb::WithUnit([](tdb::AppDatabase& db) { return db.Inventory.ToList(); });
        // A failed read is recorded as a failure of the test; the method then returns 0, so the
        // caller goes on and the failure is what shows.
        EXPECT_TRUE(rows) << rows.error().message();
        // Starting from 0 caps the result: quantities 5 and 3 give 0, while 5 and -2 give -2.
        // Callers can therefore compare with 0 whatever stock there is.
        int64_t lowest = 0;
        if (rows)
            for (const auto& r : *rows) lowest = std::min(lowest, r.Quantity);
        return lowest;
    }

    std::unique_ptr<test::TdbFixture> fx_;
    std::unique_ptr<test::ScopedCurrentWallet> wallet_;
    std::unique_ptr<test::ScopedStartupCompleted> started_;
    int32_t playerId_ = 0;
};

// Sixteen threads over every export for a few seconds (at most a bounded
// number of calls each) while the configuration is published anew: every
// call answers, no thread hangs, no inventory line goes below zero, and the
// wallet backup query runs while records are replaced under it.
TEST_F(ExportStress, SixteenThreadsOverEveryExport) {
    constexpr int kThreads = 16;
    // With sixteen threads this allows at most 4800 calls. The table has 102 rows, so a thread
    // that reaches its limit has been through it almost three times.
    constexpr int kMaxCallsPerThread = 300;
    const auto table = exportTable(playerId_);
    // One deadline shared by all workers, on the steady clock, so a change of the system time can
    // neither shorten nor stretch the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);

    // These counters are declared outside the block below because the threads hold references to
    // them: the block's end joins the threads, and the counters must still exist then and be
    // readable afterwards.
    std::atomic<int> finished{0};
    std::atomic<bool> stopRepublishing{false};
    std::atomic<int64_t> republished{0};
    std::atomic<int64_t> backupsRead{0};
    std::atomic<int64_t> backupsDuringRepublish{0};
    std::atomic<int64_t> emptyAnswers{0};
    {
        std::vector<std::jthread> threads;
        // Equal records published one after another: each replaces the
        // one the readers may be holding.
        threads.emplace_back([&] {
            const auto& text = config::ReleaseConfigText();
            // Runs without a pause until told to stop, so that replacements fall into as many
            // calls as possible. Nothing else ends this loop, so stopRepublishing has to be set
            // before the vector of threads is destroyed, or the join would wait forever.
            while (!stopRepublishing) {
                // Only successful loads are counted; if every one failed, the check for a count
                // above zero would report it.
                if (config::LoadConfigFromText(text, true)) ++republished;
            }
        });
        auto callOnce = [&](const ExportRow& row, Rng& rng) {
            const auto args = row.args(rng);
            // Read before the export is called and compared again afterwards: a different value
            // means that a republish was counted in between, so it overlapped this call or its
            // immediate surroundings.
            const int64_t before = republished.load();
            const std::string answer = take(row.call(args));
            // M91 answers nothing for a missing file, M16 for a missing fight,
            // M45-M47 for a view without entries.
            static const std::set<std::string_view> mayBeEmpty = {"M16", "M45", "M46", "M47", "M91"};
            // An empty answer counts against the exports that must say something in every case. It
            // is counted here and checked after the join, so a single failure does not stop the
            // other threads.
            if (answer.empty() && !mayBeEmpty.contains(row.name)) ++emptyAnswers;
            // The column name shows that the answer is a real backup and not an error text, so the
            // calls with a refused id do not count as backups read.
            if (std::string_view(row.name) == "M17" && answer.find("BIP_39_SEED") != std::string::npos) {
                ++backupsRead;
                if (republished.load() != before) ++backupsDuringRepublish;
            }
        };
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Each thread gets its own fixed seed: thread 0 starts from 1, thread 1 from 7920,
                // thread 2 from 15839. The choice of arguments is thus the same on each run,
                // although the interleaving of the threads is not.
                Rng rng(static_cast<uint64_t>(t) * 7919 + 1);
                // Whichever bound comes first ends the loop: fast machines stop at the call limit
                // and slow ones at the deadline. The deadline is looked at between calls, so an
                // export that hangs is not interrupted by it. Row t + n is used, so thread 0
                // begins with M1 and thread 1 with M2, and they stay spread over the table.
                for (int n = 0; n < kMaxCallsPerThread && std::chrono::steady_clock::now() < deadline; ++n)
                    callOnce(table[static_cast<std::size_t>(t + n) % table.size()], rng);
                // Counted only after the last call has returned, so a thread stuck inside an
                // export keeps the total below sixteen.
                ++finished;
            });
        }
        // Bounded: a hang ends the test program instead of waiting forever
        // on threads that cannot be joined.
        int64_t lowest = 0;
        const bool allDone = test::waitFor(
            [&] {
                // Each poll also samples the inventory while the workers are busy, and the minimum
                // is kept, so a negative quantity seen once is remembered even if a later call
                // raises it again.
                lowest = std::min(lowest, lowestQuantity());
                return finished.load() == kThreads;
            },
            std::chrono::seconds(60));
        // Under a slow sanitizer the two may not have met yet: read backups
        // until one has overlapped a republish (bounded).
        Rng rng(42);
        // The result is used without a check for the end of the table, so the M17 row must stay in
        // exportTable under exactly this name.
        const auto& m17 = *std::find_if(table.begin(), table.end(),
                                        [](const ExportRow& r) { return std::string_view(r.name) == "M17"; });
        // The republisher is still running here, which is why it is stopped after this loop and
        // not before. If the workers did not finish, allDone is false and no further export is
        // called, since it could hang as well.
        for (int n = 0; allDone && n < 5000 && backupsDuringRepublish.load() == 0; ++n) callOnce(m17, rng);
        // Must be set before the block ends, as destroying the threads joins the republisher too.
        stopRepublishing = true;
        if (!allDone) {
            std::fprintf(stderr, "export stress: %d of %d threads still running after 60 s (deadlock)\n",
                         finished.load(), kThreads);
            std::abort();
        }
        // The lowest value can only be 0 or less, so equality with 0 means that no sample found a
        // line below zero.
        EXPECT_EQ(lowest, 0) << "an inventory line went below zero";
    }
    // All threads have been joined at the end of the block, so these are final totals. The three
    // checks for more than zero guard against a run that passes because nothing was republished,
    // or no backup was read, while the others were at work.
    EXPECT_EQ(emptyAnswers.load(), 0);
    EXPECT_GT(republished.load(), 0);
    EXPECT_GT(backupsRead.load(), 0);
    EXPECT_GT(backupsDuringRepublish.load(), 0) << "no backup query overlapped a republish";
    EXPECT_EQ(lowestQuantity(), 0);
    // The inventory map is refreshed by table-change notices, so the last ones must have been
    // delivered before its lines are compared; the stored rows were checked directly just above.
    auto settled = test::waitFor([] { return tdb::detail::idle(); }, std::chrono::seconds(10));
    EXPECT_TRUE(settled);
    for (const auto& line : tdb::maps::InventoryMap().GetInventoryOnLocation("SAT-LAKE"))
        EXPECT_GE(line.Quantity, 0) << line.AssetCode;
}

// Before start-up, in an empty folder: the exports that need the started
// game answer their own error form with the start-up text, the others their
// answer before start-up, and none of them writes a file.
TEST(StartupGate, ExportsBeforeStartUpAnswerTheirOwnFormAndWriteNothing) {
    // Puts the process into the state before start-up by hand, since this test stands outside the
    // fixture and earlier tests may have left a store open or the flag set.
    tdb::ResetForTesting();
    setStartupCompleted(false);
    test::TempDir dir;
    // Declared after dir and therefore destroyed before it, so the process has left the folder by
    // the time it is removed.
    test::ScopedCwd cwd(dir.path());
    const std::string notStarted(kStartupNotCompleted);
    struct Case {
        const char* name;
        // The export sits in a lambda, so building the table calls none of them; they run one by
        // one in the loop below, in the order listed.
        std::function<char*()> call;
        std::string want;
    };
    // The expected texts differ because each export keeps its usual form: a JSON failure with its
    // own error id, the bare text, "null", "OK", "TRUE", "FALSE" or nothing at all. Where a bad
    // number such as "x" is passed, as to M24, M38 and M41, the answer is still the start-up text,
    // which shows that the gate comes before the parsing.
    const Case cases[] = {
        {"M27", [] { return M27(); }, failure(20, notStarted).toJsonString()},
        {"M42", [] { return M42(); }, failure(100, notStarted).toJsonString()},
        {"M39", [] { return M39("0", "1"); }, notStarted},
        {"M17", [] { return M17("1"); }, failure(8, notStarted).toJsonString()},
        {"M16", [] { return M16("a_b_1"); }, ""},
        {"M96", [] { return M96("a_b_1"); }, notStarted},
        {"M97", [] { return M97("a_b_1"); }, notStarted},
        {"M19", [] { return M19("ahoy", ""); }, failure(12, notStarted).toJsonString()},
        {"M36", [] { return M36(); }, notStarted},
        {"M81", [] { return M81(); }, "null"},
        {"M88", [] { return M88(); }, "null"},
        {"M67", [] { return M67("FE"); }, "OK"},
        {"M68", [] { return M68("FE"); }, "OK"},
        {"M90", [] { return M90(); }, "TRUE"},
        {"M13", [] { return M13("any phrase"); }, success().toJsonString()},
        {"M94", [] { return M94("any phrase"); }, "FALSE"},
        {"M15", [] { return M15(); }, failure(17, notStarted).toJsonString()},
        {"M18", [] { return M18(); },
         success(R"({"status":"OFFLINE","noOfConnectedPeers":0,"hostID":"","listenAddresses":null})").toJsonString()},
        {"M95", [] { return M95(); }, "OK"},
        {"M100", [] { return M100(); }, "OK"},
        {"M101", [] { return M101("40"); }, "OK"},
        {"M2", [] { return M2(""); }, failure(6, "Player 0 does not exists!").toJsonString()},
        {"M8", [] { return M8(); }, "player wallet not initialized, check if you are running regular node"},
        {"M9", [] { return M9(); }, "player wallet not initialized, check if you are running regular node"},
        {"M4", [] { return M4(); }, failure(2, "There is no wallet assigned to the player, create one.").toJsonString()},
        {"M5", [] { return M5(); }, success().toJsonString()},
        {"M12", [] { return M12(); }, "player wallet not initialized, check if you are running regular node"},
        {"M21", [] { return M21(); }, notStarted},
        {"M22", [] { return M22("fishing-boat"); }, notStarted},
        {"M23", [] { return M23(); }, failure(14, notStarted).toJsonString()},
        {"M24", [] { return M24("FE_100", "x"); }, failure(16, notStarted).toJsonString()},
        {"M25", [] { return M25("FE_100"); }, failure(18, notStarted).toJsonString()},
        {"M26", [] { return M26(); }, failure(19, notStarted).toJsonString()},
        {"M30", [] { return M30("", "rudd"); }, "null"},
        {"M43", [] { return M43(""); }, notStarted},
        {"M44", [] { return M44("", "rudd"); }, notStarted},
        {"M45", [] { return M45(); }, notStarted},
        {"M46", [] { return M46(); }, notStarted},
        {"M47", [] { return M47(); }, notStarted},
        {"M48", [] { return M48("", "rudd", "1", "3000"); }, failure(22, notStarted).toJsonString()},
        {"M49", [] { return M49("7"); }, failure(22, notStarted).toJsonString()},
        {"M50", [] { return M50("", "rudd", "1", "3000"); }, failure(22, notStarted).toJsonString()},
        {"M51", [] { return M51("7"); }, failure(22, notStarted).toJsonString()},
        {"M52", [] { return M52("7"); }, failure(23, notStarted).toJsonString()},
        {"M53", [] { return M53("7"); }, failure(23, notStarted).toJsonString()},
        {"M54", [] { return M54(); }, failure(24, notStarted).toJsonString()},
        {"M28", [] { return M28(""); }, notStarted},
        {"M29", [] { return M29("SAT-LAKE", "rudd", "1"); }, failure(29, notStarted).toJsonString()},
        {"M31", [] { return M31("FE", "inventory-expansion-lvl-1"); }, notStarted},
        {"M32", [] { return M32(); }, notStarted},
        {"M33", [] { return M33("rudd"); }, notStarted},
        {"M34", [] { return M34("rudd"); }, notStarted},
        {"M35", [] { return M35("rudd"); }, "FALSE"},
        {"M37", [] { return M37("firster"); }, failure(25, notStarted).toJsonString()},
        {"M38", [] { return M38("firster", "x"); }, failure(26, notStarted).toJsonString()},
        {"M40", [] { return M40("FE", "old-rusty-cannon", "1"); }, notStarted},
        {"M41", [] { return M41("FE", "AL", "rudd", "x"); }, notStarted},
        {"M82", [] { return M82("FE"); }, notStarted},
        {"M83", [] { return M83("FE"); }, notStarted},
        {"M84", [] { return M84("FE"); }, notStarted},
        {"M85", [] { return M85("FE"); }, notStarted},
        {"M86", [] { return M86("FE"); }, notStarted},
        {"M89", [] { return M89(); }, notStarted},
        {"M3", [] { return M3(); },
         failure(7, "player wallet not initialized, check if you are running regular node").toJsonString()},
        {"M6", [] { return M6("qqfakeaddress", "1000"); }, failure(30, notStarted).toJsonString()},
        {"M7", [] { return M7("qqfakeaddress", "aa", "1"); }, failure(31, notStarted).toJsonString()},
        {"M10", [] { return M10(); }, "player wallet not initialized, check if you are running regular node"},
        {"M11", [] { return M11(); }, "player wallet not initialized, check if you are running regular node"},
    };
    // The name is added to the message because the comparison alone would not tell which export
    // gave the wrong answer.
    for (const auto& c : cases) EXPECT_EQ(take(c.call()), c.want) << c.name;
    // M92 and M1 are checked only in part, the one for giving any answer and the other for
    // reporting error id 0, and their full text is not compared.
    EXPECT_FALSE(take(M92()).empty());
    EXPECT_NE(take(M1()).find("\"errorId\": 0"), std::string::npos);
    // Checked last, after every call above, so one file or folder created by any of these exports
    // in the working directory is enough to fail.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "an export wrote before start-up";
}

}  // namespace export_stress_test
}  // namespace
}  // namespace tlk::app
