// The self-update against a local HTTPS server: announcements, downloads,
// package checks, the all-or-nothing swap and the clean-up of moved files.
#include <gtest/gtest.h>

#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>

#include "game/event_poll_hooks.h"
#include "support/https_test_server.h"
#include "support/memory_update_store.h"
#include "upd/package.h"
#include "upd/update_service.h"

namespace tlk::upd {
namespace {
namespace update_service_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using MemoryStore = test::MemoryUpdateStore;

// Runs the self-update end to end against a local HTTPS server, a temporary install folder and an
// in-memory store. A test builds a zip from entries, serves it under a name, announces its address
// with its SHA-256 digest, then compares the install folder with what it was before. The Service()
// state outlives each test, so the fixture resets it on both sides and hands over the store and
// options before an update is announced. Refused updates must leave the folder's snapshot
// unchanged, while successful ones leave moved files that RemoveOldFiles clears.
struct Entry {
    std::string name;
    std::string content;
    uint32_t mode = 0100644;  // unix type and permission bits
};

// A zip archive of the entries, built with the zip library.
std::string makeZip(const std::vector<Entry>& entries) {
    test::TempDir dir;
    const std::string path = (dir.path() / "p.zip").string();
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    EXPECT_NE(z, nullptr);
    for (const auto& e : entries) {
        zip_int64_t i = 0;
        // A trailing slash makes a folder entry, and the content is then ignored.
        if (e.name.ends_with('/')) {
            i = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            // The last argument 0 leaves the buffer with the caller. The library reads it only in
            // zip_close, so entries must stay alive and unchanged until then.
            zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
            i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW);
        }
        EXPECT_GE(i, 0) << e.name;
        // Zip keeps the unix mode in the upper 16 bits of the external attributes: 0100644 is
        // 0x81A4 and is stored as 0x81A40000.
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, e.mode << 16);
    }
    // The archive is written to disk here, so the file can't be read back any earlier.
    EXPECT_EQ(zip_close(z), 0);
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string sha256Hex(const std::string& bytes) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    std::string out;
    char buf[3];
    for (unsigned char b : d) {
        // Two digits per byte keep leading zeros, so byte 10 gives "0a" and a digest is 64
        // characters long. The buffer's third character is the terminator.
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

void writeFile(const fs::path& path, const std::string& content) {
    // Creates missing parents, since an ofstream would fail silently without them.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry below dir: its kind, mode and content.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        // Filled by lstat, which describes a link itself and not its target, so swapping a file
        // for a link would change the snapshot.
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        std::string v = std::to_string(st.st_mode);
        // Content is read for regular files only; links and folders are compared by mode and path.
        if (S_ISREG(st.st_mode)) v += ":" + readFile(e.path());
        out[fs::relative(e.path(), dir).string()] = v;
    }
    return out;
}

class Update : public ::testing::Test {
protected:
    void SetUp() override {
        // Drops what an earlier test left, such as a pending restart, which would make the service
        // ignore announcements.
        Service().resetForTesting();
        Service().Start(false, store);
        UpdateOptions options;
        options.installDir = install.str();
        options.fetch.caFile = server.caFile();
        options.fetch.connectTimeout = 5s;
        options.fetch.totalTimeout = 20s;
        options.fetch.lowSpeedBytes = 1;
        options.fetch.lowSpeedTime = 1s;
        Service().SetOptions(options);

        // The old installation. Tests look for these contents either in place or in the _updold
        // copies.
        writeFile(install.path() / "tidelurker", "old program");
        writeFile(install.path() / "tlk_1_0.so", "old library");
        writeFile(install.path() / "assets" / "data.dat", "old data");

        // Only linux is served. Tests announce /pkg/_os_/name, so a hit proves that the marker was
        // replaced before the request.
        server.routes().Get(R"(/pkg/([^/]+)/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            // Handlers run on server threads while the test thread may change packages through
            // serve().
            std::lock_guard lock(mu);
            auto it = packages.find(req.matches[2]);
            if (req.matches[1] != "linux" || it == packages.end()) {
                res.status = 404;
                res.set_content("<html>not here</html>", "text/html");
                return;
            }
            res.set_content(it->second, "application/zip");
        });
        server.routes().Get(R"(/redir/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            const int n = std::stoi(req.matches[1]);
            // /redir/N answers the package after N redirects.
            res.set_redirect(n <= 1 ? server.url("/pkg/linux/good.zip") : server.url("/redir/" + std::to_string(n - 1)));
        });
        server.routes().Get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
            // Same host and port but the http scheme, so following this redirect would leave TLS.
            res.set_redirect("http://127.0.0.1:" + std::to_string(server.port()) + "/pkg/linux/good.zip");
        });
        server.routes().Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mu);
            // Waiting gives up the lock, so other handlers and serve() can go on. The flag is
            // checked under the lock, so a release set before the wait starts is not missed.
            released.wait_for(lock, 15s, [this] { return release; });
            res.set_content("late", "text/plain");
        });
        server.routes().Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
            // A chunked reply announces no length, so a size cap can only take effect while data
            // arrives. It sends 64 pieces of 16 KiB, 1 MiB in all.
            res.set_chunked_content_provider("application/zip", [](size_t offset, httplib::DataSink& sink) {
                if (offset >= (1 << 20)) {
                    sink.done();
                    return true;
                }
                std::string piece(1 << 14, 'z');
                return sink.write(piece.data(), piece.size());
            });
        });
        server.start();
    }

    void TearDown() override {
        {
            // The flag is set and the waiters are woken before the server stops, so a handler in
            // /stall can end at once and not sit out its 15 seconds.
            std::lock_guard lock(mu);
            release = true;
        }
        released.notify_all();
        server.stop();
        Service().resetForTesting();
        // The restart source in game lives outside the fixture, so it is cleared separately from
        // the service.
        game::setRestartRequiredSource({});
    }

    void serve(const std::string& name, const std::string& bytes) {
        // A name served again gets the new bytes, which lets loops reuse one address.
        std::lock_guard lock(mu);
        packages[name] = bytes;
    }

    // The default version 1.14 is one step above the running 1.13, so a test that gives no version
    // announces a newer one.
    Status update(const std::vector<std::string>& urls, const std::string& digest, double version = 1.14) {
        return Service().Update(urls, version, "", "", digest, false);
    }

    // A package replacing the program, the library and a data file, and adding a nested file.
    std::string goodPackage() {
        // The order matters to the swap test: the program and the library come before the data
        // file whose move fails there. SetUp creates no assets/maps folder, so the install has to
        // make it.
        return makeZip({{"tidelurker", "new program", 0100755},
                        {"tlk_1_0.so", "new library"},
                        {"assets/data.dat", "new data"},
                        {"assets/maps/new.json", "{}"}});
    }

    test::TempDir install;
    test::HttpsTestServer server;
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    // Guards packages and release. The handlers use these members, which are declared after the
    // server and so destroyed before it; TearDown must therefore stop the server first.
    std::mutex mu;
    std::condition_variable released;
    bool release = false;
    std::map<std::string, std::string> packages;
};

