// A loopback regtest peer for the light client's tests: serves a generated
// chain on 127.0.0.1 at an ephemeral port. It answers the version handshake
// (announcing compact and bloom filters), ping, getheaders, getcfcheckpt,
// getcfheaders, getcfilters, getdata for blocks and transactions, and takes
// transactions, answering with a reject (code and reason as told) or an inv;
// it relays unconfirmed transactions it is given; it asks for transactions
// announced to it when told to, and can lie about them (reject one it never
// asked for, reject one twice, or take and relay one it rejects); it answers
// getcfmempool with a filter of the scripts it is told to hold. It can misbehave
// on request, hold or delay its answers, lag behind its chain and catch up,
// records the version it was sent, the pongs it got and when each
// transaction was announced to it, and can send pings and raw frames to
// everyone connected. Told to check
// transactions, it takes them as a node would instead (RegtestMempool):
// refused ones get the node's reject, accepted ones are announced to every
// connection and go into the next block it mines. Its version is dated by
// the clock it is given. Every connection has its own thread; stop() (or the
// destructor) closes everything and joins, so a test never leaves it running.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "support/regtest_chain.h"
#include "support/regtest_conn.h"
#include "support/regtest_mempool.h"

namespace tlk::test {

struct RegtestMisbehaviour {
    std::optional<int32_t> badPowAt;           // serve this height with a failing proof of work
    std::optional<int32_t> wrongFilterHeaderAt;  // serve a wrong filter hash for this height
    bool stall = false;                        // handshake, then answer nothing
    bool chatter = false;                      // answer getdata and getcfilters with a ping and an inv
    std::optional<int32_t> wrongFilterAt;      // serve a filter of other items for this height
    std::optional<int32_t> otherBlockAt;       // serve the next block when asked for this one
    std::optional<int32_t> badMerkleAt;        // serve this block with a transaction changed
    std::optional<int32_t> duplicateTxAt;      // serve this block with its last transaction repeated
    bool oversized = false;                    // after the handshake, a frame announcing too large a payload
    bool garbage = false;                      // after the handshake, bytes that are no frame at all
    bool noVerack = false;                     // send a version but never the verack
    size_t versionTrailingBytes = 0;           // append this many bytes to the version payload
    std::optional<size_t> wrongCheckpointAt;   // serve this entry of a checkpoint list changed
    std::optional<size_t> checkpointLimit;     // serve at most this many checkpoint-list entries
    // Serve another filter for this height and, agreeing with it, its filter
    // hash, the filter headers from there on and the checkpoints built on them.
    std::optional<int32_t> fakeFilterAt;
    bool wrongPrevFilterHeader = false;        // cfheaders replies from another previous header
    bool noCFilters = false;                   // never answer getcfilters
    // Leave this height's filter (and those up to withholdFilterThrough) out
    // of the first withholdFilterRequests getcfilters requests that cover
    // one of them (the rest of each range is served).
    std::optional<int32_t> withholdFilterAt;
    std::optional<int32_t> withholdFilterThrough;
    int withholdFilterRequests = 0;
    bool closeOnCFilters = false;              // close the connection when asked for filters
    // After the handshake, each of these once:
    bool badChecksum = false;                  // a ping whose checksum is wrong
    bool impossibleCount = false;              // an inv counting more vectors than its payload holds
    bool unconnectedHeaders = false;           // a header following no known block; getheaders answered so too
    // Answer getcfilters with a filter of other items for this height while
    // the filter headers it serves stay the chain's: its filter contradicts
    // its own filter-header chain.
    std::optional<int32_t> filterAgainstOwnHeadersAt;
};

class RegtestPeer {
public:
    explicit RegtestPeer(std::shared_ptr<RegtestChain> chain, uint64_t services = 0x105,
                         std::shared_ptr<const Clock> clock = systemClock());
    ~RegtestPeer();
    RegtestPeer(const RegtestPeer&) = delete;
    RegtestPeer& operator=(const RegtestPeer&) = delete;

    Status start();
    // Listens on host:port instead (port 0: any free one); host must be a
    // loopback IPv4 address.
    Status start(const std::string& host, uint16_t port);
    void stop();
    uint16_t port() const { return port_; }

