// Sending a transaction by announce-and-serve: the hub announces the
// transaction's hash to every peer with an inv, sends the tx to each peer
// that asks for it with a getdata, and counts the rejects; afterwards it can
// ask every peer whether the transaction is now in its memory pool.
#include <algorithm>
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

// What one announcement learned: how often peers asked for the transaction,
// and each distinct rejection with how often it came.
struct Announcement {
    int32_t replied = 0;
    std::vector<std::pair<pushtx::BroadcastError, int>> rejections;
    // By peer: those it went to, those that asked, those that rejected it as
    // one they hold, and those that rejected it otherwise.
    std::size_t peers = 0;
    std::set<int32_t> askers, holders, refusers;

    bool allRejected() const { return replied == static_cast<int32_t>(rejections.size()); }
    pushtx::KeptAnswer answer() const {
        if (!holders.empty()) return pushtx::KeptAnswer::Held;
        // A peer that asked and did not reject it took it.
        for (int32_t id : askers)
            if (!refusers.contains(id)) return pushtx::KeptAnswer::Held;
        if (peers > 0 && refusers.size() == peers) return pushtx::KeptAnswer::Refused;
        return pushtx::KeptAnswer::Unheard;
    }
};

Announcement announce(ChainHub& hub, const bch::Transaction& tx, const std::vector<QueryOption>& options) {
    const bch::Hash256 hash = tx.hash();
    const bch::MsgTx msgTx{tx.serialize()};
    Announcement a;
    // Each peer is served once, however often it asks: repeated requests
    // must not make us send the whole transaction again and again.
    std::set<int32_t> served;
    const auto peers = hub.Peers();
    a.peers = peers.size();
    queryPeerSet(
        hub, peers, bch::MsgInv{{{bch::InvType::Tx, hash}}},
        [&](const std::shared_ptr<ServerPeer>& sp, const bch::Message& m, std::stop_source&, std::stop_source&) {
            if (const auto* gd = std::get_if<bch::MsgGetData>(&m)) {
                for (const auto& iv : gd->items) {
                    if (iv.hash != hash) continue;
                    if (served.insert(sp->id()).second) sp->queueMessage(msgTx);
                    a.askers.insert(sp->id());
                    ++a.replied;
                }
            } else if (const auto* rej = std::get_if<bch::MsgReject>(&m)) {
                if (!rej->hash || *rej->hash != hash) return;
                auto be = pushtx::ParseBroadcastError(*rej, sp->addr());
                (be.alreadyKnown() ? a.holders : a.refusers).insert(sp->id());
                auto it = std::find_if(a.rejections.begin(), a.rejections.end(),
                                       [&](const auto& r) { return r.first == be; });
                if (it == a.rejections.end())
                    a.rejections.emplace_back(std::move(be), 1);
                else
                    ++it->second;
            }
        },
        sendOptions(options));
    return a;
}

void logAllRejected(const bch::Hash256& hash) {
    log::at(LogLevel::Warning,
            [&] { return cat("All peers rejected transaction ", bch::hashToDisplayHex(hash), " checking errors"); });
}

}  // namespace

SendResult ChainHub::SendTransactionInSynch(const bch::Transaction& tx, const std::vector<QueryOption>& options) {
    const Announcement a = announce(*this, tx, options);
    SendResult r;
    r.PeersAsked = a.replied;
    for (const auto& [be, n] : a.rejections) r.Rejections.push_back(be);
    if (a.replied == 0) {
        r.Errors.emplace_back(kErrNoPeersReplied + bch::hashToDisplayHex(tx.hash()));
    } else if (a.allRejected()) {
        logAllRejected(tx.hash());
        for (const auto& be : r.Rejections) r.Errors.emplace_back(be.Reason);
    }
    return r;
}

pushtx::BroadcastStatus ChainHub::sendTransaction(const bch::Transaction& tx, const std::vector<QueryOption>& options) {
    const Announcement a = announce(*this, tx, options);
    if (a.replied == 0) {
        log::at(LogLevel::Debug, [&] {
            return cat("No peers replied to inv message for transaction ", bch::hashToDisplayHex(tx.hash()));
        });
        return {};
    }
    if (!a.allRejected()) return {};
    logAllRejected(tx.hash());
    auto most = std::max_element(a.rejections.begin(), a.rejections.end(),
                                 [](const auto& x, const auto& y) { return x.second < y.second; });
    return std::unexpected(most->first);
}

pushtx::Announced ChainHub::announceKept(const bch::Transaction& tx) {
    const Announcement a = announce(*this, tx, {});
    pushtx::Announced out{{}, a.answer()};
    if (a.replied == 0 || !a.allRejected()) return out;
    auto most = std::max_element(a.rejections.begin(), a.rejections.end(),
                                 [](const auto& x, const auto& y) { return x.second < y.second; });
    out.Status = std::unexpected(most->first);
    return out;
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
    int32_t count = 0;
    std::set<int32_t> answered;
    queryAllPeers(
        bch::MsgGetData{{{bch::InvType::Tx, hash}}},
        [&](const std::shared_ptr<ServerPeer>& sp, const bch::Message& m, std::stop_source&, std::stop_source&) {
            if (const auto* nf = std::get_if<bch::MsgNotFound>(&m)) {
                const bool ours = std::any_of(nf->items.begin(), nf->items.end(),
                                              [&](const bch::InvVect& iv) { return iv.hash == hash; });
                if (ours && answered.insert(sp->id()).second) --count;
            } else if (const auto* t = std::get_if<bch::MsgTx>(&m)) {
                if (crypto::sha256d(t->raw) == hash && answered.insert(sp->id()).second) ++count;
            }
        },
        opts);
    if (count > 0) return {count, std::nullopt};
    return {count, Error(kErrTxNotConfirmed)};
}

}  // namespace tlk::chainmote::neutrino
