// The publisher check for the chain records only the game's operator may
// publish (catalogue chunks, token hiding, shop lottery awards).
//
// Outputs that pay an operator address exactly (the address's standard
// locking script) are recorded from block reports with their value and
// script. A record counts as the operator's when its transaction was reported
// in a block and one of its inputs spends an output recorded from an earlier
// block under a signature that verifies against that value and script. A key
// that merely hashes to an operator address proves nothing: a nonstandard
// output can be spent with any key and a junk signature.
//
// Called on the extractor task; the rescan set-up reads the recorded outputs
// to watch them. Any thread may call these (each opens its own unit).
#pragma once

#include "base/result.h"
#include "chainmote/neutrino/chain_service.h"
#include "platform/bch/transaction.h"

#include <cstdint>
#include <vector>

namespace tlk::chainmote {

// Script checks of an input that spends an operator output.
inline constexpr uint32_t kOperatorVerifyFlags = 0xFDDDFF;

// Records the transaction's outputs that pay an operator address; nothing for
// a report that is not from a block (height 0 or below, or no header). An
// output already recorded is left as it is.
Status RecordOperatorOutputs(const bch::Transaction& tx, int32_t height, bool inBlock);

// Whether the transaction, reported at height (in a block when inBlock),
// counts as published by the operator. A failed lookup answers false.
bool IsPublishedByOperator(const bch::Transaction& tx, int32_t height, bool inBlock);

// The recorded operator outputs as rescan inputs, so that a spend of one is
// seen after a restart.
std::vector<neutrino::InputWithScript> OperatorOutputsToWatch();

}  // namespace tlk::chainmote
