#include "chainmote/own_transactions.h"

#include "base/clock.h"
#include "chainmote/held_coins.h"
#include "chainmote/player_wallet.h"
#include "chainmote/script_address.h"
#include "chainmote/transaction_builder.h"
#include "inv/inventory_service.h"
#include "log/log.h"
#include "platform/crypto/hash.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/store.h"
#include "utils/utils.h"

#include <algorithm>
#include <functional>
#include <mutex>

namespace tlk::chainmote {

using tdb::models::DbTx;
using tdb::models::DbTxOut;
using tdb::models::DbUxto;

namespace {

// Settings of the player's own transactions, by id: the raw transaction,
// written with its rows and kept until its block is about 6 deep or it is
// undone; the mark, "1" once it may be out, then "mined <height>"; and the
// record of one given up, whose coins stay watched: "<height> <id> <raw>",
// the block and transaction that decided it (height -1 while that block is
// out of the chain). Earlier records hold only the raw transaction.
constexpr std::string_view kOwnRawPrefix = "wallet-own-tx_";
constexpr std::string_view kOwnMarkPrefix = "wallet-own-out_";
constexpr std::string_view kGivenUpPrefix = "wallet-own-given-up_";
// Of a kept one that every peer refuses: "<first> <last>", the first and
// the last block a run found it refused at, so a stop keeps the count; and
// the id of the replacement made for it, written with the replacement's rows.
constexpr std::string_view kRefusedPrefix = "wallet-own-refused_";
constexpr std::string_view kReplacedByPrefix = "wallet-own-replaced-by_";
// What earlier runs wrote for a stored transaction not sent yet.
constexpr std::string_view kLegacyUnsentPrefix = "wallet-unsent-tx_";
constexpr std::string_view kMayBeOut = "1";
constexpr std::string_view kMinedAt = "mined ";
// Blocks on top of its own after which a mined transaction's raw bytes go.
constexpr int32_t kKeptDepth = 5;

std::string rawName(const std::string& txHash) { return std::string(kOwnRawPrefix) + txHash; }
std::string markName(const std::string& txHash) { return std::string(kOwnMarkPrefix) + txHash; }
std::string givenUpName(const std::string& txHash) { return std::string(kGivenUpPrefix) + txHash; }
std::string refusedName(const std::string& txHash) { return std::string(kRefusedPrefix) + txHash; }
std::string replacedByName(const std::string& txHash) { return std::string(kReplacedByPrefix) + txHash; }

std::optional<bch::Transaction> parseRaw(const std::string& hex, const std::string& txHash) {
    bch::Bytes raw;
    if (hex.empty() || !crypto::fromHex(hex, raw)) return std::nullopt;
    auto tx = bch::Transaction::parse(raw);
    if (!tx || tx->txid() != txHash) return std::nullopt;
    return std::move(*tx);
}

std::optional<OwnTransactions::GivenUpTx> parseGivenUp(const std::string& value, const std::string& txHash) {
    OwnTransactions::GivenUpTx g;
    const auto first = value.find(' ');
    const auto second = first == std::string::npos ? first : value.find(' ', first + 1);
    if (second == std::string::npos) {
        auto tx = parseRaw(value, txHash);
        if (!tx) return std::nullopt;
        g.tx = std::move(*tx);
        return g;
    }
    auto tx = parseRaw(value.substr(second + 1), txHash);
    auto at = utils::ParseInt64(std::string_view(value).substr(0, first));
    if (!tx || !at) return std::nullopt;
    g.tx = std::move(*tx);
    g.decidedBy = value.substr(first + 1, second - first - 1);
    if (*at >= 0) g.decidedAt = static_cast<int32_t>(*at);
    return g;
}

std::mutex& undoSeamMu() {
    static std::mutex mu;
    return mu;
}
std::function<void(const std::vector<std::string>&)>& undoSeam() {
    static auto& seam = *new std::function<void(const std::vector<std::string>&)>();
    return seam;
}
std::function<void(const std::vector<std::string>&)> afterUndoCommitHook() {
    std::lock_guard lock(undoSeamMu());
    return undoSeam();
}

std::mutex& undoMu() {
    static std::mutex mu;
    return mu;
}
std::vector<std::pair<int, OwnTransactions::OwnTxUndo>>& undoHooks() {
    static auto& hooks = *new std::vector<std::pair<int, OwnTransactions::OwnTxUndo>>();
    return hooks;
}
std::vector<std::pair<int, OwnTransactions::OwnTxRedo>>& redoHooks() {
    static auto& hooks = *new std::vector<std::pair<int, OwnTransactions::OwnTxRedo>>();
    return hooks;
}
std::vector<std::pair<int, OwnTransactions::OwnTxLater>>& laterHooks() {
    static auto& hooks = *new std::vector<std::pair<int, OwnTransactions::OwnTxLater>>();
    return hooks;
}

// The record of an undone transaction, "<id>": JSON, written with the undo;
// the mark of an undo whose hooks are due, by the first id it undid: the
// ids whose hooks run, in order, blank-separated; and the mark of what its
// hooks left for later, by id: the JSON object of the packages' notes.
constexpr std::string_view kUndonePrefix = "wallet-own-undone_";
constexpr std::string_view kHooksDuePrefix = "wallet-own-hooks-due_";
constexpr std::string_view kLaterPrefix = "wallet-own-later_";
// The mark of a redo committed without what its moves and the packages' redo
// hooks take back, by id: the height it was redone at.
constexpr std::string_view kRedoDuePrefix = "wallet-own-redo-due_";
std::string undoneName(const std::string& txHash) { return std::string(kUndonePrefix) + txHash; }
std::string redoDueName(const std::string& txHash) { return std::string(kRedoDuePrefix) + txHash; }
std::string hooksDueName(const std::string& root) { return std::string(kHooksDuePrefix) + root; }
std::string laterName(const std::string& txHash) { return std::string(kLaterPrefix) + txHash; }

template <class R>
nlohmann::json rowsToJson(const std::vector<R>& rows) {
    nlohmann::json a = nlohmann::json::array();
    for (const auto& r : rows) a.push_back(nlohmann::json(tdb::models::toJson(r)));
    return a;
}

template <class R>
bool rowsFromJson(const nlohmann::json& j, const char* key, std::vector<R>& out) {
    if (!j.contains(key) || !j[key].is_array()) return false;
    for (const auto& e : j[key]) {
        auto r = tdb::models::fromJson<R>(e);
        if (!r) return false;
        out.push_back(std::move(*r));
    }
    return true;
}

std::string undoneToText(const OwnTransactions::UndoneTx& u) {
    nlohmann::json j;
    j["raw"] = u.raw;
    j["tx"] = nlohmann::json(tdb::models::toJson(u.tx));
    j["ins"] = rowsToJson(u.ins);
    j["outs"] = rowsToJson(u.outs);
    j["change"] = rowsToJson(u.change);
    j["spent"] = u.spent;
    const auto moves = [](const std::vector<OwnTransactions::UndoneTx::Moved>& ms) {
        nlohmann::json a = nlohmann::json::array();
        for (const auto& m : ms) a.push_back({{"code", m.code}, {"location", m.location}, {"quantity", m.quantity}});
        return a;
    };
    j["moved"] = moves(u.moved);
    if (!u.redoMoved.empty()) j["redoMoved"] = moves(u.redoMoved);
    j["kept"] = u.kept;
    j["atCallersSend"] = u.atCallersSend;
    return j.dump();
}

std::optional<OwnTransactions::UndoneTx> undoneFromText(const std::string& text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object() || !j.contains("tx") || !j["raw"].is_string()) return std::nullopt;
    OwnTransactions::UndoneTx u;
    u.raw = j["raw"].get<std::string>();
    auto tx = tdb::models::fromJson<DbTx>(j["tx"]);
    if (!tx) return std::nullopt;
    u.tx = std::move(*tx);
    if (!rowsFromJson(j, "ins", u.ins) || !rowsFromJson(j, "outs", u.outs) || !rowsFromJson(j, "change", u.change))
        return std::nullopt;
    if (!j["spent"].is_array() || !j["moved"].is_array()) return std::nullopt;
    for (const auto& s : j["spent"])
        if (s.is_number_integer()) u.spent.push_back(s.get<int32_t>());
    const auto moves = [](const nlohmann::json& a, std::vector<OwnTransactions::UndoneTx::Moved>& out) {
        for (const auto& m : a) {
            if (!m.is_object() || !m["code"].is_string() || !m["location"].is_string() ||
                !m["quantity"].is_number_integer())
                return false;
            out.push_back({m["code"].get<std::string>(), m["location"].get<std::string>(), m["quantity"].get<int64_t>()});
        }
        return true;
    };
    if (!moves(j["moved"], u.moved)) return std::nullopt;
    if (j.contains("redoMoved") && (!j["redoMoved"].is_array() || !moves(j["redoMoved"], u.redoMoved)))
        return std::nullopt;
    if (j.contains("kept") && j["kept"].is_object()) u.kept = j["kept"];
    if (j.contains("atCallersSend") && j["atCallersSend"].is_boolean()) u.atCallersSend = j["atCallersSend"].get<bool>();
    return u;
}

std::string givenUpText(const OwnTransactions::GivenUpTx& g) {
    return std::to_string(g.decidedAt.value_or(-1)) + " " + g.decidedBy + " " + crypto::toHex(g.tx.serialize());
}

std::vector<std::string> splitIds(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}


// Rolls the unit's transaction back unless it was committed.
Status rollbackOn(tdb::AppDatabase& db, const Error& cause) {
    if (auto r = db.RollbackTran(); !r) log::Error("Failed to roll back", r.error());
    return fail(cause);
}



// No peer can hold the transaction: the peers that asked refused it (the
// light client's verdict); or none asked for one that was never marked as
// possibly out.
bool isDefiniteReject(const neutrino::SendResult& sent, bool marked) {
    switch (sent.Verdict) {
        case neutrino::SendVerdict::Refused:
            return true;
        case neutrino::SendVerdict::NoneAsked:
            return !marked;
        case neutrino::SendVerdict::Held:
            return false;
    }
    return false;
}

bool sharesCoin(const bch::Transaction& a, const bch::Transaction& b) {
    return std::any_of(a.inputs.begin(), a.inputs.end(), [&](const bch::TxIn& in) {
        return std::any_of(b.inputs.begin(), b.inputs.end(), [&](const bch::TxIn& o) { return o.prevout == in.prevout; });
    });
}

// Parents before their children, within the set.
std::vector<std::string> parentsFirst(const std::map<std::string, bch::Transaction>& txs) {
    std::vector<std::string> out;
    std::set<std::string> done;
    std::function<void(const std::string&, int)> visit = [&](const std::string& id, int depth) {
        if (done.contains(id) || depth > static_cast<int>(txs.size())) return;
        for (const auto& in : txs.at(id).inputs) {
            const std::string parent = bch::hashToHex(in.prevout.hash);
            if (parent != id && txs.contains(parent)) visit(parent, depth + 1);
        }
        if (done.insert(id).second) out.push_back(id);
    };
    for (const auto& [id, tx] : txs) visit(id, 0);
    return out;
}

}  // namespace

