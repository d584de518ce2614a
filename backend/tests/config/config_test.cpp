#include "config/config.h"
#include "log/log.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>
#include <fstream>

namespace tlk::config {
namespace {

const char* kMain = "bitcoincash:qqcrnn34lgrwx5ugyg4kwjtxl9yq245uruvzyauj2l";
const char* kTest = "bchtest:qqcrnn34lgrwx5ugyg4kwjtxl9yq245urugsq679dr";

nlohmann::json builtIn() { return nlohmann::json::parse(ReleaseConfigText()); }

std::string errorOf(const nlohmann::json& doc) {
    auto r = LoadConfigFromText(doc.dump(), false);
    return r ? std::string() : r.error().message();
}

TEST(Config, BuiltInDocumentLoadsWithOneAddressPerList) {
    auto c = LoadConfigFromAssets();
    EXPECT_EQ(c->DbProvider, "SQLLITE");
    EXPECT_EQ(c->DbFileName, "data/db/gamedb.dat");
    EXPECT_EQ(c->DefaultGameCoolDownTime, 75600);
    EXPECT_EQ(c->BaseVehicleSpeed, 21.0);
    EXPECT_EQ(c->MinCommissionAmount, 576);
    ASSERT_EQ(c->P2pBootstrapAddresses.size(), 1u);
    EXPECT_EQ(c->P2pBootstrapAddresses[0].listenPort, 33964);
    EXPECT_EQ(c->DbPort, "");
    EXPECT_EQ(c->AppDownloadPort, 0);
    ASSERT_EQ(c->shopBchAddresses.size(), 1u);
    ASSERT_EQ(c->commissionBchAddresses.size(), 1u);
    ASSERT_EQ(c->listingBchSearchAddresses.size(), 1u);
    EXPECT_EQ(GetRandomShopAddress().CashAddr(), kMain);
    EXPECT_EQ(GetRandomCommissionAddress().CashAddr(), kMain);
    EXPECT_TRUE(IsShopAddressFromStr(kMain));
    EXPECT_TRUE(IsShopAddressFromStr("qqcrnn34lgrwx5ugyg4kwjtxl9yq245uruvzyauj2l"));
    EXPECT_FALSE(IsShopAddressFromStr("not an address"));
    EXPECT_TRUE(IsListingAddress("qqcrnn34lgrwx5ugyg4kwjtxl9yq245uruvzyauj2l"));
    EXPECT_FALSE(IsListingAddress(kMain));  // the set holds printed forms
    EXPECT_TRUE(IsMainNet());
    EXPECT_TRUE(IsRegularNode());
    EXPECT_TRUE(IsSqlLite());
    EXPECT_EQ(GetP2PListenPort().value(), 0);
    EXPECT_EQ(GetDbConnectionString(),
              "data/db/gamedb.dat?_busy_timeout=2000&_locking_mode=NORMAL&cache=shared&_pragma_key=");
}

TEST(Config, ValidationMessagesInOrder) {
    struct Row {
        const char* key;
        nlohmann::json value;
        std::string message;
    };
    const Row rows[] = {
        {"dbProvider", "sqlite", "Unknown DB provider, either MSSQL or SQLLITE"},
        {"p2pListenPort", "80a", "Cannot use p2PListenPort, int allowed got:80a parsing \"80a\": invalid syntax"},
        {"p2pRunType", "full", "Valid values for P2pRunType are bootstrap or regular"},
        {"p2pProtocolID", "", "P2pProtocolID cannot be empty"},
        {"p2pAppString", "", "The rendezvous string (P2PAppString) cannot be empty!"},
        {"chainNetworkType", "regtest", "Unknown chain network type"},
    };
    for (const auto& r : rows) {
        auto doc = builtIn();
        doc[r.key] = r.value;
        EXPECT_EQ(errorOf(doc), r.message) << r.key;
    }
    // Two faults at once: the earlier check speaks.
    auto doc = builtIn();
    doc["p2pAppString"] = "";
    doc["dbProvider"] = "x";
    EXPECT_EQ(errorOf(doc), "Unknown DB provider, either MSSQL or SQLLITE");
}

TEST(Config, AddressListsSkipBadEntriesAndMustNotEndEmpty) {
    auto doc = builtIn();
    doc["shopAddresses"] = {"nonsense", kMain, kTest};
    auto c = LoadConfigFromText(doc.dump(), false).value();
    ASSERT_EQ(c->shopBchAddresses.size(), 1u);
    EXPECT_EQ(c->shopBchAddresses[0].CashAddr(), kMain);

    doc = builtIn();
    doc["shopAddresses"] = {"nonsense"};
    EXPECT_EQ(errorOf(doc), "There are no valid shop addresses");
    doc = builtIn();
    doc["commissionAddresses"] = nlohmann::json::array();
    EXPECT_EQ(errorOf(doc), "There are no valid commission addresses");
    doc = builtIn();
    doc["listingSearchAddresses"] = {kTest};
    EXPECT_EQ(errorOf(doc), "There are no valid listing search addresses");
}

TEST(Config, BootstrapSkipsAddressChecksAndNetworkCaseMatters) {
    auto doc = builtIn();
    doc["p2pRunType"] = "Bootstrap";
    doc["shopAddresses"] = nlohmann::json::array();
    auto c = LoadConfigFromText(doc.dump(), true);
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_TRUE(IsBootstrapNode());

    // Upper-case TESTNET picks test-network parameters for the addresses,
    // then fails validation.
    doc = builtIn();
    doc["chainNetworkType"] = "TESTNET";
    doc["shopAddresses"] = doc["commissionAddresses"] = doc["listingSearchAddresses"] = {kTest};
    EXPECT_EQ(errorOf(doc), "Unknown chain network type");
    doc["chainNetworkType"] = "testnet";
    auto t = LoadConfigFromText(doc.dump(), true);
    ASSERT_TRUE(t);
    EXPECT_EQ(&GetCryptoNetworkParams(), &bch::TestNet3Params());
    LoadConfigFromAssets();
}

TEST(Config, LogLevelNames) {
    const std::pair<const char*, int> rows[] = {{"sql", -1}, {"FINE", 0}, {"Debug", 1}, {"info", 2},
                                                {"warning", 3}, {"ERROR", 4}, {"verbose", 2}, {"", 2}};
    for (const auto& [name, level] : rows) {
        auto doc = builtIn();
        doc["logLevel"] = name;
        ASSERT_TRUE(LoadConfigFromText(doc.dump(), true));
        EXPECT_EQ(GetLogLevel(), level) << name;
    }
    LoadConfigFromAssets();
}

TEST(Config, KeysIgnoreCaseAndUnknownKeysAreIgnored) {
    auto doc = builtIn();
    doc.erase("baseVehicleSpeed");
    doc["BASEVEHICLESPEED"] = 30.5;
    doc["somethingNew"] = 1;
    auto c = LoadConfigFromText(doc.dump(), false).value();
    EXPECT_EQ(c->BaseVehicleSpeed, 30.5);
}

TEST(Config, SecretsStayOutOfTheLog) {
    char name[] = "/tmp/tlk-cfg-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    unlink(name);
    log::SetLogDest(fd);
    log::SetLogLevel(log::kSql);
    auto doc = builtIn();
    doc["dbPassword"] = "hunter2-secret";
    ASSERT_TRUE(LoadConfigFromText(doc.dump(), false));
    log::SetLogLevel(log::kError);
    std::string out(8192, '\0');
    out.resize(static_cast<size_t>(pread(fd, out.data(), out.size(), 0)));
    EXPECT_NE(out.find("Configuration is valid"), std::string::npos);
    EXPECT_NE(out.find("gameTimeSpeedup"), std::string::npos);
    EXPECT_EQ(out.find("hunter2-secret"), std::string::npos);
    EXPECT_EQ(out.find("1731490215"), std::string::npos);
    EXPECT_EQ(out.find("p2pBootstrapSeed"), std::string::npos);
}

TEST(Config, FirstRunFollowsTheDatabaseFileInTheWorkingDirectory) {
    test::TempDir dir;
    test::ScopedCwd cwd(dir.path());
    EXPECT_TRUE(IsFirstRun());
    std::filesystem::create_directories("data/db");
    std::ofstream("data/db/gamedb.dat") << "";
    EXPECT_FALSE(IsFirstRun());
}

TEST(Config, SqlServerConnectionTextEscapesItsParts) {
    auto doc = builtIn();
    doc["dbProvider"] = "MSSQL";
    doc["dbUser"] = "sa";
    doc["dbPassword"] = "p@ss:w/rd";
    doc["dbHost"] = "db.local";
    doc["dbPort"] = "1433";
    doc["dbName"] = "game db&x";
    ASSERT_TRUE(LoadConfigFromText(doc.dump(), true));
    EXPECT_EQ(GetDbConnectionString(), "sqlserver://sa:p%40ss%3Aw%2Frd@db.local:1433?tdb=game+db%26x");
    LoadConfigFromAssets();
}

TEST(Config, StandAloneFlags) {
    const char* argv[] = {"node", "-mode=buy", "-username", "bob", "--offering", "500", "-left=a"};
    auto s = ParseFlags(7, argv).value();
    EXPECT_EQ(s.RunMode, "buy");
    EXPECT_EQ(s.Username, "bob");
    EXPECT_EQ(s.Asking, "500");
    EXPECT_EQ(s.LeftAsset, "a");
    const char* none[] = {"node"};
    EXPECT_EQ(ParseFlags(1, none).value().RunMode, "none");
    const char* bad[] = {"node", "-colour=red"};
    EXPECT_FALSE(ParseFlags(2, bad));
    const char* dangling[] = {"node", "-mode"};
    EXPECT_FALSE(ParseFlags(2, dangling));
}

}  // namespace
}  // namespace tlk::config

