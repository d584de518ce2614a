// The start-up export, one scenario per child process (child_process.h).
#include "child_process.h"

#include "app/envelope.h"
#include "config/config.h"
#include "game/work.h"
#include "game/world_clock.h"
#include "p2p/network_layer.h"
#include "p2p/server_configuration.h"
#include "platform/netstack/peer_id.h"
#include "support/export_answer.h"
#include "support/fake_chain.h"
#include "support/fake_network_port.h"
#include "support/log_capture.h"
#include "support/loopback_network.h"
#include "support/recording_upper_layer.h"
#include "support/startup_recorder.h"
#include "support/temp_dir.h"
#include "tdb/config_updater.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/store.h"
#include "timer/in_app_timer.h"
#include "utils/utils.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

extern "C" {
// Declared by hand with C linkage, so the linker matches these by name alone: if an export changed
// its parameters, this program would still link and would pass the wrong arguments.
char* M13(const char* passphrase);
char* M14(const char* passphrase, const char* userName);
char* M67(const char* city);
char* M15();
char* M18();
char* M19(const char* message, const char* userName);
char* M94(const char* passphrase);
char* M95();
}

namespace tlk::startup {
namespace {
namespace startup_test {

namespace fs = std::filesystem;
using test::StartupRecorder;

// The log check searches app.log for this exact text, and its upper-case form serves as a wrong
// phrase, so it must stay lower case and unlikely to occur in an ordinary log line.
constexpr const char* kPhrase = "harbour lights at dusk";
// A valid 24-word recovery phrase, so that tests can look for it in the log.
constexpr const char* kRecovery =
    "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful legal "
    "winner thank year wave sausage worth title";

using test::take;

// Both texts cross as C strings, so a zero byte would cut them short; none of the phrases or names
// used here holds one.
std::string m14(const std::string& phrase, const std::string& name) { return take(M14(phrase.c_str(), name.c_str())); }

// Tests compare the whole serialized envelope, so the id, the exact wording and the JSON layout
// all have to match.
std::string failed(int64_t id, const std::string& text) { return app::failure(id, text).toJsonString(); }

// Gives -1 for an answer that is not a JSON object or has no errorId. That differs from 0, so an
// unreadable answer cannot pass for a success.
int64_t errorIdOf(const std::string& answer) {
    auto j = nlohmann::json::parse(answer, nullptr, false);
    return j.is_object() && j.contains("errorId") ? j["errorId"].get<int64_t>() : -1;
}

// The parsed Content of a successful envelope.
nlohmann::json contentOf(const std::string& answer) {
    // The envelope is parsed first, and then its Content, which is itself JSON text held in a
    // string. Anything but a success with a Content gives null, which is why callers check
    // is_object() before they read fields.
    auto j = nlohmann::json::parse(answer, nullptr, false);
    if (!j.is_object() || j.value("errorId", -1) != 0 || !j.contains("Content")) return nullptr;
    return nlohmann::json::parse(j["Content"].get<std::string>(), nullptr, false);
}

// What the player holds of an asset at a location.
int64_t heldAt(const std::string& location, const std::string& code) {
    // Works on the database open in this process, so the caller must have completed a start-up
    // here first.
    auto db = tdb::Open().value();
    auto loc = db->InventoryLocation.Where("Code", "=", location).First();
    auto asset = db->AssetType.Where("Code", "=", code).First();
    // An unknown location or asset gives -1 rather than 0, so a test that expects 0 also proves
    // that both codes exist in the catalogue.
    if (!loc || !asset) return -1;
    // A holding may be spread over several rows of the same location and asset, so the quantities
    // are added up instead of reading the first row.
    auto rows = db->Inventory.Where("InventoryLocationID", "=", loc->ID).And("AssetTypeID", "=", asset->ID).ToList();
    int64_t sum = 0;
    if (rows)
        for (const auto& r : *rows) sum += r.Quantity;
    return sum;
}

// Copies the characters without a terminating zero, so the receiver gets just the bytes of the
// message.
std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// An unknown asset and an asset without a shop entry both give the empty string, so this can be
// polled until a catalogue entry appears.
std::string shopLabelOf(const std::string& code) {
    auto db = tdb::Open().value();
    auto asset = db->AssetType.Where("Code", "=", code).First();
    if (!asset) return "";
    auto item = db->ShopCatalog.Where("AssetTypeID", "=", asset->ID).First();
    return item ? item->Label : "";
}

// A file that cannot be opened reads as the empty string; no error is raised.
std::string fileText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets a new folder, and each start-up runs in a child process of its own. What one
// child keeps in memory ends with it, so consecutive children of a test share nothing but the
// files in the folder, as consecutive runs of the game do.
class Startup : public testing::Test {
protected:
    static void SetUpTestSuite() { useForkedChildren(); }

