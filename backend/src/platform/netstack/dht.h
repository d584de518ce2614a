// The Kademlia DHT on a host ("/ipfs/kad/1.0.0"): the routing table, the
// provider store, the handlers that answer peers, single requests to one
// peer, and the iterative lookups, provider records and table refresh made
// of them.
//
// In server mode the host answers DHT requests, so identify lists the
// protocol; in client mode it only asks. A peer enters the routing table
// only once its identify answer listed the protocol and it answered a
// request of ours (we ask it for the peers closest to us). Answers list only
// peers with known addresses; ADD_PROVIDER stores only the sender itself as
// provider; PUT_VALUE is refused, since nothing here stores values.
//
// Every peer an answer names lands in the peer store with its addresses for
// a while (closer peers for peerAddressTtl, providers for
// providerAddressTtl), never with this node's own id or addresses.
//
// A lookup keeps 3 requests in flight and ends when the 20 closest peers it
// has met have answered, or at its time-out; at most 4 run at once. It asks
// peers over existing connections and dials a peer only at the addresses an
// answer (or the peer store) gave for it. A peer's answer may name peers
// farther from the key than itself only to fill a short list: they never
// push out closer ones, and those set aside fill the list later should
// peers in it fail (a hostile peer may name peers that do not exist). A
// lookup meets at most kMaxLookupPeers peers, so what it holds stays
// bounded whatever peers answer.
//
// Refresh, every refreshInterval and on request: contacts not heard from
// within the interval are pinged and dropped when the ping fails; a short
// table looks up this node's own id; buckets not looked up within the
// interval are looked up at a random key that falls into them.
//
// Bounds on what peers send: messages of 1 MiB, 20 peers per list and 10
// addresses per peer (see kad_message.h), 8 inbound DHT streams per
// connection, the provider store's caps, and loopback addresses only from
// peers on loopback.
//
// Threads: requests and lookups block and may come from any thread but the
// host's I/O thread; handlers run in the host's handler tasks, one request
// each (the host reads every request of a stream before a task takes it,
// and hands the stream back to be read once answered); the probe an
// identify record brings runs as a host exchange (Host::exchange), so only
// its answer takes a task; the DHT's own request workers and one refresh
// task run in threads of its own. Make the DHT after its host and identify
// service, and drop it before them.
#pragma once

#include "base/result.h"
#include "platform/netstack/host.h"
#include "platform/netstack/identify.h"
#include "platform/netstack/kad_id.h"
#include "platform/netstack/kad_message.h"
#include "platform/netstack/provider_store.h"
#include "platform/netstack/routing_table.h"

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

namespace tlk::netstack {

// DHT streams one connection may hold open at once: a few, so that one peer
// cannot take the handler threads that other peers' queries need.
inline constexpr std::size_t kMaxInboundKadStreams = 8;
// Peers one lookup keeps track of, asked or not.
inline constexpr std::size_t kMaxLookupPeers = 1000;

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
        // A lookup (and a search for providers) ends after this.
        std::chrono::milliseconds lookupTimeout{60'000};
        // Requests in flight per lookup, and lookups at once.
        std::size_t alpha = 3;
        std::size_t maxLookups = 4;
        // How long a provider's announced addresses stay in the peer store.
        std::chrono::seconds providerAddressTtl{std::chrono::hours(24)};
        // How long addresses of closer peers named in answers stay there.
        std::chrono::seconds peerAddressTtl{600};
        std::chrono::milliseconds refreshInterval{std::chrono::minutes(10)};
    };

    struct LookupResult {
        // The closest peers that answered, closest first, at most k.
        std::vector<PeerId> closest;
        std::size_t requests = 0;
        // The time-out ended the lookup before it was done.
        bool timedOut = false;
    };
    // Takes a provider as it is found; false ends the search.
    using ProviderSink = std::function<bool(const KadPeer&)>;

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

    // The iterative lookup of the k peers closest to key. Fails only when
    // there is no one to ask (or the DHT stops); a time-out gives what was
    // found so far, marked.
    Result<LookupResult> lookup(std::span<const uint8_t> key, std::stop_token stop = {});
    // Finds the peers closest to key and announces this node to each as a
    // provider (and keeps itself in its own store). The number of peers
    // that took the announcement.
    Result<std::size_t> provide(std::span<const uint8_t> key, std::stop_token stop = {});
    // The iterative GET_PROVIDERS: providers known here first, then those
    // answers name, each once, this node left out, as they arrive; ends at
    // limit, when the lookup ends or at its time-out.
    Status findProviders(std::span<const uint8_t> key, std::size_t limit, const ProviderSink& sink,
                         std::stop_token stop = {});

    // Refills a short table from the connected peers that serve the DHT
    // (asking each, so this blocks for up to a request time-out per peer),
    // then refreshes stale buckets in the background. A refresh already
    // waiting takes the request.
    void bootstrap();
    // The same with every bucket and contact refreshed whatever its age.
    void forceRefresh();
    // Requests that lookups sent and have not yet seen answered or failed:
    // lets a test move a manual clock only while nothing else is under way.
    std::size_t lookupRequestsInFlight() const;
    // Nothing of this DHT is under way: no refresh waiting or running, no
    // lookup, no request or served stream. A contact is marked heard with
    // the clock's time once its answer is in, so a test moves a manual
    // clock only when idle, or a late answer counts as heard after the step.
    bool idle() const;
    // Runs one refresh on the calling thread (what the background runs).
    void refreshNow(bool force);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tlk::netstack
