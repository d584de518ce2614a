// The seam between the network layer (frames, the seen map, flooding and
// direct sends over the host) and the session and api layers above it.
//
// The network layer implements NetworkPort; the session layer owns one and
// registers itself as the upper layer, which the network layer calls for every
// received message it has not seen before. Tests of the layers above use a
// recording port instead of sockets.
//
// Every operation may be called from any thread once Start has returned.
#pragma once

#include "base/result.h"
#include "p2p/api_layer.h"
#include "p2p/server_configuration.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tlk::p2p {

class UpperLayerCallbackInterface {
public:
    virtual ~UpperLayerCallbackInterface() = default;
    // A received message that passed the frame checks, on a stream handler's
    // thread (many at once). The answer says whether to forward it.
    virtual bool Process(RawMessage& message) = 0;
};

class NetworkPort {
public:
    virtual ~NetworkPort() = default;

    // Brings the host up, joins the network and starts receiving. A second
    // Start does nothing.
    virtual Status Start(const ServerConfiguration& config) = 0;
    virtual void ShutDown() = 0;
    virtual bool IsInitialized() const = 0;
    // Set before Start; received messages go nowhere until then.
    virtual void SetUpperLayer(UpperLayerCallbackInterface* upper) = 0;

    // This node's peer id as text (base58) and as bytes; empty before Start.
    virtual std::string GetPeerID() const = 0;
    virtual std::vector<uint8_t> GetPeerIDBytes() const = 0;
    // True while a host runs (between Start and ShutDown).
    virtual bool HasHost() const = 0;
    // Peers in the host's peer store, this node included.
    virtual std::size_t PeerCount() const = 0;
    // Players connected now: remote peers with a live connection from which
    // a valid frame made (signed) by that peer itself has come, never this
    // node and never a peer named as a bootstrap entry, since a bootstrap
    // node is no player. 0 without a host.
    virtual std::size_t ConnectedPlayerCount() const = 0;
    // The host's listen addresses as text.
    virtual std::vector<std::string> ListenAddresses() const = 0;
    // Forces a refresh of the peer routing table.
    virtual void RefreshPeers() = 0;

    // Flood to every known peer; the message is new on this node.
    virtual Status SendToAll(RawMessage& message) = 0;
    // Height-limited broadcast, for new messages and forwards.
    virtual void Broadcast(RawMessage& message) = 0;
    // Direct send to the given peers (ids as text); returns at once.
    virtual Status Send(RawMessage& message, const std::vector<std::string>& peerIds) = 0;
};

}  // namespace tlk::p2p
