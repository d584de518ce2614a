/*
 * Plays a node on loopback that answers clients from a shared regtest chain and misbehaves on
 * demand. acceptLoop gives each connection a thread running serve, which shakes hands, sends any
 * opening misbehaviour, then reads messages one at a time and sends what answersTo builds.
 * Settings, records and the chain are shared between these threads and the test under mu_, which
 * is the chain's own lock, so peers on one chain exclude each other too. That lock is not
 * recursive: helpers such as knownTip and checkTransaction expect it held, while most public
 * methods take it themselves.
 */
#include "support/regtest_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/bch/gcs.h"
#include "support/temp_dir.h"

namespace tlk::test {

using namespace std::chrono_literals;

// chain must not be null: mu_ refers to the lock inside it, and holding chain_ keeps that lock
// alive.
RegtestPeer::RegtestPeer(std::shared_ptr<RegtestChain> chain, uint64_t services, std::shared_ptr<const Clock> clock)
    : chain_(std::move(chain)), services_(services), clock_(std::move(clock)), mu_(chain_->peersMutex()) {}

// The threads use this object, so they must be joined before its members go.
RegtestPeer::~RegtestPeer() { stop(); }

// Port 0 lets the system pick a free port.
Status RegtestPeer::start() { return start("127.0.0.1", 0); }

Status RegtestPeer::start(const std::string& host, uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 || (ntohl(addr.sin_addr.s_addr) >> 24) != 127)
        return fail("not a loopback IPv4 address: " + host);
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return fail(std::string("socket: ") + std::strerror(errno));
    // Lets a fixed port be bound again while old connections to it linger in TIME_WAIT.
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // On failure listenFd_ stays open until stop closes it.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0)
        return fail(std::string("bind: ") + std::strerror(errno));
    // Reads back the address to learn the port chosen when 0 was asked for.
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    // Set before the accept thread starts, as serve puts it into the version message.
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return {};
}

// Only the first call does the work; a later one, such as the destructor's, returns at once.
void RegtestPeer::stop() {
    if (stopping_.exchange(true)) return;
    {
        // Notifying under mu_ closes the gap in which a serve thread has checked stopping_ but is
        // not yet waiting; it would miss the wake-up and the join below would hang.
        std::lock_guard<std::mutex> g(mu_);
        heldCv_.notify_all();
    }
    // Joined before the connections are shut down, so none can be added afterwards, and without
    // mu_, which acceptLoop takes.
    if (acceptThread_.joinable()) acceptThread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> g(mu_);
        for (auto& c : conns_) c->shutdown();
        // Moved out so the joins run without mu_: the serve threads need it to finish, and holding
        // it here would deadlock.
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    std::lock_guard<std::mutex> g(mu_);
    conns_.clear();
}

void RegtestPeer::acceptLoop() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        // Wakes every 50 ms to look at stopping_; a bare accept could block for good.
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto conn = std::make_shared<WireConn>(fd, chain_->params().netMagic);
        std::lock_guard<std::mutex> g(mu_);
        // Checked again under mu_, since stop may have begun after the loop condition was read.
        if (stopping_) {
            conn->shutdown();
            continue;
        }
        // A finished connection stays listed until stop, which is why the broadcasts below ignore
        // send errors.
        conns_.push_back(conn);
        threads_.emplace_back([this, conn] { serve(conn); });
    }
}

// The faults sent on connecting (version padding, missing verack, garbage and the like) are copied
// once per connection, so they must be set before the client connects. The others are read as
// messages arrive and take effect on open connections.
void RegtestPeer::misbehave(const RegtestMisbehaviour& m) {
    std::lock_guard<std::mutex> g(mu_);
    misbehaviour_ = m;
}

// Applies when the transaction has no answer of its own and the peer is not checking transactions.
// Without a code the transaction is announced back to its sender.
void RegtestPeer::setTxAnswer(std::optional<bch::RejectCode> reject, std::string reason) {
    std::lock_guard<std::mutex> g(mu_);
    txReject_ = reject;
    txRejectReason_ = std::move(reason);
}

