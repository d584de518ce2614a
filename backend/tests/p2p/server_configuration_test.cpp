// The peer network's configuration record: run types, ports, seed, bootstrap
// entries through an injected resolver, and the identity keys in player
// settings and in key files. Every log line the program writes is searched
// for the private keys and the bootstrap seed.
#include "p2p/network_layer.h"
#include "p2p/server_configuration.h"

#include "log/log.h"
#include "platform/crypto/hash.h"
#include "platform/netstack/peer_id.h"
#include "platform/netstack/vectors.h"
#include "support/log_capture.h"
#include "support/tdb_fixture.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace tlk::p2p {
namespace {
namespace server_configuration_test {

using netstack::IpAddress;
using netstack::PeerId;

constexpr const char* kBuiltInId = "12D3KooWM7PXg7o8eFQWqvJPharJv9eiQhU3wxTCpeMdNZdTVKXC";

const nlohmann::json& vectors() { return test::netstackVectors(); }
using test::unhex;

// One capture for the whole program, so that every test's lines are searched.
test::LogCapture& capture() {
    // Created at the first call and kept until the program ends. The text keeps growing across
    // tests, so a test that wants just its own lines notes the size beforehand and searches from
    // there.
    static test::LogCapture c;
    return c;
}

// Starts with the seed of bootstrap nodes and gains each private key the tests make or load.
// Nothing is removed, so later tests also search for the keys of earlier ones.
std::set<std::string>& secrets() {
    static std::set<std::string> s{"1731490215"};
    return s;
}

// The hex of the protobuf form is the text under which a regular node stores its key, so a logged
// setting would contain exactly this string.
void rememberSecret(const netstack::PrivateKey& k) { secrets().insert(crypto::toHex(*k.toProtobuf())); }

std::string settingOf(const char* name) { return tdb::maps::PlayerConfigurationMap().GetConfiguration(name); }

// Creates the folder first, since a test may write key files before any build has made data/app.
// An existing file is replaced as a whole.
void writeFile(const std::string& path, std::span<const uint8_t> data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                static_cast<std::streamsize>(data.size()));
}

// A file that cannot be opened gives empty bytes, so a comparison with a real key then fails.
crypto::Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return crypto::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. If
// stat fails, the failure is recorded and the zeroed struct gives mode 0.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A name service of fixed answers that records what it was asked.
struct FakeResolver {
    std::map<std::string, Result<std::vector<IpAddress>>> answers;
    std::vector<std::string> asked;
    netstack::HostResolver fn() {
        // The function holds a pointer to this object, so the resolver must stay alive and in
        // place for as long as the function may be called.
        return [this](const std::string& host) -> Result<std::vector<IpAddress>> {
            // Noted before the answer is looked up, so hosts that fail appear in the list as well.
            asked.push_back(host);
            auto it = answers.find(host);
            // A host without an entry fails, which is how broken.example gets its error; an entry
            // with an empty list is a successful lookup that found nothing.
            return it == answers.end() ? fail("no such host") : it->second;
        };
    }
};

class ServerConfigurationTest : public ::testing::Test {
protected:
    // The capture comes first so that the lines of the set-up are searched too. The settings are
    // reset before the new player is made current, so that nothing read for an earlier test
    // carries over.
    void SetUp() override {
        capture();
        fx_ = std::make_unique<test::TdbFixture>("peer identity pass");
        log::SetLogLevel(log::kFine);
        tdb::maps::PlayerConfigurationMap().resetForTesting();
        auto db = tdb::Open().value();
        tdb::models::DbPlayer p;
        p.Username = "skipper";
        ASSERT_TRUE(db->Player.Insert(p));
        tdb::SetCurrentPlayer(p);
        // A copy, so a test can change run type, port or bootstrap entries without touching the
        // program's configuration.
        cfg_ = *config::GetConfig();
    }

    void TearDown() override {
        std::string text = capture().text();
        // The message leaves out which secret was found, and the values compared are positions, so
        // a failing test does not print the key itself.
        for (const auto& s : secrets()) EXPECT_EQ(text.find(s), std::string::npos) << "a secret reached the log";
        // The settings are reset while the fixture's database still exists; the fixture goes last.
        tdb::maps::PlayerConfigurationMap().resetForTesting();
        fx_.reset();
    }

