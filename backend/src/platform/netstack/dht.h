// The Kademlia DHT's protocol side on a host ("/ipfs/kad/1.0.0"): the
// routing table, the provider store, the handlers that answer peers and the
// single requests to one peer that iterative lookups are made of.
//
// In server mode the host answers DHT requests, so identify lists the
// protocol; in client mode it only asks. A peer enters the routing table
// only once its identify answer listed the protocol and it answered a
// request of ours (we ask it for the peers closest to us). Answers list only
// peers with known addresses; ADD_PROVIDER stores only the sender itself as
// provider; PUT_VALUE is refused, since nothing here stores values.
//
// Bounds on what peers send: messages of 1 MiB, 20 peers per list and 10
// addresses per peer (see kad_message.h), 32 inbound DHT streams per
// connection, the provider store's caps, and loopback addresses only from
// peers on loopback.
//
// Threads: requests block and may come from any thread but the host's I/O
// thread; handlers run in the host's handler tasks. Make the DHT after its
// host and identify service, and drop it before them.
#pragma once

#include "base/result.h"
#include "platform/netstack/host.h"
#include "platform/netstack/identify.h"
#include "platform/netstack/kad_id.h"
#include "platform/netstack/kad_message.h"
#include "platform/netstack/provider_store.h"
#include "platform/netstack/routing_table.h"

#include <chrono>
#include <memory>
#include <span>
#include <string_view>

namespace tlk::netstack {

inline constexpr std::size_t kMaxInboundKadStreams = 32;

// The DHT key under which a namespace's providers are kept: the sha2-256
// multihash of the namespace text (12 20, then the digest), which is what a
// raw content id over that digest carries.
Bytes namespaceKey(std::string_view ns);

class Dht {
public:
    enum class Mode { Client, Server };

    struct Options {
        Mode mode = Mode::Server;
        std::size_t bucketSize = RoutingTable::kBucketSize;
        ProviderLimits providers;
        // A request to one peer ends after this.
        std::chrono::milliseconds requestTimeout{10'000};
        // How long a provider's announced addresses stay in the peer store.
        std::chrono::seconds providerAddressTtl{std::chrono::hours(24)};
    };

    Dht(Host& host, IdentifyService& identify, Options options);
    ~Dht();
    Dht(const Dht&) = delete;
    Dht& operator=(const Dht&) = delete;

    void setMode(Mode mode);
    Mode mode() const;
    // SHA-256 of this node's id: the point distances are measured from.
    const KadId& localId() const;
    RoutingTable& routingTable();
    ProviderStore& providerStore();

    // One request to peer and its answer, of the same type. Closer and
    // provider peers of the answer keep loopback addresses only when peer
    // itself is on loopback. A peer that serves the DHT and answers enters
    // the routing table.
    Result<KadMessage> request(const PeerId& peer, const KadMessage& message);
    Result<KadMessage> findNode(const PeerId& peer, std::span<const uint8_t> key);
    Result<KadMessage> getProviders(const PeerId& peer, std::span<const uint8_t> key);
    // Announces this node, with its listen addresses, as a provider of key.
    // The peer sends no answer.
    Status addProvider(const PeerId& peer, std::span<const uint8_t> key);
    Status ping(const PeerId& peer);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tlk::netstack