// Comes before both the mempool check and the general answer, so a transaction refused here does
// not reach the pool. Passing no code removes the entry.
void RegtestPeer::setTxAnswerFor(const bch::Hash256& txHash, std::optional<bch::RejectCode> reject,
                                 std::string reason) {
    std::lock_guard<std::mutex> g(mu_);
    if (reject)
        txRejectFor_.insert_or_assign(txHash, std::pair{*reject, std::move(reason)});
    else
        txRejectFor_.erase(txHash);
}

void RegtestPeer::setAskForAnnouncedTxs(bool ask) {
    std::lock_guard<std::mutex> g(mu_);
    askForAnnouncedTxs_ = ask;
}

// Answers the mere announcement of a transaction with a reject, in place of asking for it.
void RegtestPeer::setRejectUnasked(std::optional<bch::RejectCode> reject, std::string reason) {
    std::lock_guard<std::mutex> g(mu_);
    if (reject)
        rejectUnasked_.emplace(*reject, std::move(reason));
    else
        rejectUnasked_.reset();
}

// Sent after the regular answer to each transaction that parses, even an accepted one.
void RegtestPeer::setExtraRejects(std::vector<std::pair<bch::RejectCode, std::string>> rejects) {
    std::lock_guard<std::mutex> g(mu_);
    extraRejects_ = std::move(rejects);
}

std::vector<bch::Transaction> RegtestPeer::receivedTxs() const {
    std::lock_guard<std::mutex> g(mu_);
    return received_;
}

// A second call keeps the pool and what it holds.
void RegtestPeer::checkTransactions() {
    std::lock_guard<std::mutex> g(mu_);
    if (!mempool_) mempool_.emplace();
}

// Needs mu_ held and mempool_ set. The announcement goes out here directly, ahead of whatever
// answersTo returns to its caller.
std::optional<bch::MsgReject> RegtestPeer::checkTransaction(const bch::Transaction& tx) {
    if (auto refused = mempool_->accept(*chain_, tx)) return refused;
    for (auto& c : conns_) (void)c->send(bch::MsgInv{{{bch::InvType::Tx, tx.hash()}}});
    return std::nullopt;
}

std::optional<bch::MsgReject> RegtestPeer::submit(const bch::Transaction& tx) {
    std::lock_guard<std::mutex> g(mu_);
    if (!mempool_) return bch::MsgReject{"tx", bch::RejectCode::Invalid, "not checking transactions", tx.hash()};
    return checkTransaction(tx);
}

// f runs under mu_, so it must not call methods of this peer that lock. Creating the pool also
// turns transaction checking on.
void RegtestPeer::withMempool(const std::function<void(const RegtestChain&, RegtestMempool&)>& f) {
    std::lock_guard<std::mutex> g(mu_);
    if (!mempool_) mempool_.emplace();
    f(*chain_, *mempool_);
}

// Emptying the pool and extending the chain share one lock, so no transaction can be checked in
// between. With count 3 the first block carries the pool and two empty ones follow; just the new
// tip is announced. With 0 or less nothing is mined and the tip height is returned.
int32_t RegtestPeer::mine(int32_t count) {
    std::lock_guard<std::mutex> g(mu_);
    if (count > 0) chain_->extendWith(mempool_ ? mempool_->take() : std::vector<bch::Transaction>{}, count - 1);
    const int32_t tip = chain_->tipHeight();
    if (count > 0)
        for (auto& c : conns_) (void)c->send(bch::MsgInv{{{bch::InvType::Block, chain_->hash(tip)}}});
    return tip;
}

// Kept unchecked, to be served when a client asks for it by getdata.
void RegtestPeer::relay(const bch::Transaction& tx) {
    std::lock_guard<std::mutex> g(mu_);
    relayed_.push_back(tx);
    for (auto& c : conns_) (void)c->send(bch::MsgInv{{{bch::InvType::Tx, tx.hash()}}});
}

std::optional<bch::MsgVersion> RegtestPeer::receivedVersion() const {
    std::lock_guard<std::mutex> g(mu_);
    return receivedVersion_;
}

