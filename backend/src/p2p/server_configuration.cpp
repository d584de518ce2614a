/*
 * Builds the start-up record of the peer network: the seed, the bootstrap peers, then the
 * identity, which comes from files or from player settings depending on the run type. Both
 * identity paths take the same steps: read and decode the private half, compare the stored public
 * half with the derived one, and rewrite only the public half when they differ. A failed read or
 * decode ends the load with an error, while a key file that cannot be written is logged and the
 * pair is still returned.
 */
#include "p2p/server_configuration.h"

#include "log/log.h"
#include "platform/crypto/hash.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/store.h"
#include "utils/utils.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tlk::p2p {
namespace {

using netstack::Bytes;
using netstack::PrivateKey;
using netstack::PublicKey;

// The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
// char can hold.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Reads errno, so it must be called right after the failing call, before another call can change
// it.
std::string sysError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// A key file: nullopt when it does not exist, an error when it exists but
// cannot be read. Key messages are small, so a large file is refused before
// anything is read.
Result<std::optional<Bytes>> readKeyFile(const std::string& path) {
    // With O_NOFOLLOW a symbolic link at the end of the path fails to open with an errno other
    // than ENOENT, so it is reported as an error and not taken for a missing key.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        return fail(sysError("cannot open", path));
    }
    struct stat st {};
    Bytes data;
    std::string err;
    // fstat looks at the open descriptor, so the type and size checked belong to the very file
    // that is read below.
    if (::fstat(fd, &st) != 0) {
        err = sysError("cannot read", path);
    } else if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > netstack::kMaxPrivateKeyMessage) {
        err = path + " is not a key file";
    } else {
        data.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        // read may return fewer bytes than asked for, so the loop runs until the size from fstat
        // is reached. A return of 0 before that means the file shrank, which is an error and not a
        // short key.
        while (got < data.size()) {
            ssize_t n = ::read(fd, data.data() + got, data.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                err = n < 0 ? sysError("cannot read", path) : path + " changed while being read";
                break;
            }
            got += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    if (!err.empty()) {
        // The buffer may already hold part of a private key.
        crypto::wipe(data);
        return fail(err);
    }
    // An empty file gives a present value with no bytes, so the caller tries to decode it and does
    // not mistake it for a missing file.
    return std::optional<Bytes>(std::move(data));
}

// Writes a temporary file created with its final mode and renames it over the
// key file, so a crash leaves the old file or the new one, never half a key.
Status writeKeyFile(const std::string& path, std::span<const uint8_t> data, mode_t mode) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (ec) return fail("cannot create the folder of " + path + ": " + ec.message());
    std::string tmp = path + ".tmp";
    ::unlink(tmp.c_str());  // a leftover of a crash may carry another mode
    // O_EXCL makes the call fail if the name exists, so the file is always created here with at
    // most the given mode, and key bytes never sit in a file with a wider one.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return fail(sysError("cannot create", tmp));
    std::string err;
    // The umask may have narrowed the public file's mode.
    if (::fchmod(fd, mode) != 0) err = sysError("cannot set the mode of", tmp);
    // From here on each step except close runs only while err is empty. The first failure is
    // therefore the one reported, and the rename is reached only with a complete file.
    for (std::size_t done = 0; err.empty() && done < data.size();) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = sysError("cannot write", tmp);
        else done += static_cast<std::size_t>(n);
    }
    // Must come before the rename, or a crash could leave the key file's name on a file whose
    // bytes never reached the disk.
    if (err.empty() && ::fsync(fd) != 0) err = sysError("cannot write", tmp);
    if (::close(fd) != 0 && err.empty()) err = sysError("cannot write", tmp);
    if (err.empty() && ::rename(tmp.c_str(), path.c_str()) != 0) err = sysError("cannot replace", path);
    if (!err.empty()) {
        ::unlink(tmp.c_str());
        return fail(err);
    }
    return {};
}

Result<PrivateKey> newKey() {
    auto k = PrivateKey::generateRsa();
    if (!k) return fail(k.error().wrap("cannot make the p2p identity key"));
    return k;
}

