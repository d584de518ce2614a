// The life of the transactions the wallet makes for the player: stored with
// their rows, marked before they can reach a peer, judged by their first
// send, announced until a block holds them, given up when a block spends
// one of their coins otherwise, replaced when every peer refuses them for a
// day, and dropped or undone with what the game's packages hang on them.
//
// What it keeps: the rows of an own transaction and its raw bytes go in
// together, in one database transaction, and are committed with the TX row
// pending (STATUS 0, BATCH_ID = its own ID, which marks an own transaction).
// Before its first send a "may be out" mark is committed on its own; then it
// is sent with no database transaction open. The first send decides: only a
// transaction every asked peer refused, and none held, is undone (a marked
// one that no peer asked for is not refused, nor one that a peer which did
// not ask returns from its memory pool). Every other one is kept: the
// light client announces it again every minute, after every block and at
// every start, until the wallet's own scan sees it in a block, or sees a
// different transaction spend one of its coins in a block, which gives it
// up (its own pending children with it). The raw bytes stay until the
// block is about 6 deep, so a reorganisation that removes it makes it
// pending again. At a start, a stored transaction without the mark was never
// sent: it is sent then, and that is its first send. The raw bytes, marks,
// refusal counts, replacements and given-up records live in settings; the
// same in memory, under one mutex, for the sends and the block reports.
//
// Threads: one instance per wallet, owned by it and living as long as it.
// The game's workers store, send and drop through it; the wallet's chain
// task loads it at Initialize and reports blocks to it; the rescan's
// handlers report blocks connected and disconnected; the light client's
// announcing task reports what a run of announcing showed; the wallet's
// start task sends and announces what a stop left. Every member may be
// called from any thread; sendLock_ serialises the sends and covers no
// database work.
#pragma once

#include "base/result.h"
#include "chainmote/neutrino/chain_service.h"
#include "chainmote/wallet_api.h"
#include "platform/bch/transaction.h"
#include "tdb/models/wallet_records.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

namespace tlk::tdb {
class AppDatabase;
}

namespace tlk::chainmote {

class PlayerWallet;
struct CashBackTxOut;

enum class BroadcastOutcome {
    NotSent,      // no synced light client, or its mark could not be stored: nothing left it
    Rejected,     // definite reject: no peer can have taken it
    Confirmed,    // a peer reports it in its memory pool; kept until mined
    Unconfirmed,  // it may be out, but no peer reports it in its memory pool; kept and announced again
};

struct BroadcastResult {
    BroadcastOutcome Outcome = BroadcastOutcome::NotSent;
    std::optional<Error> Err;  // set unless Confirmed
    // The peers' rejections, classed; a peer may reject a transaction it
    // already holds even when the outcome is Confirmed.
    std::vector<neutrino::pushtx::BroadcastError> Rejections;

    // Rows stored for the transaction may be dropped: it reached no peer.
    bool reachedNoPeer() const { return Outcome == BroadcastOutcome::NotSent || Outcome == BroadcastOutcome::Rejected; }
};

// Runs in an undo between its commit and the moment its transactions leave
// the kept ones for the given-up ones, with the ids it was asked to undo
// (tests of what a block report does meanwhile).
void setAfterUndoCommitForTesting(std::function<void(const std::vector<std::string>&)> hook);

class OwnTransactions {
public:
    explicit OwnTransactions(PlayerWallet& wallet) : w_(wallet) {}
    OwnTransactions(const OwnTransactions&) = delete;
    OwnTransactions& operator=(const OwnTransactions&) = delete;

    // --- storing and sending ------------------------------------------------
    // Sends one transaction; it touches no row but the mark of a stored
    // one. Without skipWalletCheck it requires a fully synced light client
    // ("BroadcastTransaction_2" otherwise).
    BroadcastResult internalBroadcastTransaction(const bch::Transaction& tx, bool skipWalletCheck);
    Status StoreTransaction(const BaseTransaction& tx);
    Status SendStoredTransaction(const BaseTransaction& tx);
    bool IsStoredTransaction(const std::string& txHash);
    // Stores an own transaction on the caller's unit, without a transaction
    // of its own and without sending it, with its raw bytes for the sends to
    // come; with addChange its stored change outputs become the wallet's
    // unspent outputs. A TX_HASH already stored answers that row and writes
    // nothing. On an error the caller rolls back.
    Result<tdb::models::DbTx> persistWalletTransaction(tdb::AppDatabase& db, const BaseTransaction& tx,
                                                       bool addChange);
    // Each change to be stored must be the raw transaction's output at its
    // index, with its amount.
    Status checkConsistency(const BaseTransaction& tx) const;
    // The UXTO row of one change output (the existing one when present); the
    // change must pay one of the wallet's addresses.
    Result<int64_t> AddUxtoIfMissing(tdb::AppDatabase& db, const tdb::models::DbTx& tx, const CashBackTxOut& change);

