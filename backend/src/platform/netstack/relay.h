// Circuit relay v2 (the hop and stop protocols) on a host.
//
// RelayService is the hop side a relay runs: peers reserve a slot, and
// others ask it to CONNECT them to a reserved peer, which it does by
// opening the stop protocol over the reserved peer's own connection (it
// never dials on a CONNECT) and then joining the two streams. It is bounded:
// reservations last an hour, at most 128 in all and 8 per IP address;
// each relayed connection ends after 2 minutes or 128 KiB in one direction;
// a peer takes part in at most 16 relayed connections, and relayed
// connections are bounded by the address they come from, its range (as
// eviction.h counts them) and in all. A reservation lives only while its
// peer stays connected. Requests that arrive over a relayed connection are
// refused, so no circuit runs through two relays. The stop request names
// the source's TCP address among the peer's addresses, so the reserved
// peer counts the connection where it comes from (other implementations
// ignore it).
//
// RelayClient is the other side, which every node runs: it reserves slots
// at relays and keeps them (the connection kept, the reservation refreshed
// before it expires and made again after a reconnect), announces the
// circuit addresses "<relay address>/p2p/<relay>/p2p-circuit/p2p/<self>"
// through the host, and accepts the relayed connections its relays bring
// (stop protocol), with the source address the relay names. The host itself
// dials circuit addresses.
//
// A message that does not decode is answered MALFORMED_MESSAGE and its
// stream closed. Every time (expiry, refresh, limits) runs on the host's
// timer facility.
//
// Threads: handlers run in the host's handler tasks, the client's
// reservations in a thread of its own; any thread may call. A CONNECT's
// stop exchange runs on the host's I/O thread while the hop stream waits,
// and only its answer takes a handler task, so a reserved peer that never
// answers holds none. Make both after
// their host and drop them before it.
#pragma once

#include "base/result.h"
#include "platform/netstack/host.h"
#include "platform/netstack/relay_message.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tlk::netstack {

struct RelayLimits {
    std::chrono::seconds reservationTtl{std::chrono::hours(1)};
    std::size_t maxReservations = 128;
    std::size_t maxReservationsPerIp = 8;
    std::chrono::seconds connectionDuration{std::chrono::minutes(2)};
    uint64_t connectionData = 128 * 1024;
    std::size_t maxCircuitsPerPeer = 16;
    // By the source's TCP address, its range, and in all. Peers of a live
    // circuit are kept from eviction, so these bound that too.
    std::size_t maxCircuitsPerIp = 8;
    std::size_t maxCircuitsPerRange = 32;
    std::size_t maxCircuits = 64;
    // How long the reserved peer has to answer a stop request.
    std::chrono::milliseconds stopTimeout{10'000};
};

class RelayService {
public:
    // identity signs the reservation vouchers: the host's own key.
    RelayService(Host& host, PrivateKey identity, RelayLimits limits = {});
    ~RelayService();
    RelayService(const RelayService&) = delete;
    RelayService& operator=(const RelayService&) = delete;

    // Live reservations, and relayed connections running now.
    std::size_t reservationCount() const;
    std::size_t circuitCount() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// What a relay granted.
struct RelaySlot {
    PeerId relay;
    std::chrono::system_clock::time_point expires;
    std::vector<Multiaddr> circuitAddrs;
    std::optional<RelayLimit> limit;
};

class RelayClient {
public:
    struct Options {
        // A reservation is made again this long before it expires.
        std::chrono::seconds refreshBefore{std::chrono::minutes(5)};
        // How often lost relay connections are looked for.
        std::chrono::seconds checkInterval{std::chrono::minutes(1)};
        std::chrono::milliseconds answerTimeout{10'000};
    };

    RelayClient(Host& host, Options options);
    explicit RelayClient(Host& host) : RelayClient(host, Options{}) {}
    ~RelayClient();
    RelayClient(const RelayClient&) = delete;
    RelayClient& operator=(const RelayClient&) = delete;

    // Reserves a slot at relay now (connecting first when needed) and keeps
    // it from then on. A refusal is an error naming the relay's status; the
    // relay is still kept and tried again.
    Result<RelaySlot> reserve(const PeerId& relay);
    // Gives up the reservation at relay (it lapses there) and its addresses.
    void release(const PeerId& relay);
    // The relays this node keeps reservations at, and the circuit addresses
    // they give it.
    std::vector<PeerId> relays() const;
    std::vector<Multiaddr> circuitAddresses() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// One exchange as a hop client (RESERVE or CONNECT and the relay's STATUS),
// for callers that speak the protocol by hand.
Result<HopMessage> hopRequest(PeerStream& s, const HopMessage& request);

}  // namespace tlk::netstack