void setAfterUndoCommitForTesting(std::function<void(const std::vector<std::string>&)> hook) {
    std::lock_guard lock(undoSeamMu());
    undoSeam() = std::move(hook);
}

std::shared_ptr<neutrino::ChainService> OwnTransactions::chainService() const { return w_.chainService(); }

// --- sending ------------------------------------------------------------------

BroadcastResult OwnTransactions::internalBroadcastTransaction(const bch::Transaction& tx, bool skipWalletCheck) {
    auto chain = chainService();
    if (!chain || (!skipWalletCheck && !chain->IsFullySynced()))
        return {BroadcastOutcome::NotSent, tdb::maps::AsError("BroadcastTransaction_2"), {}};
    const std::string id = tx.txid();
    log::Debug("Broadcasting tx:" + id + " to the network");

    // A stored own transaction is marked before it can reach a peer: from
    // then on it is kept whatever the peers say, also after a stop.
    const bool stored = !tdb::maps::PlayerConfigurationMap().GetConfiguration(rawName(id)).empty();
    bool sentBefore = false;
    {
        // Only the first send decides; a later one may not undo it.
        std::lock_guard lock(ownMu_);
        auto it = own_.find(id);
        sentBefore = it != own_.end() && it->second.marked;
    }
    if (stored) {
        if (auto s = markMayBeOut(id, tx); !s) {
            log::Error("Not sending transaction", id, "whose mark could not be stored:", s.error());
            return {BroadcastOutcome::NotSent, s.error(), {}};
        }
    }

    std::lock_guard lock(sendLock_);
    auto sent = chain->SendTransactionInSynch(tx);
    // The peers that asked refused it, but one that did not ask may hold it
    // already: a refuser can relay what it refuses, and a node that got it
    // so never asks for it. The memory pools decide before anything is undone.
    std::optional<Error> refusedByAskers;
    if (!sent.Errors.empty()) {
        auto err = tdb::maps::AsError("BroadcastTransaction_1", id, sent.Errors.front().message());
        if (!sentBefore && isDefiniteReject(sent, stored)) {
            if (sent.Verdict != neutrino::SendVerdict::Refused || sent.PeersAsked >= sent.PeersAnnounced)
                return {BroadcastOutcome::Rejected, std::move(err), std::move(sent.Rejections)};
            refusedByAskers = std::move(err);
        } else {
            log::Warn("Peers did not take transaction", id, "but it may be out:", err.message());
        }
    }
    auto pool = chain->WaitForTxMempoolConfirmation(tx);
    if (refusedByAskers) {
        // Any peer that holds it can get it mined, however many lack it.
        if (pool.Holders <= 0)
            return {BroadcastOutcome::Rejected, std::move(*refusedByAskers), std::move(sent.Rejections)};
        log::Warn("Every peer that asked refused transaction", id, "but", pool.Holders,
                  "peer(s) hold it in their mem-pool: it is kept");
    }
    if (stored) keepAnnouncing(tx, *chain);
    if (pool.Count > 0) {
        log::Fine("The mem-pool reported transaction", id, "total reports", pool.Count);
        log::Debug("Broadcast done with no error,tx:" + id);
        return {BroadcastOutcome::Confirmed, std::nullopt, std::move(sent.Rejections)};
    }
    Error err = pool.Err.value_or(Error(neutrino::kErrTxNotConfirmed));
    if (pool.Holders > 0)
        log::Warn("Transaction", id, "is in the mem-pool of", pool.Holders, "peer(s) and missing from",
                  pool.Holders - pool.Count, "more: it is kept and announced again");
    else
        log::Warn("No peer reported tx", id, "in mem-pool, it is kept and announced again, total mem-pool counter",
                  pool.Holders);
    return {BroadcastOutcome::Unconfirmed, std::move(err), std::move(sent.Rejections)};
}

void OwnTransactions::keepAnnouncing(const bch::Transaction& tx, neutrino::ChainService& chain) {
    // Under ownMu_: a block report marks it mined there before it stops the
    // announcing, so either this sees the mark or the stop follows it.
    std::lock_guard lock(ownMu_);
    auto it = own_.find(tx.txid());
    if (it == own_.end() || it->second.minedAt) return;
    chain.KeepAnnouncing(tx);
}

Status OwnTransactions::StoreTransaction(const BaseTransaction& tx) {
    if (!tx.TxBuilder) return fail("the transaction has no builder");
    auto chain = chainService();
    if (!chain || !chain->IsFullySynced()) return fail(tdb::maps::AsError("BroadcastTransaction_2"));
    auto opened = tdb::Open();
    if (!opened) return fail(opened.error());
    auto& db = **opened;
    db.BeginTran();
    auto stored = persistWalletTransaction(db, tx, true);
    if (!stored) return rollbackOn(db, stored.error());
    return db.CommitTran();
}

Status OwnTransactions::SendStoredTransaction(const BaseTransaction& tx) {
    if (!tx.TxBuilder) return fail("the transaction has no builder");
    const std::string txHash = tx.TxBuilder->RawTx.txid();
    // Sent with no database transaction open: other writers go on while the
    // peers answer, and the pending rows are visible to every reader.
    auto sent = w_.BroadcastTransactionNoWalletCheck(tx.TxBuilder->RawTx);
    if (sent.reachedNoPeer()) {
        if (auto s = undoOwn(txHash, true); !s) log::Error("Failed to undo refused transaction", txHash, s.error());
        return fail(*sent.Err);
    }
    // Kept: pending until its block, whatever the pools said.
    return {};
}

bool OwnTransactions::IsStoredTransaction(const std::string& txHash) {
    auto row = tdb::WithUnit([&](tdb::AppDatabase& db) { return db.Tx.Where("TxHash", "=", txHash).Limit(1).FirstOrDefault(); });
    // Unreadable counts as held: nothing is paid twice on a failed read.
    if (!row) return true;
    return *row && (*row)->BatchID == (*row)->ID;
}

// --- dropping a pending transaction -------------------------------------------

Status OwnTransactions::DropPendingTransaction(tdb::AppDatabase& db, const std::string& txHash) {
    if (!db.InTransaction()) {
        db.BeginTran();
        if (auto s = DropPendingTransaction(db, txHash); !s) return rollbackOn(db, s.error());
        return db.CommitTran();
    }
    std::vector<std::string> dropped;
    if (auto s = dropPendingRows(db, txHash, dropped); !s) return s;
    // Never announced again once the caller's transaction holds; a rollback
    // leaves it kept and announced.
    db.AfterCommit([this, dropped = std::move(dropped)] {
        for (const auto& id : dropped) forgetOwn(id);
    });
    return {};
}

Status OwnTransactions::dropPendingRows(tdb::AppDatabase& db, const std::string& txHash,
                                        std::vector<std::string>& dropped) {
    auto found = db.Tx.Where("TxHash", "=", txHash).Limit(1).FirstOrDefault();
    if (!found) return fail(found.error());
    if (!*found) return {};
    std::unordered_set<int32_t> visiting;
    return dropPending(db, **found, visiting, dropped);
}

Status OwnTransactions::dropPending(tdb::AppDatabase& db, const DbTx& tx, std::unordered_set<int32_t>& visiting,
                                    std::vector<std::string>& dropped) {
    // Rows the chain-record extractor stored, or a transaction already seen,
    // are not ours to undo.
    if (tx.Status != 0 || tx.BatchID != tx.ID) return {};
    if (!visiting.insert(tx.ID).second) return fail("own pending transactions spend each other: " + tx.TxHash);

    auto change = db.Uxto.Where("TxInID", "=", tx.ID).ToList();
    if (!change) return fail(change.error());
    for (const auto& out : *change) {
        if (out.TxOutID == 0) continue;
        auto spender = db.Tx.Where("ID", "=", out.TxOutID).Limit(1).FirstOrDefault();
        if (!spender) return fail(spender.error());
        if (!*spender) continue;
        const DbTx& next = **spender;
        // Only an own pending transaction can be undone with this one; any
        // other spender means the change is out there, so nothing is dropped.
        if (next.Status != 0 || next.BatchID != next.ID)
            return fail("the change of " + tx.TxHash + " is spent by " + next.TxHash);
        if (auto s = dropPending(db, next, visiting, dropped); !s) return s;
    }

    if (auto r = db.TxOut.Where("TxID", "=", tx.ID).Delete(); !r) return fail(r.error());
    if (auto r = db.TxIn.Where("TxID", "=", tx.ID).Delete(); !r) return fail(r.error());
    if (auto r = db.Uxto.Where("TxInID", "=", tx.ID).Delete(); !r) return fail(r.error());
    // A coin that another own kept transaction spends too (a replaced one
    // and its replacement) stays closed, now on that one: it may still be
    // mined.
    auto closed = db.Uxto.Where("TxOutID", "=", tx.ID).ToList();
    if (!closed) return fail(closed.error());
    for (const auto& coin : *closed) {
        auto other = otherOwnSpender(coin.TxHash, coin.Idx, tx.TxHash);
        if (!other) continue;
        auto row = db.Tx.Where("TxHash", "=", *other).Limit(1).FirstOrDefault();
        if (!row) return fail(row.error());
        if (!*row) continue;
        if (auto r = db.Uxto.Where("ID", "=", coin.ID).Set("Status", 1).Set("TxOutID", (*row)->ID).Update(); !r)
            return fail(r.error());
    }
    if (auto r = db.Uxto.Where("TxOutID", "=", tx.ID).Set("Status", 0).Set("TxOutID", tdb::Nothing).Update(); !r)
        return fail(r.error());
    if (auto r = db.Tx.Where("ID", "=", tx.ID).Delete(); !r) return fail(r.error());
    auto& settings = tdb::maps::PlayerConfigurationMap();
    for (const auto& name : {rawName(tx.TxHash), markName(tx.TxHash), std::string(kLegacyUnsentPrefix) + tx.TxHash,
                             refusedName(tx.TxHash), replacedByName(tx.TxHash)})
        if (auto s = settings.RemoveConfigurationWithDbConnection(name, db); !s) return s;
    // Kept in memory until the caller's transaction commits: the caller
    // forgets it then.
    dropped.push_back(tx.TxHash);
    log::Info("Dropped own transaction", tx.TxHash);
    return {};
}

void OwnTransactions::forgetOwn(const std::string& txHash) {
    {
        std::lock_guard lock(ownMu_);
        own_.erase(txHash);
        firstSendDue_.erase(txHash);
    }
    if (auto chain = chainService())
        if (auto hash = bch::hashFromHex(txHash)) chain->StopAnnouncing(*hash);
}

namespace {

using HookList = std::vector<std::pair<int, OwnTransactions::OwnTxUndo>>;

int addHook(HookList& hooks, OwnTransactions::OwnTxUndo hook) {
    static int next = 0;  // one count for both lists, under undoMu
    std::lock_guard lock(undoMu());
    hooks.emplace_back(++next, std::move(hook));
    return next;
}

void removeHook(HookList& hooks, int id) {
    std::lock_guard lock(undoMu());
    std::erase_if(hooks, [id](const auto& h) { return h.first == id; });
}

}  // namespace