std::vector<uint64_t> RegtestPeer::pongs() const {
    std::lock_guard<std::mutex> g(mu_);
    return pongs_;
}

void RegtestPeer::setMempoolScripts(std::vector<std::vector<uint8_t>> scripts) {
    std::lock_guard<std::mutex> g(mu_);
    mempoolScripts_ = std::move(scripts);
}

std::vector<uint8_t> RegtestPeer::cfMempoolRequests() const {
    std::lock_guard<std::mutex> g(mu_);
    return cfMempoolRequests_;
}

int RegtestPeer::mempoolRequests() const {
    std::lock_guard<std::mutex> g(mu_);
    return mempoolRequests_;
}

// One time for each announcement, so a repeated one shows up twice; empty if there was none.
std::vector<std::chrono::steady_clock::time_point> RegtestPeer::announcedAt(const bch::Hash256& txHash) const {
    std::lock_guard<std::mutex> g(mu_);
    auto it = announced_.find(txHash);
    return it == announced_.end() ? std::vector<std::chrono::steady_clock::time_point>{} : it->second;
}

int RegtestPeer::getDataRequests() const {
    std::lock_guard<std::mutex> g(mu_);
    return getDataRequests_;
}

int RegtestPeer::getCFiltersRequests() const {
    std::lock_guard<std::mutex> g(mu_);
    return static_cast<int>(getCFilters_.size());
}

std::vector<bch::MsgGetCFilters> RegtestPeer::receivedGetCFilters() const {
    std::lock_guard<std::mutex> g(mu_);
    return getCFilters_;
}

void RegtestPeer::sendPing(uint64_t nonce) {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& c : conns_) (void)c->send(bch::MsgPing{nonce});
}

int RegtestPeer::handled(const std::string& command) const {
    std::lock_guard<std::mutex> g(mu_);
    auto it = handled_.find(command);
    return it == handled_.end() ? 0 : it->second;
}

// Sends a ping with a nonce of its own and waits for the matching pong. The counter makes the
// nonces differ from call to call, so an old pong cannot satisfy a new wait. With several
// connections the first pong is enough.
bool RegtestPeer::roundTrip() {
    uint64_t nonce;
    {
        std::lock_guard<std::mutex> g(mu_);
        nonce = 0x5157'0000'0000ULL + ++roundTrips_;
    }
    // sendPing and pongs lock mu_ themselves, hence the closed block above.
    sendPing(nonce);
    return waitFor([&] {
        auto got = pongs();
        return std::find(got.begin(), got.end(), nonce) != got.end();
    });
}

void RegtestPeer::sendMessage(const bch::Message& m) {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& c : conns_) (void)c->send(m);
}

// The payload is framed as given, so it need not decode as the command it is sent under.
void RegtestPeer::sendFrame(const std::string& command, std::span<const uint8_t> payload) {
    auto frame = bch::encodeFrame(chain_->params().netMagic, command, payload);
    std::lock_guard<std::mutex> g(mu_);
    for (auto& c : conns_) (void)c->sendRaw(frame);
}

void RegtestPeer::sendRaw(std::span<const uint8_t> bytes) {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& c : conns_) (void)c->sendRaw(bytes);
}

// A matching message waits in serve before it is recorded or answered, and blocks the later ones
// on its connection. The predicate runs under mu_ and must not lock it. Waiters are woken because
// the new predicate may let them pass.
void RegtestPeer::hold(std::function<bool(const bch::Message&)> held) {
    std::lock_guard<std::mutex> g(mu_);
    held_ = std::move(held);
    heldCv_.notify_all();
}

void RegtestPeer::release() {
    std::lock_guard<std::mutex> g(mu_);
    held_ = nullptr;
    heldCv_.notify_all();
}

// Unlike hold, the connection goes on: the answers are built on receipt and stored, so they show
// the chain as it was then.
void RegtestPeer::delay(std::function<bool(const bch::Message&)> delayed) {
    std::lock_guard<std::mutex> g(mu_);
    delayed_ = std::move(delayed);
}