    // Tests build through this helper so that each key that comes out joins the secrets searched
    // in TearDown. A failed build has no key to remember.
    Result<ServerConfiguration> build(bool renew = false) {
        auto c = newServerConfigurationInternal(renew, cfg_, resolver_.fn());
        if (c) rememberSecret(c->PrivateKey);
        return c;
    }

    std::unique_ptr<test::TdbFixture> fx_;
    config::Config cfg_;
    FakeResolver resolver_;
};

TEST_F(ServerConfigurationTest, ConfigurationTable) {
    struct Case {
        const char* runType;
        bool bootstrap;
    };
    const Case cases[] = {{"Bootstrap", true}, {"BOOTSTRAP", true}, {"bootstrap", true},
                          {"", false},         {"regular", false},  {"Regular", false}};
    resolver_.answers["127.0.0.1"] = std::vector{IpAddress::v4(127, 0, 0, 1)};
    for (const auto& c : cases) {
        cfg_.P2pRunType = c.runType;
        auto sc = build();
        ASSERT_TRUE(sc) << c.runType << ": " << sc.error().message();
        EXPECT_EQ(sc->RunType, c.runType);
        EXPECT_EQ(sc->BootstrapPeers.size(), c.bootstrap ? 0u : 1u) << c.runType;
        // A bootstrap node takes the fixed seed and no bootstrap peers, however the run type is
        // capitalised; the other values, the empty one included, behave as a regular node.
        if (c.bootstrap) {
            EXPECT_EQ(sc->KeySeed, 1731490215) << c.runType;
        } else {
            EXPECT_NE(sc->KeySeed, 1731490215) << c.runType;
        }
        EXPECT_EQ(std::filesystem::exists(kPrivateKeyFile), c.bootstrap) << c.runType;
        // Without this, the key file of the last bootstrap row would still be there when the first
        // regular row checks that none exists.
        std::filesystem::remove_all("data/app");
    }
    // Regular seeds are drawn anew each time.
    cfg_.P2pRunType = "regular";
    // The seeds differ even though a regular node loads its stored key again, so the seed says
    // nothing about whether the identity changed.
    EXPECT_NE(build()->KeySeed, build()->KeySeed);

    // Text that is not a number, or is empty, gives port 0 instead of a failed build.
    const std::pair<std::string, int64_t> ports[] = {{"0", 0}, {"abc", 0}, {"4001", 4001}, {"", 0}};
    for (const auto& [text, port] : ports) {
        cfg_.P2pListenPort = text;
        EXPECT_EQ(build()->ListenPort, port) << text;
    }
    auto sc = build();
    EXPECT_EQ(sc->TransportProtocol, "tcp");
    EXPECT_EQ(sc->IPVersion, "ipv4");
    EXPECT_EQ(sc->DiscoveryTime, std::chrono::seconds(1));
    EXPECT_EQ(sc->ListenHost, "");
    EXPECT_EQ(sc->ProtocolID, "/tidelurker/1.0.0");
    EXPECT_EQ(sc->AppConnectString, "tidelurker_1_0");
    EXPECT_EQ(sc->PublicKey, sc->PrivateKey.publicKey());
    // RSA is the type of a newly made pair; stored keys of another type keep theirs, as the
    // Ed25519 tests below show.
    EXPECT_EQ(sc->PrivateKey.type(), netstack::KeyType::RSA);
}

// Runs without the injected configuration and resolver. The host is a literal address without the
// /ip4 prefix, so it passes through the lookup but needs no name server.
TEST_F(ServerConfigurationTest, BuiltInConfigurationGoesThroughTheLookup) {
    auto before = capture().text().size();
    auto sc = NewServerConfiguration();
    ASSERT_TRUE(sc) << sc.error().message();
    // This test does not go through build(), so the key must be added to the secrets by hand.
    rememberSecret(sc->PrivateKey);
    ASSERT_EQ(sc->BootstrapPeers.size(), 1u);
    std::string want = std::string("/ip4/127.0.0.1/tcp/33964/p2p/") + kBuiltInId;
    EXPECT_EQ(sc->BootstrapPeers[0].toString(), want);
    EXPECT_EQ(sc->BootstrapPeers[0].peerId()->toString(), kBuiltInId);
    std::string lines = capture().text().substr(before);
    EXPECT_NE(lines.find("Getting ip address for 127.0.0.1"), std::string::npos);
    EXPECT_NE(lines.find("Bootstrap address is " + want), std::string::npos);
}

TEST_F(ServerConfigurationTest, BootstrapEntriesWithTheirLogLines) {
    resolver_.answers["a.example"] = std::vector{IpAddress::v4(192, 0, 2, 1)};
    resolver_.answers["mixed.example"] = std::vector{*IpAddress::parse("2001:db8::2"), IpAddress::v4(192, 0, 2, 2)};
    resolver_.answers["six.example"] = std::vector{*IpAddress::parse("2001:db8::1")};
    resolver_.answers["empty.example"] = std::vector<IpAddress>{};
    std::string id = vectors()["rsa"]["peerId"];
    // The ports differ from entry to entry, so each result and log line can be traced to its
    // entry. /IP4/ counts as an address and skips the lookup, but then fails to parse in capitals;
    // QmBad0lI has 0, l and I, which base58 does not use.
    cfg_.P2pBootstrapAddresses = {
        {"/ip4/10.0.0.5", id, 33964}, {"/IP4/10.0.0.6", id, 1},   {"a.example", id, 2},
        {"mixed.example", id, 3},     {"six.example", id, 4},     {"empty.example", id, 5},
        {"broken.example", id, 6},    {"/ip4/10.0.0.7", "QmBad0lI", 7},
    };
    auto before = capture().text().size();
    auto sc = build();
    ASSERT_TRUE(sc) << sc.error().message();
    std::vector<std::string> got;
    for (const auto& m : sc->BootstrapPeers) got.push_back(m.toString());
    // Usable entries keep their configured order, and each bad one is dropped without failing the
    // build.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "/ip4/10.0.0.5/tcp/33964/p2p/" + id,
                       "/ip4/192.0.2.1/tcp/2/p2p/" + id,
                       "/ip4/192.0.2.2/tcp/3/p2p/" + id,
                       "/ip6/2001:db8::1/tcp/4/p2p/" + id,
                   }));
    // Hosts that start with /ip4 (any case) are not looked up.
    EXPECT_EQ(resolver_.asked,
              (std::vector<std::string>{"a.example", "mixed.example", "six.example", "empty.example",
                                        "broken.example"}));
    std::string lines = capture().text().substr(before);
    // The list needs elements of one type, so the plain literals are wrapped in std::string to
    // match the concatenated ones. A lookup that finds nothing and one that fails have separate
    // messages, and both are followed by the parse failure of the entry.
    for (const std::string& want : {
             "Failed to parse bootstrap address /IP4/10.0.0.6 " + id + " 1",
             std::string("Getting ip address for a.example"),
             "Bootstrap address is /ip4/192.0.2.1/tcp/2/p2p/" + id,
             "Bootstrap address is /ip6/2001:db8::1/tcp/4/p2p/" + id,
             std::string("failed to obtain valid ip address for empty.example but no error given!"),
             "Failed to parse bootstrap address empty.example " + id + " 5",
             std::string("failed to obtain ip address for broken.example due to no such host"),
             "Failed to parse bootstrap address broken.example " + id + " 6",
             std::string("Failed to parse bootstrap address /ip4/10.0.0.7 QmBad0lI 7"),
         })
        EXPECT_NE(lines.find(want), std::string::npos) << want;
    // Four entries were usable, so the warning about having none must be absent.
    EXPECT_EQ(lines.find("There are no known bootstrap nodes"), std::string::npos);

    // No usable entry: the record still builds, with an empty list.
    cfg_.P2pBootstrapAddresses = {{"/IP4/10.0.0.6", id, 1}, {"broken.example", id, 6}};
    sc = build();
    ASSERT_TRUE(sc);
    EXPECT_TRUE(sc->BootstrapPeers.empty());
    EXPECT_NE(capture().text().find("There are no known bootstrap nodes, cannot setup private p2p network!"),
              std::string::npos);
}