int OwnTransactions::AddOwnTxUndo(OwnTxUndo undo) { return addHook(undoHooks(), std::move(undo)); }
void OwnTransactions::RemoveOwnTxUndo(int id) { removeHook(undoHooks(), id); }
int OwnTransactions::AddOwnTxRedo(OwnTxRedo redo) { return addHook(redoHooks(), std::move(redo)); }
void OwnTransactions::RemoveOwnTxRedo(int id) { removeHook(redoHooks(), id); }
int OwnTransactions::AddOwnTxLater(OwnTxLater later) { return addHook(laterHooks(), std::move(later)); }
void OwnTransactions::RemoveOwnTxLater(int id) { removeHook(laterHooks(), id); }

Status OwnTransactions::UndoOwnTransactions(const std::vector<std::string>& txHashes) {
    return undoOwn(txHashes, true);
}

Status OwnTransactions::undoOwn(const std::vector<std::string>& txHashes, bool atCallersSend,
                                const std::map<std::string, GivenUpTx>& givenUp) {
    auto& settings = tdb::maps::PlayerConfigurationMap();
    // The given-up records written with the undo, for the memory once it
    // has committed.
    std::map<std::string, GivenUpTx> decided = givenUp;
    std::string root;
    std::vector<std::string> dropped;  // forgotten once the undo has committed
    // What blocks had marked mined when the undo began: a mark since then
    // is a block that took one while it was undone.
    std::map<std::string, int32_t> minedBefore;
    {
        std::lock_guard lock(ownMu_);
        for (const auto& [id, o] : own_)
            if (o.minedAt) minedBefore.emplace(id, *o.minedAt);
    }
    {
        std::lock_guard serialised(recordsMu_);
        auto opened = tdb::Open();
        if (!opened) return fail(opened.error());
        auto& db = **opened;
        db.BeginTran();
        std::vector<DbTx> undone;
        for (const auto& txHash : txHashes) {
            auto row = db.Tx.Where("TxHash", "=", txHash).Limit(1).FirstOrDefault();
            if (!row) return rollbackOn(db, row.error());
            const bool seen =
                *row && std::any_of(undone.begin(), undone.end(), [&](const DbTx& u) { return u.ID == (*row)->ID; });
            if (*row && (*row)->Status == 0 && (*row)->BatchID == (*row)->ID && !seen) undone.push_back(**row);
        }
        if (undone.empty() && givenUp.empty()) {
            (void)db.RollbackTran();
            for (const auto& txHash : txHashes) forgetOwn(txHash);
            return {};
        }
        const std::size_t roots = undone.size();
        // The children it takes with it are undone by the packages too: every
        // own pending transaction that spends one of its outputs, also one
        // whose spent output has no coin row (a market announcement spends its
        // order's change so).
        for (std::size_t i = 0; i < undone.size() && i < 1000; ++i) {
            auto spenders = db.TxIn.Where("PrevTxHash", "=", undone[i].TxHash).ToList();
            if (!spenders) return rollbackOn(db, spenders.error());
            for (const auto& in : *spenders) {
                auto next = db.Tx.Where("ID", "=", in.TxID).Limit(1).FirstOrDefault();
                if (!next) return rollbackOn(db, next.error());
                if (!*next || (*next)->Status != 0 || (*next)->BatchID != (*next)->ID) continue;
                const bool seen =
                    std::any_of(undone.begin(), undone.end(), [&](const DbTx& u) { return u.ID == (*next)->ID; });
                if (!seen) undone.push_back(**next);
            }
        }
        // What the undo deletes is recorded before it goes: the hooks read the
        // record, and a block that holds the transaction after all restores it.
        std::vector<UndoneTx> records;
        for (auto it = undone.rbegin(); it != undone.rend(); ++it) {
            UndoneTx u;
            u.atCallersSend = atCallersSend;
            u.raw = settings.GetConfiguration(rawName(it->TxHash));
            // Undone again after a redo: its hooks give back what the redo moved.
            auto before = settings.GetConfigurationWithDbConnection(undoneName(it->TxHash), db);
            if (!before) return rollbackOn(db, before.error());
            // Whether it was redone is the earlier record's word, also for a
            // redo that moved nothing.
            if (auto b = undoneFromText(*before); b && b->kept.contains("redoneAt")) {
                u.redoMoved = b->redoMoved;
                u.kept["redoneBefore"] = b->kept["redoneAt"];
            }
            u.tx = *it;
            auto ins = db.TxIn.Where("TxID", "=", it->ID).Sort("ID", "ASC").ToList();
            if (!ins) return rollbackOn(db, ins.error());
            auto outs = db.TxOut.Where("TxID", "=", it->ID).Sort("ID", "ASC").ToList();
            if (!outs) return rollbackOn(db, outs.error());
            auto change = db.Uxto.Where("TxInID", "=", it->ID).ToList();
            if (!change) return rollbackOn(db, change.error());
            auto spent = db.Uxto.Where("TxOutID", "=", it->ID).ToList();
            if (!spent) return rollbackOn(db, spent.error());
            u.ins = std::move(*ins);
            u.outs = std::move(*outs);
            u.change = std::move(*change);
            for (const auto& c : *spent) u.spent.push_back(c.ID);
            records.push_back(std::move(u));
        }
        std::vector<DbUxto> spent;
        for (std::size_t i = 0; i < roots; ++i) {
            auto coins = db.Uxto.Where("TxOutID", "=", undone[i].ID).ToList();
            if (!coins) return rollbackOn(db, coins.error());
            spent.insert(spent.end(), coins->begin(), coins->end());
        }
        for (auto it = undone.rbegin(); it != undone.rend(); ++it)
            if (auto s = dropPendingRows(db, it->TxHash, dropped); !s) return rollbackOn(db, s.error());
        // A coin another transaction spent in a block stays closed.
        for (const auto& in : spent) {
            if (!w_.isTxAlreadySpent(in.TxHash, static_cast<uint32_t>(in.Idx))) continue;
            if (auto r = db.Uxto.Where("ID", "=", in.ID).Set("Status", 1).Update(); !r)
                return rollbackOn(db, r.error());
        }
        std::string due;
        for (const auto& u : records) {
            if (auto s = settings.SetConfigurationWithDbConnection(undoneName(u.tx.TxHash), undoneToText(u), db); !s)
                return rollbackOn(db, s.error());
            // An earlier redo no longer stands: what it still owed goes with it.
            if (auto s = settings.RemoveConfigurationWithDbConnection(redoDueName(u.tx.TxHash), db); !s)
                return rollbackOn(db, s.error());
            due += (due.empty() ? "" : " ") + u.tx.TxHash;
        }
        // A refused one's coins stay watched like a given-up one's, until a
        // block holding a spend of one of them is deep: its record lives as
        // long. Written with the undo, so that a block holding it after all
        // finds the record that redoes it.
        for (const auto& u : records) {
            if (decided.contains(u.tx.TxHash)) continue;
            {
                std::lock_guard lock(ownMu_);
                if (givenUp_.contains(u.tx.TxHash)) continue;
            }
            if (auto tx = parseRaw(u.raw, u.tx.TxHash))
                decided.emplace(u.tx.TxHash, GivenUpTx{std::move(*tx), {}, std::nullopt});
        }
        for (const auto& [id, g] : decided)
            if (auto s = settings.SetConfigurationWithDbConnection(givenUpName(id), givenUpText(g), db); !s)
                return rollbackOn(db, s.error());
        if (!records.empty()) {
            root = undone.front().TxHash;
            if (auto s = settings.SetConfigurationWithDbConnection(hooksDueName(root), due, db); !s)
                return rollbackOn(db, s.error());
        }
        if (auto s = db.CommitTran(); !s) return s;
    }
    if (auto hook = afterUndoCommitHook()) hook(txHashes);
    const std::set<std::string> recorded(dropped.begin(), dropped.end());
    if (root.empty()) dropped.insert(dropped.end(), txHashes.begin(), txHashes.end());
    // From the kept ones to the given-up ones under one hold: a block report
    // sees each in one or the other. One that a block marked mined since the
    // undo began is redone at once, at that block's height.
    std::map<int32_t, std::vector<std::string>> minedMeanwhile;
    std::vector<std::pair<std::string, GivenUpTx>> decidedByBlock;
    {
        std::lock_guard lock(ownMu_);
        for (auto& [id, g] : decided) {
            // A block's decision stored meanwhile stands.
            auto have = givenUp_.find(id);
            if (have == givenUp_.end() || g.decidedAt || !have->second.decidedAt)
                givenUp_.insert_or_assign(id, std::move(g));
        }
        for (const auto& id : dropped) {
            firstSendDue_.erase(id);
            auto it = own_.find(id);
            if (it == own_.end()) continue;
            auto before = minedBefore.find(id);
            if (auto at = it->second.minedAt;
                at && recorded.contains(id) && (before == minedBefore.end() || before->second != *at)) {
                if (auto g = givenUp_.find(id); g != givenUp_.end()) {
                    g->second.decidedBy = id;
                    g->second.decidedAt = *at;
                    decidedByBlock.emplace_back(id, g->second);
                    minedMeanwhile[*at].push_back(id);
                }
            }
            own_.erase(it);
        }
    }
    if (auto chain = chainService())
        for (const auto& id : dropped)
            if (auto hash = bch::hashFromHex(id)) chain->StopAnnouncing(*hash);
    for (const auto& [id, g] : decidedByBlock) {
        log::Warn("Own transaction", id, "undone while a block took it is in block", *g.decidedAt, "after all");
        storeGivenUp(id, g);
    }
    for (const auto& [height, ids] : minedMeanwhile) RedoOwnTransactions(ids, height);
    if (root.empty()) return {};
    // The coins are decided whatever the hooks do: a failing one runs
    // again at the next start.
    if (auto s = runDueHooks(root); !s)
        log::Error("The undo of own transaction", root, "is done, but what it gives back is not yet:", s.error());
    return {};
}

Status OwnTransactions::runDueHooks(const std::string& root) {
    // One run at a time, and none beside a redo: a start's run and an
    // undo's own must not both find the mark due and give back twice, and
    // what a block redoes meanwhile is struck from the mark.
    std::lock_guard serialised(recordsMu_);
    std::vector<std::pair<int, OwnTxUndo>> hooks;
    {
        std::lock_guard lock(undoMu());
        hooks = undoHooks();
    }
    auto& settings = tdb::maps::PlayerConfigurationMap();
    auto opened = tdb::Open();
    if (!opened) return fail(opened.error());
    auto& db = **opened;
    db.BeginTran();
    auto due = settings.GetConfigurationWithDbConnection(hooksDueName(root), db);
    if (!due) return rollbackOn(db, due.error());
    if (due->empty()) {
        (void)db.RollbackTran();
        return {};
    }
    UndoneFamily family;
    for (const auto& id : splitIds(*due)) {
        auto text = settings.GetConfigurationWithDbConnection(undoneName(id), db);
        if (!text) return rollbackOn(db, text.error());
        auto u = undoneFromText(*text);
        if (!u) {
            log::Error("The record of undone own transaction", id, "cannot be read; its hooks do not run");
            continue;
        }
        family.push_back(std::move(*u));
    }
    // A block that held one after all has redone it: what it gives back
    // would be given twice.
    const auto redone = [](const UndoneTx& u) { return u.kept.contains("redoneAt"); };
    for (auto& u : family)
        if (!redone(u))
            for (const auto& [id, hook] : hooks)
                if (auto s = hook(db, u, family); !s) return rollbackOn(db, s.error());
    for (const auto& u : family) {
        if (redone(u)) continue;
        if (auto s = settings.SetConfigurationWithDbConnection(undoneName(u.tx.TxHash), undoneToText(u), db); !s)
            return rollbackOn(db, s.error());
        if (u.later.empty()) continue;
        if (auto s = settings.SetConfigurationWithDbConnection(laterName(u.tx.TxHash), u.later.dump(), db); !s)
            return rollbackOn(db, s.error());
    }
    if (auto s = settings.RemoveConfigurationWithDbConnection(hooksDueName(root), db); !s)
        return rollbackOn(db, s.error());
    return db.CommitTran();
}

