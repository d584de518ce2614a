// A recording network layer for the session and api layers' tests: it keeps
// every message handed to it, and deliver() plays a received frame through
// the upper layer's Process as a stream handler would. Identities are
// Ed25519 keys made from a one-byte seed, so tests can build as many peers
// (and forgers) as they need. Safe to use from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "p2p/network_port.h"
#include "platform/netstack/keys.h"
#include "platform/netstack/peer_id.h"

namespace tlk::test {

netstack::PrivateKey ed25519TestKey(uint8_t seed);
// One of many more: a crowd of peers, each of its own identity.
netstack::PrivateKey numberedEd25519Key(uint32_t n);
netstack::PeerId peerIdOf(const netstack::PrivateKey& key);
// A configuration holding the key, as start-up would pass it.
p2p::ServerConfiguration testConfiguration(const netstack::PrivateKey& key);

class FakeNetworkPort final : public p2p::NetworkPort {
public:
    enum class Kind { SendToAll, Broadcast, Send };
    struct Sent {
        Kind kind;
        p2p::RawMessage message;
        std::vector<std::string> targets;
    };

    Status Start(const p2p::ServerConfiguration& config) override;
    void ShutDown() override;
    bool IsInitialized() const override;
    void SetUpperLayer(p2p::UpperLayerCallbackInterface* upper) override;
    std::string GetPeerID() const override;
    std::vector<uint8_t> GetPeerIDBytes() const override;
    bool HasHost() const override { return IsInitialized(); }
    std::size_t PeerCount() const override;
    std::size_t ConnectedPlayerCount() const override;
    std::vector<std::string> ListenAddresses() const override;
    void RefreshPeers() override;
    Status SendToAll(p2p::RawMessage& message) override;
    void Broadcast(p2p::RawMessage& message) override;
    Status Send(p2p::RawMessage& message, const std::vector<std::string>& peerIds) override;

    // Plays a received frame; the upper layer's forward answer.
    bool deliver(p2p::RawMessage message);
    void setPeerCount(std::size_t n);
    void setConnectedPlayers(std::size_t n);
    void failStartWith(std::string error);

    std::vector<Sent> sent() const;
    // Waits (bounded) until at least n messages were sent.
    bool waitForSent(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    int refreshes() const;
    bool waitForRefresh(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    void record(Kind kind, const p2p::RawMessage& message, std::vector<std::string> targets = {});

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    p2p::UpperLayerCallbackInterface* upper_ = nullptr;
    bool started_ = false;
    std::string startError_;
    std::string id_;
    std::vector<uint8_t> idBytes_;
    std::size_t peers_ = 1;
    std::size_t players_ = 0;
    int refreshes_ = 0;
    std::vector<Sent> sent_;
};

}  // namespace tlk::test