TEST_F(ServerConfigurationTest, RegularNodeKeepsItsIdentityInThePlayersSettings) {
    auto first = build();
    ASSERT_TRUE(first);
    std::string privHex = settingOf(kPrivateKeySetting), pubHex = settingOf(kPublicKeySetting);
    EXPECT_EQ(privHex, crypto::toHex(*first->PrivateKey.toProtobuf()));
    EXPECT_EQ(pubHex, crypto::toHex(first->PublicKey.toProtobuf()));
    // In the protobuf, 08 00 is the key type RSA and 12 opens the key data. Its length a6 02 is a
    // varint: 0x26 + 2 * 128 = 294 bytes, the size of a 2048-bit RSA public key in DER.
    EXPECT_EQ(pubHex.substr(0, 10), "080012a602");
    auto id = PeerId::fromPublicKey(first->PublicKey);

    auto second = build();
    ASSERT_TRUE(second);
    // The comparison uses peer ids because that is what other nodes know this one by.
    EXPECT_EQ(PeerId::fromPublicKey(second->PublicKey), id);

    // A missing public half is derived from the private key: same id.
    tdb::maps::PlayerConfigurationMap().SetConfiguration(kPublicKeySetting, "");
    auto derived = build();
    ASSERT_TRUE(derived);
    EXPECT_EQ(PeerId::fromPublicKey(derived->PublicKey), id);
    // The derived half is also written back to the settings, so the next start finds a full pair.
    EXPECT_EQ(settingOf(kPublicKeySetting), pubHex);

    // A public half of another key is replaced, with a log line.
    tdb::maps::PlayerConfigurationMap().SetConfiguration(kPublicKeySetting,
                                                         vectors()["ed25519"]["public"].get<std::string>());
    auto before = capture().text().size();
    auto replaced = build();
    ASSERT_TRUE(replaced);
    // The private key decides: a public half that disagrees is overwritten and the id stays the
    // same.
    EXPECT_EQ(PeerId::fromPublicKey(replaced->PublicKey), id);
    EXPECT_EQ(settingOf(kPublicKeySetting), pubHex);
    EXPECT_NE(capture().text().find("does not match the private key", before), std::string::npos);

    // Renewing makes a new identity.
    auto renewed = build(true);
    // Here the stored pair is valid, and the renew flag alone causes the replacement. The new
    // private key must also reach the settings, or the next start would return to the old id.
    ASSERT_TRUE(renewed);
    EXPECT_NE(PeerId::fromPublicKey(renewed->PublicKey), id);
    EXPECT_NE(settingOf(kPrivateKeySetting), privHex);

    // The settings' log lines mask both keys.
    EXPECT_EQ(tdb::maps::LoggedConfigurationValue(kPrivateKeySetting, privHex), "***");
}