    // Undoes the rows of an own pending transaction (STATUS 0) on the
    // caller's unit, inside its transaction when it has one (else in one of
    // its own): own pending transactions that spend its change first, then its
    // TX_OUT and change UXTO rows, the UXTO rows it spent reopened, and its TX
    // row. Nothing to do for an unknown transaction, one that is no longer
    // pending, or one the wallet did not make (BATCH_ID other than its ID).
    // What it dropped is no longer kept or announced once that transaction
    // commits.
    Status DropPendingTransaction(tdb::AppDatabase& db, const std::string& txHash);

    // The record of one undone own transaction: its raw bytes and the
    // wallet rows the undo deleted, and what the packages' hooks did for it
    // (items given back and where, what a package keeps of it, such as a
    // shop order with its lines). Written in the undo's database
    // transaction, completed by the hooks in a second one.
    struct UndoneTx {
        struct Moved {
            std::string code;
            std::string location;
            int64_t quantity = 0;
        };
        std::string raw;  // hex
        tdb::models::DbTx tx;
        std::vector<tdb::models::DbTxIn> ins;
        std::vector<tdb::models::DbTxOut> outs;
        std::vector<tdb::models::DbUxto> change;  // its own outputs, as deleted
        std::vector<int32_t> spent;               // the UXTO rows it spent
        std::vector<Moved> moved;  // a negative quantity was taken from the location
        // What the redo moved once a block held it after all (a negative
        // quantity was taken from the location), and what its hooks count
        // as the player's again; carried into the record of a later undo,
        // whose hooks give back exactly that. Such a record's kept holds
        // "redoneBefore", the height of that redo.
        std::vector<Moved> redoMoved;
        nlohmann::json kept = nlohmann::json::object();
        // What a hook leaves for later, by package (a boat at sea taken back
        // when it docks): kept as a mark of its own, which outlives the
        // record, until the later hooks have done it (see AddOwnTxLater).
        nlohmann::json later = nlohmann::json::object();
        // Refused at the send its caller made: the player is told by the
        // error, and what comes back is not announced as new.
        bool atCallersSend = false;
    };
    // The transactions one undo took, in the order their hooks run
    // (children first).
    using UndoneFamily = std::vector<UndoneTx>;

    // What undoing an own transaction means beyond its wallet rows (an
    // item given back, a listing open again), for each transaction an undo
    // took. It reads the record, never the deleted rows, and writes into it
    // what it moved. All hooks of one undo run in one database transaction
    // after the undo's own has committed; one that fails leaves them due,
    // and they run again at the next start. A transaction that a block
    // holds after all is struck from the hooks due: its redo is what
    // stands. For the game's packages, registered once; the id serves a
    // test's scoped registration.
    using OwnTxUndo = std::function<Status(tdb::AppDatabase& db, UndoneTx& undone, const UndoneFamily& family)>;
    static int AddOwnTxUndo(OwnTxUndo undo);
    static void RemoveOwnTxUndo(int id);
    // What taking an undo back means beyond the wallet rows, for one record
    // a block holds after all: it reads the record (what the undo moved and
    // kept, and in `later` what its hooks still waited for), runs in the
    // redo's database transaction and writes into the record what it
    // moved, so that a later undo gives back exactly that. The family is
    // the record, then the records of undone own transactions that spend
    // it and that the block does not hold. One that fails leaves the rows
    // redone and the record marked redone, with nothing moved: the moves
    // and hooks run on that record at the next start. Registered once by
    // the packages.
    using OwnTxRedo = OwnTxUndo;
    static int AddOwnTxRedo(OwnTxRedo redo);
    static void RemoveOwnTxRedo(int id);
    // What an undo's hook left for later in the record's `later`, done when
    // it can be (a boat taken back once it is in port): run at every start
    // and whenever RunLeftForLater is called, on the record while it is
    // kept (else on one that holds only the id and `later`), in a database
    // transaction that writes the record back and the mark with what is
    // still left, or removes the mark once nothing is. Nothing is left for
    // later once a block holds the transaction after all: the redo removes
    // the mark. Registered once by the packages.
    using OwnTxLater = OwnTxUndo;
    static int AddOwnTxLater(OwnTxLater later);
    static void RemoveOwnTxLater(int id);
    void RunLeftForLater();
    // Undoes an own pending transaction that its caller's send found
    // refused, and the own pending ones that spend its outputs, through the
    // one undo path: the coins, the rows and the records in one database
    // transaction, then the hooks. More than one id is undone as one (an
    // order and its announcement).
    Status UndoOwnTransactions(const std::vector<std::string>& txHashes);
    // For a redo hook: stores an undone own transaction again, on the
    // hook's unit, as a pending own transaction that may be out, kept and
    // announced once the redo commits (a market announcement whose order
    // is mined without it).
    Status RestoreUndone(tdb::AppDatabase& db, const UndoneTx& undone);
    // The record an undo keeps of a transaction, if any; whether hooks of
    // an undo wait to run.
    std::optional<UndoneTx> UndoneRecord(const std::string& txHash) const;
    // Whether hooks of an undo wait to run, or work one left for later.
    bool AnyHooksDue() const;
    // Takes back the undo of own transactions a block at height holds:
    // their rows as they were stored (a row the extractor stored meanwhile
    // becomes the own one), the coins they spend closed, kept and mined at
    // height. Each record is redone once; on the extractor's task.
    void RedoOwnTransactions(const std::vector<std::string>& txHashes, int32_t height);