    void misbehave(const RegtestMisbehaviour& m);
    // Answer to a received transaction: a reject with this code and reason,
    // or (none) an inv announcing it.
    void setTxAnswer(std::optional<bch::RejectCode> reject, std::string reason = "rejected by regtest peer");
    // The answer to a received transaction with this hash, before any
    // check: a reject with this code and reason, or (none) as any other.
    void setTxAnswerFor(const bch::Hash256& txHash, std::optional<bch::RejectCode> reject,
                        std::string reason = "rejected by regtest peer");
    // Whether a transaction announced to it by inv is asked for with a
    // getdata; by default it stays silent.
    void setAskForAnnouncedTxs(bool ask);
    // A peer that lies about what it was offered. Told a reject, it answers
    // a transaction announced to it by inv with that reject instead of
    // asking for it (none: as setAskForAnnouncedTxs says).
    void setRejectUnasked(std::optional<bch::RejectCode> reject, std::string reason = "rejected unasked");
    // Rejects sent after its answer to every transaction it is sent, whether
    // it took it or not: with a told reject, a peer that rejects twice; when
    // checking, one that takes and relays what it tells the sender it refused.
    void setExtraRejects(std::vector<std::pair<bch::RejectCode, std::string>> rejects);
    std::vector<bch::Transaction> receivedTxs() const;
    // From now on received transactions are checked as a node would and the
    // accepted ones held for mine(); the told answer no longer applies.
    void checkTransactions();
    // Offers tx as a client's would be (checkTransactions() first): none
    // when accepted and announced, else the reject a client would get.
    std::optional<bch::MsgReject> submit(const bch::Transaction& tx);
    // Runs f on the chain and the held transactions under the peer's lock
    // (checkTransactions() first).
    void withMempool(const std::function<void(const RegtestChain&, RegtestMempool&)>& f);
    // Adds count blocks, the first carrying every held transaction, and
    // announces the new tip to every connection; the new tip's height.
    int32_t mine(int32_t count);
    // Holds tx unconfirmed, as a node relaying it would: announces it by inv
    // to every connection and serves it on getdata.
    void relay(const bch::Transaction& tx);
    // Runs f on the chain under the peer's lock (to fork or extend it).
    void withChain(const std::function<void(RegtestChain&)>& f);
    int connections() const { return connections_.load(); }
    // The last version message a client sent us.
    std::optional<bch::MsgVersion> receivedVersion() const;
    std::vector<uint64_t> pongs() const;
    // Scripts of the unconfirmed transactions it claims to hold: the filter
    // it answers getcfmempool with (key of 16 zero bytes).
    void setMempoolScripts(std::vector<std::vector<uint8_t>> scripts);
    // Filter types of the getcfmempool requests, and mempool requests, seen.
    std::vector<uint8_t> cfMempoolRequests() const;
    int mempoolRequests() const;
    // When it read each inv that announced the transaction with this hash.
    std::vector<std::chrono::steady_clock::time_point> announcedAt(const bch::Hash256& txHash) const;
    // Requests received, counted by kind.
    int getDataRequests() const;
    int getCFiltersRequests() const;
    std::vector<bch::MsgGetCFilters> receivedGetCFilters() const;
    // To every open connection.
    void sendPing(uint64_t nonce);
    // Messages of this command it has read and answered (answers sent).
    int handled(const std::string& command) const;
    // Pings and waits (bounded) until the pong is back: everything sent to
    // the client before has been read by then. False on time-out.
    bool roundTrip();
    void sendMessage(const bch::Message& m);
    void sendFrame(const std::string& command, std::span<const uint8_t> payload);
    void sendRaw(std::span<const uint8_t> bytes);
    // Requests that held matches are answered only after release (or stop).
    void hold(std::function<bool(const bch::Message&)> held);
    void release();
    // Requests that delayed matches are answered as they would be when they
    // come, but those answers are sent only by sendDelayed(), which also
    // ends the delay; the connection serves other requests meanwhile.
    void delay(std::function<bool(const bch::Message&)> delayed);
    void sendDelayed();
    int delayedCount() const;
    // A peer behind the chain: it announces height (in its version) and
    // serves nothing above it, as a node that has not seen those blocks
    // (requests that end above it go unanswered, blocks above it are not
    // found). catchUp() ends that and announces the chain's tip by inv.
    void knowUpTo(int32_t height);
    void catchUp();

private:
    void acceptLoop();
    void serve(std::shared_ptr<WireConn> conn);
    void answer(WireConn& conn, const bch::Message& m);
    // What it answers to m (takes mu_).
    std::vector<bch::Message> answersTo(const bch::Message& m);
    // The highest block it serves (mu_ held).
    int32_t knownTip() const;
    // The filter and filter header this peer claims for height (mu_ held).
    bch::GcsFilter servedFilter(int32_t h) const;
    bch::BlockHash servedFilterHeader(int32_t h) const;
    // One header that follows no block of the chain (mu_ held).
    bch::MsgHeaders orphanHeaders() const;
    // A node's answer to a received transaction (mu_ held): a reject, or
    // none once it is held and announced to every connection.
    std::optional<bch::MsgReject> checkTransaction(const bch::Transaction& tx);

    std::shared_ptr<RegtestChain> chain_;
    uint64_t services_;
    std::shared_ptr<const Clock> clock_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread acceptThread_;
    // The chain's peers' lock: chain, misbehaviour, answers, received txs,
    // connection list.
    std::mutex& mu_;
    RegtestMisbehaviour misbehaviour_;
    std::optional<bch::RejectCode> txReject_;
    std::map<bch::Hash256, std::pair<bch::RejectCode, std::string>> txRejectFor_;
    std::string txRejectReason_ = "rejected by regtest peer";
    bool askForAnnouncedTxs_ = false;
    std::optional<std::pair<bch::RejectCode, std::string>> rejectUnasked_;
    std::vector<std::pair<bch::RejectCode, std::string>> extraRejects_;
    uint64_t roundTrips_ = 0;
    std::map<std::string, int> handled_;
    std::vector<bch::Transaction> received_;
    std::vector<bch::Transaction> relayed_;
    std::optional<RegtestMempool> mempool_;
    std::optional<bch::MsgVersion> receivedVersion_;
    std::vector<uint64_t> pongs_;
    std::vector<std::vector<uint8_t>> mempoolScripts_;
    std::vector<uint8_t> cfMempoolRequests_;
    int mempoolRequests_ = 0;
    int getDataRequests_ = 0;
    std::map<bch::Hash256, std::vector<std::chrono::steady_clock::time_point>> announced_;
    std::vector<bch::MsgGetCFilters> getCFilters_;
    int filterWithheld_ = 0;  // requests that left out the withheld filter
    std::function<bool(const bch::Message&)> held_;
    std::optional<int32_t> knownUpTo_;
    std::function<bool(const bch::Message&)> delayed_;
    std::vector<std::pair<std::shared_ptr<WireConn>, std::vector<bch::Message>>> delayedAnswers_;
    std::condition_variable heldCv_;
    std::vector<std::shared_ptr<WireConn>> conns_;
    std::vector<std::thread> threads_;
};

}  // namespace tlk::test