// Moves the settings table away (or back), so that reading it fails.
void renameSettingsTable(const char* from, const char* to) {
    auto db = tdb::Open().value();
    // The rename is committed before the reset, so the next read goes to the database and meets
    // the changed table instead of values held in memory.
    db->BeginTran();
    auto r = db->GetConn()->exec(std::string("ALTER TABLE ") + from + " RENAME TO " + to);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(db->CommitTran());
    tdb::maps::PlayerConfigurationMap().resetForTesting();
}

// A read that fails must not pass for a setting that is absent. Otherwise a passing database error
// would give the player a new pair and a new peer id.
TEST_F(ServerConfigurationTest, FailedSettingsReadKeepsTheStoredIdentity) {
    auto first = build();
    ASSERT_TRUE(first);
    auto id = PeerId::fromPublicKey(first->PublicKey);
    std::string privHex = settingOf(kPrivateKeySetting);

    renameSettingsTable("CONFIGURATION", "CONFIGURATION_AWAY");
    auto failed = build();
    // A branch instead of an ASSERT, so that the test reports the unwanted identity and still puts
    // the table back for the checks that follow.
    if (failed) {
        ADD_FAILURE() << "a failed read made identity " << PeerId::fromPublicKey(failed->PublicKey).toString();
    } else {
        // The error has to name the setting that could not be read.
        EXPECT_NE(failed.error().message().find(kPrivateKeySetting), std::string::npos) << failed.error().message();
    }

    renameSettingsTable("CONFIGURATION_AWAY", "CONFIGURATION");
    // Checked before the next build, so it shows what the failed attempt left in the table.
    EXPECT_EQ(settingOf(kPrivateKeySetting), privHex);
    auto again = build();
    ASSERT_TRUE(again);
    EXPECT_EQ(PeerId::fromPublicKey(again->PublicKey), id);
}

