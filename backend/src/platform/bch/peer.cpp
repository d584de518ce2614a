/*
 * Runs one outbound peer on two threads: a reading thread that does the handshake and then
 * dispatches messages, and a writing thread, started when the handshake ends, that drains the send
 * queue. Timers enforce the deadlines; their callbacks hold weak references and end in
 * disconnect(), which closes the connection so that a blocked read or write fails. The reading
 * thread then leaves its loop, and finish() cancels the timers, joins the writer and marks the
 * peer done. mu_ is not recursive, so code holding it must not call connected(), disconnect() or
 * queueMessage().
 */
#include "platform/bch/peer.h"

#include <algorithm>
#include <charconv>

#include "base/random.h"
#include "platform/bch/net_log.h"
#include "platform/bch/text_util.h"

namespace tlk::bch {

namespace {

using netlog::Level;

std::atomic<int32_t> gLastPeerId{0};

// Nonces of our recent version messages: a version that carries one of them
// is our own, reached through a loop back to ourselves.
class SentNonces {
public:
    void add(uint64_t n) {
        std::lock_guard lock(mu_);
        nonces_.push_back(n);
        // The 51st nonce pushes out the oldest, so only the latest 50 are recognised as ours.
        if (nonces_.size() > 50) nonces_.pop_front();
    }
    bool contains(uint64_t n) const {
        std::lock_guard lock(mu_);
        return std::find(nonces_.begin(), nonces_.end(), n) != nonces_.end();
    }

private:
    mutable std::mutex mu_;
    std::deque<uint64_t> nonces_;
};

SentNonces& sentNonces() {
    static SentNonces& s = *new SentNonces();
    return s;
}

int64_t unixSeconds(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

Result<std::shared_ptr<Peer>> Peer::newOutbound(PeerConfig cfg, const std::string& addr) {
    auto hp = splitHostPort(addr);
    if (!hp) return std::unexpected(hp.error());
    uint16_t port = 0;
    const std::string& p = hp->second;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
    // from_chars stops at the first character it cannot use, so 83x parses as 83 and only the end
    // check rejects it; 70000 fails through ec as out of range.
    if (ec != std::errc() || end != p.data() + p.size()) return fail(cat("invalid port in address ", addr));
    NetAddress na;
    if (cfg.hostToNetAddress) {
        auto r = cfg.hostToNetAddress(hp->first, port, 0);
        if (!r) return std::unexpected(r.error());
        na = *r;
    } else {
        auto ip = parseIp(hp->first);
        if (!ip) return fail(cat("cannot resolve host ", hp->first));
        na.ip = *ip;
        na.port = port;
    }
    return std::shared_ptr<Peer>(new Peer(std::move(cfg), addr, na));
}

// cfg is moved from, so the later initialisers read cfg_; this depends on cfg_ being declared
// ahead of timers_, decoder_ and protocolVersion_.
Peer::Peer(PeerConfig cfg, std::string addr, NetAddress na)
    : id_(++gLastPeerId),
      addr_(std::move(addr)),
      na_(na),
      cfg_(std::move(cfg)),
      timers_(cfg_.timers ? cfg_.timers : systemTimers()),
      decoder_(cfg_.chainParams.netMagic),
      protocolVersion_(cfg_.protocolVersion) {}

Peer::~Peer() {
    disconnect();
    std::thread reader;
    {
        std::lock_guard lock(mu_);
        reader.swap(reader_);
    }
    // The reading thread holds the last reference while it runs; when it drops
    // it, this destructor runs on that thread, which cannot join itself.
    if (reader.joinable()) {
        if (reader.get_id() == std::this_thread::get_id())
            reader.detach();
        else
            reader.join();
    }
}

void Peer::associateConnection(std::shared_ptr<Connection> conn) {
    std::lock_guard lock(mu_);
    if (associated_) return;
    associated_ = true;
    // disconnect() came before any connection and already marked the peer done, so no reader is
    // started and the late connection is only closed.
    if (disconnecting_) {
        conn->close();
        return;
    }
    conn_ = conn;
    lastRecv_ = timers_->now();
    // A weak reference, so a pending timer does not prolong the peer's life; the thread below
    // holds a strong one, which keeps the peer alive until run() returns.
    std::weak_ptr<Peer> weak = weak_from_this();
    handshakeTimer_ = timers_->after(kHandshakeTimeout, [weak] {
        if (auto p = weak.lock(); p && p->connected()) {
            netlog::write(Level::Debug, cat("Handshake with ", p->addr(), " timed out -- disconnecting"));
            p->disconnect();
        }
    });
    reader_ = std::thread([self = shared_from_this()] { self->run(); });
}

void Peer::disconnect() {
    std::shared_ptr<Connection> conn;
    {
        std::lock_guard lock(mu_);
        if (disconnecting_) return;
        disconnecting_ = true;
        conn = conn_;
        // Without a connection there is no reading thread to run finish(), so waiters are released
        // here.
        if (!associated_) {
            done_ = true;
            doneCv_.notify_all();
        }
    }
    stop_.request_stop();
    if (conn) {
        netlog::write(Level::Trace, cat("Disconnecting ", addr_));
        conn->close();
    }
}

bool Peer::connected() const {
    std::lock_guard lock(mu_);
    return associated_ && !disconnecting_;
}

void Peer::waitForDisconnect() {
    std::thread reader;
    {
        std::unique_lock lock(mu_);
        doneCv_.wait(lock, [&] { return done_; });
        // Done is the reader's last step: joined here, it does not wait for
        // the peer's destruction, which a holder that lives to the process's
        // end never reaches.
        if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader.swap(reader_);
    }
    if (reader.joinable()) reader.join();
}

bool Peer::versionKnown() const {
    std::lock_guard lock(mu_);
    return versionKnown_;
}
bool Peer::verAckReceived() const {
    std::lock_guard lock(mu_);
    return verAckReceived_;
}
int32_t Peer::protocolVersion() const {
    std::lock_guard lock(mu_);
    return protocolVersion_;
}
uint64_t Peer::services() const {
    std::lock_guard lock(mu_);
    return services_;
}
std::string Peer::userAgent() const {
    std::lock_guard lock(mu_);
    return userAgent_;
}
int32_t Peer::startingHeight() const {
    std::lock_guard lock(mu_);
    return startingHeight_;
}
int32_t Peer::lastBlock() const {
    std::lock_guard lock(mu_);
    return lastBlock_;
}
void Peer::updateLastBlockHeight(int32_t height) {
    std::lock_guard lock(mu_);
    if (height > lastBlock_) lastBlock_ = height;
}
std::optional<BlockHash> Peer::lastAnnouncedBlock() const {
    std::lock_guard lock(mu_);
    return lastAnnounced_;
}
void Peer::updateLastAnnouncedBlock(std::optional<BlockHash> hash) {
    std::lock_guard lock(mu_);
    lastAnnounced_ = hash;
}

// The set answers lookups and the deque remembers insertion order for eviction, so both must hold
// the same keys. An entry seen again returns early: its age is not renewed. Adding a 1001st entry
// evicts the oldest.
void Peer::addKnownInventory(const InvVect& iv) {
    std::lock_guard lock(mu_);
    auto key = std::make_pair(static_cast<uint32_t>(iv.type), iv.hash);
    if (!knownInv_.insert(key).second) return;
    knownInvOrder_.push_back(key);
    if (knownInvOrder_.size() > kMaxKnownInventory) {
        knownInv_.erase(knownInvOrder_.front());
        knownInvOrder_.pop_front();
    }
}

bool Peer::knowsInventory(const InvVect& iv) const {
    std::lock_guard lock(mu_);
    return knownInv_.count({static_cast<uint32_t>(iv.type), iv.hash}) > 0;
}

// tryPut does not wait for room, so a listener may call this on the reading thread. Messages
// queued before the handshake ends stay in the queue, as the writing thread starts only then.
void Peer::queueMessage(Message m) {
    if (!connected()) return;
    if (!sendQueue_.tryPut(std::move(m))) {
        netlog::write(Level::Info, cat("Send queue of ", addr_, " is full -- disconnecting"));
        disconnect();
    }
}

// Two requests count as the same when the first locator hash and the stop hash match; the rest of
// the locator is not compared. After locator A, B with stop S, a locator A, C with stop S sends
// nothing.
void Peer::pushGetHeadersMsg(std::vector<BlockHash> locator, const BlockHash& stopHash) {
    {
        // Asking again for what is already on its way only makes the remote
        // send the same headers twice.
        std::lock_guard lock(mu_);
        BlockHash begin = locator.empty() ? BlockHash{} : locator.front();
        if (prevGetHeaders_ && prevGetHeaders_->first == begin && prevGetHeaders_->second == stopHash) return;
        prevGetHeaders_ = std::make_pair(begin, stopHash);
    }
    MsgGetHeaders m;
    m.protocolVersion = static_cast<uint32_t>(cfg_.protocolVersion);
    m.locator = std::move(locator);
    m.hashStop = stopHash;
    queueMessage(std::move(m));
}

// Runs f on the peer after d, unless the peer is by then gone or no longer connected. It takes no
// lock itself, so callers may hold mu_; f runs without it and must lock for itself.
template <class F>
TimerId Peer::schedule(Timers::Duration d, F f) {
    std::weak_ptr<Peer> weak = weak_from_this();
    return timers_->after(d, [weak, f] {
        if (auto p = weak.lock(); p && p->connected()) f(*p);
    });
}

void Peer::run() {
    // Nothing may escape a thread; a failure here only ends this peer.
    try {
        if (handshake()) readLoop();
    } catch (const std::exception& e) {
        netlog::write(Level::Error, cat("Peer ", addr_, " failed: ", e.what()));
    }
    // disconnect() must precede finish(): it ends the writer's wait on the queue and closes the
    // connection, without which joining the writer could hang.
    disconnect();
    finish();
}

// The handles are taken out under mu_ but the writer is joined without it, since it locks mu_ in
// writeMessage() and could otherwise never finish. done_ comes last, so whoever sees it knows the
// writer has ended.
void Peer::finish() {
    std::thread writer;
    std::unique_ptr<Ticker> ticker;
    {
        std::lock_guard lock(mu_);
        writer.swap(writer_);
        ticker.swap(pingTicker_);
        for (TimerId t : {handshakeTimer_, idleTimer_, pongTimer_})
            if (t) timers_->cancel(t);
    }
    if (ticker) ticker->stop();
    if (writer.joinable()) writer.join();
    std::lock_guard lock(mu_);
    done_ = true;
    doneCv_.notify_all();
}

// Written directly rather than queued, as no writing thread exists before the handshake ends. A
// failing newestBlock ends the handshake.
Result<Message> Peer::sendVersion() {
    MsgVersion v;
    v.protocolVersion = cfg_.protocolVersion;
    v.services = cfg_.services;
    v.timestamp = unixSeconds(timers_->now());
    v.addrRecv = na_;
    v.addrRecv.timestamp = 0;
    if (!cfg_.proxy.empty()) {
        auto hp = splitHostPort(cfg_.proxy);
        // The remote's address is blanked when the connection's target is the proxy itself, or
        // when the proxy setting cannot be split into host and port.
        if (!hp || ipText(na_.ip) == hp->first) v.addrRecv = NetAddress{0, na_.services, {}, 0};
    }
    // We never listen, so our own address is left empty.
    v.addrFrom = NetAddress{0, cfg_.services, {}, 0};
    v.nonce = random::next();
    // Recorded before the message goes out, so a loop back to us cannot deliver the nonce ahead of
    // its record.
    sentNonces().add(v.nonce);
    v.userAgent = cat("/", cfg_.userAgentName, ":", cfg_.userAgentVersion, "/");
    if (cfg_.newestBlock) {
        auto best = cfg_.newestBlock();
        if (!best) return std::unexpected(best.error());
        v.lastBlock = best->second;
    }
    v.relay = !cfg_.disableRelayTx;
    Message m = v;
    if (auto ok = writeMessage(m); !ok) return std::unexpected(ok.error());
    return m;
}

// Called by the reading thread during the handshake and by the writing thread after it; onWrite
// runs on that same thread, with writeMu_ held. mu_ is released before the write, so the timeout's
// disconnect() can lock it and close the connection to break a stalled write.
Status Peer::writeMessage(const Message& m) {
    auto bytes = encodeMessage(cfg_.chainParams.netMagic, m);
    std::shared_ptr<Connection> conn;
    {
        std::lock_guard lock(mu_);
        conn = conn_;
    }
    std::lock_guard lock(writeMu_);
    TimerId timeout = schedule(kWriteTimeout, [](Peer& p) {
        netlog::write(Level::Debug, cat("Write to ", p.addr(), " timed out -- disconnecting"));
        p.disconnect();
    });
    auto ok = conn->writeAll(bytes);
    timers_->cancel(timeout);
    if (cfg_.listeners.onWrite) cfg_.listeners.onWrite(*this, ok ? bytes.size() : 0, m, ok ? nullptr : &ok.error());
    return ok;
}

// Has three results: a message, an empty optional for a skipped command, or an error that ends the
// connection. The decoder is drained before the connection is read again, because one read can
// bring several frames or only part of one.
Result<std::optional<Message>> Peer::readMessage() {
    std::shared_ptr<Connection> conn;
    {
        std::lock_guard lock(mu_);
        conn = conn_;
    }
    std::array<uint8_t, 16 * 1024> buf;
    auto report = [&](size_t bytes, const Error& e) -> Result<std::optional<Message>> {
        if (cfg_.listeners.onRead) cfg_.listeners.onRead(*this, bytes, nullptr, &e);
        return std::unexpected(e);
    };
    for (;;) {
        auto frame = decoder_.next();
        if (!frame) return report(0, frame.error());
        if (*frame) {
            size_t bytes = kFrameHeaderSize + (*frame)->payload.size();
            {
                std::lock_guard lock(mu_);
                // Set before decoding, so a command we skip also counts as a sign of life.
                lastRecv_ = timers_->now();
            }
            auto msg = decodePayload((*frame)->command, (*frame)->payload);
            // The test below depends on the wording of decodePayload's error, so the two must
            // change together.
            if (!msg) {
                // Commands we do not speak (sendheaders, sendcmpct and the
                // like) were held to their limit by the decoder and are
                // passed over; a malformed one that we speak is fatal.
                if (msg.error().message().starts_with("unhandled command")) {
                    if (cfg_.listeners.onRead) cfg_.listeners.onRead(*this, bytes, nullptr, nullptr);
                    return std::optional<Message>{};
                }
                return report(bytes, msg.error());
            }
            if (cfg_.listeners.onRead) cfg_.listeners.onRead(*this, bytes, &*msg, nullptr);
            return std::optional<Message>(std::move(*msg));
        }
        auto n = conn->readSome(buf);
        if (!n) return report(0, n.error());
        decoder_.feed(std::span<const uint8_t>(buf.data(), *n));
    }
}

bool Peer::handshake() {
    auto ours = sendVersion();
    if (!ours) {
        netlog::write(Level::Debug, cat("Cannot send version to ", addr_, ": ", ours.error().message()));
        return false;
    }
    auto first = readMessage();
    if (!first) return false;
    const auto* v = *first ? std::get_if<MsgVersion>(&**first) : nullptr;
    if (!v) {
        netlog::write(Level::Debug, cat("A version message must precede all others from ", addr_, " -- disconnecting"));
        return false;
    }
    if (sentNonces().contains(v->nonce)) {
        netlog::write(Level::Debug, cat("Disconnecting peer connected to self ", addr_));
        return false;
    }
    {
        std::lock_guard lock(mu_);
        versionKnown_ = true;
        protocolVersion_ = std::min(cfg_.protocolVersion, v->protocolVersion);
        services_ = v->services;
        userAgent_ = v->userAgent;
        startingHeight_ = v->lastBlock;
        lastBlock_ = v->lastBlock;
    }
    if (cfg_.listeners.onVersion) cfg_.listeners.onVersion(*this, *v);
    if (!connected()) return false;
    if (!writeMessage(MsgVerAck{})) return false;
    for (;;) {
        auto m = readMessage();
        if (!m) return false;
        if (!*m) continue;
        if (std::holds_alternative<MsgVersion>(**m)) {
            netlog::write(Level::Debug, cat("Duplicate version message from ", addr_, " -- disconnecting"));
            return false;
        }
        if (std::holds_alternative<MsgVerAck>(**m)) break;
        // Anything else before its verack is ignored.
    }
    // The liveness rules start with the same step that makes the handshake
    // visible as done, so no one sees a finished handshake without them and
    // their deadlines count from its end.
    std::lock_guard lock(mu_);
    verAckReceived_ = true;
    timers_->cancel(handshakeTimer_);
    handshakeTimer_ = 0;
    // Checked under the same lock that disconnect() sets the flag under: either no writer is
    // started, or finish() finds it in writer_ and joins it. That join is also why the writer can
    // use a bare this.
    if (disconnecting_) return false;
    writer_ = std::thread([this, st = stop_.get_token()] { writeLoop(st); });
    idleTimer_ = schedule(kIdleTimeout, [](Peer& p) { p.checkIdle(); });
    std::weak_ptr<Peer> weak = weak_from_this();
    pingTicker_ = std::make_unique<Ticker>(timers_, kPingInterval, [weak] {
        if (auto p = weak.lock(); p && p->connected()) p->sendPing();
    });
    return true;
}

void Peer::readLoop() {
    const auto& l = cfg_.listeners;
    while (connected()) {
        auto r = readMessage();
        if (!r) {
            if (connected())
                netlog::write(Level::Debug, cat("Cannot read message from ", addr_, ": ", r.error().message()));
            return;
        }
        if (!*r) continue;
        Message& m = **r;
        if (std::holds_alternative<MsgVersion>(m)) {
            netlog::write(Level::Debug, cat("Duplicate version message from ", addr_, " -- disconnecting"));
            return;
        } else if (auto* ping = std::get_if<MsgPing>(&m)) {
            queueMessage(MsgPong{ping->nonce});
        } else if (auto* pong = std::get_if<MsgPong>(&m)) {
            std::lock_guard lock(mu_);
            // Only the nonce of the outstanding ping counts; a pong with another one leaves the
            // deadline running.
            if (pingOutstanding_ == pong->nonce) {
                pingOutstanding_.reset();
                timers_->cancel(pongTimer_);
                pongTimer_ = 0;
            }
        } else if (auto* inv = std::get_if<MsgInv>(&m)) {
            if (l.onInv) l.onInv(*this, *inv);
        } else if (auto* hs = std::get_if<MsgHeaders>(&m)) {
            if (l.onHeaders) l.onHeaders(*this, *hs);
        } else if (auto* tx = std::get_if<MsgTx>(&m)) {
            if (l.onTx) l.onTx(*this, *tx);
        } else if (auto* ff = std::get_if<MsgFeeFilter>(&m)) {
            if (l.onFeeFilter) l.onFeeFilter(*this, *ff);
        } else if (auto* addr = std::get_if<MsgAddr>(&m)) {
            if (l.onAddr) l.onAddr(*this, *addr);
        } else if (auto* rej = std::get_if<MsgReject>(&m)) {
            if (l.onReject) l.onReject(*this, *rej);
        }
        // The rest reaches its readers through onRead only.
    }
}

void Peer::writeLoop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        // The hour is only an upper bound on one wait: an empty result leads back to the stop
        // check. Messages still queued at a stop are dropped.
        auto m = sendQueue_.takeFor(std::chrono::hours(1), stop);
        if (!m) continue;
        if (!writeMessage(*m)) {
            disconnect();
            return;
        }
    }
}

void Peer::sendPing() {
    uint64_t nonce = random::next();
    {
        std::lock_guard lock(mu_);
        // One ping at a time: its own deadline judges it.
        if (pingOutstanding_) return;
        pingOutstanding_ = nonce;
        // The timer is set under mu_ so that a pong, handled under the same lock, finds both the
        // nonce and the timer to cancel.
        pongTimer_ = schedule(kPongTimeout, [nonce](Peer& p) {
            {
                std::lock_guard lock(p.mu_);
                // The pong may have arrived while the timer was already firing.
                if (p.pingOutstanding_ != nonce) return;
            }
            netlog::write(Level::Debug, cat("Peer ", p.addr(), " did not answer a ping -- disconnecting"));
            p.disconnect();
        });
    }
    queueMessage(MsgPing{nonce});
}

// Arriving messages only update lastRecv_ and leave the timer alone; the check re-arms itself for
// what is left. With the last frame at minute 3, a check at minute 5 finds 2 quiet minutes and
// comes back in 3, at minute 8.
void Peer::checkIdle() {
    auto now = timers_->now();
    std::chrono::system_clock::duration quiet;
    {
        std::lock_guard lock(mu_);
        quiet = now - lastRecv_;
        if (quiet < kIdleTimeout) {
            idleTimer_ = schedule(std::chrono::duration_cast<Timers::Duration>(kIdleTimeout - quiet),
                                  [](Peer& p) { p.checkIdle(); });
            return;
        }
    }
    netlog::write(Level::Debug, cat("Peer ", addr_, " sent nothing for ",
                                    std::chrono::duration_cast<std::chrono::seconds>(quiet).count(),
                                    " s -- disconnecting"));
    disconnect();
}

}  // namespace tlk::bch
