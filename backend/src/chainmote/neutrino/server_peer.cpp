/*
 * Turns what one remote node sends into work for the rest of the client. listeners() binds the
 * wire peer's callbacks to the On methods, which check a message and then pass it to the block
 * manager or the address manager, or drop the peer. Independently of that, OnRead offers a copy of
 * each message it is given to every receive subscription, so a subscriber also sees messages the
 * On methods ignore. The queues, the subscriber set and the known addresses each have a lock of
 * their own, because the reading thread and the subscribers use them at the same time.
 */
#include "chainmote/neutrino/server_peer.h"

#include "chainmote/neutrino/chain_hub.h"
#include "chainmote/neutrino/log.h"
#include "platform/bch/protocol_violation.h"
#include "platform/bch/text_util.h"

namespace tlk::chainmote::neutrino {

using bch::cat;

namespace {

// Peers below this protocol version know no address messages.
constexpr int32_t kAddrTimeVersion = 31402;
// Peers above this version honour the relay flag; announcing transactions
// to a blocks-only client is then a fault.
constexpr int32_t kBip0037Version = 70000;
constexpr uint64_t kMaxFeeFilter = 2'100'000'000'000'000;

}  // namespace

void RecvSubscription::offer(SpMsg m) {
    std::lock_guard lock(mu_);
    if (closed_) return;
    if (queue_.size() >= kCapacity) {
        log::at(LogLevel::Trace, [&] {
            return cat("Receive subscription full, dropping ", bch::commandOf(queue_.front().msg), " from ",
                       queue_.front().sp->addr());
        });
        // Dropping the front keeps the newest messages: with 1,000 waiting, the next one pushes
        // out the oldest and the length stays 1,000.
        queue_.pop_front();
    }
    queue_.push_back(std::move(m));
    cv_.notify_one();
}

std::optional<SpMsg> RecvSubscription::take(std::stop_token stop) {
    std::unique_lock lock(mu_);
    // A stop request does not discard what already waits: the predicate is tested again on the way
    // out, so a queued message is still returned and only an empty queue gives none.
    cv_.wait(lock, stop, [&] { return closed_ || !queue_.empty(); });
    if (closed_ || queue_.empty()) return std::nullopt;
    SpMsg m = std::move(queue_.front());
    queue_.pop_front();
    return m;
}

void RecvSubscription::close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    // Queued messages share ownership of their peer, so clearing them here lets the peer go even
    // if the subscription object lives on. offer() ignores later messages, so the queue stays
    // empty.
    queue_.clear();
    cv_.notify_all();
}

size_t RecvSubscription::queued() const {
    std::lock_guard lock(mu_);
    return queue_.size();
}

bool ServerPeer::knowsAddress(const std::string& key) const {
    std::lock_guard lock(knownMu_);
    return knownAddresses_.contains(key);
}

void ServerPeer::subscribeRecvMsg(const std::shared_ptr<RecvSubscription>& sub) {
    std::unique_lock lock(mtxSubscribers_);
    recvSubscribers_.insert(sub);
}

// OnRead holds the same lock in shared mode while it offers, so once this returns no offer from
// this peer to the subscription is still running, and none starts unless it subscribes again.
void ServerPeer::unsubscribeRecvMsgs(const std::shared_ptr<RecvSubscription>& sub) {
    std::unique_lock lock(mtxSubscribers_);
    recvSubscribers_.erase(sub);
}

