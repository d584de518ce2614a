// One outbound connection to a full node: the version handshake, pings and
// liveness, message framing and dispatch to the owner's listeners, and a
// bounded send queue. The light client configures it and reacts to what it
// reads; nothing a remote node sends can hold a thread or memory here:
//
// - the handshake (version and verack both ways) must finish in 30 s; a
//   message before the remote's version, or a second version, disconnects;
//   other messages between its version and its verack are ignored;
// - a ping goes out every 2 minutes; a ping left unanswered for 2 minutes, or
//   5 minutes without any message, disconnects;
// - at most 5,000 messages wait to be sent (a full queue disconnects rather
//   than block the caller), and every write must finish in 30 s;
// - frames are size-checked against their command's limit before anything is
//   buffered, a framing or decoding error disconnects (the stream is out of
//   step), and commands we do not speak are skipped within their small limit.
//   Bytes after a message's known fields are ignored: newer nodes append
//   fields, and the checksum covers them.
//
// Listeners run on the peer's reading thread, one message at a time; writes
// run on a thread of their own. Every other operation may be called from any
// thread. A connected peer keeps itself alive until it is disconnected (by
// its owner, the remote or the rules above): dropping the last reference does
// not end it, so owners disconnect peers they are done with.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/bounded_queue.h"
#include "base/result.h"
#include "base/timers.h"
#include "platform/bch/chain_params.h"
#include "platform/bch/connection.h"
#include "platform/bch/wire_frame.h"
#include "platform/bch/wire_messages.h"

namespace tlk::bch {

class Peer;

struct PeerListeners {
    std::function<void(Peer&, const MsgVersion&)> onVersion;
    std::function<void(Peer&, const MsgInv&)> onInv;
    std::function<void(Peer&, const MsgHeaders&)> onHeaders;
    std::function<void(Peer&, const MsgTx&)> onTx;
    std::function<void(Peer&, const MsgFeeFilter&)> onFeeFilter;
    std::function<void(Peer&, const MsgAddr&)> onAddr;
    std::function<void(Peer&, const MsgReject&)> onReject;
    // Every frame read, with its size on the wire: the message (none for a
    // command we do not speak or a failed read) and the read error, if any.
    std::function<void(Peer&, size_t bytes, const Message* msg, const Error* err)> onRead;
    std::function<void(Peer&, size_t bytes, const Message& msg, const Error* err)> onWrite;
};

struct PeerConfig {
    // Hash and height of our best block; the height goes into our version.
    std::function<Result<std::pair<BlockHash, int32_t>>()> newestBlock;
    // Host and port of the remote into its network address (IP literals
    // only when not given).
    std::function<Result<NetAddress>(const std::string& host, uint16_t port, uint64_t services)> hostToNetAddress;
    std::string userAgentName;
    std::string userAgentVersion;
    ChainParams chainParams;
    uint64_t services = 0;
    int32_t protocolVersion = kProtocolVersion;
    bool disableRelayTx = false;
    // When we reach the remote through a proxy, our version does not repeat
    // the remote's address back to it.
    std::string proxy;
    PeerListeners listeners;
    std::shared_ptr<Timers> timers;  // the system's when empty
};

inline constexpr std::chrono::seconds kHandshakeTimeout{30};
inline constexpr std::chrono::minutes kPingInterval{2};
inline constexpr std::chrono::minutes kPongTimeout{2};
inline constexpr std::chrono::minutes kIdleTimeout{5};
inline constexpr std::chrono::seconds kWriteTimeout{30};
inline constexpr size_t kMaxQueuedMessages = 5000;
inline constexpr size_t kMaxKnownInventory = 1000;

class Peer : public std::enable_shared_from_this<Peer> {
public:
    // A peer for the address text "host:port"; nothing happens on the wire
    // until a connection is associated.
    static Result<std::shared_ptr<Peer>> newOutbound(PeerConfig cfg, const std::string& addr);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Starts the handshake over conn. Only the first call counts.
    void associateConnection(std::shared_ptr<Connection> conn);
    void disconnect();
    // Associated, not disconnecting.
    bool connected() const;
    // Returns once the peer is disconnected and its threads have ended.
    void waitForDisconnect();

    int32_t id() const { return id_; }
    const std::string& addr() const { return addr_; }
    const NetAddress& na() const { return na_; }
    bool inbound() const { return false; }

    bool versionKnown() const;
    bool verAckReceived() const;
    // The lower of ours and the remote's, once its version is known.
    int32_t protocolVersion() const;
    uint64_t services() const;
    std::string userAgent() const;
    int32_t startingHeight() const;
    int32_t lastBlock() const;
    // Raises the remote's last block height; lower heights are ignored.
    void updateLastBlockHeight(int32_t height);
    std::optional<BlockHash> lastAnnouncedBlock() const;
    void updateLastAnnouncedBlock(std::optional<BlockHash> hash);
    void addKnownInventory(const InvVect& iv);
    bool knowsInventory(const InvVect& iv) const;

    // Queues a message; it is sent after the handshake. A full queue
    // disconnects the peer.
    void queueMessage(Message m);
    // A getheaders, unless it repeats the previous one exactly.
    void pushGetHeadersMsg(std::vector<BlockHash> locator, const BlockHash& stopHash);

private:
    Peer(PeerConfig cfg, std::string addr, NetAddress na);

    void run();
    bool handshake();
    void readLoop();
    void writeLoop(std::stop_token stop);
    Result<Message> sendVersion();
    Status writeMessage(const Message& m);
    // The next frame and its decoded message (none for commands we do not
    // speak); errors are reported through onRead.
    Result<std::optional<Message>> readMessage();
    void sendPing();
    void checkIdle();
    void finish();
    template <class F>
    TimerId schedule(Timers::Duration d, F f);

    const int32_t id_;
    const std::string addr_;
    const NetAddress na_;
    PeerConfig cfg_;
    std::shared_ptr<Timers> timers_;
    FrameDecoder decoder_;
    BoundedQueue<Message> sendQueue_{kMaxQueuedMessages};
    std::stop_source stop_;
    std::mutex writeMu_;

    mutable std::mutex mu_;  // everything below
    std::condition_variable doneCv_;
    std::shared_ptr<Connection> conn_;
    bool associated_ = false;
    bool disconnecting_ = false;
    bool done_ = false;
    std::thread reader_;
    std::thread writer_;
    bool versionKnown_ = false;
    bool verAckReceived_ = false;
    int32_t protocolVersion_;
    uint64_t services_ = 0;
    std::string userAgent_;
    int32_t startingHeight_ = 0;
    int32_t lastBlock_ = 0;
    std::optional<BlockHash> lastAnnounced_;
    std::set<std::pair<uint32_t, BlockHash>> knownInv_;
    std::deque<std::pair<uint32_t, BlockHash>> knownInvOrder_;
    std::optional<std::pair<BlockHash, BlockHash>> prevGetHeaders_;
    std::optional<uint64_t> pingOutstanding_;
    std::chrono::system_clock::time_point lastRecv_{};
    TimerId handshakeTimer_ = 0, idleTimer_ = 0, pongTimer_ = 0;
    std::unique_ptr<Ticker> pingTicker_;
};

}  // namespace tlk::bch