void OwnTransactions::runAllDueHooks() {
    for (const auto& name : tdb::maps::PlayerConfigurationMap().GetKeys()) {
        if (!name.starts_with(kHooksDuePrefix)) continue;
        const std::string root = name.substr(kHooksDuePrefix.size());
        log::Info("Running again what the undo of own transaction", root, "gives back");
        if (auto s = runDueHooks(root); !s)
            log::Error("What the undo of own transaction", root, "gives back failed again:", s.error());
    }
}

Status OwnTransactions::forgetDueWork(tdb::AppDatabase& db, const std::string& txHash) {
    auto& settings = tdb::maps::PlayerConfigurationMap();
    // The mark names a whole family: the others' hooks still run.
    for (const auto& name : settings.GetKeys()) {
        if (!name.starts_with(kHooksDuePrefix)) continue;
        auto due = settings.GetConfigurationWithDbConnection(name, db);
        if (!due) return fail(due.error());
        auto ids = splitIds(*due);
        if (std::erase(ids, txHash) == 0) continue;
        std::string rest;
        for (const auto& id : ids) rest += (rest.empty() ? "" : " ") + id;
        if (auto s = rest.empty() ? settings.RemoveConfigurationWithDbConnection(name, db)
                                  : settings.SetConfigurationWithDbConnection(name, rest, db);
            !s)
            return s;
        log::Info("Own transaction", txHash, "stands again: what its undo would give back is no longer due");
    }
    return settings.RemoveConfigurationWithDbConnection(laterName(txHash), db);
}

void OwnTransactions::RunLeftForLater() {
    std::vector<std::pair<int, OwnTxLater>> hooks;
    {
        std::lock_guard lock(undoMu());
        hooks = laterHooks();
    }
    // Without the packages nothing can be done: the marks wait for them.
    if (hooks.empty()) return;
    auto& settings = tdb::maps::PlayerConfigurationMap();
    for (const auto& name : settings.GetKeys()) {
        if (!name.starts_with(kLaterPrefix)) continue;
        const std::string id = name.substr(kLaterPrefix.size());
        std::lock_guard serialised(recordsMu_);
        auto opened = tdb::Open();
        if (!opened) {
            log::Error("What the undo of own transaction", id, "left for later cannot run now:", opened.error());
            return;
        }
        auto& db = **opened;
        db.BeginTran();
        const auto run = [&]() -> Status {
            auto left = settings.GetConfigurationWithDbConnection(name, db);
            if (!left) return fail(left.error());
            // Done or redone since the keys were read.
            if (left->empty()) return {};
            auto later = nlohmann::json::parse(*left, nullptr, false);
            if (!later.is_object()) {
                log::Error("What the undo of own transaction", id, "left for later cannot be read; it is dropped:",
                           *left);
                return settings.RemoveConfigurationWithDbConnection(name, db);
            }
            auto text = settings.GetConfigurationWithDbConnection(undoneName(id), db);
            if (!text) return fail(text.error());
            auto record = undoneFromText(*text);
            if (record && record->kept.contains("redoneAt"))
                return settings.RemoveConfigurationWithDbConnection(name, db);
            // Once its record has gone no block can redo it: what is left is
            // still done, with the notes alone.
            UndoneTx u;
            if (record) u = std::move(*record);
            else u.tx.TxHash = id;
            u.later = std::move(later);
            const UndoneFamily family{u};
            for (const auto& [hookId, hook] : hooks)
                if (auto s = hook(db, u, family); !s) return s;
            if (record)
                if (auto s = settings.SetConfigurationWithDbConnection(undoneName(id), undoneToText(u), db); !s)
                    return s;
            return u.later.empty() ? settings.RemoveConfigurationWithDbConnection(name, db)
                                   : settings.SetConfigurationWithDbConnection(name, u.later.dump(), db);
        };
        if (auto s = run(); !s) {
            (void)rollbackOn(db, s.error());
            log::Error("What the undo of own transaction", id, "left for later failed:", s.error());
            continue;
        }
        if (auto s = db.CommitTran(); !s)
            log::Error("What the undo of own transaction", id, "left for later failed:", s.error());
    }
}

void OwnTransactions::RedoOwnTransactions(const std::vector<std::string>& txHashes, int32_t height) {
    std::vector<std::pair<int, OwnTxRedo>> hooks;
    {
        std::lock_guard lock(undoMu());
        hooks = redoHooks();
    }
    auto& settings = tdb::maps::PlayerConfigurationMap();
    for (const auto& id : txHashes) {
        // Beside no run of the undo's hooks: the record is read again in
        // each attempt's transaction.
        std::lock_guard serialised(recordsMu_);
        const auto children = undoneChildren(id, txHashes);
        std::optional<bch::Transaction> redone;
        // The rows, what the packages take back, the record and the hooks
        // due struck commit together, so a crash redoes all or nothing.
        const auto attempt = [&](bool withHooks) -> Status {
            auto opened = tdb::Open();
            if (!opened) return fail(opened.error());
            auto& db = **opened;
            db.BeginTran();
            auto text = settings.GetConfigurationWithDbConnection(undoneName(id), db);
            if (!text) return rollbackOn(db, text.error());
            auto record = undoneFromText(*text);
            auto tx = record ? parseRaw(record->raw, id) : std::nullopt;
            if (!record || !tx || record->kept.contains("redoneAt")) {
                (void)db.RollbackTran();
                if (!record) log::Error("The record of undone own transaction", id, "cannot be read; it is not redone");
                return {};
            }
            UndoneTx u = std::move(*record);
            Status s = redoOwn(db, u);
            if (s && withHooks) s = redoMoves(db, u);
            if (s && withHooks) {
                UndoneFamily family{u};
                family.insert(family.end(), children.begin(), children.end());
                for (const auto& [hookId, hook] : hooks)
                    if (s = hook(db, u, family); !s) break;
            }
            if (s && !withHooks) {
                // Nothing is moved yet: the next start moves it and runs the
                // hooks on this record (runRedoHooksDue).
                u.redoMoved.clear();
                s = settings.SetConfigurationWithDbConnection(redoDueName(id), std::to_string(height), db);
            }
            if (s) {
                u.kept["redoneAt"] = height;
                s = settings.SetConfigurationWithDbConnection(undoneName(id), undoneToText(u), db);
            }
            if (s) s = settings.SetConfigurationWithDbConnection(rawName(id), u.raw, db);
            if (s) s = settings.SetConfigurationWithDbConnection(markName(id), std::string(kMinedAt) + std::to_string(height), db);
            if (s) s = forgetDueWork(db, id);
            if (!s) return rollbackOn(db, s.error());
            if (auto c = db.CommitTran(); !c) return c;
            redone = std::move(*tx);
            return {};
        };
        bool moveFailed = false;
        if (auto s = attempt(true); !s) {
            moveFailed = true;
            // A package that cannot take its part back never keeps the
            // coins from the block's word.
            log::Error("What the undo of own transaction", id, "gave back cannot be taken back:", s.error());
            if (auto again = attempt(false); !again) {
                log::Error("Unable to redo own transaction", id, "mined in block", height, again.error());
                continue;
            }
        }
        if (!redone) continue;
        if (moveFailed)
            log::Warn("Own transaction", id,
                      "is redone without taking back what its undo gave back: that is done at the next start");
        log::Info("Own transaction", id, "undone before is redone: it is in block", height);
        const auto hash = redone->hash();
        {
            std::lock_guard lock(ownMu_);
            OwnTx o;
            o.tx = std::move(*redone);
            o.marked = true;
            o.minedAt = height;
            own_.insert_or_assign(id, std::move(o));
        }
        // Stored again and announced since its undo (a market announcement
        // restored by its order's redo): mined now.
        if (auto chain = chainService()) chain->StopAnnouncing(hash);
    }
}

void OwnTransactions::runRedoHooksDue() {
    std::vector<std::pair<int, OwnTxRedo>> hooks;
    {
        std::lock_guard lock(undoMu());
        hooks = redoHooks();
    }
    // Without the packages their part cannot be taken back: the marks wait.
    if (hooks.empty()) return;
    auto& settings = tdb::maps::PlayerConfigurationMap();
    for (const auto& name : settings.GetKeys()) {
        if (!name.starts_with(kRedoDuePrefix)) continue;
        const std::string id = name.substr(kRedoDuePrefix.size());
        std::lock_guard serialised(recordsMu_);
        const auto children = undoneChildren(id, {});
        auto opened = tdb::Open();
        if (!opened) {
            log::Error("What the redo of own transaction", id, "takes back cannot run now:", opened.error());
            return;
        }
        auto& db = **opened;
        db.BeginTran();
        // The redo committed its rows, its record and this mark, and neither
        // moved anything nor ran a hook: both run now, once, on the record
        // as that redo left it, and the mark goes with them.
        const auto run = [&]() -> Status {
            auto due = settings.GetConfigurationWithDbConnection(name, db);
            if (!due) return fail(due.error());
            if (due->empty()) return {};
            auto text = settings.GetConfigurationWithDbConnection(undoneName(id), db);
            if (!text) return fail(text.error());
            auto record = undoneFromText(*text);
            auto row = db.Tx.Where("TxHash", "=", id).Limit(1).FirstOrDefault();
            if (!row) return fail(row.error());
            if (!record || !record->kept.contains("redoneAt") || !*row || (*row)->BatchID != (*row)->ID) {
                log::Error("The redo of own transaction", id, "no longer stands or its record cannot be read;",
                           "what it would take back is dropped");
                return settings.RemoveConfigurationWithDbConnection(name, db);
            }
            UndoneTx u = std::move(*record);
            u.tx.ID = (*row)->ID;
            u.tx.BatchID = (*row)->ID;
            if (auto s = redoMoves(db, u); !s) return s;
            UndoneFamily family{u};
            family.insert(family.end(), children.begin(), children.end());
            for (const auto& [hookId, hook] : hooks)
                if (auto s = hook(db, u, family); !s) return s;
            if (auto s = settings.SetConfigurationWithDbConnection(undoneName(id), undoneToText(u), db); !s) return s;
            // Its given-up record went while this was due: the record goes now.
            auto givenUp = settings.GetConfigurationWithDbConnection(givenUpName(id), db);
            if (!givenUp) return fail(givenUp.error());
            if (givenUp->empty())
                if (auto s = settings.RemoveConfigurationWithDbConnection(undoneName(id), db); !s) return s;
            return settings.RemoveConfigurationWithDbConnection(name, db);
        };
        if (auto s = run(); !s) {
            (void)rollbackOn(db, s.error());
            log::Error("What the redo of own transaction", id, "takes back failed again:", s.error());
            continue;
        }
        if (auto s = db.CommitTran(); !s) {
            log::Error("What the redo of own transaction", id, "takes back failed again:", s.error());
            continue;
        }
        log::Info("What the redo of own transaction", id, "takes back is taken back");
    }
}

