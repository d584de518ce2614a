// Sending a transaction by announce-and-serve: the hub announces the
// transaction's hash to every peer with an inv, sends the tx to each peer
// that asks for it with a getdata, and judges it by what those peers
// answered; afterwards it can ask every peer whether the transaction is now
// in its memory pool.
#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "chainmote/neutrino/block_manager.h"
#include "chainmote/neutrino/chain_hub.h"
#include "chainmote/neutrino/log.h"
#include "chainmote/neutrino/query_peer_set.h"
#include "platform/bch/text_util.h"
#include "platform/crypto/hash.h"

namespace tlk::chainmote::neutrino {

using bch::cat;
using namespace std::chrono_literals;

namespace {

constexpr std::chrono::microseconds kSendTimeout = 1500ms;
// How long after the memory-pool question's window its transaction stays
// requested: a tx read at the window's end is still on its way to the block
// handler when the question returns.
constexpr std::chrono::microseconds kMempoolAnswerGrace = 5s;

// The send's time-out first, so the caller's setters win.
std::vector<QueryOption> sendOptions(const std::vector<QueryOption>& callers) {
    std::vector<QueryOption> o{Timeout(kSendTimeout)};
    o.insert(o.end(), callers.begin(), callers.end());
    return o;
}

// What one announcement learned, by peer: those it went to, those that
// asked for the transaction, and the rejections each peer sent.
struct Announcement {
    std::size_t peers = 0;
    std::set<int32_t> askers;
    // Each peer's distinct rejections, with how often it sent each.
    std::map<int32_t, std::vector<std::pair<pushtx::BroadcastError, int>>> rejected;

