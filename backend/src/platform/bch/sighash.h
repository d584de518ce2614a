// The replay-protected signature hash of Bitcoin Cash (the BIP143 layout with
// the fork id bit 0x40 in the hash type, fork value 0). Pure; any thread.
#pragma once

#include "platform/bch/transaction.h"

#include <cstdint>
#include <span>

namespace tlk::bch {

constexpr uint32_t kSigHashAll = 0x01;
constexpr uint32_t kSigHashNone = 0x02;
constexpr uint32_t kSigHashSingle = 0x03;
constexpr uint32_t kSigHashForkId = 0x40;
constexpr uint32_t kSigHashAnyoneCanPay = 0x80;
constexpr uint32_t kSigHashAllForkId = kSigHashAll | kSigHashForkId;  // 0x41, what the wallet signs with

// The serialization that the signature of input `index` commits to: version,
// hashes of prevouts and sequences, outpoint, scriptCode with its length,
// amount, sequence, hash of outputs, lock time and hash type. scriptCode is
// the locking script being satisfied (from its last code separator), amount
// the value of the spent output. index must be a valid input index.
Bytes signatureHashPreimage(const Transaction& tx, std::size_t index, std::span<const uint8_t> scriptCode,
                            int64_t amount, uint32_t hashType);

// Double SHA-256 of that preimage: the hash a signature signs.
Hash256 signatureHash(const Transaction& tx, std::size_t index, std::span<const uint8_t> scriptCode,
                      int64_t amount, uint32_t hashType);

}  // namespace tlk::bch
