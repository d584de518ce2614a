// The peer host: one node of the players' network. It listens on TCP,
// upgrades every connection (Noise, then Yamux chosen by multistream), keeps
// at most one connection per peer, opens streams to a peer under a protocol
// id and hands the streams peers open to the handler registered for their
// protocol. It answers libp2p's ping ("/ipfs/ping/1.0.0") and keeps a peer
// store. A host is an object, not a global: tests run several in a process.
//
// Connections may also run over a relay (circuit relay v2): the host dials
// "…/p2p/<relay>/p2p-circuit/p2p/<peer>" addresses itself, after the direct
// ones, and the relay client hands it the relayed streams peers open to it.
// A relayed connection is upgraded with Noise and Yamux like any other, so
// it is authenticated end to end; a direct connection to the same peer
// takes its place when one comes. The relay is dialled only at its direct
// addresses, and an address through two relays is refused.
//
// Limits keep any one peer from exhausting the node: inbound and outbound
// connections in pools of their own, inbound ones per counting address;
// inbound connections still in their upgrade in places of their own (in
// all, per address and per range), the whole upgrade within 5 s, and TCP
// accepts per range at a rate with a burst;
// streams per connection and unacknowledged inbound streams (in the
// session); inbound streams per protocol per connection and per remote
// address, figures each handler gives; dial, stream negotiation and handler
// time-outs; the peer store's size. Over a limit a connection is refused
// and a stream is reset at once. Every time-out runs on the timer facility
// of the options, so tests move time instead of waiting.
//
// A full inbound pool still lets a newcomer in: once upgraded it evicts one
// inbound connection (see eviction.h). Every handshake place held, a
// newcomer from a range that holds fewer of them takes the place of the
// oldest handshake of the range that holds the most. Peers the node must always reach (its
// bootstrap nodes, its relay) get a slot of their own with reserveSlot.
//
// Threads: the host runs on its transport's I/O thread. No thread waits on
// a peer: the host reads a stream's opening message (framed as its protocol
// registered) on the I/O thread under the stream's deadline, and only then
// takes a handler task, handing the handler the message already read.
// Handlers run on a bounded pool of their own threads, one task per message;
// a protocol may have threads kept for it alone, and the handler tasks of
// all other protocols (connection observers and exchanges' results
// included) share at most a fixed number, in all and per remote address, so
// they can never take the kept ones. Request bytes read and not yet handled
// are bounded per address and per range. The blocking calls here and on PeerStream may be made from any
// thread except the host's I/O thread (handlers included).
#pragma once