// The public half stored beside a private key, checked against the one the
// private key gives. nullopt when it matches, else why it must be rewritten.
Result<std::optional<std::string>> checkStoredPublic(const std::optional<Bytes>& stored, const PublicKey& derived) {
    if (!stored) return std::optional<std::string>("missing");
    auto pub = PublicKey::fromProtobuf(*stored);
    // Undecodable bytes are an error, unlike a missing or different key: the caller stops and
    // leaves them in place.
    if (!pub) return fail(pub.error().wrap("cannot decode the stored p2p public key"));
    if (*pub == derived) return std::optional<std::string>();
    return std::optional<std::string>("does not match the private key");
}

// A stored setting, "" when there is none. Read from the table itself: the
// settings cache answers "" for a read that failed as well, and taking a
// failed read for a missing identity would replace the stored one for good.
Result<std::string> readSetting(const char* name) {
    auto player = tdb::CurrentPlayer();
    // Without a current player the setting is looked up under player id 0.
    const int32_t playerId = player ? player->ID : 0;
    auto row = tdb::WithUnit([&](tdb::AppDatabase& db) {
        // If a name has several rows, the one with the highest ID wins.
        return db.Configuration.Where("PlayerID", "=", playerId)
            .Where("Name", "=", std::string(name))
            .Sort("ID", "DESC")
            .Limit(1)
            .FirstOrDefault();
    });
    if (!row) return fail(row.error().wrap(std::string("cannot read the stored ") + name));
    // A missing row and a stored empty value both come back as "", which LoadOrGenerateKeysFromDb
    // treats as no stored key.
    return *row ? std::move((*row)->Value) : std::string();
}

// The hex text may be a private key, so it is wiped once handed over; wiping the binary message is
// left to the caller.
void storeSetting(const char* name, std::span<const uint8_t> message) {
    std::string hex = crypto::toHex(message);
    tdb::maps::PlayerConfigurationMap().SetConfiguration(name, hex);
    crypto::wipe(hex);
}

}  // namespace

// A host "/ip4/A" with port 4001 and peer id P becomes "/ip4/A/tcp/4001/p2p/P"; a name that
// resolves to the IPv4 address A gives the same text.
Result<netstack::Multiaddr> GetBootstrapAddressList(const std::string& host, const std::string& peerId,
                                                    int64_t port, const netstack::HostResolver& resolve) {
    std::string text;
    if (lower(host).starts_with("/ip4")) {
        // Only the prefix test ignores case; the host goes into the text as written.
        text = host + "/tcp/" + std::to_string(port) + "/p2p/" + peerId;
    } else {
        log::Debug("Getting ip address for", host);
        auto ips = resolve(host);
        if (!ips) {
            log::Error("failed to obtain ip address for", host, "due to", ips.error());
            return fail(ips.error());
        }
        if (ips->empty()) {
            log::Error("failed to obtain valid ip address for", host, "but no error given!");
            return fail("failed to obtain valid ip address for " + host);
        }
        // An IPv6 answer written under /ip4 would not parse: prefer an IPv4
        // answer, else write the IPv6 one as such.
        auto v4 = std::find_if(ips->begin(), ips->end(), [](const netstack::IpAddress& a) { return a.isV4(); });
        const netstack::IpAddress& ip = v4 != ips->end() ? *v4 : ips->front();
        text = std::string(ip.isV4() ? "/ip4/" : "/ip6/") + ip.toString() + "/tcp/" + std::to_string(port) +
               "/p2p/" + peerId;
        log::Debug("Bootstrap address is", text);
    }
    auto addr = netstack::Multiaddr::parse(text);
    if (!addr) return fail(addr.error());
    // BootstrapPeers promises a peer id in each entry, so an address that parses without one is
    // refused here.
    if (!addr->peerId()) return fail("bootstrap address " + text + " names no peer");
    return addr;
}