bch::PeerListeners ServerPeer::listeners() {
    // The platform peer outlives no ServerPeer that made it, but a weak
    // reference keeps the two from owning each other.
    std::weak_ptr<ServerPeer> w = weak_from_this();
    // Locking the weak reference keeps the ServerPeer alive for the length of the call; a callback
    // that comes after it is gone does nothing.
    auto with = [w](auto fn) {
        return [w, fn](bch::Peer&, const auto&... args) {
            if (auto sp = w.lock()) fn(*sp, args...);
        };
    };
    bch::PeerListeners l;
    l.onVersion = with([](ServerPeer& sp, const bch::MsgVersion& m) { sp.OnVersion(m); });
    l.onInv = with([](ServerPeer& sp, const bch::MsgInv& m) { sp.OnInv(m); });
    l.onHeaders = with([](ServerPeer& sp, const bch::MsgHeaders& m) { sp.OnHeaders(m); });
    l.onTx = with([](ServerPeer& sp, const bch::MsgTx& m) { sp.OnTx(m); });
    l.onFeeFilter = with([](ServerPeer& sp, const bch::MsgFeeFilter& m) { sp.OnFeeFilter(m); });
    l.onAddr = with([](ServerPeer& sp, const bch::MsgAddr& m) { sp.OnAddr(m); });
    l.onReject = with([](ServerPeer& sp, const bch::MsgReject& m) { sp.OnReject(m); });
    // Only a protocol violation leads to a ban; after any other read error control goes straight
    // to OnRead, which still counts the bytes.
    l.onRead = [w](bch::Peer&, size_t bytes, const bch::Message* msg, const Error* err) {
        auto sp = w.lock();
        if (!sp) return;
        // The read ends the connection either way; without a ban the peer
        // would be dialled again and again.
        if (err && bch::isProtocolViolation(*err)) {
            log::at(LogLevel::Warning, [&] { return cat("Peer ", sp->addr(), " broke the protocol: ", err->message()); });
            if (auto s = sp->server_.BanPeer(sp->addr(), banman::Reason::ExceededBanThreshold); !s)
                log::at(LogLevel::Error,
                        [&] { return cat("Unable to ban peer ", sp->addr(), ": ", s.error().message()); });
        }
        sp->OnRead(bytes, msg);
    };
    l.onWrite = [w](bch::Peer&, size_t bytes, const bch::Message&, const Error*) {
        if (auto sp = w.lock()) sp->OnWrite(bytes);
    };
    return l;
}

void ServerPeer::OnVersion(const bch::MsgVersion& msg) {
    server_.timeSource_->addTimeSample(addr(), msg.timestamp);
    const uint64_t required = server_.settings_.requiredVersionServices;
    // Every required bit must be present: with required 5 (binary 101), services 4 gives 4 & 5 = 4
    // and the peer is banned, while 13 gives 5 and passes. A refused peer returns before NewPeer
    // and AddPeer are reached.
    if ((msg.services & required) != required) {
        if (auto s = server_.BanPeer(addr(), banman::Reason::NoCompactFilters); !s)
            log::at(LogLevel::Error, [&] { return cat("Unable to ban peer ", addr(), ": ", s.error().message()); });
        if (connReq_) server_.connManager_->remove(connReq_->id());
        return;
    }
    auto self = shared_from_this();
    // The lambda captures self by reference, so it must have run by the time this method returns;
    // self is a shared pointer, which lets the receiver keep the peer alive. The same holds for
    // the other queueing calls below.
    server_.blockManagerDo([&](BlockManagerQueue& bm) { bm.NewPeer(self); });
    auto& am = *server_.addrManager_;
    if (am.needMoreAddresses() && peer_->protocolVersion() >= kAddrTimeVersion) queueMessage(bch::MsgGetAddr{});
    am.addAddress(peer_->na(), peer_->na());
    am.good(peer_->na());
    am.setServices(peer_->na(), msg.services);
    server_.AddPeer(self);
}

void ServerPeer::OnInv(const bch::MsgInv& msg) {
    log::at(LogLevel::Trace, [&] { return cat("Got inv with ", msg.items.size(), " items from ", addr()); });
    bch::MsgInv out;
    // The reserve is capped so that a long inv cannot claim more memory than one full message
    // needs.
    out.items.reserve(std::min(msg.items.size(), bch::kMaxInvPerMsg));
    for (const auto& iv : msg.items) {
        if (iv.type == bch::InvType::Tx && server_.blocksOnly_) {
            log::at(LogLevel::Trace,
                  [&] { return cat("Ignoring tx ", bch::hashToHex(iv.hash), " in inv from ", addr(), " -- SPV mode"); });
            if (peer_->protocolVersion() > kBip0037Version) {
                log::at(LogLevel::Info,
                      [&] { return cat("Peer ", addr(), " is announcing transactions -- disconnecting"); });
                disconnect();
                // Leaving here drops the whole inv, including block items already gathered from
                // it.
                return;
            }
            continue;
        }
        if (out.items.size() >= bch::kMaxInvPerMsg) {
            log::at(LogLevel::Error, [&] {
                return cat("Failed to add inventory vector: too many invvect in message [max ", bch::kMaxInvPerMsg,
                           "]");
            });
            break;
        }
        out.items.push_back(iv);
    }
    if (out.items.empty()) return;
    auto self = shared_from_this();
    server_.blockManagerDo([&](BlockManagerQueue& bm) { bm.QueueInv(std::move(out), self); });
}

