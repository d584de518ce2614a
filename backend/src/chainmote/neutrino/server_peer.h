// One outbound connection of the light client to a full node: the platform
// peer that speaks the wire, the connection request that made it, the
// addresses it announced, and the receive subscriptions through which other
// parts of the client read what the peer sends.
//
// The peer's listeners run on its reading thread and never wait on a
// subscriber: each subscription holds a bounded queue of its own. Every
// other operation may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <string>

#include "platform/bch/conn_manager.h"
#include "platform/bch/peer.h"

namespace tlk::chainmote::neutrino {

class ChainHub;
class ServerPeer;

// A message as received, with the peer that sent it.
struct SpMsg {
    std::shared_ptr<ServerPeer> sp;
    bch::Message msg;
};

// A receive subscription. Messages wait in arrival order; when 1,000 wait,
// the oldest is dropped to make room, so a subscriber that stops reading
// costs a bounded amount of memory and never slows the peer. Closing it
// (the subscriber's quit) releases everything queued.
class RecvSubscription {
public:
    static constexpr size_t kCapacity = 1000;

    void offer(SpMsg m);
    // The next message; none once closed or when stop is requested first.
    std::optional<SpMsg> take(std::stop_token stop);
    void close();
    size_t queued() const;

private:
    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    std::deque<SpMsg> queue_;
    bool closed_ = false;
};

class ServerPeer : public std::enable_shared_from_this<ServerPeer> {
public:
    ServerPeer(ChainHub& server, std::shared_ptr<bch::ConnReq> connReq, bool persistent)
        : server_(server), connReq_(std::move(connReq)), persistent_(persistent) {}

    // Set once, before the connection is associated.
    void attach(std::shared_ptr<bch::Peer> peer) { peer_ = std::move(peer); }
    bch::Peer& peer() const { return *peer_; }
    int32_t id() const { return peer_->id(); }
    const std::string& addr() const { return peer_->addr(); }
    bool connected() const { return peer_->connected(); }
    void disconnect() { peer_->disconnect(); }
    void queueMessage(bch::Message m) { peer_->queueMessage(std::move(m)); }

    const std::shared_ptr<bch::ConnReq>& connReq() const { return connReq_; }
    bool persistent() const { return persistent_; }
    int64_t feeFilter() const { return feeFilter_.load(); }
    bool knowsAddress(const std::string& key) const;

    void subscribeRecvMsg(const std::shared_ptr<RecvSubscription>& sub);
    void unsubscribeRecvMsgs(const std::shared_ptr<RecvSubscription>& sub);

    // Requested once the peer is done and its disconnection handled.
    std::stop_token quit() const { return quit_.get_token(); }

    // The platform peer's listeners.
    bch::PeerListeners listeners();

private:
    friend class ChainHub;

    void OnVersion(const bch::MsgVersion& msg);
    void OnInv(const bch::MsgInv& msg);
    void OnHeaders(const bch::MsgHeaders& msg);
    void OnTx(const bch::MsgTx& msg);
    void OnFeeFilter(const bch::MsgFeeFilter& msg);
    void OnAddr(const bch::MsgAddr& msg);
    void OnReject(const bch::MsgReject& msg);
    void OnRead(size_t bytes, const bch::Message* msg);
    void OnWrite(size_t bytes);

    ChainHub& server_;
    std::shared_ptr<bch::Peer> peer_;
    const std::shared_ptr<bch::ConnReq> connReq_;
    const bool persistent_;
    std::atomic<int64_t> feeFilter_{0};
    mutable std::mutex knownMu_;
    std::set<std::string> knownAddresses_;
    std::stop_source quit_;
    mutable std::shared_mutex mtxSubscribers_;
    std::set<std::shared_ptr<RecvSubscription>> recvSubscribers_;
};

}  // namespace tlk::chainmote::neutrino