Status OwnTransactions::redoMoves(tdb::AppDatabase& db, UndoneTx& undone) {
    undone.redoMoved.clear();
    // What the undo's hooks still waited for is the player's again: the
    // packages' redo hooks read it, a later undo takes it back.
    auto left = tdb::maps::PlayerConfigurationMap().GetConfigurationWithDbConnection(laterName(undone.tx.TxHash), db);
    if (!left) return fail(left.error());
    undone.later = nlohmann::json::object();
    if (!left->empty()) {
        auto later = nlohmann::json::parse(*left, nullptr, false);
        if (later.is_object()) undone.later = std::move(later);
    }
    const std::string home = tdb::maps::InvLocationMap().GetDefaultLocation().Code;
    for (const auto& m : undone.moved) {
        if (m.quantity > 0) {
            // Only what is still held there, never below zero: the player
            // may have used some since.
            auto taken = inv::Service().takeUpTo(m.location, m.code, m.quantity, db);
            if (!taken) return fail(taken.error());
            if (*taken < m.quantity)
                log::Warn("Own transaction", undone.tx.TxHash, "redone takes back only", *taken, "of", m.quantity, m.code,
                          "from", m.location, ": the rest is no longer held");
            undone.redoMoved.push_back({m.code, m.location, -*taken});
        } else if (m.quantity < 0) {
            // Back where it was taken from; home once that place is gone (a
            // boat taken back or sunk since) and for a boat's hold, as a
            // boat taken back sends its hold home: a boat that sailed since
            // carries its cargo as it left, and docking writes that back.
            auto place = db.InventoryLocation.Where("Code", "=", m.location).Limit(1).FirstOrDefault();
            if (!place) return fail(place.error());
            const std::string to = *place && (*place)->Type != "VEHICLE" ? m.location : home;
            inv::MoveRequest back{std::vector<inv::MoveRequestItem>{{m.code, 0, -m.quantity}}, to};
            if (auto s = inv::Service().MoveToInventoryWithDbConnWithOverAllocation(back, db); !s) return s;
            undone.redoMoved.push_back({m.code, to, -m.quantity});
        }
    }
    return {};
}

std::vector<OwnTransactions::UndoneTx> OwnTransactions::undoneChildren(const std::string& txHash,
                                                                        const std::vector<std::string>& inBlock) const {
    std::vector<UndoneTx> out;
    auto& settings = tdb::maps::PlayerConfigurationMap();
    for (const auto& name : settings.GetKeys()) {
        if (!name.starts_with(kUndonePrefix)) continue;
        const std::string id = name.substr(kUndonePrefix.size());
        if (id == txHash || std::find(inBlock.begin(), inBlock.end(), id) != inBlock.end()) continue;
        auto u = undoneFromText(settings.GetConfiguration(name));
        if (!u || u->kept.contains("redoneAt")) continue;
        if (std::any_of(u->ins.begin(), u->ins.end(), [&](const tdb::models::DbTxIn& in) { return in.PrevTxHash == txHash; }))
            out.push_back(std::move(*u));
    }
    return out;
}

Status OwnTransactions::RestoreUndone(tdb::AppDatabase& db, const UndoneTx& undone) {
    const std::string id = undone.tx.TxHash;
    auto tx = parseRaw(undone.raw, id);
    if (!tx) return fail("the raw bytes of undone own transaction " + id + " cannot be read");
    UndoneTx again = undone;
    if (auto s = redoOwn(db, again, false); !s) return s;
    auto& settings = tdb::maps::PlayerConfigurationMap();
    if (auto s = settings.SetConfigurationWithDbConnection(rawName(id), undone.raw, db); !s) return s;
    // It went out once: kept whatever a send says, as before its undo.
    if (auto s = settings.SetConfigurationWithDbConnection(markName(id), std::string(kMayBeOut), db); !s) return s;
    // Stored again, it stands as the redo of its parent does: what its undo
    // would give back or left for later is no longer due.
    if (auto s = forgetDueWork(db, id); !s) return s;
    db.AfterCommit([this, id, tx = std::move(*tx)] {
        {
            std::lock_guard lock(ownMu_);
            OwnTx o;
            o.tx = tx;
            o.marked = true;
            own_.insert_or_assign(id, std::move(o));
        }
        log::Info("Own transaction", id, "undone before is stored again and announced");
        if (auto chain = chainService()) keepAnnouncing(tx, *chain);
    });
    return {};
}

Status OwnTransactions::redoOwn(tdb::AppDatabase& db, UndoneTx& undone, bool mined) {
    const std::string& id = undone.tx.TxHash;
    const int32_t status = mined ? 1 : 0;
    auto rows = db.Tx.Where("TxHash", "=", id).Sort("ID", "ASC").ToList();
    if (!rows) return fail(rows.error());
    // Stored again as pending before (an announcement sent again): now mined.
    if (auto own = std::find_if(rows->begin(), rows->end(), [](const DbTx& r) { return r.BatchID == r.ID; });
        own != rows->end()) {
        undone.tx.ID = own->ID;
        undone.tx.BatchID = own->ID;
        if (!mined) return {};
        auto r = db.Tx.Where("ID", "=", own->ID).Set("Status", 1).Update();
        return r ? Status{} : fail(r.error());
    }
    DbTx row = undone.tx;
    row.Status = status;
    if (rows->empty()) {
        row.ID = 0;
        if (auto ins = db.Tx.Insert(row); !ins) return fail(ins.error());
    } else {
        // What a pass of the extractor stored becomes the own row: its
        // outputs and inputs as the wallet wrote them, once.
        row.ID = rows->front().ID;
        for (std::size_t i = 1; i < rows->size(); ++i)
            log::Warn("Own transaction", id, "has a second stored row", (*rows)[i].ID, "; it is left as it is");
        if (auto r = db.TxOut.Where("TxID", "=", row.ID).Delete(); !r) return fail(r.error());
        if (auto r = db.TxIn.Where("TxID", "=", row.ID).Delete(); !r) return fail(r.error());
    }
    auto up = db.Tx.Where("ID", "=", row.ID)
                  .Set("WalletID", row.WalletID)
                  .Set("TxOutValue", row.TxOutValue)
                  .Set("TxReturnValue", row.TxReturnValue)
                  .Set("TxDate", row.TxDate)
                  .Set("Status", status)
                  .Set("Type", row.Type)
                  .Set("BatchID", row.ID)
                  .Update();
    if (!up) return fail(up.error());
    for (auto out : undone.outs) {
        out.ID = 0;
        out.TxID = row.ID;
        if (auto ins = db.TxOut.Insert(out); !ins) return fail(ins.error());
    }
    for (auto in : undone.ins) {
        in.ID = 0;
        in.TxID = row.ID;
        if (auto ins = db.TxIn.Insert(in); !ins) return fail(ins.error());
    }
    // The coins it spends are closed as its own spends; its change is its
    // own output again, the one a pass already stored taken over.
    for (const auto& in : undone.ins) {
        auto closed = db.Uxto.Where("TxHash", "=", in.PrevTxHash)
                          .Where("Idx", "=", in.Idx)
                          .Set("Status", 1)
                          .Set("TxOutID", row.ID)
                          .Update();
        if (!closed) return fail(closed.error());
    }
    for (auto c : undone.change) {
        auto have = db.Uxto.Where("TxHash", "=", c.TxHash).Where("Idx", "=", c.Idx).Limit(1).FirstOrDefault();
        if (!have) return fail(have.error());
        if (*have) {
            if (auto r = db.Uxto.Where("ID", "=", (*have)->ID).Set("TxInID", row.ID).Update(); !r) return fail(r.error());
            continue;
        }
        c.ID = 0;
        c.TxInID = row.ID;
        c.Status = w_.isTxAlreadySpent(c.TxHash, static_cast<uint32_t>(c.Idx)) ? 1 : 0;
        if (auto ins = db.Uxto.Insert(c); !ins) return fail(ins.error());
    }
    undone.tx.ID = row.ID;
    undone.tx.BatchID = row.ID;
    return {};
}

bool OwnTransactions::AnyHooksDue() const {
    const auto keys = tdb::maps::PlayerConfigurationMap().GetKeys();
    return std::any_of(keys.begin(), keys.end(), [](const std::string& k) {
        return k.starts_with(kHooksDuePrefix) || k.starts_with(kLaterPrefix) || k.starts_with(kRedoDuePrefix);
    });
}

std::optional<OwnTransactions::UndoneTx> OwnTransactions::UndoneRecord(const std::string& txHash) const {
    return undoneFromText(tdb::maps::PlayerConfigurationMap().GetConfiguration(undoneName(txHash)));
}

// --- own transactions kept ---------------------------------------------------------

std::vector<std::string> OwnTransactions::KeptTransactions() const {
    std::lock_guard lock(ownMu_);
    std::vector<std::string> out;
    for (const auto& [id, o] : own_) out.push_back(id);
    return out;
}

std::vector<std::string> OwnTransactions::PendingTransactions() const {
    std::lock_guard lock(ownMu_);
    std::vector<std::string> out;
    for (const auto& [id, o] : own_)
        if (!o.minedAt) out.push_back(id);
    return out;
}

bool OwnTransactions::IsFirstSendDue(const std::string& txHash) const {
    std::lock_guard lock(ownMu_);
    return firstSendDue_.contains(txHash);
}

bool OwnTransactions::IsGivenUp(const std::string& txHash) const {
    std::lock_guard lock(ownMu_);
    return givenUp_.contains(txHash);
}

int32_t OwnTransactions::RefusedBlocks(const std::string& txHash) const {
    std::lock_guard lock(ownMu_);
    auto it = own_.find(txHash);
    return it == own_.end() ? 0 : it->second.refusedBlocks();
}

std::string OwnTransactions::ReplacementOf(const std::string& txHash) const {
    std::lock_guard lock(ownMu_);
    auto it = own_.find(txHash);
    return it == own_.end() ? std::string() : it->second.replacedBy;
}

std::optional<std::string> OwnTransactions::otherOwnSpender(const std::string& coinTxHash, int32_t idx,
                                                         const std::string& txHash) const {
    auto hash = bch::hashFromHex(coinTxHash);
    if (!hash) return std::nullopt;
    const bch::OutPoint coin{*hash, static_cast<uint32_t>(idx)};
    std::lock_guard lock(ownMu_);
    for (const auto& [id, o] : own_) {
        if (id == txHash) continue;
        for (const auto& in : o.tx.inputs)
            if (in.prevout == coin) return id;
    }
    return std::nullopt;
}