TEST_F(Update, AnnouncementsThatDownloadNothing) {
    // Well formed, 64 lower-case hex digits, so the cases using it are turned down for their
    // version or addresses and not for the digest.
    const std::string digest(64, 'a');
    const std::string url = server.url("/pkg/_os_/good.zip");
    // An ignored announcement counts as success, so the real proof is the request count of 0
    // below.
    EXPECT_TRUE(update({url}, "", 9.0));                          // no digest
    EXPECT_TRUE(update({url}, std::string(64, 'A'), 9.0));        // not lower case
    EXPECT_TRUE(update({url}, std::string(63, 'a'), 9.0));        // too short
    EXPECT_TRUE(update({url}, std::string(63, 'a') + "g", 9.0));  // not hex
    EXPECT_TRUE(update({url}, digest, 1.13));                     // the running version
    EXPECT_TRUE(update({url}, digest, 1.12));
    // 1.15 is above the running version but equal to the stored one, which is enough to ignore it.
    store->SetUpdateInfo("LastUpdateVersion", "1.1500");
    EXPECT_TRUE(update({url}, digest, 1.15));
    // The stored version is looked at before the addresses.
    EXPECT_TRUE(update({}, digest, 1.14));
    EXPECT_EQ(server.totalRequests(), 0);
    EXPECT_FALSE(Service().IsRestartRequired());

    // With 1.13 stored, 1.14 is new, so the check gets as far as the empty address list, which is
    // an error.
    store->SetUpdateInfo("LastUpdateVersion", "1.1300");
    auto empty = update({}, digest, 1.14);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "update request sent, but the download urls are empty");
}

