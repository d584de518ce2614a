// The download statistics server on 127.0.0.1 at a port the system picks.
#include <gtest/gtest.h>

#include <httplib.h>

#include <fstream>

#include "support/memory_update_store.h"
#include "support/temp_dir.h"
#include "upd/statistics_server.h"

namespace tlk::upd {
namespace {
namespace statistics_server_test {

namespace fs = std::filesystem;

using MemoryStore = test::MemoryUpdateStore;

// Runs a real StatisticsServer over HTTP and checks both its answers and the counters it leaves
// behind. The server and the tests share one in-memory store: a test puts files into the downloads
// folder or counters into the store, sends a request through the client, then reads the reply and
// the store. A separate test feeds the counter formatting directly with text.
class Statistics : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 leaves the choice to the system, so the client can only be built from the port
        // that Start returns.
        auto port = server.Start("127.0.0.1", 0);
        ASSERT_TRUE(port) << port.error().message();
        client = std::make_unique<httplib::Client>("127.0.0.1", *port);
        // Decoys one and two levels above the downloads folder. An ofstream creates no folders, so
        // site must already exist here.
        std::ofstream(root.path() / "site" / "passwd") << "outside";
        std::ofstream(root.path() / "passwd") << "outside";
    }
    fs::path downloads() const { return root.path() / "site" / "downloads"; }

    test::TempDir root;
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    // Built from root and store, so both must stay declared above it; destruction in reverse order
    // also ends the server before them.
    StatisticsServer server{store, (root.path() / "site" / "downloads").string()};
    std::unique_ptr<httplib::Client> client;
};

TEST_F(Statistics, UnknownNamesAnswerNotFound) {
    for (const char* path : {"/downloads/", "/downloads/missing-linux.zip", "/downloads/.."}) {
        auto res = client->Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
        EXPECT_EQ(res->body, "404 page not found") << path;
    }
    // The missing file has linux in its name, so counting before the file is found would show up
    // here.
    EXPECT_EQ(store->GetUpdateInfo("linux_os_download_count"), "");
}

TEST_F(Statistics, FilesAreServedAndCounted) {
    std::ofstream(downloads() / "tidelurker-linux.zip") << "package bytes";
    // The loop number doubles as the expected counter: "1" after the first download, "2" after the
    // second.
    for (int i = 1; i <= 2; ++i) {
        auto res = client->Get("/downloads/tidelurker-linux.zip");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, "package bytes");
        EXPECT_EQ(store->GetUpdateInfo("linux_os_download_count"), std::to_string(i));
    }
    // A name holding two system names adds one to both counters.
    std::ofstream(downloads() / "macos-windows.zip") << "both";
    ASSERT_TRUE(client->Get("/downloads/macos-windows.zip"));
    EXPECT_EQ(store->GetUpdateInfo("mac_os_download_count"), "1");
    EXPECT_EQ(store->GetUpdateInfo("windows_os_download_count"), "1");
}

TEST_F(Statistics, TheStatsPageShowsTheCounters) {
    store->SetUpdateInfo("game_site_visits", "1234");
    store->SetUpdateInfo("linux_os_download_count", "1234567");
    store->SetUpdateInfo("mac_os_download_count", "junk");
    auto res = client->Get("/downloads/stats");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html");
    EXPECT_NE(res->body.find("TideLurker download stats"), std::string::npos);
    EXPECT_NE(res->body.find(">1,234<"), std::string::npos);
    EXPECT_NE(res->body.find(">1,234,567<"), std::string::npos);
    // Unreadable text such as "junk" shows as 0; the windows counter, not set here, can also
    // satisfy this search.
    EXPECT_NE(res->body.find(">0<"), std::string::npos);
    for (const char* marker : {"#pagevisits", "#windownloads", "#linuxdownloads", "#macosdownloads"})
        EXPECT_EQ(res->body.find(marker), std::string::npos) << marker;
}

TEST_F(Statistics, RequestsStayInsideTheDownloadsFolder) {
    // A path folded back into the folder may find this file, so status 200 is accepted only with
    // its content.
    std::ofstream(downloads() / "passwd") << "inside";
    for (const char* path : {"/downloads/../../passwd", "/downloads/../passwd", "/downloads/%2e%2e/passwd"}) {
        auto res = client->Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_NE(res->body, "outside") << path;
        if (res->status == 200) {
            EXPECT_EQ(res->body, "inside") << path;
        }
    }
}

TEST(CounterText, GroupsOfThree) {
    // The sign takes no part in the grouping: -12345 becomes -12,345. Empty and non-numeric text
    // give 0.
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{{"0", "0"},
                                                                                 {"999", "999"},
                                                                                 {"1000", "1,000"},
                                                                                 {"1234", "1,234"},
                                                                                 {"1234567", "1,234,567"},
                                                                                 {"-12345", "-12,345"},
                                                                                 {"", "0"},
                                                                                 {"abc", "0"}})
        EXPECT_EQ(FormatCounter(in), out) << in;
}

}  // namespace statistics_server_test
}  // namespace
}  // namespace tlk::upd
