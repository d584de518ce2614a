// The encrypted store: keying, first start, reopening, the pass-phrase test,
// transactions and the write lock.
#include "config/config.h"
#include "support/tdb_fixture.h"
#include "tdb/db_key.h"
#include "tdb/store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace tlk::tdb {
namespace {
namespace store_test {

using namespace models;

// The golden database in DatabaseWrittenEarlierStillOpens is keyed with this phrase too, so a
// different value here makes that test fail until the fixture is written anew.
const std::string kPhrase = "correct horse battery";

// The string is cut to the number of bytes really read, so a short file gives a shorter string and
// a file that cannot be opened gives an empty one.
std::string head(const std::filesystem::path& p, size_t n) {
    std::ifstream in(p, std::ios::binary);
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    s.resize(static_cast<size_t>(in.gcount()));
    return s;
}

// Integers become decimal text, so a setting compares the same whether the driver hands it back as
// a number or as a string. Any other type, null included, reads as "<null>".
std::string text(const sql::Value& v) {
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    return "<null>";
}

// A failed query or an empty result comes back as "<error>", so the caller's comparison fails with
// a readable value and no row is touched. The name is pasted into the SQL as it is, so pass only
// fixed names.
std::string pragma(AppDatabase& db, const std::string& name) {
    auto r = db.Queryx("PRAGMA " + name);
    if (!r || r->rows.empty()) return "<error>";
    return text(r->rows[0][0]);
}

// Builds a row without storing it; the test inserts it where needed. The commission counts
// hundred-thousandths: 5000 / 100000 is the 0.05 that the reopening test reads back.
DbPlayer player(const std::string& name) {
    DbPlayer p;
    p.Username = name;
    p.CommPercentageInt64 = 5000;
    p.InsertDate = 1700000000;
    return p;
}

TEST(DbKey, DerivationVectors) {
    // Fixed by the salt words: a change here would lock every player out.
    EXPECT_EQ(DeriveDbKey("correct horse battery").value(),
              "85a02728edaa9798f48e309371659a47317332c988af202a19fb5464f5526e99");
    // Umlauts and an emoji pin how the phrase is turned into bytes, which an ASCII phrase alone
    // would not show.
    EXPECT_EQ(DeriveDbKey("Fischer-Fritz fängt 🐟 Fische").value(),
              "cdc9b1ef3031c27d829602bdc1555c61a42a7c247f5b5bcf02189dd9910f06a1");
    // This phrase was derived just above, so the call below must find it in memory and leave the
    // counter where it stands.
    uint64_t before = KeyDerivationCount();
    EXPECT_TRUE(DeriveDbKey("Fischer-Fritz fängt 🐟 Fische"));
    EXPECT_EQ(KeyDerivationCount(), before) << "a repeated pass phrase is served from memory";
}

TEST(Store, FirstStartCreatesEncryptedFileWithAllTablesAndIndexes) {
    test::TdbFixture fx(kPhrase);
    auto db = Open().value();
    auto tables = db->Queryx("SELECT count(*) FROM sqlite_master WHERE type='table'");
    ASSERT_TRUE(tables) << tables.error().message();
    EXPECT_EQ(std::get<int64_t>(tables->rows[0][0]), 26);
    // The pattern keeps to indexes with the IX prefix. SecondStartCreatesNothing counts without it
    // and expects 43 as well, so an index named differently would break that test but not this
    // one.
    auto indexes = db->Queryx("SELECT count(*) FROM sqlite_master WHERE type='index' and name like 'IX_%'");
    ASSERT_TRUE(indexes);
    EXPECT_EQ(std::get<int64_t>(indexes->rows[0][0]), 43);
    EXPECT_EQ(pragma(*db, "journal_mode"), "wal");

    std::string version = pragma(*db, "cipher_version");
    // Only the major version is pinned, because the defaults checked below belong to SQLCipher 4
    // as a whole.
    EXPECT_EQ(version.substr(0, 2), "4.") << version;
    // SQLCipher 4's defaults, untouched.
    EXPECT_EQ(pragma(*db, "cipher_page_size"), "4096");
    EXPECT_EQ(pragma(*db, "kdf_iter"), "256000");
    EXPECT_EQ(pragma(*db, "cipher_hmac_algorithm"), "HMAC_SHA512");
    EXPECT_EQ(pragma(*db, "cipher_kdf_algorithm"), "PBKDF2_HMAC_SHA512");

    // Make sure the header page has reached the main file.
    ASSERT_TRUE(db->Queryx("PRAGMA wal_checkpoint(TRUNCATE)"));
    // A plain SQLite file starts with these 16 bytes, the last of them a NUL, hence the explicit
    // length. SQLCipher puts its random salt there, so a match would mean that the file was
    // written unencrypted.
    EXPECT_NE(head(fx.dbFile(), 16), std::string("SQLite format 3\0", 16));
}

// A missing file yields 07777, which the 0777 mask can never produce, so a comparison with an
// expected mode fails and does not pass by accident.
unsigned modeOf(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 07777;  // no such file
    return st.st_mode & 0777;
}

TEST(Store, DatabaseFilesAndDataFoldersArePrivate) {
    // The umask belongs to the whole process and acts when a file is created, so it is set before
    // the fixture makes its folders and put back at the end.
    mode_t previous = ::umask(022);  // the usual umask, which SQLite alone would honour with 0644
    {
        test::TdbFixture fx(kPhrase);
        const auto wal = fx.dbFile().string() + "-wal", shm = fx.dbFile().string() + "-shm";
        {
            auto db = Open().value();
            auto p = player("skipper");
            // The insert makes SQLite create the -wal and -shm files. The unit stays open during
            // the checks because SQLite removes both when the last connection closes.
            ASSERT_TRUE(db->Player.Insert(p));
            for (const char* sub : {"data", "data/chain", "data/db", "data/app"})
                EXPECT_EQ(modeOf(fx.dir().path() / sub), 0700u) << sub;
            for (const auto& f : {fx.dbFile().string(), wal, shm}) EXPECT_EQ(modeOf(f), 0600u) << f;
        }

        // A file an earlier build left readable by everyone is made private
        // when the store opens it again.
        ResetForTesting();
        // The mode is loosened while the store is closed, so it is the opening in Initialize that
        // meets a file with mode 0644 and has to tighten it.
        ASSERT_EQ(::chmod(fx.dbFile().c_str(), 0644), 0);
        ASSERT_TRUE(Initialize(kPhrase));
        auto db = Open().value();
        auto p = player("mate");
        ASSERT_TRUE(db->Player.Insert(p));
        for (const auto& f : {fx.dbFile().string(), wal, shm}) EXPECT_EQ(modeOf(f), 0600u) << f;
    }
    ::umask(previous);
}

TEST(Store, ReopenReadsBackAndWrongPhraseFailsAtFirstRead) {
    test::TdbFixture fx("Fischer-Fritz fängt 🐟 Fische");
    {
        auto db = Open().value();
        auto p = player("skipper");
        ASSERT_TRUE(db->Player.Insert(p));
    }
    ResetForTesting();  // a new process, as far as the store knows
    EXPECT_TRUE(TestDbConnection("Fischer-Fritz fängt 🐟 Fische"));
    // SQLCipher accepts any key when it is set and notices a wrong one only when the first page
    // fails to decrypt. That is why the message is SQLite's general one and says nothing of a pass
    // phrase.
    auto wrong = TestDbConnection("Fischer-Fritz fängt 🐟 Fisch");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "file is not a database");