    // --- kept ---------------------------------------------------------------
    // Own transactions stored and not yet seen about 6 blocks deep, and those
    // of them still waiting for their first send or for a block.
    std::vector<std::string> KeptTransactions() const;
    std::vector<std::string> PendingTransactions() const;
    // Stored before a stop and not sent since: the start sends it, parents
    // first.
    bool IsFirstSendDue(const std::string& txHash) const;
    // What a start does once the client is synced and has a peer: the first
    // send of each stored transaction without the mark (parents first; one
    // every asked peer refuses is undone), then every kept one handed to
    // the client's announcing, announced now.
    void AnnounceKeptAtStart();
    // Reads again the stored transactions whose read failed; true once none
    // is left to read.
    bool ReadKeptAgain();
    // Whether the wallet gave the transaction up, in this run or before, and
    // keeps its record: until the block that decided it is about 6 deep.
    bool IsGivenUp(const std::string& txHash) const;
    // A given-up transaction's record: what decided it (the other spend, or
    // the transaction itself once a block holds it after all) and that
    // block, unknown while a reorganisation keeps it out of the chain.
    struct GivenUpTx {
        bch::Transaction tx;
        std::string decidedBy;
        std::optional<int32_t> decidedAt;
    };
    // A kept transaction that every connected peer refuses at runs this many
    // blocks apart (the first and last counted), none holding it in between,
    // is replaced: a spend of
    // one of its plain coins back to the wallet goes out as an own
    // transaction, and the first of the two in a block gives the other up.
    static constexpr int32_t kRefusedBlocksBeforeReplacing = 144;
    // The blocks that span counts so far for a kept transaction, and the id of
    // its replacement (empty while none was made).
    int32_t RefusedBlocks(const std::string& txHash) const;
    std::string ReplacementOf(const std::string& txHash) const;

    // --- the wallet's chain side ------------------------------------------------
    // Reads the stored raw bytes and marks of own transactions (Initialize).
    void loadOwnTransactions();
    // Something was kept or left unread at the load: the start task runs.
    bool AnyKeptAtLoad() const;
    // The start's sends: first sends of unmarked ones, parents first, then
    // every kept one handed to the light client's announcing.
    void ownTxTask(std::stop_token stop);
    // The block report's part: own transactions mined, given up, deep. The
    // undone ones the block holds are answered: their redo is queued.
    std::vector<std::string> ownTxBlockConnected(int32_t height, const std::vector<bch::Transaction>& txs);
    void ownTxBlockDisconnected(int32_t height);
    // The outpoints own kept transactions spend and the given-up ones spent,
    // with their scripts, for the rescan.
    std::vector<neutrino::InputWithScript> ownTxInputsToWatch() const;
    // What a run of the light client's announcing showed for a kept one;
    // on the announcing task.
    void ownTxAnswered(const bch::Hash256& hash, neutrino::pushtx::KeptAnswer answer);

private:
    struct OwnTx {
        bch::Transaction tx;
        bool marked = false;             // may be out
        std::optional<int32_t> minedAt;  // the block our scan saw it in
        // The first and the last block at which a run found every peer
        // refusing it since a peer last held it (-1: none).
        int32_t refusedSince = -1;
        int32_t refusedAt = -1;
        int32_t refusedBlocks() const { return refusedSince < 0 ? 0 : refusedAt - refusedSince + 1; }
        std::string replacedBy;  // its replacement's id, once made
        bool noReplacementLogged = false;
    };