TEST_F(ServerConfigurationTest, StoredKeysLoadAsTheyAre) {
    const auto& ed = vectors()["ed25519"];
    // Added by hand because build() remembers a key just when it succeeds; a failed load that
    // logged the key would otherwise go unnoticed.
    secrets().insert(ed["private"].get<std::string>());
    auto& settings = tdb::maps::PlayerConfigurationMap();
    settings.SetConfiguration(kPrivateKeySetting, ed["private"].get<std::string>());
    settings.SetConfiguration(kPublicKeySetting, ed["public"].get<std::string>());
    auto sc = build();
    ASSERT_TRUE(sc) << sc.error().message();
    EXPECT_EQ(PeerId::fromPublicKey(sc->PublicKey).toString(), ed["peerId"]);
    EXPECT_EQ(settingOf(kPrivateKeySetting), ed["private"]);  // not replaced by an RSA key
}

TEST_F(ServerConfigurationTest, CorruptSettingsFailWithTheDecodingError) {
    // A real pair is needed first, since most rows are made by damaging one half of it.
    auto good = build();
    ASSERT_TRUE(good);
    std::string privHex = settingOf(kPrivateKeySetting), pubHex = settingOf(kPublicKeySetting);
    auto& settings = tdb::maps::PlayerConfigurationMap();
    struct Case {
        std::string priv, pub, error;
    };
    // The rows are non-hex digits, an odd number of digits, one byte of data (12 01 00) under the
    // Ed25519 type 08 01, a key cut by its last byte, and two bad public halves. An undecodable
    // public half fails the build, unlike a missing or mismatched one, which is replaced.
    const Case cases[] = {
        {"zz" + privHex.substr(2), pubHex, "invalid hex"},
        {privHex.substr(1), pubHex, "invalid hex"},
        {"0801120100", pubHex, "Ed25519 private key must be 64 bytes"},
        {privHex.substr(0, privHex.size() - 2), pubHex, "truncated"},
        {privHex, "xyz", "invalid hex"},
        {privHex, "0802120100", "unsupported key type: Secp256k1"},
    };
    for (const auto& c : cases) {
        settings.SetConfiguration(kPrivateKeySetting, c.priv);
        settings.SetConfiguration(kPublicKeySetting, c.pub);
        auto sc = build();
        ASSERT_FALSE(sc) << c.error;
        EXPECT_NE(sc.error().message().find(c.error), std::string::npos) << sc.error().message();
        // Forty hex digits from inside the key must not appear in the error, which callers may log
        // or show.
        EXPECT_EQ(sc.error().message().find(privHex.substr(20, 40)), std::string::npos);
        // Nothing was replaced.
        EXPECT_EQ(settingOf(kPrivateKeySetting), c.priv);
    }
}