    // A failed start must leave nothing behind: the phrase is not remembered, as the
    // TestPassphrase call shows, and the right phrase can still open the store afterwards.
    auto failed = Initialize("Fischer-Fritz fängt 🐟 Fisch");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "file is not a database");
    EXPECT_FALSE(TestPassphrase("Fischer-Fritz fängt 🐟 Fisch"));

    ASSERT_TRUE(Initialize("Fischer-Fritz fängt 🐟 Fische"));
    // Open: the same phrase again is accepted, another one changes nothing.
    EXPECT_TRUE(Initialize("Fischer-Fritz fängt 🐟 Fische"));
    EXPECT_FALSE(Initialize("Fischer-Fritz fängt 🐟 Fisch"));
    EXPECT_TRUE(TestPassphrase("Fischer-Fritz fängt 🐟 Fische"));
    EXPECT_FALSE(TestPassphrase("Fischer-Fritz fängt 🐟 Fisch"));
    auto db = Open().value();
    auto got = db->Player.Where("Username", "=", "skipper").Single();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->CommPercentageInt64, 5000);
    EXPECT_DOUBLE_EQ(got->GetCommissionPercentage(), 0.05);
}

TEST(Store, PassPhraseTestNeverCreatesTheFile) {
    // With false the fixture leaves start-up to the test, so nothing but the connection test
    // itself could create the file here.
    test::TdbFixture fx(kPhrase, false);
    EXPECT_FALSE(TestDbConnection(kPhrase));
    EXPECT_FALSE(std::filesystem::exists(fx.dbFile()));
}

