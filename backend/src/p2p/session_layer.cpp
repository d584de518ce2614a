/*
 * Sits between the api layer and the network port. An outgoing broadcast payload is signed,
 * wrapped with this node's sender id and handed to the port; a direct one skips the signature.
 * Received messages go up unchanged through Process.
 */
#include "p2p/session_layer.h"

#include "p2p/msg/origin_signature.h"

namespace tlk::p2p {

SessionLayer::SessionLayer(NetworkPort& network, std::shared_ptr<const Clock> clock)
    : network_(network), clock_(std::move(clock)) {}

Status SessionLayer::Start(const ServerConfiguration& config) {
    if (initialized_.load()) return {};
    key_ = config.PrivateKey;
    // The key and the receiver are set before the network starts, since messages may arrive at
    // once. initialized_ comes last, so a thread that sees it true also sees key_.
    network_.SetUpperLayer(this);
    if (auto started = network_.Start(config); !started) return started;
    initialized_.store(true);
    return {};
}

void SessionLayer::ShutDown() {
    // Only the call that flips the flag shuts the network down; repeated or early calls do
    // nothing.
    if (!initialized_.exchange(false)) return;
    network_.ShutDown();
}

bool SessionLayer::Process(RawMessage& message) { return upper_ != nullptr && upper_->Process(message); }

RawMessage SessionLayer::wrap(std::vector<uint8_t> payload, bool broadcast) const {
    RawMessage m;
    m.SenderId = network_.GetPeerIDBytes();
    m.IsBroadcast = broadcast;
    m.Payload = std::move(payload);
    m.IsNew = true;
    return m;
}

// Extends payload in place, so it must run before wrap takes it. The flag test also guards key_,
// which is empty until Start.
Status SessionLayer::sign(std::vector<uint8_t>& payload) const {
    if (!initialized_.load()) return fail("the peer network has not started");
    return msg::appendOriginSignature(payload, *key_, static_cast<uint64_t>(clock_->unixSeconds()));
}

Status SessionLayer::Send(std::vector<uint8_t> payload, const std::vector<std::string>& peerIds) {
    if (!initialized_.load()) return fail("the peer network has not started");
    auto m = wrap(std::move(payload), false);
    return network_.Send(m, peerIds);
}

Status SessionLayer::Broadcast(std::vector<uint8_t> payload) {
    if (auto s = sign(payload); !s) return s;
    auto m = wrap(std::move(payload), true);
    network_.Broadcast(m);
    return {};
}

Status SessionLayer::SendToAll(std::vector<uint8_t> payload) {
    if (auto s = sign(payload); !s) return s;
    auto m = wrap(std::move(payload), true);
    return network_.SendToAll(m);
}

}  // namespace tlk::p2p