void OwnTransactions::ownTxAnswered(const bch::Hash256& hash, neutrino::pushtx::KeptAnswer answer) {
    using neutrino::pushtx::KeptAnswer;
    if (answer == KeptAnswer::Unheard) return;
    const std::string id = bch::hashToHex(hash);
    auto& settings = tdb::maps::PlayerConfigurationMap();
    if (answer == KeptAnswer::Held) {
        {
            std::lock_guard lock(ownMu_);
            auto it = own_.find(id);
            if (it == own_.end() || it->second.refusedSince < 0) return;
            it->second.refusedSince = -1;
            it->second.refusedAt = -1;
        }
        log::Info("Own transaction", id, "is held by a peer again; its count of refusing blocks starts over");
        settings.RemoveConfiguration(refusedName(id));
        return;
    }
    // A block counts once, however many runs it sees.
    auto chain = chainService();
    if (!chain) return;
    auto best = chain->BestBlock();
    if (!best) return;
    int32_t blocks = 0, since = 0;
    {
        std::lock_guard lock(ownMu_);
        auto it = own_.find(id);
        if (it == own_.end() || it->second.minedAt || !it->second.marked || best->Height <= it->second.refusedAt)
            return;
        // Counted by the blocks between the first and the last refusal, not
        // by runs: a block whose run was skipped or went unheard still counts.
        if (it->second.refusedSince < 0) it->second.refusedSince = best->Height;
        it->second.refusedAt = best->Height;
        blocks = it->second.refusedBlocks();
        since = it->second.refusedSince;
    }
    settings.SetConfiguration(refusedName(id), std::to_string(since) + " " + std::to_string(best->Height));
    if (blocks >= kRefusedBlocksBeforeReplacing) replaceRefused(id, blocks);
}

void OwnTransactions::replaceRefused(const std::string& txHash, int32_t blocks) {
    {
        std::lock_guard lock(ownMu_);
        auto it = own_.find(txHash);
        if (it == own_.end() || it->second.minedAt) return;
        // One way out at a time; a replacement is not replaced in turn.
        if (!it->second.replacedBy.empty() && own_.contains(it->second.replacedBy)) return;
        for (const auto& [id, o] : own_)
            if (o.replacedBy == txHash) return;
    }
    // The wallet's plain coins it spends, largest first: a token coin would
    // lose its tokens in a plain spend.
    auto coins = tdb::WithUnit([&](tdb::AppDatabase& db) -> Result<std::vector<DbUxto>> {
        auto row = db.Tx.Where("TxHash", "=", txHash).Limit(1).FirstOrDefault();
        if (!row) return fail(row.error());
        if (!*row) return std::vector<DbUxto>{};
        return db.Uxto.Where("TxOutID", "=", (*row)->ID)
            .Where("Status", "=", 1)
            .Where("SlpQuantity", "=", 0)
            .Where("IsTokenMintBaton", "=", 0)
            .Where("OpRetScript", "=", std::string())
            .Sort("Value", "DESC")
            .ToList();
    });
    if (!coins) {
        log::Error("Unable to read the coins of own transaction", txHash, "to replace it:", coins.error());
        return;
    }
    for (const auto& coin : *coins) {
        // One coin back to the wallet at the usual fee, with nothing else
        // added: a coin too small for the fee above dust makes no change.
        auto b = NewTransactionBuilder(w_.BuilderContext());
        b->AddInput(coin);
        if (!b->MakeTx() || b->RawTx.inputs.size() != 1 || b->RawTx.outputs.size() != 1 || !b->CashBack) continue;
        if (auto s = b->SignAndValidateTx(); !s) {
            log::Error("Unable to sign a replacement of own transaction", txHash, ":", s.error());
            continue;
        }
        BaseTransaction tx;
        tx.TxBuilder = b;
        tx.CreateDate = w_.NowUnix();
        tx.TxType = "SEND";
        const std::string newId = b->RawTx.txid();
        {
            auto opened = tdb::Open();
            if (!opened) {
                log::Error("Unable to store a replacement of own transaction", txHash, ":", opened.error());
                return;
            }
            auto& db = **opened;
            db.BeginTran();
            auto stored = persistWalletTransaction(db, tx, true);
            Status s = stored ? tdb::maps::PlayerConfigurationMap().SetConfigurationWithDbConnection(
                                    replacedByName(txHash), newId, db)
                              : fail(stored.error());
            // Its coin back is the original's change or nothing until a
            // block decides which of the two stands.
            if (s)
                if (auto up = db.Uxto.Where("TxHash", "=", newId)
                                  .Where("Status", "=", kUxtoOpen)
                                  .Set("Status", kUxtoHeldBack)
                                  .Update();
                    !up)
                    s = fail(up.error());
            if (s) s = db.CommitTran();
            if (!s) {
                if (db.InTransaction()) (void)rollbackOn(db, s.error());
                log::Error("Unable to store a replacement of own transaction", txHash, ":", s.error());
                return;
            }
        }
        {
            std::lock_guard lock(ownMu_);
            if (auto it = own_.find(txHash); it != own_.end()) it->second.replacedBy = newId;
        }
        log::Warn("Replacing own transaction " + txHash + ", refused by every peer for " + std::to_string(blocks) +
                  " blocks, by " + newId);
        // Sent as every own transaction: marked first, then kept and
        // announced, or undone at once when every peer refuses it (its coin
        // then stays on the one it replaces, and a later block tries again).
        if (auto s = SendStoredTransaction(tx); !s)
            log::Warn("The replacement", newId, "of own transaction", txHash, "was refused:", s.error());
        return;
    }
    std::lock_guard lock(ownMu_);
    auto it = own_.find(txHash);
    if (it == own_.end() || it->second.noReplacementLogged) return;
    it->second.noReplacementLogged = true;
    log::Warn("Own transaction", txHash, "is refused by every peer for", blocks,
              "blocks but none of its coins pays the fee of a replacement; it is kept");
}

bool OwnTransactions::isReplacementLocked(const std::string& txHash) const {
    for (const auto& [id, o] : own_)
        if (o.replacedBy == txHash) return true;
    // The original it decided is given up, and remembers what spent its coin.
    for (const auto& [id, g] : givenUp_)
        if (id != txHash && g.decidedBy == txHash) return true;
    return false;
}

void OwnTransactions::holdOutputs(const std::string& txHash, bool hold) {
    auto up = tdb::WithUnit([&](tdb::AppDatabase& db) {
        return db.Uxto.Where("TxHash", "=", txHash)
            .Where("Status", "=", hold ? kUxtoOpen : kUxtoHeldBack)
            .Set("Status", hold ? kUxtoHeldBack : kUxtoOpen)
            .Update();
    });
    if (!up)
        log::Error(hold ? "Failed to hold back the outputs of replacement" : "Failed to open the outputs of replacement",
                   txHash, up.error());
    else if (*up > 0)
        log::Info(hold ? "Held back the outputs of replacement" : "Opened the outputs of replacement", txHash);
}

Status OwnTransactions::markMayBeOut(const std::string& txHash, const bch::Transaction& tx) {
    {
        std::lock_guard lock(ownMu_);
        auto it = own_.find(txHash);
        if (it != own_.end() && it->second.marked) return {};
    }
    auto opened = tdb::Open();
    if (!opened) return fail(opened.error());
    auto& db = **opened;
    db.BeginTran();
    if (auto s = tdb::maps::PlayerConfigurationMap().SetConfigurationWithDbConnection(markName(txHash), kMayBeOut, db);
        !s)
        return rollbackOn(db, s.error());
    if (auto s = db.CommitTran(); !s) return s;
    std::lock_guard lock(ownMu_);
    firstSendDue_.erase(txHash);
    auto& o = own_[txHash];
    o.tx = tx;
    o.marked = true;
    return {};
}

bool OwnTransactions::readOwnTransaction(const std::string& txHash) {
    auto& settings = tdb::maps::PlayerConfigurationMap();
    auto row = tdb::WithUnit([&](tdb::AppDatabase& db) { return db.Tx.Where("TxHash", "=", txHash).Limit(1).FirstOrDefault(); });
    if (!row) {
        log::Warn("Unable to read own transaction", txHash, "now, read again later:", row.error());
        return false;
    }
    if (!*row) {
        // Its rows went with an undo that a stop kept from removing this.
        for (const auto& name : {rawName(txHash), markName(txHash), refusedName(txHash), replacedByName(txHash)})
            settings.RemoveConfiguration(name);
        return true;
    }
    auto tx = parseRaw(settings.GetConfiguration(rawName(txHash)), txHash);
    if (!tx) {
        log::Error("Unable to read the stored own transaction", txHash, "; kept, read again later");
        return false;
    }
    const std::string mark = settings.GetConfiguration(markName(txHash));
    OwnTx o;
    o.tx = std::move(*tx);
    o.marked = !mark.empty();
    const std::string refused = settings.GetConfiguration(refusedName(txHash));
    if (auto gap = refused.find(' '); gap != std::string::npos) {
        auto since = utils::ParseInt64(std::string_view(refused).substr(0, gap));
        auto at = utils::ParseInt64(std::string_view(refused).substr(gap + 1));
        if (since && at && *since >= 0 && *since <= *at) {
            o.refusedSince = static_cast<int32_t>(*since);
            o.refusedAt = static_cast<int32_t>(*at);
        }
    }
    o.replacedBy = settings.GetConfiguration(replacedByName(txHash));
    if ((*row)->Status != 0) {
        // Seen in a block: kept for a reorganisation until it is deep.
        int32_t at = 0;
        if (mark.starts_with(kMinedAt))
            if (auto h = utils::ParseInt64(std::string_view(mark).substr(kMinedAt.size()))) at = static_cast<int32_t>(*h);
        o.minedAt = at;
        o.marked = true;
    }
    std::lock_guard lock(ownMu_);
    if (!o.marked) firstSendDue_.insert(txHash);
    own_.insert_or_assign(txHash, std::move(o));
    return true;
}