#include "base/result.h"
#include "base/timers.h"
#include "platform/netstack/keys.h"
#include "platform/netstack/multiaddr.h"
#include "platform/netstack/peer_id.h"
#include "platform/netstack/peer_store.h"
#include "platform/netstack/yamux.h"

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tlk::netstack {

inline constexpr std::string_view kPingProtocolId = "/ipfs/ping/1.0.0";

inline constexpr std::size_t kMaxInboundConnections = 256;
inline constexpr std::size_t kMaxOutboundConnections = 128;
inline constexpr std::size_t kMaxInboundPerAddress = 8;
// Inbound connections in their upgrade: in all, per counting address, per
// range. Room for a town's worth of players behind one provider's range.
inline constexpr std::size_t kMaxHandshakes = 64;
inline constexpr std::size_t kMaxHandshakesPerAddress = 8;
inline constexpr std::size_t kMaxHandshakesPerRange = 32;
inline constexpr std::chrono::seconds kUpgradeTimeout{5};
// A newcomer's handshake place lasts until the places of every older one
// have gone to others: the rate bounds how fast a crowd from many ranges
// can cycle through them.
inline constexpr std::size_t kAcceptBurstPerRange = 256;
inline constexpr double kAcceptsPerSecondPerRange = 4;
inline constexpr std::size_t kMaxUnvouchedPerRelay = 4;
// The opening message of a short exchange (a relay request, an identify
// push) must come within this, or its handler gives its thread back.
inline constexpr std::chrono::seconds kOpeningMessageTimeout{5};

// What a handler's opening() holds when the peer ended its stream part way
// through the message.
inline constexpr std::string_view kOpeningCutShort = "the stream ended before the whole message came";

// How the opening message of a protocol's streams is framed. The host reads
// it before a handler task is taken; a stream that ends, is reset or stays
// silent past the timeout never reaches its handler.
struct OpeningMessage {
    enum class Framing {
        None,       // the handler starts at once (it writes first)
        Delimited,  // one unsigned-varint-delimited message of at most maxSize
        Length16,   // the game's frame: a 2-byte little-endian length, then the body
    };
    Framing framing = Framing::None;
    std::size_t maxSize = 0;
    // Zero: the host's negotiation time-out.
    Timers::Duration timeout{};
    // When set, runs on the I/O thread before anything is read, for the
    // stream's peer and whether its connection is relayed; false resets
    // the stream at once (a protocol only some peers may use). Quick.
    std::function<bool(const PeerId& peer, bool relayed)> admit;

    static OpeningMessage delimited(std::size_t max, Timers::Duration timeout) {
        OpeningMessage o;
        o.framing = Framing::Delimited;
        o.maxSize = max;
        o.timeout = timeout;
        return o;
    }
    static OpeningMessage length16(Timers::Duration timeout) {
        OpeningMessage o;
        o.framing = Framing::Length16;
        o.timeout = timeout;
        return o;
    }
};

// How many streams of one protocol the peers may have open at once.
struct HandlerLimits {
    std::size_t perConnection = 0;
    // Over every connection from one remote address (a relayed connection
    // counts at the source address its relay vouched for); zero: no bound
    // of its own.
    std::size_t perAddress = 0;
    // Handler tasks kept for this protocol alone, at most this many at once
    // in all; zero: the protocol shares the host's other handler tasks. The
    // host's handlerThreads must cover the shared tasks and every kept one.
    std::size_t ownThreads = 0;
};

struct HostOptions {
    // Addresses to listen on ("/ip4/…/tcp/0" picks a free port).
    std::vector<Multiaddr> listen;
    std::shared_ptr<Timers> timers = systemTimers();
    // Source address of outgoing connections (each in-process test node
    // takes its own 127.0.0.x, so the per-address cap holds as in use).
    std::optional<asio::ip::address> dialFrom;

    // Live inbound connections (relayed ones included) and outbound ones.
    std::size_t maxInbound = kMaxInboundConnections;
    std::size_t maxOutbound = kMaxOutboundConnections;
    // Inbound connections at one counting address, live or in handshake.
    std::size_t maxInboundPerAddress = kMaxInboundPerAddress;
    // Inbound connections in their upgrade (Noise, then the muxer choice;
    // relayed ones too) hold places of their own, apart from the pools: in
    // all, per counting address and per range (eviction.h). One that
    // finishes takes its slot in the inbound pool.
    std::size_t maxHandshakes = kMaxHandshakes;
    std::size_t maxHandshakesPerAddress = kMaxHandshakesPerAddress;
    std::size_t maxHandshakesPerRange = kMaxHandshakesPerRange;
    // The whole inbound upgrade ends within this, counted from the accept
    // (from the stop request for a relayed one).
    std::chrono::milliseconds upgradeTimeout{kUpgradeTimeout};
    // TCP connections accepted from one range: a burst, then so many a
    // second; over it a connection is closed at once.
    std::size_t acceptBurstPerRange = kAcceptBurstPerRange;
    double acceptsPerSecondPerRange = kAcceptsPerSecondPerRange;
    // Relayed connections whose relay vouched for no source address count
    // at the pair (relay, peer); through one relay at most this many at once.
    std::size_t maxUnvouchedPerRelay = kMaxUnvouchedPerRelay;
    YamuxLimits yamux;
    std::chrono::milliseconds dialTimeout{10'000};
    std::chrono::milliseconds negotiationTimeout{10'000};
    // A handler whose stream is still open after this is cut off (its
    // stream reset), so a silent peer cannot hold a handler thread. No
    // deadline a handler sets goes past it.
    std::chrono::milliseconds handlerTimeout{60'000};
    std::size_t handlerThreads = 16;
    // Streams waiting for a handler thread; over it, new ones are reset.
    std::size_t handlerQueue = 1024;
    // Bytes of opening messages read or being read and not yet handled,
    // over the streams from one address and from one range (eviction.h);
    // a message over either is refused (its stream reset).
    std::size_t pendingBytesPerAddress = std::size_t{4} << 20;
    std::size_t pendingBytesPerRange = std::size_t{16} << 20;
    // Handler tasks, queued or running, of the protocols without threads of
    // their own and of the connection observers: in all, and per remote
    // address (zero: no bound per address). A stream over either is reset;
    // an observer waits for a place.
    std::size_t sharedHandlerTasks = 1024;
    std::size_t sharedHandlerTasksPerAddress = 0;
    std::size_t maxPeers = PeerStore::kDefaultMaxPeers;
    // How long a dialled address stays in the peer store after use.
    std::chrono::seconds addressTtl{600};
    // Off, the host refuses every inbound TCP connection (relayed ones still
    // come): tests play nodes behind a router with it.
    bool acceptInbound = true;
};

// The parts of a circuit address: the relay's direct address (ending in its
// "/p2p/<id>"), the relay's id and the peer after "/p2p-circuit", if named.
struct CircuitAddress {
    Multiaddr relayAddr;
    PeerId relay;
    std::optional<PeerId> peer;
};
bool isCircuitAddress(const Multiaddr& addr);
// Refuses addresses through more than one relay and relay parts without
// a relay id.
Result<CircuitAddress> splitCircuitAddress(const Multiaddr& addr);

class Host;

// Where a connection counts for the limits on what peers hold: the remote
// IP of a direct connection; for a relayed one the source address its relay
// vouched for, or else the pair (relay, peer).
struct CountingAddress {
    std::optional<asio::ip::address> ip;
    std::optional<PeerId> relay;
    std::optional<PeerId> peer;
    bool operator==(const CountingAddress&) const = default;
};

// A connection that finished its upgrade, as connection observers see it.
struct ConnectionInfo {
    PeerId peer;
    bool outbound = false;
    std::optional<asio::ip::tcp::endpoint> remote;
    bool relayed = false;
    CountingAddress countingAddress;
};

// One stream of the host as a blocking object. Dropping it closes it; it
// must go before its host does.
class PeerStream {
public:
    ~PeerStream();
    PeerStream(const PeerStream&) = delete;
    PeerStream& operator=(const PeerStream&) = delete;

    const PeerId& remotePeer() const { return peer_; }
    const std::string& protocol() const { return protocol_; }
    // A stream the peer opened over a relayed connection.
    bool relayed() const { return relayed_; }
    // Where the stream's connection counts (empty for our own streams).
    const CountingAddress& countingAddress() const { return counting_; }

    // At least one byte; at the peer's end of stream an error, and atEnd().
    Result<std::size_t> read(std::span<uint8_t> out);
    Status readExact(std::span<uint8_t> out);
    // Everything up to the peer's end of stream; more than max is an error.
    Result<Bytes> readToEnd(std::size_t max);
    bool atEnd();
    Status write(std::span<const uint8_t> data);
    // Our side is done writing; the peer reads its end of stream.
    void closeWrite();
    // Done with the stream in both directions.
    void close();
    void reset();
    // Resets the stream once d has passed; zero clears it. On a stream a
    // peer opened, neither goes past the host's handler time-out.
    void setDeadline(Timers::Duration d);
    // What came on this stream was wanted (an accepted frame): its
    // connection is among the last to be evicted.
    void markUseful();
    // Streams peers open are numbered as the host accepts them, on its I/O
    // thread: one peer's in the order it opened them. Zero for our own.
    uint64_t sequence() const { return sequence_; }
    // The opening message the host read before the handler ran (empty for
    // a protocol without one), or what was wrong with its framing (a length
    // over the protocol's cap, a frame length of zero or below, or
    // kOpeningCutShort).
    const Result<Bytes>& opening() const { return opening_; }
    // Once the handler returns, the host reads the stream's next opening
    // message and hands it to a new task, instead of closing the stream.
    void readNext() { readNext_ = true; }

    // The stream itself, for coroutines on the host's I/O thread.
    const std::shared_ptr<YamuxStream>& raw() const { return stream_; }

private:
    friend class Host;
    struct Access;
    struct Usefulness;
    PeerStream(std::shared_ptr<Access> host, std::shared_ptr<YamuxStream> s, PeerId peer, std::string protocol,
               bool relayed = false, uint64_t sequence = 0, std::shared_ptr<Usefulness> useful = nullptr,
               CountingAddress counting = {});
    // Takes the stream out; this object is then empty and closes nothing.
    std::shared_ptr<YamuxStream> detach();

    std::shared_ptr<Access> host_;
    std::shared_ptr<YamuxStream> stream_;
    PeerId peer_;
    std::string protocol_;
    bool relayed_ = false;
    uint64_t sequence_ = 0;
    std::shared_ptr<Usefulness> useful_;
    CountingAddress counting_;
    Result<Bytes> opening_ = Bytes{};
    bool readNext_ = false;
};

// What a relay lets through one relayed connection.
struct SpliceLimits {
    Timers::Duration duration{};  // zero: no limit
    uint64_t bytesPerDirection = 0;  // zero: no limit
};

class Host {
public:
    using StreamHandler = std::function<void(PeerStream&)>;
    using ConnectionObserver = std::function<void(const ConnectionInfo&)>;

    // Listens on every address of the options; fails when none can be bound.
    static Result<std::unique_ptr<Host>> create(PrivateKey identity, HostOptions options);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    const PeerId& id() const;
    // What the host announces: the bound addresses, ports filled in, then
    // the ones set with setAnnounced.
    std::vector<Multiaddr> listenAddresses() const;
    // Replaces the announced addresses of one source (the port mapping's
    // external address, the relay client's circuit addresses).
    void setAnnounced(const std::string& source, std::vector<Multiaddr> addrs);
    // Runs observer on the thread that changed the announced addresses,
    // after each change. Observers stay for the host's life; they must be
    // quick and must not call setAnnounced.
    void addAddressObserver(std::function<void()> observer);
    PeerStore& peerStore();
    // The timer facility of the options, for services on this host.
    const std::shared_ptr<Timers>& timers() const;

    // Runs handler in a task of its own for every stream a peer opens with
    // protocol, once its opening message is read, within limits (over one
    // the stream is reset at once); the stream is closed when the handler
    // returns, unless it asked for the next message. Replaces an earlier
    // handler.
    void setStreamHandler(const std::string& protocol, StreamHandler handler, HandlerLimits limits,
                          OpeningMessage opening = {});
    void setStreamHandler(const std::string& protocol, StreamHandler handler, std::size_t maxInbound,
                          OpeningMessage opening = {}) {
        setStreamHandler(protocol, std::move(handler), HandlerLimits{.perConnection = maxInbound}, opening);
    }
    void removeStreamHandler(const std::string& protocol);
    // The protocols this host answers: ping and every handler's.
    std::vector<std::string> protocols() const;
    // Runs observer on the caller's thread after a handler's protocol is
    // added or removed (identify pushes the new list to connected peers).
    // Observers stay for the host's life and must be quick.
    void addProtocolObserver(std::function<void()> observer);
    // Runs observer in a handler task for every connection that finishes
    // its upgrade, in either direction. Observers stay for the host's life;
    // they must not wait on the peer (see exchange).
    void addConnectionObserver(ConnectionObserver observer);
    // One exchange with a connected peer, run on the I/O thread: opens a
    // stream under protocol over the connection there is (never dialling),
    // writes request unless empty, reads one answer framed as `answer`
    // within its timeout and closes the stream. Only then done runs with
    // the answer in a shared handler task, counted at the connection's
    // address (it waits for a place when those are taken).
    void exchange(const PeerId& peer, const std::string& protocol, Bytes request, OpeningMessage answer,
                  std::function<void(Result<Bytes>)> done);
    // As exchange, but a stream that brought its answer stays open and
    // done gets it too, free of the exchange's timeout (null when there was
    // no answer; that stream is closed).
    void exchangeKeeping(const PeerId& peer, const std::string& protocol, Bytes request, OpeningMessage answer,
                         std::function<void(Result<Bytes>, std::shared_ptr<PeerStream>)> done);
    // Takes a stream out of its handler's hands: the handler may return and
    // the stream stays open as long as what this returns lives (dropping it
    // closes the stream). The handler's object is then empty.
    std::shared_ptr<PeerStream> holdStream(PeerStream& stream);
    // The number the next stream a peer opens gets, less one: a stream
    // numbered above what this returned came after the call.
    uint64_t streamsAccepted() const;

    // Keeps a connection slot for peer that nothing else uses (a bootstrap
    // node, the relay this node reserves at): a dial to it never finds the
    // outbound pool full, and no connection to it is evicted. Counted: each
    // call wants its releaseSlot.
    void reserveSlot(const PeerId& peer);
    void releaseSlot(const PeerId& peer);
    // Connections to a peer for which guard answers true are never evicted
    // (a relay reservation, a circuit). Guards stay for the host's life; they
    // run on the I/O thread and must be quick.
    void addEvictionGuard(std::function<bool(const PeerId&)> guard);

    // Connects to peer (at the addresses given, else those of the peer
    // store) unless connected already. Dials to one peer share one attempt.
    Status connect(const PeerId& peer, std::span<const Multiaddr> addrs = {});
    // A stream to peer under protocol, connecting first when needed
    // (with dial off, only over a connection that is already there).
    Result<std::unique_ptr<PeerStream>> newStream(const PeerId& peer, const std::string& protocol, bool dial = true);
    // Makes a relayed stream a connection of this host: the far end (which
    // must be `initiator`) dials over it with Noise, then Yamux, on the I/O
    // thread; the call returns once the connection is admitted and its
    // upgrade started (a failed upgrade is logged). The stream is used up
    // whatever the outcome. initiatorAddrs: what the relay said of the
    // initiator (the first IP address there is where the connection counts;
    // with none it counts at the pair of relay and initiator).
    Status acceptRelayed(PeerStream& stream, const PeerId& initiator, std::span<const Multiaddr> initiatorAddrs = {});
    // Joins two streams byte for byte on the I/O thread until either ends
    // or a limit is met; then both are reset and done runs there.
    void splice(PeerStream& a, PeerStream& b, SpliceLimits limits, std::function<void()> done);
    // libp2p's ping: the round-trip time of 32 random bytes.
    Result<std::chrono::microseconds> ping(const PeerId& peer);
    // Closes the connection to peer with a go-away (open streams finish).
    void disconnect(const PeerId& peer);
    // Closes every connection to peer at once, cutting its streams.
    void closeConnections(const PeerId& peer);
    // The far end of the connection to peer, when there is one.
    std::optional<asio::ip::tcp::endpoint> remoteEndpoint(const PeerId& peer) const;

    // Live connections, and open streams over the connections to peer.
    std::size_t connectionCount() const;
    std::size_t streamCount(const PeerId& peer) const;

private:
    struct Impl;
    explicit Host(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace tlk::netstack