    // The recovery phrase is set before the body runs, so a wallet made in the scenario has known
    // words to look for in the log. A body may still change the recorder, as long as it does so
    // before it calls m14.
    void inChild(const fs::path& where, const std::function<void(StartupRecorder&)>& body) {
        runInChild(where, [&](StartupRecorder& recorder) {
            recorder.mnemonic = kRecovery;
            body(recorder);
        });
    }
    // Calls without a path use the test's one folder: the first is a first run, and a later one
    // starts on the database that the first left behind.
    void inChild(const std::function<void(StartupRecorder&)>& body) { inChild(dir.path(), body); }

    test::TempDir dir;
};

// Five bytes is one below the minimum of six. That neither the log file nor the data folder exists
// afterwards shows that the length is checked before start-up touches the disk.
TEST_F(Startup, AShortPassPhraseIsRefusedBeforeAnythingIsOpened) {
    inChild([](StartupRecorder&) {
        EXPECT_EQ(m14("12345", "captain"),
                  failed(42, "Passphrase is too short. A minimum of 6 characters is required."));
        EXPECT_FALSE(fs::exists("app.log"));
        EXPECT_FALSE(fs::exists("data"));
    });
}

// The key derivation runs over the whole phrase: a huge one would hold the
// caller for many seconds, so it is refused before anything is opened.
TEST_F(Startup, APassPhraseOverTheUpperBoundIsRefusedBeforeAnyKeyIsDerived) {
    const std::string tooLong = failed(42, "Passphrase is too long. At most 1024 bytes are allowed.");
    const std::string phrase1025(1025, 'p');
    // Neither call leaves a data folder, so the next child is still a first run and can set its
    // own phrase.
    inChild([&](StartupRecorder&) {
        EXPECT_EQ(take(M13(phrase1025.c_str())), tooLong) << "on a first run too";
        EXPECT_EQ(m14(phrase1025, "captain"), tooLong);
        EXPECT_FALSE(fs::exists("app.log"));
        EXPECT_FALSE(fs::exists("data"));
    });
    // At the bound the phrase opens the game; on a later run M13 refuses a
    // longer one instead of testing it against the file.
    inChild([](StartupRecorder&) { EXPECT_EQ(m14(std::string(1024, 'p'), "captain"), app::success().toJsonString()); });
    // This child finds the database made with the 1024-byte phrase, so here M13 has a file to test
    // the phrase against. One byte more brings the answer about length, not the one about a wrong
    // phrase.
    inChild([&](StartupRecorder&) {
        EXPECT_EQ(take(M13(std::string(1024, 'p').c_str())), app::success().toJsonString());
        EXPECT_EQ(take(M13(phrase1025.c_str())), tooLong);
    });
}

// A plain file named data stands where the folder has to be made, so creating the directories
// fails.
TEST_F(Startup, AFileWhereTheDataFolderGoesEndsStartUp) {
    std::ofstream(dir.path() / "data") << "not a folder";
    inChild([](StartupRecorder&) {
        // Six bytes is the shortest phrase accepted, so start-up gets past the length check and
        // fails at the folders.
        const std::string answer = m14("123456", "captain");
        EXPECT_EQ(errorIdOf(answer), 11) << answer;
        // The fixed beginning of the message is compared and not the cause that follows it.
        EXPECT_NE(answer.find("Installation is not valid due to: "), std::string::npos) << answer;
    });
}

TEST_F(Startup, UserNamesThatCannotStartAGame) {
    // Too short, counted in bytes: "abc" fails, while "äbc" (4 bytes) passes
    // this check (and then fails on the wallet, made to fail here).
    test::TempDir first, second;
    inChild(first.path(), [](StartupRecorder&) {
        EXPECT_EQ(m14(kPhrase, "abc"),
                  failed(11, "Installation not valid. Provided username is empty or shorter than 4 characters."));
        EXPECT_FALSE(fs::exists("data/db/gamedb.dat")) << "a refused first run makes no database";
    });
    // So the player may come back with another pass phrase.
    inChild(first.path(), [](StartupRecorder&) {
        EXPECT_EQ(m14("another pass phrase", "captain"), app::success().toJsonString());
    });
    // The wallet is made to fail so that the scenario stops soon after the name check: the
    // wallet's error in the answer proves that the name was accepted.
    inChild(second.path(), [](StartupRecorder& recorder) {
        recorder.failCall("NewWalletFromBip39Seed", "stop here");
        // The literal is split because a hex escape takes in every hex digit that follows: written
        // in one piece, b and c would become part of the escape. The bytes are c3 a4 62 63, four
        // in all, though a reader sees three letters.
        EXPECT_EQ(m14(kPhrase, "\xc3\xa4" "bc"), failed(1, "Unable to make new app due to: : stop here."));
    });
    // No name on a first run: refused before the database is made, so that
    // another pass phrase opens the game afterwards.
    test::TempDir unnamed;
    // This and the next child share a folder. If the refused run had left a database, it would be
    // bound to the first phrase and the second phrase would be refused with id 43.
    inChild(unnamed.path(), [](StartupRecorder&) {
        EXPECT_EQ(m14(kPhrase, ""), failed(51, "No username provided and database is empty"));
        EXPECT_FALSE(fs::exists("data/db/gamedb.dat"));
    });
    inChild(unnamed.path(), [](StartupRecorder&) {
        EXPECT_EQ(m14("another pass phrase", "captain"), app::success().toJsonString());
    });
    // Too long or not UTF-8: the name goes out with every chat line. 256
    // bytes pass this check.
    const std::string badName =
        failed(11, "Installation not valid. Provided username is longer than 256 bytes or not valid UTF-8.");
    // In turn: one byte over the limit, 50 MiB, two bytes that never occur in UTF-8, and the lead
    // byte c3 followed by 28, which is no continuation byte. The last two are short enough, so it
    // is their encoding that gets them refused.
    for (const std::string& name : {std::string(257, 'n'), std::string(50 << 20, 'n'), std::string("capt\xff\xfe"),
                                    std::string("\xc3\x28" "abcd")}) {
        // Each name needs a folder of its own, because the check for a missing database file means
        // something only on a first run.
        test::TempDir fresh;
        inChild(fresh.path(), [&](StartupRecorder&) {
            // A failure prints the size of the name, since one of the names is 50 MiB long.
            EXPECT_EQ(m14(kPhrase, name), badName) << name.size();
            EXPECT_FALSE(fs::exists("data/db/gamedb.dat"));
        });
    }
    test::TempDir third;
    inChild(third.path(), [](StartupRecorder& recorder) {
        recorder.failCall("NewWalletFromBip39Seed", "stop here");
        EXPECT_EQ(m14(kPhrase, std::string(256, 'n')), failed(1, "Unable to make new app due to: : stop here."));
    });
}

// The bound is on a name given to start-up: a player stored with a longer
// name (by an older version) still starts.
TEST_F(Startup, AStoredPlayerWithALongNameStarts) {
    // 300 bytes is over the limit of 256 that M14 sets on a name it is given.
    const std::string name(300, 'n');
    // The player is written straight into the database, since M14 would refuse this name. The
    // order matters: configuration, then folders, then the database in them, then the row.
    inChild([&](StartupRecorder&) {
        config::LoadConfigFromAssets();
        ASSERT_TRUE(utils::CreateDataDirectories(""));
        ASSERT_TRUE(tdb::Initialize(kPhrase));
        auto db = tdb::Open().value();
        tdb::models::DbPlayer p;
        p.Username = name;
        p.CurrentProffesion = "FISHERMAN";
        p.CurrentEcoSystem = 1;
        ASSERT_TRUE(db->Player.Insert(p));
    });
    // With an empty name start-up takes the stored player, so the long name is never given to M14
    // and its limit does not apply.
    inChild([&](StartupRecorder&) {
        EXPECT_EQ(m14(kPhrase, ""), app::success().toJsonString());
        ASSERT_TRUE(tdb::CurrentPlayer());
        EXPECT_EQ(tdb::CurrentPlayer()->Username, name);
    });
}

TEST_F(Startup, WalletFailuresAndAWalletThatIsNotReady) {
    struct Case {
        const char* what;
        std::function<void(StartupRecorder&)> arrange;
        std::string want;
    };
    // The exact texts tell the paths apart: a failed load gives its error after one colon, while a
    // failure in making the wallet gives a second colon before the error.
    const Case cases[] = {
        {"load fails", [](StartupRecorder& r) { r.failCall("LoadWalletFromDatabase", "disk on fire"); },
         failed(1, "Unable to make new app due to: disk on fire.")},
        {"phrase fails", [](StartupRecorder& r) { r.failCall("NewWalletMnemonicString", "no entropy"); },
         failed(1, "Unable to make new app due to: : no entropy.")},
        {"no wallet", [](StartupRecorder& r) { r.noWallet = true; },
         failed(2, "There is no wallet assigned to the player, create one.")},
        {"not ready", [](StartupRecorder& r) { r.walletStatus = 1; },
         failed(3, "Wallet is not ready, check the logs.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir fresh;
        // Every case has to be a first run, or a wallet stored by the case before would be loaded
        // and the failure in making one would never be reached.
        inChild(fresh.path(), [&](StartupRecorder& recorder) {
            c.arrange(recorder);
            EXPECT_EQ(m14(kPhrase, "captain"), c.want);
            // In all four cases start-up has to give up before the wallet is started, including
            // the last, where a wallet exists but reports that it is not ready.
            EXPECT_FALSE(recorder.called("StartWallet"));
        });
    }
}

TEST_F(Startup, ThePlayersNetworkFailing) {
    inChild([](StartupRecorder& recorder) {
        // The server configuration is made before the peers and the timer are started, so a
        // failure here must leave the timer untouched.
        recorder.failCall("NewServerConfiguration", "no keys");
        EXPECT_EQ(m14(kPhrase, "captain"), failed(10, "Unable to start P2P server due to: no keys."));
        EXPECT_FALSE(recorder.called("StartTimer"));
    });
    test::TempDir second;
    inChild(second.path(), [](StartupRecorder& recorder) {
        test::LogCapture log;
        recorder.failCall("StartPeers", "port taken");
        // Stopping the wallet fails as well. The answer must still name the first failure, the
        // peers, while the second goes to the log.
        recorder.failCall("StopWallet", "stuck");
        EXPECT_EQ(m14(kPhrase, "captain"), failed(10, "Unable to start P2P server due to: port taken."));
        const auto calls = recorder.calls();
        const auto peers = std::ranges::find(calls, "StartPeers");
        ASSERT_NE(peers, calls.end());
        // By the time the peers fail, the wallet is already running, so the very next recorded
        // call has to stop it.
        EXPECT_EQ(*(peers + 1), "StopWallet");
        EXPECT_FALSE(recorder.called("StartTimer"));
        EXPECT_NE(log.text().find("Error during wallet close"), std::string::npos);
    });
}

TEST_F(Startup, ABootstrapConfigurationEndsTheProcess) {
    // The block runs in a child that must end with status 1 and write the message to standard
    // error. Status 2 means that the run type was not found in the release text and so could not
    // be replaced; status 0 means that m14 returned. Either one fails the test.
    EXPECT_EXIT(
        {
            test::ScopedCwd cwd(dir.path());
            std::string text = config::ReleaseConfigText();
            const std::string from = "\"p2pRunType\": \"regular\"";
            const auto at = text.find(from);
            if (at == std::string::npos) std::_Exit(2);
            text.replace(at, from.size(), "\"p2pRunType\": \"BootStrap\"");
            config::overrideBuiltInTextForTesting(text);
            bindStartupServices(std::make_shared<StartupRecorder>());
            m14(kPhrase, "captain");
            std::_Exit(0);
        },
        testing::ExitedWithCode(1), "This is not and cannot be bootstrap node");
    // The exit does not wait for the export it was called from.
    EXPECT_EQ(fileText(dir.path() / "app.log").find("did not stop"), std::string::npos);
}

TEST_F(Startup, ALaterRunWithAnotherPassPhraseIsRefused) {
    // Both runs share one child: the database is made with the first phrase, then its in-memory
    // state is reset, so that M14 has to open the existing file again.
    inChild([](StartupRecorder&) {
        config::LoadConfigFromAssets();
        ASSERT_TRUE(utils::CreateDataDirectories(""));
        ASSERT_TRUE(tdb::Initialize("the first pass phrase"));
        tdb::ResetForTesting();  // as if this were the next run
        EXPECT_EQ(m14("the second pass phrase", "captain"),
                  failed(43, "Failed to open database (probably wrong passphrase)."));
    });
}

TEST_F(Startup, ASuccessfulStartUpRunsEveryStepInOrderAndOnlyOnce) {
    inChild([](StartupRecorder& recorder) {
        EXPECT_EQ(m14(kPhrase, "captain"), app::success().toJsonString());
        const std::vector<std::string> order = {
            "StartUpdateService", "IsNewVersionFirstRun", "LoadConstructs",
            "RemoveDuplicateInventoryItems", "FixRealTokenQuantities", "FixInventoryUsedCapacity",
            "FixInventoryLocationUsedCounters", "CleanupMarket", "InstallBoatMaker", "CurrentWallet",
            "WalletStatus", "StartWallet", "AddMissingTokenAssetTypes", "NewServerConfiguration", "StartPeers",
            "StartTimer", "StartGame", "RemoveOldFiles", "SetFirstRunAfterInstallDone", "StartLottery",
            "StartPlayerTokens"};
        // The recorder also notes calls that are not listed, such as NewWalletFromBip39Seed, so
        // these are dropped first. Repeats of a listed call are kept, so a step that ran twice
        // would make the sequences differ.
        std::vector<std::string> calls;
        for (const auto& c : recorder.calls())
            if (std::ranges::find(order, c) != order.end()) calls.push_back(c);
        EXPECT_EQ(calls, order);

        // The phrase is the open database's; a second call runs nothing.
        EXPECT_EQ(take(M94(kPhrase)), "TRUE");
        EXPECT_EQ(take(M94("HARBOUR LIGHTS AT DUSK")), "FALSE");
        // The count is taken before two more start-ups: one with the right phrase, which succeeds
        // at once, and one with another phrase, which is refused although the game is running.
        // Neither may add a recorded call.
        const auto before = recorder.calls().size();
        EXPECT_EQ(m14(kPhrase, "captain"), app::success().toJsonString());
        EXPECT_EQ(errorIdOf(m14("another pass phrase", "captain")), 43);
        EXPECT_EQ(recorder.calls().size(), before);

        // The poll works now.
        const std::string poll = take(M15());
        EXPECT_EQ(errorIdOf(poll), 0) << poll.substr(0, 200);

        // The log file is private and holds neither phrase.
        struct stat st {};
        ASSERT_EQ(::stat("app.log", &st), 0);
        // The mask removes the file type from the mode and leaves the permission bits: read and
        // write for the owner, nothing for anyone else.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::string log = fileText("app.log");
        EXPECT_EQ(log.find(kPhrase), std::string::npos);
        EXPECT_EQ(log.find("legal winner"), std::string::npos);
        // At the shipped level (errors only) it holds no line below an
        // error, not even those start-up logged before it read the level.
        for (const char* tag : {"[SQL]", "[FIN]", "[DEB]", "[INF]", "[WARN]"})
            EXPECT_EQ(log.find(tag), std::string::npos) << tag << "\n" << log.substr(0, 2000);
    });
}

TEST_F(Startup, TheStartedServicesRun) {
    inChild([](StartupRecorder&) {
        // Before start-up there is no game to take the setting.
        EXPECT_EQ(take(M67("AL")), "OK");
        EXPECT_EQ(m14(kPhrase, "captain"), app::success().toJsonString());
        // The empty value shows that the M67 call before start-up answered OK but stored nothing.
        // The same call after start-up stores 1 under the city's key.
        EXPECT_EQ(tdb::maps::PlayerConfigurationMap().GetConfiguration("AL_factory_auto-work"), "");
        EXPECT_EQ(take(M67("AL")), "OK");
        EXPECT_EQ(tdb::maps::PlayerConfigurationMap().GetConfiguration("AL_factory_auto-work"), "1");

        // The consumer of chain-published catalogues runs.
        ASSERT_TRUE(tdb::ConfigUpdateChannel().put(bytesOf(
            R"(SHOP[{"code": "fishing-boat", "type": 1, "label": "Dory", "price": 10000, "maxQt": 1,)"
            R"( "marketQt": -1, "buyQuantity": 1}])")));
        // The message is consumed some time after it is put into the channel, so the shop entry is
        // polled for, not read once.
        EXPECT_TRUE(test::waitFor([] { return shopLabelOf("fishing-boat") == "Dory"; }, std::chrono::seconds(30)));

        // The cool-down timer ticks.
        EXPECT_TRUE(test::waitFor([] { return timer::Service().tickCount() > 0; }, std::chrono::seconds(10)));
    });
}

TEST_F(Startup, WorkThatEndedWhileTheGameWasAwayIsDeliveredAsTheClockCatchesUp) {
    // The chain stands at 102 in both runs. The first run leaves a game last
    // played at 100, with a factory work that ended at 101.
    constexpr int32_t kChainHeight = 102;
    // Calls runInChild directly, not through inChild, because the scenario needs to choose the
    // chain height.
    runInChild(
        dir.path(),
        [](StartupRecorder&) {
            ASSERT_EQ(m14(kPhrase, "captain"), app::success().toJsonString());
            // The services are stopped before the settings are changed; a running clock could move
            // the stored height past 100 or deliver the work before this process ends.
            StopStartedServices();
            auto& settings = tdb::maps::PlayerConfigurationMap();
            settings.SetConfiguration(game::kLastProcessedHeightKey, "100");
            settings.SetConfiguration("TI_factory", "factory-lvl-1");
            game::Work work;
            work.Product = {"armor-piercing-ammo", 1, "Anti armor ammo", ""};
            work.StartChainBlock = 100;
            work.EndChainBlock = 101;
            settings.SetConfiguration("TI_factory_current-work", work.ToJson());
            // A starting point of 0 makes the 50 found in the second run the result of this one
            // delivery.
            EXPECT_EQ(heldAt("TI", "armor-piercing-ammo"), 0);
        },
        true, kChainHeight);
    runInChild(
        dir.path(),
        [](StartupRecorder&) {
            ASSERT_EQ(m14(kPhrase, "captain"), app::success().toJsonString());
            auto& settings = tdb::maps::PlayerConfigurationMap();
            // Catching up takes the clock from 100 to 102, past block 101 where the work ended.
            // The holding is read only once the stored height is 102, since before that the work
            // may still be pending.
            EXPECT_TRUE(test::waitFor(
                [&] { return settings.GetConfiguration(game::kLastProcessedHeightKey) == "102"; },
                std::chrono::seconds(30)))
                << settings.GetConfiguration(game::kLastProcessedHeightKey);
            // One lot of the product, delivered and the work gone together.
            EXPECT_EQ(heldAt("TI", "armor-piercing-ammo"), 50);
            EXPECT_EQ(settings.GetConfiguration("TI_factory_current-work"), "");
            // The count is read after the catch-up, so the wait needs a new tick and proves that
            // the timer goes on running afterwards.
            const auto ticks = timer::Service().tickCount();
            EXPECT_TRUE(test::waitFor([&] { return timer::Service().tickCount() > ticks; }));
        },
        true, kChainHeight);
}

// The whole backend over the players' network on 127.0.0.1, with a bootstrap
// node of the test's own, and the light client faked.
TEST_F(Startup, EndToEndOverThePlayersNetwork) {
    inChild([](StartupRecorder& recorder) {
        // Declared before the node that keeps a pointer to it, so it is destroyed after the node.
        test::RecordingUpperLayer bootUpper;
        p2p::networkLayerService boot(test::loopbackNetworkOptions());
        boot.SetUpperLayer(&bootUpper);
        // The bootstrap node has to be listening before the configuration is written, because its
        // actual port and peer id go into that text.
        ASSERT_TRUE(boot.Start(test::loopbackServerConfiguration(test::ed25519TestKey(1), "bootstrap")));
        // Replaces the built-in configuration and so must come before m14, which reads it.
        config::overrideBuiltInTextForTesting(test::testNodeConfigText(
            {.runType = "regular", .logLevel = "ERROR", .listenPort = 0,
             .bootstrap = {{boot.GetPeerID(), test::listenPortOf(boot.ListenAddresses())}}, .regtestPeers = {}}));
        // Lets the recorder bring up the real players' network, while the light client stays a
        // fake.
        recorder.realPeers = true;

        ASSERT_EQ(m14(kPhrase, "captain"), app::success().toJsonString());
        EXPECT_TRUE(recorder.called("PeerNetworkOptions"));

        // Up under the identity kept in the player's settings, but offline:
        // the only peer it reached is its bootstrap node, which is no player.
        const auto ownKey = p2p::NewServerConfiguration();
        ASSERT_TRUE(ownKey) << ownKey.error().message();
        // The peer id follows from the public key alone, so the id computed here must equal the
        // one the running host reports.
        const std::string ownId = netstack::PeerId::fromPublicKey(ownKey->PublicKey).toString();
        const auto status = contentOf(take(M18()));
        ASSERT_TRUE(status.is_object()) << status.dump();
        EXPECT_EQ(status["status"], "OFFLINE");
        EXPECT_EQ(status["noOfConnectedPeers"], 0);
        EXPECT_EQ(status["hostID"], ownId);
        // Before a start-up this field is null; an array shows that the host is up, even though
        // the status still says offline.
        EXPECT_TRUE(status["listenAddresses"].is_array()) << status.dump();
        // The connection is confirmed from the other side: the bootstrap node must list this
        // player's id in one of its buckets. That happens in the background, so it is polled.
        EXPECT_TRUE(test::waitFor(
            [&] {
                for (const auto& [height, peers] : boot.getBucketInfoMap())
                    for (const auto& p : peers)
                        if (p.PeerID.toString() == ownId) return true;
                return false;
            },
            std::chrono::seconds(30)));

        // A chat line reaches the bootstrap node, under the player's name.
        EXPECT_EQ(errorIdOf(take(M19("ahoy from the harbour", "someone-else"))), 0);
        // M19 was given another user name, yet the line must arrive as captain: the name comes
        // from the stored player, not from the caller.
        EXPECT_TRUE(test::waitFor(
            [&] {
                for (const auto& line : test::chatLinesIn(bootUpper.received()))
                    if (line.Username == "captain" && line.Message.find("ahoy from the harbour") != std::string::npos)
                        return true;
                return false;
            },
            std::chrono::seconds(30)));

        // The poll carries the light client's height.
        const auto snapshot = contentOf(take(M15()));
        ASSERT_TRUE(snapshot.is_object());
        EXPECT_EQ(snapshot["wallet"]["currentBlockHeight"], 681400) << snapshot["wallet"].dump();

        // The shut-down closes the host.
        EXPECT_EQ(take(M95()), "OK");
        EXPECT_TRUE(recorder.called("StopPeers"));
        EXPECT_EQ(contentOf(take(M18()))["status"], "OFFLINE");
    });
}

TEST_F(Startup, AFailedCatalogueImportIsRetriedAtTheNextStart) {
    inChild([](StartupRecorder& recorder) {
        // A broken catalogue does not stop start-up: the answer is a success and the later steps
        // run. The first-run mark is left unset, and that is what makes the next start import the
        // catalogue again.
        recorder.failCall("LoadConstructs", "broken catalogue");
        EXPECT_EQ(m14(kPhrase, "captain"), app::success().toJsonString());
        EXPECT_TRUE(recorder.called("RemoveOldFiles"));
        EXPECT_FALSE(recorder.called("SetFirstRunAfterInstallDone"));
    });
}

TEST_F(Startup, ASecondPlayerOnTheSameDatabaseGetsARowAndAWalletOfItsOwn) {
    inChild([](StartupRecorder&) { EXPECT_EQ(m14(kPhrase, "captain"), app::success().toJsonString()); });
    // The same phrase opens the existing database, but the name matches no stored player, so
    // start-up makes a second player with a wallet.
    inChild([](StartupRecorder& recorder) {
        test::LogCapture log;
        EXPECT_EQ(m14(kPhrase, "first mate"), app::success().toJsonString());
        EXPECT_TRUE(recorder.called("NewWalletFromBip39Seed"));
        // The player hears that the name made a new player, and which name
        // the stored one has, before the rarer cause, a copy without its log.
        EXPECT_NE(log.text().find("The database exists but holds no player \"first mate\": a new player with a new "
                                  "wallet was created. A different name makes a new player: the database already "
                                  "holds \"captain\". Or the database is a copy of gamedb.dat taken without its -wal "
                                  "file"),
                  std::string::npos)
            << log.text();
        auto db = tdb::Open().value();
        // Two rows in each table show that the new player and wallet were added beside the first
        // ones, not written over them.
        for (const char* table : {"PLAYER", "WALLET"}) {
            auto rows = db->Queryx(std::string("SELECT COUNT(*) AS N FROM ") + table);
            ASSERT_TRUE(rows) << rows.error().message();
            ASSERT_EQ(rows->rows.size(), 1u);
            EXPECT_EQ(std::get<int64_t>(rows->rows[0][0]), 2) << table;
        }
    });
    // No name: the first player stored.
    inChild([](StartupRecorder& recorder) {
        // Two players are stored by now. The empty name picks captain, the first one, and not
        // first mate, who played last, and no wallet is made.
        EXPECT_EQ(m14(kPhrase, ""), app::success().toJsonString());
        EXPECT_FALSE(recorder.called("NewWalletFromBip39Seed"));
        EXPECT_EQ(tdb::CurrentPlayer()->Username, "captain");
    });
}

// The players named, in the order stored, five at most.
TEST(LaterRunNotice, NamesThePlayersTheDatabaseHolds) {
    const std::string made =
        "The database exists but holds no player \"bosun\": a new player with a new wallet was created. ";
    const std::string copy = "Or the database is a copy of gamedb.dat taken without its -wal file after a crash, "
                             "which lacks what that file held.";
    // The cases cover each form of the list: no names, one name, two joined with "and", and seven,
    // where five are named and the other 7 - 5 = 2 are counted.
    const struct {
        std::vector<std::string> held;
        std::string text;
    } cases[] = {
        {{}, made + "It held no player before: a copy of gamedb.dat taken without its -wal file after a crash lacks "
                    "what that file held."},
        {{"captain"}, made + "A different name makes a new player: the database already holds \"captain\". " + copy},
        {{"a1", "a2"}, made + "A different name makes a new player: the database already holds \"a1\" and \"a2\". " + copy},
        {{"a1", "a2", "a3", "a4", "a5", "a6", "a7"},
         made + "A different name makes a new player: the database already holds \"a1\", \"a2\", \"a3\", \"a4\", "
                "\"a5\" and 2 more. " + copy},
    };
    for (const auto& c : cases) EXPECT_EQ(MadeOnLaterRunNotice("bosun", {.player = true, .wallet = true}, c.held), c.text);
    // When the player existed and just the wallet was made, the notice is about the wallet alone
    // and the held names are left out.
    EXPECT_EQ(MadeOnLaterRunNotice("bosun", {.player = false, .wallet = true}, {"captain"}),
              "The database exists but holds no wallet of player \"bosun\": a new wallet was created.");
    // With neither a player nor a wallet made there is nothing to report, so the notice is empty.
    EXPECT_EQ(MadeOnLaterRunNotice("bosun", {}, {"captain"}), "");
}

}  // namespace startup_test
}  // namespace
}  // namespace tlk::startup