    std::shared_ptr<neutrino::ChainService> chainService() const;
    // The rows of DropPendingTransaction, on the caller's transaction; the
    // ids dropped are added to dropped, for the caller to forget once it
    // has committed.
    Status dropPendingRows(tdb::AppDatabase& db, const std::string& txHash, std::vector<std::string>& dropped);
    Status dropPending(tdb::AppDatabase& db, const tdb::models::DbTx& tx, std::unordered_set<int32_t>& visiting,
                       std::vector<std::string>& dropped);
    // Reads one stored raw transaction; false when it must be read again.
    bool readOwnTransaction(const std::string& txHash);
    // Hands a kept own transaction to the light client's announcing, unless
    // the wallet has seen it in a block or no longer keeps it.
    void keepAnnouncing(const bch::Transaction& tx, neutrino::ChainService& chain);
    // Commits the "may be out" mark in a database transaction of its own.
    Status markMayBeOut(const std::string& txHash, const bch::Transaction& tx);
    void firstSendsAtStart();
    // Undoes own transactions with the packages' undo: the coins, the
    // rows, the records, their given-up records and the "hooks due" mark
    // in one database transaction (coins the spent set knows spent stay
    // closed); then they leave the kept ones for the given-up ones, and
    // one that a block took meanwhile is redone at once; then the hooks. A
    // transaction undone without a given-up record of givenUp gets one
    // that waits for the first block spending one of its coins, unless it
    // has one already.
    Status undoOwn(const std::string& txHash, bool atCallersSend = false) {
        return undoOwn(std::vector<std::string>{txHash}, atCallersSend);
    }
    Status undoOwn(const std::vector<std::string>& txHashes, bool atCallersSend,
                   const std::map<std::string, GivenUpTx>& givenUp = {});
    // Runs the hooks of the undo whose mark names root, in one database
    // transaction that reads the records and clears the mark; a failure
    // leaves it due. A record a block has redone is left alone.
    Status runDueHooks(const std::string& root);
    // Strikes a redone transaction from the hooks due and from what was
    // left for later, on the redo's unit.
    Status forgetDueWork(tdb::AppDatabase& db, const std::string& txHash);
    // The rows of one record back, as own rows, mined or pending.
    Status redoOwn(tdb::AppDatabase& db, UndoneTx& undone, bool mined = true);
    // A redo whose moves or hooks failed committed its rows alone, with a
    // mark: at a start they run on its record, in one database transaction
    // that removes the mark.
    void runRedoHooksDue();
    // Moves back what the record says the undo moved, into redoMoved (what
    // was taken from a boat's hold goes home), and reads into the record
    // what its hooks left for later, for the redo hooks.
    Status redoMoves(tdb::AppDatabase& db, UndoneTx& undone);
    // The records of undone own transactions that spend txHash, not yet
    // redone and not among the block's (inBlock).
    std::vector<UndoneTx> undoneChildren(const std::string& txHash, const std::vector<std::string>& inBlock) const;
    void runAllDueHooks();
    void giveUp(const std::string& txHash, const std::string& spender, const bch::OutPoint& coin, int32_t height);
    void storeGivenUp(const std::string& txHash, const GivenUpTx& g);
    void forgetOwn(const std::string& txHash);
    // Stores and sends a spend of one of its plain coins back to the wallet,
    // whose output is held back until the replacement is in a block: only
    // one of the two can ever be mined.
    void replaceRefused(const std::string& txHash, int32_t blocks);
    // Whether the own transaction replaces another (with ownMu_ held).
    bool isReplacementLocked(const std::string& txHash) const;
    // Holds back a replacement's open outputs, or opens its held ones.
    void holdOutputs(const std::string& txHash, bool hold);
    // Another own kept transaction (not txHash) that spends the coin.
    std::optional<std::string> otherOwnSpender(const std::string& coinTxHash, int32_t idx,
                                               const std::string& txHash) const;

    PlayerWallet& w_;
    std::mutex sendLock_;
    // Serialises what reads and writes the records of undone transactions:
    // an undo, its hooks, a redo and what was left for later. Taken before
    // a database transaction, never inside one.
    std::mutex recordsMu_;
    mutable std::mutex ownMu_;  // guards what follows
    std::map<std::string, OwnTx> own_;           // by id: stored, not yet about 6 blocks deep
    std::set<std::string> firstSendDue_;         // found unmarked by Initialize
    std::set<std::string> unreadable_;           // raw bytes that failed to read: read again
    std::map<std::string, GivenUpTx> givenUp_;  // by id: given up, its coins watched until decided deep
};

}  // namespace tlk::chainmote