// Sends in the order stored, after releasing mu_, so a client slow to read does not block the
// whole peer. Clearing the predicate first lets new requests be answered at once.
void RegtestPeer::sendDelayed() {
    std::vector<std::pair<std::shared_ptr<WireConn>, std::vector<bch::Message>>> answers;
    {
        std::lock_guard<std::mutex> g(mu_);
        delayed_ = nullptr;
        answers.swap(delayedAnswers_);
    }
    for (auto& [conn, out] : answers)
        for (const auto& m : out)
            if (!conn->send(m)) break;
}

int RegtestPeer::delayedCount() const {
    std::lock_guard<std::mutex> g(mu_);
    return static_cast<int>(delayedAnswers_.size());
}

// Makes the peer answer as if its chain ended at height, although the shared chain may be longer.
void RegtestPeer::knowUpTo(int32_t height) {
    std::lock_guard<std::mutex> g(mu_);
    knownUpTo_ = height;
}

// The limit goes before the announcement, so a client that reacts to it can fetch the new blocks.
void RegtestPeer::catchUp() {
    std::lock_guard<std::mutex> g(mu_);
    knownUpTo_.reset();
    for (auto& c : conns_) (void)c->send(bch::MsgInv{{{bch::InvType::Block, chain_->hash(chain_->tipHeight())}}});
}

// The smaller of the two, as a fork may leave the chain shorter than the limit: limit 120 and tip
// 100 give 100.
int32_t RegtestPeer::knownTip() const {
    return knownUpTo_ ? std::min(*knownUpTo_, chain_->tipHeight()) : chain_->tipHeight();
}

bch::GcsFilter RegtestPeer::servedFilter(int32_t h) const {
    const RegtestChain& c = *chain_;
    if (misbehaviour_.wrongFilterAt == h || misbehaviour_.fakeFilterAt == h)
        return *bch::GcsFilter::build(bch::kBasicFilterP, bch::kBasicFilterM, bch::filterKey(c.hash(h)),
                                      {{0x6a, 0x01, 0x02}});
    return c.filter(h);
}

// Each filter header commits to the one before it, so a fake filter changes all headers from its
// height up. With the fake at 5 and h = 7, the true header of 4 is extended over the served
// filters 5, 6 and 7. The fake height must be at least 1.
bch::BlockHash RegtestPeer::servedFilterHeader(int32_t h) const {
    const RegtestChain& c = *chain_;
    const auto fake = misbehaviour_.fakeFilterAt;
    if (!fake || h < *fake) return c.filterHeader(h);
    bch::BlockHash header = c.filterHeader(*fake - 1);
    for (int32_t at = *fake; at <= h; ++at) header = bch::filterHeader(servedFilter(at).hash(), header);
    return header;
}

// Points block 1's header at an unknown parent and mines it again, because the change alters its
// hash. The proof of work then holds and the missing parent is the fault left to find. Needs a
// chain with a block 1.
bch::MsgHeaders RegtestPeer::orphanHeaders() const {
    bch::BlockHeader orphan = chain_->block(1).header;
    orphan.prevBlock[0] ^= 0x5a;
    orphan.prevBlock[31] ^= 0xa5;
    return bch::MsgHeaders{{RegtestChain::mine(orphan, true)}};
}

// f runs under mu_ and must not call locking methods of this peer. Blocks it adds are not
// announced.
void RegtestPeer::withChain(const std::function<void(RegtestChain&)>& f) {
    std::lock_guard<std::mutex> g(mu_);
    f(*chain_);
}