// The private file is written first. If the process stops between the two writes, the next
// LoadOrGenerateKeysFromFile finds the public file missing or different and derives it again. A
// private key that cannot be encoded ends the call before either file is touched.
void saveKeys(const PrivateKey& priv, const PublicKey& pub) {
    auto privMsg = priv.toProtobuf();
    if (!privMsg) {
        log::Error("Error during p2p private key marshaling:", privMsg.error());
        return;
    }
    auto saved = writeKeyFile(kPrivateKeyFile, *privMsg, 0600);
    crypto::wipe(*privMsg);
    if (!saved) log::Error("Error during p2p key save", saved.error());
    if (auto s = writeKeyFile(kPublicKeyFile, pub.toProtobuf(), 0644); !s)
        log::Error("Error during p2p key save", s.error());
}

Result<KeyPair> LoadOrGenerateKeysFromFile() {
    auto privFile = readKeyFile(kPrivateKeyFile);
    if (!privFile) return fail(privFile.error());
    // Only an absent file leads to a new pair. Other read failures have returned above, because
    // saving a new pair would replace the identity still on disk.
    if (!*privFile) {
        auto k = newKey();
        if (!k) return fail(k.error());
        saveKeys(*k, k->publicKey());
        return KeyPair{*k, k->publicKey()};
    }
    auto priv = PrivateKey::fromProtobuf(**privFile);
    // Wiped before the decode result is tested, so the error return does not skip it.
    crypto::wipe(**privFile);
    if (!priv) return fail(priv.error().wrap(std::string("cannot decode ") + kPrivateKeyFile));
    auto pubFile = readKeyFile(kPublicKeyFile);
    if (!pubFile) return fail(pubFile.error());
    auto why = checkStoredPublic(*pubFile, priv->publicKey());
    if (!why) return fail(why.error().wrap(kPublicKeyFile));
    // The test above was for a decode error; this one asks whether there is a reason to rewrite
    // the public file.
    if (*why) {
        log::Warn("The p2p public key file", **why, "; writing the one derived from the private key");
        // A failed write is only logged: the pair in memory is complete, and the next start
        // compares and derives again.
        if (auto s = writeKeyFile(kPublicKeyFile, priv->publicKey().toProtobuf(), 0644); !s)
            log::Error("Error during p2p key save", s.error());
    }
    return KeyPair{*priv, priv->publicKey()};
}

Result<KeyPair> LoadOrGenerateKeysFromDb(bool renew) {
    if (!tdb::Open()) {
        // A node that opens no game database still needs an identity for
        // this run.
        static std::atomic<bool> told{false};
        // exchange returns the earlier value, so the warning appears once per process even when
        // calls race.
        if (!told.exchange(true)) log::Warn("No game database is open: the p2p identity of this run is not stored");
        // Nothing keeps this pair, so a second call without a database makes a different one.
        auto k = newKey();
        if (!k) return fail(k.error());
        return KeyPair{*k, k->publicKey()};
    }
    std::string privHex;
    // With renew set privHex stays empty, which leads to the same steps as for a player with no
    // stored key: a new pair, stored under the same two names.
    if (!renew) {
        auto stored = readSetting(kPrivateKeySetting);
        if (!stored) return fail(stored.error());
        privHex = std::move(*stored);
    }
    if (!privHex.empty()) {
        Bytes raw;
        bool hexOk = crypto::fromHex(privHex, raw);
        // The hex text and the raw bytes are both wiped before the decode result is tested, so a
        // failed decode does not skip it.
        crypto::wipe(privHex);
        auto priv = hexOk ? PrivateKey::fromProtobuf(raw) : fail("invalid hex");
        crypto::wipe(raw);
        if (!priv) return fail(priv.error().wrap("cannot decode the stored p2p private key"));
        auto pubRead = readSetting(kPublicKeySetting);
        if (!pubRead) return fail(pubRead.error());
        std::string pubHex = std::move(*pubRead);
        std::optional<Bytes> pubRaw;
        // An empty setting leaves pubRaw unset, which checkStoredPublic reports as missing and so
        // as a reason to rewrite. Text that is not hex is an error instead.
        if (!pubHex.empty()) {
            pubRaw.emplace();
            if (!crypto::fromHex(pubHex, *pubRaw)) return fail("cannot decode the stored p2p public key: invalid hex");
        }
        auto why = checkStoredPublic(pubRaw, priv->publicKey());
        if (!why) return fail(why.error());
        if (*why) {
            log::Warn("The stored p2p public key", **why, "; storing the one derived from the private key");
            storeSetting(kPublicKeySetting, priv->publicKey().toProtobuf());
        }
        return KeyPair{*priv, priv->publicKey()};
    }
    auto k = newKey();
    if (!k) return fail(k.error());
    auto privMsg = k->toProtobuf();
    // A key that cannot be encoded is not stored at all, neither half, but the pair still serves
    // this run.
    if (!privMsg) {
        log::Error("Error during p2p private key marshaling:", privMsg.error());
    } else {
        // Private half first, as in saveKeys: a missing public half can be derived later, a
        // missing private half cannot.
        storeSetting(kPrivateKeySetting, *privMsg);
        crypto::wipe(*privMsg);
        storeSetting(kPublicKeySetting, k->publicKey().toProtobuf());
    }
    return KeyPair{*k, k->publicKey()};
}

