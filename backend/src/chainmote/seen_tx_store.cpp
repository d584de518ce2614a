/*
 * Takes a transaction met in a block or the memory pool into the wallet's tables and keeps the
 * state of its outputs current. persistTx drives the main path: find or insert the TX row, store
 * the own outputs, apply a late token verdict, raise a pending row to confirmed, then offer the
 * money notice. The container carries the parsed transaction through these steps and takes back
 * their flags. Each step commits separately, so a later pass over the same transaction can add
 * output rows that an earlier one failed to store. The remaining functions confirm own payments,
 * close spent outputs and hand outputs to the running rescan.
 */
#include "chainmote/seen_tx_store.h"

#include "chainmote/held_coins.h"
#include "chainmote/player_wallet.h"
#include "chainmote/slp_crediting.h"
#include "chainmote/wallet_events.h"
#include "config/config.h"
#include "log/log.h"
#include "platform/bch/block_sanity.h"
#include "tdb/store.h"

#include <cctype>
#include <optional>

namespace tlk::chainmote {

using tdb::models::DbTx;
using tdb::models::DbUxto;

namespace {

// A failed rollback is only logged, because the callers are already returning the error that led
// to it.
void rollback(tdb::AppDatabase& db) {
    if (auto r = db.RollbackTran(); !r) log::Error("Failed to roll back", r.error());
}

// The TX row, its own TX_OUT rows and its TX_IN rows, all or none; the new
// row's id.
Result<int32_t> insertNewTx(PlayerWallet& wallet, TxExtractorContainer& c, tdb::AppDatabase& db) {
    // The TX row goes in first because its output and input rows carry its ID, which the insert
    // fills into tx.
    DbTx tx;
    tx.WalletID = wallet.DbWallet().ID;
    tx.TxHash = c.TxHash;
    tx.TxOutValue = c.TxOutSum;
    tx.TxDate = c.TxDate;
    // Stored from the memory pool, it stays pending until its block: its
    // outputs may yet be double-spent, or made up by a peer.
    tx.Status = c.IsConfirmed() ? 1 : 0;
    tx.Type = c.Type;
    db.BeginTran();
    if (auto r = db.Tx.Insert(tx); !r) {
        log::Error("Failed to add new tx", c.TxHash, "due to", r.error());
        rollback(db);
        return fail(r.error());
    }
    // OwnOutputs holds positions, and the same position is used for AllTxOut here and for AllUxtos
    // in storeOwnUxtos. The row is copied before TxID is set, so the container stays as it was
    // parsed.
    for (std::size_t i : c.OwnOutputs) {
        auto out = c.AllTxOut[i];
        out.TxID = tx.ID;
        if (auto r = db.TxOut.Insert(out); !r) {
            log::Error("Failed to add new tx out", c.TxHash, "due to", r.error());
            rollback(db);
            return fail(r.error());
        }
    }
    for (auto in : c.TxIn) {
        in.TxID = tx.ID;
        if (auto r = db.TxIn.Insert(in); !r) {
            log::Error("Failed to add new tx in", c.TxHash, "due to", r.error());
            rollback(db);
            return fail(r.error());
        }
    }
    if (auto r = db.CommitTran(); !r) {
        log::Error("Failed to add new tx", c.TxHash, "due to", r.error());
        return fail(r.error());
    }
    return tx.ID;
}

// The own outputs as unspent outputs of the TX row txId, in one database
// transaction; the sum of the values written, or none after a failure (rolled
// back).
std::optional<int64_t> storeOwnUxtos(PlayerWallet& wallet, const TxExtractorContainer& c, int32_t txId, tdb::AppDatabase& db) {
    // An empty setting skips nothing; otherwise no output of the transaction it names is stored as
    // unspent.
    const std::string skipped = config::GetConfig()->SkippedOutputsTxId;
    const bool dummy = isDummyTokenId(c.SlpTokenHash);
    // A node refuses the spend of a coinbase until its block is deep enough:
    // its outputs are held back till then, also rows an earlier run stored
    // open (a start reads the last 100 blocks again).
    const bool immature = c.WireTx && c.IsConfirmed() && bch::isCoinBase(*c.WireTx) &&
                          !coinbaseMature(c.Height, wallet.GetCurrentHeight());
    // Counts only rows inserted by this pass. Outputs that already have a row add nothing, so
    // reading the same block again gives 0 and not the amount a second time.
    int64_t sum = 0;
    db.BeginTran();
    // Runs inside the same database transaction as the inserts below, so the rows held back here
    // and the new ones stored as held take effect together or not at all.
    if (immature) {
        if (auto s = holdCoinbase(db, c.TxHash, c.Height); !s) {
            log::Error("Failed to hold back coinbase", c.TxHash, "due to", s.error());
            rollback(db);
            return std::nullopt;
        }
    }
    for (std::size_t i : c.OwnOutputs) {
        DbUxto u = c.AllUxtos[i];
        const auto idx = static_cast<uint32_t>(u.Idx);
        if (wallet.isTxAlreadySpent(u.TxHash, idx) || (!skipped.empty() && u.TxHash == skipped)) continue;
        auto existing = db.Uxto.Where("TxHash", "=", u.TxHash).Where("Idx", "=", u.Idx).Limit(1).FirstOrDefault();
        if (!existing) {
            log::Error("Failed to look up uxto", u.TxHash, u.Idx, "due to", existing.error());
            rollback(db);
            return std::nullopt;
        }
        if (*existing) {
            const DbUxto& row = **existing;
            // Status 1 is final here: a spent output is never reopened or held back by a later
            // pass.
            if (row.Status == 1) continue;
            int32_t status = row.Status;
            // The spent set is asked again because other threads may add to it while the row is
            // being looked up. Being spent takes precedence over being immature.
            if (wallet.isTxAlreadySpent(u.TxHash, idx)) {
                log::Fine("Detected already spent uxto", u.TxHash, u.Idx);
                status = 1;
            } else if (immature) {
                status = kUxtoHeldBack;
            }
            // A held row whose coinbase has matured also ends here with its status unchanged; this
            // function never opens a held row.
            if (status == row.Status) continue;
            if (auto r = db.Uxto.Where("ID", "=", row.ID).Set("Status", status).Update(); !r) {
                log::Error("Failed to add new tx out", c.TxHash, "due to", r.error());
                rollback(db);
                return std::nullopt;
            }
            continue;
        }
        u.TxInID = txId;
        if (dummy) {
            // Catalogue assets without a chain token are no token outputs of
            // the wallet: the record in memory keeps them for the deliveries.
            u.SlpTokenID = 0;
            u.SlpQuantity = 0;
        }
        log::Fine("Inserting uxto", u.TxHash, u.Idx, u.Value);
        if (wallet.isTxAlreadySpent(u.TxHash, idx))
            u.Status = 1;
        else if (immature)
            u.Status = kUxtoHeldBack;
        if (auto r = db.Uxto.Insert(u); !r) {
            log::Error("Failed to add new tx out", c.TxHash, "due to", r.error());
            rollback(db);
            return std::nullopt;
        }
        // On overflow the sum stays at INT64_MAX instead of wrapping to a negative amount.
        if (__builtin_add_overflow(sum, u.Value, &sum)) sum = INT64_MAX;
    }
    if (auto r = db.CommitTran(); !r) {
        log::Error("Failed to add new tx out", c.TxHash, "due to", r.error());
        return std::nullopt;
    }
    return sum;
}

// Own outputs stored under an unknown token verdict get the verdict this
// pass found (valid: the token and quantity; invalid: plain coin), and their
// mark goes. True when a token quantity was credited so.
bool recreditAwaitingUxtos(const TxExtractorContainer& c, int32_t txId, tdb::AppDatabase& db) {
    // The query only narrows the choice. Plain coin can also be stored with no token id, as
    // tokenRow below does for id 0, so isAwaitingSlpVerdict decides row by row.
    auto rows = db.Uxto.Where("TxHash", "=", c.TxHash).Where("SlpTokenID", "=", tdb::Nothing).ToList();
    if (!rows) {
        log::Error("Failed to look up the uxtos of", c.TxHash, "due to", rows.error());
        return false;
    }
    auto tokenRow = [](int32_t id) { return id != 0 ? tdb::WhereValue(id) : tdb::WhereValue(tdb::Nothing); };
    bool credited = false;
    db.BeginTran();
    for (const auto& row : *rows) {
        // Idx comes from the database and is used as a position in AllUxtos, so a value outside
        // the list must be passed over before the access.
        if (!isAwaitingSlpVerdict(row) || row.Idx < 0 || static_cast<std::size_t>(row.Idx) >= c.AllUxtos.size())
            continue;
        const auto& u = c.AllUxtos[static_cast<std::size_t>(row.Idx)];
        auto up = db.Uxto.Where("ID", "=", row.ID)
                      .Set("SlpTokenID", tokenRow(u.SlpTokenID))
                      .Set("SlpQuantity", u.SlpQuantity)
                      .Set("IsTokenGenesis", u.IsTokenGenesis)
                      .Set("IsTokenMintBaton", u.IsTokenMintBaton)
                      .Set("OpRetScript", u.OpRetScript)
                      .Update();
        // The TX_OUT row gets the same token and quantity within the same transaction, so the two
        // tables cannot disagree after a failure halfway.
        if (up) {
            up = db.TxOut.Where("TxID", "=", txId)
                     .Where("Idx", "=", row.Idx)
                     .Set("SlpTokenID", tokenRow(u.SlpTokenID))
                     .Set("SlpQuantity", u.SlpQuantity)
                     .Update();
        }
        if (!up) {
            log::Error("Failed to credit the tokens of", c.TxHash, "due to", up.error());
            rollback(db);
            return false;
        }
        log::Info("Token verdict reached for uxto", c.TxHash, row.Idx);
        // An output judged plain coin, or one with quantity 0, is updated too but does not count
        // as a credit.
        if (u.SlpQuantity > 0) credited = true;
    }
    if (auto r = db.CommitTran(); !r) {
        log::Error("Failed to credit the tokens of", c.TxHash, "due to", r.error());
        return false;
    }
    return credited;
}

}  // namespace

// A 64-character id starting with six zeros qualifies; the bare text "000000" does not, since at
// least 17 characters are needed.
bool isDummyTokenId(const std::string& tokenId) { return tokenId.size() > 16 && tokenId.starts_with("000000"); }

// True means the transaction has just become confirmed in the table. Met first in the memory pool,
// it is stored with status 0 and gives false; its block raises the status to 1 and gives true; a
// further reading of that block finds status 1 and gives false.
bool persistTx(PlayerWallet& wallet, TxExtractorContainer& c) {
    auto opened = tdb::Open();
    if (!opened) {
        log::Error("Failed to open the database for tx", c.TxHash, opened.error());
        return false;
    }
    auto& db = **opened;
    auto existing = db.Tx.Where("TxHash", "=", c.TxHash).Limit(1).FirstOrDefault();
    if (!existing) {
        log::Error("Failed to look up tx", c.TxHash, "due to", existing.error());
        return false;
    }
    bool due = false;
    int32_t txId = 0;
    if (!*existing) {
        c.IsNewTx = true;
        auto inserted = insertNewTx(wallet, c, db);
        if (!inserted) return false;
        txId = *inserted;
        due = c.IsConfirmed();
    } else {
        txId = (*existing)->ID;
    }
    const auto sum = storeOwnUxtos(wallet, c, txId, db);
    // For a pending row this leaves before the status update, so it stays at 0 and the next
    // confirmed pass can still report it.
    if (!sum) return due;
    // Only a row from an earlier pass can be waiting for a verdict, and only a definite one
    // settles it; with any other verdict the rows keep waiting.
    if (*existing && (c.SlpVerdict == SlpValidity::Valid || c.SlpVerdict == SlpValidity::Invalid))
        c.IsRecredited = recreditAwaitingUxtos(c, txId, db);
    if (*existing && (*existing)->Status == 0 && c.IsConfirmed()) {
        if (auto r = db.Tx.Where("ID", "=", txId).Set("Status", 1).Update(); !r)
            log::Error("Failed to confirm tx", c.TxHash, "due to", r.error());
        else
            due = true;
    }
    offerMoneyReceivedNotice(wallet, c, *sum);
    return due;
}

void confirmOwnTx(const std::string& txHash) {
    auto done = tdb::WithUnit([&](tdb::AppDatabase& db) -> Status {
        auto row = db.Tx.Where("TxHash", "=", txHash).Limit(1).FirstOrDefault();
        if (!row) return fail(row.error());
        // Only a pending row whose BatchID is its own ID is raised: ID 7 with BatchID 7 is, ID 7
        // with BatchID 5 is not. A missing or already confirmed row counts as done, so repeated
        // calls do no harm.
        if (!*row || (*row)->Status != 0 || (*row)->BatchID != (*row)->ID) return {};
        if (auto r = db.Tx.Where("ID", "=", (*row)->ID).Set("Status", 1).Update(); !r) return fail(r.error());
        return {};
    });
    if (!done) log::Error("Failed to confirm own tx", txHash, "due to", done.error());
}

void closeOpenUxtos(const std::vector<UxtoEntry>& outpoints) {
    auto opened = tdb::Open();
    if (!opened) {
        log::Error("Failed to close uxtos due to", opened.error());
        return;
    }
    auto& db = **opened;
    std::vector<int32_t> ids;
    // Outpoints that are not the wallet's simply find no row. A failed lookup skips that outpoint
    // alone, and the others are still closed. Held-back rows are included, since a spend seen on
    // the chain ends them as well.
    for (const auto& op : outpoints) {
        auto row = db.Uxto.Where("TxHash", "=", op.PrevHash)
                       .Where("Idx", "=", static_cast<int32_t>(op.PrevIdx))
                       .Where("Status", "IN", std::vector<int32_t>{kUxtoOpen, kUxtoHeldBack})
                       .Limit(1)
                       .FirstOrDefault();
        if (!row) {
            log::Error("Failed to look up uxto", op.PrevHash, op.PrevIdx, "due to", row.error());
            continue;
        }
        if (*row) ids.push_back((*row)->ID);
    }
    if (ids.empty()) return;
    if (auto r = db.Uxto.Where("ID", "IN", ids).Set("Status", 1).Update(); !r)
        log::Error("Failed to close uxtos due to", r.error());
}

void dumpUxtos() {
    // Checked before the query, so at other log levels the table is not read.
    if (log::GetLogLevel() != log::kSql) return;
    auto rows = tdb::WithUnit([](tdb::AppDatabase& db) { return db.Uxto.Where("Status", "=", 0).ToList(); });
    if (!rows) {
        log::Error("Failed to list uxtos due to", rows.error());
        return;
    }
    log::Fine("*************", rows->size(), "*************");
    for (const auto& r : *rows) log::Fine(r.TxHash, r.Idx, r.Value);
}

void watchForInput(PlayerWallet& wallet, const std::string& txId, int32_t idx, const std::string& scriptHex) {
    if (scriptHex.empty()) log::Error("Empty script of output to watch, tx", txId);
    // The whole pairs of hex digits up to the first character that is none.
    std::size_t n = 0;
    while (n < scriptHex.size() && std::isxdigit(static_cast<unsigned char>(scriptHex[n]))) ++n;
    if (n != scriptHex.size() || n % 2 != 0) log::Error("Invalid script of output to watch, tx", txId);
    // Clearing the lowest bit of n drops an unpaired digit: "76a9zz" gives n = 4 and keeps "76a9",
    // while "76a" gives n = 3 and keeps "76". A bad script is logged above but does not end the
    // call; only an empty result from WatchedInput does.
    auto input = WatchedInput(txId, idx, scriptHex.substr(0, n & ~std::size_t{1}));
    if (!input) return;
    wallet.WatchForInput(std::move(*input));
    log::Fine("Added", txId, idx, "to watched inputs");
}

}  // namespace tlk::chainmote