TEST(Store, PassPhraseTestRejectsPlainAndGarbageFiles) {
    test::TdbFixture fx(kPhrase, false);
    {
        sqlite3* plain = nullptr;
        ASSERT_EQ(sqlite3_open(fx.dbFile().c_str(), &plain), SQLITE_OK);
        // Opening alone writes nothing to disk. The first table makes SQLite write its header
        // page, which the check below looks for.
        ASSERT_EQ(sqlite3_exec(plain, "create table T(a); insert into T values(1);", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(plain);
    }
    EXPECT_EQ(head(fx.dbFile(), 15), "SQLite format 3");
    EXPECT_FALSE(TestDbConnection(kPhrase));
    // 8192 bytes are two full pages of 4096, so the file is turned down for its content and not
    // for being too short. The temporary stream closes at the end of the statement, so the data is
    // on file before the next test of the phrase.
    std::ofstream(fx.dbFile(), std::ios::binary | std::ios::trunc) << std::string(8192, 'x');
    EXPECT_FALSE(TestDbConnection(kPhrase));
}

// A database written by this build must open with the same pass phrase in
// every later build: the salt words and cipher settings are part of the file
// format. TLK_UPDATE_GOLDEN=1 writes the fixture when it is missing.
TEST(Store, DatabaseWrittenEarlierStillOpens) {
    auto fixture = test::sourceDir() / "backend" / "tests" / "tdb" / "golden" / "gamedb_v1.dat";
    // Both conditions must hold, so an existing fixture is never overwritten. To make a new one,
    // delete the old file first and then set the variable.
    if (!std::filesystem::exists(fixture) && std::getenv("TLK_UPDATE_GOLDEN")) {
        // Only the player table, to keep the committed file small.
        auto c = tdb::detail::openKeyed(fixture.string(), DeriveDbKey(kPhrase).value(), sql::Connection::Mode::kCreate);
        ASSERT_TRUE(c);
        ASSERT_TRUE((*c)->exec(ConstructDDL(InspectModel<DbPlayer>(), Provider::kSqlite)));
        ASSERT_TRUE((*c)->exec("INSERT INTO PLAYER(USERNAME,COMMISSION_PERCENTAGE,CURRENT_TIER,XP_COUNTER,INSERT_DATE,"
                               "PROFESSION,ECO_SYSTEM) VALUES ('old-salt',5000,1,0,1700000000,'',1)"));
    }
    ASSERT_TRUE(std::filesystem::exists(fixture));
    test::TdbFixture fx(kPhrase, false);
    // The store works on a copy, so opening it cannot alter the committed file. copy_file throws
    // when the target exists, which is why the fixture must not have started the store yet.
    std::filesystem::copy_file(fixture, fx.dbFile());
    ASSERT_TRUE(TestDbConnection(kPhrase));
    fx.start(kPhrase);
    auto db = Open().value();
    auto got = db->Player.Where("Username", "=", "old-salt").Single();
    ASSERT_TRUE(got) << got.error().message();
}

TEST(Store, PassphraseCheck) {
    test::TdbFixture fx(kPhrase, false);
    EXPECT_FALSE(TestPassphrase("")) << "nothing stored yet";
    fx.start(kPhrase);
    EXPECT_TRUE(TestPassphrase(kPhrase));
    // Differs from the stored phrase only in the case of its first letter.
    EXPECT_FALSE(TestPassphrase("Correct horse battery"));
    EXPECT_FALSE(TestPassphrase(""));
}

TEST(Store, CurrentPlayerAndWallet) {
    test::TdbFixture fx(kPhrase, false);
    // The store is never started in this test: the current player and wallet id are kept apart
    // from the database and work without it.
    EXPECT_FALSE(CurrentPlayer());
    auto p = player("skipper");
    p.ID = 3;
    SetCurrentPlayer(p);
    EXPECT_EQ(CurrentPlayer()->Username, "skipper");
    SetCurrentWalletId(9);
    EXPECT_EQ(CurrentWalletId(), 9);
}

TEST(Store, CommitAndRollback) {
    test::TdbFixture fx(kPhrase);
    auto db = Open().value();
    db->BeginTran();
    EXPECT_TRUE(IsTransactionExecuting());
    auto a = player("kept");
    ASSERT_TRUE(db->Player.Insert(a));
    ASSERT_TRUE(db->CommitTran());
    EXPECT_FALSE(IsTransactionExecuting());

    db->BeginTran();
    auto b = player("dropped");
    ASSERT_TRUE(db->Player.Insert(b));
    // Another unit reads outside the transaction and does not see it.
    EXPECT_EQ(Open().value()->Player.Where("Username", "=", "dropped").Count().value(), 0);
    ASSERT_TRUE(db->RollbackTran());
    // Of the two inserts only "kept" was committed, hence 1.
    EXPECT_EQ(db->Player.Count().value(), 1);
}

TEST(Store, FailedCommitIsReportedAndReleasesEverything) {
    test::TdbFixture fx(kPhrase);
    auto db = Open().value();
    db->BeginTran();
    auto p = player("never");
    ASSERT_TRUE(db->Player.Insert(p));
    // A commit hook that refuses turns the commit into a failure.
    sqlite3_commit_hook(db->GetConn()->raw(), [](void*) { return 1; }, nullptr);
    auto s = db->CommitTran();
    ASSERT_FALSE(s);
    // A failed commit must end the transaction in the unit and in the process-wide flag alike. If
    // either stayed set, later work would still count as running inside a transaction.
    EXPECT_FALSE(db->InTransaction());
    EXPECT_FALSE(IsTransactionExecuting());
    EXPECT_EQ(db->Player.Count().value(), 0) << "rolled back";
    // The write lock is free again: another transaction goes through.
    db->BeginTran();
    auto q = player("later");
    ASSERT_TRUE(db->Player.Insert(q));
    // The refusing hook is never removed by the test, so this commit can succeed only if the unit
    // no longer works through a connection that carries it.
    ASSERT_TRUE(db->CommitTran());
    EXPECT_EQ(db->Player.Count().value(), 1);
}

TEST(Store, WriteBesideOpenTransactionWaitsInsteadOfFailing) {
    test::TdbFixture fx(kPhrase);
    auto holder = Open().value();
    holder->BeginTran();
    auto a = player("in-tx");
    ASSERT_TRUE(holder->Player.Insert(a));

    std::atomic<bool> started{false}, done{false};
    // The write has to come from another thread. A second unit writing on the thread that holds
    // the transaction ends the process, as the death test below shows.
    std::thread writer([&] {
        auto db = Open().value();
        auto b = player("beside");
        // Set before the insert, because the insert is expected to block. The flag therefore
        // proves only that the writer is about to write, and the sleep below covers the rest.
        started = true;
        auto r = db->Player.Insert(b);
        EXPECT_TRUE(r) << r.error().message();
        done = true;
    });
    ASSERT_TRUE(test::waitFor([&] { return started.load(); }));
    // The writer is parked on the write lock; give it a real chance to fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    // The commit must come before the join: the writer waits for the lock held here, and joining
    // first would leave both threads waiting for ever.
    ASSERT_TRUE(holder->CommitTran());
    writer.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(Open().value()->Player.Count().value(), 2);
}

TEST(StoreDeathTest, WriteThroughSecondUnitWhileHoldingTransactionEndsLoudly) {
    // The threadsafe style runs the test binary again for the child and so does not fork a process
    // that may already have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The fixture is built inside the statement, so the store opens and dies in the child process
    // and the parent's state stays untouched.
    EXPECT_DEATH(
        {
            test::TdbFixture fx(kPhrase);
            auto a = Open().value();
            a->BeginTran();
            auto b = Open().value();
            auto p = player("x");
            (void)b->Player.Insert(p);
        },
        "holds a transaction");
}

// A caller that comes before start-up gets an error, and the process lives.
TEST(Store, OpenBeforeInitializeIsAnError) {
    // Drops whatever an earlier test in the same process left open.
    ResetForTesting();
    auto db = Open();
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message(), "the database is not open");
    // The function needs an open unit, so WithUnit has to pass on the opening error in place of a
    // count.
    auto viaUnit = WithUnit([](AppDatabase& unit) { return unit.Player.Count(); });
    ASSERT_FALSE(viaUnit);
    EXPECT_EQ(viaUnit.error().message(), "the database is not open");
}

TEST(StoreDeathTest, MisuseEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each misuse has its own EXPECT_DEATH, because the first one already ends its child process.
    EXPECT_DEATH(
        {
            test::TdbFixture fx(kPhrase);
            (void)Open().value()->CommitTran();
        },
        "transaction not started");
    EXPECT_DEATH(
        {
            test::TdbFixture fx(kPhrase);
            auto db = Open().value();
            db->BeginTran();
            db->BeginTran();
        },
        "BeginTran called out of order");
}

TEST(Store, SqlServerProviderGivesAClearError) {
    test::TdbFixture fx(kPhrase, false);
    std::string text = config::ReleaseConfigText();
    auto at = text.find("\"SQLLITE\"");
    ASSERT_NE(at, std::string::npos);
    // The 9 characters replaced are the seven letters and both quotes, so the text stays valid
    // JSON.
    text.replace(at, 9, "\"MSSQL\"");
    ASSERT_TRUE(config::LoadConfigFromText(text, true));
    const std::string expected = "the database provider MSSQL is not available in this build";
    EXPECT_EQ(TestDbConnection(kPhrase).error().message(), expected);
    EXPECT_EQ(Initialize(kPhrase).error().message(), expected);
    // The configuration is shared by the whole process, so the normal one is loaded again before
    // other tests run.
    config::LoadConfigFromAssets();
    EXPECT_FALSE(std::filesystem::exists(fx.dbFile()));
}

TEST(Store, SecondStartCreatesNothing) {
    test::TdbFixture fx(kPhrase);
    // Makes the next Initialize go through start-up again, this time with a file that already
    // holds the tables.
    ResetForTesting();
    ASSERT_TRUE(Initialize(kPhrase));
    auto db = Open().value();
    EXPECT_EQ(std::get<int64_t>(db->Queryx("SELECT count(*) FROM sqlite_master WHERE type='index'")->rows[0][0]), 43);
}

}  // namespace store_test
}  // namespace
}  // namespace tlk::tdb
