/*
 * Keeps a database table of outputs that pay the operator's scripts and uses it to decide whether
 * a transaction was published by the operator. Recording writes rows keyed by transaction id and
 * output index; the publisher check looks up each input's previous output by the same pair and
 * verifies the input against the stored script and value. The database is the only state they
 * share, so an output must be recorded before its spend is checked, or the check finds no row and
 * answers false.
 */
#include "chainmote/operator_outputs.h"

#include "chainmote/wallet_chain.h"
#include "config/config.h"
#include "log/log.h"
#include "platform/bch/interpreter.h"
#include "platform/bch/script.h"
#include "platform/crypto/hash.h"
#include "tdb/store.h"

#include <algorithm>

namespace tlk::chainmote {

namespace {

// Built from the configuration on each call, so a changed address list affects later recordings,
// not rows already stored.
std::vector<bch::Bytes> operatorScripts() {
    std::vector<bch::Bytes> out;
    for (const auto& a : config::GetOperatorAddresses()) out.push_back(bch::payToAddress(a));
    return out;
}

}  // namespace

Status RecordOperatorOutputs(const bch::Transaction& tx, int32_t height, bool inBlock) {
    if (height <= 0 || !inBlock) return {};
    const auto scripts = operatorScripts();
    std::string id;
    for (std::size_t k = 0; k < tx.outputs.size(); ++k) {
        const auto& out = tx.outputs[k];
        if (std::none_of(scripts.begin(), scripts.end(), [&](const bch::Bytes& s) {
                return std::ranges::equal(s, out.script);
            }))
            continue;
        // The id is computed at the first match and reused: if outputs 0 and 2 match, both rows
        // carry the same id, with Idx 0 and 2.
        if (id.empty()) id = tx.txid();
        // Each matching output has its own unit. The first failure ends the loop, and a repeated
        // call passes over rows already stored.
        auto stored = tdb::WithUnit([&](tdb::AppDatabase& db) -> Status {
            auto existing = db.OperatorOutput.Where("TxHash", "=", id)
                                .Where("Idx", "=", static_cast<int32_t>(k))
                                .Limit(1)
                                .FirstOrDefault();
            if (!existing) return fail(existing.error());
            if (*existing) return {};
            tdb::models::DbOperatorOutput row;
            row.TxHash = id;
            row.Idx = static_cast<int32_t>(k);
            row.Value = out.value;
            row.PubScript = crypto::toHex(out.script);
            row.Height = height;
            if (auto ins = db.OperatorOutput.Insert(row); !ins) return fail(ins.error());
            log::Fine("Recorded operator output", id, k, "value", out.value);
            return {};
        });
        if (!stored) return fail(stored.error().wrap("unable to record operator output " + id));
    }
    return {};
}

bool IsPublishedByOperator(const bch::Transaction& tx, int32_t height, bool inBlock) {
    if (height <= 0 || !inBlock || tx.inputs.empty()) return false;
    auto opened = tdb::Open();
    if (!opened) {
        log::Error("Unable to look up operator outputs", opened.error());
        return false;
    }
    for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
        const auto& prev = tx.inputs[i].prevout;
        // Must give the same text form as the txid() stored in TxHash, or no row would match.
        const std::string prevId = bch::hashToHex(prev.hash);
        // Bitcoin Cash orders a block by transaction id, so an output of the
        // same block may come after its spend: only earlier blocks count.
        auto row = (*opened)->OperatorOutput.Where("TxHash", "=", prevId)
                       .Where("Idx", "=", static_cast<int32_t>(prev.index))
                       .Where("Height", "<", height)
                       .Limit(1)
                       .FirstOrDefault();
        // A failed lookup ends the check at once, even if a later input could have verified; a
        // missing row, undecodable script or bad signature only moves on to the next input.
        if (!row) {
            log::Error("Unable to look up operator output", prevId, prev.index, row.error());
            return false;
        }
        if (!*row) continue;
        bch::Bytes script;
        if (!crypto::fromHex((*row)->PubScript, script)) continue;
        // The input itself carries neither value nor script, and Bitcoin Cash signatures commit to
        // the value, so both must come from the row unchanged.
        if (auto ok = bch::verifyInput(tx, i, script, (*row)->Value, kOperatorVerifyFlags); ok) return true;
        else log::Warn("Operator output", prevId, prev.index, "spent without a valid signature by", tx.txid(),
                       ok.error());
    }
    return false;
}

std::vector<neutrino::InputWithScript> OperatorOutputsToWatch() {
    std::vector<neutrino::InputWithScript> inputs;
    // Reads the whole table without a filter. On failure the caller gets an empty list, the same
    // as when nothing is recorded; only the log tells them apart.
    auto rows = tdb::WithUnit([](tdb::AppDatabase& db) { return db.OperatorOutput.ToList(); });
    if (!rows) {
        log::Error("Unable to read the operator outputs to watch", rows.error());
        return inputs;
    }
    for (const auto& r : *rows)
        if (auto in = WatchedInput(r.TxHash, r.Idx, r.PubScript)) inputs.push_back(std::move(*in));
    return inputs;
}

}  // namespace tlk::chainmote
