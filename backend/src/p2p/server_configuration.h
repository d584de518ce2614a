// The peer network's configuration record and this node's identity.
//
// newServerConfigurationInternal reads the p2p settings of a configuration
// record, turns the bootstrap entries into peer addresses and loads the
// identity key pair, making and storing one on first use. A bootstrap node
// keeps its pair in two files below the working directory; a regular node
// keeps it in the current player's settings, so every player has an identity
// of its own. A stored private key is never replaced: when its public half is
// missing or wrong, the public half is derived from it and stored again.
// Secrets stay out of logs and error texts, the bootstrap seed included.
//
// Runs on the caller's thread (start-up); it touches no socket, but the
// system resolver may ask the name service for bootstrap host names.
#pragma once

#include "base/result.h"
#include "config/config.h"
#include "platform/netstack/ip_address.h"
#include "platform/netstack/keys.h"
#include "platform/netstack/multiaddr.h"
#include "platform/netstack/peer_id.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tlk::p2p {

struct ServerConfiguration {
    std::string TransportProtocol;
    std::string IPVersion;
    int64_t ListenPort = 0;
    std::chrono::seconds DiscoveryTime{1};
    std::string ListenHost;
    std::string ProtocolID;
    netstack::PrivateKey PrivateKey;
    netstack::PublicKey PublicKey;
    // Each ends in /p2p/<peer id>.
    std::vector<netstack::Multiaddr> BootstrapPeers;
    std::string AppConnectString;
    std::string RunType;
    int64_t KeySeed = 0;
    // The peer id of every bootstrap entry of the configuration, whether or
    // not its address resolved: those peers never count as players.
    std::vector<netstack::PeerId> BootstrapPeerIds;
};

struct KeyPair {
    netstack::PrivateKey privateKey;
    netstack::PublicKey publicKey;
};

// Where a bootstrap node keeps its identity, relative to the working directory.
inline constexpr const char* kPrivateKeyFile = "data/app/private_key.bin";
inline constexpr const char* kPublicKeyFile = "data/app/public_key.bin";
// The player settings of a regular node's identity (lower-case hex).
inline constexpr const char* kPrivateKeySetting = "p2p_private_key";
inline constexpr const char* kPublicKeySetting = "p2p_public_key";

// The record for the current configuration (GetConfig) and the system resolver.
Result<ServerConfiguration> NewServerConfiguration();

// With renew set, a regular node ignores its stored keys and makes new ones.
Result<ServerConfiguration> newServerConfigurationInternal(bool renew, const config::Config& cfg,
                                                          const netstack::HostResolver& resolve);

// The bootstrap node's pair from its files; a new pair when the private key
// file does not exist. A file that exists but cannot be read or decoded is an
// error: the identity it holds is never overwritten.
Result<KeyPair> LoadOrGenerateKeysFromFile();
// Writes both files (private 0600, public 0644), each whole or not at all;
// failures are logged, and the keys serve this run either way.
void saveKeys(const netstack::PrivateKey& priv, const netstack::PublicKey& pub);
// The regular node's pair from the player's settings. Without an open game
// database the pair lives in memory only.
Result<KeyPair> LoadOrGenerateKeysFromDb(bool renew);

// The peer address of one bootstrap entry: a host starting with "/ip4" is
// used as written; any other host is looked up and its first IPv4 answer
// (else its first IPv6 one) is used.
Result<netstack::Multiaddr> GetBootstrapAddressList(const std::string& host, const std::string& peerId,
                                                    int64_t port, const netstack::HostResolver& resolve);

}  // namespace tlk::p2p