void OwnTransactions::loadOwnTransactions() {
    auto& settings = tdb::maps::PlayerConfigurationMap();
    const auto keys = settings.GetKeys();
    // What an earlier run left of a transaction it stored and never sent is
    // the raw transaction of one without a mark.
    for (const auto& name : keys) {
        if (!name.starts_with(kLegacyUnsentPrefix)) continue;
        const std::string id = name.substr(kLegacyUnsentPrefix.size());
        auto opened = tdb::Open();
        if (!opened) continue;
        auto& db = **opened;
        db.BeginTran();
        if (!settings.SetConfigurationWithDbConnection(rawName(id), settings.GetConfiguration(name), db) ||
            !settings.RemoveConfigurationWithDbConnection(name, db)) {
            (void)db.RollbackTran();
            continue;
        }
        (void)db.CommitTran();
    }
    {
        std::lock_guard lock(ownMu_);
        own_.clear();
        firstSendDue_.clear();
        unreadable_.clear();
        givenUp_.clear();
    }
    for (const auto& name : settings.GetKeys()) {
        if (name.starts_with(kOwnRawPrefix)) {
            const std::string id = name.substr(kOwnRawPrefix.size());
            if (!readOwnTransaction(id)) {
                std::lock_guard lock(ownMu_);
                unreadable_.insert(id);
            }
        } else if (name.starts_with(kGivenUpPrefix)) {
            const std::string id = name.substr(kGivenUpPrefix.size());
            if (auto g = parseGivenUp(settings.GetConfiguration(name), id)) {
                std::lock_guard lock(ownMu_);
                givenUp_.insert_or_assign(id, std::move(*g));
            }
        }
    }
    // Earlier runs stored a pending replacement's output open.
    std::vector<std::string> pendingReplacements;
    {
        std::lock_guard lock(ownMu_);
        for (const auto& [id, o] : own_)
            if (!o.minedAt && isReplacementLocked(id)) pendingReplacements.push_back(id);
    }
    for (const auto& id : pendingReplacements) holdOutputs(id, true);
}

void OwnTransactions::firstSendsAtStart() {
    std::map<std::string, bch::Transaction> due, all;
    {
        std::lock_guard lock(ownMu_);
        for (const auto& id : firstSendDue_)
            if (auto it = own_.find(id); it != own_.end()) due.emplace(id, it->second.tx);
        for (const auto& [id, o] : own_)
            if (o.marked && !o.minedAt) all.emplace(id, o.tx);
    }
    if (due.empty()) return;
    all.insert(due.begin(), due.end());
    // A kept parent of one never sent goes out again just before it: a stop
    // at the parent's send leaves the parent marked and the child unsent,
    // and a child that reaches the peers alone is refused for its inputs.
    std::set<std::string> keptParents;
    std::function<void(const bch::Transaction&)> markParents = [&](const bch::Transaction& tx) {
        for (const auto& in : tx.inputs) {
            const std::string parent = bch::hashToHex(in.prevout.hash);
            if (!all.contains(parent) || due.contains(parent) || !keptParents.insert(parent).second) continue;
            markParents(all.at(parent));
        }
    };
    for (const auto& [id, tx] : due) markParents(tx);
    for (const auto& id : parentsFirst(all)) {
        if (keptParents.contains(id)) {
            log::Info("Sending kept own transaction", id, "again before its child");
            (void)w_.BroadcastTransactionNoWalletCheck(all.at(id));
            continue;
        }
        if (!due.contains(id)) continue;
        {
            // A parent refused took it with it.
            std::lock_guard lock(ownMu_);
            if (!firstSendDue_.contains(id)) continue;
        }
        log::Info("Sending own transaction", id, "that a stop kept from being sent");
        auto sent = w_.BroadcastTransactionNoWalletCheck(due.at(id));
        if (sent.Outcome == BroadcastOutcome::Rejected) {
            log::Warn("Own transaction", id, "stored before a stop was refused by every peer and is undone:",
                      sent.Err ? sent.Err->message() : std::string());
            if (auto s = undoOwn(id); !s) log::Error("Failed to undo own transaction", id, s.error());
        } else if (sent.Outcome == BroadcastOutcome::NotSent) {
            log::Warn("Own transaction", id, "stored before a stop is not sent yet:",
                      sent.Err ? sent.Err->message() : std::string());
        }
    }
}

void OwnTransactions::AnnounceKeptAtStart() {
    firstSendsAtStart();
    auto chain = chainService();
    if (!chain) return;
    std::vector<bch::Transaction> kept;
    {
        std::lock_guard lock(ownMu_);
        for (const auto& [id, o] : own_)
            if (o.marked && !o.minedAt) kept.push_back(o.tx);
    }
    for (const auto& tx : kept) keepAnnouncing(tx, *chain);
    if (!kept.empty()) chain->AnnounceKeptNow();
}

bool OwnTransactions::ReadKeptAgain() {
    std::set<std::string> again;
    {
        std::lock_guard lock(ownMu_);
        again = unreadable_;
    }
    for (const auto& id : again) {
        if (!readOwnTransaction(id)) continue;
        {
            std::lock_guard lock(ownMu_);
            unreadable_.erase(id);
        }
        log::Info("Read own transaction", id, "again");
    }
    if (again.empty()) return true;
    // Those now read go as at a start: a first send, or announcing.
    AnnounceKeptAtStart();
    std::lock_guard lock(ownMu_);
    return unreadable_.empty();
}

bool OwnTransactions::AnyKeptAtLoad() const {
    if (AnyHooksDue()) return true;
    std::lock_guard l(ownMu_);
    return !own_.empty() || !unreadable_.empty();
}

void OwnTransactions::ownTxTask(std::stop_token stop) {
    // What an undo gives back, or a redo takes back, needs no peer: before
    // the sends wait for one.
    runRedoHooksDue();
    runAllDueHooks();
    RunLeftForLater();
    auto ready = [this] {
        auto chain = chainService();
        return chain && chain->IsFullySynced() && chain->PeerCount() > 0;
    };
    while (!stop.stop_requested() && !ready())
        if (!w_.timers_->sleepFor(std::chrono::seconds(1), stop)) return;
    AnnounceKeptAtStart();
    while (!stop.stop_requested() && !ReadKeptAgain())
        if (!w_.timers_->sleepFor(std::chrono::seconds(60), stop)) return;
}

std::vector<std::string> OwnTransactions::ownTxBlockConnected(int32_t height, const std::vector<bch::Transaction>& txs) {
    struct Conflict {
        std::string owner, spender;
        bch::OutPoint coin;
    };
    std::vector<std::pair<std::string, bch::Transaction>> mined;
    std::vector<std::string> released;  // replacements mined: their outputs are the wallet's
    std::vector<Conflict> conflicts;
    std::vector<std::string> deep, givenUpDeep;
    std::vector<std::pair<std::string, GivenUpTx>> decided;
    std::vector<std::string> redo;
    std::vector<bch::Hash256> minedKnown;  // every own one seen in a block, this one or before
    {
        std::lock_guard lock(ownMu_);
        if (own_.empty() && givenUp_.empty()) return {};
        // Two own ones may spend one coin: a replaced one and its replacement.
        std::multimap<bch::OutPoint, std::string> spentBy;
        for (const auto& [id, o] : own_)
            if (!o.minedAt)
                for (const auto& in : o.tx.inputs) spentBy.emplace(in.prevout, id);
        for (const auto& tx : txs) {
            const std::string id = tx.txid();
            if (auto it = own_.find(id); it != own_.end()) {
                if (!it->second.minedAt) {
                    mined.emplace_back(id, it->second.tx);
                    if (isReplacementLocked(id)) released.push_back(id);
                }
                it->second.minedAt = height;
                it->second.marked = true;
                it->second.refusedSince = -1;
                it->second.refusedAt = -1;
            }
            // An undone one mined after all gets its rows back before the
            // block's report applies it; its record now waits for this
            // block to be deep. One whose deciding block left the chain is
            // decided by the next block that spends one of its coins,
            // whichever spend that is.
            for (auto& [gid, g] : givenUp_) {
                if (gid == id) {
                    redo.push_back(id);
                    if (g.decidedBy == id && g.decidedAt == height) continue;
                    // Only another spend in a block gives one up; one no
                    // block decided was undone when its send, or its
                    // parent's, was refused.
                    const char* undone = g.decidedBy.empty() ? "undone at a refused send"
                                         : g.decidedBy == id ? "undone before"
                                                             : "given up before";
                    log::Warn("Own transaction", id, undone, "is in block", height, "after all");
                } else if (g.decidedAt || !sharesCoin(tx, g.tx)) {
                    continue;
                }
                g.decidedBy = id;
                g.decidedAt = height;
                decided.emplace_back(gid, g);
            }
            for (const auto& in : tx.inputs) {
                auto [from, to] = spentBy.equal_range(in.prevout);
                for (auto it = from; it != to; ++it)
                    if (it->second != id) conflicts.push_back({it->second, id, in.prevout});
            }
        }
        // A child given up with its parent spends the parent's outputs,
        // which no block can hold otherwise: it ends with its parent.
        for (bool more = true; more;) {
            more = false;
            for (auto& [id, g] : givenUp_) {
                if (g.decidedAt) continue;
                for (const auto& in : g.tx.inputs) {
                    auto parent = givenUp_.find(bch::hashToHex(in.prevout.hash));
                    // A parent its own block decided leaves its outputs in
                    // the chain: the child waits for a spend of its coins.
                    if (parent == givenUp_.end() || parent->first == id || !parent->second.decidedAt ||
                        parent->second.decidedBy == parent->first)
                        continue;
                    g.decidedBy = parent->second.decidedBy;
                    g.decidedAt = parent->second.decidedAt;
                    decided.emplace_back(id, g);
                    more = true;
                    break;
                }
            }
        }
        for (const auto& [id, o] : own_) {
            if (!o.minedAt) continue;
            minedKnown.push_back(o.tx.hash());
            if (height - *o.minedAt >= kKeptDepth) deep.push_back(id);
        }
        for (const auto& [id, g] : givenUp_)
            if (g.decidedAt && height - *g.decidedAt >= kKeptDepth) givenUpDeep.push_back(id);
    }
    auto chain = chainService();
    auto& settings = tdb::maps::PlayerConfigurationMap();
    for (const auto& [id, tx] : mined) {
        log::Info("Own transaction", id, "is in block", height);
        settings.SetConfiguration(markName(id), std::string(kMinedAt) + std::to_string(height));
        settings.RemoveConfiguration(refusedName(id));
    }
    // Every own one known mined, not only those first seen now: whatever
    // handed one to the announcing since its block's report, this ends it.
    if (chain)
        for (const auto& hash : minedKnown) chain->StopAnnouncing(hash);
    for (const auto& id : released) holdOutputs(id, false);
    for (const auto& [id, g] : decided) storeGivenUp(id, g);
    for (const auto& c : conflicts) giveUp(c.owner, c.spender, c.coin, height);
    for (const auto& id : deep) {
        // Nothing is announced once its record is gone.
        if (auto hash = bch::hashFromHex(id); hash && chain) chain->StopAnnouncing(*hash);
        settings.RemoveConfiguration(replacedByName(id));
        settings.RemoveConfiguration(rawName(id));
        settings.RemoveConfiguration(markName(id));
        std::lock_guard lock(ownMu_);
        if (settings.GetConfiguration(rawName(id)).empty()) own_.erase(id);
    }
    for (const auto& id : givenUpDeep) {
        // What a redo still owes reads the record: it goes once that is done.
        if (settings.GetConfiguration(redoDueName(id)).empty()) settings.RemoveConfiguration(undoneName(id));
        settings.RemoveConfiguration(givenUpName(id));
        std::lock_guard lock(ownMu_);
        if (settings.GetConfiguration(givenUpName(id)).empty()) givenUp_.erase(id);
    }
    // Only those with a record: the rest were given up before records were kept.
    std::erase_if(redo, [&](const std::string& id) { return settings.GetConfiguration(undoneName(id)).empty(); });
    return redo;
}