void RegtestPeer::serve(std::shared_ptr<WireConn> conn) {
    ++connections_;
    // The client has to speak first, and with a version message, or the connection is dropped.
    auto first = conn->read(5s);
    if (!first || !std::holds_alternative<bch::MsgVersion>(*first)) {
        conn->shutdown();
        return;
    }
    RegtestMisbehaviour mis;
    {
        std::lock_guard<std::mutex> g(mu_);
        mis = misbehaviour_;
        receivedVersion_ = std::get<bch::MsgVersion>(*first);
        bch::MsgVersion v;
        v.services = services_;
        v.timestamp = clock_->unixSeconds();
        v.addrRecv = bch::NetAddress::ipv4(127, 0, 0, 1, 0, 0);
        v.addrFrom = bch::NetAddress::ipv4(127, 0, 0, 1, port_, services_);
        v.nonce = 0x5eed;
        v.userAgent = "/regtest-peer:0.1/";
        v.lastBlock = knownTip();
        auto payload = bch::encodePayload(v);
        // Padded before framing, so the frame's length covers the extra bytes and the message is
        // longer but whole.
        payload.resize(payload.size() + mis.versionTrailingBytes, 0xab);
        auto frame = bch::encodeFrame(chain_->params().netMagic, "version", payload);
        if (!conn->sendRaw(frame)) return;
        if (!mis.noVerack && !conn->send(bch::MsgVerAck{})) return;
    }
    if (mis.oversized) {
        // A ping that claims a 32 MiB payload.
        auto frame = bch::encodeMessage(chain_->params().netMagic, bch::MsgPing{1});
        // Bytes 16 to 19 of a frame header are the payload length, little-endian: 0x02000000 is
        // 33,554,432. Only the header is sent.
        frame[16] = frame[17] = frame[18] = 0x00;
        frame[19] = 0x02;
        conn->sendRaw(std::span(frame.data(), bch::kFrameHeaderSize));
    }
    if (mis.garbage) {
        std::vector<uint8_t> junk(200);
        // A fixed pattern (11, 48, 85 and so on), so each run sends the same bytes.
        for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 37 + 11);
        conn->sendRaw(junk);
    }
    if (mis.badChecksum) {
        auto frame = bch::encodeMessage(chain_->params().netMagic, bch::MsgPing{2});
        // Bytes 20 to 23 hold the checksum; flipping one makes it disagree with an intact payload.
        frame[20] ^= 0xff;
        conn->sendRaw(frame);
    }
    if (mis.impossibleCount) {
        // 50,000 inventory vectors claimed, none sent.
        const std::vector<uint8_t> payload{0xfd, 0x50, 0xc3};
        // 0xfd introduces a two-byte little-endian count, here 0xc350. The frame itself is well
        // formed, so the fault shows only when the payload is decoded.
        conn->sendRaw(bch::encodeFrame(chain_->params().netMagic, "inv", payload));
    }
    if (mis.unconnectedHeaders) {
        bch::MsgHeaders orphan;
        {
            std::lock_guard<std::mutex> g(mu_);
            orphan = orphanHeaders();
        }
        conn->send(orphan);
    }
    while (!stopping_) {
        // The short wait lets the loop notice stopping_ on a quiet connection.
        auto m = conn->read(100ms);
        if (!m) {
            // Depends on the exact text of readFrame's time-out error; if that changed, the first
            // quiet 100 ms would end the connection.
            if (m.error().message() == "read timed out") continue;
            break;
        }
        bool stall, chatter, closeNow = false;
        {
            std::unique_lock<std::mutex> g(mu_);
            // Waiting releases mu_, so other connections and the test can go on while this message
            // is held.
            heldCv_.wait(g, [&] { return stopping_ || !held_ || !held_(*m); });
            if (stopping_) break;
            stall = misbehaviour_.stall;
            chatter = misbehaviour_.chatter;
            if (auto* pong = std::get_if<bch::MsgPong>(&*m)) pongs_.push_back(pong->nonce);
            if (std::holds_alternative<bch::MsgGetData>(*m)) ++getDataRequests_;
            if (auto* gcf = std::get_if<bch::MsgGetCFilters>(&*m)) {
                getCFilters_.push_back(*gcf);
                // Recorded above before closing, so the request that ends the connection still
                // counts.
                closeNow = misbehaviour_.closeOnCFilters;
            }
        }
        if (closeNow) {
            conn->shutdown();
            break;
        }
        const bool request = std::holds_alternative<bch::MsgGetData>(*m) || std::holds_alternative<bch::MsgGetCFilters>(*m);
        bool delayed = false;
        {
            std::lock_guard<std::mutex> g(mu_);
            // Looked at before chatter and stall, so a delayed message is answered later even when
            // one of them is set.
            delayed = delayed_ && delayed_(*m);
        }
        if (delayed) {
            // answersTo takes mu_ itself, so it runs before the lock below. An empty answer is
            // stored and counted too.
            auto out = answersTo(*m);
            std::lock_guard<std::mutex> g(mu_);
            delayedAnswers_.emplace_back(conn, std::move(out));
        } else if (chatter && request) {
            // The client sees traffic but not the data it asked for; other messages get their
            // normal answer unless stall is set.
            if (!conn->send(bch::MsgPing{7}) || !conn->send(bch::MsgInv{{{bch::InvType::Tx, bch::BlockHash{}}}})) break;
        } else if (!stall) {
            answer(*conn, *m);
        }
        // Counted after the answer was sent or stored, so a test that sees the count knows the
        // message has been dealt with.
        const std::string command = std::visit([](const auto& x) { return std::string(x.kCommand); }, *m);
        std::lock_guard<std::mutex> g(mu_);
        ++handled_[command];
    }
}