TEST_F(ServerConfigurationTest, BootstrapNodeKeepsItsIdentityInFiles) {
    cfg_.P2pRunType = "bootstrap";
    auto first = build();
    ASSERT_TRUE(first);
    // The private key is readable and writable by its owner alone, while the public key may be
    // read by everyone.
    EXPECT_EQ(modeOf(kPrivateKeyFile), 0600u);
    EXPECT_EQ(modeOf(kPublicKeyFile), 0644u);
    // No temporary file may stay behind, as it could hold a second copy of the private key.
    EXPECT_FALSE(std::filesystem::exists(std::string(kPrivateKeyFile) + ".tmp"));
    // The files hold the raw protobuf bytes, whereas the settings hold the same bytes as hex.
    EXPECT_EQ(readFile(kPrivateKeyFile), *first->PrivateKey.toProtobuf());
    EXPECT_EQ(readFile(kPublicKeyFile), first->PublicKey.toProtobuf());
    auto id = PeerId::fromPublicKey(first->PublicKey);
    // An RSA public key is too long to be put into the id itself, so the id is a SHA-256
    // multihash, and its leading bytes 12 20 come out as Qm in base58. Ed25519 ids such as
    // kBuiltInId carry the key and start differently.
    EXPECT_EQ(id.toString().substr(0, 2), "Qm");

    auto again = build();
    ASSERT_TRUE(again);
    EXPECT_EQ(PeerId::fromPublicKey(again->PublicKey), id);

    // A missing public file is derived, not a reason for a new pair.
    std::filesystem::remove(kPublicKeyFile);
    auto derived = build();
    ASSERT_TRUE(derived);
    EXPECT_EQ(PeerId::fromPublicKey(derived->PublicKey), id);
    EXPECT_EQ(readFile(kPublicKeyFile), first->PublicKey.toProtobuf());
    // The rewritten public file must get the same mode as one written with a new pair.
    EXPECT_EQ(modeOf(kPublicKeyFile), 0644u);

    // A public file of another key is replaced.
    writeFile(kPublicKeyFile, unhex(vectors()["rsa"]["public"]));
    auto replaced = build();
    ASSERT_TRUE(replaced);
    EXPECT_EQ(PeerId::fromPublicKey(replaced->PublicKey), id);
    // The file has to follow the private key again, or the mismatch would return at each start.
    EXPECT_EQ(readFile(kPublicKeyFile), first->PublicKey.toProtobuf());
}

TEST_F(ServerConfigurationTest, KeyFilesOfTheOraclesEd25519PairLoadAndSign) {
    const auto& ed = vectors()["ed25519"];
    secrets().insert(ed["private"].get<std::string>());
    writeFile(kPrivateKeyFile, unhex(ed["private"]));
    writeFile(kPublicKeyFile, unhex(ed["public"]));
    cfg_.P2pRunType = "bootstrap";
    auto sc = build();
    ASSERT_TRUE(sc) << sc.error().message();
    EXPECT_EQ(PeerId::fromPublicKey(sc->PublicKey).toString(), ed["peerId"]);
    // Ed25519 signatures are deterministic, so they can be compared byte for byte with the
    // recorded ones.
    for (const auto& s : ed["signatures"]) EXPECT_EQ(crypto::toHex(*sc->PrivateKey.sign(unhex(s["msg"]))), s["sig"]);
    EXPECT_EQ(readFile(kPrivateKeyFile), unhex(ed["private"]));  // left as it was
}

TEST_F(ServerConfigurationTest, CorruptOrUnreadableKeyFilesFailAndStay) {
    cfg_.P2pRunType = "bootstrap";
    ASSERT_TRUE(build());
    auto priv = readFile(kPrivateKeyFile);
    auto pub = readFile(kPublicKeyFile);

    // Half a file still exists and can be read, so it must count as a damaged identity and not as
    // a missing one.
    auto broken = priv;
    broken.resize(broken.size() / 2);
    writeFile(kPrivateKeyFile, broken);
    auto sc = build();
    ASSERT_FALSE(sc);
    EXPECT_NE(sc.error().message().find("cannot decode data/app/private_key.bin"), std::string::npos)
        << sc.error().message();
    // The damaged file stays as it was, which leaves the operator a chance to restore the key; a
    // new pair would change the node's id.
    EXPECT_EQ(readFile(kPrivateKeyFile), broken);

    // The good private key goes back first, so the next failure can come just from the public
    // file. Its bytes 08 00 give the type and 12 opens the data field, but the length is missing.
    writeFile(kPrivateKeyFile, priv);
    writeFile(kPublicKeyFile, crypto::Bytes{0x08, 0x00, 0x12});
    sc = build();
    ASSERT_FALSE(sc);
    EXPECT_NE(sc.error().message().find("truncated"), std::string::npos) << sc.error().message();

    // A private key path that cannot be read as a file is not overwritten.
    std::filesystem::remove(kPrivateKeyFile);
    // A directory in the file's place exists but gives no key. It must lead to an error and not to
    // the path taken for a first start.
    std::filesystem::create_directory(kPrivateKeyFile);
    sc = build();
    ASSERT_FALSE(sc);
    EXPECT_TRUE(std::filesystem::is_directory(kPrivateKeyFile));
}