void OwnTransactions::storeGivenUp(const std::string& txHash, const GivenUpTx& g) {
    tdb::maps::PlayerConfigurationMap().SetConfiguration(givenUpName(txHash), givenUpText(g));
}

void OwnTransactions::giveUp(const std::string& txHash, const std::string& spender, const bch::OutPoint& coin,
                          int32_t height) {
    std::optional<bch::Transaction> tx;
    {
        std::lock_guard lock(ownMu_);
        auto it = own_.find(txHash);
        if (it == own_.end() || it->second.minedAt) return;
        tx = it->second.tx;
    }
    log::Warn("Gave up own transaction", txHash, ": its coin", bch::hashToHex(coin.hash), coin.index,
              "was spent by transaction", spender, "in block", height);
    // Its children go with it; the coins of all of them stay watched: a
    // reorganisation may mine them after all. Their records are written
    // with the undo, and known once it has committed.
    std::vector<std::pair<std::string, GivenUpTx>> family{{txHash, GivenUpTx{std::move(*tx), spender, height}}};
    {
        std::lock_guard lock(ownMu_);
        for (std::size_t i = 0; i < family.size(); ++i) {
            const std::string parent = family[i].first;
            for (const auto& [id, o] : own_) {
                if (o.minedAt || std::any_of(family.begin(), family.end(), [&](const auto& f) { return f.first == id; }))
                    continue;
                const bool child = std::any_of(o.tx.inputs.begin(), o.tx.inputs.end(), [&](const bch::TxIn& in) {
                    return bch::hashToHex(in.prevout.hash) == parent;
                });
                if (child) family.emplace_back(id, GivenUpTx{o.tx, spender, height});
            }
        }
    }
    for (std::size_t i = 1; i < family.size(); ++i)
        log::Warn("Gave up own transaction", family[i].first, "with its parent", txHash);
    if (auto s = undoOwn({txHash}, false, std::map<std::string, GivenUpTx>(family.begin(), family.end())); !s)
        log::Error("Failed to undo the given-up transaction", txHash, s.error());
}

void OwnTransactions::ownTxBlockDisconnected(int32_t height) {
    std::vector<std::pair<std::string, bch::Transaction>> back;
    std::vector<std::string> held;  // replacements pending again
    {
        std::lock_guard lock(ownMu_);
        for (auto& [id, o] : own_) {
            if (!o.minedAt || *o.minedAt < height) continue;
            o.minedAt.reset();
            back.emplace_back(id, o.tx);
            if (isReplacementLocked(id)) held.push_back(id);
        }
    }
    for (const auto& id : held) holdOutputs(id, true);
    {
        // What a given-up one's record waits for left the chain: kept until
        // a block holds it, or the spend that decided it, again.
        std::vector<std::pair<std::string, GivenUpTx>> undecided;
        {
            std::lock_guard lock(ownMu_);
            for (auto& [id, g] : givenUp_) {
                if (!g.decidedAt || *g.decidedAt < height) continue;
                g.decidedAt.reset();
                undecided.emplace_back(id, g);
            }
        }
        for (const auto& [id, g] : undecided) storeGivenUp(id, g);
    }
    if (back.empty()) return;
    auto chain = chainService();
    for (const auto& [id, tx] : back) {
        log::Warn("Own transaction", id, "left the chain with block", height, "and is pending again");
        tdb::maps::PlayerConfigurationMap().SetConfiguration(markName(id), kMayBeOut);
        auto up = tdb::WithUnit([&](tdb::AppDatabase& db) {
            return db.Tx.Where("TxHash", "=", id).Set("Status", 0).Update();
        });
        if (!up) log::Error("Failed to make own transaction", id, "pending again", up.error());
        {
            // Its next block is reported to the extractor again.
            std::lock_guard lock(w_.extractMapMu_);
            if (auto it = w_.walletExtractMap_.find(id); it != w_.walletExtractMap_.end()) it->second = -1;
        }
        if (chain) keepAnnouncing(tx, *chain);
    }
    if (chain) chain->AnnounceKeptNow();
}

std::vector<neutrino::InputWithScript> OwnTransactions::ownTxInputsToWatch() const {
    std::vector<bch::OutPoint> coins;
    {
        std::lock_guard lock(ownMu_);
        for (const auto& [id, o] : own_)
            if (!o.minedAt)
                for (const auto& in : o.tx.inputs) coins.push_back(in.prevout);
        for (const auto& [id, g] : givenUp_)
            for (const auto& in : g.tx.inputs) coins.push_back(in.prevout);
    }
    std::vector<neutrino::InputWithScript> out;
    for (const auto& op : coins) {
        const std::string id = bch::hashToHex(op.hash);
        auto row = tdb::WithUnit([&](tdb::AppDatabase& db) {
            return db.Uxto.Where("TxHash", "=", id).Where("Idx", "=", static_cast<int32_t>(op.index)).Limit(1).FirstOrDefault();
        });
        // An open coin is watched anyway; a coin of no row is not the wallet's.
        if (!row || !*row || (*row)->Status == 0) continue;
        if (auto in = WatchedInput(id, (*row)->Idx, (*row)->PubScript)) out.push_back(std::move(*in));
    }
    return out;
}

// --- the store ------------------------------------------------------------------

Result<DbTx> OwnTransactions::persistWalletTransaction(tdb::AppDatabase& db, const BaseTransaction& tx, bool addChange) {
    const WalletTransactionBuilder* b = tx.TxBuilder.get();
    if (!b) return fail("the transaction has no builder");
    const std::string hash = b->RawTx.txid();
    auto existing = db.Tx.Where("TxHash", "=", hash).Limit(1).FirstOrDefault();
    if (!existing) return fail(existing.error());
    if (*existing) return std::move(**existing);

    if (auto s = checkConsistency(tx); !s) return fail(s.error());

    DbTx row;
    row.WalletID = w_.DbWallet().ID;
    row.TxHash = hash;
    row.TxOutValue = b->TotalAmountRequired;
    row.TxReturnValue = b->CashBack ? b->CashBack->Amount : 0;
    row.TxDate = tx.CreateDate;
    row.Status = 0;
    row.Type = tx.TxType;
    if (auto ins = db.Tx.Insert(row); !ins) return fail(ins.error());
    if (auto up = db.Tx.Where("ID", "=", row.ID).Set("BatchID", row.ID).Update(); !up) return fail(up.error());
    row.BatchID = row.ID;

    if (!b->FinancingUxtos.empty()) {
        std::vector<int32_t> ids;
        ids.reserve(b->FinancingUxtos.size());
        for (const auto& in : b->FinancingUxtos) ids.push_back(in.DbUxto.ID);
        auto up = db.Uxto.Where("ID", "IN", ids).Set("Status", 1).Set("TxOutID", row.ID).Update();
        if (!up) return fail(up.error());
    }

    for (const auto& out : b->TxOut) {
        DbTxOut o;
        o.TxID = row.ID;
        o.PubScript = crypto::toHex(out.PubScript);
        o.Address = out.OutAddress;
        o.Value = out.Value;
        o.Idx = static_cast<int32_t>(out.OutIdx);
        o.SlpQuantity = out.TokenQuantity;
        if (auto ins = db.TxOut.Insert(o); !ins) return fail(ins.error());
    }

    // The inputs are kept as for every other stored transaction: a close of
    // a market item is known by the covenant output its first input spends,
    // also before its block.
    for (const auto& in : b->RawTx.inputs) {
        tdb::models::DbTxIn i;
        i.TxID = row.ID;
        i.PrevTxHash = bch::hashToHex(in.prevout.hash);
        i.Idx = static_cast<int32_t>(in.prevout.index);
        if (auto ins = db.TxIn.Insert(i); !ins) return fail(ins.error());
    }

    // The raw transaction goes with its rows: every later send reads it.
    if (auto s = tdb::maps::PlayerConfigurationMap().SetConfigurationWithDbConnection(
            rawName(hash), crypto::toHex(b->RawTx.serialize()), db);
        !s)
        return fail(s.error());

    if (addChange) {
        if (b->SlpCashBack && b->SlpCashBack->PersistInDb) {
            log::Debug("Adding SLP cashback", b->SlpCashBack->TokenQuantity);
            if (auto id = AddUxtoIfMissing(db, row, *b->SlpCashBack); !id) return fail(id.error());
        }
        if (b->CashBack && b->CashBack->PersistInDb) {
            log::Debug("Adding BCH cashback");
            if (auto id = AddUxtoIfMissing(db, row, *b->CashBack); !id) return fail(id.error());
        } else {
            log::Warn("It seems there is no cashback for transaction", b->TxHashString);
        }
    }
    return row;
}

Status OwnTransactions::checkConsistency(const BaseTransaction& tx) const {
    const WalletTransactionBuilder* b = tx.TxBuilder.get();
    if (!b) return fail("the transaction has no builder");
    auto check = [&](const std::optional<CashBackTxOut>& change, const char* what) -> Status {
        if (!change || !change->PersistInDb) {
            log::Fine("Either cashback is nil or flag is set to ignore it");
            return {};
        }
        const auto& outs = b->RawTx.outputs;
        const bool present = change->Sequence >= 0 && static_cast<std::size_t>(change->Sequence) < outs.size() &&
                             outs[static_cast<std::size_t>(change->Sequence)].value == change->Amount;
        if (present) return {};
        return fail(std::string("Bad tx constructed, ") + what + " cash back is there, but tx out is not:" +
                    std::to_string(change->Sequence) + ", hash:" + b->TxHashString);
    };
    if (auto s = check(b->SlpCashBack, "slp"); !s) return s;
    return check(b->CashBack, "bch");
}

Result<int64_t> OwnTransactions::AddUxtoIfMissing(tdb::AppDatabase& db, const DbTx& tx, const CashBackTxOut& change) {
    auto existing = db.Uxto.Where("TxHash", "=", tx.TxHash).Where("Idx", "=", change.Sequence).Limit(1).FirstOrDefault();
    if (!existing) return fail(existing.error());
    if (*existing) {
        log::Debug("Won't add new uxto as it already exists", tx.TxHash, "index", change.Sequence);
        return int64_t{(*existing)->ID};
    }
    if (change.PubScript.empty()) return fail("cant extract address because pub script is nil:" + tx.TxHash);
    const std::string address = extractAddressFromPubScript(change.PubScript, w_.NetParams());
    if (w_.Addresses().GetWalletIdFromAddress(address) <= 0)
        return fail("how come the cashback is pointing to another wallet? :" + tx.TxHash);

    DbUxto row;
    row.WalletID = w_.DbWallet().ID;
    row.TxInID = tx.ID;
    row.SlpTokenID = change.DbTokenID;
    row.TxHash = tx.TxHash;
    row.Idx = change.Sequence;
    row.Value = change.Amount;
    row.TxDate = tx.TxDate;
    row.PubScript = change.PubScriptHex;
    row.OpRetScript = "";
    row.SlpQuantity = change.TokenQuantity;
    row.Status = 0;
    row.InsertDate = systemClock()->unixSeconds();
    return db.Uxto.Insert(row);
}

}  // namespace tlk::chainmote