TEST_F(Update, WithoutAStoreNothingIsDone) {
    // Takes away the store that SetUp handed over.
    Service().resetForTesting();
    auto r = update({server.url("/pkg/_os_/good.zip")}, std::string(64, 'a'));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Store provider not set at update service!");
}

TEST_F(Update, NewVersionFirstRun) {
    // Text that holds no usable number counts as a first run. "nan" needs its own case because
    // every ordering comparison with NaN is false. Otherwise only a stored version below 1.13
    // counts, so 1.12 does while 1.13 and 1.14 do not.
    for (const auto& [stored, expected] : std::vector<std::pair<std::string, bool>>{
             {"", true}, {"abc", true}, {"nan", true}, {"1.1200", true}, {"1.1300", false}, {"1.1400", false}}) {
        store->SetUpdateInfo("LastUpdateVersion", stored);
        EXPECT_EQ(Service().IsNewVersionFirstRun(), expected) << stored;
    }
    // Stores the running version with four decimals, the form used in the cases above.
    Service().SetFirstRunAfterInstallDone();
    EXPECT_EQ(store->GetUpdateInfo("LastUpdateVersion"), "1.1300");
}

TEST_F(Update, BadAnnouncementsAreRefused) {
    for (const char* json : {"", "[]", "not json", R"({"version": "1.14"})", R"({"version": NaN})",
                             R"({"downloadUrls": "https://x"})", R"({"downloadUrls": [1]})",
                             R"({"hashStringLin": 5})", R"({"isMandatoryUpdate": "yes"})"})
        EXPECT_FALSE(Service().UpdateFromRawContent(json)) << json;
    // Keys match whatever their case, and unknown keys are skipped.
    auto info = DecodeAppUpgradeInfo(R"({"DOWNLOADURLS": ["a"], "version": 1.14, "other": {}})");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->downloadUrls, std::vector<std::string>{"a"});
    EXPECT_DOUBLE_EQ(info->version, 1.14);
    EXPECT_EQ(server.totalRequests(), 0);
}

TEST_F(Update, TheFirstMatchingAddressIsInstalledAndNoFurtherOneAsked) {
    const std::string good = goodPackage();
    serve("good.zip", good);
    // Downloads without trouble but has another digest, so the search must go on past it.
    serve("wrong.zip", makeZip({{"tidelurker", "evil"}}));
    const std::vector<std::string> urls = {server.url("/pkg/_os_/wrong.zip"), server.url("/pkg/_os_/good.zip"),
                                           server.url("/pkg/_os_/missing.zip")};
    // The order is random, so a single run might meet the match first and never try the others.
    for (int round = 0; round < 3; ++round) {
        // Stands in for the restart: without it, the install of the previous round would make this
        // announcement be ignored.
        Service().resetForTesting();
        Service().Start(false, store);
        auto options = UpdateOptions();
        options.installDir = install.str();
        options.fetch.caFile = server.caFile();
        Service().SetOptions(options);
        // The log grows over all rounds, so only entries from this position on belong to the
        // current one.
        const auto before = server.requestLog().size();
        ASSERT_TRUE(update(urls, sha256Hex(good)));
        // The addresses are tried in random order; the match ends the search.
        const auto log = server.requestLog();
        ASSERT_GT(log.size(), before);
        EXPECT_EQ(log.back(), "/pkg/linux/good.zip");
        EXPECT_EQ(std::count(log.begin() + static_cast<long>(before), log.end(), "/pkg/linux/good.zip"), 1);
        EXPECT_TRUE(Service().IsRestartRequired());
        EXPECT_EQ(readFile(install.path() / "tidelurker"), "new program");
        // Clears the moved files and their list so that the next round starts without them.
        ASSERT_TRUE(Service().RemoveOldFiles());
    }
}