void RegtestPeer::answer(WireConn& conn, const bch::Message& msg) {
    for (const auto& m : answersTo(msg))
        if (!conn.send(m)) return;
}

// Builds the answers under mu_ and leaves the sending to the caller. Messages with no branch
// below, such as a verack, give an empty list.
std::vector<bch::Message> RegtestPeer::answersTo(const bch::Message& msg) {
    std::vector<bch::Message> out;
    {
        std::lock_guard<std::mutex> g(mu_);
        const RegtestChain& c = *chain_;
        // What it has not seen, it does not know.
        const int32_t known = knownTip();
        auto heightOf = [&](const bch::BlockHash& hash) -> std::optional<int32_t> {
            auto h = c.heightOf(hash);
            if (!h || *h > known) return std::nullopt;
            return h;
        };
        if (auto* ping = std::get_if<bch::MsgPing>(&msg)) {
            out.push_back(bch::MsgPong{ping->nonce});
        } else if (auto* gh = std::get_if<bch::MsgGetHeaders>(&msg)) {
            // A locator lists hashes from newest to oldest, so the first known one is the latest
            // common block. If that is 100 and the known tip 105, headers 101 to 105 follow; with
            // no match they start at 1.
            int32_t from = 0;
            for (const auto& h : gh->locator)
                if (auto at = heightOf(h)) {
                    from = *at;
                    break;
                }
            bch::MsgHeaders hs;
            if (misbehaviour_.unconnectedHeaders) hs = orphanHeaders();
            for (int32_t h = from + 1; !misbehaviour_.unconnectedHeaders && h <= known && hs.headers.size() < bch::kMaxHeadersPerMsg; ++h) {
                bch::BlockHeader hdr = c.block(h).header;
                if (misbehaviour_.badPowAt == h) hdr = RegtestChain::mine(hdr, false);
                hs.headers.push_back(hdr);
                // Tested after adding, so the stop header is included; a stop hash not met leaves
                // the range to the tip or the message limit.
                if (c.hash(h) == gh->hashStop) break;
            }
            out.push_back(std::move(hs));
        } else if (auto* cp = std::get_if<bch::MsgGetCFCheckpt>(&msg)) {
            bch::MsgCFCheckpt r{cp->filterType, cp->stopHash, {}};
            // One header per 1,000 blocks: a stop at 2,500 gives those of 1,000 and 2,000. An
            // unknown stop gets an empty list. wrongCheckpointAt is an index into this list, not a
            // height, so 0 means block 1,000.
            if (auto stop = heightOf(cp->stopHash))
                for (int32_t h = 1000; h <= *stop; h += 1000) r.filterHeaders.push_back(servedFilterHeader(h));
            if (auto k = misbehaviour_.checkpointLimit; k && *k < r.filterHeaders.size()) r.filterHeaders.resize(*k);
            if (auto i = misbehaviour_.wrongCheckpointAt; i && *i < r.filterHeaders.size()) r.filterHeaders[*i][0] ^= 0xff;
            out.push_back(std::move(r));
        } else if (auto* gch = std::get_if<bch::MsgGetCFHeaders>(&msg)) {
            auto stop = heightOf(gch->stopHash);
            int32_t start = static_cast<int32_t>(gch->startHeight);
            // Both ends are included, hence the strict comparison. An unknown stop or a range too
            // long gets no answer at all.
            if (stop && start <= *stop && *stop - start < int32_t(bch::kMaxCFHeadersPerMsg)) {
                bch::MsgCFHeaders r{gch->filterType, gch->stopHash, start > 0 ? servedFilterHeader(start - 1) : bch::BlockHash{}, {}};
                if (misbehaviour_.wrongPrevFilterHeader) r.prevFilterHeader[0] ^= 0xff;
                for (int32_t h = start; h <= *stop; ++h) {
                    bch::BlockHash fh = servedFilter(h).hash();
                    if (misbehaviour_.wrongFilterHeaderAt == h) fh[0] ^= 0xff;
                    r.filterHashes.push_back(fh);
                }
                out.push_back(std::move(r));
            }
        } else if (auto* gcf = std::get_if<bch::MsgGetCFilters>(&msg)) {
            auto stop = heightOf(gcf->stopHash);
            int32_t start = static_cast<int32_t>(gcf->startHeight);
            // At most 1,000 filters: 1 to 1,000 is served, 0 to 1,000 is not.
            if (stop && start <= *stop && *stop - start < 1000 && !misbehaviour_.noCFilters) {
                const auto w = misbehaviour_.withholdFilterAt;
                const int32_t through = w ? misbehaviour_.withholdFilterThrough.value_or(*w) : 0;
                // True when the requested and withheld ranges overlap. Asking for 10 to 20 with 18
                // to 25 withheld leaves out 18 to 20 and counts as one request. Once the set
                // number is used up, later requests get everything.
                const bool withhold = w && start <= through && *w <= *stop &&
                                      filterWithheld_ < misbehaviour_.withholdFilterRequests;
                if (withhold) ++filterWithheld_;
                for (int32_t h = start; h <= *stop; ++h) {
                    if (withhold && *w <= h && h <= through) continue;
                    bch::GcsFilter f = servedFilter(h);
                    // Changes just the filter sent here, so it contradicts the hash this peer
                    // gives for the block in its cfheaders answer.
                    if (misbehaviour_.filterAgainstOwnHeadersAt == h)
                        f = *bch::GcsFilter::build(bch::kBasicFilterP, bch::kBasicFilterM, bch::filterKey(c.hash(h)),
                                                   {{0x6a, 0x03, 0x04}});
                    out.push_back(bch::MsgCFilter{gcf->filterType, c.hash(h), f.nBytes()});
                }
            }
        } else if (auto* gd = std::get_if<bch::MsgGetData>(&msg)) {
            bch::MsgNotFound nf;
            for (const auto& iv : gd->items) {
                if (iv.type == bch::InvType::Block) {
                    if (auto h = heightOf(iv.hash)) {
                        // Bad blocks keep the header, so they claim the hash asked for.
                        bch::Block b = c.block(misbehaviour_.otherBlockAt == *h ? *h + 1 : *h);
                        // A changed value changes the transaction's hash, so the merkle root no
                        // longer fits the header.
                        if (misbehaviour_.badMerkleAt == *h) b.transactions[0].outputs[0].value += 1;
                        // A merkle tree pairs an odd last entry with itself, so three transactions
                        // keep their root when the third is repeated as a fourth. The root alone
                        // does not reveal the duplicate.
                        if (misbehaviour_.duplicateTxAt == *h) b.transactions.push_back(b.transactions.back());
                        out.push_back(bch::MsgBlock{b.serialize()});
                        continue;
                    }
                } else if (iv.type == bch::InvType::Tx) {
                    // Looked up in the chain first, then the pool, then the kept lists; the
                    // pointers stay valid because mu_ is held until the copy is made.
                    const bch::Transaction* tx = c.findTx(iv.hash);
                    if (!tx && mempool_) tx = mempool_->find(iv.hash);
                    for (const auto* held : {&received_, &relayed_}) {
                        // A checking peer serves only what it took.
                        if (mempool_ && held == &received_) continue;
                        for (const auto& r : *held)
                            if (!tx && r.hash() == iv.hash) tx = &r;
                    }
                    if (tx) {
                        out.push_back(bch::MsgTx{tx->serialize()});
                        continue;
                    }
                }
                // Reached by items nothing above could serve; they go back together in one
                // notfound.
                nf.items.push_back(iv);
            }
            if (!nf.items.empty()) out.push_back(std::move(nf));
        } else if (auto* tx = std::get_if<bch::MsgTx>(&msg)) {
            auto parsed = bch::Transaction::parse(tx->raw);
            if (!parsed) {
                // Without a parsed transaction there is no hash to name, and nothing is recorded.
                out.push_back(bch::MsgReject{"tx", bch::RejectCode::Malformed, "error parsing message", std::nullopt});
            } else {
                // Recorded before it is judged, so receivedTxs also lists refused and repeated
                // transactions.
                received_.push_back(*parsed);
                if (auto told = txRejectFor_.find(parsed->hash()); told != txRejectFor_.end()) {
                    out.push_back(bch::MsgReject{"tx", told->second.first, told->second.second, parsed->hash()});
                } else if (mempool_) {
                    // Accepted ones are announced to every connection, the sender too.
                    if (auto refused = checkTransaction(*parsed)) out.push_back(std::move(*refused));
                } else if (txReject_)
                    out.push_back(bch::MsgReject{"tx", *txReject_, txRejectReason_, parsed->hash()});
                else
                    out.push_back(bch::MsgInv{{{bch::InvType::Tx, parsed->hash()}}});
                for (const auto& [code, reason] : extraRejects_)
                    out.push_back(bch::MsgReject{"tx", code, reason, parsed->hash()});
            }
        } else if (auto* inv = std::get_if<bch::MsgInv>(&msg)) {
            bch::MsgGetData gd;
            for (const auto& iv : inv->items) {
                if (iv.type != bch::InvType::Tx) continue;
                // Noted before deciding how to answer, so announcements met with a reject or
                // silence are timed too.
                announced_[iv.hash].push_back(std::chrono::steady_clock::now());
                if (rejectUnasked_)
                    out.push_back(bch::MsgReject{"tx", rejectUnasked_->first, rejectUnasked_->second, iv.hash});
                else if (askForAnnouncedTxs_)
                    gd.items.push_back(iv);
            }
            if (!gd.items.empty()) out.push_back(std::move(gd));
        } else if (auto* gcm = std::get_if<bch::MsgGetCFMempool>(&msg)) {
            cfMempoolRequests_.push_back(gcm->filterType);
            // Built from the scripts given to setMempoolScripts, not from mempool_. If the build
            // fails, the request is recorded but gets no answer.
            auto f = bch::GcsFilter::build(bch::kBasicFilterP, bch::kBasicFilterM, bch::SipKey{}, mempoolScripts_);
            if (f) out.push_back(bch::MsgCFilter{gcm->filterType, bch::BlockHash{}, f->nBytes()});
        } else if (std::holds_alternative<bch::MsgMempool>(msg)) {
            // Counted only; the client gets no reply.
            ++mempoolRequests_;
        } else if (std::holds_alternative<bch::MsgGetAddr>(msg)) {
            auto a = bch::NetAddress::ipv4(127, 0, 0, 1, port_, services_);
            // Dated by the tip block, not by clock_.
            a.timestamp = static_cast<uint32_t>(chain_->block(chain_->tipHeight()).header.timestamp);
            out.push_back(bch::MsgAddr{{a}});
        }
    }
    return out;
}

}  // namespace tlk::test
