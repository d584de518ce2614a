// The database exports M13, M94 and M17 through their C entry points.
#include "support/startup_flag.h"
#include "support/tdb_fixture.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/store.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

// Declared by hand with C linkage, so the linker matches names alone. A changed parameter list has
// to be repeated here, or the call goes wrong without a build error.
extern "C" char* M13(const char*);
extern "C" char* M17(const char*);
extern "C" char* M17c();
extern "C" char* M94(const char*);

namespace tlk::tdb {
namespace {
namespace exports_test {

using namespace models;

// The export hands over a malloc'ed string: it is copied first, then released with std::free. The
// result must not be null, since std::string can't be built from null.
std::string call(char* (*f)(const char*), const char* arg) {
    char* p = f(arg);
    std::string s(p);
    std::free(p);
    return s;
}

// For exports that answer with a JSON object. M94 answers a bare TRUE or FALSE, so its tests use
// call() directly.
nlohmann::json envelope(char* (*f)(const char*), const char* arg) { return nlohmann::json::parse(call(f, arg)); }

const char* kPhrase = "correct horse battery";

TEST(ExportM13, FirstRunAcceptsAnyPhraseAndCreatesNothing) {
    test::TdbFixture fx(kPhrase, false);
    auto e = envelope(M13, "whatever");
    EXPECT_EQ(e["errorId"], 0);
    EXPECT_EQ(e["Content"], "");
    EXPECT_FALSE(std::filesystem::exists(fx.dbFile()));
}

TEST(ExportM13, LaterRunTestsThePhrase) {
    test::TdbFixture fx(kPhrase);
    EXPECT_EQ(envelope(M13, kPhrase)["errorId"], 0);
    // One message and one error number cover all three cases below: a wrong phrase, an unencrypted
    // database and a file of garbage.
    const std::string expected = "Failed to open database (probably wrong passphrase).";
    auto wrong = envelope(M13, "correct horse batter");
    EXPECT_EQ(wrong["errorId"], 43);
    EXPECT_EQ(wrong["errorDescription"], expected);

    ResetForTesting();
    std::filesystem::remove(fx.dbFile());
    // SQLite's write-ahead log and its index go with the database file, since a leftover log could
    // be replayed into the new file of the same name.
    std::filesystem::remove(fx.dbFile().string() + "-wal");
    std::filesystem::remove(fx.dbFile().string() + "-shm");
    sqlite3* plain = nullptr;
    // A valid SQLite file without encryption. Being readable is not enough: M13 must still refuse
    // it.
    ASSERT_EQ(sqlite3_open(fx.dbFile().c_str(), &plain), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(plain, "create table T(a)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(plain);
    auto onPlain = envelope(M13, kPhrase);
    EXPECT_EQ(onPlain["errorId"], 43);
    EXPECT_EQ(onPlain["errorDescription"], expected);

    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before M13 reads it.
    std::ofstream(fx.dbFile(), std::ios::binary | std::ios::trunc) << std::string(4096, '\x5a');
    auto onGarbage = envelope(M13, kPhrase);
    EXPECT_EQ(onGarbage["errorId"], 43);
    EXPECT_EQ(onGarbage["errorDescription"], expected);
}

TEST(ExportM94, ComparesWithTheOpenDatabasesPhrase) {
    test::TdbFixture fx(kPhrase, false);
    // Before start-up even an empty phrase must not match, so "nothing stored" is not treated as
    // equal to "".
    EXPECT_EQ(call(M94, ""), "FALSE") << "nothing stored before start-up";
    EXPECT_EQ(call(M94, nullptr), "FALSE");
    fx.start(kPhrase);
    EXPECT_EQ(call(M94, kPhrase), "TRUE");
    EXPECT_EQ(call(M94, "Correct horse battery"), "FALSE");
}

TEST(ExportM17, AnswersTheCurrentPlayersBackupRowsOnly) {
    test::TdbFixture fx(kPhrase);
    test::ScopedStartupCompleted started;
    auto db = Open().value();
    DbPlayer me;
    me.Username = "skipper";
    ASSERT_TRUE(db->Player.Insert(me));
    DbPlayer other;
    other.Username = "stranger";
    ASSERT_TRUE(db->Player.Insert(other));
    // Done after the insert, which fills in the ID that the wallets below also use.
    SetCurrentPlayer(me);

    EXPECT_EQ(envelope(M17, std::to_string(me.ID).c_str())["Content"], "[]") << "no wallet yet";
    const auto wordsShown = [] { return maps::PlayerConfigurationMap().GetConfiguration("recovery-words_shown"); };
    EXPECT_EQ(wordsShown(), "") << "no words were handed out";

    // Both players get one wallet with three addresses, so an answer without the player filter
    // would hold six rows instead of three.
    for (auto* p : {&me, &other}) {
        DbWallet w;
        w.PlayerID = p->ID;
        w.Bip39Seed = "seed of " + p->Username;
        ASSERT_TRUE(db->Wallet.Insert(w));
        for (int k = 0; k < 3; ++k) {
            DbPublicAddr a;
            a.WalletID = w.ID;
            a.BchAddr = "qaddr" + std::to_string(k) + p->Username;
            ASSERT_TRUE(db->PublicAddr.Insert(a));
        }
    }
    auto e = envelope(M17, std::to_string(me.ID).c_str());
    EXPECT_EQ(e["errorId"], 0);
    // Content is a string that itself holds JSON, so it needs a second parse.
    auto rows = nlohmann::json::parse(e["Content"].get<std::string>());
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& r : rows) {
        EXPECT_EQ(r["BIP_39_SEED"], "seed of skipper");
        EXPECT_EQ(r.begin().key(), "BCH_ADDR");
    }
    // Parsing sorts the keys of an object, so the loop above can't show the order in which they
    // were sent. This looks at the raw text: rfind from position 0 matches only at the start,
    // which fixes the first key and the absence of spaces.
    EXPECT_EQ(e["Content"].get<std::string>().rfind("[{\"BCH_ADDR\":\"qaddr", 0), 0u) << "compact";
    // Handed out is not seen: only the player's close of their dialog (M17c)
    // sets what M79 reads as ("recovery-words", "shown").
    EXPECT_EQ(wordsShown(), "");
    char* marked = M17c();
    EXPECT_STREQ(marked, "OK");
    std::free(marked);
    EXPECT_EQ(wordsShown(), "1");

    // Another player's ID, SQL fragments and an empty argument all get a normal answer with no
    // rows, not an error.
    for (std::string arg : {std::to_string(other.ID), std::string("1 OR 1=1"), std::string("1; DROP TABLE WALLET"),
                            std::string("' or ''='"), std::string("")}) {
        auto r = envelope(M17, arg.c_str());
        EXPECT_EQ(r["errorId"], 0) << arg;
        EXPECT_EQ(r["Content"], "[]") << arg;
    }
    // Both wallets are still there, so the DROP TABLE text was not run as SQL.
    EXPECT_EQ(db->Wallet.Count().value(), 2);
}

}  // namespace exports_test
}  // namespace
}  // namespace tlk::tdb