namespace tlk::config {
namespace {

// Readers on several threads while the document is reloaded: each sees a
// whole record (run under ThreadSanitizer to check for races).
TEST(Config, ReloadWhileOthersRead) {
    LoadConfigFromAssets();
    std::atomic<bool> stop{false};
    std::vector<std::jthread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                auto c = GetConfig();
                ASSERT_EQ(c->shopBchAddresses.size(), 1u);
                ASSERT_FALSE(GetRandomListingSearchAddress().String().empty());
                log::Debug("reader", c->DbFileName);
            }
        });
    for (int i = 0; i < 20; ++i) LoadConfigFromAssets();
    stop = true;
}

// A held snapshot stays whole and unchanged after another record is
// published; the built-in document, once current, is not published again.
TEST(Config, SnapshotOutlivesARepublish) {
    auto held = LoadConfigFromAssets();
    test::TempDir dir;
    test::ScopedCwd cwd(dir.path());
    EXPECT_TRUE(IsFirstRun());
    EXPECT_EQ(GetConfig(), held) << "an unchanged document is not republished";
    EXPECT_EQ(LoadConfigFromAssets(), held);

    auto doc = builtIn();
    doc["dbFileName"] = "elsewhere.dat";
    ASSERT_TRUE(LoadConfigFromText(doc.dump(), true));
    EXPECT_EQ(GetConfig()->DbFileName, "elsewhere.dat");
    EXPECT_EQ(held->DbFileName, "data/db/gamedb.dat");
    EXPECT_EQ(held->shopBchAddresses.size(), 1u);

    auto again = LoadConfigFromAssets();
    EXPECT_NE(again, held) << "another record was current: the document is loaded anew";
    EXPECT_EQ(GetConfig()->DbFileName, "data/db/gamedb.dat");
}

// The accessors read the record they hold, never one a republish frees under
// them (AddressSanitizer reports a read of a freed record here).
TEST(Config, AccessorsDuringRepublish) {
    LoadConfigFromAssets();
    std::atomic<bool> stop{false};
    std::atomic<int64_t> reads{0};
    std::vector<std::jthread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                EXPECT_TRUE(IsSqlLite());
                EXPECT_FALSE(IsMsSql());
                EXPECT_TRUE(GetDbConnectionString().starts_with("data/db/gamedb.dat?"));
                EXPECT_EQ(IsTestNet(), !IsMainNet());
                EXPECT_TRUE(IsShopAddress(GetRandomShopAddress()));
                (void)GetLogLevel();
                ++reads;
            }
        });
    const auto& text = ReleaseConfigText();
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(LoadConfigFromText(text, true));
    test::waitFor([&] { return reads.load() > 100; }, std::chrono::seconds(10));
    stop = true;
    readers.clear();
    LoadConfigFromAssets();
}

}  // namespace
}  // namespace tlk::config
