/*
 * Tracks coinbases whose outputs are held back until they either mature or leave the chain.
 * holdCoinbase leaves a setting per coinbase, and both block report functions find their work by
 * scanning those settings through heldCoinbases. Each coinbase is then handled in its own
 * transaction, which changes its rows and removes its setting together. A failure therefore rolls
 * back that coinbase alone and leaves its setting for a later report to find.
 */
#include "chainmote/held_coins.h"

#include "log/log.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/store.h"

#include <charconv>
#include <optional>
#include <utility>
#include <vector>

namespace tlk::chainmote {

namespace {

// "<height>" under the coinbase's id, while its outputs are held back.
constexpr std::string_view kCoinbasePrefix = "wallet-coinbase-held_";

std::string coinbaseName(const std::string& txHash) { return std::string(kCoinbasePrefix) + txHash; }

// The recorded coinbases: id and block height.
std::vector<std::pair<std::string, int32_t>> heldCoinbases() {
    auto& settings = tdb::maps::PlayerConfigurationMap();
    std::vector<std::pair<std::string, int32_t>> out;
    // The settings also hold keys of other kinds, so the prefix picks out the coinbases and is cut
    // off again to get the id.
    for (const auto& name : settings.GetKeys()) {
        if (!name.starts_with(kCoinbasePrefix)) continue;
        const std::string value = settings.GetConfiguration(name);
        int32_t height = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), height);
        // The whole value must be a number: an empty value or "812x" is logged and skipped, and
        // its record stays.
        if (ec != std::errc() || end != value.data() + value.size()) {
            log::Error("Unreadable coinbase record", name, value);
            continue;
        }
        out.emplace_back(name.substr(kCoinbasePrefix.size()), height);
    }
    return out;
}

}  // namespace

// The coinbase's own block counts as the first confirmation: height 800000 is mature at tip
// 800099, since 99 + 1 = 100, but not at 800098. The 64-bit arithmetic keeps extreme heights from
// overflowing.
bool coinbaseMature(int32_t height, int32_t tip) {
    return static_cast<int64_t>(tip) - height + 1 >= kCoinbaseMaturity;
}

// Uses the caller's db so that the record commits or rolls back with the coinbase's rows.
Status holdCoinbase(tdb::AppDatabase& db, const std::string& txHash, int32_t height) {
    return tdb::maps::PlayerConfigurationMap().SetConfigurationWithDbConnection(coinbaseName(txHash),
                                                                                std::to_string(height), db);
}

void releaseMatureCoinbases(int32_t tip) {
    for (const auto& [id, height] : heldCoinbases()) {
        if (!coinbaseMature(height, tip)) continue;
        auto done = tdb::WithUnit([&](tdb::AppDatabase& db) -> Status {
            db.BeginTran();
            // The status filter leaves outputs already marked spent as they are; without it they
            // would become spendable again.
            auto up = db.Uxto.Where("TxHash", "=", id).Where("Status", "=", kUxtoHeldBack).Set("Status", kUxtoOpen).Update();
            Status s = up ? tdb::maps::PlayerConfigurationMap().RemoveConfigurationWithDbConnection(coinbaseName(id), db)
                          : fail(up.error());
            if (!s) {
                (void)db.RollbackTran();
                return s;
            }
            return db.CommitTran();
        });
        if (done)
            log::Info("Coinbase", id, "of block", height, "is mature at block", tip, "and can be spent");
        else
            log::Error("Failed to release the coinbase", id, "of block", height, done.error());
    }
}

std::vector<std::string> dropDisconnectedCoinbases(int32_t height) {
    std::vector<std::string> dropped;
    for (const auto& [id, at] : heldCoinbases()) {
        // height is the lowest block that left: with 800000, a coinbase of 799999 stays and one of
        // 800000 goes.
        if (at < height) continue;
        auto done = tdb::WithUnit([&](tdb::AppDatabase& db) -> Status {
            // Read before the transaction begins, so a failed lookup can return with nothing to
            // roll back.
            auto row = db.Tx.Where("TxHash", "=", id).Limit(1).FirstOrDefault();
            if (!row) return fail(row.error());
            db.BeginTran();
            Status s;
            // Without a Tx row there are no inputs or outputs to find by its ID, but the UXTO rows
            // and the setting are still removed. Otherwise the rows pointing at the transaction go
            // before the transaction itself, and the first error skips the remaining deletes.
            if (*row) {
                const int32_t txId = (*row)->ID;
                if (auto r = db.TxOut.Where("TxID", "=", txId).Delete(); !r) s = fail(r.error());
                if (s)
                    if (auto r = db.TxIn.Where("TxID", "=", txId).Delete(); !r) s = fail(r.error());
                if (s)
                    if (auto r = db.Tx.Where("ID", "=", txId).Delete(); !r) s = fail(r.error());
            }
            if (s)
                if (auto r = db.Uxto.Where("TxHash", "=", id).Delete(); !r) s = fail(r.error());
            if (s) s = tdb::maps::PlayerConfigurationMap().RemoveConfigurationWithDbConnection(coinbaseName(id), db);
            if (!s) {
                (void)db.RollbackTran();
                return s;
            }
            return db.CommitTran();
        });
        if (done) {
            log::Warn("Coinbase", id, "left the chain with block", at, "; its coins are gone");
            // Added only after the commit, so the caller never gets an id whose rows are still
            // there.
            dropped.push_back(id);
        } else {
            log::Error("Failed to drop the coinbase", id, "of block", at, done.error());
        }
    }
    return dropped;
}

}  // namespace tlk::chainmote