    // An asker holds it unless every reject it sent is for another cause
    // than already having it.
    bool holds(int32_t id) const {
        auto it = rejected.find(id);
        return it == rejected.end() ||
               std::any_of(it->second.begin(), it->second.end(), [](const auto& r) { return r.first.alreadyKnown(); });
    }
    SendVerdict verdict() const {
        if (askers.empty()) return SendVerdict::NoneAsked;
        for (int32_t id : askers)
            if (holds(id)) return SendVerdict::Held;
        return SendVerdict::Refused;
    }
    // The askers' distinct rejections, each with how often it came.
    std::vector<std::pair<pushtx::BroadcastError, int>> rejections() const {
        std::vector<std::pair<pushtx::BroadcastError, int>> out;
        for (int32_t id : askers) {
            auto it = rejected.find(id);
            if (it == rejected.end()) continue;
            for (const auto& [be, n] : it->second) {
                auto seen = std::find_if(out.begin(), out.end(), [&](const auto& r) { return r.first == be; });
                if (seen == out.end())
                    out.emplace_back(be, n);
                else
                    seen->second += n;
            }
        }
        return out;
    }
    // For a kept transaction: refused only when every peer it went to asked
    // and refused it.
    pushtx::KeptAnswer answer() const {
        const SendVerdict v = verdict();
        if (v == SendVerdict::Held) return pushtx::KeptAnswer::Held;
        if (v == SendVerdict::Refused && askers.size() == peers) return pushtx::KeptAnswer::Refused;
        return pushtx::KeptAnswer::Unheard;
    }
};

Announcement announce(ChainHub& hub, const bch::Transaction& tx, const std::vector<QueryOption>& options) {
    const bch::Hash256 hash = tx.hash();
    const bch::MsgTx msgTx{tx.serialize()};
    Announcement a;
    const auto peers = hub.Peers();
    a.peers = peers.size();
    queryPeerSet(
        hub, peers, bch::MsgInv{{{bch::InvType::Tx, hash}}},
        [&](const std::shared_ptr<ServerPeer>& sp, const bch::Message& m, std::stop_source&, std::stop_source&) {
            if (const auto* gd = std::get_if<bch::MsgGetData>(&m)) {
                // Each peer is served once, however often it asks: repeated
                // requests must not make us send the whole transaction again.
                for (const auto& iv : gd->items)
                    if (iv.hash == hash && a.askers.insert(sp->id()).second) sp->queueMessage(msgTx);
            } else if (const auto* rej = std::get_if<bch::MsgReject>(&m)) {
                if (!rej->hash || *rej->hash != hash) return;
                auto be = pushtx::ParseBroadcastError(*rej, sp->addr());
                auto& mine = a.rejected[sp->id()];
                auto seen = std::find_if(mine.begin(), mine.end(), [&](const auto& r) { return r.first == be; });
                if (seen == mine.end())
                    mine.emplace_back(std::move(be), 1);
                else
                    ++seen->second;
            }
        },
        sendOptions(options));
    return a;
}

void logAllRejected(const bch::Hash256& hash) {
    log::at(LogLevel::Warning,
            [&] { return cat("All peers rejected transaction ", bch::hashToDisplayHex(hash), " checking errors"); });
}

// What a resend reports: when the askers refused it, their rejection met
// most often; when every asker rejected it and one of them as one it
// already has, that peer's word (in its pool, or in a block), which the
// broadcaster acts on; otherwise no error.
pushtx::BroadcastStatus resendStatus(const Announcement& a, const bch::Hash256& hash) {
    const SendVerdict v = a.verdict();
    if (v == SendVerdict::NoneAsked) return {};
    const bool allRejected =
        std::all_of(a.askers.begin(), a.askers.end(), [&](int32_t id) { return a.rejected.contains(id); });
    if (!allRejected) return {};
    auto rs = a.rejections();
    if (v == SendVerdict::Held)
        std::erase_if(rs, [](const auto& r) { return !r.first.alreadyKnown(); });
    else
        logAllRejected(hash);
    auto most = std::max_element(rs.begin(), rs.end(), [](const auto& x, const auto& y) { return x.second < y.second; });
    return std::unexpected(most->first);
}

}  // namespace

SendResult ChainHub::SendTransactionInSynch(const bch::Transaction& tx, const std::vector<QueryOption>& options) {
    const Announcement a = announce(*this, tx, options);
    SendResult r;
    r.Verdict = a.verdict();
    r.PeersAsked = static_cast<int32_t>(a.askers.size());
    r.PeersAnnounced = static_cast<int32_t>(a.peers);
    for (const auto& [be, n] : a.rejections()) r.Rejections.push_back(be);
    if (r.Verdict == SendVerdict::NoneAsked) {
        r.Errors.emplace_back(kErrNoPeersReplied + bch::hashToDisplayHex(tx.hash()));
    } else if (r.Verdict == SendVerdict::Refused) {
        logAllRejected(tx.hash());
        for (const auto& be : r.Rejections) r.Errors.emplace_back(be.Reason);
    }
    return r;
}

pushtx::BroadcastStatus ChainHub::sendTransaction(const bch::Transaction& tx, const std::vector<QueryOption>& options) {
    const Announcement a = announce(*this, tx, options);
    if (a.askers.empty())
        log::at(LogLevel::Debug, [&] {
            return cat("No peers replied to inv message for transaction ", bch::hashToDisplayHex(tx.hash()));
        });
    return resendStatus(a, tx.hash());
}

pushtx::Announced ChainHub::announceKept(const bch::Transaction& tx) {
    const Announcement a = announce(*this, tx, {});
    return {resendStatus(a, tx.hash()), a.answer()};
}

MempoolResult ChainHub::WaitForTxMempoolConfirmation(const bch::Transaction& tx,
                                                     const std::vector<QueryOption>& options) {
    const bch::Hash256 hash = tx.hash();
    const auto opts = sendOptions(options);
    queryOptions qo = defaultQueryOptions();
    qo.numRetries = 1;
    applyQueryOptions(qo, opts);
    // The peers' tx answers are ones we asked for: they reach the memory
    // pool and the wallet, which books its transaction from there.
    blockManager_->expectTransaction(hash, qo.timeout * qo.numRetries + kMempoolAnswerGrace);

    // Peers holding it minus peers lacking it: each peer counts once, by
    // its first answer, and only answers about this transaction count.
    int32_t count = 0, holders = 0;
    std::set<int32_t> answered;
    queryAllPeers(
        bch::MsgGetData{{{bch::InvType::Tx, hash}}},
        [&](const std::shared_ptr<ServerPeer>& sp, const bch::Message& m, std::stop_source&, std::stop_source&) {
            if (const auto* nf = std::get_if<bch::MsgNotFound>(&m)) {
                const bool ours = std::any_of(nf->items.begin(), nf->items.end(),
                                              [&](const bch::InvVect& iv) { return iv.hash == hash; });
                if (ours && answered.insert(sp->id()).second) --count;
            } else if (const auto* t = std::get_if<bch::MsgTx>(&m)) {
                if (crypto::sha256d(t->raw) == hash && answered.insert(sp->id()).second) {
                    ++count;
                    ++holders;
                }
            }
        },
        opts);
    if (count > 0) return {count, holders, std::nullopt};
    return {count, holders, Error(kErrTxNotConfirmed)};
}

}  // namespace tlk::chainmote::neutrino