TEST_F(Update, InstallReplacesMovesAsideAndListsEveryFile) {
    const std::string good = goodPackage();
    serve("good.zip", good);
    ASSERT_TRUE(update({server.url("/pkg/_os_/good.zip")}, sha256Hex(good)));

    EXPECT_EQ(readFile(install.path() / "tidelurker"), "new program");
    EXPECT_EQ(readFile(install.path() / "tlk_1_0.so"), "new library");
    EXPECT_EQ(readFile(install.path() / "assets/data.dat"), "new data");
    EXPECT_EQ(readFile(install.path() / "assets/maps/new.json"), "{}");
    EXPECT_EQ(readFile(install.path() / "tidelurker_updold"), "old program");
    EXPECT_EQ(readFile(install.path() / "tlk_1_0.so_updold"), "old library");
    EXPECT_EQ(readFile(install.path() / "assets/data.dat_updold"), "old data");
    // The file is new, so there was nothing to move aside.
    EXPECT_FALSE(fs::exists(install.path() / "assets/maps/new.json_updold"));
    // One path per line relative to the install folder, in package order. RemoveOldFiles works
    // from this list.
    EXPECT_EQ(readFile(install.path() / ".update-moved"), "tidelurker_updold\ntlk_1_0.so_updold\nassets/data.dat_updold\n");
    struct stat st {};
    ASSERT_EQ(::stat((install.path() / ".update-moved").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((install.path() / "tidelurker").c_str(), &st), 0);
    // The mask 07777 also covers the setuid, setgid and sticky bits, so none of them may be set.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_FALSE(fs::exists(install.path() / ".update-staging"));

    // The new build's first start still runs its full import.
    EXPECT_EQ(store->GetUpdateInfo("LastUpdateVersion"), "");
    EXPECT_TRUE(Service().IsRestartRequired());
    // The same state seen through the game hook, which has to agree with the service.
    EXPECT_TRUE(game::IsRestartRequired());

    // Until the restart, further announcements are ignored.
    const auto asked = server.totalRequests();
    // The version is newer and the digest valid, so the pending restart is the only reason left to
    // ignore it.
    EXPECT_TRUE(update({server.url("/pkg/_os_/good.zip")}, sha256Hex(good), 1.15));
    EXPECT_EQ(server.totalRequests(), asked);

    ASSERT_TRUE(Service().RemoveOldFiles());
    EXPECT_FALSE(fs::exists(install.path() / "tidelurker_updold"));
    EXPECT_FALSE(fs::exists(install.path() / "assets/data.dat_updold"));
    EXPECT_FALSE(fs::exists(install.path() / ".update-moved"));
    EXPECT_EQ(readFile(install.path() / "tidelurker"), "new program");
}

TEST_F(Update, PermissionBitsAreMasked) {
    // 0106777 is a regular file with setuid, setgid and full access, and ends as 0755. 0100666
    // loses write access for group and others and ends as 0644. 0043777 is a folder with setgid
    // and sticky, both of which must go.
    const std::string pkg = makeZip({{"tool", "x", 0106777}, {"notes", "y", 0100666}, {"dir/", "", 0043777}});
    serve("p.zip", pkg);
    ASSERT_TRUE(update({server.url("/pkg/_os_/p.zip")}, sha256Hex(pkg)));
    struct stat st {};
    ASSERT_EQ(::stat((install.path() / "tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((install.path() / "notes").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat((install.path() / "dir").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07000, 0u);
}

struct Refusal {
    // Becomes the suffix of the test name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::string path;  // on the test server; a full address when it has "://"
};

// Adds the parameter to the update fixture, so each case gets its own install folder and server.
class RefusedDownload : public Update, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedDownload, InstallsNothing) {
    const std::string good = goodPackage();
    serve("good.zip", good);
    serve("other.zip", makeZip({{"tidelurker", "other program"}}));
    auto options = UpdateOptions();
    options.installDir = install.str();
    options.fetch.caFile = server.caFile();
    options.fetch.lowSpeedBytes = 1;
    // Both time limits lie well below the 15 seconds that /stall may hold a request.
    options.fetch.lowSpeedTime = 1s;
    options.fetch.totalTimeout = 3s;
    // 64 KiB, far below the 1 MiB of /big-chunked.
    options.fetch.maxBytes = 64 << 10;
    Service().SetOptions(options);
    const auto before = snapshot(install.path());

    // The cases are created before a server runs, so a full address carries PORT until the real
    // port is known.
    std::string url = GetParam().path;
    if (url.find("://") == std::string::npos) url = server.url(url);
    else url.replace(url.find("PORT"), 4, std::to_string(server.port()));
    // The digest is that of good.zip in every case; only the address varies. other.zip therefore
    // arrives intact and fails on its digest alone.
    auto r = update({url}, sha256Hex(good));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to download new version of the app from all given url's");
    EXPECT_FALSE(Service().IsRestartRequired());
    EXPECT_EQ(snapshot(install.path()), before);
}

// An address without _os_ is refused, even one that would be served as it stands. The cases on
// redirects, stalls and size therefore carry the marker in a query string, so that they fail for
// their own reason.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedDownload,
                         ::testing::Values(Refusal{"PlainHttp", "http://127.0.0.1:PORT/pkg/_os_/good.zip"},
                                           Refusal{"NoOsMarker", "/pkg/linux/good.zip"},
                                           Refusal{"RedirectToHttp", "/to-http?_os_"},
                                           Refusal{"SixRedirects", "/redir/6?_os_"},
                                           Refusal{"NotFoundWithBody", "/pkg/_os_/missing.zip"},
                                           Refusal{"Stalled", "/stall?_os_"},
                                           Refusal{"OverTheCap", "/big-chunked?_os_"},
                                           Refusal{"DigestMismatch", "/pkg/_os_/other.zip"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Update, FiveRedirectsAreFollowed) {
    const std::string good = goodPackage();
    serve("good.zip", good);
    // /redir/5 leads through 4, 3, 2 and 1 to the package, five redirects in all. One more is
    // refused in the SixRedirects case.
    ASSERT_TRUE(update({server.url("/redir/5?_os_")}, sha256Hex(good)));
    EXPECT_EQ(readFile(install.path() / "tidelurker"), "new program");
}

TEST_F(Update, AnAnnouncedSizeOverTheCapIsRefused) {
    auto options = UpdateOptions();
    options.installDir = install.str();
    options.fetch.caFile = server.caFile();
    options.fetch.maxBytes = 100;
    Service().SetOptions(options);
    const std::string good = goodPackage();
    // Makes sure the package really exceeds the cap; a smaller one would not test it. Unlike
    // /big-chunked, this reply states its length up front.
    ASSERT_GT(good.size(), 100u);
    serve("good.zip", good);
    EXPECT_FALSE(update({server.url("/pkg/_os_/good.zip")}, sha256Hex(good)));
    EXPECT_EQ(readFile(install.path() / "tidelurker"), "old program");
}

// A package built with the entry names given, then with every from in the
// archive's bytes replaced by to (the zip library refuses to write such names).
std::string patched(const std::vector<Entry>& entries, const std::string& from, const std::string& to) {
    // A zip holds each name twice, in the local header and in the central directory, and both are
    // replaced. from and to must be equally long, or the stored lengths and offsets no longer fit.
    std::string zip = makeZip(entries);
    // The search resumes at the replaced spot, so to must not contain from, or the loop would not
    // end.
    for (size_t at = zip.find(from); at != std::string::npos; at = zip.find(from, at)) zip.replace(at, from.size(), to);
    return zip;
}

TEST_F(Update, UnsafePackagesAreRefusedWhole) {
    // Carries the install folder's own name, so a file found beside that folder can only come from
    // this test.
    const std::string escaped = install.path().filename().string() + "-escaped";
    // Apart from the one that is no archive, each package starts with a valid program entry, so a
    // partial install would show in the snapshot. 0120777 marks a symlink whose content is its
    // target, and 010644 a fifo. The nul name needs its explicit length 5, since the text would
    // otherwise end at the zero byte. Patching tidelurkeR yields two entries with the same name.
    const std::vector<std::pair<std::string, std::string>> packages = {
        {"parent", makeZip({{"tidelurker", "new"}, {"../" + escaped, "escape"}})},
        {"nested-parent", makeZip({{"tidelurker", "new"}, {"a/../../" + escaped, "escape"}})},
        {"absolute", makeZip({{"tidelurker", "new"}, {"/abs", "escape"}})},
        {"backslash", makeZip({{"tidelurker", "new"}, {"a\\b", "x"}})},
        {"nul", patched({{"tidelurker", "new"}, {"abXcd", "x"}}, "abXcd", std::string("ab\0cd", 5))},
        {"symlink", makeZip({{"tidelurker", "new"}, {"link", "/etc/passwd", 0120777}})},
        {"fifo", makeZip({{"tidelurker", "new"}, {"pipe", "", 010644}})},
        {"long-name", makeZip({{"tidelurker", "new"}, {std::string(1025, 'n'), "x"}})},
        {"twice", patched({{"tidelurker", "new"}, {"tidelurkeR", "newer"}}, "tidelurkeR", "tidelurker")},
        {"not-a-zip", "this is no archive"},
        {"reserved", makeZip({{"tidelurker", "new"}, {".update-moved", "tidelurker_updold\n"}})},
    };
    const auto before = snapshot(install.path());
    for (const auto& [name, bytes] : packages) {
        serve(name + ".zip", bytes);
        // The digest matches the bytes, so the refusal comes from the package checks and not from
        // the download.
        auto r = update({server.url("/pkg/_os_/" + name + ".zip")}, sha256Hex(bytes));
        ASSERT_FALSE(r) << name;
        EXPECT_FALSE(Service().IsRestartRequired()) << name;
        EXPECT_EQ(snapshot(install.path()), before) << name;
        EXPECT_FALSE(fs::exists(install.path().parent_path() / escaped)) << name;
    }
}

TEST_F(Update, TooManyEntriesOrTooManyBytesAreRefused) {
    std::vector<Entry> many;
    // Counts from 0 to 10,000 inclusive, which makes 10,001 entries. They are empty, so their
    // number and not their unpacked size is what gets refused.
    for (int i = 0; i <= 10'000; ++i) many.push_back({"f" + std::to_string(i), ""});
    const std::string big = makeZip(many);
    serve("many.zip", big);
    const auto before = snapshot(install.path());
    EXPECT_FALSE(update({server.url("/pkg/_os_/many.zip")}, sha256Hex(big)));
    EXPECT_EQ(snapshot(install.path()), before);

    test::TempDir staging;
    const std::string zip = (staging.path() / "p.zip").string();
    // Each file fits into 1000 bytes but together they take 1200, so the limit must apply to the
    // sum. It concerns unpacked bytes, as such repeated letters compress to far less.
    writeFile(zip, makeZip({{"a", std::string(600, 'a')}, {"b", std::string(600, 'b')}}));
    fs::create_directory(staging.path() / "out");
    auto r = UnpackPackage(zip, (staging.path() / "out").string(), 1000);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("more than 1000 bytes"), std::string::npos) << r.error().message();
    // A fresh folder keeps leftovers of the refused run out of the way. A total of exactly 1200
    // still passes a limit of 1200.
    fs::create_directory(staging.path() / "out2");
    EXPECT_TRUE(UnpackPackage(zip, (staging.path() / "out2").string(), 1200));
}

TEST_F(Update, AFailedSwapRestoresTheOldInstallation) {
    // The data file's backup name is taken by a non-empty folder, so moving
    // that file aside fails after the program has been swapped.
    writeFile(install.path() / "assets" / "data.dat_updold" / "keep", "k");
    const auto before = snapshot(install.path());
    const std::string good = goodPackage();
    serve("good.zip", good);
    auto r = update({server.url("/pkg/_os_/good.zip")}, sha256Hex(good));
    ASSERT_FALSE(r);
    EXPECT_FALSE(Service().IsRestartRequired());
    EXPECT_FALSE(game::IsRestartRequired());
    // The program and library are back under their own names, and no _updold copies, list or
    // staging folder remain; the blocking folder is untouched.
    EXPECT_EQ(snapshot(install.path()), before);
}

TEST_F(Update, AnInstalledNonFileTargetRefusesTheInstall) {
    // Two targets that must not be written: a folder standing where the package has a file, and a
    // path that reaches assets through a linked folder.
    fs::create_directories(install.path() / "tlk_1_0.so.d");
    fs::create_directory_symlink(install.path() / "assets", install.path() / "linked");
    const auto before = snapshot(install.path());
    for (const auto& target : {"tlk_1_0.so.d", "linked/data.dat"}) {
        // The program entry alone would be installable, so the snapshot shows that one bad target
        // stops the whole package.
        const std::string pkg = makeZip({{"tidelurker", "new"}, {target, "x"}});
        serve("p.zip", pkg);
        EXPECT_FALSE(update({server.url("/pkg/_os_/p.zip")}, sha256Hex(pkg))) << target;
        EXPECT_EQ(snapshot(install.path()), before) << target;
    }
}

TEST_F(Update, RemoveOldFilesDeletesExactlyTheListedFiles) {
    const fs::path root = install.path();
    writeFile(root / "a_updold", "1");
    writeFile(root / "sub" / "b_updold", "2");
    // Has the suffix but is not in the list, so it must stay.
    writeFile(root / "stray_updold", "3");
    writeFile(root / "keep.txt", "4");
    test::TempDir outside;
    writeFile(outside.path() / "secret_updold", "5");
    fs::create_symlink(outside.path() / "secret_updold", root / "link_updold");
    fs::create_directory_symlink(outside.path(), root / "out");
    // A staging folder left behind is cleared along with the moved files.
    fs::create_directories(root / ".update-staging" / "files");
    // Only the first two lines may lead to a deletion. The others lack the suffix, climb out with
    // "..", name a link, pass through a linked folder, are absolute or do not exist.
    writeFile(root / ".update-moved",
              "a_updold\nsub/b_updold\nkeep.txt\n../" + outside.path().filename().string() +
                  "/secret_updold\nlink_updold\nout/secret_updold\n" + outside.path().string() +
                  "/secret_updold\nmissing_updold\n");

    // Lines that are skipped or name a missing file do not make the call fail.
    ASSERT_TRUE(Service().RemoveOldFiles());
    EXPECT_FALSE(fs::exists(root / "a_updold"));
    EXPECT_FALSE(fs::exists(root / "sub" / "b_updold"));
    EXPECT_TRUE(fs::exists(root / "stray_updold"));
    EXPECT_TRUE(fs::exists(root / "keep.txt"));
    EXPECT_TRUE(fs::is_symlink(root / "link_updold"));
    // Three listed paths and one link lead to this file, so it must survive all of them.
    EXPECT_EQ(readFile(outside.path() / "secret_updold"), "5");
    EXPECT_FALSE(fs::exists(root / ".update-moved"));
    EXPECT_FALSE(fs::exists(root / ".update-staging"));
    // Nothing listed: nothing to do.
    EXPECT_TRUE(Service().RemoveOldFiles());
}

TEST(FileHash, Sha256OfAFile) {
    test::TempDir dir;
    writeFile(dir.path() / "f", "abc");
    auto h = GetFileSha256Hash((dir.path() / "f").string());
    ASSERT_TRUE(h);
    // The first and last of the 32 bytes of the well-known SHA-256 of "abc".
    EXPECT_EQ((*h)[0], 0xba);
    EXPECT_EQ((*h)[31], 0xad);
    // A file that can't be opened gives an error and not the hash of empty input.
    EXPECT_FALSE(GetFileSha256Hash((dir.path() / "missing").string()));
}

}  // namespace update_service_test
}  // namespace
}  // namespace tlk::upd