Result<ServerConfiguration> newServerConfigurationInternal(bool renew, const config::Config& cfg,
                                                          const netstack::HostResolver& resolve) {
    bool bootstrap = lower(cfg.P2pRunType) == "bootstrap";
    int64_t seed = cfg.P2pBootstrapSeed;
    if (!bootstrap) {
        uint8_t random[16];
        if (RAND_bytes(random, sizeof random) != 1) return fail("the secure random source failed");
        uint64_t v = 0;
        // Folds in 8 bytes, most significant first: 0x01 then 0x02 gives 0x0102 after two rounds.
        // If the top bit ends up set, the cast below gives a negative seed.
        for (int i = 0; i < 8; ++i) v = (v << 8) | random[i];
        seed = static_cast<int64_t>(v);
    }
    std::vector<netstack::Multiaddr> peers;
    if (!bootstrap) {
        // An entry that fails is logged and skipped, and even an empty result does not stop the
        // start. In this function only the random source and the identity load can return an
        // error.
        for (const auto& b : cfg.P2pBootstrapAddresses) {
            auto addr = GetBootstrapAddressList(b.host, b.peerId, b.listenPort, resolve);
            if (!addr) {
                log::Error("Failed to parse bootstrap address", b.host, b.peerId, b.listenPort, addr.error());
                continue;
            }
            peers.push_back(std::move(*addr));
        }
        if (peers.empty()) log::Error("There are no known bootstrap nodes, cannot setup private p2p network!");
    }
    std::vector<netstack::PeerId> bootstrapIds;
    // Read from the configuration and not from peers, so a bootstrap node, whose peers list stays
    // empty, fills this one as well. Ids that do not parse are left out.
    for (const auto& b : cfg.P2pBootstrapAddresses)
        if (auto id = netstack::PeerId::parse(b.peerId)) bootstrapIds.push_back(std::move(*id));
    auto keys = bootstrap ? LoadOrGenerateKeysFromFile() : LoadOrGenerateKeysFromDb(renew);
    if (!keys) return fail(keys.error());
    auto port = utils::ParseInt64(cfg.P2pListenPort);
    // Designated initializers must follow the order of the fields in ServerConfiguration, so a
    // field moved there must move here too. A listen port that does not parse becomes 0.
    return ServerConfiguration{
        .TransportProtocol = cfg.P2pTransportProtocol,
        .IPVersion = "ipv4",
        .ListenPort = port ? *port : 0,
        .DiscoveryTime = std::chrono::seconds(1),
        .ListenHost = "",
        .ProtocolID = cfg.P2pProtocolID,
        .PrivateKey = keys->privateKey,
        .PublicKey = keys->publicKey,
        .BootstrapPeers = std::move(peers),
        .AppConnectString = cfg.P2pAppString,
        .RunType = cfg.P2pRunType,
        .KeySeed = seed,
        .BootstrapPeerIds = std::move(bootstrapIds),
    };
}

// Passes renew as false, so an ordinary start keeps the stored identity.
Result<ServerConfiguration> NewServerConfiguration() {
    return newServerConfigurationInternal(false, *config::GetConfig(), netstack::systemResolve);
}

}  // namespace tlk::p2p