// Uses no fixture, so there is no database or current player to store a key for, and the check for
// secrets that TearDown would do is made at the end of the test.
TEST(KeysWithoutADatabase, LiveInMemoryAndAreToldOnce) {
    test::TempDir dir;
    // Declared after dir and so destroyed before it: the working directory is restored before the
    // temporary one is removed.
    test::ScopedCwd cwd(dir.path());
    log::SetLogLevel(log::kFine);
    auto before = capture().text().size();
    auto a = LoadOrGenerateKeysFromDb(false);
    auto b = LoadOrGenerateKeysFromDb(false);
    ASSERT_TRUE(a && b);
    rememberSecret(a->privateKey);
    rememberSecret(b->privateKey);
    // With nothing stored, each call makes its own pair, so a caller has to hold on to the first
    // result to keep one id for the run.
    EXPECT_NE(a->publicKey, b->publicKey);
    std::string lines = capture().text().substr(before);
    auto first = lines.find("p2p identity of this run is not stored");
    ASSERT_NE(first, std::string::npos);
    // The second search starts one character past the first hit, so any repeat of the line would
    // be found.
    EXPECT_EQ(lines.find("p2p identity of this run is not stored", first + 1), std::string::npos);
    for (const auto& s : secrets()) EXPECT_EQ(capture().text().find(s), std::string::npos);
}

TEST(NetworkLayer, LocalAddressesOfAnInjectedTable) {
    // The table covers both address families, an IPv4 address mapped into IPv6, an interface whose
    // own list fails, and loopback.
    netstack::InterfaceLister table = [] {
        return Result<std::vector<netstack::NetInterface>>(std::vector<netstack::NetInterface>{
            {"eth0", std::vector{IpAddress::v4(192, 168, 1, 20), *IpAddress::parse("fd00::5"),
                                 *IpAddress::parse("::ffff:10.0.0.7")}},
            {"wlan0", fail("address list unavailable")},
            {"lo", std::vector{IpAddress::v4(127, 0, 0, 1)}},  // used as given
        });
    };
    networkLayerService layer(table);
    auto before = capture().text().size();
    auto ips = layer.GetLocalIps();
    ASSERT_TRUE(ips);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& i : *ips) got.emplace_back(i.IPStr, i.IPVersion);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"192.168.1.20", "ip4"}, {"fd00::5", "ip6"}, {"10.0.0.7", "ip4"}, {"127.0.0.1", "ip4"}}));
    EXPECT_NE(capture().text().find("Failed to obtain address due to address list unavailable", before),
              std::string::npos);
    auto addrs = layer.getMultiAddress(0, "tcp");
    ASSERT_TRUE(addrs);
    EXPECT_EQ(*addrs, (std::vector<std::string>{"/ip4/192.168.1.20/tcp/0", "/ip6/fd00::5/tcp/0", "/ip4/10.0.0.7/tcp/0",
                                                "/ip4/127.0.0.1/tcp/0"}));

    // When the lister as a whole fails, both calls pass the failure on instead of returning an
    // empty list.
    networkLayerService broken([] { return Result<std::vector<netstack::NetInterface>>(fail("no interfaces")); });
    EXPECT_FALSE(broken.GetLocalIps());
    EXPECT_FALSE(broken.getMultiAddress(0, "tcp"));
}

// The filter belongs to the system lister, which is why the injected loopback address above was
// kept. The result depends on the machine, and a list without interfaces passes.
TEST(NetworkLayer, TheSystemListerDropsLoopbackAndLinkLocal) {
    auto ifs = netstack::systemInterfaces();
    ASSERT_TRUE(ifs) << ifs.error().message();
    for (const auto& i : *ifs) {
        // An interface can carry an error in place of its addresses, so this is checked before the
        // list is used.
        ASSERT_TRUE(i.addresses);
        for (const auto& a : *i.addresses) EXPECT_TRUE(netstack::isUsableLocalAddress(a)) << a.toString();
    }
}

}  // namespace server_configuration_test
}  // namespace
}  // namespace tlk::p2p