void ServerPeer::OnHeaders(const bch::MsgHeaders& msg) {
    log::at(LogLevel::Trace, [&] { return cat("Got headers with ", msg.headers.size(), " items from ", addr()); });
    auto self = shared_from_this();
    server_.blockManagerDo([&](BlockManagerQueue& bm) { bm.QueueHeaders(msg, self); });
}

void ServerPeer::OnTx(const bch::MsgTx& msg) {
    if (server_.blocksOnly_) {
        log::at(LogLevel::Trace, [&] { return cat("Ignoring tx from ", addr(), " - blocksonly enabled"); });
        return;
    }
    auto tx = bch::Transaction::parse(msg.raw);
    if (!tx) {
        log::at(LogLevel::Debug, [&] { return cat("Unreadable tx from ", addr(), ": ", tx.error().message()); });
        return;
    }
    auto self = shared_from_this();
    server_.blockManagerDo([&](BlockManagerQueue& bm) { bm.QueueTx(std::move(*tx), self); });
}

void ServerPeer::OnFeeFilter(const bch::MsgFeeFilter& msg) {
    // A negative fee turns into a huge unsigned number, -1 into 18446744073709551615, so the one
    // comparison rejects both negative and oversized values.
    const auto fee = static_cast<uint64_t>(msg.minFee);
    if (fee > kMaxFeeFilter) {
        log::at(LogLevel::Debug,
              [&] { return cat("Peer ", addr(), " sent an invalid feefilter '", fee, "' -- disconnecting"); });
        disconnect();
        return;
    }
    feeFilter_.store(msg.minFee);
}

void ServerPeer::OnAddr(const bch::MsgAddr& msg) {
    if (peer_->protocolVersion() < kAddrTimeVersion) return;
    if (msg.addresses.empty()) {
        log::at(LogLevel::Error,
              [&] { return cat("Command [addr] from ", addr(), " does not contain any addresses"); });
        disconnect();
        return;
    }
    const int64_t now = server_.nowSeconds();
    std::vector<bch::NetAddress> kept;
    for (auto na : msg.addresses) {
        // A peer that disconnects midway has its whole list discarded, as nothing is stored until
        // the loop ends.
        if (!connected()) return;
        if ((na.services & RequiredServices) != RequiredServices) continue;
        // A timestamp more than 10 minutes ahead is replaced by one five days old: at now =
        // 1,000,000, 1,000,600 is kept, while 1,000,601 becomes 568,000. The loop works on a copy,
        // so the received message stays unchanged.
        if (static_cast<int64_t>(na.timestamp) > now + 10 * 60)
            na.timestamp = static_cast<uint32_t>(now - 5 * 24 * 3600);
        kept.push_back(na);
    }
    {
        std::lock_guard lock(knownMu_);
        for (const auto& na : kept) knownAddresses_.insert(bch::netAddressKey(na));
    }
    server_.addrManager_->addAddresses(kept, peer_->na());
}

void ServerPeer::OnReject(const bch::MsgReject& msg) {
    log::at(LogLevel::Trace, [&] {
        return cat("Reject of ", log::peerText(msg.command), " from ", addr(), ": ", log::peerText(msg.reason));
    });
}

void ServerPeer::OnRead(size_t bytes, const bch::Message* msg) {
    server_.AddBytesReceived(bytes);
    if (!msg) return;  // a failed read carries no message
    std::shared_lock lock(mtxSubscribers_);
    if (recvSubscribers_.empty()) return;
    auto self = shared_from_this();
    for (const auto& sub : recvSubscribers_) sub->offer(SpMsg{self, *msg});
}

void ServerPeer::OnWrite(size_t bytes) { server_.AddBytesSent(bytes); }

}  // namespace tlk::chainmote::neutrino
