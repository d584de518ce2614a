// The session layer of the peer network: wraps the api layer's payloads into
// new raw messages for the network layer and passes received messages up.
//
// Payloads that go out with the broadcast flag (Broadcast, SendToAll) are
// signed here with the node's identity key (see msg/origin_signature.h), once
// per message; direct sends need no signature, since the secure channel
// already binds them to this node. Start once, then any thread may send.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "p2p/network_port.h"

namespace tlk::p2p {

class SessionLayer final : public UpperLayerCallbackInterface {
public:
    SessionLayer(NetworkPort& network, std::shared_ptr<const Clock> clock);

    // Starts the network layer with this layer as its receiver; its error is
    // returned unchanged.
    Status Start(const ServerConfiguration& config);
    void ShutDown();
    bool IsReady() const { return initialized_.load(); }
    // Set before Start.
    void SetCallback(UpperLayerCallbackInterface* upper) { upper_ = upper; }
    bool Process(RawMessage& message) override;

    Status Send(std::vector<uint8_t> payload, const std::vector<std::string>& peerIds);
    // Height-limited; always succeeds once signed.
    Status Broadcast(std::vector<uint8_t> payload);
    Status SendToAll(std::vector<uint8_t> payload);

    NetworkPort& network() const { return network_; }

private:
    RawMessage wrap(std::vector<uint8_t> payload, bool broadcast) const;
    Status sign(std::vector<uint8_t>& payload) const;

    NetworkPort& network_;
    std::shared_ptr<const Clock> clock_;
    UpperLayerCallbackInterface* upper_ = nullptr;
    std::optional<netstack::PrivateKey> key_;  // written by Start only
    std::atomic<bool> initialized_{false};
};

}  // namespace tlk::p2p
